// Secured connections against real servers on loopback: aiosmtpd offering
// STARTTLS and vsftpd requiring AUTH TLS, each holding a certificate made by
// the test, signed by an authority the test trusts or by one it does not.
// Failures are classified here too, since what the caller does next (try
// again or not) rests on it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/ftp_client.h"
#include "net/mail_message.h"
#include "net/net_error.h"
#include "net/smtp_client.h"
#include "tests/net/loopback_servers.h"

namespace quillo::net {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::FtpsServer;
using test::ReadFileText;
using test::SmtpAuth;
using test::SmtpServer;
using test::TempFolder;
using test::TestCertificates;
using test::WriteFileText;

constexpr const char* kMailbox = "suporte@example.com";
constexpr const char* kUserId = "norvosystem";
constexpr const char* kPassword = "37918459";

fs::path MadeFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// The network error `action` raises, or nothing when it raises none.
std::optional<NetError> FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const NetError& error) {
    return error;
  }
  return std::nullopt;
}

MailMessage Notice() {
  MailMessage message;
  message.SetFrom(kMailbox, "Norvo System");
  message.SetSubject("Banco de Dados");
  message.AddBodyLine("Mensagem enviada por uma conexão segura.");
  message.SetRecipient(kMailbox);
  return message;
}

// Two authorities: the one the client trusts and one it has never heard of.
class tls_test : public ::testing::Test {
 protected:
  TempFolder temp;
  TestCertificates trusted = test::MakeCertificates(temp.Path() / "trusted");
  TestCertificates stranger = test::MakeCertificates(temp.Path() / "stranger");
};

// --- SMTP with STARTTLS -------------------------------------------------------

class smtp_tls_test : public tls_test {
 protected:
  void Point(SmtpClient& smtp, const SmtpServer& at) {
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(at.Port());
    smtp.SetUserId(kUserId);
    smtp.SetPassword(kPassword);
    smtp.SetCaFile(trusted.caFile.string());
  }

  fs::path spool = MadeFolder(temp.Path() / "spool");
  SmtpClient client;
};

// The server takes AUTH only inside TLS, so a login that works is one whose
// password travelled secured; its log says so as well.
TEST_F(smtp_tls_test, starttls_comes_before_the_login_when_offered) {
  SmtpServer server(spool, kUserId, kPassword, SmtpAuth::kLoginAndPlain, &trusted);
  Point(client, server);
  client.Connect();
  client.Send(Notice());
  client.Disconnect();
  EXPECT_EQ(server.AuthLog(), std::vector<std::string>{"LOGIN norvosystem ok tls"});
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(SmtpServer::Field(server.Messages()[0], "body"),
            "Mensagem enviada por uma conexão segura.\n");
}

TEST_F(smtp_tls_test, untrusted_certificate_is_refused_before_the_password_is_sent) {
  SmtpServer server(spool, kUserId, kPassword, SmtpAuth::kLoginAndPlain, &stranger);
  Point(client, server);
  const std::optional<NetError> error = FailureOf([&] { client.Connect(); });
  ASSERT_TRUE(error.has_value()) << "a server with an untrusted certificate was accepted";
  EXPECT_EQ(error->Failure(), NetFailure::kUntrustedServer) << error->what();
  EXPECT_FALSE(error->Passing());
  EXPECT_NE(std::string(error->what()).find("certificate"), std::string::npos) << error->what();
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(server.AuthLog().empty());
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(smtp_tls_test, server_without_starttls_is_spoken_to_as_before) {
  SmtpServer server(spool, kUserId, kPassword);
  Point(client, server);
  client.Connect();
  client.Send(Notice());
  client.Disconnect();
  EXPECT_EQ(server.AuthLog(), std::vector<std::string>{"LOGIN norvosystem ok"});
  EXPECT_EQ(server.Messages().size(), 1u);
}

// --- FTP with AUTH TLS ----------------------------------------------------------

class ftp_tls_test : public tls_test {
 protected:
  ftp_tls_test() {
    client.SetHost("127.0.0.1");
    client.SetUser("anonymous");
    client.SetPassword("backup@example.com");
    client.SetTls(true);
    client.SetCaFile(trusted.caFile.string());
    WriteFileText(local, std::string(70000, 'q') + "fim");
  }

  // vsftpd enters its chroot only when started by root.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "vsftpd needs root to serve a chroot";
  }

  fs::path root = MadeFolder(temp.Path() / "ftps-root");
  fs::path uploads = MadeFolder(root / "backups");
  fs::path local = temp.Path() / "archive.zip";
  FtpClient client;
};

// The server refuses every login and transfer outside TLS, so an upload that
// arrives travelled secured, the password included.
TEST_F(ftp_tls_test, upload_over_explicit_tls_arrives_whole) {
  FtpsServer server(root, trusted);
  client.SetPort(server.Port());
  client.Connect();
  client.Put(local.string(), "/backups/archive.zip");
  client.Quit();
  EXPECT_EQ(ReadFileText(uploads / "archive.zip"), ReadFileText(local));
  EXPECT_NE(server.Log().find("OK UPLOAD"), std::string::npos) << server.Log();

  // Without TLS the same server turns the login away.
  FtpClient plain;
  plain.SetHost("127.0.0.1");
  plain.SetPort(server.Port());
  plain.SetUser("anonymous");
  plain.SetPassword("backup@example.com");
  const std::optional<NetError> error = FailureOf([&] { plain.Connect(); });
  ASSERT_TRUE(error.has_value()) << "vsftpd took a login outside TLS; the test proves nothing";
  EXPECT_EQ(error->ReplyCode(), 530) << error->what();
}

TEST_F(ftp_tls_test, untrusted_certificate_is_refused_before_the_login) {
  FtpsServer server(root, stranger);
  client.SetPort(server.Port());
  const std::optional<NetError> error = FailureOf([&] { client.Connect(); });
  ASSERT_TRUE(error.has_value()) << "a server with an untrusted certificate was accepted";
  EXPECT_EQ(error->Failure(), NetFailure::kUntrustedServer) << error->what();
  EXPECT_FALSE(error->Passing());
  EXPECT_EQ(server.Log().find("LOGIN"), std::string::npos) << server.Log();
  EXPECT_FALSE(fs::exists(uploads / "archive.zip"));
}

// A server that cannot do TLS is not used at all when TLS is asked for: the
// password is never sent in clear.
TEST_F(ftp_tls_test, server_without_tls_is_not_used_when_tls_is_required) {
  const fs::path home = MadeFolder(temp.Path() / "plain-home");
  FtpServer server(home, "anonymous", "backup@example.com");
  client.SetPort(server.Port());
  const std::optional<NetError> error = FailureOf([&] { client.Connect(); });
  ASSERT_TRUE(error.has_value()) << "TLS was asked for and the login went in clear";
  EXPECT_EQ(error->Failure(), NetFailure::kNoSecureChannel) << error->what();
  EXPECT_FALSE(error->Passing());
  EXPECT_EQ(server.Log().find("USER"), std::string::npos) << server.Log();
}

// --- What a failure is ----------------------------------------------------------

// The caller tries again only what may pass: a server that cannot be reached
// or is busy, never one that refused the login or the path.
TEST(net_failure_test, failures_say_whether_they_may_pass) {
  TempFolder temp;
  const fs::path home = MadeFolder(temp.Path() / "home");
  const fs::path local = temp.Path() / "file.bin";
  WriteFileText(local, "dados");
  FtpServer server(home, "usuario", "senha");
  FtpServer busy(MadeFolder(temp.Path() / "busy-home"), "usuario", "senha", {"--busy", "1"});

  struct Case {
    const char* name;
    int port;
    const char* password;
    const char* remote;  // nullptr: only connect
    NetFailure failure;
    int reply;  // the leading digit of the reply code, 0 for none
    bool passing;
  };
  const Case cases[] = {
      {"nothing listening", test::UnusedLoopbackPort(), "senha", nullptr, NetFailure::kConnection,
       0, true},
      // "421 Too many connections" and the server hangs up.
      {"busy server", busy.Port(), "senha", nullptr, NetFailure::kConnection, 4, true},
      {"refused login", server.Port(), "errada", nullptr, NetFailure::kLoginRefused, 5, false},
      {"missing folder", server.Port(), "senha", "/nenhuma/file.bin", NetFailure::kServerReply, 5,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(c.port);
    client.SetUser("usuario");
    client.SetPassword(c.password);
    const std::optional<NetError> error = FailureOf([&] {
      client.Connect();
      if (c.remote != nullptr) client.Put(local.string(), c.remote);
    });
    ASSERT_TRUE(error.has_value()) << "no failure";
    EXPECT_EQ(error->Failure(), c.failure) << error->what();
    EXPECT_EQ(error->ReplyCode() / 100, c.reply) << error->what();
    EXPECT_EQ(error->Passing(), c.passing) << error->what();
  }
}

}  // namespace
}  // namespace quillo::net
