#pragma once

// Real servers on 127.0.0.1 for the network tests: pyftpdlib and aiosmtpd run
// by Debian's own Python as child processes, each on a free port, stopped and
// reaped when the object goes. Every wait here is bounded, so a server that
// fails to start fails the test instead of hanging it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace quillo::test {

using quillo::testing::ReadFileText;
using quillo::testing::TempFolder;
using quillo::testing::WriteFileText;

// A child process running one of the server scripts of this folder. The
// script prints its port once it listens and exits when its stdin closes.
// Under Wine the scripts still run natively on Linux, started by the test
// broker (tests/support/native_broker.h) with a loopback connection as their
// stdin and stdout.
class ServerProcess {
 public:
  ServerProcess(const std::string& script, const std::vector<std::string>& arguments,
                const std::filesystem::path& log_file);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int Port() const { return port_; }
  // Ends the server and reaps it; its connections are closed afterwards.
  void Stop();

 private:
#ifdef _WIN32
  std::uintptr_t connection_ = ~std::uintptr_t{0};  // a SOCKET to the broker
#else
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
#endif
  int port_ = 0;
};

// pyftpdlib serving one user with every permission in `home` (which must exist).
// `faults` are options of ftp_server.py that make it misbehave on purpose
// ("--drop-after-login", "--truncate-stored", "N", "--no-size").
class FtpServer {
 public:
  FtpServer(const std::filesystem::path& home, const std::string& user, const std::string& password,
            const std::vector<std::string>& faults = {});
  int Port() const { return process_.Port(); }
  // The server's log so far, one line per event ("... USER 'x' logged in.").
  std::string Log() const { return ReadFileText(log_file_); }
  void Stop() { process_.Stop(); }

 private:
  std::filesystem::path log_file_;
  ServerProcess process_;
};

// Certificates made for one test by make_certificates.py: an authority of its
// own (ca.pem) and a server certificate for 127.0.0.1 it signed (server.pem,
// server.key). Two folders give two authorities unknown to each other, named
// after their folders.
struct TestCertificates {
  std::filesystem::path caFile;
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
};
TestCertificates MakeCertificates(const std::filesystem::path& folder);

// vsftpd requiring explicit TLS (AUTH TLS) for the login and every transfer,
// taking anonymous logins ("anonymous", any password) with `root` (which must
// exist) as the session's root; its subfolders take uploads. Needs root, as
// vsftpd does to enter the chroot. A server that only receives takes uploads
// of new files and refuses everything else (listing, download, delete,
// rename, overwrite), as a support server should.
enum class FtpsAccess { kFull, kReceiveOnly };
class FtpsServer {
 public:
  FtpsServer(const std::filesystem::path& root, const TestCertificates& certificates,
             FtpsAccess access = FtpsAccess::kFull);
  int Port() const { return process_.Port(); }
  // vsftpd's own log of sessions, logins and transfers.
  std::string Log() const { return ReadFileText(log_file_); }

 private:
  std::filesystem::path log_file_;
  ServerProcess process_;
};

// What an SmtpServer offers after EHLO.
enum class SmtpAuth { kLoginAndPlain, kPlainOnly, kNone };

// What an SmtpServer given certificates does with STARTTLS: takes it (and
// AUTH only inside TLS), or answers it with 454 and leaves AUTH open in plain.
enum class StartTls { kTaken, kRefused };

// aiosmtpd taking mail for one account after AUTH over plain TCP, or, given
// certificates, offering STARTTLS and AUTH only inside TLS. Messages and
// authentication attempts are recorded under `spool` (which must exist).
class SmtpServer {
 public:
  SmtpServer(const std::filesystem::path& spool, const std::string& user,
             const std::string& password, SmtpAuth auth = SmtpAuth::kLoginAndPlain,
             const TestCertificates* starttls = nullptr, StartTls reply = StartTls::kTaken);
  int Port() const { return process_.Port(); }
  void Stop() { process_.Stop(); }

  // The folders of the messages received, in the order they came.
  std::vector<std::filesystem::path> Messages() const;
  // One recorded part of a message: "raw.eml", "envelope_from",
  // "envelope_to", "from_name", "from_address", "to", "subject", "body"
  // (decoded text), "content_type", "charset", "transfer_encoding", "parts".
  static std::string Field(const std::filesystem::path& message, const std::string& name) {
    return ReadFileText(message / name);
  }
  // One line per authentication attempt: "<mechanism> <login> ok|refused",
  // followed by " tls" when it came inside TLS.
  std::vector<std::string> AuthLog() const;

 private:
  std::filesystem::path spool_;
  ServerProcess process_;
};

// A loopback port on which nothing listens (connections are refused).
int UnusedLoopbackPort();

// A loopback listener that accepts connections (the system completes them)
// but never says a word: a server that hangs.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int Port() const { return port_; }
  // Waits until a client has connected (the connection is left waiting to
  // be accepted, which it never is); false when none came within `bound`.
  bool WaitForClient(std::chrono::seconds bound) const;

 private:
#ifdef _WIN32
  std::uintptr_t fd_ = ~std::uintptr_t{0};  // a SOCKET
#else
  int fd_ = -1;
#endif
  int port_ = 0;
};

}  // namespace quillo::test
