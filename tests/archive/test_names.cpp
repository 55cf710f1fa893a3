/*
 * Checks the archive's name handling: wildcard matching through a table of pattern, text and
 * expected result, then folder search, then small path, percentage, name and date helpers. The
 * folder tests share a fixture that builds a fresh tree under the system temporary folder for each
 * test and removes it afterwards. RunSearch drains a TDirSearch by calling NextEntry until it
 * returns an empty string, then checks that no listing is left open and that further calls stay
 * finished. The search results are compared as sets, and separately checked for depth-first order,
 * since the order of names inside one folder is not fixed.
 */
#include "archive/names.h"
#include "tests/support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillo::archive {
namespace {

namespace fs = std::filesystem;
using quillo::testing::kDelimiter;
using quillo::testing::Native;
using quillo::testing::Portable;

// ---------------------------------------------------------------------------
// Wildcards

struct WildCase {
  // Wildcard syntax, in the shape the table uses it, the expected result given on the last field
  // of each row.
  const char* pattern;
  const char* text;
  bool matches;
};

// Each row is checked independently, so a row can be added without touching the test; a trailing
// comment marks rows whose outcome is not obvious.
const WildCase kWildCases[] = {
    // Stars and dots
    {"*.TXT", "readme.txt", true},
    {"*.*", "readme", false},  // the dot is an ordinary character
    {"*.*", "readme.", true},
    {"*", "", true},
    {"*", "anything at all", true},
    {"", "", true},
    {"", "a", false},
    {"a*", "a", true},
    {"a**", "a", false},  // two trailing stars need text
    {"a**", "ab", true},
    {"x*y*z", "xaybz", true},
    {"x*y*z", "xaybzq", false},
    {"*.adt", "CEPSP.ADT", true},
    {"cep*.adt", "CEPSP.ADI", false},
    {"noext.*", "noext.", true},
    // Question marks
    {"?", "", false},
    {"?", "a", true},
    {"a?c", "ac", false},
    {"a?c", "abc", true},
    {"*?", "a", false},  // the question mark after a star wants text beyond it
    {"*?", "ab", true},
    // Sets
    {"<a-c>x", "bx", true},
    {"<a-c>x", "dx", false},
    {"<!a-c>x", "bx", false},
    {"<^a-c>x", "dx", true},
    {"a<b-dx>e", "axe", true},
    {"<c-a>", "b", false},  // a range ending below its start holds nothing
    {"<a->", "-", true},    // a "-" before ">" is a member of its own
    {"<>", "a", false},     // empty set: malformed
    {"<>x", "x", false},
    {"<!>", "a", false},
    {"<a-c", "a", false},  // unclosed set: malformed
    {"<a-c", "d", false},
    // Star sets
    {"*<0-9>", "123", true},
    {"*<0-9>", "12a", false},
    {"*<0-9>", "", false},
    {"*<9-0>", "1", false},  // empty star set
    {"*<0-9", "1", false},   // unclosed star set
    {"*<!0-9>", "abc", true},
    {"*<!0-9>", "ab1", false},
    {"*<0-9>a", "12a", true},
    {"*<0-9>a", "1xa", false},
    // The star set holds only until the rest of the pattern is first tried.
    {"*<0-9>a", "1a2a", true},
    // Letter case: A to Z only
    {"ABC", "abc", true},
    {"abc", "ABC", true},
    {"\xC3\x89*",
     "\xC3\xA9"
     "a",
     false},  // É is not folded to é
    {"\xC3\xA9?",
     "\xC3\xA9"
     "a",
     true},
    // A question mark takes one whole character, an accented one too
    {"?", "\xC3\xA7", true},
    {"relat?rio.adt", "relat\xC3\xB3rio.ADT", true},
    {"<\xC3\xA0-\xC3\xBF>", "\xC3\xA7", true},  // a range over accented letters
    // Other characters are literal
    {"a\\b", "a\\b", true},
    {"c:x", "c:x", true},
    {"a.b", "a_b", false},
};

// The streamed message names the failing row, since the loop itself gives no index.
TEST(wildcard_test, match_table) {
  for (const WildCase& c : kWildCases) {
    EXPECT_EQ(WildMatch(c.pattern, c.text), c.matches)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

// With 300 'a' characters, the first pattern can only fail at its final 'b', after every star has
// had its chance, which is where backtracking would blow up.
TEST(wildcard_test, many_stars_against_a_long_name_finish) {
  // Tried naively, every star would try every position: 300^9 attempts.
  const std::string name(300, 'a');
  EXPECT_FALSE(WildMatch("*a*a*a*a*a*a*a*a*b", name));
  // Nine stars each followed by 'a' fit easily into 300 letters, so the fast path must still reach
  // a true result.
  EXPECT_TRUE(WildMatch("*a*a*a*a*a*a*a*a*a", name));
  EXPECT_FALSE(WildMatch("*<a>*<a>*<a>*<a>*<a>*b", name));
}

// The five characters tested as wildcards are '*', '?', '<', '>' and '|'; a match at the first
// position is covered by "|x" and ">x".
TEST(wildcard_test, has_wildcards_knows_all_five_characters) {
  for (const char* text : {"a*b", "a?b", "a<b", "a>b", "a|b", "|x", ">x"}) {
    EXPECT_TRUE(HasWildcards(text)) << text;
  }
  // Square brackets, '!', '^' and '-' have meaning only inside a '<' set, so on their own they do
  // not count as wildcards.
  for (const char* text : {"", "plain.txt", "C:\\folder\\file.adt", "a-b[c]!^"}) {
    EXPECT_FALSE(HasWildcards(text)) << text;
  }
}

// ---------------------------------------------------------------------------
// Folder search

class dir_search_test : public ::testing::Test {
 protected:
  // The folder name carries the process id and the test name, so concurrent test processes and
  // successive tests never share a tree.
  void SetUp() override {
    root_ = (fs::temp_directory_path() /
             ("quillo_names_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    // Clearing first removes what a run that crashed before TearDown left behind.
    RemoveTree(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { RemoveTree(root_); }

  // The deep trees below pass 260 characters, where MinGW's std::filesystem
  // cannot remove them; on Windows the native rm removes them instead.
  static void RemoveTree(const std::string& folder) {
#ifdef _WIN32
    const auto result = quillo::testing::RunShell("rm -rf '" + folder + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;
#else
    fs::remove_all(folder);
#endif
  }

  // Creates a file of `size` bytes at root/relative.
  void MakeFile(const std::string& relative, std::size_t size) {
    // Parent folders are created on demand, so a relative path such as "sub1/deep/c.dat" needs no
    // prior MakeFolder.
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  void MakeFolder(const std::string& relative) {
    fs::create_directories(fs::path(root_) / relative);
  }

  // A relative path given with a trailing "/" comes back ending in the native delimiter, the same
  // form the search uses to mark folders.
  std::string Path(const std::string& relative) const {
    return root_ + kDelimiter + Native(relative);
  }

  struct Found {
    std::vector<std::string> paths;
    std::map<std::string, std::int64_t> sizes;  // files only
  };

  // Size starts at -7 before each call, so a folder entry that writes to size is caught, while a
  // file's real size replaces the sentinel.
  static Found RunSearch(const std::string& folder, const std::string& pattern, bool recurse) {
    Found found;
    TDirSearch search(folder, pattern, recurse);
    for (;;) {
      std::int64_t size = -7;
      const std::string path = search.NextEntry(size);
      if (path.empty()) break;
      found.paths.push_back(path);
      if (path.back() == kDelimiter) {
        EXPECT_EQ(size, -7) << "a folder must leave the size alone: " << path;
      } else {
        found.sizes[path] = size;
      }
    }
    // Once the search has reported its end, every listing it opened must already be closed.
    EXPECT_EQ(search.OpenListings(), 0u);
    std::int64_t size = 0;
    EXPECT_EQ(search.NextEntry(size), "");  // asking again stays finished
    return found;
  }

  // Depth-first order: every folder is followed at once by everything below
  // it, which therefore comes before the later entries of its parent.
  static void ExpectFoldersPrecedeTheirContents(const std::vector<std::string>& paths) {
    // For a folder at index i, end advances over the block that starts with its prefix; no path
    // after that block and none before i may share the prefix. For example, [sub1/, a.txt,
    // sub1/b.txt] fails at k = 2. The trailing delimiter keeps "sub1/" from matching "sub10/...".
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string& folder = paths[i];
      if (folder.back() != kDelimiter) continue;
      std::size_t end = i + 1;
      while (end < paths.size() && paths[end].starts_with(folder)) ++end;
      for (std::size_t k = end; k < paths.size(); ++k) {
        EXPECT_FALSE(paths[k].starts_with(folder)) << paths[k] << " is apart from " << folder;
      }
      for (std::size_t k = 0; k < i; ++k) {
        EXPECT_FALSE(paths[k].starts_with(folder)) << paths[k] << " came before " << folder;
      }
    }
  }

  // Converting to a set drops duplicates, so a shorter set than vector means the search delivered
  // a path twice.
  static std::set<std::string> AsSet(const std::vector<std::string>& paths) {
    const std::set<std::string> set(paths.begin(), paths.end());
    EXPECT_EQ(set.size(), paths.size()) << "a path was delivered twice";
    return set;
  }

  // File sizes 11 to 18 are all different, so a size found under the wrong path would show.
  // ".hidden" is a folder whose name starts with a dot, and ".hiddenfile" is a file whose name
  // starts with one.
  void MakeSmallTree() {
    MakeFile("a.txt", 11);
    MakeFile("noext", 12);
    MakeFile(".hiddenfile", 13);
    MakeFile("sub1/b.txt", 14);
    MakeFile("sub1/deep/c.dat", 15);
    MakeFile("sub2/d", 16);
    MakeFile("sub2/e.TXT", 17);
    MakeFile(".hidden/f.txt", 18);
    MakeFolder("empty");
  }

  std::string root_;
};

// The folder ".hidden" and its f.txt are absent, while the file ".hiddenfile" and the empty folder
// "empty/" are listed.
TEST_F(dir_search_test, recursive_search_walks_depth_first_and_skips_dot_folders) {
  MakeSmallTree();
  const Found found = RunSearch(root_, "*", true);
  EXPECT_EQ(
      AsSet(found.paths),
      (std::set<std::string>{Path("a.txt"), Path("noext"), Path(".hiddenfile"), Path("sub1/"),
                             Path("sub1/b.txt"), Path("sub1/deep/"), Path("sub1/deep/c.dat"),
                             Path("sub2/"), Path("sub2/d"), Path("sub2/e.TXT"), Path("empty/")}));
  ExpectFoldersPrecedeTheirContents(found.paths);
  EXPECT_EQ(found.sizes.at(Path("a.txt")), 11);
  EXPECT_EQ(found.sizes.at(Path("sub1/deep/c.dat")), 15);
  EXPECT_EQ(found.sizes.at(Path("sub2/d")), 16);
}

TEST_F(dir_search_test, search_without_recursion_delivers_only_the_folders_own_files) {
  MakeSmallTree();
  // The start folder is given with a trailing delimiter here, and the results must match those of
  // the form without one.
  const Found found = RunSearch(root_ + kDelimiter, "*", false);
  EXPECT_EQ(AsSet(found.paths),
            (std::set<std::string>{Path("a.txt"), Path("noext"), Path(".hiddenfile")}));
}

TEST_F(dir_search_test, patterns_filter_file_names) {
  MakeSmallTree();
  struct Case {
    const char* pattern;
    bool recurse;
    std::set<std::string> files;  // folders are not listed here
  };
  // In the search, "*." and "noext.*" match names that have no dot at all, such as "noext" and
  // "d", unlike WildMatch on the bare name in the table above. "?.*" takes the five one-letter
  // names, with or without an extension.
  const Case cases[] = {
      {"*.", false, {"noext"}},
      {"*.", true, {"noext", "sub2/d"}},
      {"*.txt", true, {"a.txt", "sub1/b.txt", "sub2/e.TXT"}},
      {"*.TXT", false, {"a.txt"}},
      {"noext.*", false, {"noext"}},
      {"?.*", true, {"a.txt", "sub1/b.txt", "sub1/deep/c.dat", "sub2/d", "sub2/e.TXT"}},
      {"*.zip", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.recurse ? " recursive" : ""));
    const Found found = RunSearch(root_, c.pattern, c.recurse);
    std::set<std::string> files;
    for (const std::string& path : found.paths) {
      if (path.back() == kDelimiter) {
        EXPECT_TRUE(c.recurse) << "folder without recursion: " << path;
      } else {
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        // The root and its delimiter are cut off, and the rest is made portable, so the result
        // compares against the relative names in the case.
        files.insert(Portable(path.substr(root_.size() + 1)));
      }
    }
    EXPECT_EQ(files, c.files);
    ExpectFoldersPrecedeTheirContents(found.paths);
  }
}

// Windows drops a trailing dot from every name it creates.
#ifndef _WIN32
TEST_F(dir_search_test, name_ending_with_a_dot_keeps_it) {
  // Created only off Windows; the search must return "dotted." with its dot, as a regular file.
  MakeFile("dotted.", 3);
  const Found found = RunSearch(root_, "*", false);
  ASSERT_EQ(found.paths, std::vector<std::string>{Path("dotted.")});
  EXPECT_TRUE(fs::is_regular_file(found.paths[0]));
}
#endif

TEST_F(dir_search_test, missing_folder_yields_nothing) {
  // A start folder that does not exist ends the search at once, with no entry and no listing left
  // open.
  const Found found = RunSearch(Path("no such folder"), "*", true);
  EXPECT_TRUE(found.paths.empty());
}

TEST_F(dir_search_test, empty_folder_means_the_current_folder) {
  MakeFile("here.txt", 1);
  MakeFile("sub/there.txt", 1);
  const fs::path previous = fs::current_path();
  // The working directory is process-wide. It is restored before any assertion so that TearDown
  // does not remove the folder the process stands in.
  fs::current_path(root_);
  const Found found = RunSearch("", "*.txt", true);
  fs::current_path(previous);
  // With an empty start folder, results are relative to the current folder and carry no prefix.
  EXPECT_EQ(AsSet(found.paths),
            (std::set<std::string>{"here.txt", Native("sub/"), Native("sub/there.txt")}));
}

// For example, DeepFolder(3) gives "level0/level1/level2/", and DeepFolder(0) gives an empty
// string.
std::string DeepFolder(int levels) {
  std::string relative;
  for (int level = 0; level < levels; ++level) relative += "level" + std::to_string(level) + "/";
  return relative;
}

TEST_F(dir_search_test, tree_deeper_than_twenty_levels_is_found_completely) {
  constexpr int kLevels = 25;
  const std::string deepest = DeepFolder(kLevels);
  MakeFile(deepest + "bottom.txt", 5);
  MakeFile(DeepFolder(22) + "near_bottom.txt", 6);
  const Found found = RunSearch(root_, "*", true);
  std::vector<std::string> expected;
  // Every folder from DeepFolder(1) to DeepFolder(25) is expected, plus the two files, one at
  // depth 25 and one at depth 22.
  for (int level = 1; level <= kLevels; ++level) expected.push_back(Path(DeepFolder(level)));
  expected.push_back(Path(deepest + "bottom.txt"));
  expected.push_back(Path(DeepFolder(22) + "near_bottom.txt"));
  EXPECT_EQ(AsSet(found.paths), std::set<std::string>(expected.begin(), expected.end()));
  ExpectFoldersPrecedeTheirContents(found.paths);
  EXPECT_EQ(found.sizes.at(Path(deepest + "bottom.txt")), 5);
}

// Symbolic links to folders and /proc's descriptor list are POSIX things.
#ifndef _WIN32
TEST_F(dir_search_test, link_loops_are_not_walked_again) {
  // "again" points to sub itself and "up" to the root, both ancestors of the link, so neither may
  // be entered.
  MakeFile("top.txt", 1);
  MakeFile("sub/inner.txt", 2);
  // Two links back up in one folder: walked blindly, every level would
  // double the work until the system refuses the path.
  fs::create_directory_symlink(".", Path("sub/again"));
  fs::create_directory_symlink("..", Path("sub/up"));
  fs::create_directory_symlink("sub", Path("alias"));
  const Found found = RunSearch(root_, "*", true);
  // "alias" is the same folder as "sub" but no ancestor of itself, so it is
  // walked once as a folder of its own.
  EXPECT_EQ(AsSet(found.paths),
            (std::set<std::string>{Path("top.txt"), Path("sub/"), Path("sub/inner.txt"),
                                   Path("alias/"), Path("alias/inner.txt")}));
  ExpectFoldersPrecedeTheirContents(found.paths);
}

// The directory_iterator holds one descriptor of its own while counting; the count includes it
// each time, so before-and-after comparisons are unaffected.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Each level of the chain holds only the next folder down, so twelve entries mean twelve folders
// descended.
TEST_F(dir_search_test, search_destroyed_midway_releases_its_listings) {
  MakeFile(DeepFolder(25) + "bottom.txt", 1);
  const std::size_t descriptorsBefore = OpenDescriptors();
  {
    TDirSearch search(root_, "*", true);
    std::int64_t size = 0;
    for (int i = 0; i < 12; ++i) ASSERT_FALSE(search.NextEntry(size).empty());
    EXPECT_EQ(search.OpenListings(), 13u);  // the start folder and twelve below it
  }
  // Leaving the scope destroys the search midway, and every descriptor it held must be closed
  // again.
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  // Memory of the listings is checked by the leak checker of sanitized builds.
}
#endif

// ---------------------------------------------------------------------------
// Paths, percentages and small utilities

TEST(short_path_test, posix_paths_come_back_as_written) {
  // On POSIX, every path, including an empty one and one with a doubled slash, is returned
  // unchanged.
  for (const char* path : {"", "/", "/usr/local/", "/usr/local/file.txt", "relative/file",
                           "a long folder name/readme.txt", "a//b", "name"}) {
    EXPECT_EQ(ShortPathOf(path), path);
  }
}

TEST(percent_test, rounds_half_to_even_and_caps_at_100) {
  struct Case {
    std::int64_t part;
    std::int64_t total;
    std::int32_t expected;
  };
  // A total of zero or below gives 0. Exact halves go to the even neighbour: 1/8 is 12.5, giving
  // 12; 3/8 is 37.5, giving 38; 15/1000 is 1.5, giving 2; 5/1000 is 0.5, giving 0; and -1/8 is
  // -12.5, giving -12. 250/100 is capped at 100.
  const Case cases[] = {
      {5, 0, 0},  {5, -3, 0},      {1, 3, 33},      {2, 3, 67},   {1, 8, 12},
      {3, 8, 38}, {5, 1000, 0},    {15, 1000, 2},   {7, 1000, 1}, {1, 2, 50},
      {0, 5, 0},  {100, 100, 100}, {250, 100, 100}, {-1, 8, -12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.part) + "/" + std::to_string(c.total));
    EXPECT_EQ(Percent64(c.part, c.total), c.expected);
    EXPECT_EQ(Percent(static_cast<std::int32_t>(c.part), static_cast<std::int32_t>(c.total)),
              c.expected);
  }
}

TEST(percent_test, sixty_four_bit_operands_do_not_overflow) {
  // 2^61 times 100 exceeds the int64 range, so the expected 50 holds only if Percent64 reaches it
  // without that product overflowing.
  constexpr std::int64_t kHuge = std::int64_t{1} << 61;
  EXPECT_EQ(Percent64(kHuge, 2 * kHuge), 50);
  EXPECT_EQ(Percent64(INT64_MAX, INT64_MAX), 100);
  EXPECT_EQ(Percent64(INT64_MAX / 3, INT64_MAX), 33);
  EXPECT_EQ(Percent64(INT64_MAX, 1), 100);
  // The cap applies only above 100. The most negative input gives the lowest int32 value rather
  // than being capped.
  EXPECT_EQ(Percent64(INT64_MIN, 1), INT32_MIN);
  // INT32_MAX over one less is a little above 100 percent, so the 32-bit form caps it at 100 as
  // well.
  EXPECT_EQ(Percent(INT32_MAX, INT32_MAX - 1), 100);
}

TEST(name_utility_test, first_and_last_characters) {
  EXPECT_EQ(LastChars("abcdef", 2), "ef");
  EXPECT_EQ(LastChars("ab", 5), "ab");
  EXPECT_EQ(LastChars("ab", 0), "");
  // A negative count is treated like zero.
  EXPECT_EQ(LastChars("ab", -1), "");
  // The C++ literal holds C, a colon and two backslashes, so the last two characters are both
  // backslashes.
  EXPECT_EQ(LastChars("C:\\\\", 2), "\\\\");
  EXPECT_EQ(FirstChars("abcdef", 2), "ab");
  EXPECT_EQ(FirstChars("ab", 5), "ab");
  EXPECT_EQ(FirstChars("ab", -1), "");
}

TEST(name_utility_test, slash_conversions_replace_every_occurrence) {
  std::string name = "a\\b\\c/d";
  BackslashToSlash(name);
  EXPECT_EQ(name, "a/b/c/d");
  SlashToBackslash(name);
  EXPECT_EQ(name, "a\\b\\c\\d");
}

// Characters that code page 850 has, such as ó, ç and ã, survive unchanged, while € is replaced
// and the letters around it are kept.
TEST(name_utility_test, oem_round_trip_keeps_what_code_page_850_has) {
  std::string kept = "Relat\xC3\xB3rio \xC3\xA7\xC3\xA3o.ADT";  // ó, ç, ã
  const std::string original = kept;
  OemRoundTrip(kept);
  EXPECT_EQ(kept, original);
  std::string changed =
      "\xE2\x82\xAC"
      "uro";  // € has no place in code page 850
  OemRoundTrip(changed);
  EXPECT_NE(changed,
            "\xE2\x82\xAC"
            "uro");
  EXPECT_TRUE(changed.ends_with("uro"));
}

// Reuses the folder fixture only for its temporary root and its MakeFile and Path helpers.
class file_date_test : public dir_search_test {};

TEST_F(file_date_test, last_write_time_becomes_a_date_time) {
  MakeFile("dated.txt", 1);
  quillo::testing::SetModificationTime(Path("dated.txt"),
                                       quillo::testing::LocalMoment(2021, 6, 15, 10, 20, 30));
  // 15 June 2021 is day 44362 after 30 December 1899.
  const double expected = 44362.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0;
  EXPECT_NEAR(FileDate(Path("dated.txt")), expected, 1e-7);
}

TEST_F(file_date_test, unknown_time_counts_as_now) {
  // A file that does not exist must get a date between two readings of the clock taken around the
  // call.
  const TDateTime before = NowAsDateTime();
  const TDateTime date = FileDate(Path("missing.txt"));
  const TDateTime after = NowAsDateTime();
  EXPECT_LE(before, date);
  EXPECT_LE(date, after);
}

}  // namespace
}  // namespace quillo::archive
