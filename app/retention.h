#pragma once

// Keeping only the last days of archives in the backup folder. A nightly
// archive of a few megabytes adds up to gigabytes a year; the user can ask
// for the older ones to go.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::app {

// The number of days a "manterDias" value asks to keep: a whole number of at
// least 1 (spaces around it allowed). Anything else, an empty value included,
// keeps everything: a misspelt value must never delete a backup.
std::optional<int> ParseKeepDays(std::string_view text);

// What one clean-up did, by file name.
struct RetentionResult {
  std::vector<std::string> deleted;
  std::vector<std::string> failed;  // could not be deleted
};

// Deletes from `folder` the archives this tool writes (`archivePrefix`, e.g.
// "BACKUP_Quillo_", + date + ".zip") whose last write is older than
// `keepDays` days before `now`. Never `keep` (the archive just made), never
// an archive set aside as damaged (the user's evidence of what went wrong),
// never an archive of another prefix, a folder or any other file.
RetentionResult RemoveOldArchives(const std::string& folder, const std::string& archivePrefix,
                                  int keepDays, const std::string& keep, std::time_t now);

}  // namespace quillo::app
