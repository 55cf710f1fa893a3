// The Linux package as dpkg sees it: its control data, every file it holds
// with its owner and mode, the systemd units, and an install and a removal
// in a throw-away root (dpkg --root), never in the system the tests run on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using quillo::testing::ReadFileText;
using quillo::testing::RunShell;
using quillo::testing::TempFolder;

const std::string kPackage = QUILLO_DEB;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command that must succeed; gives its output.
std::string Output(const std::string& command) {
  const quillo::testing::CommandResult result = RunShell(command);
  EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
  return result.output;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string Field(const std::string& name) {
  return Trimmed(Output("dpkg-deb -f " + Quoted(kPackage) + " " + name));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The settings of a unit file, "Key=value" lines, by key (the last counts,
// as systemd reads them).
std::map<std::string, std::string> UnitSettings(const fs::path& file) {
  std::map<std::string, std::string> settings;
  for (const std::string& line : Lines(ReadFileText(file))) {
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

TEST(deb_package_test, control_data_names_the_package_and_its_libraries) {
  EXPECT_EQ(Field("Package"), "quillo-backup");
  EXPECT_EQ(Field("Version"), QUILLO_VERSION);
  EXPECT_EQ(Field("Architecture"), Trimmed(Output("dpkg --print-architecture")));
  EXPECT_EQ(Field("Section"), "admin");
  EXPECT_NE(Field("Maintainer").find('@'), std::string::npos);
  EXPECT_FALSE(Field("Description").empty());
  // From the binaries themselves (dpkg-shlibdeps): what they link.
  const std::string depends = Field("Depends");
  for (const char* library : {"libc6", "libcurl4", "libstdc++6", "libqt6widgets6"})
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  // No maintainer scripts: nothing runs as root at install beyond dpkg.
  const std::string info = Output("dpkg-deb -I " + Quoted(kPackage));
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
    EXPECT_EQ(info.find(script), std::string::npos) << info;
}

TEST(deb_package_test, holds_the_programs_units_example_and_backup_folder_owned_by_root) {
  // path -> mode column of `dpkg-deb -c`
  const std::string base = fs::path(QUILLO_BASE_DIR).relative_path().string();
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/quillo-backup", "-rwxr-xr-x"},
      {"./usr/bin/quillo-backup-cli", "-rwxr-xr-x"},
      {"./usr/bin/quillo-zip", "-rwxr-xr-x"},
      {"./lib/systemd/system/quillo-backup.service", "-rw-r--r--"},
      {"./lib/systemd/system/quillo-backup.timer", "-rw-r--r--"},
      {"./usr/share/doc/quillo-backup/ConfigBackup.example.ini", "-rw-r--r--"},
      {"./usr/share/doc/quillo-backup/README.md", "-rw-r--r--"},
      {"./" + base + "/", "drwxr-xr-x"},
  };
  std::map<std::string, std::string> found;
  for (const std::string& line : Lines(Output("dpkg-deb -c " + Quoted(kPackage)))) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    found[path] = mode;
  }
  for (const auto& [path, mode] : expected) {
    ASSERT_TRUE(found.count(path)) << path << " is missing";
    EXPECT_EQ(found[path], mode) << path;
  }
  // Nothing outside the places above (and the folders leading to them).
  for (const auto& [path, mode] : found) {
    if (mode[0] == 'd') continue;
    EXPECT_TRUE(expected.count(path)) << "unexpected " << path;
  }
}

class deb_contents_test : public ::testing::Test {
 protected:
  deb_contents_test() { Output("dpkg-deb -x " + Quoted(kPackage) + " " + Quoted(tree.Path())); }
  TempFolder tree;
};

// The timer starts the service every night, also after a night the machine
// was off; the service runs the command line that the package installs.
TEST_F(deb_contents_test, timer_runs_the_installed_command_line_nightly) {
  const fs::path units = tree.Path() / "lib/systemd/system";
  auto service = UnitSettings(units / "quillo-backup.service");
  auto timer = UnitSettings(units / "quillo-backup.timer");
  EXPECT_EQ(service["Type"], "oneshot");
  const std::string program = service["ExecStart"].substr(0, service["ExecStart"].find(' '));
  EXPECT_EQ(program, "/usr/bin/quillo-backup-cli");
  EXPECT_EQ(access((tree.Path() / program.substr(1)).c_str(), X_OK), 0) << program;
  EXPECT_EQ(service["SuccessExitStatus"], "3") << "another run under way is no failure";
  EXPECT_EQ(timer["OnCalendar"], "*-*-* 22:00:00");
  EXPECT_EQ(timer["Persistent"], "true");
  EXPECT_EQ(timer["WantedBy"], "timers.target");
  EXPECT_EQ(timer.count("Unit"), 0u) << "the timer starts the service of its own name";

  // The example configuration reads as the program reads it: the sections
  // it documents, every value commented out.
  const std::string example =
      ReadFileText(tree.Path() / "usr/share/doc/quillo-backup/ConfigBackup.example.ini");
  for (const char* line : {"[BancoDados]", ";diretorio=", "[Host]", "[Limpeza]", ";manterDias="})
    EXPECT_NE(example.find(line), std::string::npos) << line;
}

// Installed into a throw-away root and removed again by dpkg itself. The
// libraries are the test machine's, so the root's dpkg database is told to
// ignore the dependencies it does not hold.
TEST(deb_install_test, installs_into_a_throwaway_root_and_removal_keeps_the_users_files) {
  TempFolder root;
  const std::string dpkg = "dpkg --root=" + Quoted(root.Path()) + " --force-not-root ";
  fs::create_directories(root.Path() / "var/lib/dpkg/info");
  fs::create_directories(root.Path() / "var/lib/dpkg/updates");
  quillo::testing::WriteFileText(root.Path() / "var/lib/dpkg/status", "");
  quillo::testing::WriteFileText(root.Path() / "var/lib/dpkg/available", "");

  Output(dpkg + "--force-depends -i " + Quoted(kPackage));
  EXPECT_NE(Output(dpkg + "-s quillo-backup").find("Status: install ok installed"),
            std::string::npos);
  EXPECT_EQ(Output(Quoted((root.Path() / "usr/bin/quillo-backup-cli").string()) + " --version"),
            "quillo-backup-cli " QUILLO_VERSION "\n");
  const fs::path backup = root.Path() / fs::path(QUILLO_BASE_DIR).relative_path();
  ASSERT_TRUE(fs::is_directory(backup));

  // The user's configuration and archives stay when the package goes.
  quillo::testing::WriteFileText(backup / "ConfigBackup.ini", "[BancoDados]\ndiretorio=/dados\n");
  quillo::testing::WriteFileText(backup / "BACKUP_Quillo_09122024.zip", "an archive");
  Output(dpkg + "-r quillo-backup");
  for (const char* gone : {"usr/bin/quillo-backup", "usr/bin/quillo-backup-cli",
                           "usr/bin/quillo-zip", "lib/systemd/system/quillo-backup.timer"})
    EXPECT_FALSE(fs::exists(root.Path() / gone)) << gone;
  EXPECT_EQ(ReadFileText(backup / "ConfigBackup.ini"), "[BancoDados]\ndiretorio=/dados\n");
  EXPECT_EQ(ReadFileText(backup / "BACKUP_Quillo_09122024.zip"), "an archive");
}

}  // namespace
