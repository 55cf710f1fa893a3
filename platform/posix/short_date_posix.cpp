// The short date on POSIX: the date representation of the LC_TIME locale the
// program runs in.

#include <ctime>

#include "platform/platform.h"

namespace quillo::platform {

std::string ShortDate(std::time_t moment) {
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return {};
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, "%x", &local);
  return std::string(text, length);
}

}  // namespace quillo::platform
