#pragma once

// Sending the day's archive away: each transfer is tried again when it fails
// for a passing reason, every failure is told in Portuguese with the step and
// the server it concerns, and each try and each finished transfer can be
// written to the run log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/transfer_failure.h"
#include "net/ftp_client.h"
#include "net/mail_message.h"
#include "net/net_error.h"
#include "net/smtp_client.h"

namespace quillo::app {

// One transfer the server confirmed.
struct TransferRecord {
  std::string server;      // the host name as configured
  std::string remotePath;  // the file's path on the server; for a mail, its recipient
  std::int64_t bytes = 0;
  double seconds = 0;    // the successful try alone
  int tries = 0;         // 1 when the first try went through
  std::string protocol;  // "FTP" or "SMTP"
};

// What the transfers report while they work. Either may stay empty.
struct TransferLog {
  // One line per try and per outcome, in Portuguese ("tentativa 2 de 3: ...").
  std::function<void(const std::string& line)> LogLine;
  std::function<void(const TransferRecord& record)> TransferDone;
  // While a failed transfer waits to be tried again: what failed and when
  // the next try comes; empty when it starts.
  std::function<void(const std::string& status)> Waiting;
};

// Sends the files and mails of one backup run.
class Sender {
 public:
  // `pauses`: the waits before the second, third... try; a transfer is tried
  // once more than there are pauses. `pump` keeps the user interface alive
  // while a pause lasts.
  Sender(const TransferLog& log, std::vector<std::chrono::milliseconds> pauses,
         std::function<void()> pump);

  // Logs in to the FTP server set up in `ftp` and stores the local file
  // under `remotePath`; the session is quit afterwards. `settings` says
  // where the user keeps this server's settings, for the advice of a
  // failure (TransferServer); empty for the program's own servers.
  void Upload(net::FtpClient& ftp, const std::string& localPath, const std::string& remotePath,
              const std::string& settings = {});

  // Logs in to the mail server set up in `smtp` and hands it `message`.
  void Mail(net::SmtpClient& smtp, const net::MailMessage& message,
            const std::string& settings = {});

 private:
  struct TryOutcome {
    int tries;       // the successful one included
    double seconds;  // of the successful one
  };
  TryOutcome Try(const std::string& what, const std::function<void()>& once);
  void Pause(std::chrono::milliseconds length) const;
  void Log(const std::string& line) const;
  void Done(const TransferRecord& record) const;
  void Status(const std::string& text) const;

  const TransferLog& log_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::function<void()> pump_;
};

}  // namespace quillo::app
