#include "app/transfer.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace quillo::app {
namespace {

using Clock = std::chrono::steady_clock;

// A pause is cut into slices so the window answers while it lasts.
constexpr auto kPauseSlice = std::chrono::milliseconds(50);

std::string ServerText(const std::string& protocol, const std::string& host) {
  return "servidor " + protocol + " " + host;
}

std::string PauseText(std::chrono::milliseconds pause) {
  if (pause.count() % 1000 == 0) return std::to_string(pause.count() / 1000) + " s";
  return std::to_string(pause.count()) + " ms";
}

std::string SessionLostMessage(const std::string& host) {
  return "A conexão com o servidor FTP " + host +
         " foi encerrada logo após o login. O backup não foi enviado.";
}

// A server that hangs up right after the login has not taken the archive;
// skipping the upload would report a backup that was never sent. A dropped
// connection may be a moment's fault, so it is worth another try.
void RequireSession(const net::FtpClient& ftp) {
  if (!ftp.IsConnected())
    throw net::NetError(SessionLostMessage(ftp.Host()), 0, net::NetFailure::kConnection);
}

// Runs one step, giving a failure of the network the user's sentence; the
// reply code and the kind of failure stay, so a retry is judged as before,
// and the words it came with stay as its detail, for the log.
template <typename Step>
void AsStep(TransferStep step, const TransferServer& server, const std::string& fileName,
            Step&& run) {
  try {
    run();
  } catch (const net::NetError& error) {
    // A refused login is only known once the connection is made.
    const TransferStep named =
        step == TransferStep::kConnect && error.Failure() == net::NetFailure::kLoginRefused
            ? TransferStep::kLogin
            : step;
    throw net::NetError(TransferFailureText(named, server, fileName, error), error);
  }
}

// A failure as the log keeps it: the user's sentence and the words it came
// with.
std::string LoggedFailure(const std::exception& error) {
  const auto* network = dynamic_cast<const net::NetError*>(&error);
  if (network == nullptr || network->Detail().empty()) return error.what();
  return std::string(error.what()) + " [detalhe: " + network->Detail() + "]";
}

}  // namespace

Sender::Sender(const TransferLog& log, std::vector<std::chrono::milliseconds> pauses,
               std::function<void()> pump)
    : log_(log), pauses_(std::move(pauses)), pump_(std::move(pump)) {}

void Sender::Upload(net::FtpClient& ftp, const std::string& localPath,
                    const std::string& remotePath, const std::string& settings) {
  const std::string host = ftp.Host();
  const std::string fileName = remotePath.substr(remotePath.find_last_of('/') + 1);
  const std::string server = ServerText("FTP", host);
  const TransferServer where{"FTP", host, ftp.Port(), settings};
  const TryOutcome outcome =
      Try("envio de " + fileName + " ao " + server + " (" + remotePath + ")", [&] {
        AsStep(TransferStep::kConnect, where, fileName, [&] { ftp.Connect(); });
        RequireSession(ftp);
        AsStep(TransferStep::kSendFile, where, fileName, [&] { ftp.Put(localPath, remotePath); });
        ftp.Quit();
      });
  Done({host, remotePath, platform::FileSize(localPath).value_or(0), outcome.seconds, outcome.tries,
        "FTP"});
}

void Sender::Mail(net::SmtpClient& smtp, const net::MailMessage& message,
                  const std::string& settings) {
  const std::string host = smtp.Host();
  const std::string server = ServerText("SMTP", host);
  const std::string mail = "e-mail para " + message.Recipient();
  const TransferServer where{"SMTP", host, smtp.Port(), settings};
  const TryOutcome outcome = Try("envio do " + mail + " pelo " + server, [&] {
    AsStep(TransferStep::kConnect, where, {}, [&] { smtp.Connect(); });
    AsStep(TransferStep::kSendMail, where, {}, [&] { smtp.Send(message); });
    smtp.Disconnect();
  });
  Done({host, message.Recipient(), static_cast<std::int64_t>(message.Render().size()),
        outcome.seconds, outcome.tries, "SMTP"});
}

// Tries `once` until it works, a failure is not a passing one, or the tries
// are used up; the last failure leaves as it came.
Sender::TryOutcome Sender::Try(const std::string& what, const std::function<void()>& once) {
  const int tries = static_cast<int>(pauses_.size()) + 1;
  for (int attempt = 1;; ++attempt) {
    const std::string counted =
        "tentativa " + std::to_string(attempt) + " de " + std::to_string(tries);
    Log(counted + ": " + what);
    const Clock::time_point start = Clock::now();
    try {
      once();
      return {attempt, std::chrono::duration<double>(Clock::now() - start).count()};
    } catch (const net::NetError& error) {
      if (!error.Passing() || attempt == tries) {
        Log(counted + " falhou: " + LoggedFailure(error));
        throw;
      }
      const std::chrono::milliseconds pause = pauses_[static_cast<std::size_t>(attempt - 1)];
      Log(counted + " falhou: " + LoggedFailure(error) + " (nova tentativa em " + PauseText(pause) +
          ")");
      Status("Falhou: " + std::string(error.what()) + " Nova tentativa em " + PauseText(pause) +
             " (" + std::to_string(attempt + 1) + " de " + std::to_string(tries) + ")...");
      Pause(pause);
      Status({});
    } catch (const std::exception& error) {
      // Not the network's fault (the archive could not be read): no retry,
      // but the log still tells how the try ended.
      Log(counted + " falhou: " + LoggedFailure(error));
      throw;
    }
  }
}

void Sender::Pause(std::chrono::milliseconds length) const {
  const Clock::time_point end = Clock::now() + length;
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    if (pump_) pump_();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, kPauseSlice));
  }
}

void Sender::Log(const std::string& line) const {
  if (log_.LogLine) log_.LogLine(line);
}

void Sender::Status(const std::string& text) const {
  if (log_.Waiting) log_.Waiting(text);
}

void Sender::Done(const TransferRecord& record) const {
  if (log_.TransferDone) log_.TransferDone(record);
}

}  // namespace quillo::app
