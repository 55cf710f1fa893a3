#pragma once

#include <string>

#include "platform/exception.h"

namespace quillo::net {

// What kind of failure a NetError is: enough for the caller to say which
// step failed and to judge whether trying again later may help.
enum class NetFailure {
  kLocal,            // a bad argument or the network library itself
  kConnection,       // the server was not reached, or the connection broke or timed out
  kUntrustedServer,  // the server's certificate was not accepted
  kNoSecureChannel,  // TLS was required but could not be set up
  kLoginRefused,     // the server refused the credentials
  kServerReply,      // the server refused a step with a reply (ReplyCode())
};

// What happened, finer than NetFailure, so the user can be told what to
// check: the name, the address and port, the line, the server's space.
enum class NetCause {
  kOther,
  kBadAddress,        // the server's name cannot be written in a URL
  kUnknownHost,       // the name does not resolve
  kUnreachable,       // nothing answered at that address and port
  kTimedOut,          // the server stopped answering
  kConnectionLost,    // the connection broke in the middle of a step
  kIncompleteUpload,  // the server reports fewer bytes than were sent
};

// A failed network step. The message is the server's own reply text when the
// server refused the step (for example "530 Login incorrect."), and otherwise
// a description of what failed locally (name resolution, connecting, a time
// limit, a lost connection).
class NetError : public quillo::Exception {
 public:
  NetError(const std::string& message, int reply_code)
      : NetError(message, reply_code,
                 reply_code >= 400 ? NetFailure::kServerReply : NetFailure::kLocal) {}
  NetError(const std::string& message, int reply_code, NetFailure failure,
           NetCause cause = NetCause::kOther)
      : quillo::Exception(message), reply_code_(reply_code), failure_(failure), cause_(cause) {}
  // The same failure told in other words; `detail` keeps the words it had
  // (the network library's, in English, or the server's), for the log.
  NetError(const std::string& message, const NetError& original)
      : quillo::Exception(message),
        reply_code_(original.reply_code_),
        failure_(original.failure_),
        cause_(original.cause_),
        detail_(original.detail_.empty() ? original.what() : original.detail_) {}

  // The server's reply code that refused the step; 0 when the failure did not
  // come from a server reply.
  int ReplyCode() const { return reply_code_; }
  NetFailure Failure() const { return failure_; }
  NetCause Cause() const { return cause_; }
  // The words the failure first came with, when it has been retold; empty
  // otherwise (what() is then those words).
  const std::string& Detail() const { return detail_; }

  // A failure that may well be gone in a moment: the server could not be
  // reached, the connection broke or timed out, or the server answered with
  // a temporary refusal (a 4xx reply such as "421 Too many connections").
  // A refused login, a missing folder or an untrusted certificate stays.
  bool Passing() const {
    if (reply_code_ >= 400 && reply_code_ < 500) return true;
    return failure_ == NetFailure::kConnection;
  }

 private:
  int reply_code_;
  NetFailure failure_;
  NetCause cause_ = NetCause::kOther;
  std::string detail_;
};

}  // namespace quillo::net
