/*
 * Runs helper server scripts as child processes on POSIX, reads the port each one reports, and
 * builds the argument lists of the FTP, FTPS and SMTP servers. A ServerProcess spawns the
 * interpreter with one script, gives it one pipe as stdin and another as stdout, and sends its
 * stderr to a log file. It then waits a bounded time for the first stdout line, which holds the
 * port. Stop closes the stdin pipe as the exit cue, polls waitpid, and kills the child once the
 * stop bound passes. Each server class builds its log path in a member declared before process_,
 * because process_ is constructed from it.
 */
#include "tests/net/loopback_servers.h"

// The POSIX side: servers as child processes. loopback_servers_win32.cpp is
// the Windows side; the servers' folders and logs are shared below.
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
// posix_spawn takes the environment explicitly; passing this gives the child the test's whole
// environment.
extern char** environ;

namespace quillo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds: they only keep a broken server from hanging the run.
constexpr auto kStartBound = std::chrono::seconds(60);
// Stop waits this long after closing stdin before it sends SIGKILL.
constexpr auto kStopBound = std::chrono::seconds(10);

// Every failure here throws std::runtime_error, so the test sees an exception instead of the run
// ending.
void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// Reads the first line the child prints, waiting at most until `deadline`.
std::string ReadFirstLine(int fd, Clock::time_point deadline) {
  std::string line;
  // Reads chunk by chunk until a newline arrives; any bytes after the newline in the last chunk
  // are discarded.
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) Fail("server did not report its port in time");
    pollfd ready{fd, POLLIN, 0};
    // A poll that timed out or was interrupted loops back, and the deadline check then ends the
    // wait.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    // Zero means end of file: the child's stdout closed before a whole line came.
    if (count <= 0) Fail("server exited before reporting its port");
    line.append(buffer, static_cast<std::size_t>(count));
  }
  // Example: "41234\nrest" yields "41234".
  return line.substr(0, line.find('\n'));
}

// Port 0 lets the system choose a free port at bind time; port and address go to network byte
// order.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads back the port the system chose for a socket bound to port 0.
int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& arguments,
                             const std::filesystem::path& log_file) {
  // Both pipes are close-on-exec, so only the dup2 copies reach the child; otherwise the child
  // would hold the write end of its own stdin, and that stdin would never report end of file.
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) Fail("pipe failed");

  // argv is the interpreter, then the script's full path, then the caller's arguments; both paths
  // are fixed at build time.
  std::vector<std::string> words = {QUILLO_TEST_PYTHON,
                                    std::string(QUILLO_NET_TEST_SCRIPTS) + "/" + script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into words, so words must stay alive and unchanged until posix_spawn returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  // stderr goes to the log file, truncated at each start, so a failed start can quote it.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once, so reading from_child reports end of file as soon
  // as the child's copy closes.
  close(to_child[0]);
  close(from_child[1]);
  stdin_fd_ = to_child[1];
  if (spawned != 0) {
    close(from_child[0]);
    close(stdin_fd_);
    Fail("cannot start " + words[0]);
  }

  std::string line;
  try {
    // On failure, Stop kills and reaps the child before the error is rethrown with the log
    // attached; the destructor never runs for a constructor that throws.
    line = ReadFirstLine(from_child[0], Clock::now() + kStartBound);
  } catch (const std::exception& error) {
    close(from_child[0]);
    Stop();
    Fail(std::string(error.what()) + "; its log:\n" + ReadFileText(log_file));
  }
  close(from_child[0]);
  // atoi yields 0 for a line that is not a number.
  port_ = std::atoi(line.c_str());
}

ServerProcess::~ServerProcess() {
  Stop();
}

void ServerProcess::Stop() {
  // pid_ is -1 before a start and after a stop, so repeated calls, and the destructor after Stop,
  // do nothing.
  if (pid_ <= 0) return;
  close(stdin_fd_);  // the script's cue to exit
  stdin_fd_ = -1;
  const auto deadline = Clock::now() + kStopBound;
  int status;
  // Polls every 10 ms without blocking. waitpid returns the pid once the child is reaped, or -1 on
  // error, and either one ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      // The blocking waitpid after SIGKILL reaps the child, so no zombie is left behind.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace quillo::test
#endif  // _WIN32

namespace quillo::test {

namespace {

// The fault options follow as given, for example {"--truncate-stored", "100"}.
std::vector<std::string> FtpServerArguments(const std::filesystem::path& home,
                                            const std::string& user, const std::string& password,
                                            const std::vector<std::string>& faults) {
  std::vector<std::string> arguments = {"--home", home.string(), "--user",
                                        user,     "--password",  password};
  arguments.insert(arguments.end(), faults.begin(), faults.end());
  return arguments;
}

}  // namespace

// For home /tmp/t/home the log is /tmp/t/ftp-server-home.log, beside the served folder and not
// inside it; the script's stderr goes there, and Log reads it.
FtpServer::FtpServer(const std::filesystem::path& home, const std::string& user,
                     const std::string& password, const std::vector<std::string>& faults)
    : log_file_(home.parent_path() / ("ftp-server-" + home.filename().string() + ".log")),
      process_("ftp_server.py", FtpServerArguments(home, user, password, faults), log_file_) {}

namespace {

// The three SmtpAuth values map to option words; reply has an effect only when certificates are
// given.
std::vector<std::string> SmtpServerArguments(const std::filesystem::path& spool,
                                             const std::string& user, const std::string& password,
                                             SmtpAuth auth, const TestCertificates* starttls,
                                             StartTls reply) {
  std::vector<std::string> arguments = {"--spool",
                                        spool.string(),
                                        "--user",
                                        user,
                                        "--password",
                                        password,
                                        "--auth",
                                        auth == SmtpAuth::kLoginAndPlain ? "login-and-plain"
                                        : auth == SmtpAuth::kPlainOnly   ? "plain-only"
                                                                         : "none"};
  if (starttls != nullptr) {
    arguments.insert(arguments.end(), {"--tls-cert", starttls->certFile.string(), "--tls-key",
                                       starttls->keyFile.string()});
    if (reply == StartTls::kRefused) arguments.push_back("--refuse-starttls");
  }
  return arguments;
}

}  // namespace

namespace {

// The server's own log path goes in --log; the script's stderr goes to a separate file.
std::vector<std::string> FtpsServerArguments(const std::filesystem::path& root,
                                             const TestCertificates& certificates,
                                             const std::filesystem::path& log_file,
                                             FtpsAccess access) {
  std::vector<std::string> arguments = {"--root", root.string(),
                                        "--cert", certificates.certFile.string(),
                                        "--key",  certificates.keyFile.string(),
                                        "--log",  log_file.string()};
  if (access == FtpsAccess::kReceiveOnly) arguments.push_back("--receive-only");
  return arguments;
}

}  // namespace

// Two files sit beside root: vsftpd-<name>.log, passed to the script, and ftps-server-<name>.err,
// which catches stderr.
FtpsServer::FtpsServer(const std::filesystem::path& root, const TestCertificates& certificates,
                       FtpsAccess access)
    : log_file_(root.parent_path() / ("vsftpd-" + root.filename().string() + ".log")),
      process_("ftps_server.py", FtpsServerArguments(root, certificates, log_file_, access),
               root.parent_path() / ("ftps-server-" + root.filename().string() + ".err")) {}

// server.log lies inside the spool; Messages counts only directories, so the log never appears as
// a message.
SmtpServer::SmtpServer(const std::filesystem::path& spool, const std::string& user,
                       const std::string& password, SmtpAuth auth, const TestCertificates* starttls,
                       StartTls reply)
    : spool_(spool),
      process_("smtp_server.py", SmtpServerArguments(spool, user, password, auth, starttls, reply),
               spool / "server.log") {}

// Takes the message-N folders, skipping those still ending in ".partial", and sorts them by N.
std::vector<std::filesystem::path> SmtpServer::Messages() const {
  std::vector<std::pair<int, std::filesystem::path>> numbered;
  for (const auto& entry : std::filesystem::directory_iterator(spool_)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.starts_with("message-") && !name.ends_with(".partial"))
      numbered.emplace_back(std::atoi(name.c_str() + 8), entry.path());
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::filesystem::path> messages;
  for (auto& [number, path] : numbered) messages.push_back(path);
  return messages;
}

std::vector<std::string> SmtpServer::AuthLog() const {
  // getline splits on newlines, so a final newline in the log adds no empty entry.
  std::istringstream log(ReadFileText(spool_ / "auth.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

#ifndef _WIN32
TestCertificates MakeCertificates(const std::filesystem::path& folder) {
  // The shell runs the command with each part single-quoted, so spaces in paths survive; the
  // authority is named after the folder, so two folders give two distinct authorities.
  const std::string command = std::string("'") + QUILLO_TEST_PYTHON + "' '" +
                              QUILLO_NET_TEST_SCRIPTS + "/make_certificates.py' --out '" +
                              folder.string() + "' --authority 'Quillo Test CA " +
                              folder.filename().string() + "'";
  // Any nonzero exit status throws, and the error quotes the command.
  if (std::system(command.c_str()) != 0) Fail("cannot make certificates: " + command);
  return {folder / "ca.pem", folder / "server.pem", folder / "server.key"};
}

// Binds but never listens, then closes, so a connection to the returned port is refused until
// something else takes that port.
int UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int port = BoundPort(fd);
  close(fd);
  return port;
}

SilentServer::SilentServer() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0)
    Fail("cannot listen on loopback");
  port_ = BoundPort(fd_);
}

bool SilentServer::WaitForClient(std::chrono::seconds bound) const {
  // A listening socket reads as ready once a connection waits to be accepted.
  pollfd ready{fd_, POLLIN, 0};
  // The bound is in milliseconds for poll: 5 s gives 5000.
  const int milliseconds = static_cast<int>(bound.count() * 1000);
  int result;
  do {
    result = poll(&ready, 1, milliseconds);
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

SilentServer::~SilentServer() {
  close(fd_);
}
#endif  // _WIN32

}  // namespace quillo::test
