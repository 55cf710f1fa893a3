/*
 * Turns a failed network step into the user's sentence. TransferFailureText picks a sentence by
 * step. For the connect and send-file steps, helpers look at the failure kind, then the reply
 * code, then the cause, so the most specific sentence wins. Each sentence names the server, quotes
 * its reply when one came, and ends with advice from Check: the user's settings, or support when
 * settings is empty.
 */
#include "app/transfer_failure.h"

namespace quillo::app {
namespace {

using net::NetCause;
using net::NetFailure;

std::string ServerText(const TransferServer& server) {
  return "servidor " + server.protocol + " " + server.host;
}

// The server's reply, quoted; nothing when the failure came from elsewhere.
std::string ReplyQuote(const net::NetError& error) {
  // A reply code of zero marks a failure that came with no server reply, so nothing is quoted.
  if (error.ReplyCode() == 0) return {};
  return " (resposta do servidor: \"" + std::string(error.what()) + "\")";
}

// What the user can do: check the settings named `what` where they keep
// them (and the line, when `line`), or, for the program's own servers,
// whose settings the user does not hold, tell support if it goes on.
std::string Check(const TransferServer& server, const std::string& what, bool line = false) {
  // Example: with settings "em [Host] no arquivo X", what "o endereço (host)" and line true, the
  // advice is " Confira o endereço (host) em [Host] no arquivo X e a conexão com a internet."
  if (server.settings.empty()) {
    return line ? " Confira a conexão com a internet; se o problema continuar, avise o suporte "
                  "técnico."
                : " Se o problema continuar, avise o suporte técnico.";
  }
  return " Confira " + what + " " + server.settings + (line ? " e a conexão com a internet." : ".");
}

// Where no better sentence fits, the log has the words the failure came with.
std::string SeeTheLog() {
  return " O motivo está no registro BackupQuillo.log.";
}

std::string ConnectText(const TransferServer& server, const net::NetError& error) {
  const std::string name = ServerText(server);
  // The certificate and TLS failures are tested before the reply code, so they keep their own
  // sentence even when the server also replied.
  if (error.Failure() == NetFailure::kUntrustedServer) {
    return "O certificado do " + name +
           " não é confiável, e a conexão foi encerrada antes de enviar a senha." +
           Check(server, "o endereço do servidor (host)") +
           " Se o endereço estiver certo, o servidor precisa de um certificado válido.";
  }
  if (error.Failure() == NetFailure::kNoSecureChannel) {
    return "O " + name + " não aceitou uma conexão segura (TLS), e a senha não foi enviada." +
           Check(server, "se o servidor aceita TLS e o valor de tls");
  }
  // Any reply means the server was reached, so the causes below are looked at only when no reply
  // came.
  if (error.ReplyCode() != 0) {
    return "O " + name + " recusou a conexão" + ReplyQuote(error) + "." +
           " Tente de novo mais tarde." + Check(server, "o endereço (host) e a porta (porta)");
  }
  switch (error.Cause()) {
    case NetCause::kBadAddress:
      return "O endereço do " + name + " não é válido." +
             Check(server, "o endereço (host, sem espaços nem barras) e a porta (porta)");
    case NetCause::kUnknownHost:
      return "O " + name +
             " não foi encontrado: o nome não existe ou não há conexão com a internet." +
             Check(server, "o endereço (host)", true);
    case NetCause::kUnreachable:
    case NetCause::kTimedOut:
      return "Não foi possível conectar ao " + name + " na porta " + std::to_string(server.port) +
             ": o servidor não respondeu ou recusou a conexão." +
             Check(server, "o endereço (host) e a porta (porta)", true);
    case NetCause::kConnectionLost:
      return "A conexão com o " + name + " caiu logo no início." +
             " Confira a conexão com a internet e tente de novo.";
    default:
      return "Não foi possível conectar ao " + name + "." + SeeTheLog();
  }
}

std::string SendFileText(const TransferServer& server, const std::string& fileName,
                         const net::NetError& error) {
  const std::string name = ServerText(server);
  const int code = error.ReplyCode();
  // Reply codes are tested before the cause: 452 and 552 read as no space, and 550 and 553 as a
  // refused write. Any other reply goes through the cause switch first.
  if (code == 452 || code == 552) {
    return "O " + name + " não tem espaço para guardar o arquivo " + fileName + ReplyQuote(error) +
           ". Libere espaço no servidor e tente de novo.";
  }
  if (code == 550 || code == 553) {
    return "O " + name + " não aceitou gravar o arquivo " + fileName + ReplyQuote(error) + "." +
           Check(server, "a pasta (diretorio) e se o usuário pode gravar nela,");
  }
  switch (error.Cause()) {
    case NetCause::kConnectionLost:
      return "A conexão com o " + name + " caiu durante o envio do arquivo " + fileName +
             ". Confira a conexão com a internet e tente de novo.";
    case NetCause::kTimedOut:
      return "O " + name + " parou de responder durante o envio do arquivo " + fileName +
             ". Confira a conexão com a internet e tente de novo.";
    case NetCause::kIncompleteUpload:
      return "O " + name + " guardou menos bytes do arquivo " + fileName +
             " do que foram enviados: o envio ficou incompleto. Tente de novo; se continuar, "
             "confira o espaço livre no servidor.";
    default:
      // A reply here is a refusal that matched nothing above; without one, only the log holds the
      // reason.
      if (error.ReplyCode() != 0) {
        return "O " + name + " recusou o arquivo " + fileName + ReplyQuote(error) + "." +
               Check(server, "a pasta (diretorio)");
      }
      return "Não foi possível enviar o arquivo " + fileName + " ao " + name + "." + SeeTheLog();
  }
}

}  // namespace

std::string TransferFailureText(TransferStep step, const TransferServer& server,
                                const std::string& fileName, const net::NetError& error) {
  const std::string name = ServerText(server);
  switch (step) {
    case TransferStep::kConnect:
      return ConnectText(server, error);
    // This step is also reached when a connect failure was a refused login, since AsStep renames
    // the step; the reply is quoted when one came.
    case TransferStep::kLogin:
      return "O " + name + " recusou o usuário ou a senha" + ReplyQuote(error) + "." +
             Check(server, "o usuário (usuario) e a senha (senha)");
    case TransferStep::kSendFile:
      return SendFileText(server, fileName, error);
    case TransferStep::kSendMail:
      // A dropped or timed-out connection is named before any reply code is looked at.
      if (error.Cause() == NetCause::kConnectionLost || error.Cause() == NetCause::kTimedOut) {
        return "A conexão com o " + name +
               " caiu durante o envio do e-mail. Confira a conexão com a internet e tente de novo.";
      }
      if (error.ReplyCode() == 0)
        return "Não foi possível enviar o e-mail pelo " + name + "." + SeeTheLog();
      return "O " + name + " não aceitou o e-mail" + ReplyQuote(error) + "." +
             Check(server, "o endereço de e-mail");
  }
  // Reached only for a step value outside the four the switch names, since each case returns.
  return "Não foi possível usar o " + name + "." + SeeTheLog();
}

}  // namespace quillo::app
