// The Windows installer, silently installed and uninstalled on this
// machine (under Wine: the test prefix): programs, shortcuts, the backup
// folder with its access list and its first configuration (the database
// folder and the FTP server given as options), the daily task, the uninstall
// entry, the programs' size, a first backup from the installed window with
// nothing edited by hand, and what the uninstaller must leave alone. It changes the machine, so it
// runs only in a throw-away Wine prefix or a test machine.

#include <windows.h>

#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/loopback_servers.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBackupFolder = L"C:\\Quillo\\Backup";
const wchar_t* kProduct = L"Backup Quillo";
const char* kPrograms[] = {"quillo-backup.exe", "quillo-backup-cli.exe", "quillo-zip.exe"};

// The installer as the build made it. A path of the build machine's Linux
// file system is reached through Wine's drive Z:.
fs::path BuildFile(const char* built) {
  std::wstring path = fs::path(built).wstring();
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  return fs::path(path).make_preferred();
}

fs::path Installer() {
  return BuildFile(QUILLO_INSTALLER);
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

int SilentInstall(const std::wstring& options = L"") {
  return RunAndWait(L"\"" + Installer().wstring() + L"\" /S" +
                    (options.empty() ? L"" : L" " + options));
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

// One entry of an access list, as icacls would show it.
struct AccessEntry {
  BYTE type = 0;   // ACCESS_ALLOWED_ACE_TYPE, ...
  BYTE flags = 0;  // OBJECT_INHERIT_ACE, CONTAINER_INHERIT_ACE, INHERITED_ACE
  DWORD rights = 0;
};

struct AccessList {
  bool read = false;
  bool isProtected = false;                          // nothing inherited from above
  std::multimap<std::wstring, AccessEntry> entries;  // by account, as "S-1-5-18"
};

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// The access list of a file or folder, read back as Windows keeps it.
AccessList ReadAccessList(const fs::path& path) {
  AccessList list;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return list;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  list.read = dacl != nullptr;
  list.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Allowed and denied entries share their layout: header, mask, SID.
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    list.entries.emplace(SidText(const_cast<DWORD*>(&allowed->SidStart)),
                         AccessEntry{header->AceType, header->AceFlags, allowed->Mask});
  }
  LocalFree(descriptor);
  return list;
}

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  std::wstring sid;
  if (GetTokenInformation(token, TokenUser, user.data(), size, &size))
    sid = SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  CloseHandle(token);
  return sid;
}

// The list a folder made under C:\ gets from the drive root: inherited,
// every user reading. An earlier install, or the user, may have left the
// backup folder so.
bool GiveInheritedListReadableByEveryone(const fs::path& folder) {
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) return false;
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS) return false;
  const DWORD result =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  return result == ERROR_SUCCESS;
}

constexpr DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
constexpr BYTE kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// Wine 8 keeps no access list of a file: GetNamedSecurityInfoW answers with
// one made from the Unix mode bits (SYSTEM, the owner, Everyone), whatever
// was set.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Runs a command line and gives its exit code and what it printed.
std::pair<int, std::string> RunAndRead(const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return {-1, ""};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  std::string output;
  char chunk[4096];
  DWORD got = 0;
  while (started && ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
    output.append(chunk, got);
  CloseHandle(readEnd);
  if (!started) return {-1, output};
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {static_cast<int>(code), output};
}

// The entries of an SDDL access list, "(A;OICI;FA;;;SY)" each.
std::multiset<std::string> SddlEntries(const std::string& sddl) {
  std::multiset<std::string> entries;
  for (std::size_t open = sddl.find('('); open != std::string::npos;
       open = sddl.find('(', open + 1)) {
    entries.insert(sddl.substr(open, sddl.find(')', open) - open + 1));
  }
  return entries;
}

std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());  // SIDs are ASCII
}

// The installer's helper (run by it on C:\Quillo\Backup) sets a protected
// list, inherited by everything inside: SYSTEM and the Administrators full
// control, the user who runs it modify (0x1301bf: read, write, run and
// delete), no one else. It prints the list it set, which the system
// accepted; Wine runs the same calls, though it keeps none of the list.
TEST(folder_acl_test, sets_a_protected_list_of_system_administrators_and_the_user) {
  const fs::path folder = L"C:\\Quillo\\TesteLista";
  fs::create_directories(folder);
  const auto [code, output] = RunAndRead(L"\"" + BuildFile(QUILLO_FOLDER_ACL).wstring() + L"\" \"" +
                                         folder.wstring() + L"\"");
  ASSERT_EQ(code, 0) << output;
  const std::string user = Narrow(CurrentUserSid());
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(output.rfind("D:P", 0), 0u) << "not protected: " << output;
  const std::multiset<std::string> expected = {"(A;OICI;FA;;;SY)", "(A;OICI;FA;;;BA)",
                                               "(A;OICI;0x1301bf;;;" + user + ")"};
  EXPECT_EQ(SddlEntries(output), expected) << output;

  // A folder that is not there is an error, not a success.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  EXPECT_NE(RunAndRead(L"\"" + BuildFile(QUILLO_FOLDER_ACL).wstring() + L"\" \"" +
                       folder.wstring() + L"\"")
                .first,
            0);
}

// The example configuration the installer carries, as in the source tree.
std::string ExampleConfiguration() {
  return ReadBytes(BuildFile(QUILLO_SOURCE_DIR "/packaging/ConfigBackup.example.ini"));
}

// `text` with its one line `from` (CR LF around it) made `to`; a line that is
// not there once fails the test that asked.
std::string WithLine(std::string text, const std::string& from, const std::string& to) {
  const std::string line = "\r\n" + from + "\r\n";
  const std::size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "twice: " << from;
  return text.replace(at, line.size(), "\r\n" + to + "\r\n");
}

// The example with the database folder and the FTP server the pages' and
// options' tests give (ftp.loja.example:2121, user cliente, folder backups, plain
// FTP) filled in, in Windows-1252 bytes.
std::string ConfigurationWithServer(const std::string& databaseFolder,
                                    const std::string& password) {
  std::string expected = ExampleConfiguration();
  expected = WithLine(expected, ";diretorio=C:\\Quillo\\Dados", "diretorio=" + databaseFolder);
  expected = WithLine(expected, ";usuario=", "usuario=cliente");
  expected = WithLine(expected, ";senha=", "senha=" + password);
  expected = WithLine(expected, ";host=", "host=ftp.loja.example");
  expected = WithLine(expected, ";porta=21", "porta=2121");
  expected = WithLine(expected, ";diretorio=", "diretorio=backups");
  return WithLine(expected, "tls=S", "tls=N");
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
  // Given no values, the example itself, byte for byte.
  EXPECT_EQ(example, ExampleConfiguration());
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

// C:\Quillo\Backup holds the FTP password and the backups: the installer
// gives it a list of its own, protected from the drive root's, with SYSTEM
// and the Administrators in full control, the installing user allowed to
// modify, and no one else; the example configuration made after it
// inherits that list. Read back from the system, so only Windows shows it:
// Wine keeps no access list of a file (see UnderWine).
TEST_F(installer_test, backup_folder_gets_a_protected_list_of_its_owners_only) {
  if (UnderWine()) GTEST_SKIP() << "Wine keeps no access list of a file; Windows only";
  fs::create_directories(kBackupFolder);
  ASSERT_TRUE(GiveInheritedListReadableByEveryone(kBackupFolder));
  const AccessList before = ReadAccessList(kBackupFolder);
  ASSERT_TRUE(before.read);
  ASSERT_FALSE(before.isProtected);
  ASSERT_EQ(before.entries.count(L"S-1-1-0"), 1u) << "Everyone, before the install";

  ASSERT_EQ(SilentInstall(), 0);

  const std::wstring user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  const AccessList folder = ReadAccessList(kBackupFolder);
  ASSERT_TRUE(folder.read);
  EXPECT_TRUE(folder.isProtected) << "the drive root's entries are still inherited";
  const std::map<std::wstring, DWORD> owners = {
      {L"S-1-5-18", FILE_ALL_ACCESS},      // SYSTEM
      {L"S-1-5-32-544", FILE_ALL_ACCESS},  // the Administrators
      {user, kModify}};                    // the installing user
  EXPECT_EQ(folder.entries.size(), owners.size());
  for (const auto& [account, entry] : folder.entries) {
    ASSERT_EQ(owners.count(account), 1u) << "no one else: " << fs::path(account);
    EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << fs::path(account);
    EXPECT_EQ(entry.rights, owners.at(account)) << fs::path(account);
    EXPECT_EQ(entry.flags, kInheritedByAll) << fs::path(account);
  }

  // The example configuration, made inside after the list was set: only
  // the owners' entries, inherited.
  const AccessList config = ReadAccessList(kBackupFolder / "ConfigBackup.ini");
  ASSERT_TRUE(config.read);
  EXPECT_FALSE(config.entries.empty());
  for (const auto& [account, entry] : config.entries) {
    EXPECT_EQ(owners.count(account), 1u) << "no one else: " << fs::path(account);
    EXPECT_NE(entry.flags & INHERITED_ACE, 0) << fs::path(account);
  }

  ASSERT_EQ(SilentUninstall(), 0);
  // The uninstaller leaves the folder, and its list, alone.
  EXPECT_TRUE(ReadAccessList(kBackupFolder).isProtected);
}

// The programs go to Program Files whatever folder /D= names: the daily
// task runs them, and a folder ordinary users may write would let them be
// replaced.
TEST_F(installer_test, programs_go_to_program_files_whatever_folder_is_asked) {
  const fs::path asked = L"C:\\Quillo\\Programas";
  ASSERT_EQ(RunAndWait(L"\"" + Installer().wstring() + L"\" /S /D=" + asked.wstring()), 0);
  EXPECT_TRUE(fs::exists(InstallFolder() / "quillo-backup-cli.exe"));
  EXPECT_FALSE(fs::exists(asked / "quillo-backup-cli.exe"));
  ASSERT_EQ(SilentUninstall(), 0);
  std::error_code ignored;
  fs::remove_all(asked, ignored);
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

// The database folder and the customer's FTP server given as options go into
// a new ConfigBackup.ini: the commented example with those lines filled in,
// in Windows-1252 (the folder's and the password's accents one byte each)
// with CR LF line ends. A value with a space or a "/" is quoted.
TEST_F(installer_test, silent_install_writes_the_values_given_into_a_new_configuration) {
  ASSERT_EQ(SilentInstall(L"/BANCO=\"C:\\Quillo\\Dados da Loja \u00c7\u00e3o\" "
                          L"/FTPHOST=ftp.loja.example /FTPPORTA=2121 /FTPUSUARIO=cliente "
                          L"/FTPSENHA=\"s\u00eanha/1\" /FTPPASTA=backups /FTPTLS=N"),
            0);

  EXPECT_EQ(ReadBytes(kBackupFolder / "ConfigBackup.ini"),
            ConfigurationWithServer("C:\\Quillo\\Dados da Loja \xC7\xE3o", "s\xEAnha/1"));

  ASSERT_EQ(SilentUninstall(), 0);
}

// Only the database folder: [Host] stays the example's.
TEST_F(installer_test, silent_install_with_the_database_folder_alone_leaves_the_ftp_server_out) {
  ASSERT_EQ(SilentInstall(L"/BANCO=D:\\Gest\u00e3o\\Dados"), 0);
  EXPECT_EQ(ReadBytes(kBackupFolder / "ConfigBackup.ini"),
            WithLine(ExampleConfiguration(), ";diretorio=C:\\Quillo\\Dados",
                     "diretorio=D:\\Gest\xE3o\\Dados"));
  ASSERT_EQ(SilentUninstall(), 0);
}

// The customer's configuration survives a reinstall that is given other
// values, byte for byte, accents and all.
TEST_F(installer_test, a_configuration_that_exists_survives_a_reinstall_given_other_values) {
  fs::create_directories(kBackupFolder);
  const std::string own =
      "; a da loja\r\n[BancoDados]\r\ndiretorio=D:\\Dados da Gest\xE3o\r\n\r\n[Host]\r\n"
      "usuario=loja\r\nsenha=p\xE1tio\r\nhost=ftp.loja.example\r\n";
  WriteBytes(kBackupFolder / "ConfigBackup.ini", own);

  const std::wstring values =
      L"/BANCO=C:\\Outros /FTPHOST=127.0.0.1 /FTPPORTA=21 /FTPUSUARIO=x /FTPSENHA=y /FTPTLS=S";
  ASSERT_EQ(SilentInstall(values), 0);
  EXPECT_EQ(ReadBytes(kBackupFolder / "ConfigBackup.ini"), own);
  ASSERT_EQ(SilentInstall(values), 0);
  EXPECT_EQ(ReadBytes(kBackupFolder / "ConfigBackup.ini"), own);

  ASSERT_EQ(SilentUninstall(), 0);
}

// A port that is not one, or a server without its user, is refused before
// anything is installed: the silent install ends with an error.
TEST_F(installer_test,
       silent_install_refuses_a_port_that_is_not_a_number_or_a_server_without_user) {
  EXPECT_NE(SilentInstall(L"/BANCO=C:\\Dados /FTPHOST=ftp.loja.example /FTPUSUARIO=cliente "
                          L"/FTPPORTA=21x"),
            0);
  EXPECT_NE(SilentInstall(L"/BANCO=C:\\Dados /FTPHOST=ftp.loja.example /FTPUSUARIO=cliente "
                          L"/FTPPORTA=70000"),
            0);
  EXPECT_NE(SilentInstall(L"/BANCO=C:\\Dados /FTPHOST=ftp.loja.example"), 0);
  EXPECT_NE(SilentInstall(L"/BANCO=C:\\Dados /FTPHOST=ftp.loja.example /FTPUSUARIO=cliente "
                          L"/FTPTLS=talvez"),
            0);
  EXPECT_FALSE(fs::exists(kBackupFolder / "ConfigBackup.ini"));
  EXPECT_FALSE(fs::exists(InstallFolder() / "quillo-backup-cli.exe"));
}

// A value the programs could not read back as typed (a letter Windows-1252
// lacks) is refused, and no configuration is written.
TEST_F(installer_test, silent_install_refuses_a_value_outside_windows_1252) {
  EXPECT_NE(SilentInstall(L"/BANCO=C:\\\u0414\u0430\u043d\u043d\u044b\u0435"), 0);
  EXPECT_FALSE(fs::exists(kBackupFolder / "ConfigBackup.ini"));
  SilentUninstall();
}

std::optional<std::wstring> RegistryText(HKEY key, const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(value);
}

std::optional<DWORD> RegistryNumber(HKEY key, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

// A text of a program's version resource (Portuguese, Unicode).
std::wstring VersionText(const fs::path& program, const wchar_t* name) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  std::vector<BYTE> info(size);
  if (size == 0 || !GetFileVersionInfoW(program.c_str(), 0, size, info.data())) return L"";
  wchar_t* text = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\041604B0\\") + name;
  if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
    return L"";
  return std::wstring(text, length > 0 && text[length - 1] == L'\0' ? length - 1 : length);
}

// Programs and Features shows the publisher, the version, the size and the
// icon of the uninstall entry; the publisher and the version are those of
// the programs themselves, the size what the folder holds.
TEST_F(installer_test, uninstall_entry_names_publisher_version_size_and_icon) {
  ASSERT_EQ(SilentInstall(L"/NOTASK"), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BackupQuillo",
                          0, KEY_READ | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  const fs::path window = InstallFolder() / "quillo-backup.exe";

  const std::wstring company = VersionText(window, L"CompanyName");
  ASSERT_FALSE(company.empty());
  EXPECT_EQ(RegistryText(key, L"Publisher"), company);
  EXPECT_EQ(RegistryText(key, L"DisplayVersion"), fs::path(QUILLO_VERSION).wstring());
  EXPECT_EQ(RegistryText(key, L"DisplayVersion"), VersionText(window, L"ProductVersion"));

  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(InstallFolder()))
    if (entry.is_regular_file()) bytes += entry.file_size();
  ASSERT_GT(bytes, 0u);
  EXPECT_EQ(RegistryNumber(key, L"EstimatedSize"), static_cast<DWORD>(bytes / 1024));

  // "path,index": the window program's own icon.
  const std::optional<std::wstring> icon = RegistryText(key, L"DisplayIcon");
  ASSERT_TRUE(icon);
  const std::size_t comma = icon->rfind(L',');
  ASSERT_NE(comma, std::wstring::npos) << fs::path(*icon);
  EXPECT_EQ(icon->substr(comma), L",0");
  const fs::path iconFile = icon->substr(0, comma);
  EXPECT_TRUE(SamePath(iconFile, window)) << iconFile;
  EXPECT_GT(ExtractIconExW(iconFile.c_str(), -1, nullptr, nullptr, 0), 0u);
  RegCloseKey(key);

  ASSERT_EQ(SilentUninstall(), 0);
}

// The names of a PE file's sections; long names (".debug_info") are kept in
// the COFF string table, "/4" in the section header pointing there.
std::vector<std::string> SectionNames(const fs::path& program) {
  const std::string bytes = ReadBytes(program);
  std::vector<std::string> names;
  const auto read32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  const auto read16 = [&](std::size_t at) {
    std::uint16_t value = 0;
    if (at + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 2);
    return value;
  };
  if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return names;
  const std::size_t pe = read32(0x3C);
  if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return names;
  const std::size_t header = pe + 4;
  const std::size_t count = read16(header + 2);
  const std::size_t symbols = read32(header + 8);
  const std::size_t symbolCount = read32(header + 12);
  const std::size_t strings = symbols + symbolCount * 18;
  std::size_t section = header + 20 + read16(header + 16);
  for (std::size_t i = 0; i < count && section + 40 <= bytes.size(); ++i, section += 40) {
    std::string name(bytes.data() + section, 8);
    name = name.substr(0, name.find('\0'));
    if (!name.empty() && name[0] == '/' && symbols != 0) {
      const std::size_t at = strings + std::stoul(name.substr(1));
      name = at < bytes.size() ? std::string(bytes.c_str() + at) : name;
    }
    names.push_back(name);
  }
  return names;
}

bool HasDebugSections(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (name.rfind(".debug", 0) == 0 || name.rfind(".zdebug", 0) == 0) return true;
  return false;
}

// The installed programs carry no debug sections and stay under 4 MB each;
// the build's own programs keep theirs (for the tests and the debugger), and
// the installed ones name the file that holds their symbols.
TEST_F(installer_test, installed_programs_carry_no_debug_sections_and_are_under_4_mb) {
  const std::vector<std::string> built = SectionNames(BuildFile(QUILLO_BUILT_CLI));
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(HasDebugSections(built)) << "the build's own quillo-backup-cli.exe";

  ASSERT_EQ(SilentInstall(L"/NOTASK"), 0);
  for (const char* program : kPrograms) {
    const fs::path installed = InstallFolder() / program;
    EXPECT_LT(fs::file_size(installed), 4u * 1024 * 1024) << program;
    const std::vector<std::string> names = SectionNames(installed);
    ASSERT_FALSE(names.empty()) << program;
    EXPECT_FALSE(HasDebugSections(names)) << program;
    EXPECT_NE(std::find(names.begin(), names.end(), ".gnu_debuglink"), names.end()) << program;
  }
  ASSERT_EQ(SilentUninstall(), 0);
}

// A dialog (class #32770) of a process: the installer's own (no owner), a
// message box it owns, or, with no owner named, any it shows.
struct DialogSearch {
  DWORD process = 0;
  std::optional<HWND> owner;  // nothing: any owner
  HWND found = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (process == search->process && std::wstring(className) == L"#32770" &&
      IsWindowVisible(window) &&
      (!search->owner || GetWindow(window, GW_OWNER) == *search->owner)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Waits for it while the process runs; nullptr once it ended without one.
HWND WaitForDialog(const PROCESS_INFORMATION& process, std::optional<HWND> owner) {
  DialogSearch search{process.dwProcessId, owner, nullptr};
  while (search.found == nullptr) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

BOOL CALLBACK CollectStatic(HWND child, LPARAM data) {
  wchar_t className[16] = {};
  GetClassNameW(child, className, 16);
  if (std::wstring(className) == L"Static") {
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    *reinterpret_cast<std::wstring*>(data) += text;
  }
  return TRUE;
}

// The dialog box (class #32770) a process shows, answered with OK as the
// user would press it; its text, or nothing once the process ended without
// one.
std::wstring AnswerBoxOf(const PROCESS_INFORMATION& process) {
  const HWND box = WaitForDialog(process, std::nullopt);
  if (box == nullptr) return L"";
  std::wstring text;
  EnumChildWindows(box, CollectStatic, reinterpret_cast<LPARAM>(&text));
  HWND ok = GetDlgItem(box, IDOK);
  if (ok == nullptr || !IsWindowVisible(ok)) ok = GetDlgItem(box, IDCANCEL);
  PostMessageW(ok, BM_CLICK, 0, 0);
  return text;
}

// What the issue asks of a first hour: a silent install given the database
// folder and the FTP server, then "Fazer Backup" pressed in the installed
// window, uploads the day's archive, with no file edited by hand. The
// server is a real one on loopback (pyftpdlib, run natively).
TEST_F(installer_test, first_backup_from_the_installed_window_uploads_with_nothing_edited_by_hand) {
  const fs::path database = L"C:\\Quillo\\Dados da Loja \u00c7\u00e3o";
  const fs::path ftp = L"C:\\Quillo\\ServidorTeste";
  std::error_code ignored;
  fs::remove_all(database, ignored);
  fs::remove_all(ftp, ignored);
  fs::create_directories(database);
  fs::create_directories(ftp / "home" / "backups");
  WriteBytes(database / "CLIENTES.ADT", std::string(70000, 'c') + "clientes");
  WriteBytes(database / "CLIENTES.ADI", std::string(4096, 'i'));
  WriteBytes(database / "Cep_SP.ADT", std::string(9000, 'p'));  // left out by the backup
  for (const fs::path& entry : fs::directory_iterator(kBackupFolder, ignored))
    if (entry.filename().wstring().rfind(L"BACKUP_Quillo_", 0) == 0) fs::remove(entry, ignored);

  quillo::test::FtpServer server(ftp / "home", "cliente", "segredo");
  ASSERT_EQ(SilentInstall(L"/NOTASK /BANCO=\"" + database.wstring() +
                          L"\" /FTPHOST=127.0.0.1 /FTPPORTA=" + std::to_wstring(server.Port()) +
                          L" /FTPUSUARIO=cliente /FTPSENHA=segredo /FTPPASTA=backups /FTPTLS=N"),
            0);

  PROCESS_INFORMATION running = StartWindowProgram();
  ASSERT_NE(running.hProcess, nullptr);
  HWND form = FindWindowW(L"TBackupForm1", nullptr);
  ASSERT_NE(form, nullptr);
  HWND button = FindWindowExW(form, nullptr, L"QuilloSpeedButton", nullptr);
  ASSERT_NE(button, nullptr);
  // Posted, as a click arrives: the run and its message box live in the
  // window's own message loop.
  PostMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(AnswerBoxOf(running), L"Backup realizado com sucesso!");
  WindowClosed(running);
  server.Stop();

  std::vector<fs::path> uploaded;
  for (const fs::path& entry : fs::directory_iterator(ftp / "home" / "backups"))
    uploaded.push_back(entry);
  ASSERT_EQ(uploaded.size(), 1u) << server.Log();
  const std::wstring name = uploaded[0].filename().wstring();
  EXPECT_EQ(name.rfind(L"BACKUP_Quillo_", 0), 0u) << uploaded[0];
  EXPECT_EQ(uploaded[0].extension(), L".zip");
  const std::string archive = ReadBytes(kBackupFolder / name);
  EXPECT_FALSE(archive.empty());
  EXPECT_EQ(ReadBytes(uploaded[0]), archive) << "the upload is the day's archive";
  EXPECT_NE(archive.find("CLIENTES.ADT"), std::string::npos);
  EXPECT_EQ(archive.find("Cep_SP.ADT"), std::string::npos);

  ASSERT_EQ(SilentUninstall(), 0);
  fs::remove(kBackupFolder / name, ignored);
  fs::remove_all(database, ignored);
  fs::remove_all(ftp, ignored);
}

std::wstring TitleOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

BOOL CALLBACK CollectEdits(HWND child, LPARAM data) {
  wchar_t className[16] = {};
  GetClassNameW(child, className, 16);
  if (std::wstring(className) == L"Edit")
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
  return TRUE;
}

// The page shown, once the installer's title names it and it holds at least
// `edits` fields: the page's own dialog inside the installer's.
HWND WaitForPage(const PROCESS_INFORMATION& process, HWND installer, const std::wstring& title,
                 std::size_t edits, std::vector<HWND>* fields) {
  for (;;) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
    if (TitleOf(installer).find(title) == std::wstring::npos) continue;
    HWND page = FindWindowExW(installer, nullptr, L"#32770", nullptr);
    std::vector<HWND> found;
    if (page != nullptr) EnumChildWindows(page, CollectEdits, reinterpret_cast<LPARAM>(&found));
    if (found.size() >= edits) {
      if (fields != nullptr) *fields = found;
      return page;
    }
  }
}

// "Próximo" (then "Instalar", then "Fechar"), as a click on it sends it.
void PressNext(HWND installer) {
  PostMessageW(installer, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(installer, IDOK)));
}

// The message box the installer shows on the page titled `page`, read and
// answered with OK; nothing when the installer went on to another page (or
// ended) without one.
std::wstring AnswerInstallerBox(const PROCESS_INFORMATION& process, HWND installer,
                                const std::wstring& page) {
  DialogSearch search{process.dwProcessId, installer, nullptr};
  while (search.found == nullptr) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) return L"";
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr && TitleOf(installer).find(page) == std::wstring::npos) return L"";
  }
  HWND box = search.found;
  std::wstring text;
  EnumChildWindows(box, CollectStatic, reinterpret_cast<LPARAM>(&text));
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  while (IsWindow(box)) Sleep(20);
  return text;
}

// Ends the installer if a failed test left it waiting on a page, so the
// tests after it find none; closes its handles either way.
struct EndedWithTest {
  PROCESS_INFORMATION& process;
  ~EndedWithTest() {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
};

// The pages a person goes through: the database folder, required ("Próximo"
// refuses an empty one with a message), then the FTP server (a server
// without its user refused too); what was typed lands in the new file.
TEST_F(installer_test, pages_ask_for_the_database_folder_and_the_ftp_server) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  std::wstring line = L"\"" + Installer().wstring() + L"\" /NOTASK";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  const EndedWithTest ended{process};
  HWND installer = WaitForDialog(process, nullptr);
  ASSERT_NE(installer, nullptr);
  PressNext(installer);  // the components

  std::vector<HWND> fields;
  ASSERT_NE(WaitForPage(process, installer, L"pasta do banco de dados", 1, &fields), nullptr);
  PressNext(installer);
  EXPECT_EQ(AnswerInstallerBox(process, installer, L"pasta do banco de dados"),
            L"Escolha a pasta do banco de dados: sem ela, o backup n\u00e3o \u00e9 feito.");
  ASSERT_NE(TitleOf(installer).find(L"pasta do banco de dados"), std::wstring::npos);
  SendMessageW(fields[0], WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(L"C:\\Quillo\\Dados Gest\u00e3o"));
  PressNext(installer);

  HWND page = WaitForPage(process, installer, L"servidor FTP", 5, &fields);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(fields.size(), 5u);  // host, port, user, password, folder
  SendMessageW(fields[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"ftp.loja.example"));
  PressNext(installer);
  EXPECT_EQ(AnswerInstallerBox(process, installer, L"servidor FTP"),
            L"Informe o usu\u00e1rio do servidor FTP ftp.loja.example.");
  SendMessageW(fields[1], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"2121"));
  SendMessageW(fields[2], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"cliente"));
  SendMessageW(fields[3], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"s\u00eanha"));
  SendMessageW(fields[4], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"backups"));
  HWND tls = FindWindowExW(page, nullptr, L"Button", nullptr);
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(SendMessageW(tls, BM_GETCHECK, 0, 0), BST_CHECKED);  // TLS unless unticked
  SendMessageW(tls, BM_SETCHECK, BST_UNCHECKED, 0);
  PressNext(installer);  // "Instalar"

  // The last page's "Fechar" once the install is done; then the installer ends.
  ASSERT_NE(WaitForPage(process, installer, L"Completado", 0, nullptr), nullptr);
  PressNext(installer);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);

  EXPECT_EQ(ReadBytes(kBackupFolder / "ConfigBackup.ini"),
            ConfigurationWithServer("C:\\Quillo\\Dados Gest\xE3o", "s\xEAnha"));

  ASSERT_EQ(SilentUninstall(), 0);
}

}  // namespace
