// quillo-zip: the archive engine's own command line, in the manner of
// Info-ZIP zip. It creates or updates an archive, lists one, or tests one.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/errors.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/records.h"
#include "archive/verify.h"
#include "archive/zip_writer.h"
#include "platform/platform.h"
#include "platform/utf8_arguments.h"

namespace {

using quillo::archive::TZipHeaderInfo;
using quillo::archive::TZipReader;
using quillo::archive::TZipWriter;

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: quillo-zip [-0..-9] [-r] [-T | --no-test] [--threads N]\n"
    "                  [-x PATTERN]... ARCHIVE FILE...\n"
    "       quillo-zip -l ARCHIVE\n"
    "       quillo-zip -t ARCHIVE\n"
    "\n"
    "Creates ARCHIVE, or brings it up to date: a listed file replaces its\n"
    "entry when it is newer, new files are appended, other entries are kept.\n"
    "The new archive takes ARCHIVE's name only once it is complete and has\n"
    "been read back; a damaged ARCHIVE is refused and left as it was.\n"
    "\n"
    "  -0..-9      compression level (0 stores, default 6)\n"
    "  -r          add the files of listed folders and their subfolders\n"
    "  -x PATTERN  leave out files matching PATTERN (* ? <set>), may repeat\n"
    "  -T          read the new archive back before it takes the name: every\n"
    "              entry inflated by zlib, CRC-32 and sizes checked (default)\n"
    "  --no-test   skip that check (for measuring what it costs)\n"
    "  --threads N compress with N threads (0, the default: one per hardware\n"
    "              thread); the archive is the same whatever N is\n"
    "  -l          list the entries of ARCHIVE\n"
    "  -t          test ARCHIVE: every entry read back and checked; each bad\n"
    "              entry is named and the exit status is 1\n"
    "  -h, --help  show this help\n";

struct Options {
  bool list = false;
  bool test = false;   // -t: test an existing archive
  bool verify = true;  // -T / --no-test: check a new archive before it counts
  bool recurse = false;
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
    } else if (!endOfOptions && arg == "--threads") {
      if (++i == argc || !ParseThreads(argv[i], options.threads)) {
        std::cerr << "quillo-zip: --threads needs a count from 0 to " << kMaxThreads << "\n";
        return false;
      }
    } else if (!endOfOptions && arg == "-x") {
      if (++i == argc) {
        std::cerr << "quillo-zip: -x needs a pattern\n";
        return false;
      }
      options.excludes.emplace_back(argv[i]);
    } else if (!endOfOptions && arg.size() == 2 && arg[0] == '-' && arg[1] >= '0' &&
               arg[1] <= '9') {
      options.level = arg[1] - '0';
    } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "quillo-zip: unknown option " << arg << "\n";
      return false;
    } else if (options.archive.empty()) {
      options.archive = arg;
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.archive.empty()) {
    std::cerr << "quillo-zip: no archive named\n";
    return false;
  }
  if (options.list && options.test) {
    std::cerr << "quillo-zip: -l and -t exclude each other\n";
    return false;
  }
  if ((options.list || options.test) && !options.files.empty()) {
    std::cerr << "quillo-zip: " << (options.list ? "-l" : "-t") << " takes only the archive\n";
    return false;
  }
  if (!options.list && !options.test && options.files.empty()) {
    std::cerr << "quillo-zip: no files to add\n";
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

int ListArchive(const Options& options) {
  if (!quillo::platform::FileExists(options.archive)) {
    std::cerr << "quillo-zip: " << options.archive << ": no such archive\n";
    return kExitError;
  }
  TZipReader reader;
  reader.SetZipName(options.archive);
  try {
    reader.OpenArchive();
  } catch (const std::exception& error) {
    std::cerr << "quillo-zip: " << options.archive << ": " << error.what() << "\n";
    return kExitError;
  }
  std::printf("%10s %10s %-7s %-19s %-8s %s\n", "Length", "Size", "Method", "Date", "CRC-32",
              "Name");
  std::uint64_t totalLength = 0;
  std::uint64_t totalSize = 0;
  for (std::int32_t i = 0; i < reader.EntryCount(); ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    const char* method = entry.CompressionMethod == 8   ? "Defl"
                         : entry.CompressionMethod == 0 ? "Stored"
                                                        : "Other";
    std::printf("%10u %10u %-7s %-19s %08x %s\n", entry.UncompressedSize, entry.CompressedSize,
                method, FormatDate(entry.LastModDateTime).c_str(), entry.Crc32,
                entry.Path().c_str());
    totalLength += entry.UncompressedSize;
    totalSize += entry.CompressedSize;
  }
  std::printf("%10llu %10llu %d entries\n", static_cast<unsigned long long>(totalLength),
              static_cast<unsigned long long>(totalSize), reader.EntryCount());
  reader.CloseArchive();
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
    std::cerr << "quillo-zip: " << options.archive << ": no such archive\n";
    return kExitError;
  }
  const auto result = quillo::archive::TestArchive(options.archive);
  std::printf("Archive:  %s\n", options.archive.c_str());
  if (!result.archiveProblem.empty()) {
    std::fprintf(stderr, "quillo-zip: %s: %s\n", options.archive.c_str(),
                 result.archiveProblem.c_str());
  }
  int bad = 0;
  for (const quillo::archive::EntryFinding& finding : result.entries) {
    if (finding.Ok()) {
      std::printf("    testing: %-40s OK\n", finding.name.c_str());
    } else {
      ++bad;
      std::printf("    testing: %-40s bad: %s\n", finding.name.c_str(), finding.problem.c_str());
      std::fprintf(stderr, "quillo-zip: %s: %s\n", finding.name.c_str(), finding.problem.c_str());
    }
  }
  if (result.Ok()) {
    std::printf("No errors detected in %s (%zu entries).\n", options.archive.c_str(),
                result.entries.size());
    return kExitOk;
  }
  std::printf("%d bad entr%s in %s%s.\n", bad, bad == 1 ? "y" : "ies", options.archive.c_str(),
              result.archiveProblem.empty() ? "" : ", and its directory cannot be trusted");
  return kExitError;
}

int ZipFiles(const Options& options) {
  ArchiveLock lock(options.archive + ".lock");
  if (std::string error; !lock.Take(error)) {
    std::cerr << "quillo-zip: " << options.archive << ": "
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
  writer.SetZipName(options.archive);
  bool anyMissing = false;
  for (const std::string& file : options.files) {
    if (quillo::platform::FolderExists(file)) {
      if (!options.recurse) {
        std::cerr << "quillo-zip: " << file << " is a folder, skipped (use -r)\n";
        anyMissing = true;
        continue;
      }
      std::string folderPattern = file;
      if (!quillo::platform::IsPathDelimiter(folderPattern.back()))
        folderPattern += quillo::platform::kPathDelimiter;
      writer.FilesList.push_back(">" + folderPattern + "*");
    } else if (quillo::platform::FileExists(file) || quillo::archive::HasWildcards(file)) {
      writer.FilesList.push_back(file);
    } else {
      std::cerr << "quillo-zip: " << file << ": no such file\n";
      anyMissing = true;
    }
  }
  if (writer.FilesList.empty() && !quillo::platform::FileExists(options.archive)) {
    // Like Info-ZIP zip: no archive is made when there is nothing to put in it.
    std::cerr << "quillo-zip: nothing to add, " << options.archive << " not created\n";
    return kExitError;
  }
  writer.OnNoSuchFile = [&](TZipWriter&, const std::string& name) {
    std::cerr << "quillo-zip: " << name << ": no such file\n";
    anyMissing = true;
  };
  writer.OnSkippingFile = [&](TZipReader&, quillo::archive::TSkipReason reason,
                              const std::string& name, std::int32_t, bool&) {
    std::cerr << "quillo-zip: " << name
              << (reason == quillo::archive::srDuplicateName
                      ? ": an entry of that name is already in the archive, skipped\n"
                      : ": cannot be opened, skipped\n");
    anyMissing = true;
  };
  writer.OnUpdate = [](TZipWriter& sender, quillo::archive::TUpdateAction action,
                       std::int32_t index) {
    if (action == quillo::archive::uaKeeping) {
      std::printf("  keeping: %s (up to date)\n", sender.Entry(index).Path().c_str());
    }
  };
  writer.OnEndZip = [](TZipWriter&, const std::string& name, std::int32_t size, std::int32_t packed,
                       std::int32_t) {
    const int saved = size > 0 ? 100 - quillo::archive::Percent(packed, size) : 0;
    std::printf("   adding: %s (%d%% saved)\n", name.c_str(), saved);
  };
  const std::int32_t added = writer.Zip();
  std::printf("%d file%s compressed into %s\n", added, added == 1 ? "" : "s",
              options.archive.c_str());
  return anyMissing ? kExitError : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  quillo::platform::Utf8Arguments arguments(argc, argv);
  Options options;
  bool help = false;
  if (!ParseArguments(arguments.Count(), arguments.Values(), options, help)) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  if (help) {
    std::cout << kUsage;
    return kExitOk;
  }
  try {
    if (options.test) return TestArchive(options);
    return options.list ? ListArchive(options) : ZipFiles(options);
  } catch (const std::exception& error) {
    std::cerr << "quillo-zip: " << error.what() << "\n";
    return kExitError;
  }
}
