// quillo-zip against damage and sudden death: randomly damaged archives are
// refused or turned into sound ones, never into a quiet loss; a process
// killed at any write leaves the old archive or a complete new one under the
// archive's name; `-t` names what is bad.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "interop_support.h"

namespace quillo::archive::interop {
namespace {

const std::vector<std::string> kDayFiles = {"CLIENTES.ADT", "CLIENTES.ADI", "PRODUTOS.ADT",
                                            "FOTOS.BIN", "VAZIO.ADM"};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The staged files of a day; small, so that a few hundred runs stay quick.
class TrustTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    const std::time_t morning = LocalMoment(2024, 12, 9, 10, 0, 0);
    WriteFileWithTime(Path("CLIENTES.ADT"), DatabaseLikeBytes(24000, 1), morning);
    WriteFileWithTime(Path("CLIENTES.ADI"), DatabaseLikeBytes(6000, 2), morning);
    WriteFileWithTime(Path("PRODUTOS.ADT"), DatabaseLikeBytes(15000, 3), morning);
    WriteFileWithTime(Path("FOTOS.BIN"), RandomBytes(5000, 4), morning);
    WriteFileWithTime(Path("VAZIO.ADM"), "", morning);
  }

  std::string Archive() const { return Path("BACKUP.zip"); }

  CommandResult QuilloZip(const std::vector<std::string>& files,
                          const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv;
    if (!env.empty()) {
      argv.push_back("env");
      argv.insert(argv.end(), env.begin(), env.end());
    }
    argv.push_back(kQuilloZip);
    argv.push_back("BACKUP.zip");
    argv.insert(argv.end(), files.begin(), files.end());
    return RunCommand(argv, Folder());
  }

  // The day's second run: every staged file, one of them changed since,
  // and one new.
  std::vector<std::string> SecondRunFiles() const {
    WriteFileWithTime(Path("PRODUTOS.ADT"), DatabaseLikeBytes(16000, 5),
                      LocalMoment(2024, 12, 9, 18, 0, 0));
    WriteFileWithTime(Path("NOVO.ADT"), DatabaseLikeBytes(3000, 6),
                      LocalMoment(2024, 12, 9, 18, 0, 0));
    std::vector<std::string> files = kDayFiles;
    files.push_back("NOVO.ADT");
    return files;
  }

  // Empty when every peer accepts the archive and it holds every name.
  std::string PeersProblem(const std::vector<std::string>& names) const {
    const ExternalView view = InspectWithPython(Archive());
    if (!view.readable || view.testzip != "None") return "zipfile: " + view.report;
    std::set<std::string> held;
    for (const ExternalEntry& entry : view.entries) held.insert(entry.rawName);
    for (const std::string& name : names) {
      if (held.count(name) == 0) return name + " is missing: " + view.report;
    }
    for (const ToolVerdict& verdict : TestWithExternalTools(Archive())) {
      if (!verdict.failure.empty()) return verdict.tool + ": " + verdict.failure;
    }
    return {};
  }

  std::vector<std::string> TemporaryFiles() const { return NamesLike(Folder(), "VXQ", ".TMP"); }

  void RemoveTemporaryFiles() const {
    for (const std::string& name : TemporaryFiles()) std::filesystem::remove(Path(name));
  }
};

// ---------------------------------------------------------------------------
// Randomly damaged archives

std::string Damaged(const std::string& sound, std::mt19937& random, std::string& what) {
  std::string bytes = sound;
  auto pick = [&](std::size_t below) {
    return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
  };
  const std::size_t endRecord = bytes.size() - 22;
  switch (pick(8)) {
    case 0: {
      const std::size_t keep = pick(bytes.size());
      what = "truncated to " + std::to_string(keep);
      bytes.resize(keep);
      break;
    }
    case 1: {
      const std::size_t at = pick(bytes.size());
      const std::size_t length = 1 + pick(std::min<std::size_t>(300, bytes.size() - at));
      what = "cut out " + std::to_string(length) + " at " + std::to_string(at);
      bytes.erase(at, length);
      break;
    }
    case 2:
    case 3: {
      const std::size_t flips = 1 + pick(3);
      what = "flipped";
      for (std::size_t i = 0; i < flips; ++i) {
        const std::size_t at = pick(bytes.size());
        const auto mask = static_cast<char>(1 + pick(255));
        bytes[at] = static_cast<char>(bytes[at] ^ mask);
        what += " " + std::to_string(at);
      }
      break;
    }
    case 4:
    case 5:
    case 6: {
      // Flips in the directory and end record, where structure lives and
      // where many bytes (dates, attributes, versions) matter to no reader.
      const std::size_t directory = bytes.find(std::string("PK\x01\x02", 4));
      const std::size_t start = directory == std::string::npos ? 0 : directory;
      const std::size_t at = start + pick(bytes.size() - start);
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << pick(8)));
      what = "flipped structure byte " + std::to_string(at);
      break;
    }
    default: {
      // Counts, directory size or offset that lie.
      const std::size_t field = endRecord + 8 + 2 * pick(4);  // 8, 10, 12, 14
      const auto value = static_cast<std::uint16_t>(pick(12));
      bytes[field] = static_cast<char>(value);
      if (pick(2) == 0) bytes[field + 1] = static_cast<char>(pick(256));
      what = "end record field at " + std::to_string(field - endRecord) + " set";
      break;
    }
  }
  return bytes;
}

TEST_F(TrustTest, damaged_archive_is_refused_or_made_sound_never_quietly_lossy) {
  ASSERT_EQ(QuilloZip(kDayFiles).exitCode, 0);
  const std::string sound = ReadBytes(Archive());
  const std::vector<std::string> files = SecondRunFiles();
  std::mt19937 random(20241209);
  int refused = 0;
  int accepted = 0;
  for (int i = 0; i < 300; ++i) {
    std::string what;
    const std::string damaged = Damaged(sound, random, what);
    SCOPED_TRACE("case " + std::to_string(i) + ": " + what);
    WriteBytes(Archive(), damaged);
    const CommandResult run = QuilloZip(files);
    if (run.exitCode != 0) {
      ++refused;
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_TRUE(Contains(run.output, "quillo-zip: ")) << run.output;
      EXPECT_TRUE(ReadBytes(Archive()) == damaged) << "a refused update changed the archive";
      EXPECT_TRUE(TemporaryFiles().empty());
      continue;
    }
    ++accepted;
    EXPECT_EQ(PeersProblem(files), "") << run.output;
    EXPECT_TRUE(TemporaryFiles().empty());
  }
  // Both outcomes must really occur, or the damage made was not varied.
  EXPECT_GT(refused, 50);
  EXPECT_GT(accepted, 10);
  std::printf("damaged archives: %d updates refused, %d accepted and sound\n", refused, accepted);
}

// ---------------------------------------------------------------------------
// Killed mid-run

// The number of kill points a run passes: the first point at which the run
// is not killed, less one.
int KillPoints(const std::function<CommandResult(int)>& runKilledAt) {
  int low = 1;      // killed at this point
  int high = 4096;  // not killed: past the last point
  if (runKilledAt(low).exitCode != -1) return 0;
  EXPECT_NE(runKilledAt(high).exitCode, -1) << "more kill points than expected";
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    (runKilledAt(middle).exitCode == -1 ? low : high) = middle;
  }
  return low;
}

// Every point up to 25, the last 6, and an even spread between.
std::vector<int> PointsToTry(int total) {
  std::set<int> points;
  for (int n = 1; n <= std::min(total, 25); ++n) points.insert(n);
  for (int n = std::max(1, total - 5); n <= total; ++n) points.insert(n);
  for (int n = 25; n < total; n += std::max(1, total / 30)) points.insert(n);
  return {points.begin(), points.end()};
}

std::vector<std::string> KillAt(int point) {
  return {"QUILLO_KILL_AT=" + std::to_string(point)};
}

TEST_F(TrustTest, killed_while_creating_leaves_no_archive_or_a_sound_one) {
  auto runKilledAt = [&](int point) {
    std::filesystem::remove(Archive());
    RemoveTemporaryFiles();
    return QuilloZip(kDayFiles, KillAt(point));
  };
  const int total = KillPoints(runKilledAt);
  ASSERT_GT(total, 10);
  for (const int point : PointsToTry(total)) {
    SCOPED_TRACE("killed at point " + std::to_string(point) + " of " + std::to_string(total));
    const CommandResult killed = runKilledAt(point);
    ASSERT_EQ(killed.exitCode, -1) << killed.output;
    if (std::filesystem::exists(Archive())) {
      EXPECT_EQ(PeersProblem(kDayFiles), "");
    }
    // The next run succeeds, whatever the killed one left.
    const CommandResult next = QuilloZip(kDayFiles);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(PeersProblem(kDayFiles), "");
  }
}

TEST_F(TrustTest, killed_while_updating_leaves_the_old_archive_or_a_sound_new_one) {
  ASSERT_EQ(QuilloZip(kDayFiles).exitCode, 0);
  const std::string old = ReadBytes(Archive());
  const std::vector<std::string> files = SecondRunFiles();
  auto runKilledAt = [&](int point) {
    WriteBytes(Archive(), old);
    RemoveTemporaryFiles();
    return QuilloZip(files, KillAt(point));
  };
  const int total = KillPoints(runKilledAt);
  ASSERT_GT(total, 10);
  int oldKept = 0;
  int newFound = 0;
  for (const int point : PointsToTry(total)) {
    SCOPED_TRACE("killed at point " + std::to_string(point) + " of " + std::to_string(total));
    const CommandResult killed = runKilledAt(point);
    ASSERT_EQ(killed.exitCode, -1) << killed.output;
    if (ReadBytes(Archive()) == old) {
      ++oldKept;
    } else {
      ++newFound;
      EXPECT_EQ(PeersProblem(files), "");
    }
    const CommandResult next = QuilloZip(files);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(PeersProblem(files), "");
  }
  // The last point lies after the rename: both states were seen.
  EXPECT_GT(oldKept, 0);
  EXPECT_GT(newFound, 0);
}

// ---------------------------------------------------------------------------
// Testing an archive

TEST_F(TrustTest, test_option_passes_a_sound_archive_and_names_each_bad_entry) {
  ASSERT_EQ(QuilloZip(kDayFiles).exitCode, 0);
  const CommandResult good = RunCommand({kQuilloZip, "-t", Archive()});
  EXPECT_EQ(good.exitCode, 0) << good.output;
  EXPECT_TRUE(Contains(good.output, "No errors detected")) << good.output;
  for (const std::string& name : kDayFiles) EXPECT_TRUE(Contains(good.output, name));

  // Damage the data of two entries.
  std::string bytes = ReadBytes(Archive());
  for (const std::string name : {"CLIENTES.ADT", "PRODUTOS.ADT"}) {
    const std::size_t at = bytes.find(name);  // in its local header
    ASSERT_NE(at, std::string::npos);
    bytes[at + name.size() + 500] ^= 0x5A;
  }
  WriteBytes(Archive(), bytes);
  const CommandResult bad = RunCommand({kQuilloZip, "-t", Archive()});
  EXPECT_EQ(bad.exitCode, 1) << bad.output;
  EXPECT_TRUE(Contains(bad.output, "quillo-zip: CLIENTES.ADT: ")) << bad.output;
  EXPECT_TRUE(Contains(bad.output, "quillo-zip: PRODUTOS.ADT: ")) << bad.output;
  EXPECT_FALSE(Contains(bad.output, "quillo-zip: CLIENTES.ADI: ")) << bad.output;
  EXPECT_TRUE(Contains(bad.output, "2 bad entries")) << bad.output;
  // The peers agree that it is bad.
  EXPECT_NE(InspectWithPython(Archive()).testzip, "None");

  // A directory that cannot be trusted is said to be so.
  bytes = ReadBytes(Archive());
  bytes[bytes.size() - 22 + 10] = 9;  // total entries
  WriteBytes(Archive(), bytes);
  const CommandResult lying = RunCommand({kQuilloZip, "-t", Archive()});
  EXPECT_EQ(lying.exitCode, 1) << lying.output;
}

TEST_F(TrustTest, test_option_usage) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  ASSERT_EQ(QuilloZip(kDayFiles).exitCode, 0);
  for (const Case& c : {Case{{"-t", "BACKUP.zip", "CLIENTES.ADT"}, 2}, Case{{"-t"}, 2},
                        Case{{"-t", "-l", "BACKUP.zip"}, 2}, Case{{"-t", "NADA.zip"}, 1},
                        Case{{"-t", "CLIENTES.ADT"}, 1}}) {
    std::vector<std::string> argv = {kQuilloZip};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandResult run = RunCommand(argv, Folder());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << run.output;
  }
  const CommandResult help = RunCommand({kQuilloZip, "--help"});
  EXPECT_TRUE(Contains(help.output, "--no-test")) << help.output;
  EXPECT_TRUE(Contains(help.output, "-t ")) << help.output;
}

TEST_F(TrustTest, archives_are_the_same_with_and_without_the_check) {
  ASSERT_EQ(RunCommand({kQuilloZip, "-T", "a.zip", "CLIENTES.ADT", "FOTOS.BIN"}, Folder()).exitCode,
            0);
  ASSERT_EQ(RunCommand({kQuilloZip, "--no-test", "b.zip", "CLIENTES.ADT", "FOTOS.BIN"}, Folder())
                .exitCode,
            0);
  EXPECT_TRUE(ReadBytes(Path("a.zip")) == ReadBytes(Path("b.zip")));
}

}  // namespace
}  // namespace quillo::archive::interop
