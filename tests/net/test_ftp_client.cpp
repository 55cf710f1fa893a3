/*
 * Tests the FTP client against a real FTP server script started on loopback, checking the bytes
 * that land in the served folder, the errors thrown, and whether the session stays connected. The
 * fixture makes a temporary folder holding a served home and a local folder, starts the server on
 * home, and points the client at it. Members are built in declaration order, each from those above
 * it. Fault options of the script, and the silent and unused-port helpers, play servers that cut
 * files, lack SIZE, hang up, never answer or are absent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/ftp_client.h"
#include "net/net_error.h"
#include "tests/net/loopback_servers.h"

namespace quillo::net {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::ReadFileText;
using test::TempFolder;
using test::WriteFileText;

// Bytes that a text-mode transfer would change: line ends, NULs, high bytes.
std::string BinaryContent(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run; tests use different seeds so an old file and
  // its replacement differ.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  // The explicit count 6 is needed because the literal holds a NUL, which would end it as a C
  // string; size must be at least 6.
  bytes.replace(0, 6, "\r\n\n\r\0\xFF", 6);
  return bytes;
}

fs::path MadeFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class ftp_client_test : public ::testing::Test {
 protected:
  // The server is already listening here, since members are built before the constructor body
  // runs.
  ftp_client_test() {
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetUser("usuario");
    client.SetPassword("senha");
  }

  fs::path LocalFile(const std::string& name, const std::string& bytes) {
    const fs::path path = local / name;
    WriteFileText(path, bytes);
    return path;
  }

  TempFolder temp;
  fs::path home = MadeFolder(temp.Path() / "home");
  fs::path local = MadeFolder(temp.Path() / "local");
  // Built after home, which the server requires to exist.
  FtpServer server{home, "usuario", "senha"};
  FtpClient client;
};

TEST_F(ftp_client_test, upload_lands_byte_for_byte_at_a_nested_path) {
  fs::create_directories(home / "BancoDados" / "2024");
  // 300 * 1024 + 17 = 307217 bytes, so the last block of the transfer is a partial one.
  const std::string bytes = BinaryContent(300 * 1024 + 17, 1);
  const fs::path archive = LocalFile("BACKUP_Quillo_09122024.zip", bytes);

  client.Connect();
  ASSERT_TRUE(client.IsConnected());
  client.Put(archive.string(), "/BancoDados/2024/BACKUP_Quillo_09122024.zip");

  EXPECT_EQ(ReadFileText(home / "BancoDados" / "2024" / "BACKUP_Quillo_09122024.zip"), bytes);
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(ftp_client_test, upload_replaces_a_longer_file_of_the_same_name) {
  fs::create_directories(home / "backups");
  // 200000 bytes are replaced by 1000, so an upload that only overwrote without truncating would
  // leave the old tail behind.
  WriteFileText(home / "backups" / "day.zip", BinaryContent(200000, 2));
  const std::string bytes = BinaryContent(1000, 3);

  client.Connect();
  client.Put(LocalFile("day.zip", bytes).string(), "/backups/day.zip");

  EXPECT_EQ(ReadFileText(home / "backups" / "day.zip"), bytes);
}

TEST_F(ftp_client_test, one_login_serves_every_upload_of_the_session) {
  client.Connect();
  client.Put(LocalFile("a.bin", "first").string(), "/a.bin");
  client.Put(LocalFile("b.bin", "second").string(), "/b.bin");
  client.Quit();
  server.Stop();  // its log is complete

  EXPECT_EQ(ReadFileText(home / "a.bin"), "first");
  EXPECT_EQ(ReadFileText(home / "b.bin"), "second");
  // One "logged in" entry shows that both uploads used the same login.
  EXPECT_EQ(CountOf(server.Log(), "logged in"), 1u) << server.Log();
}

TEST_F(ftp_client_test, remote_paths_are_taken_literally) {
  struct Case {
    std::string remote;
    fs::path landed;
  };
  // Built from UTF-8 explicitly: a narrow path is read in the ANSI code page
  // on Windows. The test reads the upload back through the system, and
  // Windows allows no "?" in a file name.
  const fs::path folder = home / quillo::testing::Utf8Path("pasta com espaço");
#ifdef _WIN32
  // On Windows a space takes the place of the "?".
  const std::string odd = "a#b c%20;d.zip";
#else
  const std::string odd = "a#b?c%20;d.zip";
#endif
  fs::create_directories(folder);
  const Case cases[] = {
      {"//BACKUP.zip", home / "BACKUP.zip"},  // an empty remote folder setting
      {"/pasta com espaço/" + odd, folder / odd},
      {"relative.zip", home / "relative.zip"},  // relative to the login folder
  };
  client.Connect();
  for (const Case& c : cases) {
    // Each case gets its own content, so a file that landed at another case's path fails the
    // comparison.
    const std::string bytes = std::string("content of ") + c.remote;
    client.Put(LocalFile("upload", bytes).string(), c.remote);
    EXPECT_EQ(ReadFileText(c.landed), bytes) << c.remote;
  }
}

TEST_F(ftp_client_test, refused_login_carries_the_server_reply) {
  client.SetPassword("wrong");
  try {
    client.Connect();
    FAIL() << "login with a wrong password succeeded";
  } catch (const NetError& error) {
    // The message is the server's reply line verbatim, and the reply code is parsed from it.
    EXPECT_STREQ(error.what(), "530 Authentication failed.");
    EXPECT_EQ(error.ReplyCode(), 530);
  }
  EXPECT_FALSE(client.IsConnected());

  // The failure left nothing behind: the right password then works.
  client.SetPassword("senha");
  client.Connect();
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(ftp_client_test, refused_upload_carries_the_server_reply_and_keeps_the_session) {
  client.Connect();
  try {
    client.Put(LocalFile("x.zip", "x").string(), "/no/such/folder/x.zip");
    FAIL() << "upload into a missing folder succeeded";
  } catch (const NetError& error) {
    // Only the code's range is checked, while the message must begin with that code and a space,
    // e.g. "550 ...".
    EXPECT_GE(error.ReplyCode(), 500);
    EXPECT_TRUE(std::string(error.what()).starts_with(std::to_string(error.ReplyCode()) + " "))
        << error.what();
  }
  EXPECT_TRUE(client.IsConnected());
  client.Put(LocalFile("y.zip", "y").string(), "/y.zip");
  EXPECT_EQ(ReadFileText(home / "y.zip"), "y");
}

TEST_F(ftp_client_test, local_file_that_cannot_be_opened_is_named_in_the_error) {
  client.Connect();
  const std::string missing = (local / "missing.zip").string();
  try {
    client.Put(missing, "/missing.zip");
    FAIL() << "upload of a missing file succeeded";
  } catch (const quillo::Exception& error) {
    EXPECT_EQ(error.what(), "Cannot open file " + missing);
  }
  // The missing local file must fail before anything is created on the server.
  EXPECT_FALSE(fs::exists(home / "missing.zip"));
}

TEST_F(ftp_client_test, file_whose_size_differs_from_what_was_read_fails_the_upload) {
  // A /proc file says it is empty and yet gives bytes: the same as a file
  // that another program extends while it is being sent.
  client.Connect();
  // The size taken before sending differs from the bytes actually read, and the client must still
  // be connected afterwards.
  EXPECT_THROW(client.Put("/proc/self/status", "/status"), NetError);
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(ftp_client_test, quit_ends_the_session_and_put_then_needs_a_connection) {
  client.Connect();
  client.Quit();
  EXPECT_FALSE(client.IsConnected());
  client.Quit();  // a second quit does nothing
  EXPECT_THROW(client.Put(LocalFile("z", "z").string(), "/z"), NetError);
  EXPECT_FALSE(fs::exists(home / "z"));
}

TEST_F(ftp_client_test, a_server_that_went_away_is_not_connected) {
  client.Connect();
  ASSERT_TRUE(client.IsConnected());
  server.Stop();
  // Stop closes the server's side, and IsConnected has to notice that without a command being
  // sent.
  EXPECT_FALSE(client.IsConnected());
}

// A server whose own count of the stored bytes differs from the file's has
// not stored the archive, whatever its transfer reply said.
TEST(ftp_client_size_test, stored_size_must_be_the_files_when_the_server_tells_it) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool confirmed;
  };
  // The truncating server drops 100 of the 70000 bytes, so it reports 69900, the figure in the
  // expected message; without SIZE the client has nothing to compare and takes the upload as
  // stored.
  const Case cases[] = {
      {"plain server", {}, true},
      {"server that cuts stored files", {"--truncate-stored", "100"}, false},
      {"server without SIZE", {"--no-size"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path home = MadeFolder(temp.Path() / "home");
    FtpServer server(home, "usuario", "senha", c.faults);
    FtpClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetUser("usuario");
    client.SetPassword("senha");
    const fs::path local = temp.Path() / "day.zip";
    const std::string bytes = BinaryContent(70000, 3);
    WriteFileText(local, bytes);
    client.Connect();
    if (c.confirmed) {
      client.Put(local.string(), "/day.zip");
      EXPECT_EQ(ReadFileText(home / "day.zip"), bytes);
      // A confirmed case skips the failure branch below.
      continue;
    }
    try {
      client.Put(local.string(), "/day.zip");
      FAIL() << "a cut upload was taken as stored";
    } catch (const NetError& error) {
      EXPECT_EQ(std::string(error.what()),
                "The server 127.0.0.1 stored 69900 bytes of /day.zip instead of 70000; the "
                "upload is incomplete.");
    }
  }
}

TEST_F(ftp_client_test, remote_path_with_a_line_break_is_refused_before_sending) {
  client.Connect();
  // The line break would end the path and begin a second command; the home staying empty shows
  // that neither an upload nor the DELE happened.
  EXPECT_THROW(client.Put(LocalFile("x.zip", "x").string(), "/x.zip\r\nDELE /y.zip"), NetError);
  EXPECT_TRUE(fs::is_empty(home));
}

// A server that hangs up right after the login leaves a client that knows it
// is no longer connected (or, when the hang-up came with the last answer, a
// Connect that failed).
TEST(ftp_client_drop_test, session_dropped_after_login_is_not_connected) {
  TempFolder temp;
  const fs::path home = MadeFolder(temp.Path() / "home");
  FtpServer server(home, "usuario", "senha", {"--drop-after-login"});
  FtpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetUser("usuario");
  client.SetPassword("senha");
  try {
    client.Connect();
  } catch (const NetError&) {
    // The hang-up arrived while the answer was being read.
  }
  // The hang-up travels behind the last reply; give it a moment to arrive.
  for (int i = 0; i < 500 && client.IsConnected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(client.IsConnected());
  WriteFileText(temp.Path() / "x", "x");
  // A client that knows it lost the session refuses Put instead of sending it.
  EXPECT_THROW(client.Put((temp.Path() / "x").string(), "/x"), NetError);
  EXPECT_TRUE(fs::is_empty(home));
}

TEST(ftp_client_failure_test, unreachable_server_fails_with_an_error) {
  FtpClient client;
  client.SetHost("127.0.0.1");
  // Nothing listens on this port, so the connection is refused, and with no server reply ReplyCode
  // stays 0.
  client.SetPort(test::UnusedLoopbackPort());
  try {
    client.Connect();
    FAIL() << "connected to a port nobody listens on";
  } catch (const NetError& error) {
    EXPECT_EQ(error.ReplyCode(), 0);
    EXPECT_NE(std::string(error.what()).find("Failed to connect to 127.0.0.1"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(client.IsConnected());
}

TEST(ftp_client_failure_test, silent_server_fails_once_the_reply_time_is_up) {
  test::SilentServer silent;
  FtpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(silent.Port());
  // The silent server completes the TCP connection but never greets, so only the 1 s reply limit
  // ends Connect.
  Timeouts short_limits;
  short_limits.connect = std::chrono::seconds(1);
  short_limits.reply = std::chrono::seconds(1);
  client.SetTimeouts(short_limits);
  try {
    client.Connect();
    FAIL() << "a server that never greets was taken as connected";
  } catch (const NetError& error) {
    // libcurl words it "server response timeout" or "... timed out ...".
    const std::string message = error.what();
    EXPECT_TRUE(message.find("timeout") != std::string::npos ||
                message.find("timed out") != std::string::npos)
        << message;
    EXPECT_EQ(error.ReplyCode(), 0);
  }
  EXPECT_FALSE(client.IsConnected());
}

TEST(ftp_client_failure_test, empty_host_is_an_error) {
  FtpClient client;
  // No host was set, so Connect has nowhere to go and throws.
  EXPECT_THROW(client.Connect(), NetError);
  EXPECT_FALSE(client.IsConnected());
}

}  // namespace
}  // namespace quillo::net
