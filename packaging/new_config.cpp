// quillo-new-config EXAMPLE VALUES TARGET: writes the customer's first
// ConfigBackup.ini. TARGET becomes EXAMPLE (the commented example, already
// in Windows-1252 with CR LF line ends) with the values of VALUES filled in:
// each "Section.key=value" line of VALUES replaces the line "key=..." or
// ";key=..." of that section of the example, or is added at the end of the
// section when the example has no such line. Empty values leave the
// example's line as it is.
//
// VALUES is UTF-16LE with its byte-order mark, as the installer writes it
// (NSIS holds its strings as UTF-16); the values go into TARGET in
// Windows-1252, the code page the programs read the file in, through the
// same tables they read it with, so what is read back is what was typed.
//
// TARGET is created, never replaced: an existing configuration is the
// customer's, and it is kept byte for byte.
//
// Exit status: 0 written; 2 bad usage; 3 TARGET exists (left alone); 4 a
// value holds a character Windows-1252 lacks (named on stderr, nothing
// written); 1 any other error.
//
// A program of its own rather than NSIS's FileWrite, whose conversion
// follows the installing machine's ANSI code page, which is not 1252
// everywhere.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace {

constexpr int kExists = 3;
constexpr int kNotInWindows1252 = 4;

std::optional<std::string> ReadBytes(const wchar_t* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Value {
  std::string section;
  std::string key;
  std::string utf8;
  bool used = false;
};

// The "Section.key=value" lines of the UTF-16LE file, as UTF-8.
std::optional<std::vector<Value>> ReadValues(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE)
    return std::nullopt;
  std::wstring wide;
  for (std::size_t i = 2; i < bytes.size(); i += 2)
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  std::vector<Value> values;
  std::wistringstream lines(wide);
  for (std::wstring line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t dot = line.find(L'.');
    const std::size_t equals = line.find(L'=');
    if (dot == std::wstring::npos || equals == std::wstring::npos || dot > equals)
      return std::nullopt;
    Value value{ToUtf8(line.substr(0, dot)), ToUtf8(line.substr(dot + 1, equals - dot - 1)),
                ToUtf8(line.substr(equals + 1))};
    if (!value.utf8.empty()) values.push_back(std::move(value));
  }
  return values;
}

// The section a line opens ("[Host]" gives "Host"), if it opens one.
std::optional<std::string> SectionOf(std::string_view line) {
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(1, close - 1));
}

// The key of a line "key=..." or of one commented out, ";key=...".
std::string_view KeyOf(std::string_view line) {
  if (!line.empty() && line.front() == ';') line.remove_prefix(1);
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return line.substr(0, equals);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fwprintf(stderr, L"usage: quillo-new-config EXAMPLE VALUES TARGET\n");
    return 2;
  }
  const std::optional<std::string> example = ReadBytes(argv[1]);
  const std::optional<std::string> valueBytes = ReadBytes(argv[2]);
  if (!example || !valueBytes) {
    std::fwprintf(stderr, L"quillo-new-config: cannot read %ls\n", example ? argv[2] : argv[1]);
    return 1;
  }
  std::optional<std::vector<Value>> values = ReadValues(*valueBytes);
  if (!values) {
    std::fwprintf(stderr, L"quillo-new-config: %ls: not UTF-16LE \"Section.key=value\" lines\n",
                  argv[2]);
    return 1;
  }
  for (const Value& value : *values) {
    // The programs read the file back through the same tables: a character
    // that does not come back as itself would be read as another.
    if (quillo::platform::AnsiToUtf8(quillo::platform::Utf8ToAnsi(value.utf8)) != value.utf8) {
      std::fwprintf(stderr, L"quillo-new-config: [%hs] %hs: a character Windows-1252 lacks\n",
                    value.section.c_str(), value.key.c_str());
      return kNotInWindows1252;
    }
  }

  // The example's lines, CR LF kept; each value in place of its key's line.
  std::vector<std::string> lines;
  std::istringstream in(*example);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const auto valueLine = [](const Value& value) {
    return value.key + "=" + quillo::platform::Utf8ToAnsi(value.utf8);
  };
  std::vector<std::string> out;
  std::string section;
  // Where the current section's last non-blank line went, for keys the
  // example lacks.
  std::size_t sectionEnd = 0;
  const auto addMissing = [&]() {
    std::vector<std::string> missing;
    for (Value& value : *values) {
      if (!value.used && EqualNoCase(value.section, section)) {
        missing.push_back(valueLine(value));
        value.used = true;
      }
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(sectionEnd), missing.begin(),
               missing.end());
  };
  for (const std::string& line : lines) {
    if (const std::optional<std::string> opened = SectionOf(line)) {
      if (!section.empty()) addMissing();
      section = *opened;
      out.push_back(line);
      sectionEnd = out.size();
      continue;
    }
    std::string written = line;
    const std::string_view key = KeyOf(line);
    if (!section.empty() && !key.empty()) {
      for (Value& value : *values) {
        if (!value.used && EqualNoCase(value.section, section) && EqualNoCase(value.key, key)) {
          written = valueLine(value);
          value.used = true;
          break;
        }
      }
    }
    out.push_back(written);
    if (!written.empty()) sectionEnd = out.size();
  }
  if (!section.empty()) addMissing();
  // A section the example lacks, at the end.
  for (Value& value : *values) {
    if (value.used) continue;
    section = value.section;
    out.push_back("");
    out.push_back("[" + section + "]");
    sectionEnd = out.size();
    addMissing();
  }

  std::string bytes;
  for (const std::string& line : out) bytes += line + "\r\n";

  // CREATE_NEW: the file is made only when there is none, in one step, so a
  // configuration that appears meanwhile is not replaced either.
  HANDLE file =
      CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      std::fwprintf(stderr, L"quillo-new-config: %ls exists; kept as it is\n", argv[3]);
      return kExists;
    }
    std::fwprintf(stderr, L"quillo-new-config: %ls: error %lu\n", argv[3], error);
    return 1;
  }
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size() && FlushFileBuffers(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(argv[3]);
    std::fwprintf(stderr, L"quillo-new-config: %ls: error %lu\n", argv[3], error);
    return 1;
  }
  return 0;
}
