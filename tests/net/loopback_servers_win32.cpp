// The Windows side of the loopback servers. The tests run under Wine while
// Debian's pyftpdlib and aiosmtpd run only natively on Linux, so each server
// is asked of the test broker (tests/support/native_broker.h) over one
// loopback connection, which then serves as the server's stdin and stdout:
// the server prints its port into it and exits once it closes.

#include <winsock2.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/net/loopback_servers.h"
#include "tests/support/native_broker.h"

namespace quillo::test {
namespace {

namespace broker = quillo::testing::broker;

// Generous bounds: they only keep a broken server from hanging the run.
constexpr std::chrono::milliseconds kStartBound = std::chrono::seconds(60);
constexpr std::chrono::milliseconds kStopBound = std::chrono::seconds(10);

void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int BoundPort(SOCKET socket_handle) {
  sockaddr_in address{};
  int length = sizeof address;
  getsockname(socket_handle, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A socket of our own; Winsock is up once the broker was asked for anything,
// and UnusedLoopbackPort and SilentServer may come first.
SOCKET LoopbackSocket() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) Fail("cannot start Winsock");
  return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

}  // namespace

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& arguments,
                             const std::filesystem::path& log_file) {
  // Absolute Windows paths: the broker maps them onto the Wine prefix.
  std::vector<std::string> request = {script, std::filesystem::absolute(log_file).string()};
  request.insert(request.end(), arguments.begin(), arguments.end());
  connection_ = broker::Request(request);
  std::string line;
  try {
    line = broker::ReadLine(connection_, kStartBound);
  } catch (const std::exception& error) {
    Stop();
    Fail(std::string(error.what()) + "; the server's log:\n" + ReadFileText(log_file));
  }
  port_ = std::atoi(line.c_str());
}

ServerProcess::~ServerProcess() {
  Stop();
}

// Ending our half of the connection is the server's cue to exit; its half
// ends once the server is gone (it holds the last copy), so waiting for that
// makes Stop as final as reaping a child.
void ServerProcess::Stop() {
  broker::Finish(connection_, kStopBound);
  connection_ = broker::kNoSocket;
}

int UnusedLoopbackPort() {
  const SOCKET socket_handle = LoopbackSocket();
  sockaddr_in address = Loopback(0);
  bind(socket_handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int port = BoundPort(socket_handle);
  closesocket(socket_handle);
  return port;
}

SilentServer::SilentServer() {
  const SOCKET socket_handle = LoopbackSocket();
  fd_ = socket_handle;
  sockaddr_in address = Loopback(0);
  if (socket_handle == INVALID_SOCKET ||
      bind(socket_handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_handle, 8) != 0)
    Fail("cannot listen on loopback");
  port_ = BoundPort(socket_handle);
}

SilentServer::~SilentServer() {
  if (fd_ != INVALID_SOCKET) closesocket(fd_);
}

}  // namespace quillo::test
