/*
 * Test helpers for the archive tests, each independent of the others. One sets a file's last-write
 * time from local calendar fields, passing the path as UTF-8. One builds repeatable fixed-width
 * record text of an exact length. One checks an archive with Python's zipfile, using a script
 * written beside the archive and removed afterwards, and returns one line per entry. One lists a
 * folder's names in sorted order.
 */
#include "zip_test_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace quillo::archive::testing {

void SetModified(const std::string& path, int year, int month, int day, int hour, int minute,
                 int second) {
  // Paths are UTF-8, as the engine takes them; on Windows a plain
  // conversion would read them in the ANSI code page.
  quillo::testing::SetModificationTime(
      quillo::testing::Utf8Path(path),
      quillo::testing::LocalMoment(year, month, day, hour, minute, second));
}

// Each record is 84 characters: an 8-digit counter, two 30-wide fields, a 5-digit number, a
// 10-wide field and a newline. Whole records are appended until the text reaches bytes. For
// example, bytes = 100 builds 168 characters and the final resize cuts them to 100; the extra 128
// reserved covers that one-record overshoot.
std::string RecordLikeText(std::size_t bytes, unsigned seed) {
  static const char* const kNames[] = {"MARIA DA SILVA", "JOSE DOS SANTOS", "ANA PAULA SOUZA",
                                       "JOAO PEREIRA",   "FRANCISCO LIMA",  "ANTONIO COSTA"};
  static const char* const kStreets[] = {"RUA DAS FLORES", "AV PAULISTA", "RUA XV DE NOVEMBRO",
                                         "AV BRASIL", "RUA DA CONSOLACAO"};
  std::mt19937 random(seed);
  std::string text;
  text.reserve(bytes + 128);
  for (int record = 0; text.size() < bytes; ++record) {
    char line[160];
    std::snprintf(line, sizeof line, "%08d%-30s%-30s%05u%-10s\n", record, kNames[random() % 6],
                  kStreets[random() % 5], static_cast<unsigned>(random() % 99999), "SP");
    text += line;
  }
  text.resize(bytes);
  return text;
}

std::vector<std::string> PythonZipListing(const std::string& archive) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "if bad is not None: print('BAD', bad); sys.exit(3)\n"
      "for i in z.infolist():\n"
      "    d = i.date_time\n"
      "    print('%s|%d|%08x|%04d-%02d-%02d %02d:%02d:%02d|%d' % ((i.filename, i.file_size,"
      " i.CRC) + d + (i.compress_type,)))\n";
  const std::string scriptPath = archive + ".check.py";
  WriteFileText(scriptPath, script);
  // Exit code 3, with a BAD line naming the entry, means testzip found a damaged entry.
  const CommandResult result = RunShell("python3 '" + scriptPath + "' '" + archive + "'");
  std::filesystem::remove(scriptPath);
  // A failed expectation does not stop the test, so the lines read so far are still returned to
  // the caller.
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The sort makes comparisons independent of the order the directory iterator yields.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillo::archive::testing
