// The Linux package as dpkg sees it: its control data, every file it holds
// with its owner and mode, the systemd units, and an install and a removal
// in a throw-away root (dpkg --root), never in the system the tests run on.
// The service's sandbox is rated by systemd-analyze, and its settings are
// shown to let the job run: the installed command line, as the package's
// user under the service's restrictions, backs up a database folder that
// belongs to another user once the README's steps give it access.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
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
  // From the binaries themselves (dpkg-shlibdeps): what they link; and
  // passwd, whose useradd makes the service's user.
  const std::string depends = Field("Depends");
  for (const char* library : {"libc6", "libcurl4", "libstdc++6", "libqt6widgets6", "passwd"})
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  // One maintainer script, postinst (the user and the folder's owner):
  // nothing else runs as root at install beyond dpkg.
  const std::string info = Output("dpkg-deb -I " + Quoted(kPackage));
  EXPECT_NE(info.find("postinst"), std::string::npos) << info;
  for (const char* script : {"preinst", "prerm", "postrm"})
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
      // The configuration holds the FTP password, the archives the data.
      {"./" + base + "/", "drwx------"},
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

  // The service runs as the package's user, without capabilities, and may
  // write the backup folder only; what it creates is its own alone.
  EXPECT_EQ(service["User"], "quillo");
  EXPECT_EQ(service["CapabilityBoundingSet"], "");
  EXPECT_EQ(service["NoNewPrivileges"], "yes");
  EXPECT_EQ(service["UMask"], "0077");
  EXPECT_EQ(service["ProtectSystem"], "strict");
  EXPECT_EQ(service["ReadWritePaths"], QUILLO_BASE_DIR);
  EXPECT_EQ(service["PrivateTmp"], "yes");
  EXPECT_EQ(service["ProtectHome"], "read-only") << "a database under /home stays readable";

  // The example configuration reads as the program reads it: the sections
  // it documents, every value commented out.
  const std::string example =
      ReadFileText(tree.Path() / "usr/share/doc/quillo-backup/ConfigBackup.example.ini");
  for (const char* line : {"[BancoDados]", ";diretorio=", "[Host]", "[Limpeza]", ";manterDias="})
    EXPECT_NE(example.find(line), std::string::npos) << line;
}

// systemd's own measure of the sandbox, on the unit as packaged: 2.0 or
// below (the unit without a sandbox rated 9.6, "UNSAFE").
TEST_F(deb_contents_test, systemd_analyze_rates_the_service_2_0_or_below) {
  const fs::path unit = tree.Path() / "lib/systemd/system/quillo-backup.service";
  const std::string report =
      Output("systemd-analyze security --offline=yes --no-pager " + Quoted(unit.string()));
  const std::string marker = "Overall exposure level for quillo-backup.service: ";
  const std::size_t at = report.find(marker);
  ASSERT_NE(at, std::string::npos) << report;
  const double exposure = std::stod(report.substr(at + marker.size()));
  EXPECT_LE(exposure, 2.0) << report;
}

// A user list for a throw-away root: root alone, as on a fresh system, so
// the package's postinst has somewhere to add its user.
void SeedUserFiles(const fs::path& root) {
  fs::create_directories(root / "etc");
  quillo::testing::WriteFileText(root / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  quillo::testing::WriteFileText(root / "etc/group", "root:x:0:\n");
  quillo::testing::WriteFileText(root / "etc/shadow", "root:*:19000:0:99999:7:::\n");
  quillo::testing::WriteFileText(root / "etc/gshadow", "root:*::\n");
  fs::permissions(root / "etc/shadow", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(root / "etc/gshadow", fs::perms::owner_read | fs::perms::owner_write);
}

// dpkg for a throw-away root. The libraries are the test machine's, so the
// root's dpkg database is told to ignore the dependencies it does not hold;
// postinst runs outside the root (there is no shell in it) and works on the
// root's files through DPKG_ROOT.
std::string DpkgFor(const fs::path& root) {
  fs::create_directories(root / "var/lib/dpkg/info");
  fs::create_directories(root / "var/lib/dpkg/updates");
  if (!fs::exists(root / "var/lib/dpkg/status")) {
    quillo::testing::WriteFileText(root / "var/lib/dpkg/status", "");
    quillo::testing::WriteFileText(root / "var/lib/dpkg/available", "");
  }
  return "dpkg --root=" + Quoted(root.string()) + " --force-script-chrootless ";
}

struct Account {
  unsigned uid = 0;
  unsigned gid = 0;
  std::string home;
  std::string shell;
};

// An account of a user list (/etc/passwd form); uid 0 when it is not there.
Account FindAccount(const fs::path& passwd, const std::string& name) {
  for (const std::string& line : Lines(ReadFileText(passwd))) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    if (fields.size() == 7 && fields[0] == name)
      return {static_cast<unsigned>(std::stoul(fields[2])),
              static_cast<unsigned>(std::stoul(fields[3])), fields[5], fields[6]};
  }
  return {};
}

// The README's commands in its shell blocks that contain `needle`, one per
// line, without their `sudo`.
std::vector<std::string> ReadmeCommands(const std::string& needle) {
  std::vector<std::string> commands;
  bool in_shell = false;
  for (const std::string& line : Lines(ReadFileText(fs::path(QUILLO_SOURCE_DIR) / "README.md"))) {
    if (line.rfind("```", 0) == 0) {
      in_shell = line == "```sh";
      continue;
    }
    if (!in_shell || line.find(needle) == std::string::npos) continue;
    std::string command = line.substr(0, line.find('#'));
    if (command.rfind("sudo ", 0) == 0) command = command.substr(5);
    commands.push_back(Trimmed(command));
  }
  return commands;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

unsigned Mode(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("no " + path.string());
  return info.st_mode & 07777;
}

unsigned Owner(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("no " + path.string());
  return info.st_uid;
}

// Installed into a throw-away root and removed again by dpkg itself.
// postinst gives the root, never the test machine, the service's user, and
// the backup folder to it.
TEST(deb_install_test, installs_into_a_throwaway_root_and_removal_keeps_the_users_files) {
  if (::geteuid() != 0) GTEST_SKIP() << "postinst gives the backup folder to its user: needs root";
  TempFolder root;
  SeedUserFiles(root.Path());
  const std::string dpkg = DpkgFor(root.Path());

  Output(dpkg + "--force-depends -i " + Quoted(kPackage));
  EXPECT_NE(Output(dpkg + "-s quillo-backup").find("Status: install ok installed"),
            std::string::npos);
  EXPECT_EQ(Output(Quoted((root.Path() / "usr/bin/quillo-backup-cli").string()) + " --version"),
            "quillo-backup-cli " QUILLO_VERSION "\n");
  const fs::path backup = root.Path() / fs::path(QUILLO_BASE_DIR).relative_path();
  ASSERT_TRUE(fs::is_directory(backup));

  // A system user without a shell, made in the root's user list only.
  const Account quillo = FindAccount(root.Path() / "etc/passwd", "quillo");
  ASSERT_NE(quillo.uid, 0u) << ReadFileText(root.Path() / "etc/passwd");
  EXPECT_LT(quillo.uid, 1000u) << "a system user";
  EXPECT_EQ(quillo.shell, "/usr/sbin/nologin");
  EXPECT_EQ(quillo.home, QUILLO_BASE_DIR);
  EXPECT_NE(ReadFileText(root.Path() / "etc/group").find("quillo:x:" + std::to_string(quillo.gid)),
            std::string::npos);
  EXPECT_EQ(FindAccount("/etc/passwd", "quillo").uid, 0u) << "the test machine got the user";
  // The backup folder is the service user's and no one else's.
  EXPECT_EQ(Owner(backup), quillo.uid);
  EXPECT_EQ(Mode(backup), 0700u);

  // The README's step for the configuration, in the root: the example
  // becomes the service user's, readable by it alone.
  const std::vector<std::string> steps = ReadmeCommands("ConfigBackup.example.ini /");
  ASSERT_EQ(steps.size(), 1u);
  std::string step = steps[0];
  EXPECT_EQ(step.rfind("install -m 600 -o quillo -g quillo ", 0), 0u) << step;
  step = Replaced(step, "-o quillo -g quillo",
                  "-o " + std::to_string(quillo.uid) + " -g " + std::to_string(quillo.gid));
  step = Replaced(step, " /", " " + root.Path().string() + "/");
  Output(step);
  const fs::path config = backup / "ConfigBackup.ini";
  EXPECT_EQ(Mode(config), 0600u);
  EXPECT_EQ(Owner(config), quillo.uid);
  EXPECT_NE(ReadFileText(config).find("[BancoDados]"), std::string::npos);

  // Installed again over itself, the user is not made twice.
  Output(dpkg + "--force-depends -i " + Quoted(kPackage));
  const std::string users = ReadFileText(root.Path() / "etc/passwd");
  EXPECT_EQ(users.find("quillo:"), users.rfind("quillo:")) << users;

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

// A folder under the build folder, removed at the end: the sandbox below
// lays a fresh /tmp over the system's, which would hide a TempFolder.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = std::string(QUILLO_SCRATCH_DIR) + "/sandbox-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The settings of the packaged service permit the night's job. There is no
// systemd to start the unit here, so its restrictions are laid on by hand,
// read from the unit as installed: a mount namespace where every file system
// is read-only but the ReadWritePaths folder (ProtectSystem=strict,
// ProtectHome=read-only), a fresh /tmp (PrivateTmp), a /proc of processes
// only, others' hidden (ProcSubset=pid, ProtectProc=invisible); then the
// command line of ExecStart runs as User= with its own group only, no
// capabilities (CapabilityBoundingSet= empty), no new privileges and the
// unit's UMask. The system call filter and the address families are not
// laid on: only systemd does that.
TEST(deb_service_test, service_user_backs_up_another_users_database_after_the_readme_steps) {
  if (::geteuid() != 0) GTEST_SKIP() << "mount namespaces and other users need root";
  ScratchFolder scratch;
  fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  const fs::path root = scratch.Path() / "root";
  SeedUserFiles(root);
  Output(DpkgFor(root) + "--force-depends -i " + Quoted(kPackage));
  const Account quillo = FindAccount(root / "etc/passwd", "quillo");
  ASSERT_NE(quillo.uid, 0u);

  auto unit = UnitSettings(root / "lib/systemd/system/quillo-backup.service");
  ASSERT_EQ(unit["User"], "quillo");
  ASSERT_EQ(unit["CapabilityBoundingSet"], "");
  ASSERT_EQ(unit["NoNewPrivileges"], "yes");
  const fs::path backup = root / fs::path(unit["ReadWritePaths"]).relative_path();
  ASSERT_TRUE(fs::is_directory(backup)) << backup;

  // The database folder of another user (uid 4711), readable by its owner
  // and group only, as a database server's usually is.
  const fs::path database = scratch.Path() / "dados";
  fs::create_directory(database);
  const std::map<std::string, std::string> tables = {
      {"Clientes.ADT", "clientes: Ana, Bruno, Carla"},
      {"Clientes.ADI", "indice dos clientes"},
      {"Vendas.ADM", "memorandos das vendas"}};
  for (const auto& [name, text] : tables) quillo::testing::WriteFileText(database / name, text);
  Output("chown -R 4711:4711 " + Quoted(database.string()) + " && chmod 0750 " +
         Quoted(database.string()) + " && chmod 0640 " + Quoted(database.string()) + "/*");

  // The configuration as the README's step leaves it: the service user's,
  // readable by it alone.
  const fs::path config = backup / "ConfigBackup.ini";
  quillo::testing::WriteFileText(config, "[BancoDados]\ndiretorio=" + database.string() + "\n");
  Output("chown " + std::to_string(quillo.uid) + ":" + std::to_string(quillo.gid) + " " +
         Quoted(config.string()) + " && chmod 0600 " + Quoted(config.string()));

  // The night's run, under the unit's restrictions.
  const std::string exec = unit["ExecStart"];
  ASSERT_EQ(exec.find(' '), std::string::npos) << "arguments of ExecStart: " << exec;
  const std::string program = (root / fs::path(exec).relative_path()).string();
  const std::string run =
      "setpriv --reuid=" + std::to_string(quillo.uid) + " --regid=" + std::to_string(quillo.gid) +
      " --clear-groups --no-new-privs --bounding-set=-all --inh-caps=-all --ambient-caps=-all"
      " sh -c " +
      Quoted("umask " + unit["UMask"] + " && exec " + Quoted(program) + " --quiet --base-dir " +
             Quoted(backup.string()));
  const std::string sandbox =
      "set -e\n"
      "mount --make-rprivate /\n"
      "mount --bind \"$1\" \"$1\"\n"
      "awk '{ print $5 }' /proc/self/mountinfo | while read -r m; do\n"
      "  case \"$m\" in /proc|/proc/*|/sys|/sys/*|/dev|/dev/*|\"$1\") continue;; esac\n"
      "  mount -o remount,bind,ro \"$m\"\n"
      "done\n"
      "mount -t tmpfs -o mode=1777 tmpfs /tmp\n"
      "mount -t proc -o subset=pid,hidepid=invisible proc /proc\n"
      "shift\n"
      "exec sh -c \"$1\"\n";
  const auto sandboxed = [&] {
    return RunShell("unshare --mount --pid --fork sh -c " + Quoted(sandbox) + " sandbox " +
                    Quoted(backup.string()) + " " + Quoted(run));
  };
  const auto archives = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(backup)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("BACKUP_Quillo_", 0) == 0 && entry.path().extension() == ".zip")
        found.push_back(entry.path());
    }
    return found;
  };

  // Before the README's steps the service user cannot read the database:
  // the run fails, naming the folder, and makes no archive.
  const quillo::testing::CommandResult refused = sandboxed();
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find(database.string()), std::string::npos) << refused.output;
  EXPECT_TRUE(archives().empty());

  // The README's steps: an access list for the user quillo (uid of the
  // root's user list here, which the test machine does not know by name).
  const std::vector<std::string> steps = ReadmeCommands("setfacl");
  ASSERT_FALSE(steps.empty()) << "README: no setfacl step";
  for (std::string step : steps) {
    ASSERT_NE(step.find("/srv/quillo/dados"), std::string::npos) << step;
    step = Replaced(step, "u:quillo:", "u:" + std::to_string(quillo.uid) + ":");
    step = Replaced(step, "/srv/quillo/dados", database.string());
    Output(step);
  }

  const quillo::testing::CommandResult made = sandboxed();
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::vector<fs::path> day = archives();
  ASSERT_EQ(day.size(), 1u);
  // The archive is the service user's alone and holds every table.
  EXPECT_EQ(Owner(day[0]), quillo.uid);
  EXPECT_EQ(Mode(day[0]) & 077, 0u);
  const std::string listing = Output("unzip -Z1 " + Quoted(day[0].string()));
  for (const auto& [name, text] : tables)
    EXPECT_NE(listing.find(name), std::string::npos) << listing;
  EXPECT_EQ(Output("unzip -p " + Quoted(day[0].string()) + " Clientes.ADT"),
            tables.at("Clientes.ADT"));
  // Nothing was written into the database folder.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(database)) ++count;
  EXPECT_EQ(count, tables.size());
}

}  // namespace
