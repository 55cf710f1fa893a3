/*
 * Exercises TZipWriter through its public settings, events and Zip() call, checking each result
 * three ways: the archive's raw bytes, a listing of the archive made by Python's zipfile, and the
 * writer's own directory through Entry and EntryCount. The ZipWriterTest fixture stages three
 * 20000-byte files with one fixed modification time and names the archive, and ZipFiles sets
 * FilesList and then runs Zip. The update tests rely on that fixed time: a test makes a file newer
 * or older only by setting another date. Zip empties FilesList after each run, so a test sets the
 * list again before every call.
 */
#include "archive/zip_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "archive/errors.h"
#include "zip_test_support.h"

namespace quillo::archive {
namespace {

// The variable that names the system's temporary folder.
#ifdef _WIN32
constexpr const char* kTempVariable = "TMP";
// _putenv_s changes this process's environment only, so the test can redirect the temporary folder
// and put it back afterwards.
void SetVariable(const char* name, const std::string& value) {
  _putenv_s(name, value.c_str());
}
void UnsetVariable(const char* name) {
  _putenv_s(name, "");  // an empty value removes it
}
#else
// The POSIX side passes 1 as setenv's third argument, which overwrites a value that is already
// set.
constexpr const char* kTempVariable = "TMPDIR";
void SetVariable(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}
// The variable is removed outright when it was unset before the test began, so the environment
// ends as it started.
void UnsetVariable(const char* name) {
  unsetenv(name);
}
#endif

using quillo::testing::Native;
using quillo::testing::Portable;
using quillo::testing::Utf8Path;
using testing::FolderEntries;
using testing::PythonZipListing;
using testing::ReadFileText;
using testing::RecordLikeText;
using testing::SetModified;
using testing::TempFolder;
using testing::WriteFileText;

// The staged files of a day's backup: three tables of a few kilobytes each.
class ZipWriterTest : public ::testing::Test {
 protected:
  // The names are equal in length, so each file gets the same 20000 bytes of record text, seeded
  // with its path length. They also share the time 2024-12-09 10:00:00.
  void SetUp() override {
    for (const char* name : {"Clientes.ADT", "Clientes.ADI", "Clientes.ADM"}) {
      const std::string path = folder_ / name;
      WriteFileText(path, RecordLikeText(20000, static_cast<unsigned>(path.size())));
      // The listing check in new_archive_holds_bare_names_readable_by_zipfile looks for this exact
      // time, and the update tests date files before or after it.
      SetModified(path, 2024, 12, 9, 10, 0, 0);
      staged_.push_back(path);
    }
    // Every test that uses writer_ or ZipFiles writes to archive_, in the fixture's own temporary
    // folder.
    writer_.SetZipName(archive_);
  }

  // Returns Zip's count of files compressed in this run; files carried over from an existing
  // archive are not counted.
  std::int32_t ZipFiles(const std::vector<std::string>& files) {
    writer_.FilesList = files;
    return writer_.Zip();
  }

  TempFolder folder_;
  // folder_ is declared before archive_ and so is built first; archive_'s initializer needs its
  // path.
  std::string archive_ = folder_ / "BACKUP_Quillo_09122024.zip";
  // Holds full paths in the order ADT, ADI, ADM, which is also the entry order 0, 1, 2 in a new
  // archive.
  std::vector<std::string> staged_;
  TZipWriter writer_;
};

TEST(zip_writer_settings_test, new_writer_has_documented_defaults) {
  TZipWriter writer;
  EXPECT_EQ(writer.PackLevel, 6);
  EXPECT_EQ(writer.ZipAction, zaUpdate);
  EXPECT_EQ(writer.UpdateRule, urNewer);  // zip's rule
  EXPECT_EQ(writer.MultiZipInfo().MultiMode, mmNone);
  EXPECT_EQ(writer.MultiZipInfo().BlockSize, 1457600);
  EXPECT_EQ(writer.MultiZipInfo().FirstBlockSize, 1457600);
  EXPECT_TRUE(writer.MultiZipInfo().CheckDiskLabels);
  EXPECT_TRUE(writer.MultiZipInfo().WriteDiskLabels);
  EXPECT_TRUE(writer.ExcludeList.empty());
  EXPECT_TRUE(writer.NoCompressList.empty());
  EXPECT_TRUE(writer.TempPath.empty());
  EXPECT_TRUE(writer.FilesList.empty());
  EXPECT_FALSE(writer.StorePaths());
  EXPECT_TRUE(writer.DoProcessMessages);
  EXPECT_EQ(writer.ThisVersion(), 222);
  EXPECT_EQ(writer.IncompleteZipMode, izAssumeMulti);
}

// SetRelativePaths(true) also turns StorePaths and Recurse on. Turning StorePaths off then turns
// RelativePaths off but leaves Recurse alone.
TEST(zip_writer_settings_test, path_setters_keep_their_dependencies) {
  TZipWriter writer;
  writer.SetRelativePaths(true);
  EXPECT_TRUE(writer.StorePaths());
  EXPECT_TRUE(writer.Recurse);
  writer.SetStorePaths(false);
  EXPECT_FALSE(writer.RelativePaths());
  EXPECT_TRUE(writer.Recurse);

  writer.SetStoreVolumes(false);  // already false: StorePaths untouched
  EXPECT_FALSE(writer.StorePaths());
  // Turning StoreVolumes on forces StorePaths on, and turning StorePaths off forces StoreVolumes
  // off, so the two never disagree.
  writer.SetStoreVolumes(true);
  EXPECT_TRUE(writer.StorePaths());
  writer.SetStorePaths(false);
  EXPECT_FALSE(writer.StoreVolumes());
}

TEST(zip_writer_settings_test, assign_copies_settings_but_not_the_recursing_handler) {
  TZipWriter source;
  source.PackLevel = 9;
  source.ExcludeList = {"*.tmp"};
  source.SetRelativePaths(true);
  int sourceCalls = 0;
  int targetCalls = 0;
  source.OnRecursingFile = [&](TZipWriter&, const std::string&) { ++sourceCalls; };
  source.OnNoSuchFile = [&](TZipWriter&, const std::string&) { ++sourceCalls; };
  TZipWriter target;
  target.OnRecursingFile = [&](TZipWriter&, const std::string&) { ++targetCalls; };
  // Assign copies PackLevel, ExcludeList, the path flags and OnNoSuchFile, but the target keeps
  // its own OnRecursingFile.
  target.Assign(source);
  // Changing the source after Assign shows that the list was copied: the target still holds only
  // "*.tmp".
  source.ExcludeList.push_back("*.bak");

  EXPECT_EQ(target.PackLevel, 9);
  EXPECT_EQ(target.ExcludeList, TStrings{"*.tmp"});
  EXPECT_TRUE(target.RelativePaths());
  ASSERT_TRUE(target.OnRecursingFile && target.OnNoSuchFile);
  target.OnRecursingFile(target, "x");
  target.OnNoSuchFile(target, "x");
  // Each count is 1. The recursing call reached the target's own handler, and the no-such-file
  // call reached the handler copied from the source.
  EXPECT_EQ(targetCalls, 1);
  EXPECT_EQ(sourceCalls, 1);
}

TEST_F(ZipWriterTest, blank_name_does_nothing_and_reports_zero) {
  TZipWriter writer;
  // A name made only of whitespace counts as blank.
  writer.SetZipName(" \t");
  writer.FilesList = staged_;
  std::vector<std::int32_t> completed;
  writer.OnZipComplete = [&](TZipWriter&, std::int32_t count) { completed.push_back(count); };
  // Nothing is written, yet OnZipComplete still fires once with 0, and FilesList stays as it was,
  // unlike after a real run.
  EXPECT_EQ(writer.Zip(), 0);
  EXPECT_EQ(completed, std::vector<std::int32_t>{0});
  EXPECT_EQ(writer.FilesList, staged_);
}

TEST_F(ZipWriterTest, empty_list_writes_a_bare_end_record) {
  EXPECT_EQ(ZipFiles({}), 0);
  const std::string bytes = ReadFileText(archive_);
  // With no files the archive is only the ZIP end-of-central-directory record: 22 bytes with no
  // comment, starting with 'P' and with 6 as its fourth signature byte.
  ASSERT_EQ(bytes.size(), 22u);
  EXPECT_EQ(bytes[0], 'P');
  EXPECT_EQ(bytes[3], 6);
  EXPECT_TRUE(PythonZipListing(archive_).empty());
}

TEST_F(ZipWriterTest, new_archive_holds_bare_names_readable_by_zipfile) {
  EXPECT_EQ(ZipFiles(staged_), 3);
  // A successful run clears FilesList.
  EXPECT_TRUE(writer_.FilesList.empty());
  const auto listing = PythonZipListing(archive_);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0].substr(0, listing[0].find('|')), "Clientes.ADT");
  // Listing fields are separated by '|'. Here the fixed date is followed by 8, the method that
  // store_and_deflate_choices expects for deflate at the default level.
  EXPECT_NE(listing[0].find("|2024-12-09 10:00:00|8"), std::string::npos) << listing[0];
  EXPECT_EQ(writer_.EntryCount(), 3);
  // Entries keep the list's order, so index 2 is the third staged file.
  EXPECT_EQ(writer_.Entry(2).FileName(), "Clientes.ADM");
}

// The second backup of a day: A is newer than its entry, B and C are not,
// D is new.
TEST_F(ZipWriterTest, update_replaces_newer_keeps_others_and_appends_new) {
  ASSERT_EQ(ZipFiles(staged_), 3);
  const std::string before = ReadFileText(archive_);

  // A gets 30000 bytes and the time 15:00, so it is newer than its 10:00 entry under the default
  // urNewer rule.
  WriteFileText(staged_[0], RecordLikeText(30000, 99));
  SetModified(staged_[0], 2024, 12, 9, 15, 0, 0);
  const std::string d = folder_ / "Produtos.ADT";
  WriteFileText(d, RecordLikeText(5000, 7));
  std::vector<std::pair<int, int>> updates;
  TZipWriter fresh;  // a later run of the day starts with a new program
  fresh.OnUpdate = [&](TZipWriter&, TUpdateAction action, std::int32_t index) {
    updates.emplace_back(action, index);
  };
  fresh.SetZipName(archive_);
  fresh.FilesList = {staged_[0], staged_[1], staged_[2], d};
  // 2 counts A's replacement and D's addition; B and C are carried over and not counted.
  EXPECT_EQ(fresh.Zip(), 2);
  // There is one event with action 0 for entry 0, then action 1 for entries 1 and 2. D, a new
  // file, raises no OnUpdate event.
  EXPECT_EQ(updates, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {1, 2}}));

  const auto listing = PythonZipListing(archive_);
  ASSERT_EQ(listing.size(), 4u);
  EXPECT_NE(listing[0].find("Clientes.ADT|30000|"), std::string::npos);
  EXPECT_NE(listing[3].find("Produtos.ADT|5000|"), std::string::npos);
  // B and C were copied byte for byte: their local headers and data are the
  // old archive's bytes, only moved by A's new size.
  const std::string after = ReadFileText(archive_);
  // The old bytes are saved to a second file so that a TZipReader can locate offsets in the
  // archive as it was before the update.
  WriteFileText(folder_ / "before.zip", before);
  TZipReader old;
  old.SetZipName(folder_ / "before.zip");
  old.OpenArchive();
  const std::size_t oldStart = old.Entry(1).LocalHeaderOffset;
  // In the old archive, the span from B's local header to the central directory holds exactly B
  // and C.
  const std::size_t oldEnd = old.EndRecord().CentralDirOffset;
  const std::size_t newStart = fresh.Entry(1).LocalHeaderOffset;
  // D's header must start exactly as many bytes after B's as that old span. For example, if B and
  // C took N bytes before, D starts N bytes after B.
  ASSERT_EQ(fresh.Entry(3).LocalHeaderOffset - newStart, oldEnd - oldStart);
  // With equal lengths, an element-wise compare shows the carried entries were copied, not
  // recompressed.
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(oldStart),
                         before.begin() + static_cast<std::ptrdiff_t>(oldEnd),
                         after.begin() + static_cast<std::ptrdiff_t>(newStart)));
}

TEST_F(ZipWriterTest, update_with_nothing_changed_is_byte_identical) {
  ASSERT_EQ(ZipFiles(staged_), 3);
  const std::string first = ReadFileText(archive_);
  TZipWriter again;
  again.SetZipName(archive_);
  again.FilesList = staged_;
  // No listed file is newer, so nothing is compressed and the file is byte-for-byte the same.
  EXPECT_EQ(again.Zip(), 0);
  EXPECT_EQ(ReadFileText(archive_), first);
  // Four entries: the three staged files and the archive.
  EXPECT_EQ(FolderEntries(folder_.Path().string()).size(), 4u);  // no temporary file left
}

// A writer that counts the archives it wrote out and would read back.
class CountingWriter : public TZipWriter {
 public:
  int written = 0;

 protected:
  // Counts each call of the protected OutputClosed hook. The case table below expects 0 calls when
  // the archive is left in place and 1 when it is written anew.
  void OutputClosed(const std::string&) override { ++written; }
};

// What tells a file left in place from one written anew: a new file has a
// later last write.
struct FileIdentity {
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
  // The defaulted comparison needs both the time and the size to match.
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path) {
  return {std::filesystem::last_write_time(path), std::filesystem::file_size(path)};
}

// The day's second run with nothing new leaves the very file in place, not
// rewritten and not read back; anything that changes an entry or a comment
// writes a new file, read back as always.
TEST_F(ZipWriterTest, update_rewrites_the_archive_only_when_something_changed) {
  // rewritten says whether a new file must appear, compressed is Zip's expected return, and
  // entries is the entry count after the run.
  struct Case {
    const char* what;
    bool rewritten;
    int compressed;
    std::size_t entries;
    std::function<void(TZipWriter&)> prepare;
  };
  const Case cases[] = {
      {"every listed file up to date", false, 0, 3,
       [this](TZipWriter& w) { w.FilesList = staged_; }},
      {"nothing listed", false, 0, 3, [](TZipWriter&) {}},
      {"a listed file that no longer exists", false, 0, 3,
       [this](TZipWriter& w) {
         w.FilesList = staged_;
         // Sumiu.ADT is never created, so it is only reported missing and changes nothing.
         w.FilesList.push_back(folder_ / "Sumiu.ADT");
       }},
      {"a newer file that vanishes before it is read", false, 0, 3,
       [this](TZipWriter& w) {
         WriteFileText(staged_[1], "mais novo");
         // This date makes staged_[1] newer than its entry, so the writer decides to replace it.
         // The handler below deletes the file at uaReplacing, so nothing is read and the old entry
         // stays.
         SetModified(staged_[1], 2025, 1, 1, 0, 0, 0);
         w.FilesList = staged_;
         w.OnUpdate = [this](TZipWriter&, TUpdateAction action, std::int32_t) {
           if (action == uaReplacing) std::filesystem::remove(staged_[1]);
         };
       }},
      {"one file newer than its entry", true, 1, 3,
       [this](TZipWriter& w) {
         // The new size and the 2025 date make entry 2 a real replacement, counted as 1
         // compressed.
         WriteFileText(staged_[2], RecordLikeText(21000, 5));
         SetModified(staged_[2], 2025, 1, 1, 0, 0, 0);
         w.FilesList = staged_;
       }},
      {"one new file", true, 1, 4,
       [this](TZipWriter& w) {
         const std::string added = folder_ / "Produtos.ADT";
         WriteFileText(added, RecordLikeText(3000, 8));
         // Only the new file is listed; the three old entries are carried over beside it, giving
         // 4.
         w.FilesList = {added};
       }},
      {"the archive comment set", true, 0, 3,
       [](TZipWriter& w) { w.SetArchiveCommentText("segunda cópia"); }},
      {"an entry comment set", true, 0, 3,
       [](TZipWriter& w) {
         // OpenArchive reads the existing directory first, so that entry 1 exists to take the
         // comment.
         w.OpenArchive();
         w.SetEntryComment(1, "índice");
       }},
      {"the comment set by the start event", true, 0, 3,
       [this](TZipWriter& w) {
         // The new file goes before it is read: only the comment changes.
         const std::string added = folder_ / "Novo.ADT";
         WriteFileText(added, "novo");
         w.FilesList = {added};
         w.OnStartZipInfo = [added](TZipWriter&, std::int32_t, std::int64_t, TEndCentral& end,
                                    bool&) {
           end.SetArchiveComment("do evento");
           // The file is deleted inside the event, so it never adds an entry; the comment is the
           // only change.
           std::filesystem::remove(added);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a freshly written three-entry archive and freshly reset staged files.
    std::filesystem::remove(archive_);
    for (const std::string& path : staged_) {
      WriteFileText(path, RecordLikeText(20000, static_cast<unsigned>(path.size())));
      SetModified(path, 2024, 12, 9, 10, 0, 0);
    }
    ASSERT_EQ(ZipFiles(staged_), 3);
    // Dated far back, so a file written anew shows even where the system
    // keeps last writes to the second.
    std::filesystem::last_write_time(
        archive_, std::filesystem::last_write_time(archive_) - std::chrono::hours(24 * 365));
    const std::string before = ReadFileText(archive_);
    const FileIdentity identity = IdentityOf(archive_);
    // Taken before the runs, so that files a case leaves behind can be bounded below.
    const std::size_t filesBefore = FolderEntries(folder_.Path().string()).size();
    // Unchanged cases run with 1 and then 2 threads against the same untouched file; after a
    // rewrite the archive differs, so the loop stops.
    for (int threads : {1, 2}) {
      CountingWriter again;
      again.Threads = threads;
      again.SetZipName(archive_);
      c.prepare(again);
      const bool nothingNew = !c.rewritten;
      EXPECT_EQ(again.Zip(), c.compressed) << threads << " threads";
      EXPECT_EQ(again.written, nothingNew ? 0 : 1) << threads << " threads";
      // An unchanged archive keeps both its backdated time and its size; a rewritten one gets a
      // new last write.
      EXPECT_EQ(IdentityOf(archive_) == identity, nothingNew) << threads << " threads";
      if (nothingNew) {
        EXPECT_EQ(ReadFileText(archive_), before);
      }
      // Even when nothing is written, the writer has read the directory, so EntryCount reports the
      // archive's entries.
      EXPECT_EQ(static_cast<std::size_t>(again.EntryCount()), c.entries);
      EXPECT_EQ(PythonZipListing(archive_).size(), c.entries);
      if (!nothingNew) break;  // the archive is another one now
    }
    // No temporary file is left behind, nor any file made.
    EXPECT_LE(FolderEntries(folder_.Path().string()).size(), filesBefore + 2);
  }
}

// After a run that left the archive as it was, the same writer goes on
// from the directory it read: the next update replaces and carries over.
TEST_F(ZipWriterTest, writer_that_left_the_archive_alone_updates_it_next) {
  ASSERT_EQ(ZipFiles(staged_), 3);
  writer_.FilesList = staged_;
  // This run changes nothing, but writer_ keeps the directory it just read.
  ASSERT_EQ(writer_.Zip(), 0);
  WriteFileText(staged_[0], RecordLikeText(25000, 12));
  SetModified(staged_[0], 2025, 1, 1, 0, 0, 0);
  writer_.FilesList = staged_;
  // The same writer replaces the newer ADT, counts 1, and keeps ADM at its original 20000 bytes.
  EXPECT_EQ(writer_.Zip(), 1);
  const auto listing = PythonZipListing(archive_);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_NE(listing[0].find("Clientes.ADT|25000|"), std::string::npos) << listing[0];
  EXPECT_NE(listing[2].find("Clientes.ADM|20000|"), std::string::npos) << listing[2];
}

TEST_F(ZipWriterTest, replace_and_equal_dates) {
  ASSERT_EQ(ZipFiles(staged_), 3);
  struct Case {
    TZipAction action;
    int compressed;
  };
  // With equal dates, zaUpdate compresses nothing, while zaReplace recompresses all three; the
  // entry count stays 3 either way.
  for (const Case& c : {Case{zaUpdate, 0}, Case{zaReplace, 3}}) {
    TZipWriter writer;
    writer.ZipAction = c.action;
    writer.SetZipName(archive_);
    writer.FilesList = staged_;
    EXPECT_EQ(writer.Zip(), c.compressed) << static_cast<int>(c.action);
    EXPECT_EQ(PythonZipListing(archive_).size(), 3u);
  }
}

// Under zip's rule only a newer file replaces its entry; under the mirror
// rule any difference of date or size does, an older date too, and an entry
// is kept only for a file of its own date and size.
TEST_F(ZipWriterTest, update_rule_decides_which_differences_replace_an_entry) {
  struct Case {
    const char* what;
    int hour;           // the file's new time on 2024-12-09 (the entry's: 10:00)
    std::size_t bytes;  // the file's new size (the entry's: 20000)
    TUpdateRule rule;
    int compressed;  // 1: the entry was replaced
  };
  const Case cases[] = {
      {"same date and size, zip's rule", 10, 20000, urNewer, 0},
      {"same date and size, mirror", 10, 20000, urSameDateAndSize, 0},
      {"older date, zip's rule", 8, 20000, urNewer, 0},
      {"older date, mirror", 8, 20000, urSameDateAndSize, 1},
      {"newer date, zip's rule", 12, 20000, urNewer, 1},
      {"newer date, mirror", 12, 20000, urSameDateAndSize, 1},
      {"same date, other size, zip's rule", 10, 19999, urNewer, 0},
      {"same date, other size, mirror", 10, 19999, urSameDateAndSize, 1},
  };
  // Each case rebuilds a one-entry archive from 20000 bytes dated 10:00, then rewrites the file
  // with the case's size and hour.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(archive_);
    WriteFileText(staged_[0], RecordLikeText(20000, 5));
    SetModified(staged_[0], 2024, 12, 9, 10, 0, 0);
    ASSERT_EQ(ZipFiles({staged_[0]}), 1);
    // Seed 6 differs from seed 5, yet the equal-date, equal-size cases still compress 0, so
    // content is never compared, only date and size.
    const std::string content = RecordLikeText(c.bytes, 6);
    WriteFileText(staged_[0], content);
    SetModified(staged_[0], 2024, 12, 9, c.hour, 0, 0);
    TZipWriter writer;
    writer.UpdateRule = c.rule;
    writer.SetZipName(archive_);
    writer.FilesList = {staged_[0]};
    EXPECT_EQ(writer.Zip(), c.compressed);
    const auto listing = PythonZipListing(archive_);
    ASSERT_EQ(listing.size(), 1u);
    const std::string expected =
        c.compressed == 1 ? "Clientes.ADT|" + std::to_string(c.bytes) + "|" : "Clientes.ADT|20000|";
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(listing[0].rfind(expected, 0), 0u) << listing[0];
  }
  TZipWriter copy;
  copy.UpdateRule = urSameDateAndSize;
  // Assign carries UpdateRule from copy to writer_.
  writer_.Assign(copy);
  EXPECT_EQ(writer_.UpdateRule, urSameDateAndSize);
}

#ifndef _WIN32  // symbolic links made by any user need POSIX
// zip follows links; a writer told not to refuses a link planted as the
// archive or as a listed file, and the link's target stays as it was.
TEST_F(ZipWriterTest, writer_that_follows_no_links_refuses_them_and_leaves_their_targets) {
  const std::string other = folder_ / "other.zip";
  ASSERT_EQ(ZipFiles({staged_[0]}), 1);
  // The real archive moves to other.zip, and archive_ is then recreated as a link to it.
  std::filesystem::rename(archive_, other);
  const std::string before = ReadFileText(other);
  std::filesystem::create_symlink(other, archive_);
  const std::string secret = folder_ / "secret.txt";
  WriteFileText(secret, "not for the archive");
  const std::string planted = folder_ / "Planted.ADT";
  std::filesystem::create_symlink(secret, planted);

  TZipWriter writer;
  writer.FollowLinks = false;
  writer.SetZipName(archive_);
  writer.FilesList = {staged_[1]};
  // With FollowLinks false, Zip throws EFOpenError on the linked archive name; the link's target
  // keeps its bytes, and the link itself stays.
  EXPECT_THROW(writer.Zip(), EFOpenError);
  EXPECT_EQ(ReadFileText(other), before);
  EXPECT_TRUE(std::filesystem::is_symlink(archive_));

  // With the link gone, the second run makes a new archive; the listed link is passed to
  // OnSkippingFile instead of being read.
  std::filesystem::remove(archive_);
  std::vector<std::string> skipped;
  writer.OnSkippingFile = [&](TZipReader&, TSkipReason, const std::string& name, std::int32_t,
                              bool&) { skipped.push_back(name); };
  writer.FilesList = {staged_[1], planted};
  EXPECT_EQ(writer.Zip(), 1);
  EXPECT_EQ(skipped, std::vector<std::string>{planted});
  const auto listing = PythonZipListing(archive_);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].rfind("Clientes.ADI|", 0), 0u);

  TZipWriter zipLike;  // follows, as zip does
  zipLike.SetZipName(archive_);
  zipLike.FilesList = {planted};
  // A writer that follows links adds the link's target and counts 1.
  EXPECT_EQ(zipLike.Zip(), 1);
}
#endif

TEST_F(ZipWriterTest, old_entry_without_listed_file_is_carried_over) {
  ASSERT_EQ(ZipFiles(staged_), 3);
  WriteFileText(staged_[1], "changed");
  SetModified(staged_[1], 2025, 1, 1, 0, 0, 0);
  TZipWriter writer;
  writer.SetZipName(archive_);
  // Only ADI is listed; the ADT and ADM entries have no listed file and are carried over
  // unchanged.
  writer.FilesList = {staged_[1]};
  EXPECT_EQ(writer.Zip(), 1);
  const auto listing = PythonZipListing(archive_);
  ASSERT_EQ(listing.size(), 3u);
  // 7 is the length of "changed", so the entry holds the new content.
  EXPECT_NE(listing[1].find("Clientes.ADI|7|"), std::string::npos) << listing[1];
}

TEST_F(ZipWriterTest, listed_name_in_other_letter_case_matches_its_entry) {
  ASSERT_EQ(ZipFiles({staged_[0]}), 1);
  const std::string other = folder_ / "other";
  std::filesystem::create_directory(other);
  // The file lies in another folder under another letter case, but with bare names it still
  // matches the entry "Clientes.ADT".
  const std::string upper = Native(other + "/CLIENTES.adt");
  WriteFileText(upper, "newer");
  SetModified(upper, 2025, 1, 1, 0, 0, 0);
  TZipWriter writer;
  writer.SetZipName(archive_);
  writer.FilesList = {upper};
  EXPECT_EQ(writer.Zip(), 1);
  const auto listing = PythonZipListing(archive_);
  ASSERT_EQ(listing.size(), 1u);
  // The replacing entry takes the listed file's spelling.
  EXPECT_EQ(listing[0].substr(0, listing[0].find('|')), "CLIENTES.adt");
}

// A newer file that cannot be added after all must not take its old entry
// with it.
TEST_F(ZipWriterTest, newer_file_that_vanishes_keeps_its_old_entry) {
  ASSERT_EQ(ZipFiles(staged_), 3);
  // Only the date changes, which is enough to make the writer replace the entry.
  SetModified(staged_[0], 2025, 1, 1, 0, 0, 0);
  TZipWriter writer;
  writer.SetZipName(archive_);
  writer.FilesList = staged_;
  writer.OnUpdate = [&](TZipWriter&, TUpdateAction action, std::int32_t) {
    if (action == uaReplacing) std::filesystem::remove(staged_[0]);
  };
  // The replacement is abandoned once the file is gone, so 0 are compressed and the 20000-byte
  // entry stays.
  EXPECT_EQ(writer.Zip(), 0);
  const auto listing = PythonZipListing(archive_);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_NE(listing[0].find("Clientes.ADT|20000|"), std::string::npos) << listing[0];
}

TEST_F(ZipWriterTest, zero_byte_archive_file_is_replaced_by_a_new_archive) {
  // An empty existing file is treated as no archive, and a new one is written.
  WriteFileText(archive_, "");
  EXPECT_EQ(ZipFiles(staged_), 3);
  EXPECT_EQ(PythonZipListing(archive_).size(), 3u);
}

TEST_F(ZipWriterTest, file_that_is_not_an_archive_fails_and_stays_unchanged) {
  // Both a too-short text and 5000 bytes of record text are rejected as not a ZIP archive.
  for (const std::string& contents : {std::string("short"), RecordLikeText(5000)}) {
    WriteFileText(archive_, contents);
    // TempPath points into the watched folder, so a temporary file left there would raise the
    // count checked below.
    writer_.TempPath = folder_.Path().string();
    writer_.FilesList = staged_;
    EXPECT_THROW(writer_.Zip(), EIncompleteZip);
    EXPECT_EQ(ReadFileText(archive_), contents);
    // Four entries: the three staged files and the rejected file.
    EXPECT_EQ(FolderEntries(folder_.Path().string()).size(), 4u) << "a temporary file was left";
    // FilesList is cleared even when the run fails.
    EXPECT_TRUE(writer_.FilesList.empty());
  }
}

TEST_F(ZipWriterTest, stop_in_start_zip_info_cancels_and_deletes_new_archive) {
  writer_.OnStartZipInfo = [](TZipWriter&, std::int32_t files, std::int64_t bytes, TEndCentral&,
                              bool& stop) {
    EXPECT_EQ(files, 3);
    // 60000 is the three staged files of 20000 bytes each.
    EXPECT_EQ(bytes, 60000);
    stop = true;
  };
  writer_.FilesList = staged_;
  try {
    writer_.Zip();
    FAIL() << "no error";
  } catch (const EUserCanceled& error) {
    EXPECT_STREQ(error.what(), "User canceled Zip operation");
  }
  // Cancelling from this event throws EUserCanceled and leaves no archive file.
  EXPECT_FALSE(std::filesystem::exists(archive_));
}

TEST_F(ZipWriterTest, start_zip_info_can_set_the_archive_comment) {
  writer_.OnStartZipInfo = [](TZipWriter&, std::int32_t, std::int64_t, TEndCentral& end, bool&) {
    end.SetArchiveComment("Backup do dia");
  };
  ASSERT_EQ(ZipFiles(staged_), 3);
  TZipWriter again;  // an update keeps the comment
  again.SetZipName(archive_);
  // The list is empty, so nothing is compressed, but the comment set by the first run survives.
  EXPECT_EQ(again.Zip(), 0);
  TZipReader reader;
  reader.SetZipName(archive_);
  reader.OpenArchive();
  EXPECT_EQ(reader.ArchiveCommentText(), "Backup do dia");
}

TEST_F(ZipWriterTest, store_and_deflate_choices) {
  struct Case {
    int level;
    TStrings noCompress;
    std::uint16_t method;
  };
  const Case cases[] = {
      {0, {}, 0},
      {6, {}, 8},
      {6, {"*.adt"}, 0},                             // matched on the file name
      {6, {folder_.Path().string() + "/*.adt"}, 8},  // a folder in the pattern never matches
      {1, {}, 8},
      {9, {}, 8},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(archive_);
    TZipWriter writer;
    writer.PackLevel = c.level;
    writer.NoCompressList = c.noCompress;
    writer.SetZipName(archive_);
    writer.FilesList = {staged_[0]};
    ASSERT_EQ(writer.Zip(), 1);
    const TZipHeaderInfo& entry = writer.Entry(0);
    EXPECT_EQ(entry.CompressionMethod, c.method) << c.level;
    if (c.method == 0) {
      // A stored entry has equal compressed and uncompressed sizes and internal attributes of 0.
      EXPECT_EQ(entry.CompressedSize, entry.UncompressedSize);
      EXPECT_EQ(entry.InternalAttributes, 0);
    }
    // These are the deflate speed bits of ZIP's general purpose flags. For example, level 9 gives
    // 2, level 1 gives 4, and level 6 gives 0.
    const std::uint16_t levelFlags = c.level >= 8 ? 2 : (c.level == 1 || c.level == 2) ? 4 : 0;
    if (c.method == 8) {
      EXPECT_EQ(entry.GeneralPurposeFlags, levelFlags) << c.level;
    }
    EXPECT_EQ(PythonZipListing(archive_).size(), 1u);
  }
}

TEST_F(ZipWriterTest, empty_file_gives_an_empty_stored_entry) {
  const std::string empty = folder_ / "Vazio.ADT";
  WriteFileText(empty, "");
  ASSERT_EQ(ZipFiles({empty}), 1);
  const TZipHeaderInfo& entry = writer_.Entry(0);
  EXPECT_EQ(entry.UncompressedSize, 0u);
  EXPECT_EQ(entry.CompressedSize, 0u);
  EXPECT_EQ(entry.Crc32, 0u);
  // An empty file is stored rather than deflated; the CRC-32 of no data is 0.
  EXPECT_EQ(entry.CompressionMethod, 0);
}

TEST_F(ZipWriterTest, stored_paths_follow_the_path_settings) {
  const std::string sub = folder_ / "dados";
  std::filesystem::create_directory(sub);
  const std::string file = Native(sub + "/Clientes.ADT");
  WriteFileText(file, "x");
  // A stored path loses its root: "/" on POSIX, the drive and "\" on Windows.
#ifdef _WIN32
  const std::string folderWithoutRoot = Portable(folder_.Path().string().substr(3));
#else
  // Removing the first character drops the leading "/" of an absolute POSIX path.
  const std::string folderWithoutRoot = folder_.Path().string().substr(1);
#endif
  std::string expectedFolder = folderWithoutRoot + "/dados/";
  struct Case {
    bool storePaths;
    bool relative;
    std::string root;
    std::string item;
    std::string expected;
  };
  // The cases cover a bare name, a full path without its root, a path relative to a matching root,
  // a full path when the root is not its prefix, and a folder item stored with a trailing slash,
  // or as an empty path when paths are not stored.
  const Case cases[] = {
      {false, false, "", file, "Clientes.ADT"},
      {true, false, "", file, expectedFolder + "Clientes.ADT"},
      {true, true, Native(folder_.Path().string() + "/"), file, "dados/Clientes.ADT"},
      {true, true, Native("/elsewhere/"), file, expectedFolder + "Clientes.ADT"},
      {true, false, "", Native(sub + "/"), expectedFolder},
      {false, false, "", Native(sub + "/"), ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(archive_);
    TZipWriter writer;
    writer.SetStorePaths(c.storePaths);
    // Order matters: SetRelativePaths(true) also turns StorePaths on, so calling it after
    // SetStorePaths keeps each case's intent.
    writer.SetRelativePaths(c.relative);
    writer.SetRootDir(c.root);
    writer.SetZipName(archive_);
    writer.FilesList = {c.item};
    ASSERT_EQ(writer.Zip(), 1) << c.item;
    std::string stored = writer.Entry(0).Path();
    // Separators are normalized so that one expected string serves on both platforms.
    std::replace(stored.begin(), stored.end(), '\\', '/');
    EXPECT_EQ(stored, c.expected);
  }
}

TEST_F(ZipWriterTest, expansion_of_wildcards_and_plain_names) {
  const std::string sub = folder_ / "sub";
  std::filesystem::create_directory(sub);
  WriteFileText(Native(sub + "/Fundo.ADT"), "deep");
  WriteFileText(folder_ / "notes.txt", "n");
  struct Case {
    TStrings items;
    bool recurse;
    TStrings exclude;
    std::vector<std::string> expected;  // sorted entry names
  };
  // "*.*" takes top-level files only. A ">" prefix recurses into sub even with Recurse off, and a
  // "|" prefix stays at the top even with Recurse on. The exclude "*.ad?" matches .ADT, .ADI and
  // .ADM regardless of case.
  const Case cases[] = {
      {{Native(folder_.Path().string() + "/*.*")},
       false,
       {},
       {"Clientes.ADI", "Clientes.ADM", "Clientes.ADT", "notes.txt"}},
      {{">" + Native(folder_.Path().string() + "/*.ADT")},
       false,
       {},
       {"Clientes.ADT", "Fundo.ADT"}},
      {{"|" + Native(folder_.Path().string() + "/*.ADT")}, true, {}, {"Clientes.ADT"}},
      {{Native(folder_.Path().string() + "/*")}, false, {"*.ad?"}, {"notes.txt"}},
      {{"notes.txt", "missing.txt"}, false, {}, {"notes.txt"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(archive_);
    TZipWriter writer;
    writer.Recurse = c.recurse;
    writer.ExcludeList = c.exclude;
    writer.SetRootDir(folder_.Path().string());
    writer.SetZipName(archive_);
    writer.FilesList = c.items;
    std::vector<std::string> missing;
    writer.OnNoSuchFile = [&](TZipWriter&, const std::string& name) { missing.push_back(name); };
    // The return value is ignored; only the resulting entries are compared.
    writer.Zip();
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < writer.EntryCount(); ++i) names.push_back(writer.Entry(i).Path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected) << c.items[0];
    // Only the plain-names case lists two items. Its missing name is reported as a full path under
    // the root directory.
    if (c.items.size() == 2) {
      EXPECT_EQ(missing, TStrings{folder_ / "missing.txt"});
    }
  }
}

TEST_F(ZipWriterTest, same_name_from_two_folders_is_skipped_with_reason) {
  const std::string sub = folder_ / "sub";
  std::filesystem::create_directory(sub);
  WriteFileText(Native(sub + "/Clientes.ADT"), "twin");
  std::vector<int> reasons;
  writer_.OnSkippingFile = [&](TZipReader&, TSkipReason reason, const std::string&, std::int32_t,
                               bool&) { reasons.push_back(reason); };
  // Both files store as "Clientes.ADT", so the second is skipped with srDuplicateName and only 1
  // is added.
  EXPECT_EQ(ZipFiles({staged_[0], Native(sub + "/Clientes.ADT")}), 1);
  EXPECT_EQ(reasons, std::vector<int>{srDuplicateName});
}

TEST_F(ZipWriterTest, accented_name_is_stored_in_code_page_850) {
  const std::string name = folder_ / "Relatório_Ação.ADT";
  // Utf8Path lets the file be created under its UTF-8 name on either platform.
  WriteFileText(Utf8Path(name), "dados");
  ASSERT_EQ(ZipFiles({name}), 1);
  const std::string bytes = ReadFileText(archive_);
  const std::string expected = "Relat\xA2rio_A\x87\xC6o.ADT";  // ó ç ã in code page 850
  const std::size_t local = bytes.find(expected);
  ASSERT_NE(local, std::string::npos);
  // The encoded name is searched for again after its first hit, where it appears a second time.
  EXPECT_NE(bytes.find(expected, local + 1), std::string::npos);  // and in the central header
  // FileName decodes the stored bytes back into the original UTF-8 name.
  EXPECT_EQ(writer_.Entry(0).FileName(), "Relatório_Ação.ADT");
}

TEST_F(ZipWriterTest, read_error_part_way_fails_the_run) {
  // Reading this file fails with an I/O error from its first byte.
  writer_.FilesList = {staged_[0], "/proc/self/mem"};
  // The first file reads fine, but the second fails, so the whole run throws EReadError and leaves
  // no archive behind.
  EXPECT_THROW(writer_.Zip(), EReadError);
  EXPECT_FALSE(std::filesystem::exists(archive_));
}

TEST_F(ZipWriterTest, file_growing_while_read_gets_a_matching_header) {
  bool grown = false;
  writer_.OnFilePercentDone = [&](TZipReader&, std::int32_t) {
    // The flag makes the append happen only on the first progress callback.
    if (grown) return;
    grown = true;
    std::FILE* f = std::fopen(staged_[0].c_str(), "ab");
    const std::string more = RecordLikeText(50000, 3);
    std::fwrite(more.data(), 1, more.size(), f);
    std::fclose(f);
  };
  ASSERT_EQ(ZipFiles({staged_[0]}), 1);
  const auto listing = PythonZipListing(archive_);  // testzip checks CRC against the data
  ASSERT_EQ(listing.size(), 1u);
  // 70000 is the original 20000 bytes plus the 50000 appended while reading; the header's size and
  // CRC match the data actually read.
  EXPECT_NE(listing[0].find("Clientes.ADT|70000|"), std::string::npos) << listing[0];
}

// The temporary file is made beside the archive, where it can take the
// archive's name by a rename; neither TempPath nor the system's temporary
// folder is ever needed, missing or not.
TEST_F(ZipWriterTest, temporary_file_is_made_beside_the_archive) {
  ASSERT_EQ(ZipFiles({staged_[1]}), 1);
  // Making ADI newer forces a rewrite and with it a temporary file.
  SetModified(staged_[1], 2025, 1, 1, 0, 0, 0);
  // The current value is saved so the environment can be restored whatever the run does.
  const char* savedTmp = std::getenv(kTempVariable);
  const std::string oldTmp = savedTmp ? savedTmp : "";
  SetVariable(kTempVariable, folder_ / "no-such-folder");
  TZipWriter writer;
  writer.SetZipName(archive_);
  writer.TempPath = folder_ / "also-missing";
  writer.FilesList = staged_;
  std::int32_t added = -1;
  // The result is captured inside EXPECT_NO_THROW, and the environment is restored before any
  // assertion on it.
  EXPECT_NO_THROW(added = writer.Zip());
  if (savedTmp) {
    SetVariable(kTempVariable, oldTmp);
  } else {
    UnsetVariable(kTempVariable);
  }
  // 3 counts ADI replaced and ADT and ADM newly added.
  EXPECT_EQ(added, 3);
  EXPECT_EQ(PythonZipListing(archive_).size(), 3u);
  EXPECT_EQ(FolderEntries(folder_.Path().string()).size(), 4u);  // three staged, archive
}

TEST_F(ZipWriterTest, new_archive_whose_folder_takes_no_file_fails_before_writing) {
  const std::string archive = folder_ / "missing/BACKUP.zip";
  TZipWriter writer;
  writer.SetZipName(archive);
  writer.TempPath = folder_.Path().string();
  writer.FilesList = staged_;
  try {
    writer.Zip();
    FAIL() << "no error";
  } catch (const EFCreateError& error) {
    // The failure happens before any temporary file is made, and the message names the full
    // archive path.
    EXPECT_EQ(std::string(error.what()), "Cannot create file " + archive);
  }
  EXPECT_EQ(FolderEntries(folder_.Path().string()).size(), 3u);  // the staged files only
}

// A TempPath that takes no file changes nothing: the temporary file goes
// beside the archive.
TEST_F(ZipWriterTest, unwritable_temp_path_is_not_used) {
  ASSERT_EQ(ZipFiles({staged_[1]}), 1);
  // A newer file is needed so that the run actually writes a new file.
  SetModified(staged_[1], 2025, 1, 1, 0, 0, 0);
  TZipWriter writer;
  writer.SetZipName(archive_);
#ifdef _WIN32
  // Windows has no folder that refuses new files to everyone (a read-only
  // folder still takes them); one that is missing fails the same way.
  writer.TempPath = folder_ / "missing-folder";
#else
  writer.TempPath = "/proc";  // exists, but no file can be created there
#endif
  writer.FilesList = {staged_[1]};
  // The rewrite succeeds even though TempPath cannot take a file.
  EXPECT_EQ(writer.Zip(), 1);
  EXPECT_EQ(PythonZipListing(archive_).size(), 1u);
}

TEST_F(ZipWriterTest, unsupported_settings_fail_clearly) {
  writer_.Password = "segredo";
  writer_.FilesList = staged_;
  // Password is rejected with EInvalidArgument.
  EXPECT_THROW(writer_.Zip(), EInvalidArgument);
  writer_.Password.clear();
  TMultiZipInfo info;
  // Block spanning is rejected the same way, and neither attempt creates the archive.
  info.MultiMode = mmBlocks;
  writer_.SetMultiZipInfo(info);
  writer_.FilesList = staged_;
  EXPECT_THROW(writer_.Zip(), EInvalidArgument);
  EXPECT_FALSE(std::filesystem::exists(archive_));
}

// The message pump lets the user start another run in the middle of one;
// the writer refuses it instead of mixing two runs' state.
TEST_F(ZipWriterTest, second_run_started_during_a_run_is_refused) {
  std::string refusal;
  writer_.OnEndZip = [&](TZipWriter& sender, const std::string&, std::int32_t, std::int32_t,
                         std::int32_t) {
    // The run is still marked Busy while OnEndZip runs.
    EXPECT_TRUE(sender.Busy());
    try {
      // The nested call throws EInvalidArgument, whose message is captured for the check below,
      // and does not disturb the outer run.
      sender.Zip();
    } catch (const EInvalidArgument& error) {
      refusal = error.what();
    }
  };
  EXPECT_EQ(ZipFiles(staged_), 3);
  EXPECT_NE(refusal.find("already under way"), std::string::npos);
  // Busy is cleared once the outer run ends, and the outer run still returns 3 and writes its
  // archive.
  EXPECT_FALSE(writer_.Busy());
  EXPECT_EQ(PythonZipListing(archive_).size(), 3u);
  EXPECT_NE(writer_.ArchiveDate(), 0);
}

TEST_F(ZipWriterTest, dispose_deletes_added_and_up_to_date_files) {
  ASSERT_EQ(ZipFiles({staged_[0]}), 1);
  TZipWriter writer;
  writer.Dispose = true;
  writer.SetZipName(archive_);
  // The archive already holds an up-to-date ADT, so only ADI and ADM are compressed, giving 2.
  writer.FilesList = staged_;
  std::vector<std::string> asked;
  writer.OnDisposeFile = [&](TZipWriter&, const std::string& name, bool& skip) {
    asked.push_back(name);
    // Setting skip keeps ADM on disk.
    skip = name == staged_[2];
  };
  EXPECT_EQ(writer.Zip(), 2);
  // OnDisposeFile is asked about every listed file in list order, including the unchanged ADT,
  // which is then deleted too.
  EXPECT_EQ(asked, staged_);
  EXPECT_FALSE(std::filesystem::exists(staged_[0]));
  EXPECT_FALSE(std::filesystem::exists(staged_[1]));
  EXPECT_TRUE(std::filesystem::exists(staged_[2]));
}

}  // namespace
}  // namespace quillo::archive
