#pragma once

// The temporary files that runs killed midway (a power cut, kill -9, a crash)
// left in the backup folder. Nothing else ever removes them, and each may hold
// a whole archive of table data, so the next run clears them.
//
// What is removed, and why that never touches a file a live program writes:
// - only while the caller holds the run lock, so no other backup run of this
//   folder is live;
// - only names the program's own temporary naming makes: "VXQ" + hexadecimal
//   digits + ".TMP" (the archive being written, the compressor's spill files;
//   on Windows the configuration's "pro" + digits + ".TMP" too),
//   ".quillo-copy-XXXXXX" (a staged copy on its way) and ".profile-XXXXXX"
//   (the configuration file on its way); never an archive, a table or the
//   configuration;
// - only files last written before `notAfter`, a moment the caller marks on
//   the file system's own clock once it holds the lock: a program that
//   starts writing here later makes newer files;
// - nothing at all while another lock in the folder ("*.lock": quillo-zip
//   holds ARCHIVE.lock beside the archive it updates, from before it makes
//   its first temporary file until after its last is gone) is held by a live
//   process, since its files cannot be told from a killed run's.
// A link of such a name is removed as a link; its target is never touched.
// A "*.lock" that no live process holds is stale and goes too, deleted while
// held, as every holder deletes its own.

#include <cstdint>
#include <string>
#include <vector>

namespace quillo::app {

// True for a name the program's own temporary naming makes.
bool IsTemporaryName(const std::string& name);

struct LeftoverResult {
  std::vector<std::string> removed;  // names
  std::vector<std::string> failed;   // names that could not be removed
  // A lock of the folder held by a live program: nothing was removed.
  std::string busyLock;
};

// Removes the leftovers of `folder` (ending with a delimiter or not) last
// written before `notAfter` (nanoseconds since 1970, as EntryInfo gives
// them); `ownLock` is the caller's lock file, which is not probed.
LeftoverResult RemoveLeftovers(const std::string& folder, std::int64_t notAfter,
                               const std::string& ownLock);

}  // namespace quillo::app
