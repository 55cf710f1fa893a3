#include "platform/utf8_arguments.h"

#ifdef _WIN32
// windows.h first: shellapi.h builds on it.
#include <windows.h>

#include <shellapi.h>
#endif

namespace quillo::platform {
namespace {

#ifdef _WIN32
std::string Utf8Of(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating NUL
  return text;
}

// The wide command line split as the C runtime splits it; empty when it
// cannot be had.
std::vector<std::string> WideArguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {};
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(Utf8Of(wide[i]));
  LocalFree(wide);
  return texts;
}
#endif

}  // namespace

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  texts_ = WideArguments();
  // Both split the same command line; should they ever disagree, the
  // runtime's own argv is the one the program was meant to get.
  if (static_cast<int>(texts_.size()) != argc) texts_.assign(argv, argv + argc);
#else
  texts_.assign(argv, argv + argc);
#endif
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

}  // namespace quillo::platform
