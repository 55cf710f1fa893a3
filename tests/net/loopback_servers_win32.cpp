// The Windows side of the loopback servers. The tests run under Wine, while
// Debian's pyftpdlib and aiosmtpd run only natively on Linux, and Wine gives a
// native program it starts no pipes (its stdin and stdout become /dev/null).
// So the test script starts server_broker.py natively and names its port in
// QUILLO_TEST_SERVER_BROKER; each server is asked for over one loopback
// connection, which then serves as the server's stdin and stdout: the server
// prints its port into it and exits once it closes.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/net/loopback_servers.h"

namespace quillo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds: they only keep a broken server from hanging the run.
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr std::chrono::milliseconds kStopBound = std::chrono::seconds(10);

void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// Winsock is started once for the whole program and never stopped: the
// servers of static objects may still close their sockets at exit.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) Fail("cannot start Winsock");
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

int BrokerPort() {
  const char* text = std::getenv("QUILLO_TEST_SERVER_BROKER");
  if (text == nullptr || std::atoi(text) <= 0)
    Fail(
        "QUILLO_TEST_SERVER_BROKER is not set: run the Windows tests through scripts/test-windows");
  return std::atoi(text);
}

void SendAll(SOCKET socket_handle, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int count =
        send(socket_handle, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (count <= 0) Fail("cannot talk to the server broker");
    sent += static_cast<std::size_t>(count);
  }
}

// Reads the first line the server prints, waiting at most until `deadline`.
std::string ReadFirstLine(SOCKET socket_handle, Clock::time_point deadline) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) Fail("server did not report its port in time");
    WSAPOLLFD ready{socket_handle, POLLRDNORM, 0};
    if (WSAPoll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const int count = recv(socket_handle, buffer, sizeof buffer, 0);
    if (count <= 0) Fail("server exited before reporting its port");
    line.append(buffer, static_cast<std::size_t>(count));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& arguments,
                             const std::filesystem::path& log_file) {
  StartWinsock();
  const SOCKET broker = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (broker == INVALID_SOCKET) Fail("cannot make a socket");
  connection_ = broker;
  sockaddr_in address = Loopback(BrokerPort());
  if (connect(broker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Stop();
    Fail("cannot reach the server broker");
  }
  // Absolute Windows paths: the broker maps them onto the Wine prefix.
  std::string request = script + "\t" + std::filesystem::absolute(log_file).string();
  for (const std::string& word : arguments) request += "\t" + word;
  std::string line;
  try {
    SendAll(broker, request + "\n");
    line = ReadFirstLine(broker, Clock::now() + kStartBound);
  } catch (const std::exception& error) {
    Stop();
    Fail(std::string(error.what()) + "; its log:\n" + ReadFileText(log_file));
  }
  port_ = std::atoi(line.c_str());
}

ServerProcess::~ServerProcess() {
  Stop();
}

// Ending our half of the connection is the server's cue to exit; the
// connection ends on its side once the server is gone (it is the last holder),
// so waiting for that end makes Stop as final as reaping a child.
void ServerProcess::Stop() {
  if (connection_ == INVALID_SOCKET) return;
  shutdown(connection_, SD_SEND);
  const auto deadline = Clock::now() + kStopBound;
  char buffer[256];
  for (auto left = kStopBound; left.count() > 0;
       left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())) {
    WSAPOLLFD ready{connection_, POLLRDNORM, 0};
    if (WSAPoll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    if (recv(connection_, buffer, sizeof buffer, 0) <= 0) break;
  }
  closesocket(connection_);
  connection_ = INVALID_SOCKET;
}

int UnusedLoopbackPort() {
  StartWinsock();
  const SOCKET socket_handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = Loopback(0);
  bind(socket_handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int port = BoundPort(socket_handle);
  closesocket(socket_handle);
  return port;
}

SilentServer::SilentServer() {
  StartWinsock();
  const SOCKET socket_handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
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
