#include "archive/kill_points.h"

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <csignal>
#endif

namespace quillo::archive {
namespace {

// Only test builds read the kill point: a release program takes nothing
// from the environment.
long long KillAt() {
#ifndef QUILLO_TEST_HOOKS
  return 0;
#else
  const char* value = std::getenv("QUILLO_KILL_AT");
  if (value == nullptr) return 0;
  try {
    return std::stoll(value);
  } catch (...) {
    return 0;  // not a number: no kill point
  }
#endif
}

}  // namespace

void KillPoint() {
  static const long long killAt = KillAt();
  static long long reached = 0;
  if (killAt <= 0 || ++reached != killAt) return;
#ifndef _WIN32
  std::raise(SIGKILL);
#else
  std::_Exit(137);
#endif
}

}  // namespace quillo::archive
