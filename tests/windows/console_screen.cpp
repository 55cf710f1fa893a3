// console_screen.exe: runs a program in a console of its own on a chosen
// output code page and saves what the console then shows.
//
//   console_screen.exe CODEPAGE SAVE_AS PROGRAM [ARGUMENT]...
//
// The program's standard output and error are the console itself, as when a
// user runs it in a console window. Afterwards the screen buffer is read
// twice: as characters (ReadConsoleOutputCharacterW), saved as UTF-8 in
// SAVE_AS.txt, and as the code page's bytes (ReadConsoleOutputCharacterA),
// saved in SAVE_AS.bytes: the bytes a program reading the console in its own
// code page gets. Each screen row is one line, without its trailing blanks,
// up to the row where the cursor stands. The exit status is the program's;
// the helper's own failures exit with 200 and up.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kBadUsage = 200;
constexpr int kNoConsole = 201;
constexpr int kNoCodePage = 202;
constexpr int kNoStart = 203;
constexpr int kNoScreen = 204;
constexpr int kNoSave = 205;

// Wider than any line the programs print, so no line wraps on screen.
constexpr SHORT kColumns = 400;
constexpr SHORT kRows = 300;

// One argument quoted the way CommandLineToArgvW and the C runtime split it.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

HANDLE OpenConsole(const wchar_t* name) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherited, OPEN_EXISTING, 0, nullptr);
}

template <typename Char, typename Read>
std::basic_string<Char> Screen(HANDLE console, Read read) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return {};
  const SHORT last =
      info.dwCursorPosition.X == 0 ? info.dwCursorPosition.Y - 1 : info.dwCursorPosition.Y;
  std::basic_string<Char> text;
  std::vector<Char> row(static_cast<std::size_t>(info.dwSize.X));
  for (SHORT y = 0; y <= last; ++y) {
    DWORD got = 0;
    if (!read(console, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got)) return {};
    std::basic_string<Char> line(row.data(), got);
    const auto end = line.find_last_not_of(static_cast<Char>(' '));
    line.erase(end == line.npos ? 0 : end + 1);
    text += line;
    text.push_back(static_cast<Char>('\n'));
  }
  return text;
}

bool Save(const std::wstring& path, const std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

std::string Utf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return kBadUsage;
  const UINT codePage = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10));
  const std::wstring saveAs = argv[2];

  // A console of our own, whatever the helper was started with.
  FreeConsole();
  if (!AllocConsole()) return kNoConsole;
  if (!SetConsoleOutputCP(codePage) || GetConsoleOutputCP() != codePage) return kNoCodePage;
  const HANDLE screen = OpenConsole(L"CONOUT$");
  const HANDLE keyboard = OpenConsole(L"CONIN$");
  if (screen == INVALID_HANDLE_VALUE || keyboard == INVALID_HANDLE_VALUE) return kNoConsole;
  if (!SetConsoleScreenBufferSize(screen, COORD{kColumns, kRows})) return kNoScreen;

  std::wstring commandLine;
  for (int i = 3; i < argc; ++i) commandLine += (i > 3 ? L" " : L"") + Quoted(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = keyboard;
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[3], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return kNoStart;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = kNoStart;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  const std::wstring characters = Screen<wchar_t>(screen, ReadConsoleOutputCharacterW);
  const std::string bytes = Screen<char>(screen, ReadConsoleOutputCharacterA);
  if (characters.empty() || bytes.empty()) return kNoScreen;
  if (!Save(saveAs + L".txt", Utf8(characters)) || !Save(saveAs + L".bytes", bytes)) return kNoSave;
  return static_cast<int>(exitCode);
}
