// Standard output and error on POSIX: bytes as they are. Terminals here run
// in a UTF-8 locale, the encoding of every string in memory.

#include <unistd.h>

#include <cerrno>

#include "platform/console_output.h"

namespace quillo::platform {
namespace {

int Descriptor(StandardStream stream) {
  return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool IsTerminal(StandardStream stream) {
  return isatty(Descriptor(stream)) == 1;
}

bool WriteStandard(StandardStream stream, std::string_view utf8) {
  while (!utf8.empty()) {
    const ssize_t written = write(Descriptor(stream), utf8.data(), utf8.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    utf8.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace quillo::platform
