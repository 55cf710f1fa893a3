#pragma once

// The operating-system services the rest of the program needs, behind one
// narrow interface. Everything here takes and returns UTF-8 paths. The POSIX
// backend lives in posix/, the Win32 one in win32/.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

// <windows.h> makes these names macros for its own A and W functions; the
// functions below must keep their names wherever this header is included
// after it. (A file including <windows.h> after this header must include
// platform/win32/win32_internal.h instead, or undefine them itself.)
#ifdef _WIN32
#undef CopyFile
#undef CreateFile
#undef DeleteFile
#undef ReplaceFile
#endif

namespace quillo::platform {

// MS-DOS attribute bits, the form in which the archive stores attributes.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFF;

// The character that ends a folder part of a path on this platform.
#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
#else
inline constexpr char kPathDelimiter = '/';
#endif

// True for every character that ends a folder part here ("\" and ":" on
// Windows, "/" elsewhere).
bool IsPathDelimiter(char c);

// One entry of a folder listing.
struct FindData {
  std::string name;                // the entry's own name, no folder
  std::uint32_t attributes = 0;    // kAttr* bits
  std::int64_t size = 0;           // bytes; 0 for folders
  std::uint32_t lastWriteDos = 0;  // last-write time, MS-DOS stamp in local time
};

// A folder listing in the manner of FindFirstFile/FindNextFile: every entry,
// folders and "." and ".." included, whose name matches the pattern ("*" and
// "?", letter case ignored; "*.*" and "*" match every name).
class DirListing {
 public:
  virtual ~DirListing() = default;
  // False once the listing has no current entry (or failed to open).
  virtual bool HasEntry() const = 0;
  virtual const FindData& Entry() const = 0;
  // Moves to the next matching entry; false when there is none.
  virtual bool Next() = 0;
};

// Opens a listing of `folder` (with or without a trailing delimiter). A folder
// that cannot be listed gives a listing without entries.
std::unique_ptr<DirListing> OpenListing(const std::string& folder,
                                        const std::string& pattern = "*");

// What a folder entry is, seen without following a link.
enum class EntryKind : std::uint8_t {
  kMissing,  // nothing of that name (or it cannot be looked at)
  kRegular,
  kFolder,
  kLink,  // a symbolic link; on Windows any reparse point (link, junction)
  kPipe,
  kDevice,
  kSocket,
  kOther,
};

// Which file a name gave when it was looked at (device and inode; volume
// serial and file index on Windows), so a later open can tell it found the
// same file and not one put in its place meanwhile.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct EntryInfo {
  EntryKind kind = EntryKind::kMissing;
  FileIdentity identity;
  // Last write, in nanoseconds since 1970 (UTC), by the file system's own
  // clock, so it compares with other files' times in the same folder.
  std::int64_t lastWrite = 0;
};

// The entry `path` names, the last part of the path not followed when it is
// a link.
EntryInfo InspectEntry(const std::string& path);

// Sets the last-write time of the file `path` names (not followed when it is
// a link) to now, by the file system's clock; false when that cannot be done.
bool MarkWrittenNow(const std::string& path);

// The text of an open refused because the name is a link (or on Windows a
// reparse point): never followed, its target untouched.
inline constexpr const char* kIsLink = "The name is a symbolic link, which is not followed";
// The text of an open that found another file than the one expected.
inline constexpr const char* kNotTheListedFile = "The file is no longer the one that was listed";

// Whether an open follows a link in the last part of the path.
enum class Links : std::uint8_t { kFollow, kRefuse };

bool FileExists(const std::string& path);    // an existing entry that is not a folder
bool FolderExists(const std::string& path);  // an existing folder
// The size of an existing file; nullopt when it cannot be had.
std::optional<std::int64_t> FileSize(const std::string& path);
// True when both name one existing folder, whatever way each is written:
// trailing delimiters, "..", links, and on Windows letter case.
bool SameFolder(const std::string& a, const std::string& b);
// The folder with every link resolved, in one spelling whatever way it was
// written; empty when that cannot be had.
std::string RealFolder(const std::string& folder);

// Copies a file's bytes and last-write time; replaces `to` when overwrite is
// true, fails when it exists otherwise. The copy is its owner's alone (on
// POSIX the source's owner bits only; the read-only state goes along). A
// source that is a link is refused (kIsLink), never followed; one that is
// not a regular file (a pipe, a device, a socket) is refused without being
// read (kNotRegularFile); one that is not the file `expected` names, when
// given, is refused too (kNotTheListedFile). A link at `to` is replaced,
// never written through. The text of the failure goes to *error when given.
inline constexpr const char* kNotRegularFile = "Not a regular file";
bool CopyFile(const std::string& from, const std::string& to, bool overwrite,
              std::string* error = nullptr, const FileIdentity* expected = nullptr);
bool DeleteFile(const std::string& path);
// Renames within one file system; fails when `to` exists.
bool RenameFile(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step, replacing `to` when it exists
// (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
// and asks the system to put the change on the disk. At every instant `to`
// names the old file or the new one, never neither. Both must be on one volume.
bool ReplaceFile(const std::string& from, const std::string& to, std::string* error = nullptr);
// Creates the folder and every missing parent, each its owner's alone (POSIX
// mode 0700); true when it exists afterwards.
bool CreateFolders(const std::string& path);

// The system's temporary folder, ending with the path delimiter.
std::string TempFolder();
// Creates a new empty file named prefix (first three characters) + a
// hexadecimal number + ".TMP" in `folder`, exclusively (never through a link
// of that name) and readable by its owner only, and returns its path;
// nullopt when no such file can be created there.
std::optional<std::string> CreateUniqueTempFile(const std::string& folder,
                                                const std::string& prefix);
// The folder of the running executable, ending with the path delimiter.
std::string ExecutableFolder();

// Lowers the calling thread's scheduling priority below normal (Windows:
// THREAD_PRIORITY_BELOW_NORMAL; Linux: a higher nice value for this thread
// alone), so that work done on it yields to the machine's other programs.
// Lowered once, whichever thread started it: a thread started by a lowered
// thread and lowered again stands as low as that one. False when the system
// does not allow it; the thread then runs as before.
bool LowerThreadPriority();

// The processors this process may run on (its affinity, as set by taskset or
// a job object's mask), at least 1. Unlike std::thread::hardware_concurrency,
// a process held to one core counts one.
int UsableProcessorCount();

// Last-write time as an MS-DOS stamp in local time; nullopt when unknown.
std::optional<std::uint32_t> LastWriteDosTime(const std::string& path);
// kAttr* bits of an entry, kInvalidAttributes when it does not exist.
std::uint32_t GetAttributes(const std::string& path);
// Gives `to` the access permissions of `from` (POSIX mode bits). Neither is
// followed when it is a link: a link at either fails. On Windows a file takes
// its access rights from its folder, so there is nothing to copy.
bool CopyPermissions(const std::string& from, const std::string& to);
// Applies the read-only bit (the only one POSIX can keep).
bool SetAttributes(const std::string& path, std::uint32_t attributes);

// An open file, unbuffered. Positions are 64-bit; counts are what one system
// call moves. Errors come back as short counts or -1, never as exceptions.
class File {
 public:
  enum class Access { kRead, kWrite, kReadWrite };
  enum class Share { kNone, kDenyWrite, kDenyRead, kDenyNone };

  virtual ~File() = default;
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // origin: 0 from the beginning, 1 from the current position, 2 from the end.
  // Returns the new position, or -1.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::int64_t Size() = 0;
  // Asks the system to put the file's data on the disk.
  virtual bool FlushToDisk() = 0;
  // The operating system's handle (a descriptor on POSIX).
  virtual std::intptr_t NativeHandle() const = 0;
};

// Creates or empties a file for reading and writing, shared with nobody. A
// new file is readable by its owner only (POSIX mode 0600, whatever the
// umask). A link of that name is refused (kIsLink), never written through.
std::unique_ptr<File> CreateFile(const std::string& path, std::string* error = nullptr);
// Opens an existing file without changing it. With Links::kRefuse a link of
// that name is refused (kIsLink) and its target left alone.
std::unique_ptr<File> OpenFile(const std::string& path, File::Access access, File::Share share,
                               std::string* error = nullptr, Links links = Links::kFollow);

// An exclusive lock on a file, held across processes for as long as the object
// lives and released by the system when the process dies (flock; LockFileEx).
class FileLock {
 public:
  virtual ~FileLock() = default;
};
// Takes the lock on `path`, creating the file when missing (its owner's
// alone), without waiting. A link of that name is refused (kIsLink).
// nullptr when another holder has it or the file cannot be opened; *error, when
// given, then says which (kLockHeld when another holder has it). A holder may
// delete the file before it lets go: a taker that finds the name gone or given
// to another file once it has locked takes the lock again on the new file.
inline constexpr const char* kLockHeld = "The lock is held by another process or opener";
std::unique_ptr<FileLock> TryLockFile(const std::string& path, std::string* error = nullptr);

// Last-write time of an open file as an MS-DOS stamp in local time.
std::optional<std::uint32_t> LastWriteDosTime(const File& file);

// The local date of a moment in the user's short date form: on Windows the
// user's short date setting (GetDateFormatEx, DATE_SHORTDATE), elsewhere the
// locale's date representation (strftime "%x"). Empty when it cannot be made.
std::string ShortDate(std::time_t moment);

}  // namespace quillo::platform
