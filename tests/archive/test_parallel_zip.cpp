// Runs on several threads against the one-thread run: the archive must be the
// same byte for byte at every level, and the events the same, in the same
// order, on the calling thread.

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/entry_pipeline.h"
#include "archive/errors.h"
#include "archive/zip_writer.h"
#include "platform/platform.h"
#include "zip_test_support.h"

namespace quillo::archive {
namespace {

using testing::FolderEntries;
using testing::PythonZipListing;
using testing::ReadFileText;
using testing::RecordLikeText;
using testing::RunShell;
using testing::SetModified;
using testing::TempFolder;
using testing::WriteFileText;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Random text of two letters: many matches of equal length, so bytes met
// past the end of the input decide between them.
std::string TwoLetters(std::size_t size, unsigned seed) {
  std::string bytes = RandomBytes(size, seed);
  for (char& c : bytes) c = (c & 1) != 0 ? 'b' : 'a';
  return bytes;
}

// Long runs of one byte, broken now and then: long matches at distance 1.
std::string Runs(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < size; ++i) {
    bytes.append(1000 + (i * 37) % 700, static_cast<char>('A' + i % 3));
    bytes += std::to_string(i);
  }
  bytes.resize(size);
  return bytes;
}

// Text that repeats itself far back: matches near the 32 KiB distance limit.
std::string FarRepeats(std::size_t size) {
  const std::string unit = RandomBytes(32000, 7);
  std::string bytes;
  while (bytes.size() < size) bytes += unit;
  bytes.resize(size);
  return bytes;
}

struct CorpusFile {
  const char* name;
  std::string bytes;
};

// Files of the sizes where the compressor changes its course (the window
// slide at 65,274, one buffer of 64 KiB, the largest match of 258) and
// contents of every kind: tables, noise, runs, far repeats. A file one byte
// short of the window follows one that fills it, whose last byte the
// compressor of one thread still holds and a worker may not.
std::vector<CorpusFile> Corpus() {
  return {
      {"vazio.dat", ""},
      {"um.dat", "x"},
      {"maior_casamento.dat", RecordLikeText(258, 2)},
      {"janela.dat", RecordLikeText(32768, 3)},
      {"deslize.dat", RecordLikeText(65274, 4)},
      {"buffer.dat", Runs(65536)},
      {"menos_um.dat", TwoLetters(65535, 5)},
      {"mais_um.dat", FarRepeats(65537)},
      {"Clientes.ADT", RecordLikeText(400000, 6)},
      {"ruido.bin", RandomBytes(150000, 8)},
      {"repeticoes.dat", Runs(300000)},
      {"longe.dat", FarRepeats(200000)},
  };
}

class ParallelZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const CorpusFile& file : Corpus()) {
      const std::string path = folder_ / file.name;
      WriteFileText(path, file.bytes);
      SetModified(path, 2024, 12, 9, 10, 0, 0);
      files_.push_back(path);
    }
  }

  // The archive `configure`d writers make of the corpus, as bytes.
  template <typename Configure>
  std::string ArchiveOf(int threads, Configure configure) {
    const std::string archive = out_ / ("t" + std::to_string(threads) + ".zip");
    std::filesystem::remove(archive);
    TZipWriter writer;
    writer.Threads = threads;
    configure(writer);
    writer.SetZipName(archive);
    writer.FilesList = files_;
    writer.Zip();
    return ReadFileText(archive);
  }

  TempFolder folder_;
  TempFolder out_;
  std::vector<std::string> files_;
};

TEST_F(ParallelZipTest, every_thread_count_gives_the_same_archive_at_every_level) {
  for (int level = 0; level <= 9; ++level) {
    const auto atLevel = [level](TZipWriter& writer) { writer.PackLevel = level; };
    const std::string reference = ArchiveOf(1, atLevel);
    ASSERT_FALSE(reference.empty());
    for (int threads : {2, 3, 8}) {
      EXPECT_TRUE(ArchiveOf(threads, atLevel) == reference)
          << "level " << level << ", " << threads << " threads";
    }
  }
  EXPECT_EQ(PythonZipListing(out_ / "t8.zip").size(), files_.size());
}

// A table past the size where one entry gets every thread is split by the
// compressor itself: alone, and beside small files that wait for it.
TEST_F(ParallelZipTest, large_entry_split_among_threads_gives_the_one_thread_archive) {
  const std::string large = folder_ / "Pedidos.ADT";
  WriteFileText(large, RecordLikeText(static_cast<std::size_t>(kLargeEntryBytes) + 300000, 9));
  SetModified(large, 2024, 12, 9, 10, 0, 0);
  const std::vector<std::string> mixed = {files_[8], large, files_[9]};
  for (const std::vector<std::string>& list : {std::vector<std::string>{large}, mixed}) {
    files_ = list;
    for (int level : {1, 6, 9}) {
      const auto atLevel = [level](TZipWriter& writer) { writer.PackLevel = level; };
      const std::string reference = ArchiveOf(1, atLevel);
      for (int threads : {2, 3}) {
        EXPECT_TRUE(ArchiveOf(threads, atLevel) == reference)
            << list.size() << " files, level " << level << ", " << threads << " threads";
      }
    }
  }
  EXPECT_EQ(PythonZipListing(out_ / "t3.zip").size(), mixed.size());
}

TEST_F(ParallelZipTest, stored_patterns_and_default_thread_count_give_the_same_archive) {
  const auto storeNoise = [](TZipWriter& writer) {
    writer.PackLevel = 6;
    writer.NoCompressList = {"*.bin", "um.dat"};
  };
  const std::string reference = ArchiveOf(1, storeNoise);
  EXPECT_TRUE(ArchiveOf(0, storeNoise) == reference);
  EXPECT_TRUE(ArchiveOf(4, storeNoise) == reference);
  EXPECT_EQ(PythonZipListing(out_ / "t4.zip").size(), files_.size());
}

// Everything a front end sees of a run, in order.
class EventLog {
 public:
  void Attach(TZipWriter& writer) {
    const std::thread::id caller = std::this_thread::get_id();
    auto add = [this, caller](std::string line) {
      if (std::this_thread::get_id() != caller) line += " (on a worker thread)";
      lines_.push_back(std::move(line));
    };
    writer.OnStartZipInfo = [add](TZipWriter&, std::int32_t files, std::int64_t bytes, TEndCentral&,
                                  bool&) {
      add("start info " + std::to_string(files) + " " + std::to_string(bytes));
    };
    writer.OnStartZip = [add](TZipWriter&, const std::string& name, TZipHeaderInfo&, bool& skip) {
      add("start " + name);
      skip = name.ends_with("longe.dat");
    };
    writer.OnEndZip = [add](TZipWriter&, const std::string& name, std::int32_t size,
                            std::int32_t packed, std::int32_t position) {
      add("end " + name + " " + std::to_string(size) + " " + std::to_string(packed) + " " +
          std::to_string(position));
    };
    writer.OnFilePercentDone = [add](TZipReader&, std::int32_t percent) {
      add("file " + std::to_string(percent));
    };
    writer.OnTotalPercentDone = [add](TZipReader&, std::int32_t percent) {
      add("total " + std::to_string(percent));
    };
    writer.OnSkippingFile = [add](TZipReader&, TSkipReason reason, const std::string& name,
                                  std::int32_t, bool&) {
      add("skipping " + name + " " + std::to_string(reason));
    };
    writer.OnUpdate = [add](TZipWriter&, TUpdateAction action, std::int32_t index) {
      add("update " + std::to_string(action) + " " + std::to_string(index));
    };
    writer.OnZipComplete = [add](TZipWriter&, std::int32_t count) {
      add("complete " + std::to_string(count));
    };
    writer.ProcessMessages = [add] { add("pump"); };
  }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

TEST_F(ParallelZipTest, events_come_in_the_same_order_on_the_calling_thread) {
  // A second file named like one listed before it is skipped as a duplicate.
  const std::string again = folder_ / "outra";
  std::filesystem::create_directory(again);
  const std::string twin = (std::filesystem::path(again) / "Clientes.ADT").string();
  WriteFileText(twin, RecordLikeText(1000, 9));
  files_.push_back(twin);
  std::vector<std::vector<std::string>> logs;
  for (int threads : {1, 3}) {
    EventLog log;
    ArchiveOf(threads, [&log](TZipWriter& writer) { log.Attach(writer); });
    logs.push_back(log.Lines());
  }
  EXPECT_GT(logs[0].size(), 50u);
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(std::count(logs[1].begin(), logs[1].end(), "complete 11"), 1)
      << ::testing::PrintToString(std::vector<std::string>(logs[1].end() - 6, logs[1].end()));
}

TEST_F(ParallelZipTest, settings_and_files_changed_by_events_still_give_the_one_thread_archive) {
  // One event stores a file the workers meant to deflate, another rewrites a
  // file the workers may already have compressed: both must show in the
  // archive as they would with one thread.
  const auto meddle = [this](TZipWriter& writer) {
    writer.PackLevel = 6;
    writer.OnStartZip = [this](TZipWriter& sender, const std::string& name, TZipHeaderInfo&,
                               bool&) {
      sender.PackLevel = name.ends_with("janela.dat") ? 0 : 6;
      if (name.ends_with("maior_casamento.dat")) {
        WriteFileText(files_[5], RecordLikeText(123456, 77));
        SetModified(files_[5], 2024, 12, 9, 11, 0, 0);
      }
    };
  };
  const std::string reference = ArchiveOf(1, meddle);
  WriteFileText(files_[5], Runs(65536));
  SetModified(files_[5], 2024, 12, 9, 10, 0, 0);
  EXPECT_TRUE(ArchiveOf(3, meddle) == reference);
  const auto listing = PythonZipListing(out_ / "t3.zip");
  ASSERT_EQ(listing.size(), files_.size());
  EXPECT_NE(listing[5].find("buffer.dat|123456|"), std::string::npos) << listing[5];
}

#if defined(__linux__)
TEST_F(ParallelZipTest, read_error_of_a_later_file_fails_the_run_as_with_one_thread) {
  // Reading this file fails with an I/O error from its first byte.
  files_.insert(files_.begin() + 3, "/proc/self/mem");
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const std::string archive = out_ / "falha.zip";
    TZipWriter writer;
    writer.Threads = threads;
    writer.SetZipName(archive);
    writer.FilesList = files_;
    std::vector<std::string> ended;
    writer.OnEndZip = [&](TZipWriter&, const std::string& name, std::int32_t, std::int32_t,
                          std::int32_t) { ended.push_back(name); };
    EXPECT_THROW(writer.Zip(), EReadError);
    EXPECT_EQ(ended.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_TRUE(FolderEntries(out_.Path().string()).empty());
  }
}

#endif

TEST_F(ParallelZipTest, cancel_while_workers_run_leaves_nothing_and_the_writer_usable) {
  const std::string archive = out_ / "cancelado.zip";
  TZipWriter writer;
  writer.Threads = 3;
  writer.PackLevel = 9;
  writer.SetZipName(archive);
  int pumps = 0;
  writer.ProcessMessages = [&pumps] {
    if (++pumps == 5) throw EUserCanceled(kMsgZipCanceled);
  };
  writer.FilesList = files_;
  EXPECT_THROW(writer.Zip(), EUserCanceled);
  EXPECT_TRUE(FolderEntries(out_.Path().string()).empty());
  writer.ProcessMessages = nullptr;
  writer.FilesList = files_;
  EXPECT_EQ(writer.Zip(), static_cast<std::int32_t>(files_.size()));
  EXPECT_EQ(PythonZipListing(archive).size(), files_.size());
}

TEST_F(ParallelZipTest, failure_while_a_worker_waits_at_its_output_cap_ends_the_run) {
  // Noise does not compress: the worker of this file fills its share of the
  // held output long before the run has written the file out, and waits.
  const std::string noise = folder_ / "grande.bin";
  WriteFileText(noise, RandomBytes(24 << 20, 11));
  const std::string archive = out_ / "falha.zip";
  TZipWriter writer;
  writer.Threads = 2;
  writer.PackLevel = 1;
  writer.SetZipName(archive);
  bool inNoise = false;
  writer.OnStartZip = [&](TZipWriter&, const std::string& name, TZipHeaderInfo&, bool&) {
    inNoise = name == noise;
  };
  writer.OnFilePercentDone = [&](TZipReader&, std::int32_t percent) {
    if (inNoise && percent >= 50) throw EUserCanceled(kMsgZipCanceled);
  };
  writer.FilesList = {files_[0], noise, files_[8]};
  EXPECT_THROW(writer.Zip(), EUserCanceled);
  EXPECT_TRUE(FolderEntries(out_.Path().string()).empty());
  writer.OnFilePercentDone = nullptr;
  writer.FilesList = {files_[0], noise, files_[8]};
  EXPECT_EQ(writer.Zip(), 3);
  EXPECT_EQ(PythonZipListing(archive).size(), 3u);
}

#if defined(__linux__)
// Entries whose output outgrows the memory held for the entries ahead go
// through temporary files, which are gone once the run is over.
TEST_F(ParallelZipTest, output_spilled_to_temporary_files_gives_the_same_archive) {
  TempFolder temporary;
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", temporary.Path().string().c_str(), 1);
  for (const char* name : {"ruido1.bin", "ruido2.bin", "ruido3.bin"}) {
    const std::string path = folder_ / name;
    WriteFileText(path, RandomBytes(20 << 20, static_cast<unsigned>(path.size())));
    files_.insert(files_.begin() + 1, path);
  }
  // Spilled output is table data: it goes beside the archive, its owner's
  // alone, never into the shared temporary folder.
  std::size_t mostBeside = 0;
  bool ownerOnly = true;
  const auto fast = [&](TZipWriter& writer) {
    writer.PackLevel = 1;
    writer.OnEndZip = [&](TZipWriter&, const std::string&, std::int64_t, std::int64_t,
                          std::int64_t) {
      std::size_t beside = 0;
      for (const auto& entry : std::filesystem::directory_iterator(out_.Path())) {
        if (entry.path().filename().string().rfind("VXQ", 0) != 0) continue;
        ++beside;
        ownerOnly = ownerOnly &&
                    (entry.status().permissions() & std::filesystem::perms::all) ==
                        (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      }
      mostBeside = std::max(mostBeside, beside);
    };
  };
  const std::string reference = ArchiveOf(1, fast);
  mostBeside = 0;
  const std::string parallel = ArchiveOf(3, fast);
  const std::vector<std::string> left = FolderEntries(temporary.Path().string());
  if (before) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(parallel == reference);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_GE(mostBeside, 2u) << "the archive's temporary file and at least one spill file";
  EXPECT_TRUE(ownerOnly);
  EXPECT_EQ(PythonZipListing(out_ / "t3.zip").size(), files_.size());
}
#endif

TEST_F(ParallelZipTest, update_with_replaced_and_new_files_matches_one_thread) {
  const auto update = [this](int threads) {
    const std::string archive = out_ / ("atualiza" + std::to_string(threads) + ".zip");
    std::filesystem::remove(archive);
    TZipWriter writer;
    writer.Threads = threads;
    writer.SetZipName(archive);
    writer.FilesList = {files_.begin(), files_.begin() + 6};
    writer.Zip();
    writer.ZipAction = zaReplace;
    writer.FilesList = {files_.begin() + 3, files_.end()};
    writer.Zip();
    return ReadFileText(archive);
  };
  const std::string reference = update(1);
  EXPECT_TRUE(update(3) == reference);
  EXPECT_EQ(PythonZipListing(out_ / "atualiza3.zip").size(), files_.size());

  // A large table replaced by an update is split among the threads too.
  const std::string large = folder_ / "Pedidos.ADT";
  WriteFileText(large, RecordLikeText(static_cast<std::size_t>(kLargeEntryBytes) + 300000, 9));
  SetModified(large, 2024, 12, 9, 10, 0, 0);
  files_.push_back(large);
  const std::string withLarge = update(1);
  EXPECT_TRUE(update(2) == withLarge);
  SetModified(large, 2024, 12, 10, 10, 0, 0);
  const auto replaceLarge = [&](int threads) {
    const std::string archive = out_ / ("atualiza" + std::to_string(threads) + ".zip");
    TZipWriter writer;
    writer.Threads = threads;
    writer.SetZipName(archive);
    writer.ZipAction = zaReplace;
    writer.FilesList = {large};
    writer.Zip();
    return ReadFileText(archive);
  };
  const std::string replaced = replaceLarge(1);
  EXPECT_TRUE(replaced != withLarge) << "the table was not replaced";
  EXPECT_TRUE(replaceLarge(2) == replaced);
}

// The day's second run: the entries it replaces are compressed ahead by the
// workers, as new entries are, and give the archive and the events of one
// thread.
TEST_F(ParallelZipTest, replaced_entries_are_compressed_ahead_with_the_one_thread_archive) {
  // Tables 2 to 7 change after the first run; 0, 1 and 8 do not; 9 to 11
  // are new (longe.dat, the last, is skipped by the event log).
  const std::vector<std::string> firstList(files_.begin(), files_.begin() + 9);
  struct Outcome {
    std::string archive;
    std::vector<std::string> events;
    std::int32_t compressed = 0;
    std::int32_t ahead = 0;
  };
  const auto secondRun = [&](int threads, int level) {
    const std::string archive = out_ / ("dia" + std::to_string(threads) + ".zip");
    std::filesystem::remove(archive);
    for (const std::string& file : files_) SetModified(file, 2024, 12, 9, 10, 0, 0);
    TZipWriter first;
    first.Threads = 1;
    first.PackLevel = level;
    first.SetZipName(archive);
    first.FilesList = firstList;
    first.Zip();
    for (std::size_t i = 2; i < 8; ++i) SetModified(files_[i], 2024, 12, 9, 11, 0, 0);
    Outcome outcome;
    EventLog log;
    TZipWriter writer;
    writer.Threads = threads;
    writer.PackLevel = level;
    log.Attach(writer);
    writer.SetZipName(archive);
    writer.FilesList = files_;
    outcome.compressed = writer.Zip();
    outcome.ahead = writer.EntriesCompressedAhead();
    outcome.archive = ReadFileText(archive);
    outcome.events = log.Lines();
    return outcome;
  };
  for (int level : {1, 6, 9}) {
    const Outcome reference = secondRun(1, level);
    EXPECT_EQ(reference.compressed, 8);  // six replaced, two added
    EXPECT_EQ(reference.ahead, 0);
    for (int threads : {2, 3}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << threads << " threads");
      const Outcome parallel = secondRun(threads, level);
      EXPECT_TRUE(parallel.archive == reference.archive);
      EXPECT_EQ(parallel.events, reference.events);
      EXPECT_EQ(parallel.ahead, parallel.compressed);
    }
  }
  EXPECT_EQ(PythonZipListing(out_ / "dia3.zip").size(), files_.size() - 1);
}

TEST(parallel_zip_settings_test, thread_count_defaults_to_every_hardware_thread_and_is_assigned) {
  TZipWriter writer;
  EXPECT_EQ(writer.Threads, 0);
  writer.Threads = 5;
  TZipWriter copy;
  copy.Assign(writer);
  EXPECT_EQ(copy.Threads, 5);
}

#if defined(__linux__)
TEST(thread_priority_test, lowered_thread_is_nicer_and_the_rest_of_the_process_is_not) {
  const int before = ::getpriority(PRIO_PROCESS, 0);
  int inThread = before;
  bool lowered = false;
  std::thread worker([&] {
    lowered = platform::LowerThreadPriority();
    inThread = ::getpriority(PRIO_PROCESS, 0);  // this thread's own value on Linux
  });
  worker.join();
  ASSERT_TRUE(lowered);
  EXPECT_GT(inThread, before);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before);
}

// A large entry's compressor helper is started by a lowered worker and lowered
// in turn: it must stand with the worker it helps, not below it.
TEST(thread_priority_test, thread_lowered_by_a_lowered_thread_stands_as_low_as_it) {
  int worker = 0;
  int helper = 0;
  std::thread outer([&] {
    ASSERT_TRUE(platform::LowerThreadPriority());
    worker = ::getpriority(PRIO_PROCESS, 0);
    std::thread inner([&] {
      ASSERT_TRUE(platform::LowerThreadPriority());
      helper = ::getpriority(PRIO_PROCESS, 0);
    });
    inner.join();
  });
  outer.join();
  EXPECT_GT(worker, ::getpriority(PRIO_PROCESS, 0));
  EXPECT_EQ(helper, worker);
}

TEST(processor_count_test, counts_the_processors_the_process_is_held_to) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::UsableProcessorCount(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int heldToOne = platform::UsableProcessorCount();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(heldToOne, 1);
}
#endif

}  // namespace
}  // namespace quillo::archive
