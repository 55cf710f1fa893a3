#pragma once

// The backup run: stage the database files, make or update the day's
// archive, send it away and record the result. It knows no window system;
// the window and the command line each give it a front end.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/transfer.h"
#include "archive/zip_writer.h"
#include "net/ftp_client.h"
#include "net/mail_message.h"
#include "net/smtp_client.h"
#include "net/timeouts.h"
#include "platform/exception.h"

namespace quillo::app {

// Everything the run asks of the user's side. The window implements it with
// its controls and dialogs, the command line with its options and streams,
// tests with a recorder.
class BackupFrontEnd {
 public:
  virtual ~BackupFrontEnd() = default;

  // Whether the archive goes to technical support (the check box is ticked);
  // asked again each time the run needs it.
  virtual bool SupportMode() = 0;
  // The user's comment for support, as typed (line breaks included).
  virtual std::string CommentText() = 0;
  // Modal message dialogs with one OK button: kind "Error" or "Information".
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowInformation(const std::string& text) = 0;
  virtual void FocusComment() = 0;
  // The wait notice; the run removes it whichever way it ends.
  virtual void ShowWaitWindow() = 0;
  virtual void RemoveWaitWindow() = 0;
  // Hands control to the user interface once to handle pending input.
  virtual void ProcessMessages() = 0;
  // Ends the program once the current handler returns.
  virtual void RequestTermination() = 0;
  // Share of the archive's bytes read so far, 0 to 100. Optional.
  virtual void ArchiveProgress(int /*percent*/) {}
  // While a transfer waits to be tried again, what it waits for ("Nova
  // tentativa em 30 s..."), so the user knows the run goes on; empty once
  // the next try starts. Optional.
  virtual void TransferStatus(const std::string& /*text*/) {}
};

// Ends a run after its own message dialog; a front end shows nothing for it.
class SilentAbort : public Exception {
 public:
  SilentAbort() : Exception("Operation aborted") {}
};

// The run refused because another one works in the same backup folder; a
// scheduled job tells it apart from a failure.
class RunInProgress : public SilentAbort {};

// Where the run works. The defaults are the program's fixed places; tests
// point them at a temporary folder.
struct BackupPaths {
  // The staging folder, which also holds the archive and the configuration
  // file; ends with the path delimiter.
  std::string baseDir;
  std::string configFile;  // baseDir + "ConfigBackup.ini"
  // Held by a run for its whole length, so only one works in the folder.
  std::string lockFile;  // baseDir + "BackupQuillo.lock"
  // What each run did, for the person who looks the next morning.
  std::string logFile;  // baseDir + "BackupQuillo.log"
  // The folder of the program's executable: the writer's TempPath.
  std::string programFolder;

  // The program's own places: QUILLO_BASE_DIR and the executable's folder.
  static BackupPaths Installed();
  // Every path under one base folder (a delimiter is appended when missing).
  static BackupPaths Under(const std::string& baseDir, const std::string& programFolder);
};

// The fixed values of the transmission and the customer identity's
// defaults. Support() gives the program's own, from the vendor profile it
// was built with; tests replace hosts and ports with loopback servers.
struct TransmissionSettings {
  std::string supportFtpHost;
  int supportFtpPort = 21;
  std::string supportFtpUser;
  std::string supportFtpPassword;
  std::string supportRemoteFolder;  // "/BancoDados/"
  // Explicit TLS (AUTH TLS) for the support server; false only when the
  // profile asks for plain FTP.
  bool supportFtpTls = true;
  std::string smtpHost;
  int smtpPort = 587;
  std::string smtpUserId;
  std::string smtpPassword;
  std::string supportMailbox;
  std::string senderName;  // "Norvo System"
  // STARTTLS required before the mail password is sent; false only when the
  // profile asks for plain SMTP.
  bool smtpTls = true;
  // Support's public key (age1...): what goes to support is sealed to it.
  // Empty: the plain archive is sent.
  std::string supportKey;
  // The customer when ConfigBackup.ini names none: the company named in the
  // notice and the word in the archive's name (BACKUP_<word>_<date>.zip).
  std::string companyName;
  std::string archiveWord;
  // The customer's own server's port when ConfigBackup.ini names none.
  int ownHostFtpPort = 21;
  net::Timeouts timeouts;
  // The waits before each new try of a transfer that failed for a passing
  // reason (a refused or broken connection, a 4xx reply): a moment, then
  // longer, so a server restarting at night is given time.
  std::vector<std::chrono::milliseconds> retryPauses = {std::chrono::seconds(5),
                                                        std::chrono::seconds(30)};
  // Certificate authorities trusted instead of the system's store. Only tests
  // set it, to trust the authority they made; the program uses the system's.
  std::string caFile;

  static TransmissionSettings Support();
};

// The network and archive components that live as long as the window: a
// connection left open by a failed run is closed by the next one.
struct BackupComponents {
  archive::TZipWriter zipWriter;
  net::FtpClient ftp;
  net::SmtpClient smtp;
  net::MailMessage message;
};

// What a finished run made and where it went, for a closing summary.
struct RunSummary {
  std::string archivePath;  // empty until the archive is made
  std::int32_t entries = 0;
  std::int64_t bytes = 0;
  // Where the archive was sent ("ftp://host/path"); empty when it stayed in
  // the backup folder only.
  std::string destination;
  double seconds = 0;
};

class BackupRun {
 public:
  BackupRun(BackupFrontEnd& frontEnd, BackupComponents& components, BackupPaths paths,
            TransmissionSettings transmission);

  // The whole run, from the checks to the success message. Errors leave it
  // as exceptions (SilentAbort after its own dialogs); the wait window is
  // removed whichever way it ends.
  // Every run, refused ones included, is written to the run log. A run that
  // fails after its checks also records when and why in the configuration
  // file, beside the result, and so does one refused because its database
  // folder is missing, unreadable or without tables; a refusal of the
  // settings themselves changes nothing there.
  void Execute();

  // What the last Execute made; complete after a success.
  const RunSummary& Summary() const { return summary_; }

  // Today's date as the archive name carries it: the locale's short date
  // with every "/" removed. Tests may replace it.
  std::function<std::string()> DateText;

  // Each try of a transfer and each finished transfer, for the run log.
  // Empty: nothing is told.
  TransferLog Transfers;

 private:
  BackupFrontEnd& frontEnd_;
  BackupComponents& components_;
  BackupPaths paths_;
  TransmissionSettings transmission_;
  RunSummary summary_;
};

// The locale's short date of `when` with every "/" removed.
std::string ShortDateWithoutSlashes(std::time_t when);

}  // namespace quillo::app
