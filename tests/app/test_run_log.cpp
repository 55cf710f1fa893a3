// The run log: whole lines with their moment, capped in size, and never a
// torn line even when the program dies while writing.

#include "app/run_log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <clocale>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace quillo::app {
namespace {

namespace fs = std::filesystem;
using quillo::testing::LocalMoment;
using quillo::testing::ReadFileText;
using quillo::testing::TempFolder;
using quillo::testing::WriteFileText;

// How the log ends its lines: as the system's texts.
#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class run_log_test : public ::testing::Test {
 protected:
  RunLog MakeLog(std::int64_t cap = RunLog::kDefaultCap) {
    RunLog log(temp / "BackupQuillo.log", cap);
    log.Now = [] { return LocalMoment(2024, 12, 9, 23, 5, 7); };
    return log;
  }
  std::string Text() const { return ReadFileText(temp / "BackupQuillo.log"); }

  TempFolder temp;
};

TEST_F(run_log_test, lines_carry_their_local_moment_and_stay_one_line_each) {
  RunLog log = MakeLog();
  log.Line("Início do backup (modo servidor próprio)");
  log.Line("Erro: Backup incompleto! Estes arquivos:\nA.ADT (x)\r\nB.ADT (y)\nfim");
  log.Transfer("ftp.cliente.example", "/backups/BACKUP_Quillo_09122024.zip", 12345, 2.44, 1);
  log.Transfer("ftp.suporte.example", "/BancoDados/BACKUP_Quillo_09122024.zip", 7, 0.05, 3);

  EXPECT_EQ(Text(),
            "09/12/2024 23:05:07 Início do backup (modo servidor próprio)" + kEol +
                "09/12/2024 23:05:07 Erro: Backup incompleto! Estes arquivos: A.ADT (x) B.ADT (y) "
                "fim" +
                kEol +
                "09/12/2024 23:05:07 Enviado ao servidor ftp.cliente.example: "
                "/backups/BACKUP_Quillo_09122024.zip, 12345 bytes em 2,4 s, 1 tentativa" +
                kEol +
                "09/12/2024 23:05:07 Enviado ao servidor ftp.suporte.example: "
                "/BancoDados/BACKUP_Quillo_09122024.zip, 7 bytes em 0,1 s, 3 tentativas" +
                kEol);
}

TEST_F(run_log_test, lines_are_added_to_what_earlier_runs_wrote) {
  quillo::testing::WriteFileText(temp.Path() / "BackupQuillo.log", "earlier run\n");
  MakeLog().Line("next run");
  EXPECT_EQ(Text(), "earlier run\n09/12/2024 23:05:07 next run" + kEol);
}

// Past its cap the log starts again and its older part becomes the ".1"
// file, which the next rotation replaces: the two together never hold much
// more than twice the cap, and the newest lines are always in the log.
TEST_F(run_log_test, full_log_moves_its_older_part_aside_and_keeps_two_parts_at_most) {
  // Four lines a part, whether lines end in LF or CR LF (Windows).
  constexpr std::int64_t kCap = 240;
  RunLog log = MakeLog(kCap);
  std::vector<std::string> written;
  for (int i = 0; i < 40; ++i) {
    written.push_back("linha " + std::to_string(i) + " " + std::string(20, 'x'));
    log.Line(written.back());
    const auto current = quillo::testing::ReadFileText(temp.Path() / "BackupQuillo.log");
    ASSERT_LE(static_cast<std::int64_t>(current.size()), kCap) << "after line " << i;
  }
  const std::string rotated = ReadFileText(temp.Path() / "BackupQuillo.log.1");
  ASSERT_FALSE(rotated.empty());
  EXPECT_LE(static_cast<std::int64_t>(rotated.size()), kCap);
  // The two parts hold the newest lines, in order, with nothing missing
  // between them.
  std::vector<std::string> kept = Lines(rotated);
  for (const std::string& line : Lines(Text())) kept.push_back(line);
  ASSERT_LE(kept.size(), written.size());
  const std::size_t first = written.size() - kept.size();
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i], "09/12/2024 23:05:07 " + written[first + i]);
  EXPECT_GT(kept.size(), 5u);
}

// A log that cannot be written (its folder is gone) loses the line and
// nothing else: the run it describes goes on.
TEST_F(run_log_test, unwritable_log_loses_the_line_without_failing) {
  RunLog log(temp / "gone/BackupQuillo.log");
  EXPECT_NO_THROW(log.Line("a line"));
  EXPECT_FALSE(fs::exists(temp.Path() / "gone"));
}

#ifndef _WIN32
// A program killed while it writes (the scheduler's kill, a power cut) may
// leave its last line torn: the system can stop a write between pages. Every
// other line is whole, and the next run's first line starts on a line of its
// own instead of running on from the torn one.
TEST_F(run_log_test, process_killed_while_writing_loses_at_most_its_last_line) {
  const std::string path = temp / "BackupQuillo.log";
  const std::string payload(3000, 'p');
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    RunLog log(path);
    for (long i = 0;; ++i) log.Line("linha " + std::to_string(i) + " " + payload);
  }
  while (fs::exists(path) ? fs::file_size(path) < 400000 : true) usleep(1000);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string killed = ReadFileText(path);
  MakeLog().Line("próxima execução");
  const std::string text = ReadFileText(path);
  ASSERT_EQ(text.substr(0, killed.size()), killed) << "nothing already written changes";

  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 100u);
  EXPECT_EQ(lines.back(), "09/12/2024 23:05:07 próxima execução");
  const std::regex start("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9:]{8} linha [0-9]+ ");
  const bool lastTorn = killed.back() != '\n';
  const std::size_t wholeCount = lines.size() - 1 - (lastTorn ? 1 : 0);
  for (std::size_t i = 0; i < wholeCount; ++i) {
    const std::string& line = lines[i];
    ASSERT_GT(line.size(), payload.size()) << "line " << i << " is torn";
    const std::size_t cut = line.size() - payload.size();
    ASSERT_TRUE(std::regex_match(line.substr(0, cut), start)) << "line " << i << " is torn";
    ASSERT_EQ(line.substr(cut), payload) << "line " << i << " is torn";
  }
}
#endif

// The torn line itself, made on purpose: whatever cut the last write short,
// the next line does not run on from it.
TEST_F(run_log_test, line_after_a_torn_line_starts_a_line_of_its_own) {
  WriteFileText(temp / "BackupQuillo.log", "09/12/2024 23:05:06 linha inteira\n09/12/2024 23:0");
  MakeLog().Line("depois");
  EXPECT_EQ(Text(), "09/12/2024 23:05:06 linha inteira\n09/12/2024 23:0" + kEol +
                        "09/12/2024 23:05:07 depois" + kEol);
}

// The window (no locale set) and the command line (the user's) once wrote
// "2.3 s" and "1,2 s" in one log.
TEST(seconds_text_test, one_decimal_with_a_comma_whatever_the_locale) {
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* locale : {"C", "pt_BR.UTF-8", "en_US.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, locale) == nullptr) continue;  // not installed here
    EXPECT_EQ(SecondsText(2.44), "2,4") << locale;
    EXPECT_EQ(SecondsText(0.05), "0,1") << locale;
    EXPECT_EQ(SecondsText(41.96), "42,0") << locale;
    EXPECT_EQ(SecondsText(-1), "0,0") << locale;
  }
  std::setlocale(LC_NUMERIC, previous.c_str());
}

}  // namespace
}  // namespace quillo::app
