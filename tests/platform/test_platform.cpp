// The platform layer's contract, held on every backend against the real
// system. What only one system has (POSIX permissions and signals, Windows
// sharing of readers alone, long paths, the system-call seams) is tested in
// test_platform_posix.cpp and test_platform_win32.cpp.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/platform_fixture.h"

namespace quillo::platform {
namespace {

using namespace fixture;

// A temporary file's name as Windows makes it (Wine writes the number and
// ".TMP" in small letters, so case is not looked at).
bool IsTempName(const std::string& path, const std::string& prefix) {
  // The whole path has to match: anything up to the last slash or backslash, then the prefix, one
  // to four hex digits and ".TMP". With prefix "VXQ", "/t/VXQ1A2.TMP" and "/t/vxq1a2.tmp" match,
  // while "/t/VXQ12345.TMP" (five digits) and "/t/VXQ.TMP" (no digit) do not.
  const std::regex shape(".*[/\\\\]" + prefix + "[0-9A-F]{1,4}\\.TMP", std::regex::icase);
  return std::regex_match(path, shape);
}

// ---------------------------------------------------------------------------
// Listing

TEST_F(listing_test, gives_dots_first_then_files_and_folders_with_their_data) {
  // Only this file and the folder get a fixed time, and only their lastWriteDos is checked below.
  // The second, 46, is even, so the expected stamp needs no two-second rounding.
  SetModified(MakeFile("Clientes.ADT", "12345"), 2024, 12, 9, 14, 35, 46);
  MakeFile("noext", "");
  SetReadOnly(MakeFile("locked.ADI", "ab"));
  SetModified(MakeFolder("sub"), 2024, 12, 9, 14, 35, 46);

  // The ASSERT keeps entries[0] and entries[1] in range. Only "." and ".." have a fixed place; the
  // map and the name set ignore the order of the rest.
  const auto entries = ListAll(folder_, "*");
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  std::map<std::string, FindData> byName;
  for (const auto& entry : entries) byName[entry.name] = entry;
  EXPECT_EQ(NamesOf(entries),
            (std::set<std::string>{".", "..", "Clientes.ADT", "noext", "locked.ADI", "sub"}));

  // A folder and both dot entries carry kAttrDirectory alone. A plain file carries kAttrArchive,
  // and SetReadOnly adds kAttrReadOnly to it. Folders report a size of 0.
  EXPECT_EQ(byName["."].attributes, kAttrDirectory);
  EXPECT_EQ(byName[".."].attributes, kAttrDirectory);
  EXPECT_EQ(byName["Clientes.ADT"].attributes, kAttrArchive);
  EXPECT_EQ(byName["Clientes.ADT"].size, 5);
  EXPECT_EQ(byName["Clientes.ADT"].lastWriteDos, DosStamp(2024, 12, 9, 14, 35, 46));
  EXPECT_EQ(byName["locked.ADI"].attributes, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(byName["locked.ADI"].size, 2);
  EXPECT_EQ(byName["noext"].size, 0);
  EXPECT_EQ(byName["sub"].attributes, kAttrDirectory);
  EXPECT_EQ(byName["sub"].size, 0);
  EXPECT_EQ(byName["sub"].lastWriteDos, DosStamp(2024, 12, 9, 14, 35, 46));
}

TEST_F(listing_test, filters_by_pattern_without_regard_to_case) {
  MakeFile("Clientes.ADT", "x");
  MakeFile("produtos.adt", "x");
  MakeFile("Clientes.ADI", "x");
  MakeFile("README", "x");
  MakeFile("Ação.ADT", "x");
  MakeFolder("Folder.ADT");

  // folder_ ends with a delimiter, so cutting its last character gives the same folder without
  // one. Each check runs on both forms, and the listing has to give the same names either way.
  const std::string withoutDelimiter = folder_.substr(0, folder_.size() - 1);
  for (const std::string& folder : {folder_, withoutDelimiter}) {
    // The folder "Folder.ADT" is kept by the pattern just as the files are. The dot entries end in
    // no ".ADT", so they appear only under "*.*".
    EXPECT_EQ(NamesOf(ListAll(folder, "*.ADT")),
              (std::set<std::string>{"Clientes.ADT", "produtos.adt", "Folder.ADT", "Ação.ADT"}));
    EXPECT_EQ(NamesOf(ListAll(folder, "*.*")),
              (std::set<std::string>{".", "..", "Clientes.ADT", "produtos.adt", "Clientes.ADI",
                                     "README", "Folder.ADT", "Ação.ADT"}));
    EXPECT_EQ(NamesOf(ListAll(folder, "CLIENTES.AD?")),
              (std::set<std::string>{"Clientes.ADT", "Clientes.ADI"}));
    // "?" takes the one character "A" before "ção", and the lower-case "adt" still matches "ADT".
    EXPECT_EQ(NamesOf(ListAll(folder, "?ção.adt")), (std::set<std::string>{"Ação.ADT"}));
    EXPECT_TRUE(ListAll(folder, "*.ADM").empty());
  }
}

// A missing folder and a path that names a file both give a listing with no entry. It is empty
// from the start, and calling Next neither fails nor makes an entry appear.
TEST_F(listing_test, of_a_missing_folder_or_a_file_has_no_entries) {
  const std::string file = MakeFile("plain", "x");
  for (const std::string& folder : {Path("missing"), file}) {
    auto listing = OpenListing(folder, "*");
    EXPECT_FALSE(listing->HasEntry()) << folder;
    EXPECT_FALSE(listing->Next()) << folder;
    EXPECT_FALSE(listing->HasEntry()) << folder;
  }
}

// ---------------------------------------------------------------------------
// Existence, deletion, folders

TEST_F(file_system_test, existence_tells_files_from_folders) {
  const std::string file = MakeFile("file", "x");
  const std::string folder = MakeFolder("folder");
  struct Case {
    std::string path;
    bool file;
    bool folder;
  };
  // A trailing delimiter keeps a folder a folder, but after a file it makes the path neither. A
  // path under a missing folder is simply neither, not an error.
  for (const Case& c :
       {Case{file, true, false}, Case{folder, false, true},
        Case{folder + kPathDelimiter, false, true}, Case{Path("missing"), false, false},
        Case{Path("missing/deeper"), false, false}, Case{file + kPathDelimiter, false, false}}) {
    EXPECT_EQ(FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(FolderExists(c.path), c.folder) << c.path;
  }
}

TEST_F(file_system_test, delete_removes_files_only) {
  const std::string file = MakeFile("file", "x");
  MakeFolder("folder");
  // The second delete finds nothing and returns false. A folder is refused and left in place.
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_FALSE(DeleteFile(Path("folder")));
  EXPECT_TRUE(FolderExists(Path("folder")));
}

TEST_F(file_system_test, create_folders_makes_every_missing_parent) {
  EXPECT_TRUE(CreateFolders(Path("a/b/c")));
  EXPECT_TRUE(FolderExists(Path("a/b/c")));
  // Asking again for folders that exist is success, not failure.
  EXPECT_TRUE(CreateFolders(Path("a/b/c")));   // already there
  EXPECT_TRUE(CreateFolders(Path("a/x/y/")));  // trailing delimiter
  EXPECT_TRUE(FolderExists(Path("a/x/y")));
  MakeFile("a/file", "x");
  // A file anywhere along the path makes the call fail, including when it is the last part.
  EXPECT_FALSE(CreateFolders(Path("a/file/sub")));  // a file stands in the way
  EXPECT_FALSE(CreateFolders(Path("a/file")));
  EXPECT_FALSE(CreateFolders(""));
}

// ---------------------------------------------------------------------------
// Copy and rename

TEST_F(copy_test, takes_bytes_time_and_read_only_state) {
  // The source is 200003 bytes with "end" last, so a copy that stopped early would differ at its
  // end.
  const std::string source = MakeFile("source.ADT", std::string(200000, 'q') + "end");
  // The time is set before the read-only bit.
  SetModified(source, 2023, 3, 4, 5, 6, 8);
  SetReadOnly(source);

  std::string error;
  ASSERT_TRUE(CopyFile(source, Path("copy.ADT"), false, &error)) << error;
  EXPECT_EQ(Content(Path("copy.ADT")), Content(source));
  EXPECT_EQ(LastWriteDosTime(Path("copy.ADT")), DosStamp(2023, 3, 4, 5, 6, 8));
  // The copy keeps the source's read-only bit. The name check then shows that no temporary or
  // extra file was left in the folder.
  EXPECT_EQ(GetAttributes(Path("copy.ADT")), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(Names(), (std::set<std::string>{"source.ADT", "copy.ADT"}));
}

TEST_F(copy_test, replaces_an_existing_target_only_when_asked) {
  const std::string source = MakeFile("source", "new bytes");
  const std::string target = MakeFile("target", "old");
  std::string error;
  // When replace is false, an existing target makes the copy fail with the kExists text, and the
  // old bytes stay.
  EXPECT_FALSE(CopyFile(source, target, false, &error));
  EXPECT_EQ(error, FailureText(Failure::kExists));
  EXPECT_EQ(Content(target), "old");

  // The text is cleared so that a text left from the refused call cannot show up in the message if
  // this copy fails.
  error.clear();
  EXPECT_TRUE(CopyFile(source, target, true, &error)) << error;
  EXPECT_EQ(Content(target), "new bytes");
  EXPECT_EQ(Names(), (std::set<std::string>{"source", "target"}));
}

TEST_F(copy_test, failure_leaves_the_target_and_folder_as_they_were) {
  const std::string target = MakeFile("target", "keep me");
  MakeFolder("folder");
  struct Case {
    std::string source;
    Failure failure;
  };
  // The target is passed with replace set to true, yet each failing source leaves it "keep me". A
  // missing source gives kNotFound and a folder gives kIsFolder.
  for (const Case& c :
       {Case{Path("missing"), Failure::kNotFound}, Case{Path("folder"), Failure::kIsFolder}}) {
    std::string error;
    EXPECT_FALSE(CopyFile(c.source, target, true, &error)) << c.source;
    EXPECT_EQ(error, FailureText(c.failure)) << c.source;
    EXPECT_EQ(Content(target), "keep me") << c.source;
    EXPECT_EQ(Names(), (std::set<std::string>{"target", "folder"})) << c.source;
  }
  // A target that is a folder cannot be replaced by a file; no copy stays behind.
  const std::string source = MakeFile("source", "x");
  EXPECT_FALSE(CopyFile(source, Path("folder"), true));
  EXPECT_EQ(Names(), (std::set<std::string>{"target", "folder", "source"}));
  // Into a missing folder, without an error text asked for.
  EXPECT_FALSE(CopyFile(source, Path("nowhere/target"), true));
}

TEST_F(rename_test, refuses_an_existing_target) {
  const std::string from = MakeFile("from", "from");
  const std::string to = MakeFile("to", "to");
  // An existing target is refused and both files keep their bytes. Moving to a free name takes the
  // content along. A missing source returns false.
  EXPECT_FALSE(RenameFile(from, to));
  EXPECT_EQ(Content(from), "from");
  EXPECT_EQ(Content(to), "to");

  EXPECT_TRUE(RenameFile(from, Path("moved")));
  EXPECT_EQ(Content(Path("moved")), "from");
  EXPECT_FALSE(FileExists(from));
  EXPECT_FALSE(RenameFile(Path("missing"), Path("other")));
}

TEST_F(rename_test, moves_folders_but_not_onto_one) {
  ASSERT_TRUE(CreateFolders(Path("one/inner")));
  ASSERT_TRUE(CreateFolders(Path("two")));
  // An existing folder is refused as a target even though it is empty. A rename to a free name
  // carries the folder's content along with it.
  EXPECT_FALSE(RenameFile(Path("one"), Path("two")));
  EXPECT_TRUE(RenameFile(Path("one"), Path("three")));
  EXPECT_TRUE(FolderExists(Path("three/inner")));
}

// ---------------------------------------------------------------------------
// Temporary files, the executable's folder

TEST_F(unique_temp_file_test, is_new_empty_and_named_like_windows) {
  // Twenty calls have to give twenty distinct paths, and the folder has to hold exactly twenty
  // files. So each call creates its file, not just a name for it.
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    const auto path = CreateUniqueTempFile(folder_, "VXQ");
    ASSERT_TRUE(path.has_value());
    // rfind with start 0 returning 0 means the path begins with folder_.
    ASSERT_EQ(path->rfind(folder_, 0), 0u) << *path;
    EXPECT_TRUE(IsTempName(*path, "VXQ")) << *path;
    EXPECT_TRUE(FileExists(*path));
    EXPECT_EQ(Content(*path), "");
    made.insert(*path);
  }
  EXPECT_EQ(made.size(), 20u);
  EXPECT_EQ(Names().size(), 20u);
}

TEST_F(unique_temp_file_test, takes_three_prefix_characters_and_any_folder_form) {
  const std::string withoutDelimiter = folder_.substr(0, folder_.size() - 1);
  // A prefix longer than three characters is cut to its first three ("ABC"), and the folder may be
  // given without its delimiter.
  const auto longPrefix = CreateUniqueTempFile(withoutDelimiter, "ABCDEF");
  ASSERT_TRUE(longPrefix.has_value());
  EXPECT_TRUE(IsTempName(*longPrefix, "ABC")) << *longPrefix;
  // A one-letter prefix is used as it is.
  const auto shortPrefix = CreateUniqueTempFile(folder_, "Z");
  ASSERT_TRUE(shortPrefix.has_value());
  EXPECT_TRUE(IsTempName(*shortPrefix, "Z")) << *shortPrefix;
}

TEST_F(unique_temp_file_test, in_an_unusable_folder_is_nullopt) {
  // The tests may run as root, who can write anywhere; a missing folder and a
  // file posing as a folder cannot be written by anybody.
  EXPECT_FALSE(CreateUniqueTempFile(Path("missing"), "VXQ").has_value());
  // MakeFile returns the path of a plain file, which then stands where a folder is asked for.
  EXPECT_FALSE(CreateUniqueTempFile(MakeFile("plain", "x"), "VXQ").has_value());
}

TEST(executable_folder_test, ends_with_delimiter_and_holds_this_program) {
  const std::string folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  // A folder that ends with kPathDelimiter can take a file name appended directly. kTestProgram is
  // joined that way and must name an existing file.
  EXPECT_EQ(folder.back(), kPathDelimiter);
  EXPECT_TRUE(FileExists(folder + fixture::kTestProgram)) << folder;
}

// ---------------------------------------------------------------------------
// Times

TEST_F(last_write_time_test, of_path_and_open_file_is_a_local_dos_stamp) {
  const std::string file = MakeFile("dated", "x");
  SetModified(file, 2024, 7, 15, 8, 9, 10);
  EXPECT_EQ(LastWriteDosTime(file), DosStamp(2024, 7, 15, 8, 9, 10));
  // The open handle is checked too. After the change below, its stamp follows the file's new time
  // rather than the time when it was opened.
  const auto open = OpenFile(file, File::Access::kRead, File::Share::kDenyNone);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(LastWriteDosTime(*open), DosStamp(2024, 7, 15, 8, 9, 10));

  // 1975 lies before the stamp range, so both the path and the open file report the earliest
  // stamp, 1980-01-01 00:00:00. A missing path gives nullopt.
  SetModified(file, 1975, 6, 1, 12, 0, 0);
  EXPECT_EQ(LastWriteDosTime(file), DosStamp(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(LastWriteDosTime(*open), DosStamp(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(LastWriteDosTime(Path("missing")), std::nullopt);
}

// ---------------------------------------------------------------------------
// Open files

TEST_F(file_test, created_file_reads_writes_seeks_and_sizes) {
  std::string error;
  auto file = CreateFile(Path("data"), &error);
  ASSERT_NE(file, nullptr) << error;
  EXPECT_NE(file->NativeHandle(), -1);  // neither -1 nor INVALID_HANDLE_VALUE
  EXPECT_EQ(file->Write("hello world", 11), 11);
  EXPECT_EQ(file->Size(), 11);
  EXPECT_TRUE(file->FlushToDisk());

  struct SeekCase {
    std::int64_t offset;
    int origin;
    std::int64_t position;
  };
  // Each case starts where the previous one left the file.
  constexpr std::int64_t kPast4GiB = std::int64_t{5} << 32;
  // Origin 0 counts from the start, 1 from the current position and 2 from the end. Trace: 6;
  // 6-2=4; the end 11 minus 5 gives 6; 0 from there stays 6. Seeking past the end to 20 is
  // allowed. A negative position and the origin 3 both return -1. kPast4GiB, 5<<32 = 21474836480,
  // must come back whole. The last seek to 6 sets up the read of "world".
  for (const SeekCase& c :
       {SeekCase{6, 0, 6}, SeekCase{-2, 1, 4}, SeekCase{-5, 2, 6}, SeekCase{0, 1, 6},
        SeekCase{20, 0, 20}, SeekCase{-1, 0, -1}, SeekCase{0, 3, -1}, SeekCase{6, 0, 6},
        SeekCase{kPast4GiB, 0, kPast4GiB}, SeekCase{6, 0, 6}}) {
    EXPECT_EQ(file->Seek(c.offset, c.origin), c.position)
        << "offset " << c.offset << " origin " << c.origin;
  }
  char buffer[16] = {};
  // From position 6, five bytes remain. At the end a read gives 0, a negative count gives -1, and
  // an empty write gives 0.
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file->Read(buffer, -1), -1);
  EXPECT_EQ(file->Write(buffer, 0), 0);

  EXPECT_EQ(file->Seek(0, 0), 0);
  EXPECT_EQ(file->Write("J", 1), 1);
  // Closing the file first lets Content read it, and shows that the one-byte overwrite at position
  // 0 kept the rest.
  file.reset();
  EXPECT_EQ(Content(Path("data")), "Jello world");
}

TEST_F(file_test, create_empties_an_existing_file) {
  MakeFile("data", "old content");
  auto file = CreateFile(Path("data"));
  ASSERT_NE(file, nullptr);
  // Creating over a file with content starts it at size 0.
  EXPECT_EQ(file->Size(), 0);
  file.reset();  // Windows lets nobody read a file created unshared
  EXPECT_EQ(Content(Path("data")), "");
}

TEST_F(file_test, open_keeps_content_and_honours_access) {
  MakeFile("data", "abcdef");
  // A file opened with kWrite alone still reports its size, refuses reads with -1, and writes at
  // position 0 without truncating.
  auto writer = OpenFile(Path("data"), File::Access::kWrite, File::Share::kDenyNone);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->Size(), 6);
  char byte;
  EXPECT_EQ(writer->Read(&byte, 1), -1);  // not opened for reading
  EXPECT_EQ(writer->Write("X", 1), 1);
  writer.reset();
  EXPECT_EQ(Content(Path("data")), "Xbcdef");

  // kRead with kDenyWrite allows reading and refuses writes with -1.
  auto reader = OpenFile(Path("data"), File::Access::kRead, File::Share::kDenyWrite);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Write("Y", 1), -1);  // not opened for writing
  EXPECT_EQ(reader->Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'X');
}

TEST_F(file_test, open_refuses_missing_files_and_folders) {
  MakeFolder("folder");
  struct Case {
    std::string path;
    Failure failure;
  };
  // A missing file gives kNotFound, while a missing folder on the path gives the separate
  // kPathNotFound. CreateFile reports the same two texts below.
  for (const Case& c :
       {Case{Path("missing"), Failure::kNotFound}, Case{Path("folder"), Failure::kIsFolder},
        Case{Path("nowhere/file"), Failure::kPathNotFound}}) {
    std::string error;
    EXPECT_EQ(OpenFile(c.path, File::Access::kRead, File::Share::kDenyNone, &error), nullptr);
    EXPECT_EQ(error, FailureText(c.failure)) << c.path;
  }
  std::string error;
  EXPECT_EQ(CreateFile(Path("folder"), &error), nullptr);
  EXPECT_EQ(error, FailureText(Failure::kIsFolder));
  EXPECT_EQ(CreateFile(Path("nowhere/file"), &error), nullptr);
  EXPECT_EQ(error, FailureText(Failure::kPathNotFound));
}

// Whether a second opener gets in while a first one holds the file, for the
// combinations the archive engine uses and the ones around them.
TEST_F(file_sharing_test, modes_admit_and_refuse_later_openers) {
  using A = File::Access;
  using S = File::Share;
  struct Opener {
    bool create;
    A access;
    S share;
  };
  // For the creator, the access and share fields are never read: the open lambda calls CreateFile
  // with the path alone.
  const Opener create{true, A::kReadWrite, S::kNone};
  const Opener readDenyWrite{false, A::kRead, S::kDenyWrite};
  const Opener readDenyNone{false, A::kRead, S::kDenyNone};
  const Opener readExclusive{false, A::kRead, S::kNone};
  const Opener writeDenyNone{false, A::kWrite, S::kDenyNone};
  const Opener writeDenyWrite{false, A::kReadWrite, S::kDenyWrite};
  struct Case {
    const char* what;
    Opener first;
    Opener second;
    bool admitted;
  };
  std::vector<Case> cases = {
      {"readers denying writers share", readDenyWrite, readDenyWrite, true},
      {"reader denying none joins reader denying writers", readDenyWrite, readDenyNone, true},
      {"reader denying writers joins reader denying none", readDenyNone, readDenyWrite, true},
      {"writer kept off by reader denying writers", readDenyWrite, writeDenyNone, false},
      {"creator kept off by reader denying writers", readDenyWrite, create, false},
      {"writer joins reader denying none", readDenyNone, writeDenyNone, true},
      {"reader kept off by creator", create, readDenyNone, false},
      {"reader denying writers kept off by creator", create, readDenyWrite, false},
      {"second creator kept off", create, create, false},
      {"reader kept off by exclusive reader", readExclusive, readDenyNone, false},
      {"second writer denying writers kept off", writeDenyWrite, writeDenyWrite, false},
      {"reader denying writers kept off by writer denying writers", writeDenyWrite, readDenyWrite,
       false},
  };
#ifdef _WIN32
  // Windows can deny readers alone, which the POSIX locks cannot.
  const Opener readDenyRead{false, A::kRead, S::kDenyRead};
  const Opener writeDenyRead{false, A::kWrite, S::kDenyRead};
  // These cases run only on Windows. A reader that denies readers keeps a plain reader out, while
  // a writer that denies only readers still lets a writer in.
  cases.push_back({"reader kept off by reader denying readers", readDenyRead, readDenyNone, false});
  cases.push_back({"writer joins writer denying readers", writeDenyRead, writeDenyNone, true});
#endif
  auto open = [&](const Opener& opener, std::string* error) {
    return opener.create ? CreateFile(Path("shared"), error)
                         : OpenFile(Path("shared"), opener.access, opener.share, error);
  };
  for (const Case& c : cases) {
    // The file is made again for each case, so a case starts with "contents" whatever the previous
    // one did.
    MakeFile("shared", "contents");
    auto first = open(c.first, nullptr);
    ASSERT_NE(first, nullptr) << c.what;
    std::string error;
    auto second = open(c.second, &error);
    // A refused opener has to return null and also fill in the error text it was given.
    EXPECT_EQ(second != nullptr, c.admitted) << c.what;
    if (!c.admitted) {
      EXPECT_FALSE(error.empty()) << c.what;
    }
    // Both openers are closed before the checks below, the second first. The file must be free
    // when the last open is tried.
    second.reset();
    first.reset();
    // A refused creator must not have emptied the file on its way.
    if (!c.admitted && !c.first.create) {
      EXPECT_EQ(Content(Path("shared")), "contents") << c.what;
    }
    // Closing the first opener lets anybody in again.
    EXPECT_NE(open(c.second, nullptr), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace quillo::platform
