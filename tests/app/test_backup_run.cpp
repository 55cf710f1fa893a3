#include "app/backup_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <clocale>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/profile_file.h"
#include "archive/errors.h"
#include "net/net_error.h"
#include "platform/platform.h"
#include "tests/archive/zip_test_support.h"
#include "tests/net/loopback_servers.h"

namespace quillo::app {
namespace {

namespace fs = std::filesystem;
using quillo::test::FtpServer;
using quillo::test::ReadFileText;
using quillo::test::SmtpServer;
using quillo::test::TempFolder;
using quillo::test::WriteFileText;

constexpr const char* kDate = "09122024";
constexpr const char* kArchiveName = "BACKUP_Quillo_09122024.zip";
constexpr const char* kSuccess = "information: Backup realizado com sucesso!";

// Answers for the run the way a user would, and writes down what it was
// asked to do. The wait notice must never be shown twice without being taken
// down in between.
class RecordingFrontEnd : public BackupFrontEnd {
 public:
  bool support = false;
  std::string comment;
  std::vector<std::string> events;
  std::vector<int> progress;
  std::vector<std::string> statuses;  // what the window's status bar showed, in turn
  int pumps = 0;
  bool waitShown = false;

  bool SupportMode() override { return support; }
  std::string CommentText() override { return comment; }
  void ShowError(const std::string& text) override { events.push_back("error: " + text); }
  void ShowInformation(const std::string& text) override {
    events.push_back("information: " + text);
    if (whileInformationShown) whileInformationShown();
  }
  void FocusComment() override { events.push_back("focus comment"); }
  void ShowWaitWindow() override {
    EXPECT_FALSE(waitShown) << "wait notice shown over another";
    waitShown = true;
    events.push_back("wait shown");
  }
  void RemoveWaitWindow() override {
    EXPECT_TRUE(waitShown) << "wait notice removed while not shown";
    waitShown = false;
    events.push_back("wait removed");
  }
  void ProcessMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
  void RequestTermination() override { events.push_back("terminate"); }
  void TransferStatus(const std::string& text) override { statuses.push_back(text); }
  void ArchiveProgress(int percent) override {
    progress.push_back(percent);
    // What the user does while the archive is being written, once.
    if (auto act = std::exchange(duringArchiving, nullptr)) act();
  }

  std::function<void()> duringArchiving;
  // What happens while a message stays open (the user reading it).
  std::function<void()> whileInformationShown;
  // The window's own work when it is given a turn (input, painting).
  std::function<void()> onPump;
};

using Events = std::vector<std::string>;
const Events kOneStageAndSuccess = {"wait shown", "wait removed", kSuccess, "terminate"};
const Events kTwoStagesAndSuccess = {"wait shown",   "wait removed", "wait shown",
                                     "wait removed", kSuccess,       "terminate"};
const Events kTwoStagesAndFailure = {"wait shown", "wait removed", "wait shown", "wait removed"};

net::Timeouts ShortTimeouts() {
  net::Timeouts timeouts;
  // Connecting includes the login, which pyftpdlib answers with a refusal
  // only after a pause of a few seconds.
  timeouts.connect = std::chrono::seconds(10);
  timeouts.reply = std::chrono::seconds(10);
  timeouts.stall = std::chrono::seconds(10);
  return timeouts;
}

std::string Bytes(const fs::path& path) {
  return ReadFileText(path);
}

// The names in a folder, apart from the run log every run keeps there.
std::set<std::string> FolderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "BackupQuillo.log" && name != "BackupQuillo.log.1") names.insert(name);
  }
  return names;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The configuration file as the test wrote it, with the result: a success
// also notes its moment beside the result, once, which is checked and taken
// out here.
std::string WithoutLastSuccess(const std::string& config) {
  const std::regex line("UltimoSucesso=[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\r?\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(config.begin(), config.end(), line),
                          std::sregex_iterator()),
            1)
      << config;
  return std::regex_replace(config, line, "");
}

class backup_run_test : public ::testing::Test {
 protected:
  backup_run_test() {
    fs::create_directories(database);
    fs::create_directories(base);
    fs::create_directories(program);
    transmission = TransmissionSettings::Support();
    transmission.supportFtpHost = "127.0.0.1";
    transmission.smtpHost = "127.0.0.1";
    transmission.timeouts = ShortTimeouts();
    transmission.retryPauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(2)};
  }

  // A configuration naming the database folder, followed by `more`.
  void WriteConfig(const std::string& more = "") {
    WriteFileText(config, "[BancoDados]\ndiretorio=" + database.string() + "\n" + more);
  }

  // A table file whose contents tell it from every other.
  std::string AddTable(const std::string& name, std::size_t size = 3000) {
    const std::string contents = name + "\n" + archive::testing::RecordLikeText(size, ++seed_);
    WriteFileText(database / name, contents);
    return contents;
  }

  void Execute() {
    BackupRun run(frontEnd, components, BackupPaths::Under(base.string(), program.string() + "/"),
                  transmission);
    run.DateText = [] { return std::string(kDate); };
    run.Transfers.LogLine = [this](const std::string& line) {
      logLines.push_back(line);
      if (onLogLine) onLogLine(line);
    };
    run.Transfers.TransferDone = [this](const TransferRecord& record) {
      transfers.push_back(record);
    };
    run.Execute();
  }

  fs::path Archive() const { return base / kArchiveName; }

  // The archive's entries as Python's zipfile extracts them, after its own
  // check of every entry.
  std::map<std::string, std::string> ArchivedFiles() {
    const std::vector<std::string> listing = archive::testing::PythonZipListing(Archive().string());
    const fs::path out = temp.Path() / ("extracted-" + std::to_string(++extractions_));
    const auto result = archive::testing::RunShell(
        "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' '" +
        Archive().string() + "' '" + out.string() + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> files;
    for (const std::string& line : listing) {
      const std::string name = line.substr(0, line.find('|'));
      files[name] = Bytes(out / name);
    }
    return files;
  }

  std::set<std::string> ArchivedNames() {
    std::set<std::string> names;
    for (const auto& [name, contents] : ArchivedFiles()) names.insert(name);
    return names;
  }

  std::string Config() const { return ReadFileText(config); }

  // The refusal of a run with no database folder set names the file to edit.
  std::string NoDatabaseFolder() const {
    return "Não existe nenhum diretório do banco de dados configurado! Escreva a pasta do banco "
           "de dados na linha diretorio da seção [BancoDados] do arquivo " +
           config.string() + ".";
  }

  TempFolder temp;
  fs::path database = temp.Path() / "Dados";
  fs::path base = temp.Path() / "Backup";
  fs::path program = temp.Path() / "Programa";
  fs::path config = base / "ConfigBackup.ini";
  RecordingFrontEnd frontEnd;
  BackupComponents components;
  TransmissionSettings transmission;
  // What the run told its log of the transfers, and a hook called with each
  // line as it comes.
  std::vector<std::string> logLines;
  std::vector<TransferRecord> transfers;
  std::function<void(const std::string&)> onLogLine;

 private:
  unsigned seed_ = 0;
  int extractions_ = 0;
};

// --- Checks before any work ---------------------------------------------------

TEST_F(backup_run_test, missing_database_folder_setting_stops_with_its_dialog_only) {
  fs::remove_all(base);  // no configuration file, and no backup folder either
  AddTable("Clientes.ADT");
  EXPECT_THROW(Execute(), SilentAbort);
  EXPECT_EQ(frontEnd.events, Events{"error: " + NoDatabaseFolder()});
  EXPECT_TRUE(fs::is_directory(base)) << "the backup folder is made all the same";
  EXPECT_TRUE(FolderNames(base).empty());

  // An existing file without the key, or with an empty value, reads the same.
  for (const std::string text : {"[Host]\nusuario=cliente\n", "[BancoDados]\ndiretorio=\n"}) {
    frontEnd.events.clear();
    WriteFileText(config, text);
    EXPECT_THROW(Execute(), SilentAbort);
    EXPECT_EQ(frontEnd.events, Events{"error: " + NoDatabaseFolder()});
    EXPECT_EQ(Config(), text);
    EXPECT_EQ(FolderNames(base), std::set<std::string>{"ConfigBackup.ini"});
  }
}

TEST_F(backup_run_test, support_mode_without_comment_asks_for_one_and_does_nothing) {
  WriteConfig();
  AddTable("Clientes.ADT");
  frontEnd.support = true;
  EXPECT_THROW(Execute(), SilentAbort);
  EXPECT_EQ(frontEnd.events,
            (Events{"error: É necessário digitar um comentário!", "focus comment"}));
  EXPECT_EQ(FolderNames(base), std::set<std::string>{"ConfigBackup.ini"});
}

// Staging into the database folder itself would copy every table over itself
// and the clean-up would then delete the live database.
TEST_F(backup_run_test, database_folder_that_is_the_backup_folder_is_refused_untouched) {
  fs::create_directories(temp.Path() / "elsewhere");
  std::vector<std::string> spellings = {
      base.string(),
      quillo::testing::Native(base.string() + "/"),
      (temp.Path() / "elsewhere" / ".." / "Backup").make_preferred().string(),
  };
#ifndef _WIN32
  fs::create_symlink(base, temp.Path() / "link-to-backup");
  spellings.push_back((temp.Path() / "link-to-backup").string());
#endif
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    const std::string text = "[BancoDados]\ndiretorio=" + spelling + "\n";
    WriteFileText(config, text);
    WriteFileText(base / "Clientes.ADT", "the live table");
    frontEnd.events.clear();
    EXPECT_THROW(Execute(), SilentAbort);
    EXPECT_EQ(frontEnd.events, Events{"error: O diretório do banco de dados (" + spelling +
                                      ") não pode ser o próprio diretório do backup!"});
    EXPECT_EQ(Bytes(base / "Clientes.ADT"), "the live table");
    EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", "Clientes.ADT"}));
    EXPECT_EQ(Config(), text);
  }
}

// --- Staging and archiving ----------------------------------------------------

// The table names below differ only in letter case, which only a POSIX file
// system keeps apart.
#ifndef _WIN32
TEST_F(backup_run_test, archive_holds_the_tables_but_no_postal_code_table) {
  std::map<std::string, std::string> expected;
  for (const char* name : {"Clientes.ADT", "Clientes.ADI", "Clientes.ADM",
                           // The exclusion compares names exactly.
                           "Cep_SP.ADI", "cep_sp.adt", "CEP_AC.ADT", "Cep_RJ.adm"}) {
    expected[name] = AddTable(name);
  }
  for (const char* name :
       {"Cep_SP.ADT", "Cep_SP.adi", "Cep_SP.ADM", "Cep_AC.ADT", "Cep_TO.adi", "Cep_RS.ADM"}) {
    AddTable(name);
  }
  AddTable("Notas.txt");
  // A folder named like a table is neither copied nor touched.
  fs::create_directories(database / "Antigo.ADT");
  WriteFileText(database / "Antigo.ADT" / "Dentro.ADT", "inside");
  WriteConfig();

  Execute();

  EXPECT_EQ(ArchivedFiles(), expected);
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}))
      << "no staged copy is left";
  EXPECT_EQ(Bytes(database / "Antigo.ADT" / "Dentro.ADT"), "inside");
  EXPECT_EQ(FolderNames(database).size(), expected.size() + 6 + 2);
  EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
  EXPECT_EQ(WithoutLastSuccess(Config()),
            "[BancoDados]\ndiretorio=" + database.string() + "\n[BackupRealizado]\nResultado=S\n");
  // One pump per entry found, the folder included, and more while archiving.
  EXPECT_GT(frontEnd.pumps, 15);
  ASSERT_FALSE(frontEnd.progress.empty());
  EXPECT_EQ(frontEnd.progress.back(), 100);
}
#endif

TEST_F(backup_run_test, second_run_of_the_day_updates_the_same_archive) {
  AddTable("Clientes.ADT");
  const std::string produtos = AddTable("Produtos.ADT");
  WriteConfig();
  Execute();
  ASSERT_EQ(ArchivedNames(), (std::set<std::string>{"Clientes.ADT", "Produtos.ADT"}));

  const std::string clientes = AddTable("Clientes.ADT", 5000);
  fs::last_write_time(database / "Clientes.ADT",
                      fs::last_write_time(database / "Clientes.ADT") + std::chrono::hours(1));
  const std::string vendas = AddTable("Vendas.ADM");
  frontEnd.events.clear();
  Execute();

  EXPECT_EQ(ArchivedFiles(),
            (std::map<std::string, std::string>{
                {"Clientes.ADT", clientes}, {"Produtos.ADT", produtos}, {"Vendas.ADM", vendas}}));
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}));
  EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
  EXPECT_EQ(Occurrences(Config(), "Resultado"), 1u);
}

// The backup folder may hold files of the same names as database files that
// this run did not put there; the clean-up leaves them alone.
TEST_F(backup_run_test, cleanup_deletes_only_the_copies_this_run_made) {
  AddTable("Clientes.ADT");
  AddTable("Cep_SP.ADT");
  AddTable("Cep_SP.adi");
  WriteFileText(base / "Cep_SP.ADT", "kept by the user");
  WriteFileText(base / "Cep_SP.adi", "kept by the user too");
  WriteConfig();

  Execute();

  EXPECT_EQ(ArchivedNames(), std::set<std::string>{"Clientes.ADT"});
  EXPECT_EQ(Bytes(base / "Cep_SP.ADT"), "kept by the user");
  EXPECT_EQ(Bytes(base / "Cep_SP.adi"), "kept by the user too");
  EXPECT_FALSE(fs::exists(base / "Clientes.ADT"));
}

// A read-only table is staged as a read-only copy; Windows refuses to delete
// such a file, and a copy left behind would block the next run's copy.
TEST_F(backup_run_test, read_only_tables_are_archived_and_their_copies_deleted) {
  const std::string clientes = AddTable("Clientes.ADT");
  ASSERT_TRUE(
      platform::SetAttributes((database / "Clientes.ADT").string(), platform::kAttrReadOnly));
  WriteConfig();

  for (int run = 0; run < 2; ++run) {  // the next run copies the table again
    SCOPED_TRACE(run);
    frontEnd.events.clear();
    Execute();
    EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
    EXPECT_EQ(ArchivedFiles(), (std::map<std::string, std::string>{{"Clientes.ADT", clientes}}));
    EXPECT_FALSE(fs::exists(base / "Clientes.ADT")) << "the staged copy was left behind";
  }
}

// A file that cannot be copied must not make an incomplete backup look
// complete: the rest is archived, the run fails naming every file left out,
// and nothing is sent or recorded.
TEST_F(backup_run_test, files_that_cannot_be_copied_fail_the_run_after_archiving_the_rest) {
  const std::string clientes = AddTable("Clientes.ADT");
  const std::string indice = AddTable("Clientes.ADI");
  AddTable("Produtos.ADT");
  AddTable("Produtos.ADM");
  // The staging folder holds folders where these copies should go.
  fs::create_directories(base / "Produtos.ADT");
  fs::create_directories(base / "Produtos.ADM");
  const fs::path home = temp.Path() / "ftp";
  fs::create_directories(home / "backups");
  FtpServer server(home, "cliente", "segredo");
  transmission.ownHostFtpPort = server.Port();
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n");

  try {
    Execute();
    FAIL() << "an incomplete backup was reported as made";
  } catch (const SilentAbort&) {
    FAIL() << "the failure must be shown";
  } catch (const Exception& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Backup incompleto!", 0), 0u) << text;
    EXPECT_NE(text.find("\nProdutos.ADT ("), std::string::npos) << text;
    EXPECT_NE(text.find("\nProdutos.ADM ("), std::string::npos) << text;
    EXPECT_EQ(text.find("Clientes"), std::string::npos) << text;
  }
  EXPECT_EQ(ArchivedFiles(), (std::map<std::string, std::string>{{"Clientes.ADT", clientes},
                                                                 {"Clientes.ADI", indice}}));
  EXPECT_EQ(frontEnd.events, (Events{"wait shown", "wait removed"}));
  EXPECT_TRUE(FolderNames(home / "backups").empty());
  EXPECT_EQ(server.Log().find("logged in"), std::string::npos);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  EXPECT_FALSE(fs::exists(base / "Clientes.ADT"));
  EXPECT_FALSE(fs::exists(base / "Clientes.ADI"));
}

// Entry names ignore letter case, so of Clientes.ADT and clientes.adt (two
// files on Linux) the writer keeps the first and leaves the other out. That
// must fail the run like a file that could not be copied, on the day's first
// run and on the update after it, never pass as a complete backup.
// Two names that differ only in letter case need a case-sensitive disk.
#ifndef _WIN32
TEST_F(backup_run_test, file_named_like_another_but_for_letter_case_fails_the_run) {
  const std::map<std::string, std::string> tables = {{"Clientes.ADT", AddTable("Clientes.ADT")},
                                                     {"clientes.adt", AddTable("clientes.adt")}};
  const std::string produtos = AddTable("Produtos.ADT");
  const fs::path home = temp.Path() / "ftp";
  fs::create_directories(home / "backups");
  FtpServer server(home, "cliente", "segredo");
  transmission.ownHostFtpPort = server.Port();
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n");

  for (int run = 0; run < 2; ++run) {  // the second run updates the archive
    SCOPED_TRACE(run);
    frontEnd.events.clear();
    std::string text;
    try {
      Execute();
      ADD_FAILURE() << "a backup without one of the tables was reported as made";
    } catch (const SilentAbort&) {
      ADD_FAILURE() << "the failure must be shown";
    } catch (const Exception& error) {
      text = error.what();
    }
    const std::map<std::string, std::string> archived = ArchivedFiles();
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_EQ(archived.at("Produtos.ADT"), produtos);
    const std::string kept = archived.count("Clientes.ADT") != 0 ? "Clientes.ADT" : "clientes.adt";
    const std::string left = kept == "Clientes.ADT" ? "clientes.adt" : "Clientes.ADT";
    EXPECT_EQ(archived.at(kept), tables.at(kept));
    EXPECT_EQ(text,
              "Backup incompleto! Este arquivo não pôde ser guardado e ficou fora do backup:\n" +
                  left + " (já existe no backup um arquivo com o mesmo nome)\n" +
                  "O backup não foi enviado.");
    EXPECT_EQ(frontEnd.events, (Events{"wait shown", "wait removed"}));
    EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}))
        << "no staged copy is left";
  }
  EXPECT_TRUE(FolderNames(home / "backups").empty());
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  // The writer's event is the run's only while it runs.
  EXPECT_FALSE(components.zipWriter.OnSkippingFile);
}
#endif

// A copy left in the staging folder by an earlier failed run is not the
// database as it is now; it must not be archived in place of a copy that
// fails this time.
// A link to /proc/self/mem is a file whose reading fails: POSIX only.
#ifndef _WIN32
TEST_F(backup_run_test, stale_staged_copy_never_reaches_the_archive) {
  AddTable("Clientes.ADT");
  // Reading this file fails with an I/O error.
  fs::create_symlink("/proc/self/mem", database / "Produtos.ADT");
  WriteFileText(base / "Produtos.ADT", "left by a run that failed yesterday");
  WriteConfig();

  try {
    Execute();
    FAIL() << "an incomplete backup was reported as made";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find("\nProdutos.ADT ("), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(ArchivedNames(), std::set<std::string>{"Clientes.ADT"});
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}));
}
#endif

#ifndef _WIN32  // links made by any user and mode bits are POSIX things
// A link planted in the backup folder as the run's own log, lock or
// configuration would have a run as root read or write any file of the
// machine. The run refuses it with a message, follows none, and the link's
// target stays as it was; nothing is archived.
TEST_F(backup_run_test, links_planted_as_the_runs_own_files_are_refused_and_never_followed) {
  AddTable("Clientes.ADT");
  const fs::path outside = temp.Path() / "outside";
  fs::create_directories(outside);
  const std::string configText = "[BancoDados]\ndiretorio=" + database.string() + "\n";
  for (const char* name : {"ConfigBackup.ini", "BackupQuillo.log", "BackupQuillo.lock"}) {
    SCOPED_TRACE(name);
    fs::remove_all(base);
    fs::create_directories(base);
    WriteConfig();
    const fs::path target = outside / (std::string(name) + ".target");
    WriteFileText(target, configText);
    fs::remove(base / name);
    fs::create_symlink(target, base / name);
    const fs::path dangling = outside / (std::string(name) + ".not-yet");
    fs::create_symlink(dangling, base / (std::string(name) + ".dangling"));
    frontEnd.events.clear();
    EXPECT_THROW(Execute(), SilentAbort);
    ASSERT_EQ(frontEnd.events.size(), 1u);
    EXPECT_EQ(frontEnd.events[0],
              "error: O arquivo " + (base / name).string() +
                  " do diretório do backup não pode ser usado: é um link simbólico, que o backup "
                  "nunca segue. Apague-o e tente novamente.");
    EXPECT_EQ(ReadFileText(target), configText);
    EXPECT_TRUE(fs::is_symlink(base / name));
    EXPECT_FALSE(fs::exists(Archive()));
  }
  // A link to nothing planted as the lock or the log: the file it names is
  // never made either.
  for (const char* name : {"BackupQuillo.log", "BackupQuillo.lock"}) {
    SCOPED_TRACE(name);
    fs::remove_all(base);
    fs::create_directories(base);
    WriteConfig();
    const fs::path target = outside / (std::string(name) + ".made");
    fs::create_symlink(target, base / name);
    EXPECT_THROW(Execute(), SilentAbort);
    EXPECT_FALSE(fs::exists(target));
  }
}

// After runs as root with the usual umask (022), nothing the run made can be
// read by another user: the backup folder it made is its owner's, every
// file in it (archive, log, configuration it wrote) too; and no table data
// ever goes to the shared temporary folder.
TEST_F(backup_run_test, nothing_the_run_makes_is_readable_by_others_nor_put_in_the_temp_folder) {
  const fs::path tmp = temp.Path() / "tmp";
  fs::create_directories(tmp);
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string oldTmp = savedTmp ? savedTmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const mode_t savedMask = ::umask(022);
  for (const char* name : {"Clientes.ADT", "Clientes.ADI", "Produtos.ADT", "Produtos.ADM"})
    AddTable(name, 400000);
  // The configuration is the user's, kept private by the installation; the
  // run rewrites it with the result and keeps it so.
  WriteConfig();
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  Execute();
  AddTable("Clientes.ADT", 500000);  // the day's second run updates the archive
  Execute();
  // A backup folder the run makes itself (it then refuses: no configuration).
  const fs::path fresh = temp.Path() / "fresh" / "Backup";
  BackupRun run(frontEnd, components, BackupPaths::Under(fresh.string(), program.string() + "/"),
                transmission);
  EXPECT_THROW(run.Execute(), SilentAbort);
  ::umask(savedMask);
  if (savedTmp) {
    ::setenv("TMPDIR", oldTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(fs::exists(Archive()));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(fresh.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  std::size_t files = 0;
  for (const fs::path& folder : {base, fresh}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      ++files;
      EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all),
                fs::perms::none)
          << entry.path();
    }
  }
  EXPECT_EQ(files, 4u) << "archive, configuration and log; the new folder's log";
  EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

// The day's archive holds the database as it is, whatever the dates say: a
// table restored from an older copy (after a damaged night) replaces its
// newer entry, and an entry planted with a later date is replaced by the
// table it claims to be.
TEST_F(backup_run_test, day_archive_mirrors_the_database_whatever_the_dates) {
  std::map<std::string, std::string> tables;
  for (const char* name : {"Clientes.ADT", "Produtos.ADT", "Pedidos.ADT"}) {
    tables[name] = AddTable(name, 20000);
    archive::testing::SetModified((database / name).string(), 2024, 12, 9, 10, 0, 0);
  }
  WriteConfig();
  Execute();
  ASSERT_EQ(ArchivedFiles(), tables);

  // Restored from yesterday's copy: older, same size, other contents.
  std::string restored = tables["Clientes.ADT"];
  restored.replace(restored.size() - 10, 10, "RESTAURADO");
  WriteFileText(database / "Clientes.ADT", restored);
  archive::testing::SetModified((database / "Clientes.ADT").string(), 2024, 12, 8, 22, 0, 0);
  tables["Clientes.ADT"] = restored;
  // Planted: an entry of the same name dated years ahead.
  const fs::path plant = temp.Path() / "plant";
  fs::create_directories(plant);
  WriteFileText(plant / "Produtos.ADT", "not the database's table");
  archive::testing::SetModified((plant / "Produtos.ADT").string(), 2031, 1, 1, 0, 0, 0);
  {
    archive::TZipWriter planter;
    planter.ZipAction = archive::zaReplace;
    planter.SetZipName(Archive().string());
    planter.FilesList = {(plant / "Produtos.ADT").string()};
    ASSERT_EQ(planter.Zip(), 1);
  }
  ASSERT_EQ(ArchivedFiles().at("Produtos.ADT"), "not the database's table");

  frontEnd.events.clear();
  Execute();
  EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
  EXPECT_EQ(ArchivedFiles(), tables);
  for (const std::string& line : archive::testing::PythonZipListing(Archive().string())) {
    const std::string name = line.substr(0, line.find('|'));
    const char* date = name == "Clientes.ADT" ? "|2024-12-08 22:00:00|" : "|2024-12-09 10:00:00|";
    EXPECT_NE(line.find(date), std::string::npos) << line;
  }
}

// A table with any date archives and verifies: dates before 1980 and after
// 2107 come to the nearest date the archive holds, and 2100 to 2107 are kept;
// both headers agree, and other programs read the archive as sound. The
// day's second run carries every entry over.
TEST_F(backup_run_test, tables_of_every_date_archive_and_verify) {
  struct Dated {
    const char* name;
    int year;
    const char* archived;  // as Python's zipfile reads the entry's date
  };
  const Dated dated[] = {
      {"A1970.ADT", 1970, "1980-01-01 00:00:00"}, {"A1979.ADT", 1979, "1980-01-01 00:00:00"},
      {"A2099.ADT", 2099, "2099-06-15 12:00:00"}, {"A2100.ADT", 2100, "2100-06-15 12:00:00"},
      {"A2107.ADT", 2107, "2107-06-15 12:00:00"}, {"A2108.ADT", 2108, "2107-12-31 23:59:58"},
      {"A2200.ADT", 2200, "2107-12-31 23:59:58"},
  };
  std::map<std::string, std::string> tables;
  for (const Dated& table : dated) {
    tables[table.name] = AddTable(table.name);
    archive::testing::SetModified((database / table.name).string(), table.year, 6, 15, 12, 0, 0);
  }
  WriteConfig();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    frontEnd.events.clear();
    Execute();
    EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
    EXPECT_EQ(ArchivedFiles(), tables);
    const std::vector<std::string> listing = archive::testing::PythonZipListing(Archive().string());
    ASSERT_EQ(listing.size(), std::size(dated));
    for (const Dated& table : dated) {
      const auto line = std::find_if(listing.begin(), listing.end(), [&](const std::string& l) {
        return l.rfind(std::string(table.name) + "|", 0) == 0;
      });
      ASSERT_NE(line, listing.end()) << table.name;
      EXPECT_NE(line->find(std::string("|") + table.archived + "|"), std::string::npos) << *line;
    }
    const auto unzip = archive::testing::RunShell("unzip -t '" + Archive().string() + "'");
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
  }
  const std::string log = ReadFileText(base / "BackupQuillo.log");
  EXPECT_NE(log.find("7 entradas"), std::string::npos);
  EXPECT_NE(log.find("verificado"), std::string::npos);
}
#endif

TEST_F(backup_run_test, error_while_archiving_takes_the_wait_notice_down) {
  AddTable("Clientes.ADT");
  WriteConfig();
  // A folder where the archive should be: the writer cannot make it.
  fs::create_directories(Archive());
  EXPECT_THROW(Execute(), Exception);
  EXPECT_EQ(frontEnd.events, (Events{"wait shown", "wait removed"}));
  EXPECT_FALSE(fs::exists(base / "Clientes.ADT"));
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
}

TEST_F(backup_run_test, read_only_configuration_file_fails_when_the_result_is_written) {
  AddTable("Clientes.ADT");
  WriteConfig();
  fs::permissions(config, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  try {
    Execute();
    FAIL() << "the result could not have been written";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + config.string());
  }
  EXPECT_EQ(ArchivedNames(), std::set<std::string>{"Clientes.ADT"});
  EXPECT_EQ(frontEnd.events, (Events{"wait shown", "wait removed"}));
}

// The customer's own FTP server on loopback.
class own_host_test : public backup_run_test {
 protected:
  own_host_test() { fs::create_directories(home / "backups"); }

  // The FTP server of the customer, reached on its own port.
  FtpServer& StartServer(const std::string& user, const std::string& password,
                         const std::vector<std::string>& faults = {}) {
    server = std::make_unique<FtpServer>(home, user, password, faults);
    transmission.ownHostFtpPort = server->Port();
    return *server;
  }

  fs::path home = temp.Path() / "ftp-home";
  std::unique_ptr<FtpServer> server;
};

// --- No success without a backup ---------------------------------------------

struct FolderCase {
  const char* name;
  // Makes the database folder's state; gives the folder the settings name.
  std::function<std::string(const fs::path& database)> make;
  // The refusal, given the folder as the settings name it.
  std::function<std::string(const std::string& folder)> message;
  bool searched;  // the refusal comes after the searches, under the wait notice
};

void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

// A value of the configuration file's [BackupRealizado] section.
std::string RecordOf(const fs::path& config, const std::string& key) {
  return ProfileFile(config.string()).ReadString("BackupRealizado", key);
}

const char* const kMomentPattern = "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}";

std::string NotFound(const std::string& folder) {
  return "O diretório do banco de dados (" + folder + ") não foi encontrado!";
}
std::string NoDatabaseFiles(const std::string& folder) {
  return "O diretório do banco de dados (" + folder +
         ") não contém nenhum arquivo do banco de dados!";
}

class database_folder_test : public own_host_test,
                             public ::testing::WithParamInterface<FolderCase> {};

// A folder that is missing, misspelt or empty gave an empty archive that was
// sent and recorded as a backup. Now the run fails naming the folder, and
// neither the archive of the day nor the server nor the result changes; the
// failure is recorded, as a night's failure must be.
TEST_P(database_folder_test, without_database_files_the_run_fails_and_changes_nothing) {
  const FolderCase& c = GetParam();
  const std::string folder = c.make(database);
  const std::string before = "[BancoDados]\ndiretorio=" + folder +
                             "\n[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\n"
                             "diretorio=backups\n";
  WriteFileText(config, before);
  StartServer("cliente", "segredo");

  EXPECT_THROW(Execute(), SilentAbort);

  const Events refusal = {"error: " + c.message(folder)};
  const Events searchedThenRefusal = {"wait shown", "wait removed", "error: " + c.message(folder)};
  EXPECT_EQ(frontEnd.events, c.searched ? searchedThenRefusal : refusal);
  EXPECT_EQ(FolderNames(base), std::set<std::string>{"ConfigBackup.ini"});
  const std::string after = Config();
  EXPECT_EQ(after.substr(0, before.size()), before) << "only the failure is added";
  EXPECT_EQ(RecordOf(config, "Resultado"), "");
  EXPECT_TRUE(std::regex_match(RecordOf(config, "UltimaFalha"), std::regex(kMomentPattern)));
  EXPECT_EQ(RecordOf(config, "MotivoFalha"), c.message(folder));
  EXPECT_TRUE(FolderNames(home / "backups").empty());
  EXPECT_EQ(server->Log().find("logged in"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    folders, database_folder_test,
    ::testing::Values(FolderCase{"missing",
                                 [](const fs::path& d) {
                                   fs::remove_all(d);
                                   return d.string();
                                 },
                                 NotFound, false},
                      FolderCase{"misspelt",
                                 [](const fs::path& d) {
                                   WriteFileText(d / "Clientes.ADT", "a table");
                                   return d.string() + "s";
                                 },
                                 NotFound, false},
                      FolderCase{"a_file_not_a_folder",
                                 [](const fs::path& d) {
                                   WriteFileText(d / "Clientes.ADT", "a table");
                                   return (d / "Clientes.ADT").string();
                                 },
                                 NotFound, false},
                      FolderCase{"empty", [](const fs::path& d) { return d.string(); },
                                 NoDatabaseFiles, true},
                      FolderCase{"other_files_only",
                                 [](const fs::path& d) {
                                   WriteFileText(d / "Leiame.txt", "not a table");
                                   fs::create_directories(d / "Antigo.ADT");
                                   return d.string();
                                 },
                                 NoDatabaseFiles, true},
                      FolderCase{"postal_code_tables_only",
                                 [](const fs::path& d) {
                                   WriteFileText(d / "Cep_SP.ADT", "postal codes");
                                   WriteFileText(d / "Cep_SP.adi", "postal codes");
                                   return d.string();
                                 },
                                 NoDatabaseFiles, true}),
    [](const ::testing::TestParamInfo<FolderCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(backup_run_test, empty_database_folder_leaves_the_days_archive_unsent_and_unchanged) {
  AddTable("Clientes.ADT");
  WriteConfig();
  Execute();
  const std::string archived = Bytes(Archive());
  fs::remove(database / "Clientes.ADT");
  frontEnd.events.clear();
  EXPECT_THROW(Execute(), SilentAbort);
  EXPECT_EQ(frontEnd.events,
            (Events{"wait shown", "wait removed", "error: " + NoDatabaseFiles(database.string())}));
  EXPECT_EQ(Bytes(Archive()), archived);
}

#ifndef _WIN32  // pipes, device files and links made by any user are POSIX things
// The nightly run reads as root. A link among the tables would put whatever
// it points to (another user's files, /etc/shadow) into an archive that is
// kept and sent away; a pipe copied as an empty file and a device could be
// read for ever. Each is named with what it is, left out unread, and the
// backup is incomplete; the archive never holds a link's target.
TEST_F(backup_run_test, links_pipes_and_devices_are_named_and_never_read) {
  const std::string clientes = AddTable("Clientes.ADT");
  const fs::path outside = temp.Path() / "outside";
  fs::create_directories(outside);
  WriteFileText(outside / "shadow", "root:segredo-de-outro-usuario");
  fs::create_symlink(outside / "shadow", database / "Evil.ADT");
  fs::create_symlink(outside, database / "Pasta.ADT");
  ASSERT_EQ(::mkfifo((database / "Fila.ADT").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", database / "Vazio.ADM");
  std::map<std::string, std::string> named = {{"Evil.ADT", "ignorado: link simbólico"},
                                              {"Pasta.ADT", "ignorado: link simbólico"},
                                              {"Fila.ADT", "ignorado: pipe nomeado (FIFO)"},
                                              {"Vazio.ADM", "ignorado: link simbólico"}};
  // Only root makes device files; CI runs as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((database / "Zero.ADI").c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
    named["Zero.ADI"] = "ignorado: arquivo de dispositivo";
  }
  WriteConfig();
  std::string text;
  try {
    Execute();
    FAIL() << "a backup without these tables was reported as made";
  } catch (const SilentAbort&) {
    FAIL() << "the failure must be shown";
  } catch (const Exception& error) {
    text = error.what();
  }
  EXPECT_EQ(text.rfind("Backup incompleto!", 0), 0u) << text;
  const std::string log = ReadFileText(base / "BackupQuillo.log");
  for (const auto& [name, reason] : named) {
    EXPECT_NE(text.find("\n" + name + " (" + reason + ")"), std::string::npos) << text;
    EXPECT_NE(log.find("Fora do backup: " + name + " (" + reason + ")"), std::string::npos) << log;
  }
  EXPECT_EQ(ArchivedFiles(), (std::map<std::string, std::string>{{"Clientes.ADT", clientes}}));
  EXPECT_EQ(Bytes(Archive()).find("segredo-de-outro-usuario"), std::string::npos);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}));
}
#endif

// --- One run at a time -----------------------------------------------------------

constexpr const char* kRunInProgress =
    "error: Já existe um backup em andamento! Aguarde o término dele e tente novamente.";

// Another program holding the backup folder: the run refuses before it
// stages, archives or records anything.
TEST_F(backup_run_test, run_refuses_at_once_while_the_backup_folder_is_taken) {
  AddTable("Clientes.ADT");
  WriteConfig();
  auto held = platform::TryLockFile((base / "BackupQuillo.lock").string());
  ASSERT_NE(held, nullptr);
  EXPECT_THROW(Execute(), SilentAbort);
  EXPECT_EQ(frontEnd.events, Events{kRunInProgress});
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", "BackupQuillo.lock"}));
  EXPECT_EQ(frontEnd.pumps, 0);

  held.reset();
  frontEnd.events.clear();
  Execute();
  EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
}

// A second run started while the first writes its archive (the window pumps
// messages, a scheduled run starts) used to delete the first run's staged
// copies, and the first reported success over an archive missing them.
TEST_F(backup_run_test, second_run_during_archiving_refuses_and_the_first_archives_every_file) {
  std::map<std::string, std::string> expected;
  for (const char* name : {"Clientes.ADT", "Clientes.ADI", "Produtos.ADT", "Produtos.ADM",
                           "Vendas.ADT", "Vendas.ADI"}) {
    expected[name] = AddTable(name, 200000);
  }
  WriteConfig();
  RecordingFrontEnd secondFrontEnd;
  BackupComponents secondComponents;
  bool secondRan = false;
  frontEnd.duringArchiving = [&] {
    BackupRun second(secondFrontEnd, secondComponents,
                     BackupPaths::Under(base.string(), program.string() + "/"), transmission);
    second.DateText = [] { return std::string(kDate); };
    EXPECT_THROW(second.Execute(), SilentAbort);
    secondRan = true;
  };

  Execute();

  ASSERT_TRUE(secondRan);
  EXPECT_EQ(secondFrontEnd.events, Events{kRunInProgress});
  EXPECT_EQ(ArchivedFiles(), expected);
  EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}))
      << "the lock file goes with the run";
}

// Keys typed while several workers compress are handled during the run, on
// the run's own thread, as the window's message pump gets its turns: the
// window stays responsive and nothing of it is touched from a worker.
TEST_F(backup_run_test, input_is_handled_during_archiving_with_several_workers) {
  std::map<std::string, std::string> expected;
  for (const char* name : {"Clientes.ADT", "Clientes.ADI", "Produtos.ADT", "Produtos.ADM",
                           "Vendas.ADT", "Vendas.ADI"}) {
    expected[name] = AddTable(name, 400000);
  }
  WriteConfig();
  components.zipWriter.Threads = 3;
  const std::string keys = "conferir estoque";
  std::deque<char> pending;
  std::string typed;
  int whileArchiving = 0;
  bool offTheRunsThread = false;
  const std::thread::id runsThread = std::this_thread::get_id();
  frontEnd.duringArchiving = [&] { pending.assign(keys.begin(), keys.end()); };
  frontEnd.onPump = [&] {
    if (std::this_thread::get_id() != runsThread) offTheRunsThread = true;
    if (pending.empty()) return;
    typed += pending.front();
    pending.pop_front();
    if (components.zipWriter.Busy()) ++whileArchiving;
  };

  Execute();

  EXPECT_FALSE(offTheRunsThread);
  EXPECT_EQ(typed, keys);
  EXPECT_EQ(whileArchiving, static_cast<int>(keys.size()));
  EXPECT_EQ(ArchivedFiles(), expected);
  EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
}

// --- Damaged archive of the day ---------------------------------------------------

struct DamageCase {
  const char* name;
  // Damages the archive of the day, or arranges for the writer to find it so.
  std::function<void(const fs::path& archive, archive::TZipWriter& writer)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.name;
}

class damaged_archive_test : public backup_run_test,
                             public ::testing::WithParamInterface<DamageCase> {};

// The damaged archive is never updated in place: it is kept under a name that
// says so, and a fresh archive of every file takes the day's name.
TEST_P(damaged_archive_test, is_set_aside_and_a_fresh_archive_holds_every_file) {
  std::map<std::string, std::string> expected;
  expected["Clientes.ADT"] = AddTable("Clientes.ADT", 40000);
  expected["Clientes.ADI"] = AddTable("Clientes.ADI", 40000);
  WriteConfig();
  Execute();
  expected["Produtos.ADT"] = AddTable("Produtos.ADT");
  GetParam().damage(Archive(), components.zipWriter);
  const std::string damaged = Bytes(Archive());
  frontEnd.events.clear();

  Execute();

  std::vector<std::string> aside;
  for (const std::string& name : FolderNames(base)) {
    if (name != kArchiveName && name.starts_with("BACKUP_Quillo_")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(aside[0], std::regex("BACKUP_Quillo_09122024\\.danificado-[0-9]{6}\\.zip")))
      << aside[0];
  EXPECT_EQ(Bytes(base / aside[0]), damaged) << "kept byte for byte";
  EXPECT_EQ(ArchivedFiles(), expected);
  EXPECT_EQ(frontEnd.events,
            (Events{"wait shown", "wait removed",
                    "information: O arquivo de backup de hoje estava danificado e foi guardado "
                    "como " +
                        aside[0] + ". Um novo arquivo de backup foi feito com todos os arquivos.",
                    kSuccess, "terminate"}));
  EXPECT_NE(Config().find("Resultado=S"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    damage, damaged_archive_test,
    ::testing::Values(
        // The zip run refuses the archive it was to update (and only that one).
        DamageCase{"refused_by_the_zip_run",
                   [](const fs::path&, archive::TZipWriter& writer) {
                     writer.OnStartZipInfo =
                         [refused = false](archive::TZipWriter& sender, std::int32_t, std::int64_t,
                                           archive::TEndCentral&, bool&) mutable {
                           if (std::exchange(refused, true)) return;
                           throw archive::EDamagedArchive("Damaged archive: " + sender.ZipName());
                         };
                   }},
        // A run killed while writing the day's first archive left half of it.
        DamageCase{"cut_in_half",
                   [](const fs::path& archive, archive::TZipWriter&) {
                     fs::resize_file(archive, fs::file_size(archive) / 2);
                   }},
        DamageCase{"not_an_archive",
                   [](const fs::path& archive, archive::TZipWriter&) {
                     WriteFileText(archive, std::string(5000, 'x'));
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& param) {
      return std::string(param.param.name);
    });

// A new archive that fails its own check says nothing about the old one,
// which stays in place as it was.
TEST_F(backup_run_test, archive_failing_its_own_check_fails_the_run_and_sets_nothing_aside) {
  AddTable("Clientes.ADT");
  WriteConfig();
  Execute();
  const std::string before = Bytes(Archive());
  AddTable("Produtos.ADT");
  components.zipWriter.OnStartZipInfo = [](archive::TZipWriter&, std::int32_t, std::int64_t,
                                           archive::TEndCentral&, bool&) {
    throw archive::EVerifyFailed("Produtos.ADT did not read back as written");
  };
  frontEnd.events.clear();
  EXPECT_THROW(Execute(), archive::EVerifyFailed);
  EXPECT_EQ(Bytes(Archive()), before);
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}));
  EXPECT_EQ(frontEnd.events, (Events{"wait shown", "wait removed"}));
}

// --- Own-host mode -------------------------------------------------------------

TEST_F(own_host_test, archive_lands_byte_for_byte_and_result_is_written_once_in_place) {
  AddTable("Clientes.ADT", 200000);
  AddTable("Clientes.ADI");
  StartServer("cliente", "segredo");
  const std::string before = "[BancoDados]\r\ndiretorio=" + database.string() +
                             "\r\n[BackupRealizado]\r\nResultado=N\r\n"
                             "[Host]\r\nusuario=cliente\r\nsenha=segredo\r\nhost=127.0.0.1\r\n"
                             "diretorio=backups\r\n";
  WriteFileText(config, before);

  Execute();

  const fs::path uploaded = home / "backups" / kArchiveName;
  ASSERT_TRUE(fs::exists(uploaded));
  EXPECT_EQ(Bytes(uploaded), Bytes(Archive()));
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
  std::string after = before;
  after.replace(after.find("Resultado=N"), 11, "Resultado=S");
  EXPECT_EQ(WithoutLastSuccess(Config()), after);
  EXPECT_NE(server->Log().find("USER 'cliente' logged in"), std::string::npos);

  // The next run of the day sends the updated archive over the first.
  AddTable("Produtos.ADM");
  frontEnd.events.clear();
  Execute();
  EXPECT_EQ(Bytes(uploaded), Bytes(Archive()));
  EXPECT_EQ(ArchivedNames(),
            (std::set<std::string>{"Clientes.ADT", "Clientes.ADI", "Produtos.ADM"}));
  EXPECT_EQ(WithoutLastSuccess(Config()), after);
  EXPECT_FALSE(components.ftp.IsConnected());
}

struct UserCase {
  const char* name;
  const char* hostSection;
  const char* serverUser;
  bool uploads;
};

// Names each case in test listings by what it shows, not by its bytes.
void PrintTo(const UserCase& c, std::ostream* out) {
  *out << c.name;
}

class own_host_user_test : public own_host_test, public ::testing::WithParamInterface<UserCase> {};

TEST_P(own_host_user_test, upload_happens_only_for_a_real_user) {
  const UserCase& c = GetParam();
  AddTable("Clientes.ADT");
  StartServer(c.serverUser, "segredo");
  WriteConfig(c.hostSection);

  Execute();

  EXPECT_EQ(fs::exists(home / "backups" / kArchiveName), c.uploads);
  EXPECT_EQ(server->Log().find("logged in") != std::string::npos, c.uploads);
  EXPECT_EQ(frontEnd.events, c.uploads ? kTwoStagesAndSuccess : kOneStageAndSuccess);
  EXPECT_NE(Config().find("[BackupRealizado]\nResultado=S\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    users, own_host_user_test,
    ::testing::Values(
        UserCase{"no_host_section", "", "cliente", false},
        UserCase{"no_user_key", "[Host]\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n",
                 "cliente", false},
        UserCase{"empty_user",
                 "[Host]\nusuario=\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n", "cliente",
                 false},
        UserCase{"reserved_user",
                 "[Host]\nusuario=Norvo System\nsenha=segredo\nhost=127.0.0.1\n"
                 "diretorio=backups\n",
                 "Norvo System", false},
        // Only the exact reserved value skips the upload.
        UserCase{"reserved_user_in_other_case",
                 "[Host]\nusuario=norvo system\nsenha=segredo\nhost=127.0.0.1\n"
                 "diretorio=backups\n",
                 "norvo system", true},
        UserCase{"reserved_user_with_trailing_space",
                 "[Host]\nusuario=Norvo System \nsenha=segredo\nhost=127.0.0.1\n"
                 "diretorio=backups\n",
                 "Norvo System", false},
        // Section and key names match in any letter case.
        UserCase{"names_in_other_letter_case",
                 "[HOST]\nUsuario=cliente\nSENHA=segredo\nHost=127.0.0.1\nDiretorio=backups\n",
                 "cliente", true}),
    [](const ::testing::TestParamInfo<UserCase>& param) { return std::string(param.param.name); });

// A run that crosses midnight sends the archive it wrote, not a file named
// after the new day, which does not exist.
TEST_F(own_host_test, run_across_midnight_sends_the_archive_it_wrote) {
  AddTable("Clientes.ADT");
  StartServer("cliente", "segredo");
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n");
  BackupRun run(frontEnd, components, BackupPaths::Under(base.string(), program.string() + "/"),
                transmission);
  int calls = 0;
  run.DateText = [&] { return std::string(calls++ == 0 ? kDate : "10122024"); };
  run.Execute();
  EXPECT_EQ(Bytes(home / "backups" / kArchiveName), Bytes(Archive()));
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
}

TEST_F(own_host_test, empty_remote_folder_sends_to_the_double_slash_path) {
  AddTable("Clientes.ADT");
  StartServer("cliente", "segredo");
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\n");
  Execute();
  // "//" + name: the server's root.
  EXPECT_EQ(Bytes(home / kArchiveName), Bytes(Archive()));
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
}

TEST_F(own_host_test, refused_login_shows_the_server_reply_and_records_nothing) {
  AddTable("Clientes.ADT");
  StartServer("cliente", "segredo");
  WriteConfig("[Host]\nusuario=cliente\nsenha=errada\nhost=127.0.0.1\ndiretorio=backups\n");
  try {
    Execute();
    FAIL() << "a refused login was not reported";
  } catch (const net::NetError& error) {
    // What happened, the server's own words, and what to check where.
    EXPECT_EQ(error.what(),
              "O servidor FTP 127.0.0.1 recusou o usuário ou a senha (resposta do "
              "servidor: \"530 Authentication failed.\"). Confira o usuário "
              "(usuario) e a senha (senha) em [Host] no arquivo " +
                  config.string() + ".");
  }
  EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  EXPECT_TRUE(fs::exists(Archive()));
  EXPECT_TRUE(FolderNames(home / "backups").empty());
}

// A server that hangs up right after the login used to make the run skip
// the upload and report success; one that keeps less than it was sent made
// it report success over a cut archive.
TEST_F(own_host_test, transfer_the_server_does_not_confirm_fails_the_run) {
  struct Case {
    std::vector<std::string> fault;
    const char* named;  // what the error names, when it is the run's own check
  };
  const Case cases[] = {
      // Seen when connecting, or when the upload starts: the error is then
      // the network library's.
      {{"--drop-after-login"}, ""},
      {{"--truncate-stored", "10"}, "o envio ficou incompleto"},
  };
  AddTable("Clientes.ADT", 20000);
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.front());
    StartServer("cliente", "segredo", c.fault);
    frontEnd.events.clear();
    try {
      Execute();
      FAIL() << "a transfer the server did not confirm was reported as made";
    } catch (const net::NetError& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
    EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
    EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  }
}

// --- Support mode --------------------------------------------------------------

class support_test : public backup_run_test {
 protected:
  support_test() {
    fs::create_directories(home / "BancoDados");
    fs::create_directories(spool);
    frontEnd.support = true;
    frontEnd.comment = "Primeira linha do comentário\nSegunda linha: não há pressa";
    // Plain servers: these tests are about the run's order and its failures;
    // the secured channel has tests of its own.
    transmission.supportFtpTls = false;
    transmission.smtpTls = false;
    transmission.supportKey.clear();
  }

  void StartServers(const std::string& smtpPassword = "37918459",
                    const std::vector<std::string>& ftpFaults = {}) {
    ftp = std::make_unique<FtpServer>(home, transmission.supportFtpUser, "xm915384", ftpFaults);
    smtp = std::make_unique<SmtpServer>(spool, "norvosystem", smtpPassword);
    transmission.supportFtpPort = ftp->Port();
    transmission.smtpPort = smtp->Port();
  }

  fs::path home = temp.Path() / "support-ftp";
  fs::path spool = temp.Path() / "support-mail";
  std::unique_ptr<FtpServer> ftp;
  std::unique_ptr<SmtpServer> smtp;
};

TEST_F(support_test, archive_goes_to_support_followed_by_one_notice) {
  AddTable("Clientes.ADT", 100000);
  AddTable("Cep_SP.ADT");
  StartServers();
  // The customer's own server is not used in support mode.
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n");

  Execute();

  EXPECT_EQ(Bytes(home / "BancoDados" / kArchiveName), Bytes(Archive()));
  EXPECT_EQ(FolderNames(home), std::set<std::string>{"BancoDados"});
  const auto messages = smtp->Messages();
  ASSERT_EQ(messages.size(), 1u);
  const fs::path& m = messages[0];
  const std::string mailbox = transmission.supportMailbox;
  EXPECT_EQ(SmtpServer::Field(m, "from_name"), "Norvo System");
  EXPECT_EQ(SmtpServer::Field(m, "from_address"), mailbox);
  EXPECT_EQ(SmtpServer::Field(m, "to"), mailbox);
  EXPECT_EQ(SmtpServer::Field(m, "envelope_from"), mailbox);
  EXPECT_EQ(SmtpServer::Field(m, "envelope_to"), mailbox);
  EXPECT_EQ(SmtpServer::Field(m, "subject"), "Banco de Dados");
  EXPECT_EQ(SmtpServer::Field(m, "parts"), "1") << "no attachment";
  EXPECT_EQ(SmtpServer::Field(m, "body"),
            "Neste e-mail contém um arquivo anexado com o banco de dados.\n"
            "Esta é uma mensagem automática do sistema QUILLO.\n"
            "\n"
            "Usuário: Quillo Móveis e Decorações\n"
            "\n"
            "O banco de dados deste usuário já está disponível para download\n"
            "Arquivo: /BancoDados/" +
                std::string(kArchiveName) +
                "\n"
                "\n"
                "Comentário do Usuário:\n"
                "\n"
                "Primeira linha do comentário\n"
                "Segunda linha: não há pressa\n");
  EXPECT_EQ(smtp->AuthLog(), std::vector<std::string>{"LOGIN norvosystem ok"});
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
  EXPECT_NE(Config().find("[BackupRealizado]\nResultado=S\n"), std::string::npos);
  EXPECT_FALSE(components.ftp.IsConnected());
  EXPECT_FALSE(components.smtp.IsConnected());
}

TEST_F(support_test, unreachable_ftp_server_sends_no_mail_and_records_nothing) {
  AddTable("Clientes.ADT");
  StartServers();
  transmission.supportFtpPort = quillo::test::UnusedLoopbackPort();
  WriteConfig();
  EXPECT_THROW(Execute(), net::NetError);
  EXPECT_TRUE(smtp->Messages().empty());
  EXPECT_TRUE(smtp->AuthLog().empty());
  EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  EXPECT_EQ(ArchivedNames(), std::set<std::string>{"Clientes.ADT"});
}

// Support is told of an archive only once the server confirmed it holds it.
TEST_F(support_test, no_notice_without_a_confirmed_upload) {
  const std::vector<std::vector<std::string>> faults = {{"--drop-after-login"},
                                                        {"--truncate-stored", "1"}};
  AddTable("Clientes.ADT", 20000);
  WriteConfig();
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.front());
    StartServers("37918459", fault);
    frontEnd.events.clear();
    EXPECT_THROW(Execute(), net::NetError);
    EXPECT_TRUE(smtp->Messages().empty());
    EXPECT_TRUE(smtp->AuthLog().empty());
    EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
    EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  }
}

TEST_F(support_test, refused_authentication_shows_the_server_reply) {
  AddTable("Clientes.ADT");
  StartServers("another password");
  WriteConfig();
  try {
    Execute();
    FAIL() << "a refused authentication was not reported";
  } catch (const net::NetError& error) {
    // The mail account is the program's own: the user is told to call support.
    EXPECT_STREQ(error.what(),
                 "O servidor SMTP 127.0.0.1 recusou o usuário ou a senha (resposta do servidor: "
                 "\"535 5.7.8 Authentication credentials invalid\"). Se o problema continuar, "
                 "avise o suporte técnico.");
  }
  EXPECT_EQ(smtp->AuthLog(), std::vector<std::string>{"LOGIN norvosystem refused"});
  EXPECT_TRUE(smtp->Messages().empty());
  // The upload came first and stays.
  EXPECT_EQ(Bytes(home / "BancoDados" / kArchiveName), Bytes(Archive()));
  EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
}

TEST_F(support_test, next_run_closes_the_ftp_session_a_failed_upload_left_open) {
  AddTable("Clientes.ADT");
  StartServers();
  WriteConfig();
  fs::remove(home / "BancoDados");  // the upload is refused
  EXPECT_THROW(Execute(), net::NetError);
  EXPECT_TRUE(components.ftp.IsConnected());
  EXPECT_TRUE(smtp->Messages().empty());

  // A run that sends nothing still closes what the failed one left open.
  frontEnd.support = false;
  frontEnd.events.clear();
  Execute();
  EXPECT_FALSE(components.ftp.IsConnected());
  EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);

  fs::create_directories(home / "BancoDados");
  frontEnd.support = true;
  frontEnd.events.clear();
  Execute();
  EXPECT_EQ(Bytes(home / "BancoDados" / kArchiveName), Bytes(Archive()));
  EXPECT_EQ(smtp->Messages().size(), 1u);
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
}

TEST_F(support_test, next_run_closes_the_mail_session_a_failed_send_left_open) {
  AddTable("Clientes.ADT");
  StartServers();
  WriteConfig();
  transmission.supportMailbox = "not an address";  // refused by the send
  EXPECT_THROW(Execute(), net::NetError);
  EXPECT_TRUE(components.smtp.IsConnected());

  transmission.supportMailbox = TransmissionSettings::Support().supportMailbox;
  frontEnd.support = false;
  frontEnd.events.clear();
  Execute();
  EXPECT_FALSE(components.smtp.IsConnected());

  frontEnd.support = true;
  frontEnd.events.clear();
  Execute();
  ASSERT_EQ(smtp->Messages().size(), 1u);
  EXPECT_EQ(SmtpServer::Field(smtp->Messages()[0], "to"), transmission.supportMailbox);
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
}

// --- Transfers: tried again, errors that say what failed, TLS ----------------

std::size_t LinesStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.starts_with(start); }));
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.starts_with(start);
}

class transfer_test : public own_host_test {
 protected:
  transfer_test() {
    AddTable("Clientes.ADT", 20000);
    WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n");
  }

  // The one transfer the run reported, checked against the archive it sent.
  void ExpectOneUpload(int tries) {
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].server, "127.0.0.1");
    EXPECT_EQ(transfers[0].remotePath, std::string("/backups/") + kArchiveName);
    EXPECT_EQ(transfers[0].bytes, static_cast<std::int64_t>(fs::file_size(Archive())));
    EXPECT_GE(transfers[0].seconds, 0.0);
    EXPECT_EQ(transfers[0].tries, tries);
    EXPECT_EQ(Bytes(home / "backups" / kArchiveName), Bytes(Archive()));
  }
};

// A server too busy for the night's first try takes the archive on the
// second; the wait notice stayed up all along.
TEST_F(transfer_test, busy_server_is_tried_again_after_a_pause) {
  StartServer("cliente", "segredo", {"--busy", "1"});
  Execute();
  ExpectOneUpload(2);
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
  EXPECT_EQ(LinesStartingWith(logLines, "tentativa 1 de 3: envio de " + std::string(kArchiveName) +
                                            " ao servidor FTP 127.0.0.1"),
            1u);
  EXPECT_EQ(LinesStartingWith(logLines,
                              "tentativa 1 de 3 falhou: O servidor FTP 127.0.0.1 recusou a conexão "
                              "(resposta do servidor: \"421 "),
            1u)
      << ::testing::PrintToString(logLines);
  EXPECT_EQ(LinesStartingWith(logLines, "tentativa 2 de 3: "), 1u);
  EXPECT_EQ(LinesStartingWith(logLines, "tentativa 3 de 3"), 0u);
  // The window said it would try again, then cleared that once it did.
  ASSERT_EQ(frontEnd.statuses.size(), 2u) << ::testing::PrintToString(frontEnd.statuses);
  EXPECT_TRUE(
      StartsWith(frontEnd.statuses[0], "Falhou: O servidor FTP 127.0.0.1 recusou a conexão"))
      << frontEnd.statuses[0];
  EXPECT_NE(frontEnd.statuses[0].find(" Nova tentativa em 1 ms (2 de 3)..."), std::string::npos)
      << frontEnd.statuses[0];
  EXPECT_EQ(frontEnd.statuses[1], "");
  // The run log has the tries as well, and the transfer with its count.
  const std::string runLog = ReadFileText(base / "BackupQuillo.log");
  EXPECT_NE(runLog.find("tentativa 1 de 3 falhou: "), std::string::npos) << runLog;
  EXPECT_NE(runLog.find("Enviado ao servidor 127.0.0.1: /backups/" + std::string(kArchiveName)),
            std::string::npos)
      << runLog;
  EXPECT_NE(runLog.find(" s, 2 tentativas"), std::string::npos) << runLog;
  EXPECT_NE(Config().find("Resultado=S"), std::string::npos);
}

// Nothing listens on the server's port at first (a server restarting): the
// server comes up during the pause and the next try reaches it.
TEST_F(transfer_test, server_that_comes_up_late_is_reached_on_a_later_try) {
  const int port = quillo::test::UnusedLoopbackPort();
  transmission.ownHostFtpPort = port;
  onLogLine = [&](const std::string& line) {
    if (server == nullptr && line.find(" falhou: ") != std::string::npos)
      server = std::make_unique<FtpServer>(
          home, "cliente", "segredo", std::vector<std::string>{"--port", std::to_string(port)});
  };
  Execute();
  ASSERT_NE(server, nullptr) << "the first try did not fail";
  ExpectOneUpload(2);
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
}

// Trying again cannot mend a refused login or a missing folder: one try, and
// a sentence that says which step failed on which server, in the server's
// own words.
TEST_F(transfer_test, refusals_that_stay_are_tried_once_and_named) {
  struct Case {
    const char* name;
    const char* config;
    const char* message;  // how the error starts
  };
  const Case cases[] = {
      {"refused login",
       "[Host]\nusuario=cliente\nsenha=errada\nhost=127.0.0.1\ndiretorio=backups\n",
       "O servidor FTP 127.0.0.1 recusou o usuário ou a senha (resposta do servidor: \"530 "},
      {"missing folder",
       "[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=nenhuma\n",
       "O servidor FTP 127.0.0.1 não aceitou gravar o arquivo BACKUP_Quillo_09122024.zip (resposta "
       "do servidor: \"550 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer& ftp = StartServer("cliente", "segredo");
    WriteConfig(c.config);
    frontEnd.events.clear();
    logLines.clear();
    try {
      Execute();
      FAIL() << "the transfer was reported as made";
    } catch (const net::NetError& error) {
      EXPECT_TRUE(StartsWith(error.what(), c.message)) << error.what();
      EXPECT_FALSE(error.Passing());
    }
    EXPECT_EQ(Occurrences(ftp.Log(), "FTP session opened"), 1u) << ftp.Log();
    EXPECT_EQ(LinesStartingWith(logLines, "tentativa 1 de 3: "), 1u);
    EXPECT_EQ(LinesStartingWith(logLines, "tentativa 1 de 3 falhou: " + std::string(c.message)), 1u)
        << ::testing::PrintToString(logLines);
    EXPECT_EQ(LinesStartingWith(logLines, "tentativa 2"), 0u);
    EXPECT_TRUE(transfers.empty());
    EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
    EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  }
}

TEST_F(transfer_test, server_never_reached_is_tried_three_times_then_named) {
  transmission.ownHostFtpPort = quillo::test::UnusedLoopbackPort();
  try {
    Execute();
    FAIL() << "the transfer was reported as made";
  } catch (const net::NetError& error) {
    // Where it tried, and what to check: no words of the network library.
    EXPECT_EQ(error.what(), "Não foi possível conectar ao servidor FTP 127.0.0.1 na porta " +
                                std::to_string(transmission.ownHostFtpPort) +
                                ": o servidor não respondeu ou recusou a conexão. Confira o "
                                "endereço (host) e a porta (porta) em [Host] no arquivo " +
                                config.string() + " e a conexão com a internet.");
  }
  for (const char* start :
       {"tentativa 1 de 3 falhou: ", "tentativa 2 de 3 falhou: ", "tentativa 3 de 3 falhou: "})
    EXPECT_EQ(LinesStartingWith(logLines, start), 1u) << start;
  EXPECT_NE(logLines[1].find("(nova tentativa em 1 ms)"), std::string::npos) << logLines[1];
  EXPECT_TRUE(transfers.empty());
  // One wait notice for the whole transfer, tries and pauses included.
  EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
}

// A failure once reached the user in the network library's English ("Failed
// to connect to 127.0.0.1 port 21 after 0 ms: Couldn't connect to server")
// with nothing to act on. Now each is a Portuguese sentence that says what
// to check and where; the library's words go to the log as the detail.
TEST_F(transfer_test, failures_are_told_in_portuguese_with_what_to_check) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;  // empty: no server at all
    const char* password;
    const char* says;
    const char* advice;
  };
  const std::string settings = " em [Host] no arquivo " + config.string();
  const Case cases[] = {
      {"server down",
       {},
       "segredo",
       "Não foi possível conectar ao servidor FTP 127.0.0.1 na porta ",
       "Confira o endereço (host) e a porta (porta)"},
      {"wrong password",
       {"--no-size"},
       "errada",
       "O servidor FTP 127.0.0.1 recusou o usuário ou a senha (resposta do servidor: \"530 ",
       "Confira o usuário (usuario) e a senha (senha)"},
      {"disk full",
       {"--disk-full"},
       "segredo",
       "O servidor FTP 127.0.0.1 não tem espaço para guardar o arquivo BACKUP_Quillo_09122024.zip "
       "(resposta do servidor: \"452 ",
       "Libere espaço no servidor"},
      {"dropped mid-upload",
       {"--drop-during-upload", "16384"},
       "segredo",
       "A conexão com o servidor FTP 127.0.0.1 caiu durante o envio do arquivo "
       "BACKUP_Quillo_09122024.zip.",
       "Confira a conexão com a internet"},
  };
  // Memo data that does not compress: an archive well past the drop point.
  std::string memo(400000, '\0');
  unsigned state = 12345;
  for (char& byte : memo) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  WriteFileText(database / "Fotos.ADM", memo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.faults.empty()) {
      server.reset();
      transmission.ownHostFtpPort = quillo::test::UnusedLoopbackPort();
    } else {
      StartServer("cliente", "segredo", c.faults);
    }
    WriteConfig(std::string("[Host]\nusuario=cliente\nsenha=") + c.password +
                "\nhost=127.0.0.1\ndiretorio=backups\n");
    logLines.clear();
    try {
      Execute();
      ADD_FAILURE() << "the transfer was reported as made";
    } catch (const net::NetError& error) {
      const std::string text = error.what();
      EXPECT_TRUE(StartsWith(text, c.says)) << text;
      EXPECT_NE(text.find(c.advice), std::string::npos) << text;
      if (std::string(c.advice).rfind("Confira o", 0) == 0) {
        EXPECT_NE(text.find(settings), std::string::npos) << text;
      }
      // The library's own words stay out of the sentence; the log has them.
      ASSERT_FALSE(error.Detail().empty());
      if (error.ReplyCode() == 0) {
        EXPECT_EQ(text.find(error.Detail()), std::string::npos) << text;
      }
      for (const char* english : {"Failed", "Couldn't", "connect to", "Connection", "error"})
        EXPECT_EQ(text.find(english), std::string::npos) << english << " in " << text;
      EXPECT_NE(logLines.back().find("[detalhe: " + error.Detail() + "]"), std::string::npos)
          << logLines.back();
    }
    // A dropped upload may leave its first part on the server, never all.
    const fs::path uploaded = home / "backups" / kArchiveName;
    if (fs::exists(uploaded)) {
      EXPECT_LT(fs::file_size(uploaded), fs::file_size(Archive()));
    }
  }
}

// A name that does not resolve cannot be made here without asking a name
// server off this machine; its sentence is checked on its own.
TEST(transfer_failure_test, unknown_host_and_bad_address_say_what_to_check) {
  const TransferServer own{"FTP", "ftp.cliente.example", 21, "em [Host] no arquivo C.ini"};
  const TransferServer support{"FTP", "ftp.suporte.example", 21, ""};
  const net::NetError unknown("Could not resolve host: ftp.cliente.example", 0,
                              net::NetFailure::kConnection, net::NetCause::kUnknownHost);
  EXPECT_EQ(TransferFailureText(TransferStep::kConnect, own, "B.zip", unknown),
            "O servidor FTP ftp.cliente.example não foi encontrado: o nome não existe ou não há "
            "conexão com a internet. Confira o endereço (host) em [Host] no arquivo C.ini e a "
            "conexão com a internet.");
  EXPECT_EQ(TransferFailureText(TransferStep::kConnect, support, "B.zip", unknown),
            "O servidor FTP ftp.suporte.example não foi encontrado: o nome não existe ou não há "
            "conexão com a internet. Confira a conexão com a internet; se o problema continuar, "
            "avise o suporte técnico.");
  const net::NetError bad("Invalid server name: a b", 0, net::NetFailure::kLocal,
                          net::NetCause::kBadAddress);
  EXPECT_EQ(TransferFailureText(TransferStep::kConnect, own, "B.zip", bad),
            "O endereço do servidor FTP ftp.cliente.example não é válido. Confira o endereço "
            "(host, sem espaços nem barras) e a porta (porta) em [Host] no arquivo C.ini.");
}

// Users write the port into the host, as a browser takes it.
TEST_F(transfer_test, host_with_a_port_reaches_that_port) {
  StartServer("cliente", "segredo");
  const int port = transmission.ownHostFtpPort;
  transmission.ownHostFtpPort = quillo::test::UnusedLoopbackPort();
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1:" + std::to_string(port) +
              "\ndiretorio=backups\n");
  Execute();
  ExpectOneUpload(1);
}

TEST_F(transfer_test, unknown_tls_value_is_refused_before_anything_is_sent) {
  StartServer("cliente", "segredo");
  WriteConfig(
      "[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\ntls=sim\n");
  // Refused before the archive is made: the user fixes the file instead of
  // waiting for a backup that could not be sent.
  EXPECT_THROW(Execute(), SilentAbort);
  EXPECT_EQ(frontEnd.events,
            Events{"error: O valor \"sim\" da chave tls da seção [Host] do arquivo "
                   "ConfigBackup.ini não é válido: use S (conexão segura) ou N. O backup não foi "
                   "enviado."});
  EXPECT_EQ(Occurrences(server->Log(), "FTP session opened"), 0u);
  EXPECT_FALSE(fs::exists(Archive()));

  // "N" is plain FTP, as no key at all.
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\ntls=N\n");
  frontEnd.events.clear();
  Execute();
  ExpectOneUpload(1);
}

// The notice is tried again on its own: the archive the server confirmed is
// not sent again, and the failure names the mail server and its step.
TEST_F(support_test, mail_server_never_reached_is_tried_again_without_a_second_upload) {
  AddTable("Clientes.ADT");
  StartServers();
  WriteConfig();
  transmission.smtpPort = quillo::test::UnusedLoopbackPort();
  try {
    Execute();
    FAIL() << "a notice that never left was reported as sent";
  } catch (const net::NetError& error) {
    EXPECT_TRUE(StartsWith(error.what(),
                           "Não foi possível conectar ao servidor SMTP 127.0.0.1 na "
                           "porta "))
        << error.what();
  }
  EXPECT_EQ(Occurrences(ftp->Log(), "logged in"), 1u) << ftp->Log();
  EXPECT_EQ(Bytes(home / "BancoDados" / kArchiveName), Bytes(Archive()));
  EXPECT_EQ(LinesStartingWith(logLines, "tentativa 1 de 3: envio de "), 1u);
  EXPECT_EQ(LinesStartingWith(logLines,
                              "tentativa 3 de 3 falhou: Não foi possível conectar ao "
                              "servidor SMTP 127.0.0.1 na porta "),
            1u)
      << ::testing::PrintToString(logLines);
  ASSERT_EQ(transfers.size(), 1u) << "the upload alone went through";
  EXPECT_EQ(transfers[0].remotePath, std::string("/BancoDados/") + kArchiveName);
  EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
}

TEST_F(support_test, mail_the_server_will_not_send_names_the_sending_step) {
  AddTable("Clientes.ADT");
  StartServers();
  WriteConfig();
  transmission.supportMailbox = "not an address";
  try {
    Execute();
    FAIL() << "a notice that never left was reported as sent";
  } catch (const net::NetError& error) {
    // The library's own words go to the log only.
    EXPECT_STREQ(error.what(),
                 "Não foi possível enviar o e-mail pelo servidor SMTP 127.0.0.1. O motivo está no "
                 "registro BackupQuillo.log.");
  }
  EXPECT_EQ(LinesStartingWith(logLines,
                              "tentativa 1 de 3 falhou: Não foi possível enviar o "
                              "e-mail pelo servidor SMTP 127.0.0.1. O motivo está no "
                              "registro BackupQuillo.log. [detalhe: Invalid mail "
                              "address: \"not an address\"]"),
            1u)
      << ::testing::PrintToString(logLines);
  EXPECT_EQ(LinesStartingWith(logLines, "tentativa 2"), 0u);
  EXPECT_TRUE(smtp->Messages().empty());
}

#ifndef _WIN32
// Certificates are made and vsftpd runs only natively; Wine's Schannel
// would accept an untrusted certificate anyway.

// The customer's server asks for explicit TLS (tls=S): vsftpd, which takes
// neither a login nor a file outside TLS, holding a certificate signed by an
// authority the run trusts, or by one it does not.
class own_host_tls_test : public backup_run_test {
 protected:
  own_host_tls_test() {
    AddTable("Clientes.ADT", 20000);
    WriteConfig(
        "[Host]\nusuario=anonymous\nsenha=backup@example.com\nhost=127.0.0.1\n"
        "diretorio=backups\ntls=S\n");
    transmission.caFile = trusted.caFile.string();
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "vsftpd needs root to serve a chroot";
  }

  quillo::test::TestCertificates trusted = quillo::test::MakeCertificates(temp.Path() / "ca");
  quillo::test::TestCertificates stranger =
      quillo::test::MakeCertificates(temp.Path() / "stranger");
  fs::path root = temp.Path() / "ftps-root";
};

TEST_F(own_host_tls_test, archive_goes_over_explicit_tls) {
  fs::create_directories(root / "backups");
  quillo::test::FtpsServer ftps(root, trusted);
  transmission.ownHostFtpPort = ftps.Port();
  Execute();
  EXPECT_EQ(Bytes(root / "backups" / kArchiveName), Bytes(Archive()));
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].tries, 1);
}

TEST_F(own_host_tls_test, untrusted_certificate_is_refused_once_with_a_clear_message) {
  fs::create_directories(root / "backups");
  quillo::test::FtpsServer ftps(root, stranger);
  transmission.ownHostFtpPort = ftps.Port();
  try {
    Execute();
    FAIL() << "a server with an untrusted certificate was used";
  } catch (const net::NetError& error) {
    EXPECT_TRUE(StartsWith(error.what(),
                           "O certificado do servidor FTP 127.0.0.1 não é confiável, e a conexão "
                           "foi encerrada antes de enviar a senha. Confira o endereço do servidor "
                           "(host) em [Host] no arquivo "))
        << error.what();
  }
  EXPECT_EQ(LinesStartingWith(logLines, "tentativa 2"), 0u);
  EXPECT_EQ(ftps.Log().find("LOGIN"), std::string::npos) << ftps.Log();
  EXPECT_FALSE(fs::exists(root / "backups" / kArchiveName));
  EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
}

// The notice to support goes through a mail server that offers STARTTLS:
// the login happens inside TLS, and a certificate not trusted stops it
// before the password leaves.
TEST_F(support_test, notice_goes_inside_tls_when_the_mail_server_offers_it) {
  AddTable("Clientes.ADT");
  WriteConfig();
  const auto trusted = quillo::test::MakeCertificates(temp.Path() / "ca");
  const auto stranger = quillo::test::MakeCertificates(temp.Path() / "stranger");
  transmission.caFile = trusted.caFile.string();
  ftp = std::make_unique<FtpServer>(home, transmission.supportFtpUser, "xm915384");
  transmission.supportFtpPort = ftp->Port();

  smtp = std::make_unique<SmtpServer>(spool, "norvosystem", "37918459",
                                      quillo::test::SmtpAuth::kLoginAndPlain, &trusted);
  transmission.smtpPort = smtp->Port();
  Execute();
  EXPECT_EQ(smtp->AuthLog(), std::vector<std::string>{"LOGIN norvosystem ok tls"});
  EXPECT_EQ(smtp->Messages().size(), 1u);
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[1].server, "127.0.0.1");
  EXPECT_EQ(transfers[1].remotePath, transmission.supportMailbox);

  const fs::path strangerSpool = temp.Path() / "stranger-mail";
  fs::create_directories(strangerSpool);
  smtp = std::make_unique<SmtpServer>(strangerSpool, "norvosystem", "37918459",
                                      quillo::test::SmtpAuth::kLoginAndPlain, &stranger);
  transmission.smtpPort = smtp->Port();
  frontEnd.events.clear();
  logLines.clear();
  try {
    Execute();
    FAIL() << "a mail server with an untrusted certificate was used";
  } catch (const net::NetError& error) {
    EXPECT_TRUE(StartsWith(error.what(),
                           "O certificado do servidor SMTP 127.0.0.1 não é confiável, e a conexão "
                           "foi encerrada antes de enviar a senha. Se o problema continuar, avise "
                           "o suporte técnico."))
        << error.what();
  }
  EXPECT_TRUE(smtp->AuthLog().empty());
  EXPECT_TRUE(smtp->Messages().empty());
  EXPECT_EQ(LinesStartingWith(logLines, "tentativa 2"), 0u);
  EXPECT_EQ(frontEnd.events, kTwoStagesAndFailure);
}
#endif  // _WIN32

// --- Date text -----------------------------------------------------------------

TEST(backup_date_test, short_date_loses_every_slash) {
  std::tm day{};
  day.tm_year = 2024 - 1900;
  day.tm_mon = 11;
  day.tm_mday = 9;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  const std::time_t when = std::mktime(&day);
#ifdef _WIN32
  // The user's short date format; the Windows tests run in Brazilian
  // Portuguese, where it is dd/mm/yyyy.
  EXPECT_EQ(ShortDateWithoutSlashes(when), "09122024");
#else
  const std::string previous = std::setlocale(LC_TIME, nullptr);
  // With no locale configured the date is the Brazilian one, not C's
  // month/day/two-digit year.
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(ShortDateWithoutSlashes(when), "09122024");
  std::setlocale(LC_TIME, previous.c_str());
#endif
}

TEST_F(backup_run_test, date_text_other_separators_stay_in_the_archive_name) {
  AddTable("Clientes.ADT");
  WriteConfig();
  BackupRun run(frontEnd, components, BackupPaths::Under(base.string(), program.string()),
                transmission);
  run.DateText = [] { return std::string("09-12-2024"); };
  run.Execute();
  EXPECT_TRUE(fs::exists(base / "BACKUP_Quillo_09-12-2024.zip"));
}

TEST(backup_paths_test, every_path_lies_under_the_base_folder) {
#ifdef _WIN32
  const std::string root = "C:\\Quillo\\Backup";
  const std::string program = "C:\\Program Files\\Backup Quillo\\";
#else
  const std::string root = "/srv/backup";
  const std::string program = "/usr/bin/";
#endif
  for (const std::string& base : {root, root + quillo::testing::kDelimiter}) {
    const BackupPaths paths = BackupPaths::Under(base, program);
    EXPECT_EQ(paths.baseDir, root + quillo::testing::kDelimiter);
    EXPECT_EQ(paths.configFile, quillo::testing::Native(root + "/ConfigBackup.ini"));
    EXPECT_EQ(paths.programFolder, program);
  }
}

// --- What a run leaves behind: its log, its last success or failure, old archives

// The log's lines without their date and time, which are checked here.
std::vector<std::string> LogLines(const fs::path& base) {
  const std::regex stamp("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  std::vector<std::string> lines;
  std::istringstream in(ReadFileText(base / "BackupQuillo.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' line end
    std::smatch found;
    EXPECT_TRUE(std::regex_search(line, found, stamp) && found.position(0) == 0) << line;
    lines.push_back(line.substr(found.length(0)));
  }
  return lines;
}

// Each line against a pattern of its own (ECMAScript), in order.
void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
        << lines[i] << "\n  against " << patterns[i];
}

std::string Escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

const char* const kSecondsPattern = "[0-9]+,[0-9]";

TEST_F(own_host_test, log_tells_what_the_run_did_and_the_summary_agrees) {
  const std::string clientes = AddTable("Clientes.ADT", 20000);
  const std::string indice = AddTable("Clientes.ADI", 700);
  AddTable("Cep_SP.ADT");
  StartServer("cliente", "segredo");
  WriteConfig("[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n");

  BackupRun run(frontEnd, components, BackupPaths::Under(base.string(), program.string() + "/"),
                transmission);
  run.DateText = [] { return std::string(kDate); };
  run.Execute();

  const std::string size = std::to_string(fs::file_size(Archive()));
  const std::string remote = "/backups/" + std::string(kArchiveName);
  ExpectLines(
      LogLines(base),
      {"Início do backup \\(modo servidor próprio\\)",
       "Arquivos copiados: 2 \\(" + std::to_string(clientes.size() + indice.size()) + " bytes\\)",
       Escaped(std::string("Arquivo de backup: ") + kArchiveName + ", 2 entradas, " + size +
               " bytes, verificado"),
       Escaped("tentativa 1 de 3: envio de " + std::string(kArchiveName) +
               " ao servidor FTP 127.0.0.1 (" + remote + ")"),
       Escaped("Enviado ao servidor 127.0.0.1: " + remote + ", " + size + " bytes em ") +
           kSecondsPattern + " s, 1 tentativa",
       "Aviso: Backup realizado com sucesso!",
       std::string("Fim do backup: sucesso \\(") + kSecondsPattern + " s\\)"});
  const RunSummary& summary = run.Summary();
  EXPECT_EQ(summary.archivePath, Archive().string());
  EXPECT_EQ(summary.entries, 2);
  EXPECT_EQ(summary.bytes, static_cast<std::int64_t>(fs::file_size(Archive())));
  EXPECT_EQ(summary.destination, "ftp://127.0.0.1" + remote);
  EXPECT_GE(summary.seconds, 0.0);
  EXPECT_TRUE(std::regex_match(RecordOf(config, "UltimoSucesso"), std::regex(kMomentPattern)));
  EXPECT_EQ(RecordOf(config, "UltimaFalha"), "");
}

#ifndef _WIN32
TEST_F(backup_run_test, log_names_files_left_out_and_a_run_that_stays_local) {
  AddTable("Clientes.ADT");
  WriteConfig();
  // A pipe where a table should be is named and never read.
  ASSERT_EQ(mkfifo((database / "Pedidos.ADT").c_str(), 0600), 0);
  EXPECT_THROW(Execute(), Exception);
  const std::vector<std::string> lines = LogLines(base);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "Arquivos copiados: 1 (" +
                          std::to_string(fs::file_size(database / "Clientes.ADT")) + " bytes)");
  EXPECT_EQ(lines[2], "Fora do backup: Pedidos.ADT (ignorado: pipe nomeado (FIFO))");
  EXPECT_EQ(lines[lines.size() - 2].rfind("Erro: Backup incompleto! Este arquivo", 0), 0u);
  EXPECT_EQ(lines.back().rfind("Fim do backup: falha", 0), 0u);
  EXPECT_EQ(RecordOf(config, "MotivoFalha"),
            "Backup incompleto! Este arquivo não pôde ser guardado e ficou fora do backup: "
            "Pedidos.ADT (ignorado: pipe nomeado (FIFO)) O backup não foi enviado.");

  fs::remove(database / "Pedidos.ADT");
  Execute();
  const std::vector<std::string> after = LogLines(base);
  EXPECT_NE(std::find(after.begin(), after.end(),
                      "Nenhum servidor FTP próprio configurado: o arquivo ficou só na pasta do "
                      "backup"),
            after.end());
}
#endif

// The day's second run over a database that did not change leaves the
// archive as it is, and the log says so rather than "verificado".
TEST_F(backup_run_test, second_run_without_changes_leaves_the_archive_and_says_so) {
  AddTable("Clientes.ADT", 50000);
  AddTable("Clientes.ADI");
  WriteConfig();
  Execute();
  const std::string first = Bytes(Archive());
  const auto written = fs::last_write_time(Archive());
  frontEnd.events.clear();

  Execute();

  EXPECT_EQ(frontEnd.events, kOneStageAndSuccess);
  EXPECT_EQ(Bytes(Archive()), first);
  EXPECT_EQ(fs::last_write_time(Archive()), written) << "rewritten";
  const std::vector<std::string> lines = LogLines(base);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                std::string("Arquivo de backup: ") + kArchiveName + ", 2 entradas, " +
                    std::to_string(first.size()) + " bytes, sem alterações desde a cópia anterior"),
      lines.end())
      << ::testing::PrintToString(lines);
}

// The end line once counted the time the success message stayed open.
TEST_F(backup_run_test, end_line_counts_the_run_not_the_message_left_open) {
  AddTable("Clientes.ADT");
  WriteConfig();
  const auto held = std::chrono::milliseconds(1500);
  frontEnd.whileInformationShown = [held] { std::this_thread::sleep_for(held); };
  const auto start = std::chrono::steady_clock::now();
  Execute();
  const std::chrono::duration<double> whole = std::chrono::steady_clock::now() - start;

  const std::string last = LogLines(base).back();
  std::smatch seconds;
  ASSERT_TRUE(std::regex_match(last, seconds,
                               std::regex("Fim do backup: sucesso \\(([0-9]+),([0-9]) s\\)")))
      << last;
  const double logged = std::stoi(seconds[1]) + std::stoi(seconds[2]) / 10.0;
  // Whatever the machine's speed: what was logged and the time the message
  // was held fit in the whole call, rounding aside.
  EXPECT_LE(logged + 1.5, whole.count() + 0.05) << last;
}

TEST_F(own_host_test, failure_is_recorded_beside_the_result_and_outlives_a_later_success) {
  AddTable("Clientes.ADT");
  StartServer("cliente", "segredo");
  WriteConfig("[Host]\nusuario=cliente\nsenha=errada\nhost=127.0.0.1\ndiretorio=backups\n");
  EXPECT_THROW(Execute(), net::NetError);

  EXPECT_EQ(RecordOf(config, "Resultado"), "") << "the result keeps its meaning";
  EXPECT_TRUE(std::regex_match(RecordOf(config, "UltimaFalha"), std::regex(kMomentPattern)));
  const std::string refused =
      "O servidor FTP 127.0.0.1 recusou o usuário ou a senha (resposta do servidor: \"530 "
      "Authentication failed.\"). Confira o usuário (usuario) e a senha (senha) em [Host] no "
      "arquivo " +
      config.string() + ".";
  EXPECT_EQ(RecordOf(config, "MotivoFalha"), refused);
  EXPECT_EQ(RecordOf(config, "UltimoSucesso"), "");
  std::vector<std::string> lines = LogLines(base);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Erro: " + refused);
  EXPECT_EQ(lines.back().rfind("Fim do backup: falha (", 0), 0u) << lines.back();

  // The next night works: the success is added, the failure stays on record.
  WriteConfig(
      "[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n"
      "[BackupRealizado]\nUltimaFalha=01/12/2024 02:00:00\nMotivoFalha=530 antes\n");
  Execute();
  EXPECT_EQ(RecordOf(config, "Resultado"), "S");
  EXPECT_TRUE(std::regex_match(RecordOf(config, "UltimoSucesso"), std::regex(kMomentPattern)));
  EXPECT_EQ(RecordOf(config, "UltimaFalha"), "01/12/2024 02:00:00");
  EXPECT_EQ(RecordOf(config, "MotivoFalha"), "530 antes");
  lines = LogLines(base);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Início", 0) == 0; }),
            2)
      << "each run adds to the log";
}

// In support mode the log names the support FTP server and then the mail
// server; a refused e-mail is recorded with the server's own words.
TEST_F(support_test, log_names_both_servers_and_a_refused_mail_is_recorded) {
  AddTable("Clientes.ADT");
  StartServers();
  WriteConfig();
  Execute();
  const std::string size = std::to_string(fs::file_size(Archive()));
  std::vector<std::string> lines = LogLines(base);
  ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Início do backup (modo suporte técnico)");
  EXPECT_TRUE(std::regex_match(
      lines[4], std::regex(Escaped("Enviado ao servidor 127.0.0.1: /BancoDados/" +
                                   std::string(kArchiveName) + ", " + size + " bytes em ") +
                           kSecondsPattern + " s, 1 tentativa")))
      << lines[4];
  EXPECT_EQ(lines[5], "tentativa 1 de 3: envio do e-mail para " + transmission.supportMailbox +
                          " pelo servidor SMTP 127.0.0.1");
  EXPECT_EQ(lines[6],
            "Aviso por e-mail enviado pelo servidor 127.0.0.1 a " + transmission.supportMailbox);

  StartServers("another password");
  EXPECT_THROW(Execute(), net::NetError);
  lines = LogLines(base);
  const std::string refused =
      "O servidor SMTP 127.0.0.1 recusou o usuário ou a senha (resposta do servidor: \"535 5.7.8 "
      "Authentication credentials invalid\"). Se o problema continuar, avise o suporte técnico.";
  EXPECT_EQ(lines[lines.size() - 2], "Erro: " + refused);
  EXPECT_EQ(RecordOf(config, "MotivoFalha"), refused);
  EXPECT_EQ(RecordOf(config, "Resultado"), "S") << "an earlier success keeps its result";
}

// A refusal by a check is in the log with the words the user saw; the
// configuration file stays byte for byte as it was.
TEST_F(backup_run_test, refusals_are_logged_and_only_a_missing_database_is_recorded) {
  WriteConfig();
  fs::remove_all(database);
  const std::string missing =
      "O diretório do banco de dados (" + database.string() + ") não foi encontrado!";
  EXPECT_THROW(Execute(), SilentAbort);
  EXPECT_EQ(RecordOf(config, "MotivoFalha"), missing);
  EXPECT_EQ(RecordOf(config, "Resultado"), "");
  ExpectLines(LogLines(base),
              {"Início do backup \\(modo servidor próprio\\)", Escaped("Erro: " + missing),
               std::string("Fim do backup: recusado \\(") + kSecondsPattern + " s\\)"});

  // Another run under way: a refusal of its own kind, only logged.
  fs::create_directories(database);
  AddTable("Clientes.ADT");
  const std::string before = Config();
  auto held = platform::TryLockFile((base / "BackupQuillo.lock").string());
  ASSERT_NE(held, nullptr);
  EXPECT_THROW(Execute(), RunInProgress);
  EXPECT_EQ(Config(), before);
  const std::vector<std::string> lines = LogLines(base);
  EXPECT_EQ(lines.back().rfind("Fim do backup: recusado, outro backup em andamento (", 0), 0u)
      << lines.back();
}

// Old archives go only when the configuration asks, only after a success,
// and only the tool's own; the clean-up is in the log.
TEST_F(own_host_test, old_archives_go_after_a_success_when_the_configuration_asks) {
  constexpr std::time_t kDay = 24 * 60 * 60;
  const std::time_t now = std::time(nullptr);
  const std::map<std::string, std::time_t> old = {
      {"BACKUP_Quillo_01112024.zip", 38 * kDay},
      {"BACKUP_Quillo_05122024.zip", 4 * kDay},
      {"BACKUP_Quillo_08122024.zip", 1 * kDay},
      {"BACKUP_Quillo_01112024.danificado-020304.zip", 38 * kDay},
      {"Notas.zip", 90 * kDay}};
  const auto plant = [&] {
    for (const auto& [name, age] : old) {
      WriteFileText(base / name, name);
      quillo::testing::SetModificationTime(base / name, now - age);
    }
  };
  const auto present = [&] {
    std::set<std::string> names;
    for (const auto& [name, age] : old)
      if (fs::exists(base / name)) names.insert(name);
    return names;
  };
  AddTable("Clientes.ADT");
  StartServer("cliente", "segredo");
  std::set<std::string> all;
  for (const auto& [name, age] : old) all.insert(name);

  struct Case {
    const char* cleanUp;
    const char* password;
    std::set<std::string> kept;
  };
  const std::set<std::string> lastThreeDays = {
      "BACKUP_Quillo_08122024.zip", "BACKUP_Quillo_01112024.danificado-020304.zip", "Notas.zip"};
  for (const Case& c : {Case{"", "segredo", all}, Case{"[Limpeza]\nmanterDias=0\n", "segredo", all},
                        Case{"[Limpeza]\nmanterDias=tres\n", "segredo", all},
                        Case{"[Limpeza]\nmanterDias=3\n", "errada", all},
                        Case{"[Limpeza]\nmanterDias=3\n", "segredo", lastThreeDays}}) {
    SCOPED_TRACE(std::string(c.cleanUp) + " password " + c.password);
    plant();
    WriteConfig("[Host]\nusuario=cliente\nsenha=" + std::string(c.password) +
                "\nhost=127.0.0.1\ndiretorio=backups\n" + c.cleanUp);
    try {
      Execute();
    } catch (const net::NetError&) {
      EXPECT_STREQ(c.password, "errada");
    }
    EXPECT_EQ(present(), c.kept);
    EXPECT_TRUE(fs::exists(Archive())) << "never the archive just made";
  }
  const std::vector<std::string> lines = LogLines(base);
  for (const char* name : {"BACKUP_Quillo_01112024.zip", "BACKUP_Quillo_05122024.zip"})
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Limpeza: apagado " + std::string(name) + " (mais de 3 dias)"),
              lines.end())
        << name;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Limpeza não feita: manterDias=tres não é um número de dias válido"),
            lines.end());
}

// --- The vendor's channel: sealed, secured, and whose backup it is ------------

#ifndef _WIN32
// A key pair made by the standard age-keygen, and its own decryption: the
// tools a support technician opens an upload with are the judges.
struct AgeKeyPair {
  fs::path identity;  // the private key file
  std::string recipient;
};

AgeKeyPair MakeAgeKeyPair(const fs::path& folder) {
  AgeKeyPair pair{folder / "chave.txt", ""};
  const auto made =
      quillo::testing::RunShell("age-keygen -o '" + pair.identity.string() + "' 2>&1");
  EXPECT_EQ(made.exitCode, 0) << made.output;
  const std::string text = ReadFileText(pair.identity);
  const std::string mark = "# public key: ";
  const std::size_t at = text.find(mark);
  if (at != std::string::npos)
    pair.recipient = text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
  EXPECT_EQ(pair.recipient.rfind("age1", 0), 0u) << text;
  return pair;
}

// The plaintext age gives back; its exit status must say every chunk was
// whole, since it writes each verified chunk before it reaches a bad one.
std::string Unsealed(const fs::path& sealed, const AgeKeyPair& key) {
  const fs::path out = sealed.string() + ".aberto";
  const auto opened = quillo::testing::RunShell("age -d -i '" + key.identity.string() + "' -o '" +
                                                out.string() + "' '" + sealed.string() + "' 2>&1");
  EXPECT_EQ(opened.exitCode, 0) << opened.output;
  return ReadFileText(out);
}

class vendor_channel_test : public backup_run_test {
 protected:
  vendor_channel_test() {
    fs::create_directories(spool);
    frontEnd.support = true;
    frontEnd.comment = "Comentário";
  }

  fs::path spool = temp.Path() / "support-mail";
  AgeKeyPair key = MakeAgeKeyPair(temp.Path());
};

// The whole channel as a vendor should run it: a support server that takes
// uploads over TLS and nothing else, a mail server that takes the password
// only inside TLS, and the archive sealed to support's key.
TEST_F(vendor_channel_test, sealed_archive_reaches_a_receive_only_tls_server) {
  // vsftpd enters its chroot only when started by root.
  if (geteuid() != 0) GTEST_SKIP() << "vsftpd needs root to serve a chroot";
  AddTable("Clientes.ADT", 150000);
  AddTable("Produtos.ADI", 70000);
  WriteConfig();
  const fs::path root = temp.Path() / "ftps-root";
  fs::create_directories(root / "BancoDados");
  const auto certificates = quillo::test::MakeCertificates(temp.Path() / "certs");
  quillo::test::FtpsServer ftps(root, certificates, quillo::test::FtpsAccess::kReceiveOnly);
  SmtpServer smtp(spool, "norvosystem", "37918459", quillo::test::SmtpAuth::kLoginAndPlain,
                  &certificates);
  transmission.supportFtpPort = ftps.Port();
  transmission.supportFtpUser = "anonymous";
  transmission.smtpPort = smtp.Port();
  transmission.caFile = certificates.caFile.string();
  transmission.supportKey = key.recipient;
  ASSERT_TRUE(transmission.supportFtpTls && transmission.smtpTls) << "the profile's default";

  Execute();

  const std::string sealedName = std::string(kArchiveName) + ".age";
  EXPECT_EQ(FolderNames(root / "BancoDados"), std::set<std::string>{sealedName});
  const std::string archived = Bytes(Archive());
  EXPECT_EQ(Unsealed(root / "BancoDados" / sealedName, key), archived);
  EXPECT_EQ(Bytes(root / "BancoDados" / sealedName).find(archived.substr(0, 64)),
            std::string::npos);
  ASSERT_EQ(smtp.Messages().size(), 1u);
  EXPECT_NE(
      SmtpServer::Field(smtp.Messages()[0], "body").find("Arquivo: /BancoDados/" + sealedName),
      std::string::npos);
  EXPECT_EQ(smtp.AuthLog(), std::vector<std::string>{"LOGIN norvosystem ok tls"});
  // The sealed copy was temporary; the customer keeps the plain archive.
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}));
  EXPECT_EQ(frontEnd.events, kTwoStagesAndSuccess);
}

// The notice once logged in over plain TCP when the server offered no
// STARTTLS, and also when it refused it: the mail password crossed readable.
TEST_F(vendor_channel_test, mail_server_without_tls_never_sees_the_password) {
  AddTable("Clientes.ADT");
  WriteConfig();
  const fs::path home = temp.Path() / "support-ftp";
  fs::create_directories(home / "BancoDados");
  FtpServer ftp(home, transmission.supportFtpUser, "xm915384");
  transmission.supportFtpPort = ftp.Port();
  transmission.supportFtpTls = false;  // this test is about the mail
  const auto certificates = quillo::test::MakeCertificates(temp.Path() / "certs");
  transmission.caFile = certificates.caFile.string();
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "STARTTLS answered with 454" : "no STARTTLS offered");
    const fs::path mail = spool / (offered ? "refused" : "absent");
    fs::create_directories(mail);
    SmtpServer smtp(mail, "norvosystem", "37918459", quillo::test::SmtpAuth::kLoginAndPlain,
                    offered ? &certificates : nullptr, quillo::test::StartTls::kRefused);
    transmission.smtpPort = smtp.Port();
    fs::remove_all(home / "BancoDados");
    fs::create_directories(home / "BancoDados");
    try {
      Execute();
      ADD_FAILURE() << "a notice was sent without TLS";
    } catch (const net::NetError& error) {
      EXPECT_NE(std::string(error.what()).find("servidor SMTP 127.0.0.1"), std::string::npos)
          << error.what();
    }
    EXPECT_TRUE(smtp.AuthLog().empty()) << smtp.AuthLog().front();
    EXPECT_TRUE(smtp.Messages().empty());
    EXPECT_EQ(Config().find("Resultado"), std::string::npos);
  }
}

// Support uploads once went in plain FTP: the account, its password and the
// database all readable on the way.
TEST_F(vendor_channel_test, plain_ftp_support_server_never_sees_the_login) {
  AddTable("Clientes.ADT");
  WriteConfig();
  const fs::path home = temp.Path() / "support-ftp";
  fs::create_directories(home / "BancoDados");
  FtpServer ftp(home, transmission.supportFtpUser, "xm915384", {"--log-commands"});
  SmtpServer smtp(spool, "norvosystem", "37918459");
  transmission.supportFtpPort = ftp.Port();
  transmission.smtpPort = smtp.Port();

  EXPECT_THROW(Execute(), net::NetError);

  const std::string log = ftp.Log();
  EXPECT_NE(log.find("AUTH"), std::string::npos) << "the commands were not logged:\n" << log;
  EXPECT_EQ(log.find("USER"), std::string::npos) << log;
  EXPECT_EQ(log.find("PASS"), std::string::npos) << log;
  EXPECT_TRUE(FolderNames(home / "BancoDados").empty());
  EXPECT_TRUE(smtp.Messages().empty());
}

TEST_F(vendor_channel_test, customer_server_gets_the_archive_sealed_to_its_key) {
  frontEnd.support = false;
  AddTable("Clientes.ADT", 80000);
  const fs::path home = temp.Path() / "own-ftp";
  fs::create_directories(home / "backups");
  FtpServer ftp(home, "cliente", "segredo");
  WriteConfig(
      "[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\ndiretorio=backups\n"
      "porta=" +
      std::to_string(ftp.Port()) + "\nchave=" + key.recipient + "\n");

  Execute();

  const std::string sealedName = std::string(kArchiveName) + ".age";
  EXPECT_EQ(FolderNames(home / "backups"), std::set<std::string>{sealedName});
  EXPECT_EQ(Unsealed(home / "backups" / sealedName, key), Bytes(Archive()));
  EXPECT_EQ(FolderNames(base), (std::set<std::string>{"ConfigBackup.ini", kArchiveName}));
}

// A value that would only fail after the archive is made, or that would send
// to the wrong place, stops the run at once with the setting's name.
TEST_F(vendor_channel_test, settings_that_cannot_be_used_refuse_the_run_before_any_work) {
  struct Case {
    bool support;
    std::string config;
    std::string named;
  };
  const std::string own = "[Host]\nusuario=cliente\nsenha=s\nhost=127.0.0.1\n";
  const std::string upper = key.recipient.substr(0, 4) + "X" + key.recipient.substr(5);
  const std::vector<Case> cases = {
      {true, "[Empresa]\nsigla=Loja/Centro\n", "chave sigla da seção [Empresa]"},
      {false, "[Empresa]\nsigla=Loja Centro\n", "chave sigla da seção [Empresa]"},
      {false, own + "porta=0\n", "chave porta da seção [Host]"},
      {false, own + "porta=vinte e um\n", "chave porta da seção [Host]"},
      {false, own + "tls=talvez\n", "chave tls da seção [Host]"},
      {false, own + "chave=" + upper + "\n", "chave chave da seção [Host]"},
      {false, own + "chave=age1qqqq\n", "chave chave da seção [Host]"},
  };
  AddTable("Clientes.ADT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    frontEnd.support = c.support;
    frontEnd.events.clear();
    WriteConfig(c.config);
    EXPECT_THROW(Execute(), SilentAbort);
    ASSERT_EQ(frontEnd.events.size(), 1u);
    EXPECT_NE(frontEnd.events[0].find(c.named), std::string::npos) << frontEnd.events[0];
    EXPECT_NE(frontEnd.events[0].find("do arquivo ConfigBackup.ini"), std::string::npos);
    EXPECT_EQ(FolderNames(base), std::set<std::string>{"ConfigBackup.ini"}) << "nothing made";
  }
}

// Every customer once uploaded the same name on the same day, overwriting
// each other, and every notice named the same company.
TEST_F(vendor_channel_test, each_customer_names_its_own_upload_and_notice) {
  AddTable("Clientes.ADT");
  const fs::path home = temp.Path() / "support-ftp";
  fs::create_directories(home / "BancoDados");
  FtpServer ftp(home, transmission.supportFtpUser, "xm915384");
  SmtpServer smtp(spool, "norvosystem", "37918459");
  transmission.supportFtpPort = ftp.Port();
  transmission.smtpPort = smtp.Port();
  transmission.supportFtpTls = false;
  transmission.smtpTls = false;
  const fs::path firstBase = base;
  WriteConfig("[Empresa]\nnome=Loja Centro\nsigla=LojaCentro\n");
  Execute();
  base = temp.Path() / "Backup-Filial";
  config = base / "ConfigBackup.ini";
  fs::create_directories(base);
  WriteConfig("[Empresa]\nnome=Loja Filial\nsigla=Loja_Filial\n");
  Execute();

  EXPECT_EQ(
      FolderNames(home / "BancoDados"),
      (std::set<std::string>{"BACKUP_LojaCentro_09122024.zip", "BACKUP_Loja_Filial_09122024.zip"}));
  EXPECT_EQ(Bytes(home / "BancoDados" / "BACKUP_LojaCentro_09122024.zip"),
            Bytes(firstBase / "BACKUP_LojaCentro_09122024.zip"));
  const auto messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(SmtpServer::Field(messages[0], "body").find("Usuário: Loja Centro\n"),
            std::string::npos);
  EXPECT_NE(SmtpServer::Field(messages[1], "body").find("Usuário: Loja Filial\n"),
            std::string::npos);
}
#endif

}  // namespace
}  // namespace quillo::app
