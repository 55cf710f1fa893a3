#pragma once

// The scene both windows' tests set up around a window: its folders, a small
// database, the configuration file and the archives it leaves. Shared by the
// Qt window's tests and the Win32 window's, which differ only in how they
// drive the window.

#include <filesystem>
#include <string>
#include <vector>

#include "app/backup_run.h"

namespace quillo::test {

// The backup folder of a window under `root`: root/backup, not created.
std::filesystem::path BaseDirUnder(const std::filesystem::path& root);
app::BackupPaths PathsUnder(const std::filesystem::path& root);

// Support endpoints on loopback ports where nothing listens, so a window
// under test never reaches out by mistake.
app::TransmissionSettings UnreachableTransmission();

// A database folder root/db of three Clientes files and one excluded table.
std::filesystem::path MakeDatabase(const std::filesystem::path& root);

// Writes ConfigBackup.ini into the backup folder (created when missing).
void WriteConfig(const std::filesystem::path& baseDir, const std::string& text);

// The day's archives in `folder` ("BACKUP_Quillo_*.zip").
std::vector<std::filesystem::path> ArchivesIn(const std::filesystem::path& folder);

}  // namespace quillo::test
