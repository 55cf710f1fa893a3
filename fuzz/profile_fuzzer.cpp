// ProfileFile on arbitrary text: the input becomes the file; one key is read,
// written and read back, and a second key is read before and after the
// write. A written plain value must read back as written, a key of another
// name must read the same as before the write, and nothing but
// std::invalid_argument (for names and values the file format cannot hold)
// may come out of the calls.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/profile_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"

namespace {

using quillo::app::ProfileFile;
using quillo::fuzz::Fail;

constexpr char kDefault[] = "\x01(default)";

// A name from a small alphabet (letters of both cases, digits, a few marks
// and inner spaces), so that names collide with the file's often and
// case-insensitive matching is exercised.
std::string PlainName(FuzzedDataProvider& provider) {
  static constexpr char kAlphabet[] = "aAbBzZ09_. -";
  std::string name;
  const std::size_t length = provider.ConsumeIntegralInRange<std::size_t>(1, 6);
  for (std::size_t i = 0; i < length; ++i) {
    name += kAlphabet[provider.ConsumeIntegralInRange<std::size_t>(0, sizeof kAlphabet - 2)];
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  return name.empty() ? "k" : name;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A value that reads back exactly as written: printable ASCII without
// spaces or quotes at its ends, no longer than the cut.
bool ReadsBackAsWritten(const std::string& value) {
  if (value.size() > ProfileFile::kMaxValueLength) return false;
  for (char c : value) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  if (value.empty()) return true;
  for (char end : {value.front(), value.back()}) {
    if (end == ' ' || end == '"' || end == '\'') return false;
  }
  return true;
}

// A file whose last line ends in a lone carriage return keeps it in that
// line's value until a line is added after it, when it becomes part of the
// line end. Windows counts a carriage return around a value as white space,
// so only that difference is let through: the value read as if the carriage
// return were not there (spaces and a pair of quotes then come off too).
std::string WithoutFinalCr(std::string value) {
  if (value.empty() || value.back() != '\r') return value;
  value.pop_back();
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = quillo::fuzz::ScratchPath("ConfigBackup.ini");
  FuzzedDataProvider provider(data, size);
  const std::string section = PlainName(provider);
  const std::string key = PlainName(provider);
  const std::string otherSection = provider.ConsumeBool() ? section : PlainName(provider);
  const std::string otherKey = PlainName(provider);
  // Arbitrary bytes, line breaks and all: those must be refused.
  const std::string value = provider.ConsumeRandomLengthString(64);
  quillo::fuzz::WriteWholeFile(path, provider.ConsumeRemainingBytesAsString());

  ProfileFile file(path);
  (void)file.ReadString(section, key, kDefault);
  const std::string otherBefore = file.ReadString(otherSection, otherKey, kDefault);
  try {
    file.WriteString(section, key, value);
  } catch (const std::invalid_argument&) {
    if (value.find_first_of("\r\n") == std::string::npos) {
      Fail("a value without line breaks was refused");
    }
    return 0;
  }
  const std::string readBack = file.ReadString(section, key, kDefault);
  if (ReadsBackAsWritten(value) && readBack != value) {
    Fail("wrote \"" + value + "\", read back \"" + readBack + "\"");
  }
  // Texts in memory are UTF-8; bytes that are not may change how the whole
  // file is read, which is the caller's fault, not the file's.
  const bool sameKey = Lower(section) == Lower(otherSection) && Lower(key) == Lower(otherKey);
  if (!sameKey && quillo::platform::IsValidUtf8(value) &&
      WithoutFinalCr(file.ReadString(otherSection, otherKey, kDefault)) !=
          WithoutFinalCr(otherBefore)) {
    Fail("writing [" + section + "] " + key + " changed [" + otherSection + "] " + otherKey);
  }
  return 0;
}
