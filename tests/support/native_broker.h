#pragma once

// Windows test programs run under Wine, but the programs they check against
// (the loopback servers, Python's zipfile, unzip, 7z) run only natively on
// Linux, and Wine hands a native program it starts no pipes. The test script
// therefore starts tests/net/server_broker.py natively and names its loopback
// port in QUILLO_TEST_SERVER_BROKER; these calls talk to it. Windows only.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quillo::testing::broker {

using Socket = std::uintptr_t;  // a Winsock SOCKET
constexpr Socket kNoSocket = ~Socket{0};

// Connects to the broker and sends one request (its fields joined by tabs).
// Throws when the broker cannot be reached or a field holds a tab or a line
// end.
Socket Request(const std::vector<std::string>& fields);
// The first line read from `connection`, waiting at most `bound`.
std::string ReadLine(Socket connection, std::chrono::milliseconds bound);
// Everything read until the other side closes, waiting at most `bound`.
std::string ReadAll(Socket connection, std::chrono::milliseconds bound);
// Ends our half of the connection and waits (at most `bound`) for the other
// side to end its half, then closes the socket.
void Finish(Socket connection, std::chrono::milliseconds bound);

// Runs a shell command natively through the broker: its exit code (-1 when it
// did not exit normally) and its stdout and stderr together.
struct NativeResult {
  int exitCode = -1;
  std::string output;
};
NativeResult RunNative(const std::string& command);

}  // namespace quillo::testing::broker
