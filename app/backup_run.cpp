#include "app/backup_run.h"

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/customer_settings.h"
#include "app/database_files.h"
#include "app/leftovers.h"
#include "app/profile_file.h"
#include "app/retention.h"
#include "app/run_log.h"
#include "app/sealing.h"
#include "archive/errors.h"
#include "net/net_error.h"
#include "platform/platform.h"

namespace quillo::app {
namespace {

namespace platform = quillo::platform;

// Texts the user sees.
constexpr const char* kNoDatabaseFolder =
    "Não existe nenhum diretório do banco de dados configurado!";
constexpr const char* kCommentRequired = "É necessário digitar um comentário!";
constexpr const char* kBackupDone = "Backup realizado com sucesso!";
constexpr const char* kRunInProgress =
    "Já existe um backup em andamento! Aguarde o término dele e tente novamente.";
// Why the writer left a staged copy out of the archive: entry names ignore
// letter case, so Clientes.ADT and clientes.adt cannot both be in it.
constexpr const char* kSameNameInArchive = "já existe no backup um arquivo com o mesmo nome";
constexpr const char* kCannotOpenCopy = "a cópia não pôde ser aberta";

// Names in the configuration file.
constexpr const char* kDatabaseSection = "BancoDados";
constexpr const char* kHostSection = "Host";
constexpr const char* kResultSection = "BackupRealizado";
constexpr const char* kFolderKey = "diretorio";
constexpr const char* kUserKey = "usuario";
constexpr const char* kPasswordKey = "senha";
constexpr const char* kResultKey = "Resultado";
constexpr const char* kResultDone = "S";
// Beside the result: when the last run succeeded, when one last failed, and
// what it said then.
constexpr const char* kLastSuccessKey = "UltimoSucesso";
constexpr const char* kLastFailureKey = "UltimaFalha";
constexpr const char* kFailureReasonKey = "MotivoFalha";
// The optional clean-up of old archives.
constexpr const char* kCleanUpSection = "Limpeza";
constexpr const char* kKeepDaysKey = "manterDias";

// An own-server user of this value means "no own server": it is the name
// under which the program itself writes to support.
constexpr std::string_view kReservedUser = "Norvo System";

constexpr const char* kArchiveSuffix = ".zip";
// The name of the lock file a run holds in the backup folder.
constexpr const char* kLockFileName = "BackupQuillo.lock";
constexpr const char* kLogFileName = "BackupQuillo.log";
// Set-aside names tried for damaged archives within one second.
constexpr int kMaxSetAsideTries = 99;

// The postal-code tables, one per state, are public data that every
// installation can download again; they would only make the archive large.
constexpr std::array<const char*, 27> kStateCodes = {
    "AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
    "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};

// One search of the database folder and the extension of the names it never
// copies. The index search excludes lower-case ".adi" only: the comparison is
// exact, as the installations name those files.
struct TableSearch {
  const char* pattern;
  const char* excludedExtension;
};
constexpr std::array<TableSearch, 3> kSearches = {{
    {"*.ADT", ".ADT"},
    {"*.ADI", ".adi"},
    {"*.ADM", ".ADM"},
}};

bool IsExcluded(const TableSearch& search, const std::string& name) {
  for (const char* state : kStateCodes) {
    if (name == std::string("Cep_") + state + search.excludedExtension) return true;
  }
  return false;
}

std::string WithoutEvery(std::string text, std::string_view part) {
  if (part.empty()) return text;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
  return text;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && platform::IsPathDelimiter(folder.back())) return folder + name;
  return folder + platform::kPathDelimiter + name;
}

// The wait notice of one stage of the run. It is taken down when the stage
// ends, and also when an error or an abort leaves the stage, so a failed run
// never leaves the notice standing over an idle window.
class WaitNotice {
 public:
  explicit WaitNotice(BackupFrontEnd& frontEnd) : frontEnd_(frontEnd) {}
  ~WaitNotice() {
    if (!shown_) return;
    try {
      frontEnd_.RemoveWaitWindow();
    } catch (...) {
      // Already leaving with an error; that one is the one to report.
    }
  }
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

  void Show() {
    frontEnd_.ShowWaitWindow();
    shown_ = true;
    frontEnd_.ProcessMessages();
  }
  void Remove() {
    if (!shown_) return;
    shown_ = false;
    frontEnd_.RemoveWaitWindow();
  }

 private:
  BackupFrontEnd& frontEnd_;
  bool shown_ = false;
};

// Lends the writer's pump and progress events to this run's front end and
// gives the previous ones back afterwards, so a writer that outlives the run
// never calls into a front end that may be gone.
class WriterEvents {
 public:
  WriterEvents(archive::TZipWriter& writer, BackupFrontEnd& frontEnd)
      : writer_(writer),
        previousPump_(
            std::exchange(writer.ProcessMessages, [&frontEnd] { frontEnd.ProcessMessages(); })),
        previousProgress_(std::exchange(writer.OnTotalPercentDone,
                                        [&frontEnd](archive::TZipReader&, std::int32_t percent) {
                                          frontEnd.ArchiveProgress(percent);
                                        })) {}
  ~WriterEvents() {
    writer_.ProcessMessages = std::move(previousPump_);
    writer_.OnTotalPercentDone = std::move(previousProgress_);
  }
  WriterEvents(const WriterEvents&) = delete;
  WriterEvents& operator=(const WriterEvents&) = delete;

 private:
  archive::TZipWriter& writer_;
  std::function<void()> previousPump_;
  std::function<void(archive::TZipReader&, std::int32_t)> previousProgress_;
};

// The copies this run put into the staging folder. They are deleted however
// the run ends: only these, never a file of the staging folder that merely
// shares a name with a database file.
// Deletes a staged copy. A copy of a read-only table is read-only too (the
// copy keeps the attributes), and Windows refuses to delete such a file: left
// behind, it would block every later copy of that table. The bit goes first.
void DeleteStagedCopy(const std::string& path) {
  if (platform::DeleteFile(path)) return;
  const std::uint32_t attributes = platform::GetAttributes(path);
  if (attributes == platform::kInvalidAttributes || (attributes & platform::kAttrReadOnly) == 0)
    return;
  if (platform::SetAttributes(path, attributes & ~platform::kAttrReadOnly))
    platform::DeleteFile(path);
}

class StagedCopies {
 public:
  explicit StagedCopies(BackupFrontEnd& frontEnd) : frontEnd_(frontEnd) {}
  ~StagedCopies() { DeleteAll(); }
  StagedCopies(const StagedCopies&) = delete;
  StagedCopies& operator=(const StagedCopies&) = delete;

  void Add(std::string path) { paths_.push_back(std::move(path)); }

  void DeleteAll() noexcept {
    for (const std::string& path : paths_) {
      try {
        frontEnd_.ProcessMessages();
      } catch (...) {
        // Deleting the copies matters more than the pump.
      }
      DeleteStagedCopy(path);
    }
    paths_.clear();
  }

 private:
  BackupFrontEnd& frontEnd_;
  std::vector<std::string> paths_;
};

// A database file that could not be copied, and why.
struct MissedFile {
  std::string name;
  std::string reason;
};

std::string IncompleteBackupMessage(const std::vector<MissedFile>& missed) {
  std::string text = missed.size() == 1
                         ? "Backup incompleto! Este arquivo não pôde ser guardado e ficou fora do "
                           "backup:"
                         : "Backup incompleto! Estes arquivos não puderam ser guardados e ficaram "
                           "fora do backup:";
  for (const MissedFile& file : missed) text += "\n" + file.name + " (" + file.reason + ")";
  text += "\nO backup não foi enviado.";
  return text;
}

// The user must be told where the setting lives: the program has no other
// way to set it.
std::string NoDatabaseFolderMessage(const std::string& configFile) {
  return std::string(kNoDatabaseFolder) +
         " Escreva a pasta do banco de dados na linha diretorio da seção [BancoDados] do arquivo " +
         configFile + ".";
}

std::string SameFolderMessage(const std::string& folder) {
  return "O diretório do banco de dados (" + folder +
         ") não pode ser o próprio diretório do backup!";
}

std::string FolderNotFoundMessage(const std::string& folder) {
  return "O diretório do banco de dados (" + folder + ") não foi encontrado!";
}

std::string FolderUnreadableMessage(const std::string& folder) {
  return "O diretório do banco de dados (" + folder + ") não pôde ser lido!";
}

std::string NoDatabaseFilesMessage(const std::string& folder) {
  return "O diretório do banco de dados (" + folder +
         ") não contém nenhum arquivo do banco de dados!";
}

// The backup folder's own files are never followed through a link: the run
// may be root, and a link planted as the log, the lock or the configuration
// would have it read or write any file of the machine.
std::string PlantedFileMessage(const std::string& path, platform::EntryKind kind) {
  return "O arquivo " + path + " do diretório do backup não pode ser usado: " +
         (kind == platform::EntryKind::kLink ? "é um link simbólico, que o backup nunca segue"
                                             : "não é um arquivo comum") +
         ". Apague-o e tente novamente.";
}

std::string LockFailedMessage(const std::string& lockFile, const std::string& reason) {
  return "Não foi possível iniciar o backup: o arquivo " + lockFile + " não pôde ser usado (" +
         reason + ").";
}

std::string DamagedArchiveMessage(const std::string& asideName) {
  return "O arquivo de backup de hoje estava danificado e foi guardado como " + asideName +
         ". Um novo arquivo de backup foi feito com todos os arquivos.";
}

// A folder that can be listed always lists its own "." entry; no entry at
// all means the listing itself failed (no permission, not a folder).
bool CanList(const std::string& folder) {
  return platform::OpenListing(folder, "*")->HasEntry();
}

// The time of day as the name of a set-aside archive carries it: hhmmss.
std::string TimeOfDayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  const std::size_t length = std::strftime(text, sizeof text, "%H%M%S", &local);
  return std::string(text, length);
}

std::string FileNameOf(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !platform::IsPathDelimiter(path[start - 1])) --start;
  return path.substr(start);
}

// Writes down the staged copies the writer leaves out while it archives, so
// the run names them like files that could not be copied instead of letting
// them vanish from the backup. The previous handler is given back afterwards.
class SkippedFiles {
 public:
  explicit SkippedFiles(archive::TZipWriter& writer)
      : writer_(writer),
        previous_(std::exchange(
            writer.OnSkippingFile,
            [this](archive::TZipReader&, archive::TSkipReason reason, const std::string& name,
                   std::int32_t, bool&) { Add(reason, name); })) {}
  ~SkippedFiles() { writer_.OnSkippingFile = std::move(previous_); }
  SkippedFiles(const SkippedFiles&) = delete;
  SkippedFiles& operator=(const SkippedFiles&) = delete;

  const std::vector<MissedFile>& Files() const { return files_; }

 private:
  void Add(archive::TSkipReason reason, const std::string& path) {
    MissedFile file{FileNameOf(path),
                    reason == archive::srDuplicateName ? kSameNameInArchive : kCannotOpenCopy};
    // A damaged day archive makes the run zip twice; a file left out both
    // times is named once.
    for (const MissedFile& known : files_) {
      if (known.name == file.name) return;
    }
    files_.push_back(std::move(file));
  }

  archive::TZipWriter& writer_;
  std::function<void(archive::TZipReader&, archive::TSkipReason, const std::string&, std::int32_t,
                     bool&)>
      previous_;
  std::vector<MissedFile> files_;
};

// The run's front end as the run log sees it: every dialog goes to the log
// as well, so a refusal or an error ends up there in the words the user saw.
class LoggedFrontEnd : public BackupFrontEnd {
 public:
  LoggedFrontEnd(BackupFrontEnd& inner, RunLog& log) : inner_(inner), log_(log) {}

  bool SupportMode() override { return inner_.SupportMode(); }
  std::string CommentText() override { return inner_.CommentText(); }
  void ShowError(const std::string& text) override {
    log_.Line("Erro: " + text);
    inner_.ShowError(text);
  }
  void ShowInformation(const std::string& text) override {
    log_.Line("Aviso: " + text);
    inner_.ShowInformation(text);
  }
  void FocusComment() override { inner_.FocusComment(); }
  void ShowWaitWindow() override {
    ++waitShows_;
    inner_.ShowWaitWindow();
  }
  void RemoveWaitWindow() override { inner_.RemoveWaitWindow(); }
  void ProcessMessages() override { inner_.ProcessMessages(); }
  void RequestTermination() override { inner_.RequestTermination(); }
  void ArchiveProgress(int percent) override { inner_.ArchiveProgress(percent); }
  void TransferStatus(const std::string& text) override { inner_.TransferStatus(text); }

  // How often the wait notice went up: a transfer stage shows it only when
  // it sends something.
  int WaitShows() const { return waitShows_; }

 private:
  BackupFrontEnd& inner_;
  RunLog& log_;
  int waitShows_ = 0;
};

// One run at a time per backup folder, across processes: two runs staging
// into one folder delete each other's copies and update one archive at once.
// The lock file goes when the run ends; it is deleted while still locked, so
// a run starting just then cannot lock a file that is no longer there.
class RunLock {
 public:
  RunLock(std::string path, std::unique_ptr<platform::FileLock> lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}
  ~RunLock() { platform::DeleteFile(path_); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  std::string path_;
  std::unique_ptr<platform::FileLock> lock_;
};

// One run: its values, its steps in order.
class Run {
 public:
  Run(LoggedFrontEnd& frontEnd, BackupComponents& components, const BackupPaths& paths,
      const TransmissionSettings& transmission, const std::function<std::string()>& dateText,
      const TransferLog& observers, RunLog& log, RunSummary& summary,
      std::function<void()> workDone)
      : frontEnd_(frontEnd),
        components_(components),
        paths_(paths),
        transmission_(transmission),
        dateText_(dateText),
        observers_(observers),
        log_(log),
        summary_(summary),
        transferLog_(LoggedTransfers()),
        config_(paths.configFile),
        workDone_(std::move(workDone)) {}

  void Execute() {
    const std::string databaseFolder = CheckSettings();
    const RunLock lock = TakeRunLock();
    CheckDatabaseFolder(databaseFolder);
    try {
      CloseLeftoverConnections();
      CheckComment();
      const std::string archivePath = MakeArchive(databaseFolder);
      Transmit(archivePath);
      config_.WriteString(kResultSection, kResultKey, kResultDone);
      config_.WriteString(kResultSection, kLastSuccessKey, DateTimeText(std::time(nullptr)));
      CleanUp(archivePath);
    } catch (const SilentAbort&) {
      throw;  // a check refused the run; its dialog is in the log
    } catch (const std::exception& error) {
      // Recorded while the lock is still held, so no other run writes the
      // configuration file at the same moment.
      log_.Line("Erro: " + std::string(error.what()));
      RecordFailure(error.what());
      throw;
    }
    // The run ends here; however long the user leaves the message open is
    // not the backup's time.
    workDone_();
    frontEnd_.ShowInformation(kBackupDone);
    frontEnd_.RequestTermination();
  }

 private:
  // A failure goes beside the result in the configuration file. Only into a
  // file that exists: a folder without one has no backup set up to report
  // on. A file that cannot be written loses the entry; the run's own error
  // is the one to report.
  void RecordFailure(const std::string& reason) {
    if (!platform::FileExists(paths_.configFile)) return;
    try {
      config_.WriteString(kResultSection, kLastFailureKey, DateTimeText(std::time(nullptr)));
      config_.WriteString(kResultSection, kFailureReasonKey, SingleLine(reason));
    } catch (const std::exception& error) {
      log_.Line("Falha não registrada em " + paths_.configFile + ": " + error.what());
    }
  }

  // Refuses the run with a dialog and nothing else.
  [[noreturn]] void Refuse(const std::string& text) {
    frontEnd_.ShowError(text);
    throw SilentAbort();
  }

  // Refuses a backup that is set up but cannot read its database (a drive
  // not mounted tonight, a folder emptied): a failure of the night, so it
  // is recorded like one. Only under the run lock.
  [[noreturn]] void RefuseAndRecord(const std::string& text) {
    RecordFailure(text);
    Refuse(text);
  }

  std::string CheckSettings() {
    if (!platform::FolderExists(paths_.baseDir)) platform::CreateFolders(paths_.baseDir);
    for (const std::string* own : {&paths_.configFile, &paths_.logFile, &paths_.lockFile}) {
      const platform::EntryKind kind = platform::InspectEntry(*own).kind;
      if (kind != platform::EntryKind::kRegular && kind != platform::EntryKind::kMissing)
        Refuse(PlantedFileMessage(*own, kind));
    }
    const std::string databaseFolder = config_.ReadString(kDatabaseSection, kFolderKey);
    if (databaseFolder.empty()) Refuse(NoDatabaseFolderMessage(paths_.configFile));
    // Staging into the database folder itself would copy each file over
    // itself and the clean-up would then delete the live database.
    if (platform::SameFolder(databaseFolder, paths_.baseDir))
      Refuse(SameFolderMessage(databaseFolder));
    CheckTransmissionSettings();
    return databaseFolder;
  }

  // Values that would only fail once the archive is made (a bad archive
  // word, port, TLS value or key) refuse the run before it starts: the
  // user fixes the file instead of waiting for a backup that cannot go.
  void CheckTransmissionSettings() {
    try {
      identity_ = ReadCustomerIdentity(config_, transmission_);
      if (frontEnd_.SupportMode() || !OwnServerConfigured()) return;
      ReadOwnServerAddress(config_, transmission_.ownHostFtpPort);
      ReadOwnServerTls(config_);
      ReadOwnServerKey(config_);
    } catch (const Exception& error) {
      Refuse(error.what());
    }
  }

  // A folder that is missing (unmounted, misspelt) or unreadable would
  // otherwise give an empty archive that looks like a backup.
  void CheckDatabaseFolder(const std::string& databaseFolder) {
    if (!platform::FolderExists(databaseFolder)) {
      RefuseAndRecord(FolderNotFoundMessage(databaseFolder));
    }
    if (!CanList(databaseFolder)) RefuseAndRecord(FolderUnreadableMessage(databaseFolder));
  }

  // Refuses at once, before anything is changed, while another run works in
  // the same backup folder.
  RunLock TakeRunLock() {
    std::string error;
    auto lock = platform::TryLockFile(paths_.lockFile, &error);
    if (lock == nullptr && error == platform::kLockHeld) {
      frontEnd_.ShowError(kRunInProgress);
      throw RunInProgress();
    }
    if (lock == nullptr && error == platform::kIsLink)
      Refuse(PlantedFileMessage(paths_.lockFile, platform::EntryKind::kLink));
    if (lock == nullptr) Refuse(LockFailedMessage(paths_.lockFile, error));
    RemoveLeftovers();
    return RunLock(paths_.lockFile, std::move(lock));
  }

  // Clears what runs killed midway left in the backup folder (leftovers.h
  // says why nothing a live program writes is touched). Only files written
  // before the lock was taken, by the file system's own clock.
  void RemoveLeftovers() {
    if (!platform::MarkWrittenNow(paths_.lockFile)) return;
    const std::int64_t lockTaken = platform::InspectEntry(paths_.lockFile).lastWrite;
    const LeftoverResult result = app::RemoveLeftovers(paths_.baseDir, lockTaken, paths_.lockFile);
    for (const std::string& name : result.removed)
      log_.Line("Limpeza: apagado " + name + ", deixado por um backup interrompido");
    for (const std::string& name : result.failed)
      log_.Line("Limpeza: não foi possível apagar " + name);
    if (!result.busyLock.empty())
      log_.Line("Limpeza adiada: " + result.busyLock + " está em uso por outro programa");
  }

  // A run that failed in the middle of a transfer leaves its connection open.
  void CloseLeftoverConnections() {
    if (components_.ftp.IsConnected()) components_.ftp.Quit();
    if (components_.smtp.IsConnected()) components_.smtp.Disconnect();
  }

  void CheckComment() {
    if (!frontEnd_.SupportMode() || !frontEnd_.CommentText().empty()) return;
    frontEnd_.ShowError(kCommentRequired);
    frontEnd_.FocusComment();
    throw SilentAbort();
  }

  std::string ArchivePath() const {
    return paths_.baseDir + ArchiveNamePrefix(identity_) + dateText_() + kArchiveSuffix;
  }

  // Stages the database files, archives them and deletes the copies; gives
  // the archive's path. Files that could not be copied or archived fail the
  // run once the others are safely archived.
  std::string MakeArchive(const std::string& databaseFolder) {
    WaitNotice wait(frontEnd_);
    wait.Show();
    archive::TZipWriter& writer = components_.zipWriter;
    WriterEvents events(writer, frontEnd_);
    // The archive sent away is the one written here, even when the run
    // crosses midnight: a name built again from the clock would name a file
    // that does not exist.
    const std::string archivePath = ArchivePath();
    writer.SetZipName(archivePath);
    writer.FilesList.clear();
    // The day's archive mirrors the database: an entry whose table differs
    // in date or size is replaced, an older table too (one restored after a
    // damaged night). Nothing in the backup folder is read through a link.
    writer.UpdateRule = archive::urSameDateAndSize;
    writer.FollowLinks = false;

    StagedCopies copies(frontEnd_);
    std::vector<MissedFile> missed;
    for (const TableSearch& search : kSearches) Stage(databaseFolder, search, copies, missed);
    if (writer.FilesList.empty()) {
      // Nothing to archive is no backup, even when an earlier archive of the
      // day exists: it would be sent again as if it were today's.
      wait.Remove();
      if (!missed.empty()) throw Exception(IncompleteBackupMessage(missed));
      RefuseAndRecord(NoDatabaseFilesMessage(databaseFolder));
    }
    LogStaged();
    LogLeftOut(missed);
    const SkippedFiles skipped(writer);
    const std::string setAside = ZipSettingDamagedAside(archivePath);
    LogArchive(archivePath);
    LogLeftOut(skipped.Files());
    missed.insert(missed.end(), skipped.Files().begin(), skipped.Files().end());
    copies.DeleteAll();
    writer.FilesList.clear();
    wait.Remove();
    if (!setAside.empty()) frontEnd_.ShowInformation(DamagedArchiveMessage(FileNameOf(setAside)));
    if (!missed.empty()) throw Exception(IncompleteBackupMessage(missed));
    return archivePath;
  }

  void LogStaged() {
    std::int64_t bytes = 0;
    for (const std::string& staged : components_.zipWriter.FilesList)
      bytes += platform::FileSize(staged).value_or(0);
    log_.Line("Arquivos copiados: " + std::to_string(components_.zipWriter.FilesList.size()) +
              " (" + std::to_string(bytes) + " bytes)");
  }

  void LogLeftOut(const std::vector<MissedFile>& missed) {
    for (const MissedFile& file : missed)
      log_.Line("Fora do backup: " + file.name + " (" + file.reason + ")");
  }

  // What the log says of the archive's check. One the run found already up
  // to date was checked when it was written, not now.
  static std::string CheckText(const archive::TZipWriter& writer) {
    if (writer.LeftArchiveAsItWas()) return "sem alterações desde a cópia anterior";
    return writer.VerifyArchive ? "verificado" : "não verificado";
  }

  void LogArchive(const std::string& archivePath) {
    const archive::TZipWriter& writer = components_.zipWriter;
    summary_.archivePath = archivePath;
    summary_.entries = writer.EntryCount();
    summary_.bytes = platform::FileSize(archivePath).value_or(0);
    log_.Line("Arquivo de backup: " + FileNameOf(archivePath) + ", " +
              std::to_string(summary_.entries) + " entradas, " + std::to_string(summary_.bytes) +
              " bytes, " + CheckText(writer));
  }

  // Makes or updates the archive. A day archive found damaged is never
  // updated: it is set aside under a name that says so, nothing of it is
  // deleted, and a new archive of all the files takes its name. Gives the
  // set-aside path, or nothing when the archive was sound.
  std::string ZipSettingDamagedAside(const std::string& archivePath) {
    archive::TZipWriter& writer = components_.zipWriter;
    const bool existed = platform::FileExists(archivePath);
    const archive::TStrings files = writer.FilesList;  // the zip run empties it
    try {
      writer.Zip();
      return {};
    } catch (const archive::EVerifyFailed&) {
      throw;  // the archive just written failed its check, not the old one
    } catch (const archive::EBadZipFile&) {
      // Any other archive error comes from reading the old archive, which the
      // failed run left as it was.
      if (!existed || !platform::FileExists(archivePath)) throw;
    }
    const std::string aside = SetAside(archivePath);
    writer.FilesList = files;
    writer.Zip();
    return aside;
  }

  // BACKUP_Quillo_<date>.danificado-<hhmmss>.zip beside the archive; a
  // number follows when two are set aside within one second.
  static std::string SetAside(const std::string& archivePath) {
    const std::string stem =
        archivePath.substr(0, archivePath.size() - std::strlen(kArchiveSuffix));
    const std::string base = stem + ".danificado-" + TimeOfDayText();
    for (int number = 1; number <= kMaxSetAsideTries; ++number) {
      const std::string aside =
          base + (number == 1 ? "" : "-" + std::to_string(number)) + kArchiveSuffix;
      if (platform::RenameFile(archivePath, aside)) return aside;
    }
    throw Exception("O arquivo de backup " + archivePath +
                    " está danificado e não pôde ser guardado com outro nome.");
  }

  void Stage(const std::string& databaseFolder, const TableSearch& search, StagedCopies& copies,
             std::vector<MissedFile>& missed) {
    archive::TZipWriter& writer = components_.zipWriter;
    const auto listing = platform::OpenListing(databaseFolder, search.pattern);
    for (; listing->HasEntry(); listing->Next()) {
      frontEnd_.ProcessMessages();
      const platform::FindData& entry = listing->Entry();
      // A subfolder is passed over; a link to one is named like any link.
      if ((entry.attributes & platform::kAttrDirectory) != 0 &&
          platform::InspectEntry(JoinPath(databaseFolder, entry.name)).kind ==
              platform::EntryKind::kFolder)
        continue;
      if (IsExcluded(search, entry.name)) continue;
      const std::string staged = paths_.baseDir + entry.name;
      // A copy left by an earlier run that failed is not this database's
      // current state; it must not stand in for a copy that fails now.
      if (platform::FileExists(staged)) DeleteStagedCopy(staged);
      // A link, a pipe or a device is named and left out unread.
      const std::string error = StageDatabaseFile(JoinPath(databaseFolder, entry.name), staged);
      if (!error.empty()) {
        missed.push_back({entry.name, error});
        continue;
      }
      copies.Add(staged);
      writer.TempPath = paths_.programFolder;
      writer.FilesList.push_back(staged);
    }
  }

  void Transmit(const std::string& archivePath) {
    const std::string fileName = WithoutEvery(archivePath, paths_.baseDir);
    if (frontEnd_.SupportMode()) SendToSupport(archivePath, fileName);
    if (!frontEnd_.SupportMode()) {
      const int waitShows = frontEnd_.WaitShows();
      SendToOwnServer(archivePath, fileName);
      if (frontEnd_.WaitShows() == waitShows)
        log_.Line("Nenhum servidor FTP próprio configurado: o arquivo ficou só na pasta do backup");
    }
  }

  // The transfers tell the run log each try and each confirmed transfer, and
  // whoever watches the run (BackupRun::Transfers) hears the same.
  TransferLog LoggedTransfers() {
    TransferLog logged;
    logged.LogLine = [this](const std::string& line) {
      log_.Line(line);
      if (observers_.LogLine) observers_.LogLine(line);
    };
    logged.TransferDone = [this](const TransferRecord& record) {
      if (record.protocol == "SMTP") {
        log_.Line("Aviso por e-mail enviado pelo servidor " + record.server + " a " +
                  record.remotePath);
      } else {
        log_.Transfer(record.server, record.remotePath, record.bytes, record.seconds, record.tries);
        summary_.destination = "ftp://" + record.server + record.remotePath;
      }
      if (observers_.TransferDone) observers_.TransferDone(record);
    };
    logged.Waiting = [this](const std::string& status) {
      frontEnd_.TransferStatus(status);
      if (observers_.Waiting) observers_.Waiting(status);
    };
    return logged;
  }

  // Deletes archives older than the configured number of days, only after
  // a run that succeeded, so a night of failures never thins out the
  // archives that are still good.
  void CleanUp(const std::string& archivePath) {
    const std::string text = config_.ReadString(kCleanUpSection, kKeepDaysKey);
    if (text.empty()) return;
    const std::optional<int> days = ParseKeepDays(text);
    if (!days) {
      log_.Line("Limpeza não feita: manterDias=" + text + " não é um número de dias válido");
      return;
    }
    const RetentionResult result = RemoveOldArchives(paths_.baseDir, ArchiveNamePrefix(identity_),
                                                     *days, archivePath, std::time(nullptr));
    for (const std::string& name : result.deleted)
      log_.Line("Limpeza: apagado " + name + " (mais de " + std::to_string(*days) + " dias)");
    for (const std::string& name : result.failed)
      log_.Line("Limpeza: não foi possível apagar " + name);
  }

  void SendToSupport(const std::string& archivePath, const std::string& fileName) {
    WaitNotice wait(frontEnd_);
    wait.Show();
    const OutgoingFile outgoing(archivePath, transmission_.supportKey, paths_.baseDir);
    const std::string remotePath =
        transmission_.supportRemoteFolder + outgoing.RemoteName(fileName);
    ComposeNotice(remotePath);
    Sender sender = MakeSender();
    net::FtpClient& ftp = components_.ftp;
    ftp.SetUser(transmission_.supportFtpUser);
    ftp.SetPassword(transmission_.supportFtpPassword);
    ftp.SetHost(transmission_.supportFtpHost);
    ftp.SetPort(transmission_.supportFtpPort);
    ftp.SetTimeouts(transmission_.timeouts);
    ftp.SetTls(transmission_.supportFtpTls);
    ftp.SetCaFile(transmission_.caFile);
    sender.Upload(ftp, outgoing.Path(), remotePath);
    // Support is told only of an archive that the server confirmed it holds:
    // every failure above has left the run already.
    net::SmtpClient& smtp = components_.smtp;
    smtp.SetPort(transmission_.smtpPort);
    smtp.SetHost(transmission_.smtpHost);
    smtp.SetUserId(transmission_.smtpUserId);
    smtp.SetPassword(transmission_.smtpPassword);
    smtp.SetTimeouts(transmission_.timeouts);
    smtp.SetCaFile(transmission_.caFile);
    // Greets, upgrades to TLS (refusing to go on without it unless the
    // profile says plain) and logs in with the LOGIN mechanism, then sends.
    smtp.SetTlsRequired(transmission_.smtpTls);
    sender.Mail(smtp, components_.message);
    wait.Remove();
  }

  void ComposeNotice(const std::string& remotePath) {
    net::MailMessage& message = components_.message;
    message.Clear();
    message.SetFrom(transmission_.supportMailbox, transmission_.senderName);
    message.SetSubject("Banco de Dados");
    message.AddBodyLine("Neste e-mail contém um arquivo anexado com o banco de dados.");
    message.AddBodyLine("Esta é uma mensagem automática do sistema QUILLO.");
    message.AddBodyLine("");
    message.AddBodyLine("Usuário: " + identity_.name);
    message.AddBodyLine("");
    message.AddBodyLine("O banco de dados deste usuário já está disponível para download");
    // Which file, so support opens the right one among the day's uploads.
    message.AddBodyLine("Arquivo: " + remotePath);
    message.AddBodyLine("");
    message.AddBodyLine("Comentário do Usuário:");
    message.AddBodyLine("");
    message.AddBodyLine(frontEnd_.CommentText());
    message.SetRecipient(transmission_.supportMailbox);
  }

  // An empty user, or the reserved one, means no own server.
  bool OwnServerConfigured() const {
    if (config_.ReadString(kHostSection, kUserKey).empty()) return false;
    return config_.ReadString(kHostSection, kUserKey) != kReservedUser;
  }

  // Each value is read when it is needed, so an edit of the file made while
  // the archive was written still counts.
  void SendToOwnServer(const std::string& archivePath, const std::string& fileName) {
    if (!OwnServerConfigured()) return;
    WaitNotice wait(frontEnd_);
    wait.Show();
    Sender sender = MakeSender();
    net::FtpClient& ftp = components_.ftp;
    ftp.SetUser(config_.ReadString(kHostSection, kUserKey));
    ftp.SetPassword(config_.ReadString(kHostSection, kPasswordKey));
    const OwnServerAddress address = ReadOwnServerAddress(config_, transmission_.ownHostFtpPort);
    ftp.SetHost(address.host);
    ftp.SetPort(address.port);
    ftp.SetTimeouts(transmission_.timeouts);
    ftp.SetTls(ReadOwnServerTls(config_));
    ftp.SetCaFile(transmission_.caFile);
    const OutgoingFile outgoing(archivePath, ReadOwnServerKey(config_), paths_.baseDir);
    const std::string remoteFolder = config_.ReadString(kHostSection, kFolderKey);
    sender.Upload(ftp, outgoing.Path(), "/" + remoteFolder + "/" + outgoing.RemoteName(fileName),
                  OwnServerSettingsPlace(config_));
    wait.Remove();
  }

  Sender MakeSender() {
    return Sender(transferLog_, transmission_.retryPauses, [this] { frontEnd_.ProcessMessages(); });
  }

  LoggedFrontEnd& frontEnd_;
  BackupComponents& components_;
  const BackupPaths& paths_;
  const TransmissionSettings& transmission_;
  const std::function<std::string()>& dateText_;
  const TransferLog& observers_;
  RunLog& log_;
  RunSummary& summary_;
  const TransferLog transferLog_;
  ProfileFile config_;
  // Whose backup it is; read with the settings, before the archive is named.
  CustomerIdentity identity_;
  std::function<void()> workDone_;
};

}  // namespace

BackupPaths BackupPaths::Installed() {
  return Under(QUILLO_BASE_DIR, platform::ExecutableFolder());
}

BackupPaths BackupPaths::Under(const std::string& baseDir, const std::string& programFolder) {
  BackupPaths paths;
  paths.baseDir = baseDir;
  if (paths.baseDir.empty() || !platform::IsPathDelimiter(paths.baseDir.back())) {
    paths.baseDir += platform::kPathDelimiter;
  }
  paths.configFile = paths.baseDir + "ConfigBackup.ini";
  paths.lockFile = paths.baseDir + kLockFileName;
  paths.logFile = paths.baseDir + kLogFileName;
  paths.programFolder = programFolder;
  return paths;
}

BackupRun::BackupRun(BackupFrontEnd& frontEnd, BackupComponents& components, BackupPaths paths,
                     TransmissionSettings transmission)
    : DateText([] { return ShortDateWithoutSlashes(std::time(nullptr)); }),
      frontEnd_(frontEnd),
      components_(components),
      paths_(std::move(paths)),
      transmission_(std::move(transmission)) {}

namespace {

std::string ModeText(BackupFrontEnd& frontEnd) {
  return frontEnd.SupportMode() ? "suporte técnico" : "servidor próprio";
}

}  // namespace

void BackupRun::Execute() {
  // The log lives in the backup folder, which the run makes anyway.
  if (!platform::FolderExists(paths_.baseDir)) platform::CreateFolders(paths_.baseDir);
  RunLog log(paths_.logFile);
  LoggedFrontEnd frontEnd(frontEnd_, log);
  summary_ = RunSummary();
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> workDone;
  const auto finish = [&](const std::string& result) {
    const std::chrono::duration<double> taken =
        workDone.value_or(std::chrono::steady_clock::now()) - start;
    summary_.seconds = taken.count();
    log.Line("Fim do backup: " + result + " (" + SecondsText(summary_.seconds) + " s)");
  };
  log.Line("Início do backup (modo " + ModeText(frontEnd_) + ")");
  try {
    Run(frontEnd, components_, paths_, transmission_, DateText, Transfers, log, summary_,
        [&workDone] { workDone = std::chrono::steady_clock::now(); })
        .Execute();
  } catch (const RunInProgress&) {
    // Not a failure of the backup: the run under way reports its own.
    finish("recusado, outro backup em andamento");
    throw;
  } catch (const SilentAbort&) {
    // A check that stopped the run before it changed anything: its dialog
    // is in the log, and the configuration file stays as it was.
    finish("recusado");
    throw;
  } catch (...) {
    finish("falha");
    throw;
  }
  finish("sucesso");
}

std::string ShortDateWithoutSlashes(std::time_t when) {
  return WithoutEvery(platform::ShortDate(when), "/");
}

}  // namespace quillo::app
