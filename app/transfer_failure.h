#pragma once

// The user's sentence for a failed transfer: what happened, in Portuguese,
// and what to check, with the server's own reply quoted where it helps. The
// network library's own words (English) never reach the user; they stay in
// the error's detail, for the log.

#include <string>

#include "net/net_error.h"

namespace quillo::app {

// The step of a transfer a failure is named after.
enum class TransferStep { kConnect, kLogin, kSendFile, kSendMail };

// The server a transfer talks to, and where its settings are kept, for the
// advice: e.g. "em [Host] no arquivo C:\Quillo\Backup\ConfigBackup.ini".
// Empty: the program's own (the vendor's channel), which the user cannot
// change; the advice then is to tell support.
struct TransferServer {
  std::string protocol;  // "FTP" or "SMTP"
  std::string host;
  int port = 0;
  std::string settings;
};

std::string TransferFailureText(TransferStep step, const TransferServer& server,
                                const std::string& fileName, const net::NetError& error);

}  // namespace quillo::app
