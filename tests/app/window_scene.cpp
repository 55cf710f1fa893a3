/*
 * Builds the surroundings for the window tests: folder paths under a root and a small database
 * folder. It also builds transmission settings aimed at a loopback port nobody listens on, with
 * short retry pauses. It writes the configuration file and lists the archives left behind. Each
 * helper stands alone, and none keeps state between calls.
 */
#include "tests/app/window_scene.h"

#include "platform/platform.h"
#include "tests/net/loopback_servers.h"
#include "tests/support/files.h"

namespace quillo::test {

namespace fs = std::filesystem;

fs::path BaseDirUnder(const fs::path& root) {
  return root / "backup";
}

app::BackupPaths PathsUnder(const fs::path& root) {
  return app::BackupPaths::Under(BaseDirUnder(root).string(),
                                 root.string() + platform::kPathDelimiter);
}

app::TransmissionSettings UnreachableTransmission() {
  app::TransmissionSettings settings = app::TransmissionSettings::Support();
  // One unused port serves the support FTP, the SMTP and the own-host FTP alike, so every
  // connection attempt finds nothing listening.
  const int nobody = UnusedLoopbackPort();
  settings.supportFtpHost = "127.0.0.1";
  settings.supportFtpPort = nobody;
  settings.smtpHost = "127.0.0.1";
  settings.smtpPort = nobody;
  settings.ownHostFtpPort = nobody;
  // The windows' tests use plain loopback servers; the secured channel is
  // the backup run's tests' concern.
  settings.supportFtpTls = false;
  settings.smtpTls = false;
  // Refused connections are tried again; the windows' tests need not wait.
  settings.retryPauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(2)};
  return settings;
}

fs::path MakeDatabase(const fs::path& root) {
  const fs::path folder = root / "db";
  fs::create_directories(folder);
  // Each file gets 4096 filler bytes after its name, so none is empty.
  for (const char* name : {"Clientes.ADT", "Clientes.ADI", "Clientes.ADM", "Cep_SP.ADT"}) {
    quillo::testing::WriteFileText(folder / name,
                                   std::string("conteúdo de ") + name + std::string(4096, 'x'));
  }
  return folder;
}

void WriteConfig(const fs::path& baseDir, const std::string& text) {
  fs::create_directories(baseDir);
  quillo::testing::WriteFileText(baseDir / "ConfigBackup.ini", text);
}

std::vector<fs::path> ArchivesIn(const fs::path& folder) {
  std::vector<fs::path> archives;
  // A missing folder yields an empty list, because directory_iterator would throw on it.
  if (!fs::is_directory(folder)) return archives;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("BACKUP_Quillo_") && name.ends_with(".zip")) {
      archives.push_back(entry.path());
    }
  }
  return archives;
}

}  // namespace quillo::test
