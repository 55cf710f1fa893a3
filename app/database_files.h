#pragma once

// What the backup run may take from the database folder: regular files only,
// each the very file the search listed. The nightly run reads as root, so a
// link planted among the tables (evil.ADT -> /etc/shadow) must never bring
// its target into an archive that is kept and sent away; a pipe or a device
// is not a table either, and reading one may never end.

#include <string>

#include "platform/platform.h"

namespace quillo::app {

// Why an entry of this kind is left out, as the run's message and log name
// it ("ignorado: link simbólico"); empty for a regular file, which is staged.
std::string LeftOutReason(platform::EntryKind kind);

// Copies the database file `source` to `staged` when it is a regular file,
// opened without following a link and found to be the file that `source`
// named when it was looked at. Empty on success; otherwise why it was left
// out (LeftOutReason's texts, or the system's reason for a failed copy). A
// file left out is never read.
std::string StageDatabaseFile(const std::string& source, const std::string& staged);

}  // namespace quillo::app
