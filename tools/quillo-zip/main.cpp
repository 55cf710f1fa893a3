// quillo-zip: the archive engine's own command line, in the manner of
// Info-ZIP zip. It creates or updates an archive, lists one, or tests one.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/errors.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/records.h"
#include "archive/verify.h"
#include "archive/zip_writer.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "platform/utf8_arguments.h"

namespace {

using quillo::archive::TZipHeaderInfo;
using quillo::archive::TZipReader;
using quillo::archive::TZipWriter;

// Every line goes out through the platform's writer: a Windows console shows
// the names of files and entries in any script, whatever its code page.
std::ostream& Out() {
  return quillo::platform::StandardOutput();
}
std::ostream& Err() {
  return quillo::platform::StandardError();
}

#ifdef __MINGW32__
#define QUILLO_PRINTF_LIKE __attribute__((format(gnu_printf, 2, 3)))
#else
#define QUILLO_PRINTF_LIKE __attribute__((format(printf, 2, 3)))
#endif

// printf's formatting, zip's columns, written to `to`.
void Print(std::ostream& to, const char* format, ...) QUILLO_PRINTF_LIKE;
void Print(std::ostream& to, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (size > 0) {
    std::string text(static_cast<std::size_t>(size), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    to << text;
  }
  va_end(arguments);
}

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Info-ZIP zip's status when no name given matches a file: nothing to do.
constexpr int kExitNothingToDo = 12;

const char kUsage[] =
    "usage: quillo-zip [-0..-9] [-r [-D]] [-T | --no-test] [--threads N]\n"
    "                  [-x PATTERN]... ARCHIVE FILE...\n"
    "       quillo-zip -l ARCHIVE\n"
    "       quillo-zip -t [--threads N] ARCHIVE\n"
    "\n"
    "Creates ARCHIVE, or brings it up to date: a listed file replaces its\n"
    "entry when it is newer, new files are appended, other entries are kept.\n"
    "The new archive takes ARCHIVE's name only once it is complete and has\n"
    "been read back; a damaged ARCHIVE is refused and left as it was.\n"
    "\n"
    "  -0..-9      compression level (0 stores, default 6)\n"
    "  -r          add listed folders with their files and subfolders, each\n"
    "              stored under its path as typed (t/, t/a/, t/a/f.txt for\n"
    "              the folder t), with an entry for every folder, as zip -r\n"
    "              writes them; absolute paths lose their leading \"/\"\n"
    "  -D          with -r, write no entries for folders (as zip -D)\n"
    "  -x PATTERN  leave out files matching PATTERN (* ? <set>), may repeat\n"
    "  -T          read the new archive back before it takes the name: every\n"
    "              entry inflated by zlib, CRC-32 and sizes checked (default)\n"
    "  --no-test   skip that check (for measuring what it costs)\n"
    "  --threads N compress and read back with N threads (0, the default:\n"
    "              one per hardware thread); the archive is the same whatever\n"
    "              N is\n"
    "  -l          list the entries of ARCHIVE, folders separated by \"/\";\n"
    "              control characters in names are shown as \\xHH (their\n"
    "              bytes in hex). When the directory of a damaged archive had\n"
    "              to be rebuilt from the local headers, stderr says so and\n"
    "              the exit status is 1\n"
    "  -t          test ARCHIVE: every entry read back and checked; each bad\n"
    "              entry is named and the exit status is 1\n"
    "  -h, --help  show this help\n"
    "  --          what follows are names, even when they start with \"-\"\n"
    "\n"
    "A FILE with wildcards (* ? <set>, letter case ignored) in its last part\n"
    "is expanded by quillo-zip in the folder it names (the current folder\n"
    "when none), as zip does where no shell expands them. When no FILE names\n"
    "anything, nothing is written (\"nothing to do\") and the exit status is\n"
    "12, as with zip.\n";

struct Options {
  bool list = false;
  bool test = false;   // -t: test an existing archive
  bool verify = true;  // -T / --no-test: check a new archive before it counts
  bool recurse = false;
  bool folderEntries = true;  // -D leaves them out
  int level = 6;
  int threads = 0;
  std::vector<std::string> excludes;
  std::string archive;
  std::vector<std::string> files;
};

// More threads than this only cost memory.
constexpr int kMaxThreads = 256;

bool ParseThreads(const std::string& text, int& threads) {
  if (text.empty() || text.size() > 3 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  threads = std::stoi(text);
  return threads <= kMaxThreads;
}

// Returns false (after saying why) when the arguments make no sense.
bool ParseArguments(int argc, char** argv, Options& options, bool& help) {
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
    } else if (!endOfOptions && (arg == "-h" || arg == "--help")) {
      help = true;
      return true;
    } else if (!endOfOptions && arg == "-l") {
      options.list = true;
    } else if (!endOfOptions && arg == "-t") {
      options.test = true;
    } else if (!endOfOptions && (arg == "-T" || arg == "--no-test")) {
      options.verify = arg == "-T";
    } else if (!endOfOptions && arg == "-r") {
      options.recurse = true;
    } else if (!endOfOptions && arg == "-D") {
      options.folderEntries = false;
    } else if (!endOfOptions && arg == "--threads") {
      if (++i == argc || !ParseThreads(argv[i], options.threads)) {
        Err() << "quillo-zip: --threads needs a count from 0 to " << kMaxThreads << "\n";
        return false;
      }
    } else if (!endOfOptions && arg == "-x") {
      if (++i == argc) {
        Err() << "quillo-zip: -x needs a pattern\n";
        return false;
      }
      options.excludes.emplace_back(argv[i]);
    } else if (!endOfOptions && arg.size() == 2 && arg[0] == '-' && arg[1] >= '0' &&
               arg[1] <= '9') {
      options.level = arg[1] - '0';
    } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      Err() << "quillo-zip: unknown option " << arg << "\n";
      return false;
    } else if (options.archive.empty()) {
      options.archive = arg;
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.archive.empty()) {
    Err() << "quillo-zip: no archive named\n";
    return false;
  }
  if (options.list && options.test) {
    Err() << "quillo-zip: -l and -t exclude each other\n";
    return false;
  }
  if ((options.list || options.test) && !options.files.empty()) {
    Err() << "quillo-zip: " << (options.list ? "-l" : "-t") << " takes only the archive\n";
    return false;
  }
  if (!options.list && !options.test && options.files.empty()) {
    Err() << "quillo-zip: no files to add\n";
    return false;
  }
  return true;
}

std::string FormatDate(std::uint32_t stamp) {
  const auto parts = quillo::archive::UnpackDosDateTime(stamp);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.year, parts.month,
                parts.day, parts.hour, parts.minute, parts.second);
  return text;
}

// Names come from the archive, which anyone may have written, and from the
// disk: a control character sent as it is could move the cursor, clear the
// screen or retitle the terminal. Each byte of one (C0, DEL, and the UTF-8
// form of C1) is shown as \xHH instead.
std::string Escaped(const std::string& text) {
  std::string shown;
  auto hex = [&shown](unsigned char byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    shown += escape;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      hex(byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      hex(byte);
      hex(next);
      ++i;
    } else {
      shown.push_back(static_cast<char>(byte));
    }
  }
  return shown;
}

// An entry's name as the archive stores it: folders end in "/". The engine
// keeps a backslash between folders, so none reaches the screen and an escape
// cannot be mistaken for part of a name.
std::string ShownEntryName(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return Escaped(path);
}

int ListArchive(const Options& options) {
  if (!quillo::platform::FileExists(options.archive)) {
    Err() << "quillo-zip: " << options.archive << ": no such archive\n";
    return kExitError;
  }
  TZipReader reader;
  reader.SetZipName(options.archive);
  try {
    reader.OpenArchive();
  } catch (const std::exception& error) {
    Err() << "quillo-zip: " << options.archive << ": " << error.what() << "\n";
    return kExitError;
  }
  const bool rebuilt = reader.Rebuilt();
  Print(Out(), "%10s %10s %-7s %-19s %-8s %s\n", "Length", "Size", "Method", "Date", "CRC-32",
        "Name");
  std::uint64_t totalLength = 0;
  std::uint64_t totalSize = 0;
  for (std::int32_t i = 0; i < reader.EntryCount(); ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    const char* method = entry.CompressionMethod == 8   ? "Defl"
                         : entry.CompressionMethod == 0 ? "Stored"
                                                        : "Other";
    Print(Out(), "%10llu %10llu %-7s %-19s %08x %s\n",
          static_cast<unsigned long long>(entry.UncompressedSize),
          static_cast<unsigned long long>(entry.CompressedSize), method,
          FormatDate(entry.LastModDateTime).c_str(), entry.Crc32,
          ShownEntryName(entry.Path()).c_str());
    totalLength += entry.UncompressedSize;
    totalSize += entry.CompressedSize;
  }
  Print(Out(), "%10llu %10llu %d entries\n", static_cast<unsigned long long>(totalLength),
        static_cast<unsigned long long>(totalSize), reader.EntryCount());
  reader.CloseArchive();
  if (rebuilt) {
    // The listing is what the local headers say; the directory that should
    // agree with them is damaged, so the archive is not sound.
    Err() << "quillo-zip: " << Escaped(options.archive)
          << ": the central directory is damaged; these entries were found from their "
             "local headers\n";
    return kExitError;
  }
  return kExitOk;
}

// Two updates of one archive at once would each build a new archive from the
// old one, and the later would drop the files of the other. The lock file
// beside the archive is deleted while still held, so nobody locks it after.
class ArchiveLock {
 public:
  explicit ArchiveLock(std::string path) : path_(std::move(path)) {}
  ~ArchiveLock() {
    if (lock_ != nullptr) quillo::platform::DeleteFile(path_);
  }
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

  bool Take(std::string& error) {
    lock_ = quillo::platform::TryLockFile(path_, &error);
    return lock_ != nullptr;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<quillo::platform::FileLock> lock_;
};

// Like unzip -t: one line per entry, each bad one with what is wrong.
int TestArchive(const Options& options) {
  if (!quillo::platform::FileExists(options.archive)) {
    Err() << "quillo-zip: " << options.archive << ": no such archive\n";
    return kExitError;
  }
  const int threads =
      options.threads > 0 ? options.threads : quillo::platform::UsableProcessorCount();
  const auto result = quillo::archive::TestArchive(options.archive, threads);
  Print(Out(), "Archive:  %s\n", options.archive.c_str());
  if (!result.archiveProblem.empty()) {
    Print(Err(), "quillo-zip: %s: %s\n", options.archive.c_str(), result.archiveProblem.c_str());
  }
  int bad = 0;
  for (const quillo::archive::EntryFinding& finding : result.entries) {
    const std::string name = ShownEntryName(finding.name);
    if (finding.Ok()) {
      Print(Out(), "    testing: %-40s OK\n", name.c_str());
    } else {
      ++bad;
      const std::string problem = Escaped(finding.problem);
      Print(Out(), "    testing: %-40s bad: %s\n", name.c_str(), problem.c_str());
      Print(Err(), "quillo-zip: %s: %s\n", name.c_str(), problem.c_str());
    }
  }
  if (result.Ok()) {
    Print(Out(), "No errors detected in %s (%zu entries).\n", options.archive.c_str(),
          result.entries.size());
    return kExitOk;
  }
  Print(Out(), "%d bad entr%s in %s%s.\n", bad, bad == 1 ? "y" : "ies", options.archive.c_str(),
        result.archiveProblem.empty() ? "" : ", and its directory cannot be trusted");
  return kExitError;
}

// One name of the command line as the writer is to list it.
struct NamedItem {
  std::string item;    // a file, a wildcard, or a ">" search of a folder
  std::string folder;  // with -r: the folder its stored paths count from
  bool isFolder = false;
};

std::string WithDelimiter(std::string folder) {
  if (folder.empty() || !quillo::platform::IsPathDelimiter(folder.back()))
    folder += quillo::platform::kPathDelimiter;
  return folder;
}

// With -r a name is spelt the one real way (links resolved, no "." or ".."),
// so that the folder all the names share is found whichever way each was
// typed. A name whose folder does not exist is kept as typed: it adds nothing.
NamedItem Resolved(const std::string& name, bool isFolder) {
  NamedItem named;
  named.isFolder = isFolder;
  const std::string real =
      quillo::platform::RealFolder(isFolder ? name : quillo::archive::FolderPart(name));
  if (real.empty()) {
    named.item = name;
    return named;
  }
  named.folder = WithDelimiter(real);
  named.item = isFolder ? named.folder : named.folder + quillo::archive::FileNamePart(name);
  return named;
}

// The deepest folder that holds the folders of all `named` (each ends in a
// delimiter): the one folder itself when only one is named.
std::string CommonFolder(const std::vector<NamedItem>& named) {
  std::string common;
  bool first = true;
  for (const NamedItem& one : named) {
    if (one.folder.empty()) continue;
    if (first) {
      common = one.folder;
      first = false;
      continue;
    }
    std::size_t n = 0;
    while (n < common.size() && n < one.folder.size() && common[n] == one.folder[n]) ++n;
    while (n > 0 && !quillo::platform::IsPathDelimiter(common[n - 1])) --n;
    common.resize(n);
  }
  return common;
}

bool IsAbsolute(const std::string& path) {
  return quillo::archive::VolumeLength(path) > 0 ||
         (!path.empty() && quillo::platform::IsPathDelimiter(path[0]));
}

// The folder the stored paths count from with -r, as zip stores them: the
// paths as typed, relative to the current folder. When a name is absolute, or
// leads out of the current folder, they count from the root of the volume
// instead (zip drops the leading "/" of an absolute path; a path that leads
// up and out with ".." is stored whole, never with "..", which an extractor
// would have to refuse).
std::string StoredPathsRoot(const std::vector<std::string>& typed,
                            const std::vector<NamedItem>& named) {
  const std::string current = WithDelimiter(quillo::platform::RealFolder(""));
  bool inside = current.size() > 1;
  for (const std::string& name : typed) inside = inside && !IsAbsolute(name);
  for (const NamedItem& one : named) {
    inside = inside && (one.folder.empty() || one.folder.compare(0, current.size(), current) == 0);
  }
  if (inside) return current;
  const std::string common = CommonFolder(named);
  const std::size_t volume = quillo::archive::VolumeLength(common);
  if (common.size() > volume && quillo::platform::IsPathDelimiter(common[volume]))
    return common.substr(0, volume + 1);
  return common;
}

// True when `name` in `folder` is the archive: zip never packs its own
// archive, and a plainly listed file would be packed whatever its name.
bool IsTheArchive(const std::string& folder, const std::string& name, const Options& options) {
  const std::string archiveName = quillo::archive::FileNamePart(options.archive);
#ifdef _WIN32
  if (quillo::archive::LowerAscii(name) != quillo::archive::LowerAscii(archiveName)) return false;
#else
  if (name != archiveName) return false;
#endif
  const std::string archiveFolder = quillo::archive::FolderPart(options.archive);
  return quillo::platform::SameFolder(folder.empty() ? "." : folder,
                                      archiveFolder.empty() ? "." : archiveFolder);
}

// Expands the names with wildcards in their last part, in the folder each
// names (the current folder when none), into the names of the files they
// match and, with -r, of the folders: sorted, spelt with the folder as typed,
// as a shell would hand them to zip, the archive itself left out. A name
// without wildcards stays as it is. Each pattern that matches nothing is
// named on stderr and counted.
std::vector<std::string> ExpandWildcards(const Options& options, int& unmatched) {
  std::vector<std::string> names;
  for (const std::string& file : options.files) {
    const std::string folder = quillo::archive::FolderPart(file);
    const std::string pattern = quillo::archive::FileNamePart(file);
    if (!quillo::archive::HasWildcards(pattern) || quillo::platform::FileExists(file)) {
      names.push_back(file);
      continue;
    }
    std::vector<std::string> matches;
    for (auto listing = quillo::platform::OpenListing(folder.empty() ? "." : folder);
         listing->HasEntry(); listing->Next()) {
      const quillo::platform::FindData& entry = listing->Entry();
      if (entry.name == "." || entry.name == "..") continue;
      const bool isFolder = (entry.attributes & quillo::platform::kAttrDirectory) != 0;
      if ((isFolder && !options.recurse) || !quillo::archive::WildMatch(pattern, entry.name) ||
          (!isFolder && IsTheArchive(folder, entry.name, options))) {
        continue;
      }
      matches.push_back(folder + entry.name);
    }
    if (matches.empty()) {
      Err() << "quillo-zip: " << Escaped(file) << ": name not matched\n";
      ++unmatched;
    }
    std::sort(matches.begin(), matches.end());
    names.insert(names.end(), matches.begin(), matches.end());
  }
  return names;
}

// Sorts the names of the command line into the writer's list; says what it
// leaves out. Gives false when something named was left out.
bool ListNames(const Options& options, TZipWriter& writer) {
  bool complete = true;
  std::vector<NamedItem> named;
  int unmatched = 0;
  const std::vector<std::string> files = ExpandWildcards(options, unmatched);
  complete = unmatched == 0;
  for (const std::string& file : files) {
    const bool isFolder = quillo::platform::FolderExists(file);
    if (isFolder && !options.recurse) {
      Err() << "quillo-zip: " << Escaped(file) << " is a folder, skipped (use -r)\n";
      complete = false;
    } else if (isFolder || quillo::platform::FileExists(file)) {
      named.push_back(options.recurse ? Resolved(file, isFolder) : NamedItem{file, {}, false});
    } else {
      Err() << "quillo-zip: " << Escaped(file) << ": no such file\n";
      complete = false;
    }
  }
  if (options.recurse) {
    // Paths are stored as typed, so two files of one name in different
    // subfolders are two entries, and the tree can be rebuilt.
    writer.SetRelativePaths(true);
    writer.SetRootDir(StoredPathsRoot(files, named));
    writer.AddDirEntriesOnRecurse = options.folderEntries;
  }
  for (const NamedItem& one : named) {
    if (!one.isFolder) {
      writer.FilesList.push_back(one.item);
      continue;
    }
    // A folder named gets its own entry, as zip -r writes one for every
    // folder it stores a path through; the current folder (".") has none.
    if (options.folderEntries && one.item.size() > writer.RootDir().size())
      writer.FilesList.push_back(one.item);
    writer.FilesList.push_back(">" + WithDelimiter(one.item) + "*");
  }
  return complete;
}

// A folder entry as Info-ZIP zip -r writes one: stored, empty, version 1.0
// needed to extract it, and the folder's own MS-DOS attributes with the
// folder bit. The writer's default (0x20, version 2.0) would make unzip and
// 7-Zip see a file.
void MakeFolderEntryLikeZip(const std::string& name, TZipHeaderInfo& header) {
  constexpr std::uint16_t kVersionNeededForFolders = 10;
  constexpr std::uint32_t kMsDosAttributeBits = 0xFF;
  header.VersionNeeded = kVersionNeededForFolders;
  const std::uint32_t attributes = quillo::platform::GetAttributes(name.substr(0, name.size() - 1));
  header.ExternalAttributes =
      (attributes == quillo::platform::kInvalidAttributes ? 0 : attributes & kMsDosAttributeBits) |
      quillo::platform::kAttrDirectory;
}

int ZipFiles(const Options& options) {
  ArchiveLock lock(options.archive + ".lock");
  if (std::string error; !lock.Take(error)) {
    Err() << "quillo-zip: " << options.archive << ": "
          << (error == quillo::platform::kLockHeld ? "being updated by another quillo-zip"
                                                   : "cannot be locked (" + error + ")")
          << "\n";
    return kExitError;
  }
  TZipWriter writer;
  writer.VerifyArchive = options.verify;
  writer.PackLevel = options.level;
  writer.Threads = options.threads;
  writer.ExcludeList = options.excludes;
  // The lock file is none of the user's files, even when its folder is packed.
  const std::string lockName = quillo::archive::FileNamePart(lock.Path());
  if (!quillo::archive::HasWildcards(lockName)) writer.ExcludeList.push_back(lockName);
  // With -r the searches find the archive under its real spelling; the
  // writer leaves it out only when that is the name it was given, or an
  // update would pack the old archive into the new one.
  writer.SetZipName(options.recurse ? Resolved(options.archive, false).item : options.archive);
  bool anyMissing = !ListNames(options, writer);
  if (writer.FilesList.empty()) {
    // Like Info-ZIP zip: when no name matches anything there is nothing to
    // do; no archive is made, and an existing one is left as it is.
    Err() << "quillo-zip: nothing to do, " << Escaped(options.archive)
          << (quillo::platform::FileExists(options.archive) ? " left as it was\n"
                                                            : " not created\n");
    return kExitNothingToDo;
  }
  writer.OnNoSuchFile = [&](TZipWriter&, const std::string& name) {
    Err() << "quillo-zip: " << Escaped(name) << ": no such file\n";
    anyMissing = true;
  };
  writer.OnSkippingFile = [&](TZipReader&, quillo::archive::TSkipReason reason,
                              const std::string& name, std::int32_t, bool&) {
    Err() << "quillo-zip: " << Escaped(name)
          << (reason == quillo::archive::srDuplicateName
                  ? ": an entry of that name is already in the archive, skipped\n"
                  : ": cannot be opened, skipped\n");
    anyMissing = true;
  };
  writer.OnUpdate = [](TZipWriter& sender, quillo::archive::TUpdateAction action,
                       std::int32_t index) {
    if (action == quillo::archive::uaKeeping) {
      Print(Out(), "  keeping: %s (up to date)\n",
            ShownEntryName(sender.Entry(index).Path()).c_str());
    }
  };
  // Like zip, the progress names each entry as it is stored.
  std::string entryName;
  writer.OnStartZip = [&](TZipWriter&, const std::string& name, TZipHeaderInfo& header, bool&) {
    if (quillo::archive::EndsWithDelimiter(name)) MakeFolderEntryLikeZip(name, header);
    entryName = ShownEntryName(header.Path());
  };
  writer.OnEndZip = [&](TZipWriter&, const std::string&, std::int64_t size, std::int64_t packed,
                        std::int64_t) {
    const int saved = size > 0 ? 100 - quillo::archive::Percent64(packed, size) : 0;
    Print(Out(), "   adding: %s (%d%% saved)\n", entryName.c_str(), saved);
  };
  const std::int32_t added = writer.Zip();
  Print(Out(), "%d file%s compressed into %s\n", added, added == 1 ? "" : "s",
        options.archive.c_str());
  return anyMissing ? kExitError : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  quillo::platform::Utf8Arguments arguments(argc, argv);
  Options options;
  bool help = false;
  if (!ParseArguments(arguments.Count(), arguments.Values(), options, help)) {
    Err() << kUsage;
    return kExitUsage;
  }
  if (help) {
    Out() << kUsage;
    return kExitOk;
  }
  try {
    if (options.test) return TestArchive(options);
    return options.list ? ListArchive(options) : ZipFiles(options);
  } catch (const std::exception& error) {
    Err() << "quillo-zip: " << error.what() << "\n";
    return kExitError;
  }
}
