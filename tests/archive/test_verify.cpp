/*
 * Tests the read-back check of zip archives: TestArchive on sound and deliberately damaged
 * archives, and the writer's own check before a new or updated archive takes its name. Helpers
 * write real archives into a temporary folder and find where each entry's headers and data lie.
 * They then flip chosen bytes, either in the finished file or, through a writer subclass, in the
 * output right after it is closed. Each case checks both that the result fails and what problem
 * text is given for the entry or for the whole archive. Refused updates must leave the old file
 * byte for byte, with no stray temporary files.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "archive/verify.h"
#include "archive/zip_writer.h"
#include "tests/archive/zip_test_support.h"

namespace quillo::archive {
namespace {

using testing::FolderEntries;
using testing::PythonZipListing;
using testing::ReadFileText;
using testing::RecordLikeText;
using testing::SetModified;
using testing::TempFolder;
using testing::WriteFileText;

// Writes a 16-bit value little-endian over two existing bytes, as zip records store it; 0x1234
// becomes 0x34 then 0x12. The string must already reach at + 1.
void Put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Reads back what Put16 writes. Each byte goes through unsigned char first, so a byte above 0x7F
// is not sign-extended into the high bits.
std::uint16_t Get16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Where an entry's data and its records lie in an archive.
struct EntryPlace {
  // Entry path as the archive's directory lists it.
  std::string name;
  std::size_t local = 0;    // local header
  std::size_t data = 0;     // first byte of its data
  std::size_t central = 0;  // central header
  // Compressed size, the length of the data that starts at data.
  std::uint64_t packed = 0;
};

// Takes offsets and sizes from the archive's own directory through TZipReader, then reads the raw
// bytes to work out where each entry's data begins. The result follows the directory's order, so
// index 0 is the first entry written.
std::vector<EntryPlace> Places(const std::string& archive) {
  TZipReader reader;
  reader.SetZipName(archive);
  reader.OpenArchive();
  // Only the parsed directory is needed afterwards, so the reader is closed before the file is
  // read as plain bytes.
  reader.CloseArchive();
  const std::string bytes = ReadFileText(archive);
  std::vector<EntryPlace> places;
  for (std::int32_t i = 0; i < reader.EntryCount(); ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    EntryPlace place{entry.Path(), entry.LocalHeaderOffset, 0, entry.CentralHeaderOffset,
                     entry.CompressedSize};
    // The fixed part of a local header is 30 bytes, with the name length at 26 and the extra
    // length at 28. Data follows name and extra, so a 12-byte name, no extra field and a header at
    // 0 put the data at 42.
    place.data = place.local + 30 + Get16(bytes, place.local + 26) + Get16(bytes, place.local + 28);
    places.push_back(place);
  }
  return places;
}

// A day's staged tables, one of them incompressible enough to be stored.
class VerifyTest : public ::testing::Test {
 protected:
  // Stages three files in the temporary folder: record-like text of 30000 and 12000 bytes, and one
  // empty file. All get the same fixed modification time, so a later file can be made newer than
  // them.
  void SetUp() override {
    const std::vector<std::pair<const char*, std::string>> files = {
        {"Clientes.ADT", RecordLikeText(30000, 1)},
        {"Clientes.ADI", RecordLikeText(12000, 2)},
        {"Vazio.ADM", ""},
    };
    for (const auto& [name, content] : files) {
      // The folder's / operator yields a full path inside the temporary folder.
      const std::string path = folder_ / name;
      WriteFileText(path, content);
      SetModified(path, 2024, 12, 9, 10, 0, 0);
      staged_.push_back(path);
    }
  }

  // Points the writer at the test archive and hands it the file list. Zip's return value is what
  // the tests compare with the count of files added.
  std::int32_t ZipWith(TZipWriter& writer, const std::vector<std::string>& files) {
    writer.SetZipName(archive_);
    writer.FilesList = files;
    return writer.Zip();
  }

  // Level 0 is expected to store entries, which some damage cases need. The other levels compress.
  std::int32_t Zip(const std::vector<std::string>& files, int level = 6) {
    TZipWriter writer;
    writer.PackLevel = level;
    return ZipWith(writer, files);
  }

  // One more file, newer than anything in the archive.
  std::string NewFile() {
    const std::string path = folder_ / "Produtos.ADT";
    WriteFileText(path, RecordLikeText(9000, 7));
    SetModified(path, 2024, 12, 9, 18, 0, 0);
    return path;
  }

  // Rewrites the archive in place with the changed bytes. Offsets taken by Places beforehand stay
  // valid only if change keeps the length, which every caller here does except the case that
  // erases directory bytes.
  void Damage(const std::function<void(std::string&)>& change) const {
    std::string bytes = ReadFileText(archive_);
    change(bytes);
    WriteFileText(archive_, bytes);
  }

  // Nothing but the staged files, the archive when expected, and no
  // temporary file of any kind.
  void ExpectOnlyStagedAnd(bool archive, bool newFile = false) const {
    // Names are compared sorted, so the order FolderEntries lists them in doesn't matter. Any
    // leftover temporary file makes the lists differ.
    std::vector<std::string> expected = {"Clientes.ADI", "Clientes.ADT", "Vazio.ADM"};
    if (archive) expected.push_back("BACKUP_Quillo_09122024.zip");
    if (newFile) expected.push_back("Produtos.ADT");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(folder_.Path().string()), expected);
  }

  TempFolder folder_;
  std::string archive_ = folder_ / "BACKUP_Quillo_09122024.zip";
  std::vector<std::string> staged_;
};

TEST_F(VerifyTest, sound_archive_passes_entry_by_entry_at_every_method) {
  // Each level starts from no archive, so every pass writes a new archive rather than updating the
  // one before.
  for (const int level : {0, 1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::filesystem::remove(archive_);
    ASSERT_EQ(Zip(staged_, level), 3);
    const ArchiveTestResult result = TestArchive(archive_);
    EXPECT_TRUE(result.Ok()) << result.archiveProblem;
    ASSERT_EQ(result.entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(result.entries[i].index, static_cast<std::int32_t>(i));
      EXPECT_TRUE(result.entries[i].Ok()) << result.entries[i].problem;
    }
    // Confirms that entries are reported in the order the files were given, not sorted by name.
    EXPECT_EQ(result.entries[0].name, "Clientes.ADT");
  }
}

// Each way an archive can be damaged, and what the test must say.
struct DamageCase {
  const char* what;
  int level;
  // Gets the archive bytes and the entry places taken before the damage, and changes the bytes in
  // place.
  std::function<void(std::string&, const std::vector<EntryPlace>&)> damage;
  // An empty string here still requires the entry to fail: find of "" matches at 0, so any problem
  // text passes.
  const char* entryProblem;    // in the finding of the first entry; "" when none
  const char* archiveProblem;  // in the archive's problem; "" when none
};

class damage_test : public VerifyTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(damage_test, is_found_and_named) {
  const DamageCase& c = GetParam();
  ASSERT_EQ(Zip(staged_, c.level), 3);
  const auto places = Places(archive_);
  Damage([&](std::string& bytes) { c.damage(bytes, places); });
  const ArchiveTestResult result = TestArchive(archive_);
  EXPECT_FALSE(result.Ok());
  // A non-empty archiveProblem means the damage is to the archive as a whole. Then only that text
  // is checked and the per-entry findings are not.
  if (*c.archiveProblem != '\0') {
    EXPECT_NE(result.archiveProblem.find(c.archiveProblem), std::string::npos)
        << result.archiveProblem;
  } else {
    EXPECT_EQ(result.archiveProblem, "");
  }
  // With no archive-level problem, the directory must still list all three entries, and only the
  // first may fail.
  if (*c.archiveProblem == '\0') {
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries[0].name, "Clientes.ADT");
    EXPECT_FALSE(result.entries[0].Ok());
    EXPECT_NE(result.entries[0].problem.find(c.entryProblem), std::string::npos)
        << result.entries[0].problem;
    // The damage is local: the other entries still read back.
    for (std::size_t i = 1; i < result.entries.size(); ++i) {
      EXPECT_TRUE(result.entries[i].Ok()) << result.entries[i].problem;
    }
  }
}

// Every case except the stored ones damages an archive written at level 6. All damage targets the
// first entry, Clientes.ADT, or the directory and end record.
INSTANTIATE_TEST_SUITE_P(
    cases, damage_test,
    ::testing::Values(
        DamageCase{"flipped byte in deflated data", 6,
                   [](std::string& b, const std::vector<EntryPlace>& p) {
                     // Flips bits in the middle of the compressed stream. Whether inflate or the
                     // CRC check catches it is left open, hence the empty expected text.
                     b[p[0].data + p[0].packed / 2] ^= 0x55;
                   },
                   "", ""},
        DamageCase{
            "flipped byte in stored data", 0,
            [](std::string& b, const std::vector<EntryPlace>& p) { b[p[0].data + 100] ^= 0x01; },
            "CRC-32", ""},
        DamageCase{"listed size one more than the data", 6,
                   [](std::string& b, const std::vector<EntryPlace>& p) {
                     // 30000 is 0x7530, so flipping bit 0 of the low byte gives 0x7531, or 30001.
                     b[p[0].central + 24] ^= 0x01;  // uncompressed size, 30000 to 30001
                     // The local header's uncompressed size gets the same change, so both headers
                     // agree and only the data's real length can show the lie.
                     b[p[0].local + 22] ^= 0x01;
                   },
                   "holds 30000 bytes", ""},
        DamageCase{"stored entry with sizes that differ", 0,
                   [](std::string& b, const std::vector<EntryPlace>& p) {
                     // For a stored entry the two sizes must be equal. With only the uncompressed
                     // one raised, the check names that difference.
                     b[p[0].central + 24] ^= 0x01;
                     b[p[0].local + 22] ^= 0x01;
                   },
                   "sizes differ", ""},
        DamageCase{"local header signature gone", 6,
                   [](std::string& b, const std::vector<EntryPlace>& p) { b[p[0].local] = 'X'; },
                   "no local header", ""},
        DamageCase{
            "local name differs", 6,
            [](std::string& b, const std::vector<EntryPlace>& p) { b[p[0].local + 30] = 'K'; },
            "another name", ""},
        DamageCase{
            "local CRC differs", 6,
            [](std::string& b, const std::vector<EntryPlace>& p) { b[p[0].local + 14] ^= 0x10; },
            "local header disagrees", ""},
        DamageCase{"end record counts one entry too few", 6,
                   [](std::string& b, const std::vector<EntryPlace>&) {
                     // With no archive comment, the classic end record is the last 22 bytes. Its
                     // entry counts for this disk and in total lie at 8 and 10.
                     const std::size_t end = b.size() - 22;
                     // Both counts say 2 while the directory still spans three entries, so the
                     // mismatch shows up against the directory's size.
                     Put16(b, end + 8, 2);
                     Put16(b, end + 10, 2);
                   },
                   "", "bytes of entries"},
        DamageCase{
            "end record counts disagree with each other", 6,
            [](std::string& b, const std::vector<EntryPlace>&) { Put16(b, b.size() - 22 + 8, 2); },
            "", "counts"},
        DamageCase{
            "directory cut out of the middle", 6,
            [](std::string& b, const std::vector<EntryPlace>& p) { b.erase(p[1].central, 10); }, "",
            "rebuilt"}),
    [](const ::testing::TestParamInfo<DamageCase>& param) {
      // gtest parameter names may not contain spaces, so each case's description is turned into
      // one by swapping them for underscores.
      std::string name = param.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Damages the written file once it is closed, as a faulty disk or driver
// would, to show that the read-back catches what the writer cannot see.
class FaultyDiskWriter : public TZipWriter {
 public:
  // Called with the path of the closed output, which may be a temporary file rather than the
  // archive's final name.
  std::function<void(const std::string& path)> fault;
  // One element per closed output, so a single run should leave exactly one.
  std::vector<std::string> namedWhileWritten;  // what the archive's name held meanwhile

 protected:
  void OutputClosed(const std::string& path) override {
    // Records the final name's content before the fault strikes. A missing file reads as an empty
    // string, which the new-archive test expects.
    namedWhileWritten.push_back(ReadFileText(ZipName()));
    if (fault) fault(path);
  }
};

// Flips one bit mid-data in every entry named entry. An unknown name leaves the bytes as they are.
void FlipDataByteOf(const std::string& path, const std::string& entry) {
  std::string bytes = ReadFileText(path);
  for (const EntryPlace& place : Places(path)) {
    if (place.name == entry) bytes[place.data + place.packed / 2] ^= 0x20;
  }
  WriteFileText(path, bytes);
}

// Several checkers share the entries: each finding stays with its own entry,
// in the archive's order, whatever the count, and damage in one entry never
// shows up in another.
TEST_F(VerifyTest, findings_are_the_same_whatever_the_number_of_threads) {
  std::vector<std::string> files;
  // Sizes cycle through 2000, 5000, 8000, 11000 and 14000 bytes, so the entries differ in length
  // and may take different times to check.
  for (int i = 0; i < 12; ++i) {
    const std::string path = folder_ / ("Tabela" + std::to_string(i) + ".ADT");
    WriteFileText(path, RecordLikeText(2000 + 3000 * (i % 5), static_cast<unsigned>(i)));
    files.push_back(path);
  }
  ASSERT_EQ(Zip(files), 12);
  const auto places = Places(archive_);
  // Three kinds of damage, each in its own entry, so a finding that lands on the wrong entry shows
  // up.
  Damage([&](std::string& b) {
    b[places[2].data + places[2].packed / 2] ^= 0x55;  // deflated data
    b[places[5].local + 30] = 'K';                     // local name
    b[places[9].local + 14] ^= 0x10;                   // local CRC-32
  });
  // The single-thread run is the reference the other thread counts must match exactly, problem
  // text included.
  const ArchiveTestResult one = TestArchive(archive_, 1);
  ASSERT_EQ(one.entries.size(), 12u);
  for (std::size_t i = 0; i < one.entries.size(); ++i) {
    EXPECT_EQ(one.entries[i].index, static_cast<std::int32_t>(i));
    EXPECT_EQ(one.entries[i].name, places[i].name);
    EXPECT_EQ(one.entries[i].Ok(), i != 2 && i != 5 && i != 9) << one.entries[i].problem;
  }
  // 64 threads is more than the 12 entries, so some workers get none.
  for (const int threads : {2, 3, 8, 64}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const ArchiveTestResult many = TestArchive(archive_, threads);
    ASSERT_EQ(many.entries.size(), one.entries.size());
    for (std::size_t i = 0; i < one.entries.size(); ++i) {
      EXPECT_EQ(many.entries[i].index, one.entries[i].index);
      EXPECT_EQ(many.entries[i].name, one.entries[i].name);
      EXPECT_EQ(many.entries[i].problem, one.entries[i].problem);
    }
  }
}

// The read-back of a run with several threads still stops a damaged new
// archive from taking the name.
TEST_F(VerifyTest, read_back_on_several_threads_catches_a_damaged_entry) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::filesystem::remove(archive_);
    FaultyDiskWriter writer;
    writer.Threads = threads;
    // The fault hits the second entry, not the first, so the check must get past a sound entry to
    // find it.
    writer.fault = [](const std::string& path) { FlipDataByteOf(path, "Clientes.ADI"); };
    EXPECT_THROW(ZipWith(writer, staged_), EVerifyFailed);
    // With no archive there before, a refused run must not leave one under the name.
    EXPECT_FALSE(std::filesystem::exists(archive_));
  }
}

TEST_F(VerifyTest, new_archive_that_does_not_read_back_never_takes_the_name) {
  FaultyDiskWriter writer;
  writer.fault = [](const std::string& path) { FlipDataByteOf(path, "Clientes.ADI"); };
  try {
    ZipWith(writer, staged_);
    // Reaching this line means Zip returned without raising EVerifyFailed.
    FAIL() << "the damaged archive was accepted";
  } catch (const EVerifyFailed& error) {
    // The error message must name the damaged entry.
    EXPECT_NE(std::string(error.what()).find("entry Clientes.ADI"), std::string::npos)
        << error.what();
  }
  ExpectOnlyStagedAnd(/*archive=*/false);
  // While it was written, the name held nothing at all.
  EXPECT_EQ(writer.namedWhileWritten, std::vector<std::string>{""});
}

TEST_F(VerifyTest, without_verification_the_same_fault_goes_unseen) {
  // Shows that the read-back, not the fault, makes the run above fail.
  FaultyDiskWriter writer;
  // Turns off the writer's read-back, so the same corruption goes through.
  writer.VerifyArchive = false;
  writer.fault = [](const std::string& path) { FlipDataByteOf(path, "Clientes.ADI"); };
  EXPECT_EQ(ZipWith(writer, staged_), 3);
  // The archive really is damaged, so the earlier refusals came from the check itself.
  EXPECT_FALSE(TestArchive(archive_).Ok());
}

TEST_F(VerifyTest, update_that_does_not_read_back_leaves_the_old_archive) {
  ASSERT_EQ(Zip(staged_), 3);
  const std::string before = ReadFileText(archive_);
  FaultyDiskWriter writer;
  // Damages only the entry added by this update, so old entries are copied intact.
  writer.fault = [](const std::string& path) { FlipDataByteOf(path, "Produtos.ADT"); };
  const std::string added = NewFile();
  try {
    // staged_[0] is listed again unchanged, alongside the one genuinely new file.
    ZipWith(writer, {staged_[0], added});
    FAIL() << "the damaged archive was accepted";
  } catch (const EVerifyFailed& error) {
    EXPECT_NE(std::string(error.what()).find("entry Produtos.ADT"), std::string::npos)
        << error.what();
  }
  // == is used rather than EXPECT_EQ so that a failure doesn't print two whole archives.
  EXPECT_TRUE(ReadFileText(archive_) == before);
  // The final name still held the old archive when the output closed, so the new one was written
  // elsewhere.
  EXPECT_EQ(writer.namedWhileWritten, std::vector<std::string>{before});
  ExpectOnlyStagedAnd(/*archive=*/true, /*newFile=*/true);
  // The writer is usable again, and a sound run goes through.
  writer.fault = nullptr;
  writer.FilesList = {added};
  // Reusing the same writer after the exception adds the new file. The listing then has the three
  // old entries plus it.
  EXPECT_EQ(writer.Zip(), 1);
  EXPECT_EQ(PythonZipListing(archive_).size(), 4u);
}

// Clientes.ADT comes from the old archive into the new output and is damaged only there.
TEST_F(VerifyTest, carried_over_entry_damaged_on_its_way_is_a_failed_check_not_a_damaged_archive) {
  ASSERT_EQ(Zip(staged_), 3);
  const std::string before = ReadFileText(archive_);
  FaultyDiskWriter writer;
  writer.fault = [](const std::string& path) { FlipDataByteOf(path, "Clientes.ADT"); };
  try {
    // Here the old archive is sound and only the copy is bad, so the run must raise EVerifyFailed
    // rather than EDamagedArchive.
    ZipWith(writer, {NewFile()});
    FAIL() << "the damaged archive was accepted";
  } catch (const EDamagedArchive& error) {
    FAIL() << "the sound old archive was called damaged: " << error.what();
  } catch (const EVerifyFailed& error) {
    EXPECT_NE(std::string(error.what()).find("entry Clientes.ADT"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(ReadFileText(archive_) == before);
  ExpectOnlyStagedAnd(/*archive=*/true, /*newFile=*/true);
}

TEST_F(VerifyTest, damaged_carried_over_entry_refuses_the_update) {
  ASSERT_EQ(Zip(staged_), 3);
  // Here the damage is in the archive on disk before the update begins.
  FlipDataByteOf(archive_, "Clientes.ADT");
  const std::string before = ReadFileText(archive_);
  TZipWriter writer;
  const std::string added = NewFile();
  try {
    ZipWith(writer, {added});
    FAIL() << "a damaged archive was updated";
  } catch (const EDamagedArchive& error) {
    EXPECT_NE(std::string(error.what()).find("entry Clientes.ADT"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(ReadFileText(archive_) == before);
  ExpectOnlyStagedAnd(/*archive=*/true, /*newFile=*/true);
}

TEST_F(VerifyTest, damaged_directory_refuses_the_update_before_writing) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    TIncompleteZipMode mode;
  };
  const std::vector<Case> cases = {
      {"lying counts",
       [](std::string& b) {
         // Both counts say 2 for a three-entry directory, as in the damage case with too few
         // entries.
         Put16(b, b.size() - 22 + 8, 2);
         Put16(b, b.size() - 22 + 10, 2);
       },
       izAssumeMulti},
      {"cut directory rebuilt from local headers", [](std::string& b) { b.resize(b.size() - 30); },
       izAssumeBad},
      {"second central header damaged, so rebuilt",
       [](std::string& b) {
         const std::string signature("PK\x01\x02", 4);
         // Finds the second central header's signature and breaks its third byte.
         b[b.find(signature, b.find(signature) + 1) + 2] = 'X';
       },
       izAssumeMulti},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(archive_);
    ASSERT_EQ(Zip(staged_), 3);
    Damage(c.damage);
    const std::string before = ReadFileText(archive_);
    TZipWriter writer;
    // Each case is paired with an incomplete-archive mode. The update must still be refused under
    // that mode.
    writer.IncompleteZipMode = c.mode;
    bool started = false;
    // OnStartZipInfo marks that writing has begun. If it fires, the damage was not seen before
    // writing started.
    writer.OnStartZipInfo = [&](TZipWriter&, std::int32_t, std::int64_t, TEndCentral&, bool&) {
      started = true;
    };
    EXPECT_THROW(ZipWith(writer, {NewFile()}), EDamagedArchive);
    EXPECT_FALSE(started) << "writing began";
    EXPECT_TRUE(ReadFileText(archive_) == before);
    ExpectOnlyStagedAnd(/*archive=*/true, /*newFile=*/true);
  }
}

// A comment set before an update lies in memory only: the file's end record
// announces none yet, which is no sign of damage.
TEST_F(VerifyTest, archive_comment_set_before_an_update_is_written_not_taken_for_damage) {
  ASSERT_EQ(Zip(staged_), 3);
  TZipWriter writer;
  writer.SetZipName(archive_);
  // The archive is opened before Zip, so the comments set next change only the in-memory copy of
  // the records.
  writer.OpenArchive();
  writer.SetArchiveCommentText("Backup Quillo");
  writer.SetEntryComment(0, "tabela de clientes");
  EXPECT_EQ(ZipWith(writer, {NewFile()}), 1);
  const std::string bytes = ReadFileText(archive_);
  // "Backup Quillo" is 13 bytes. With the comment written last, it fills the last 13 bytes of the
  // file.
  EXPECT_EQ(bytes.substr(bytes.size() - 13), "Backup Quillo");
  EXPECT_NE(bytes.find("tabela de clientes"), std::string::npos);
  EXPECT_TRUE(TestArchive(archive_).Ok());
}

#ifndef _WIN32  // POSIX mode bits; on Windows a file takes its rights from its folder
TEST_F(VerifyTest, update_keeps_the_archive_permissions) {
  ASSERT_EQ(Zip(staged_), 3);
  int hour = 11;
  // 0444 also tests a read-only archive. The update must still succeed and keep that mode.
  for (const mode_t mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(archive_.c_str(), mode), 0);
    // Making the file newer on each pass ensures every pass really rewrites the archive.
    SetModified(staged_[0], 2024, 12, 9, hour++, 0, 0);  // newer each time
    ASSERT_EQ(Zip({staged_[0]}), 1);
    struct stat info {};
    ASSERT_EQ(::stat(archive_.c_str(), &info), 0);
    // Only the permission bits are compared. The file-type bits in st_mode are masked off.
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

// A backup holds the customer's data: a new archive is readable by its owner
// only, whatever the umask (which an update then keeps, as above).
TEST_F(VerifyTest, new_archive_is_its_owners_alone_whatever_the_umask) {
  for (const mode_t umask : {022, 0}) {
    SCOPED_TRACE(umask);
    std::filesystem::remove(archive_);
    // umask returns the old mask, which is put back right after Zip so later tests keep the
    // process's mask.
    const mode_t mask = ::umask(umask);
    const std::int32_t added = Zip(staged_);
    ::umask(mask);
    ASSERT_EQ(added, 3);
    struct stat info {};
    ASSERT_EQ(::stat(archive_.c_str(), &info), 0);
    // With a mask of 0 nothing would strip group or other bits, so 0600 must come from the writer
    // itself.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}
#endif

}  // namespace
}  // namespace quillo::archive
