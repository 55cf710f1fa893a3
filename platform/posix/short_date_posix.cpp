// The short date on POSIX: the date representation of the LC_TIME locale the
// program runs in. A machine with no locale configured at all (a fresh
// server or container) runs in C or POSIX, whose representation is
// mm/dd/yy: a Brazilian reads the 12th of December as the 13th month. The
// users' own form, dd/mm/yyyy, stands in for it there.

#include <clocale>
#include <ctime>
#include <string_view>

#include "platform/platform.h"

namespace quillo::platform {
namespace {

// "C", "POSIX" and their code-set variants ("C.UTF-8") date alike.
bool IsPlainDateLocale(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  return base == "C" || base == "POSIX";
}

}  // namespace

std::string ShortDate(std::time_t moment) {
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return {};
  const char* locale = std::setlocale(LC_TIME, nullptr);
  const char* format = locale == nullptr || IsPlainDateLocale(locale) ? "%d/%m/%Y" : "%x";
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace quillo::platform
