/*
 * Speaks a line-based protocol with the test broker over loopback TCP. Request checks its fields,
 * joins them with tabs, connects to the port named in QUILLO_TEST_SERVER_BROKER and sends them as
 * one line, returning a socket the caller must close. ReadLine and ReadAll gather the reply
 * through ReadSome against a single deadline. RunNative combines these steps: it sends "sh", "-"
 * and the command, then splits the answer into an exit-code line and the output that follows.
 * Every failure is thrown as std::runtime_error.
 */
#include "tests/support/native_broker.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <stdexcept>

namespace quillo::testing::broker {
namespace {

using Clock = std::chrono::steady_clock;

// Only keeps a broken broker or command from hanging the run.
constexpr std::chrono::milliseconds kCommandBound = std::chrono::minutes(10);

void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// Winsock is started once for the whole program and never stopped: objects
// of static lifetime may still close sockets at exit.
void StartWinsock() {
  // As a function-local static, WSAStartup runs only on the first call. Its result is remembered,
  // so a failed start makes every later call throw.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) Fail("cannot start Winsock");
}

int BrokerPort() {
  const char* text = std::getenv("QUILLO_TEST_SERVER_BROKER");
  // atoi returns 0 for text that is not a number, so such text counts as unset.
  if (text == nullptr || std::atoi(text) <= 0)
    Fail(
        "QUILLO_TEST_SERVER_BROKER is not set: run the Windows tests through scripts/test-windows");
  return std::atoi(text);
}

void SendAll(SOCKET connection, const std::string& bytes) {
  std::size_t sent = 0;
  // send may accept fewer bytes than it is given, so the loop resends the rest; a return of zero
  // or an error throws.
  while (sent < bytes.size()) {
    const int count =
        send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (count <= 0) Fail("cannot talk to the test broker");
    sent += static_cast<std::size_t>(count);
  }
}

// Reads what is there, waiting until `deadline`: false once the other side
// has closed.
bool ReadSome(SOCKET connection, std::string& into, Clock::time_point deadline) {
  // The time left is recomputed on each call, so repeated reads share one overall deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) Fail("the test broker did not answer in time");
  WSAPOLLFD ready{connection, POLLRDNORM, 0};
  // A poll that times out or fails returns true without reading anything; the caller loops, and
  // the next call throws once the deadline has passed.
  if (WSAPoll(&ready, 1, static_cast<int>(left.count())) <= 0) return true;
  char buffer[4096];
  const int count = recv(connection, buffer, sizeof buffer, 0);
  // A recv result of 0 means the broker closed the connection in an orderly way.
  if (count <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(count));
  return true;
}

}  // namespace

Socket Request(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) {
    // Tabs separate fields and a newline ends the request, so neither may appear inside a field.
    if (field.find_first_of("\t\r\n") != std::string::npos)
      Fail("a request to the test broker cannot hold a tab or a line end: " + field);
    // For example, {"sh", "-", "ls"} becomes "sh\t-\tls".
    line += (line.empty() ? "" : "\t") + field;
  }
  StartWinsock();
  const SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connection == INVALID_SOCKET) Fail("cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(BrokerPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  try {
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      Fail("cannot reach the test broker");
    SendAll(connection, line + "\n");
  } catch (...) {
    closesocket(connection);
    throw;
  }
  return connection;
}

std::string ReadLine(Socket connection, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    if (!ReadSome(connection, text, deadline)) Fail("the other side closed before a line came");
  }
  // Any bytes after the first newline are dropped.
  return text.substr(0, text.find('\n'));
}

std::string ReadAll(Socket connection, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::string text;
  while (ReadSome(connection, text, deadline)) {
  }
  return text;
}

void Finish(Socket connection, std::chrono::milliseconds bound) {
  if (connection == kNoSocket) return;
  // Shutting down the send side tells the broker that no more data is coming; ReadAll then drains
  // until the broker closes its side.
  shutdown(connection, SD_SEND);
  try {
    ReadAll(connection, bound);
  } catch (const std::exception&) {
    // Waited long enough; closing is all that is left.
  }
  closesocket(connection);
}

NativeResult RunNative(const std::string& command) {
  const Socket connection = Request({"sh", "-", command});
  std::string answer;
  try {
    answer = ReadAll(connection, kCommandBound);
  } catch (...) {
    closesocket(connection);
    throw;
  }
  closesocket(connection);
  const auto end = answer.find('\n');
  if (end == std::string::npos) Fail("the test broker gave no exit code for: " + command);
  // The answer "0\nhello" gives exit code 0 and output "hello". atoi reads only the leading
  // digits, so a first line that is not a number yields 0.
  return {std::atoi(answer.c_str()), answer.substr(end + 1)};
}

}  // namespace quillo::testing::broker
