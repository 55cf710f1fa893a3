// The Windows installer, silently installed and uninstalled on this
// machine (under Wine: the test prefix): programs, shortcuts, the backup
// folder with its example configuration, the daily task, and what the
// uninstaller must leave alone. It changes the machine, so it runs only in
// a throw-away Wine prefix or a test machine.

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path kBackupFolder = L"C:\\Quillo\\Backup";
const wchar_t* kProduct = L"Backup Quillo";
const char* kPrograms[] = {"quillo-backup.exe", "quillo-backup-cli.exe", "quillo-zip.exe"};

// The installer as the build made it. A path of the build machine's Linux
// file system is reached through Wine's drive Z:.
fs::path Installer() {
  std::wstring path = fs::path(QUILLO_INSTALLER).wstring();
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  return fs::path(path).make_preferred();
}

fs::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  fs::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &found))) result = found;
  CoTaskMemFree(found);
  return result;
}

fs::path InstallFolder() {
  return KnownFolder(FOLDERID_ProgramFiles) / kProduct;
}
fs::path StartMenuShortcut() {
  return KnownFolder(FOLDERID_CommonPrograms) / kProduct / L"Backup Quillo.lnk";
}
fs::path StartupShortcut() {
  return KnownFolder(FOLDERID_Startup) / L"Backup Quillo.lnk";
}
// Task Scheduler keeps each registered task as a file of this name.
fs::path TaskFile() {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  return fs::path(system) / L"Tasks" / kProduct;
}

// Runs a command line and waits for it; its exit code, or -1.
int RunAndWait(const std::wstring& commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

int SilentInstall() {
  return RunAndWait(L"\"" + Installer().wstring() + L"\" /S");
}

// The uninstaller normally copies itself away and returns at once; "_?="
// makes it work in place and return when done (it then leaves only
// itself behind). "_?=" must come last and unquoted.
int SilentUninstall() {
  const fs::path folder = InstallFolder();
  return RunAndWait(L"\"" + (folder / L"uninstall.exe").wstring() + L"\" /S _?=" +
                    folder.wstring());
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Whether `bytes` hold `text` as UTF-8 or as UTF-16 (Task Scheduler writes
// either, Windows the one, Wine the other).
bool HoldsText(const std::string& bytes, const std::string& text) {
  if (bytes.find(text) != std::string::npos) return true;
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return bytes.find(wide) != std::string::npos;
}

// The target of a shell link.
fs::path LinkTarget(const fs::path& link) {
  IShellLinkW* shellLink = nullptr;
  fs::path target;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shellLink)))) {
    return target;
  }
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, 0))) {
      target = path;
    }
    file->Release();
  }
  shellLink->Release();
  return target;
}

bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

class installer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(fs::exists(Installer())) << Installer();
    // A configuration already on this machine is put back at the end.
    const fs::path config = kBackupFolder / "ConfigBackup.ini";
    if (fs::exists(config)) savedConfig_ = ReadBytes(config);
    fs::remove(config);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(InstallFolder(), ignored);
    fs::remove(kBackupFolder / "BACKUP_Quillo_01012026.zip", ignored);
    if (savedConfig_) WriteBytes(kBackupFolder / "ConfigBackup.ini", *savedConfig_);
    CoUninitialize();
  }

 private:
  std::optional<std::string> savedConfig_;
};

TEST_F(installer_test, silent_install_puts_programs_shortcuts_folder_and_task_in_place) {
  ASSERT_EQ(SilentInstall(), 0);

  for (const char* program : kPrograms) {
    EXPECT_TRUE(fs::is_regular_file(InstallFolder() / program)) << program;
    EXPECT_GT(fs::file_size(InstallFolder() / program), 0u) << program;
  }
  EXPECT_TRUE(fs::is_regular_file(InstallFolder() / "uninstall.exe"));

  const fs::path window = InstallFolder() / "quillo-backup.exe";
  ASSERT_TRUE(fs::exists(StartMenuShortcut())) << StartMenuShortcut();
  EXPECT_TRUE(SamePath(LinkTarget(StartMenuShortcut()), window)) << LinkTarget(StartMenuShortcut());
  ASSERT_TRUE(fs::exists(StartupShortcut())) << StartupShortcut();
  EXPECT_TRUE(SamePath(LinkTarget(StartupShortcut()), window)) << LinkTarget(StartupShortcut());

  // The example configuration names the keys the program reads, all
  // commented out, so the first run asks for the database folder.
  const std::string example = ReadBytes(kBackupFolder / "ConfigBackup.ini");
  EXPECT_NE(example.find("[BancoDados]"), std::string::npos) << example;
  EXPECT_NE(example.find(";diretorio="), std::string::npos) << example;
  EXPECT_NE(example.find("[Host]"), std::string::npos) << example;
  EXPECT_EQ(example.find("\ndiretorio="), std::string::npos) << example;

  // Wine's Task Scheduler keeps the task's registration and settings but
  // drops its trigger and its command (stubs there), so only Windows can
  // show that the task runs quillo-backup-cli.exe daily.
  ASSERT_TRUE(fs::exists(TaskFile())) << TaskFile();
  EXPECT_TRUE(HoldsText(ReadBytes(TaskFile()), "Backup Quillo: backup"));

  ASSERT_EQ(SilentUninstall(), 0);
}

TEST_F(installer_test, install_never_replaces_a_configuration_that_exists) {
  fs::create_directories(kBackupFolder);
  const std::string own = "[BancoDados]\r\ndiretorio=D:\\Dados da Loja\r\n";
  WriteBytes(kBackupFolder / "ConfigBackup.ini", own);

  ASSERT_EQ(SilentInstall(), 0);
  EXPECT_EQ(ReadBytes(kBackupFolder / "ConfigBackup.ini"), own);
  ASSERT_EQ(SilentInstall(), 0);  // again, over itself
  EXPECT_EQ(ReadBytes(kBackupFolder / "ConfigBackup.ini"), own);

  ASSERT_EQ(SilentUninstall(), 0);
}

TEST_F(installer_test, silent_uninstall_removes_programs_shortcuts_and_task_and_keeps_backups) {
  ASSERT_EQ(SilentInstall(), 0);
  const std::string config = "[BancoDados]\r\ndiretorio=C:\\Dados\r\n";
  WriteBytes(kBackupFolder / "ConfigBackup.ini", config);
  WriteBytes(kBackupFolder / "BACKUP_Quillo_01012026.zip", "PK\x05\x06" + std::string(18, '\0'));

  ASSERT_EQ(SilentUninstall(), 0);

  for (const char* program : kPrograms) {
    EXPECT_FALSE(fs::exists(InstallFolder() / program)) << program;
  }
  EXPECT_FALSE(fs::exists(StartMenuShortcut()));
  EXPECT_FALSE(fs::exists(StartMenuShortcut().parent_path()));
  EXPECT_FALSE(fs::exists(StartupShortcut()));
  EXPECT_FALSE(fs::exists(TaskFile()));
  // The backups and the configuration are the customer's.
  EXPECT_EQ(ReadBytes(kBackupFolder / "ConfigBackup.ini"), config);
  EXPECT_TRUE(fs::exists(kBackupFolder / "BACKUP_Quillo_01012026.zip"));
}

// Starts the installed window program and waits until it waits for input.
PROCESS_INFORMATION StartWindowProgram() {
  std::wstring line = L"\"" + (InstallFolder() / "quillo-backup.exe").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForInputIdle(process.hProcess, INFINITE);
  }
  return process;
}

// Whether the window program had closed its window; it is ended by force
// when it had not, so a failing test leaves nothing running. Either way the
// handles are closed once the process is gone.
bool WindowClosed(const PROCESS_INFORMATION& process) {
  const bool closed = FindWindowW(L"TBackupForm1", nullptr) == nullptr;
  if (!closed) TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return closed;
}

TEST_F(installer_test, update_and_uninstall_close_the_waiting_window_first) {
  ASSERT_EQ(SilentInstall(), 0);
  PROCESS_INFORMATION running = StartWindowProgram();
  ASSERT_NE(running.hProcess, nullptr);
  ASSERT_NE(FindWindowW(L"TBackupForm1", nullptr), nullptr);

  // Installing again over the program waiting on the taskbar closes it,
  // so its file can be replaced, and still succeeds.
  EXPECT_EQ(SilentInstall(), 0);
  EXPECT_TRUE(WindowClosed(running));

  running = StartWindowProgram();
  ASSERT_NE(running.hProcess, nullptr);
  EXPECT_EQ(SilentUninstall(), 0);
  EXPECT_TRUE(WindowClosed(running));
  EXPECT_FALSE(fs::exists(InstallFolder() / "quillo-backup.exe"));
}

TEST_F(installer_test, notask_option_installs_without_the_daily_task) {
  ASSERT_EQ(RunAndWait(L"\"" + Installer().wstring() + L"\" /S /NOTASK"), 0);
  EXPECT_TRUE(fs::exists(InstallFolder() / "quillo-backup-cli.exe"));
  EXPECT_FALSE(fs::exists(TaskFile()));
  ASSERT_EQ(SilentUninstall(), 0);
}

}  // namespace
