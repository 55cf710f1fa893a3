// quillo-backup-cli run as a program, the way a scheduled job runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/profile_file.h"
#include "tests/archive/zip_test_support.h"
#include "tests/net/loopback_servers.h"

namespace {

namespace fs = std::filesystem;
using quillo::test::FtpServer;
using quillo::test::ReadFileText;
using quillo::test::TempFolder;
using quillo::test::WriteFileText;

std::string RegexEscaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The closing summary of a successful run: the archive's name, entries and
// size as they are on disk, where it went, and some time taken.
std::regex SummaryPattern(const fs::path& archive, std::size_t entries,
                          const std::string& destination) {
  return std::regex(RegexEscaped("Resumo: " + archive.filename().string() + ", " +
                                 std::to_string(entries) + " entradas, " +
                                 std::to_string(fs::file_size(archive)) + " bytes, destino " +
                                 destination + ", ") +
                    "[0-9]+,[0-9] s\n");
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class backup_cli_test : public ::testing::Test {
 protected:
  // Runs the program in the C locale with `environment` ("NAME=value"),
  // under `wrapper` (a program that runs it) when given. Transfers are tried
  // again after a millisecond instead of seconds.
  Outcome Run(const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {},
              const std::vector<std::string>& wrapper = {}) {
    const fs::path out = temp.Path() / "stdout";
    const fs::path err = temp.Path() / "stderr";
    const int status = std::system(Command(arguments, environment, wrapper, out, err).c_str());
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFileText(out);
    outcome.err = ReadFileText(err);
    return outcome;
  }

  std::string Command(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      const std::vector<std::string>& wrapper, const fs::path& out,
                      const fs::path& err) const {
    std::string command = "env LC_ALL=C QUILLO_RETRY_PAUSE_MS=1";
    for (const std::string& setting : environment) command += " " + Quoted(setting);
    for (const std::string& word : wrapper) command += " " + Quoted(word);
    command += " " + Quoted(QUILLO_BACKUP_CLI);
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    return command + " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
  }

  std::vector<fs::path> Archives() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(base)) {
      const std::string name = entry.path().filename();
      if (name.rfind("BACKUP_Quillo_", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

  TempFolder temp;
  fs::path base = temp.Path() / "Backup";
  fs::path database = temp.Path() / "Dados";
};

TEST_F(backup_cli_test, help_goes_to_stdout_and_succeeds) {
  const Outcome outcome = Run({"--help"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out.rfind("uso: quillo-backup-cli [--base-dir PASTA]", 0), 0u) << outcome.out;
  EXPECT_TRUE(outcome.err.empty());
}

// What a scheduled job's author looks up, in Portuguese with its accents:
// every option (their names stay as they are) and every exit status.
TEST_F(backup_cli_test, help_names_every_option_and_exit_status) {
  const Outcome outcome = Run({"--help"});
  for (const char* text :
       {"--base-dir PASTA", "--support ", "--comment TEXTO", "-q, --quiet", "--version",
        "-h, --help", "PASTA/BackupQuillo.log", "envia o arquivo ao suporte técnico",
        "obrigatório com --support", "mostra esta ajuda", "Código de saída: 0 quando",
        "1 em caso de erro", "2 em caso de uso incorreto", "3 quando outro backup está"})
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  // No line is wider than a console's 80 columns (counting characters, not
  // the bytes of the accented ones).
  std::size_t column = 0;
  for (const char c : outcome.out) {
    if (c == '\n') {
      column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      EXPECT_LT(++column, 80u) << outcome.out;
    }
  }
}

TEST_F(backup_cli_test, version_goes_to_stdout_and_does_nothing_else) {
  const Outcome outcome = Run({"--version", "--base-dir", base.string()});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(
      std::regex_match(outcome.out, std::regex("quillo-backup-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << outcome.out;
  EXPECT_TRUE(outcome.err.empty());
  EXPECT_FALSE(fs::exists(base));
}

// Quiet: a success prints nothing at all; a failure still says why.
TEST_F(backup_cli_test, quiet_run_prints_errors_only) {
  fs::create_directories(database);
  fs::create_directories(base);
  WriteFileText(database / "Clientes.ADT", std::string(5000, 'c'));
  WriteFileText(base / "ConfigBackup.ini", "[BancoDados]\ndiretorio=" + database.string() + "\n");
  for (const char* option : {"--quiet", "-q"}) {
    const Outcome outcome = Run({option, "--base-dir", base.string()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    EXPECT_TRUE(outcome.err.empty()) << outcome.err;
    ASSERT_EQ(Archives().size(), 1u);
  }
  // Without it the same run ends with its message and the summary, the
  // archive staying in the backup folder.
  const Outcome loud = Run({"--base-dir", base.string()});
  const std::string done = "Backup realizado com sucesso!\n";
  ASSERT_EQ(loud.out.rfind(done, 0), 0u) << loud.out;
  EXPECT_TRUE(
      std::regex_match(loud.out.substr(done.size()),
                       SummaryPattern(Archives()[0], 1, (base / "").string() + " (não enviado)")))
      << loud.out;

  fs::remove_all(database);
  const Outcome failed = Run({"--quiet", "--base-dir", base.string()});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(failed.out.empty());
  EXPECT_EQ(failed.err,
            "O diretório do banco de dados (" + database.string() + ") não foi encontrado!\n");
}

TEST_F(backup_cli_test, bad_usage_exits_with_two_says_why_in_portuguese_and_does_nothing) {
  struct UsageCase {
    std::vector<std::string> arguments;
    std::string why;
  };
  const std::vector<UsageCase> cases = {
      {{"--bogus"}, "argumento inesperado: --bogus"},
      {{"--base-dir"}, "falta o valor de --base-dir"},
      {{"--base-dir", base.string(), "extra"}, "argumento inesperado: extra"},
      {{"--comment", "sem modo suporte", "--base-dir", base.string()},
       "--comment só vale com --support"},
      {{"--support", "--comment"}, "falta o valor de --comment"},
      {{"--base-dir", ""}, "--base-dir precisa do nome de uma pasta"},
  };
  const Outcome help = Run({"--help"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    // The reason, then the same text --help shows.
    EXPECT_EQ(outcome.err, "quillo-backup-cli: " + c.why + "\n" + help.out);
    EXPECT_TRUE(outcome.out.empty());
  }
  EXPECT_FALSE(fs::exists(base));
}

TEST_F(backup_cli_test, refused_runs_exit_with_one_and_say_why_on_stderr) {
  Outcome outcome = Run({"--base-dir", base.string()});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err,
            "Não existe nenhum diretório do banco de dados configurado! Escreva a pasta do banco "
            "de dados na linha diretorio da seção [BancoDados] do arquivo " +
                (base / "ConfigBackup.ini").string() + ".\n");
  EXPECT_TRUE(outcome.out.empty());

  fs::create_directories(database);
  WriteFileText(base / "ConfigBackup.ini", "[BancoDados]\ndiretorio=" + database.string() + "\n");
  outcome = Run({"--base-dir", base.string(), "--support"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err, "É necessário digitar um comentário!\n");
  EXPECT_TRUE(Archives().empty());
}

TEST_F(backup_cli_test, backup_uploaded_to_the_customers_server_exits_with_zero) {
  fs::create_directories(database);
  fs::create_directories(base);
  WriteFileText(database / "Clientes.ADT", std::string(50000, 'c'));
  WriteFileText(database / "Cep_SP.ADT", "postal codes");
  const fs::path home = temp.Path() / "ftp";
  fs::create_directories(home / "backups");
  FtpServer server(home, "cliente", "segredo");
  WriteFileText(base / "ConfigBackup.ini",
                "[BancoDados]\ndiretorio=" + database.string() +
                    "\n[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\n"
                    "diretorio=backups\nporta=" +
                    std::to_string(server.Port()) + "\n");

  const Outcome outcome = Run({"--base-dir", base.string()});

  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  const std::string done = "Backup realizado com sucesso!\n";
  ASSERT_EQ(outcome.out.rfind(done, 0), 0u) << outcome.out;
  EXPECT_TRUE(outcome.err.empty()) << "no progress drawn when stderr is not a terminal";
  const std::vector<fs::path> archives = Archives();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      outcome.out.substr(done.size()),
      SummaryPattern(archives[0], 1, "ftp://127.0.0.1/backups/" + archives[0].filename().string())))
      << outcome.out;
  EXPECT_EQ(ReadFileText(home / "backups" / archives[0].filename()), ReadFileText(archives[0]));
  EXPECT_NE(ReadFileText(base / "ConfigBackup.ini").find("Resultado=S"), std::string::npos);

  // The same server refusing the password: an error on stderr, exit 1.
  WriteFileText(base / "ConfigBackup.ini",
                "[BancoDados]\ndiretorio=" + database.string() +
                    "\n[Host]\nusuario=cliente\nsenha=errada\nhost=127.0.0.1\nporta=" +
                    std::to_string(server.Port()) + "\n");
  const Outcome refused = Run({"--base-dir", base.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "O servidor FTP 127.0.0.1 recusou o usuário ou a senha (resposta do servidor: \"530 "
            "Authentication failed.\"). Confira o usuário (usuario) e a senha (senha) em [Host] no "
            "arquivo " +
                (base / "ConfigBackup.ini").string() + ".\n");
  EXPECT_TRUE(refused.out.empty());
}

// --- A backup that never lies -------------------------------------------------

// The customer's own FTP server on loopback and a configuration naming it.
class backup_cli_trust_test : public backup_cli_test {
 protected:
  backup_cli_trust_test() {
    fs::create_directories(base);
    fs::create_directories(home / "backups");
  }

  void StartServer(const std::vector<std::string>& faults = {}) {
    server = std::make_unique<FtpServer>(home, "cliente", "segredo", faults);
  }

  void WriteConfig(const std::string& databaseFolder) const {
    WriteFileText(base / "ConfigBackup.ini",
                  "[BancoDados]\ndiretorio=" + databaseFolder +
                      "\n[Host]\nusuario=cliente\nsenha=segredo\nhost=127.0.0.1\n"
                      "diretorio=backups\n");
  }

  // The customer's server listens on a port of the test's: [Host] porta.
  void SetOwnServerPort(int port) const {
    quillo::app::ProfileFile(base / "ConfigBackup.ini")
        .WriteString("Host", "porta", std::to_string(port));
  }

  std::map<std::string, std::string> AddTables() {
    std::map<std::string, std::string> tables;
    fs::create_directories(database);
    for (const char* name : {"Clientes.ADT", "Clientes.ADI", "Clientes.ADM", "Produtos.ADT",
                             "Produtos.ADI", "Vendas.ADT"}) {
      tables[name] = std::string(name) + "\n" + std::string(60000, name[0]);
      WriteFileText(database / name, tables[name]);
    }
    return tables;
  }

  // The entries of an archive as Python's zipfile extracts them.
  std::map<std::string, std::string> Entries(const fs::path& archive) const {
    const fs::path out = temp.Path() / "extracted";
    fs::remove_all(out);
    const std::string command =
        "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "assert z.testzip() is None; z.extractall(sys.argv[2])' " +
        Quoted(archive.string()) + " " + Quoted(out.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << archive;
    std::map<std::string, std::string> entries;
    if (!fs::exists(out)) return entries;
    for (const auto& entry : fs::directory_iterator(out))
      entries[entry.path().filename()] = ReadFileText(entry.path());
    return entries;
  }

  std::string Config() const { return ReadFileText(base / "ConfigBackup.ini"); }

  fs::path home = temp.Path() / "ftp";
  std::unique_ptr<FtpServer> server;
};

struct FolderCase {
  const char* name;
  std::function<std::string(const fs::path& database)> make;  // gives the setting
  std::vector<std::string> wrapper;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

class backup_cli_folder_test : public backup_cli_trust_test,
                               public ::testing::WithParamInterface<FolderCase> {};

// A database folder that is missing (unmounted), misspelt, unreadable or
// empty gave an empty archive that was uploaded and recorded as a backup.
TEST_P(backup_cli_folder_test, run_without_database_files_fails_naming_the_folder) {
  const FolderCase& c = GetParam();
  const std::string folder = c.make(database);
  StartServer();
  WriteConfig(folder);

  SetOwnServerPort(server->Port());
  const Outcome outcome = Run({"--base-dir", base.string()}, {}, c.wrapper);
  if (fs::exists(database)) fs::permissions(database, fs::perms::owner_all);

  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_NE(outcome.err.find("(" + folder + ")"), std::string::npos) << outcome.err;
  EXPECT_TRUE(outcome.out.empty()) << outcome.out;
  EXPECT_TRUE(Archives().empty());
  EXPECT_TRUE(fs::is_empty(home / "backups"));
  EXPECT_EQ(server->Log().find("logged in"), std::string::npos);
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
}

// Root reads every folder; without its override the permissions count.
std::vector<std::string> WithoutRootsOverride() {
  if (::geteuid() != 0) return {};
  return {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

INSTANTIATE_TEST_SUITE_P(folders, backup_cli_folder_test,
                         ::testing::Values(FolderCase{"missing",
                                                      [](const fs::path& d) {
                                                        fs::remove_all(d);
                                                        return d.string();
                                                      },
                                                      {}},
                                           FolderCase{"misspelt",
                                                      [](const fs::path& d) {
                                                        fs::create_directories(d);
                                                        WriteFileText(d / "Clientes.ADT",
                                                                      "a table");
                                                        return (d.parent_path() / "dados").string();
                                                      },
                                                      {}},
                                           FolderCase{"unreadable",
                                                      [](const fs::path& d) {
                                                        fs::create_directories(d);
                                                        WriteFileText(d / "Clientes.ADT",
                                                                      "a table");
                                                        fs::permissions(d, fs::perms::none);
                                                        return d.string();
                                                      },
                                                      WithoutRootsOverride()},
                                           FolderCase{"empty",
                                                      [](const fs::path& d) {
                                                        fs::create_directories(d);
                                                        return d.string();
                                                      },
                                                      {}}),
                         [](const ::testing::TestParamInfo<FolderCase>& param) {
                           return std::string(param.param.name);
                         });

// A program started in the background; waited for when the object goes.
class Background {
 public:
  explicit Background(const std::string& command) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Background() { Wait(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  int Wait() {
    if (pid_ <= 0) return exitCode_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// Two runs overlapping (the window and a scheduled run): the second deleted
// the first's staged copies and the first reported success with an archive
// missing them. Now the second refuses at once and changes nothing.
TEST_F(backup_cli_trust_test, second_run_refuses_while_the_first_is_under_way) {
  const auto tables = AddTables();
  WriteConfig(database.string());
  // The first run's archive is made, and it hangs on a server that never
  // greets it, holding the backup folder all the while.
  auto silent = std::make_unique<quillo::test::SilentServer>();
  const int port = silent->Port();
  SetOwnServerPort(port);
  Background first(Command({"--base-dir", base.string()}, {}, {}, temp.Path() / "first.out",
                           temp.Path() / "first.err"));
  ASSERT_TRUE(silent->WaitForClient(std::chrono::seconds(120)));
  const std::vector<fs::path> archives = Archives();
  ASSERT_EQ(archives.size(), 1u);
  const std::string archived = ReadFileText(archives[0]);

  SetOwnServerPort(port);
  const Outcome second = Run({"--base-dir", base.string()}, {});

  EXPECT_EQ(second.exitCode, 3) << "another run under way is told apart from an error";
  EXPECT_EQ(second.err,
            "Já existe um backup em andamento! Aguarde o término dele e tente novamente.\n");
  EXPECT_TRUE(second.out.empty());
  EXPECT_EQ(ReadFileText(archives[0]), archived) << "the second run changed the archive";
  EXPECT_EQ(Entries(archives[0]), tables);

  // The server goes away unanswered: the first run fails, recording nothing.
  silent.reset();
  EXPECT_EQ(first.Wait(), 1);
  EXPECT_FALSE(ReadFileText(temp.Path() / "first.err").empty());
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
}

struct TransferCase {
  const char* name;
  std::vector<std::string> faults;
  std::string named;  // in the error, when the run's own check caught it
};

void PrintTo(const TransferCase& c, std::ostream* out) {
  *out << c.name;
}

class backup_cli_transfer_test : public backup_cli_trust_test,
                                 public ::testing::WithParamInterface<TransferCase> {};

// An FTP session dropped right after login made the run skip the upload and
// report success; a server that kept less than it was sent, too.
TEST_P(backup_cli_transfer_test, upload_the_server_does_not_confirm_fails_the_run) {
  const TransferCase& c = GetParam();
  AddTables();
  StartServer(c.faults);
  WriteConfig(database.string());

  SetOwnServerPort(server->Port());
  const Outcome outcome = Run({"--base-dir", base.string()}, {});

  EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
  EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
  EXPECT_FALSE(outcome.err.empty());
  EXPECT_TRUE(outcome.out.empty()) << outcome.out;
  EXPECT_EQ(Config().find("Resultado"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    faults, backup_cli_transfer_test,
    ::testing::Values(TransferCase{"session_dropped_after_login", {"--drop-after-login"}, ""},
                      TransferCase{"stored_file_cut_short",
                                   {"--truncate-stored", "1"},
                                   "o envio ficou incompleto"}),
    [](const ::testing::TestParamInfo<TransferCase>& param) {
      return std::string(param.param.name);
    });

// A day archive cut short (a run killed while writing it) failed every later
// run of the day. Now it is kept aside and a new archive holds every file.
TEST_F(backup_cli_trust_test, damaged_day_archive_is_set_aside_and_made_anew) {
  auto tables = AddTables();
  StartServer();
  WriteConfig(database.string());
  SetOwnServerPort(server->Port());
  ASSERT_EQ(Run({"--base-dir", base.string()}, {}).exitCode, 0);
  ASSERT_EQ(Archives().size(), 1u);
  const fs::path archive = Archives()[0];
  fs::resize_file(archive, fs::file_size(archive) / 2);
  const std::string damaged = ReadFileText(archive);
  tables["Novos.ADM"] = "a new table";
  WriteFileText(database / "Novos.ADM", tables["Novos.ADM"]);

  SetOwnServerPort(server->Port());
  const Outcome outcome = Run({"--base-dir", base.string()}, {});

  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::vector<fs::path> aside;
  for (const fs::path& path : Archives())
    if (path != archive) aside.push_back(path);
  ASSERT_EQ(aside.size(), 1u);
  const std::string stem = archive.stem().string();
  EXPECT_TRUE(std::regex_match(aside[0].filename().string(),
                               std::regex(stem + "\\.danificado-[0-9]{6}\\.zip")))
      << aside[0];
  EXPECT_EQ(ReadFileText(aside[0]), damaged);
  const std::string messages =
      "O arquivo de backup de hoje estava danificado e foi guardado como " +
      aside[0].filename().string() +
      ". Um novo arquivo de backup foi feito com todos os arquivos.\n"
      "Backup realizado com sucesso!\n";
  ASSERT_EQ(outcome.out.rfind(messages, 0), 0u) << outcome.out;
  EXPECT_TRUE(
      std::regex_match(outcome.out.substr(messages.size()),
                       SummaryPattern(archive, tables.size(),
                                      "ftp://127.0.0.1/backups/" + archive.filename().string())))
      << outcome.out;
  EXPECT_EQ(Entries(archive), tables);
  EXPECT_EQ(ReadFileText(home / "backups" / archive.filename()), ReadFileText(archive));
}

// --- Killed runs leave no litter ----------------------------------------------

// Runs killed with SIGKILL leave their temporary files (a whole archive's
// worth each) beside the archive; the next run that holds the folder's lock
// clears them. Twenty kills, half at a random write of the archive (the
// engine's kill points) and half after a random moment (staging included),
// then one clean run: the backup folder holds the archive, the configuration
// and the log, and nothing else.
TEST_F(backup_cli_test, twenty_killed_runs_and_one_clean_run_leave_only_archive_config_and_log) {
  fs::create_directories(database);
  fs::create_directories(base);
  std::map<std::string, std::string> tables;
  for (const char* name : {"Clientes.ADT", "Clientes.ADI", "Clientes.ADM", "Produtos.ADT",
                           "Produtos.ADI", "Vendas.ADT", "Vendas.ADM"}) {
    tables[name] = quillo::archive::testing::RecordLikeText(300000, static_cast<unsigned>(name[0]));
    WriteFileText(database / name, tables[name]);
  }
  WriteFileText(base / "ConfigBackup.ini", "[BancoDados]\ndiretorio=" + database.string() + "\n");
  const std::vector<std::string> arguments = {"--quiet", "--base-dir", base.string()};
  const fs::path out = temp.Path() / "stdout";
  const fs::path err = temp.Path() / "stderr";

  // A run over a database that did not change leaves the day's archive
  // alone and writes nothing; each run here finds one table changed, so it
  // rewrites the archive, as a night after a day's work does.
  int changes = 0;
  const auto changeOneTable = [&] {
    fs::last_write_time(database / "Vendas.ADM", fs::file_time_type::clock::now() -
                                                     std::chrono::hours(1) +
                                                     std::chrono::seconds(2 * ++changes));
  };
  // How many kill points one run passes: the first point it survives, less one.
  const auto killedAt = [&](int point) {
    changeOneTable();
    // The shell reports a child killed by SIGKILL as 128 + 9, unless it
    // was the one killed.
    const int exitCode = Run(arguments, {"QUILLO_KILL_AT=" + std::to_string(point)}).exitCode;
    return exitCode == -1 || exitCode == 128 + SIGKILL;
  };
  ASSERT_TRUE(killedAt(1));
  int low = 1;
  int high = 1 << 16;
  ASSERT_FALSE(killedAt(high)) << "more kill points than expected";
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    (killedAt(middle) ? low : high) = middle;
  }
  ASSERT_GT(low, 10) << "too few kill points to pick from";

  std::mt19937 random(20241209);
  std::size_t leftBehind = 0;
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE(kill);
    if (kill % 2 == 0) {
      const int point = std::uniform_int_distribution<int>(1, low)(random);
      ASSERT_TRUE(killedAt(point)) << point;
    } else {
      changeOneTable();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const std::string command = "exec " + Command(arguments, {}, {}, out, err);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      const int delay = std::uniform_int_distribution<int>(0, 400)(random);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    for (const auto& entry : fs::directory_iterator(base)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("VXQ", 0) == 0 || name.rfind(".quillo-copy-", 0) == 0) ++leftBehind;
    }
  }
  EXPECT_GT(leftBehind, 0u) << "no kill left a temporary file: the test shows nothing";

  const Outcome clean = Run(arguments);
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  const std::vector<fs::path> archives = Archives();
  ASSERT_EQ(archives.size(), 1u);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(base))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{archives[0].filename().string(), "ConfigBackup.ini",
                                          "BackupQuillo.log"}));
  const auto listing = quillo::archive::testing::PythonZipListing(archives[0].string());
  EXPECT_EQ(listing.size(), tables.size());
}

}  // namespace
