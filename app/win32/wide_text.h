#pragma once

// Text crosses into Win32 as UTF-16 and comes back as UTF-8: every string
// in memory is UTF-8, every call to the wide API gets UTF-16.

#include <string>
#include <string_view>

namespace quillo::app::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace quillo::app::win32
