// The Win32 backend of the platform layer. Every call goes through the wide
// API: paths are UTF-8 in memory and UTF-16 at the boundary, long ones in the
// "\\?\" form, so names in any script and paths past the classic limit work.

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "platform/name_pattern.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace quillo::platform {

namespace win32 {

SystemCalls& Calls() {
  static SystemCalls calls{::ReadFile, ::WriteFile, ::FlushFileBuffers};
  return calls;
}

}  // namespace win32

namespace {

using win32::ErrorText;
using win32::Narrow;
using win32::SystemPath;

// The attribute bits a listing with attribute mask 63 shows; the others
// (normal, compressed, not indexed...) have no place in the archive.
constexpr DWORD kAttributeMask = 0x3F;
// The bits SetFileAttributesW can apply.
constexpr DWORD kSettableAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

bool Fail(DWORD code, std::string* text) {
  if (text != nullptr) *text = ErrorText(code);
  return false;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string WithDelimiter(const std::string& folder) {
  if (folder.empty() || IsPathDelimiter(folder.back()) || folder.back() == '/') return folder;
  return folder + kPathDelimiter;
}

std::string FolderOf(const std::string& path) {
  const auto last = path.find_last_of("\\/:");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::int64_t SizeOf(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

bool AttributeData(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return ::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

// Owns a handle and closes it once.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() {
    if (Valid()) ::CloseHandle(handle_);
  }

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// ---------------------------------------------------------------------------
// Listing

FindData EntryOf(const WIN32_FIND_DATAW& found) {
  FindData entry;
  entry.name = Narrow(found.cFileName);
  entry.attributes = found.dwFileAttributes & kAttributeMask;
  const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.size = folder ? 0 : SizeOf(found.nFileSizeHigh, found.nFileSizeLow);
  entry.lastWriteDos = win32::DosTimeFromFileTime(found.ftLastWriteTime);
  return entry;
}

bool IsDots(const std::string& name) {
  return name == "." || name == "..";
}

// Every name is asked for ("*") and filtered by the shared pattern rule, so a
// pattern matches the same names here as on every other system (the system's
// own matcher would also match short 8.3 names and treat "<" and ">" as
// wildcards). The entries are taken at once, "." and ".." first as NTFS gives
// them, whatever order the file system keeps.
class Win32Listing final : public DirListing {
 public:
  Win32Listing(const std::string& folder, const std::string& pattern) {
    Read(WithDelimiter(folder.empty() ? std::string(".") : folder), pattern);
    std::stable_partition(entries_.begin(), entries_.end(),
                          [](const FindData& entry) { return IsDots(entry.name); });
  }

  bool HasEntry() const override { return next_ < entries_.size(); }
  const FindData& Entry() const override { return entries_[next_]; }
  bool Next() override {
    if (HasEntry()) ++next_;
    return HasEntry();
  }

 private:
  void Read(const std::string& folder, const std::string& pattern) {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(SystemPath(folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      FindData entry = EntryOf(found);
      if (detail::MatchesPattern(entry.name, pattern)) entries_.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }

  std::vector<FindData> entries_;
  std::size_t next_ = 0;
};

// ---------------------------------------------------------------------------
// Open files

DWORD DesiredAccess(File::Access access) {
  switch (access) {
    case File::Access::kWrite:
      return GENERIC_WRITE;
    case File::Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    case File::Access::kRead:
      break;
  }
  return GENERIC_READ;
}

// What the opener lets others do while it holds the file.
DWORD ShareMode(File::Share share) {
  switch (share) {
    case File::Share::kDenyWrite:
      return FILE_SHARE_READ;
    case File::Share::kDenyRead:
      return FILE_SHARE_WRITE;
    case File::Share::kDenyNone:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case File::Share::kNone:
      break;
  }
  return 0;
}

// Largest count handed to one system call, well inside a DWORD.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

class Win32File final : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}

  // Reads until `count` bytes, the end of the file, or an error, so a short
  // count means the end (or a failure after some bytes).
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (count < 0) return -1;
    auto* bytes = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
      const auto chunk = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
      DWORD got = 0;
      if (!win32::Calls().readFile(handle_.Get(), bytes + done, chunk, &got, nullptr))
        return done > 0 ? done : -1;
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // Writes until every byte is taken or the system refuses more; a short
  // count is therefore a real failure (a full disk).
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count < 0) return -1;
    const auto* bytes = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
      const auto chunk = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
      DWORD put = 0;
      const bool ok = win32::Calls().writeFile(handle_.Get(), bytes + done, chunk, &put, nullptr);
      if (!ok || put == 0) return done > 0 ? done : -1;
      done += put;
    }
    return done;
  }

  std::int64_t Seek(std::int64_t offset, int origin) override {
    static constexpr DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (origin < 0 || origin > 2) return -1;
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(handle_.Get(), distance, &position, kMethod[origin])) return -1;
    return position.QuadPart;
  }

  std::int64_t Size() override {
    LARGE_INTEGER size;
    return ::GetFileSizeEx(handle_.Get(), &size) ? size.QuadPart : -1;
  }

  bool FlushToDisk() override { return win32::Calls().flushFileBuffers(handle_.Get()) != 0; }

  std::intptr_t NativeHandle() const override {
    return reinterpret_cast<std::intptr_t>(handle_.Get());
  }

 private:
  UniqueHandle handle_;
};

std::unique_ptr<File> OpenFailure(DWORD code, std::string* text) {
  Fail(code, text);
  return nullptr;
}

// Held by the open handle: the system drops the lock when the handle closes
// or the process ends.
class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(HANDLE handle) : handle_(handle) {}
  ~Win32FileLock() override {
    OVERLAPPED whole{};
    ::UnlockFileEx(handle_.Get(), 0, MAXDWORD, MAXDWORD, &whole);
  }

 private:
  UniqueHandle handle_;
};

}  // namespace

bool IsPathDelimiter(char c) {
  return c == '\\' || c == ':';
}

std::unique_ptr<DirListing> OpenListing(const std::string& folder, const std::string& pattern) {
  return std::make_unique<Win32Listing>(folder, pattern);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::int64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

namespace {

// An existing folder opened for nothing but questions about itself:
// FILE_FLAG_BACKUP_SEMANTICS opens a folder, and no access is asked for, so
// nothing the database server holds can refuse it.
UniqueHandle OpenFolderHandle(const std::string& path) {
  return UniqueHandle(::CreateFileW(SystemPath(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The volume and file index of an existing folder, which name it whatever
// way its path is written; nullopt when it cannot be opened.
std::optional<std::array<DWORD, 3>> FolderIdentity(const std::string& path) {
  const UniqueHandle folder = OpenFolderHandle(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder.Valid() || !::GetFileInformationByHandle(folder.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::nullopt;
  return std::array<DWORD, 3>{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

// By identity rather than by spelling: letter case, trailing delimiters and
// links all name the same folder, and a wrong "different" here once let a run
// stage into the live database and delete its tables.
bool SameFolder(const std::string& a, const std::string& b) {
  const auto first = FolderIdentity(a);
  return first && first == FolderIdentity(b);
}

bool CopyPermissions(const std::string&, const std::string&) {
  return true;
}

namespace {

// A handle on the entry itself: a reparse point (a symbolic link, a
// junction) is opened as what it is, never followed. Query access only.
UniqueHandle OpenEntryItself(const std::string& path) {
  return UniqueHandle(
      ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool IsReparsePoint(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

EntryInfo InspectEntry(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  EntryInfo entry;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    entry.kind = EntryKind::kLink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = EntryKind::kFolder;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    entry.kind = EntryKind::kDevice;
  } else {
    entry.kind = EntryKind::kRegular;
  }
  const UniqueHandle handle = OpenEntryItself(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle.Valid() && ::GetFileInformationByHandle(handle.Get(), &info)) {
    entry.identity = IdentityOf(info);
    // FILETIME counts 100 ns from 1601; 11644473600 s lie before 1970.
    constexpr std::int64_t kTicksTo1970 = 116444736000000000;
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    entry.lastWrite = (ticks - kTicksTo1970) * 100;
  }
  return entry;
}

bool MarkWrittenNow(const std::string& path) {
  const UniqueHandle handle(
      ::CreateFileW(SystemPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return false;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return ::SetFileTime(handle.Get(), nullptr, nullptr, &now) != 0;
}

std::string RealFolder(const std::string& folder) {
  const UniqueHandle handle = OpenFolderHandle(folder.empty() ? "." : folder);
  if (!handle.Valid()) return std::string();
  std::wstring real(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle.Get(), real.data(), static_cast<DWORD>(real.size()), 0);
    if (length == 0) return std::string();
    if (length < real.size()) {
      real.resize(length);
      return Narrow(real);
    }
    real.resize(length);
  }
}

// CopyFileExW keeps the last-write time and the attributes, and fails (with
// the system's reason) when the source is held open by someone who denies
// readers, so a file in use is never skipped without a word. A source that is
// a reparse point is refused; COPY_FILE_COPY_SYMLINK makes one put in its
// place after that check come out as a link, its target still unread.
bool CopyFile(const std::string& from, const std::string& to, bool overwrite, std::string* error,
              const FileIdentity* expected) {
  {
    const UniqueHandle source = OpenEntryItself(from);
    BY_HANDLE_FILE_INFORMATION info;
    if (!source.Valid() || !::GetFileInformationByHandle(source.Get(), &info))
      return Fail(::GetLastError(), error);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if (error != nullptr) *error = kIsLink;
      return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return Fail(ERROR_ACCESS_DENIED, error);
    if (expected != nullptr && IdentityOf(info) != *expected) {
      if (error != nullptr) *error = kNotTheListedFile;
      return false;
    }
  }
  const DWORD flags = COPY_FILE_COPY_SYMLINK | (overwrite ? 0 : COPY_FILE_FAIL_IF_EXISTS);
  if (::CopyFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), nullptr, nullptr, nullptr,
                    flags))
    return true;
  return Fail(::GetLastError(), error);
}

bool DeleteFile(const std::string& path) {
  return ::DeleteFileW(SystemPath(path).c_str()) != 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), 0) != 0;
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  return Fail(::GetLastError(), error);
}

// Each parent is created in turn and failures on the way are not looked at:
// the drive ("C:") and the server and share of a network path cannot be
// created and need not be. Only whether the folder exists at the end counts.
bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t end = 1; end < path.size(); ++end) {
    if (IsSeparator(path[end]) && !IsSeparator(path[end - 1]) && path[end - 1] != ':')
      ::CreateDirectoryW(SystemPath(path.substr(0, end)).c_str(), nullptr);
  }
  ::CreateDirectoryW(SystemPath(path).c_str(), nullptr);
  return FolderExists(path);
}

std::string TempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  return WithDelimiter(Narrow(std::wstring_view(buffer, length)));
}

// GetTempFileNameW takes folders up to the classic limit less room for the
// name; a longer folder gets the same kind of name by the same method, a
// hexadecimal number counted up from the clock past the names that are taken.
std::optional<std::string> CreateUniqueTempFile(const std::string& folder,
                                                const std::string& prefix) {
  const std::wstring widePrefix = win32::Widen(prefix).substr(0, 3);
  const std::wstring wideFolder = win32::Widen(WithDelimiter(folder));
  if (wideFolder.size() < MAX_PATH - 14) {
    wchar_t name[MAX_PATH];
    if (::GetTempFileNameW(wideFolder.c_str(), widePrefix.c_str(), 0, name) == 0)
      return std::nullopt;
    return Narrow(name);
  }
  constexpr unsigned kNumbers = 0x10000;
  const unsigned seed = ::GetTickCount();
  for (unsigned tried = 0; tried < kNumbers; ++tried) {
    const unsigned number = (seed + tried) % kNumbers;
    if (number == 0) continue;
    std::string digits;
    for (unsigned rest = number; rest != 0; rest >>= 4)
      digits.insert(digits.begin(), "0123456789ABCDEF"[rest & 15]);
    const std::string path = WithDelimiter(folder) + prefix.substr(0, 3) + digits + ".TMP";
    UniqueHandle file(::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Valid()) return path;
    if (::GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

std::string ExecutableFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return FolderOf(Narrow(std::wstring_view(buffer.data(), length)));
    buffer.resize(buffer.size() * 2);
  }
}

bool LowerThreadPriority() {
  return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

int UsableProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return std::max(1, static_cast<int>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
}

std::optional<std::uint32_t> LastWriteDosTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!AttributeData(path, data)) return std::nullopt;
  return win32::DosTimeFromFileTime(data.ftLastWriteTime);
}

std::uint32_t GetAttributes(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? kInvalidAttributes : attributes & kAttributeMask;
}

bool SetAttributes(const std::string& path, std::uint32_t attributes) {
  if (attributes == kInvalidAttributes) return false;
  const DWORD settable = attributes & kSettableAttributes;
  return ::SetFileAttributesW(SystemPath(path).c_str(),
                              settable == 0 ? FILE_ATTRIBUTE_NORMAL : settable) != 0;
}

// The file is opened (or made) as the entry itself, a reparse point
// refused, and only then emptied, so a file another opener holds keeps its
// contents when this call fails and a link's target is never written.
std::unique_ptr<File> CreateFile(const std::string& path, std::string* error) {
  UniqueHandle handle(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) return OpenFailure(::GetLastError(), error);
  if (IsReparsePoint(handle.Get())) {
    if (error != nullptr) *error = kIsLink;
    return nullptr;
  }
  if (!::SetEndOfFile(handle.Get())) return OpenFailure(::GetLastError(), error);
  return std::make_unique<Win32File>(handle.Release());
}

std::unique_ptr<File> OpenFile(const std::string& path, File::Access access, File::Share share,
                               std::string* error, Links links) {
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (links == Links::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  UniqueHandle handle(::CreateFileW(SystemPath(path).c_str(), DesiredAccess(access),
                                    ShareMode(share), nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle.Valid()) return OpenFailure(::GetLastError(), error);
  if (links == Links::kRefuse && IsReparsePoint(handle.Get())) {
    if (error != nullptr) *error = kIsLink;
    return nullptr;
  }
  return std::make_unique<Win32File>(handle.Release());
}

// The lock file is opened shared with everyone, so that a second taker gets
// as far as the lock and is refused there with a lock violation, the one
// answer that means "another holder has it".
std::unique_ptr<FileLock> TryLockFile(const std::string& path, std::string* error) {
  UniqueHandle handle(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) {
    Fail(::GetLastError(), error);
    return nullptr;
  }
  if (IsReparsePoint(handle.Get())) {
    if (error != nullptr) *error = kIsLink;
    return nullptr;
  }
  OVERLAPPED whole{};
  if (!::LockFileEx(handle.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_LOCK_VIOLATION) {
      if (error) *error = kLockHeld;
    } else {
      Fail(failure, error);
    }
    return nullptr;
  }
  return std::make_unique<Win32FileLock>(handle.Release());
}

std::optional<std::uint32_t> LastWriteDosTime(const File& file) {
  FILETIME written;
  if (!::GetFileTime(reinterpret_cast<HANDLE>(file.NativeHandle()), nullptr, nullptr, &written))
    return std::nullopt;
  return win32::DosTimeFromFileTime(written);
}

}  // namespace quillo::platform
