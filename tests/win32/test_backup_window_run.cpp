// Whole backups started from the Win32 window as a user would start them,
// inside the program's own message loop, against real FTP and mail servers
// on loopback; the run's dialogs are written down and answered.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/profile_file.h"
#include "tests/net/loopback_servers.h"
#include "tests/win32/window_test_support.h"

namespace quillo::test {

namespace {

namespace fs = std::filesystem;
using app::win32::TBackupForm1;

const std::string kSuccess = "Backup realizado com sucesso!";

std::string Result(const fs::path& baseDir) {
  return app::ProfileFile((baseDir / "ConfigBackup.ini").string())
      .ReadString("BackupRealizado", "Resultado");
}

// Presses "Fazer Backup" as a user would and then lets the program's message
// loop run as it does after any handler: the loop's exit code once the
// window has ended the program, or -1 when the window never asked to end
// (the loop would then wait for the user forever).
int ClickAndRunTheProgram(RecordedForm& form) {
  SendMessageW(form.SpeedButton1().Handle(), BM_CLICK, 0, 0);
  if (!form.TerminationRequested()) return -1;
  return form.RunMessageLoop();
}

class window_run_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TBackupForm1::RegisterClasses(GetModuleHandleW(nullptr)); }
  void TearDown() override { TakeQuitMessage(); }

  TempFolder root_;
};

}  // namespace

TEST_F(window_run_test, support_run_from_the_window_ends_the_program_after_success) {
  const fs::path home = root_.Path() / "ftp";
  const fs::path spool = root_.Path() / "mail";
  fs::create_directories(home / "BancoDados");
  fs::create_directories(spool);
  app::TransmissionSettings transmission = UnreachableTransmission();
  FtpServer ftp(home, transmission.supportFtpUser, transmission.supportFtpPassword);
  SmtpServer smtp(spool, transmission.smtpUserId, transmission.smtpPassword);
  transmission.supportFtpPort = ftp.Port();
  transmission.smtpPort = smtp.Port();
  const fs::path baseDir = BaseDirUnder(root_.Path());
  WriteConfig(baseDir, "[BancoDados]\r\ndiretorio=" + MakeDatabase(root_.Path()).string() + "\r\n");

  RecordedForm form(PathsUnder(root_.Path()), transmission);
  form.Record();
  form.StartAndRestore();
  SendMessageW(form.CheckBox1().Handle(), BM_CLICK, 0, 0);
  Type(form.Memo1().Handle(), L"Fechamento do mês\rconferir estoque");
  ASSERT_TRUE(IsWindowEnabled(form.SpeedButton1().Handle()));

  EXPECT_EQ(ClickAndRunTheProgram(form), 0) << Described(form.Events());
  // Ending the program closed the window.
  EXPECT_FALSE(IsWindowVisible(form.Handle()));

  ASSERT_EQ(form.Events().size(), 2u);
  EXPECT_EQ(form.Events()[0].title, "Information");
  EXPECT_EQ(form.Events()[0].text, kSuccess);
  EXPECT_EQ(form.Events()[1].kind, "terminate");
  EXPECT_EQ(ArchivesIn(home / "BancoDados").size(), 1u);
  const auto messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(SmtpServer::Field(messages[0], "subject"), "Banco de Dados");
  const std::string body = SmtpServer::Field(messages[0], "body");
  EXPECT_NE(body.find("Fechamento do mês"), std::string::npos) << body;
  EXPECT_NE(body.find("conferir estoque"), std::string::npos) << body;
  EXPECT_EQ(Result(baseDir), "S");
  EXPECT_EQ(WaitWindowCount(), 0);
  EXPECT_FALSE(form.Running());
}

TEST_F(window_run_test, failed_run_leaves_the_window_idle_and_a_second_click_succeeds) {
  const fs::path home = root_.Path() / "ftp";
  fs::create_directories(home / "backups");
  FtpServer ftp(home, "cliente", "certa");
  app::TransmissionSettings transmission = UnreachableTransmission();
  transmission.ownHostFtpPort = ftp.Port();
  const fs::path baseDir = BaseDirUnder(root_.Path());
  WriteConfig(baseDir, "[BancoDados]\r\ndiretorio=" + MakeDatabase(root_.Path()).string() +
                           "\r\n[Host]\r\nusuario=cliente\r\nsenha=errada\r\n"
                           "host=127.0.0.1\r\ndiretorio=backups\r\n");

  RecordedForm form(PathsUnder(root_.Path()), transmission);
  form.StartAndRestore();
  {
    // The real error box, found on screen and answered with OK.
    MessageBoxAnswerer answerer;
    SendMessageW(form.SpeedButton1().Handle(), BM_CLICK, 0, 0);
    const auto answered = answerer.Answered();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].title, "Backup Quillo");
    EXPECT_FALSE(answered[0].text.empty());
    EXPECT_EQ(answered[0].text, app::win32::ErrorBoxText(answered[0].text));
    EXPECT_TRUE(answered[0].hasOkOnly);
  }
  // Idle in own-host mode, no notice left on screen, nothing recorded.
  EXPECT_EQ(WaitWindowCount(), 0);
  EXPECT_FALSE(form.Running());
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
  EXPECT_FALSE(form.CheckBox1().Checked());
  EXPECT_TRUE(IsWindowEnabled(form.SpeedButton1().Handle()));
  EXPECT_EQ(Result(baseDir), "");
  EXPECT_TRUE(ArchivesIn(home / "backups").empty());
  EXPECT_EQ(form.Terminations(), 0);

  app::ProfileFile((baseDir / "ConfigBackup.ini").string()).WriteString("Host", "senha", "certa");
  form.Record();
  EXPECT_EQ(ClickAndRunTheProgram(form), 0) << Described(form.Events());
  ASSERT_EQ(form.Events().size(), 2u);
  EXPECT_EQ(form.Events()[0].title, "Information");
  EXPECT_EQ(form.Events()[0].text, kSuccess);
  EXPECT_EQ(form.Events()[1].kind, "terminate");
  EXPECT_EQ(ArchivesIn(home / "backups").size(), 1u);
  EXPECT_EQ(Result(baseDir), "S");
  EXPECT_EQ(WaitWindowCount(), 0);
}

}  // namespace quillo::test
