#pragma once

// Compressing the listed files of a zip run ahead of time on worker threads.
//
// The run's own thread still does everything the user can see, entry by
// entry in list order: it opens the file, raises OnStartZip, writes the
// local header, and then, instead of compressing, replays what a worker
// recorded for that file: each read (for the progress events) and each
// block of compressed output (written to the archive, with the message pump
// after it), in the order the worker met them. The archive and the events are
// therefore those of a run on one thread; only the compressing moved.
//
// Compressed output waiting to be written is held in memory, within bounds:
// the entry being written holds up to kHeldOutputOfHead, the jobs after it
// kHeldOutputBudget between them; a worker that finds no room waits until
// the run's thread has written some out (the one of the entry being written
// never waits long: that is what the run's thread drains). In all at most
// kHeldOutputOfHead + kHeldOutputBudget, plus one write block per job, of
// which at most kJobsAheadPerWorker per worker exist. A job after the entry
// being written that finds no room spills its output to a temporary file
// instead (beside the archive), so that long entries are still compressed
// side by side; it waits for room only when no such file can be written. Beside it each worker
// holds its compressor's buffers and a read buffer of kInputBlockSize. The
// input is not held: a worker reads the file itself.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/deflate/deflate.h"
#include "platform/platform.h"

namespace quillo::archive {

// What the jobs after the entry being written may hold in compressed output
// between them. Room for several entries' whole output lets a worker run on
// ahead while the run's thread waits for a long entry.
inline constexpr std::size_t kHeldOutputBudget = std::size_t{16} << 20;
// What the entry being written may hold.
inline constexpr std::size_t kHeldOutputOfHead = std::size_t{4} << 20;
// Jobs queued ahead per worker: enough that a worker finds work while the
// run's thread waits for a long entry; each is small until it holds output.
inline constexpr std::size_t kJobsAheadPerWorker = 8;
// From this size on an entry is large enough to be worth every thread of the
// run on its own, once the compressor can split one entry among threads.
inline constexpr std::int64_t kLargeEntryBytes = std::int64_t{8} << 20;
// The compressor splits one entry among threads (at the lazy levels), so a
// large entry is given every thread of the run and runs alone.
inline constexpr bool kCompressorSplitsEntries = true;
// A stored entry is read and written in blocks of this size.
inline constexpr std::uint32_t kStoreBlockSize = 32768;
// Each worker reads its file through a buffer this large: one system call
// per this many bytes rather than per 8 KiB.
inline constexpr std::int32_t kInputBlockSize = 256 << 10;

// One thing a worker met while compressing a file, in the order it met it.
struct EntryStep {
  enum Kind : std::uint8_t { kRead, kWrite, kSpilled, kFailed, kEnd };
  Kind kind = kEnd;
  std::uint32_t count = 0;          // kRead: bytes read; kSpilled: bytes in the spill file
  std::vector<std::uint8_t> bytes;  // kWrite: compressed bytes
  std::exception_ptr error;         // kFailed: what stopped the worker
};

// One listed file, compressed ahead. Fields below the mutex line belong to
// the pipeline's lock.
struct EntryJob {
  std::string path;
  int level = 0;  // 0: stored as it is; 1 to 9: deflated at that level
  std::int64_t sizeHint = 0;
  std::int64_t bytesFromHere = 0;  // this entry's and those after it

  // Written by the worker; read by the run's thread only after the kEnd
  // step (result, runningCrc) or WaitUntilOpened (the three after them).
  DeflateResult result;
  std::uint32_t runningCrc = 0;
  // False when the worker could not open the file: the run's thread then
  // compresses it itself, exactly as with one thread.
  bool opened = true;
  // The file as the worker found it on opening: when the run's thread finds
  // it otherwise, the file changed meanwhile and the work is not used.
  std::int64_t openedSize = -1;
  std::uint32_t openedDosTime = 0;

  // Output that found no room in memory, in order (kSpilled steps): the
  // worker appends through spillOut, the run's thread reads through spillIn.
  // The file goes with the job.
  std::string spillPath;
  std::unique_ptr<platform::File> spillOut;
  std::unique_ptr<platform::File> spillIn;
  ~EntryJob();

  // --- guarded by EntryPipeline's mutex ---
  std::deque<EntryStep> steps;
  std::size_t heldBytes = 0;
  bool openDone = false;  // the worker tried to open the file
  bool cancelled = false;
};

// A file the run means to add, as known before the run reaches it.
struct PlannedEntry {
  std::string path;  // empty: nothing to compress ahead (a folder)
  int level = 0;
  std::int64_t size = 0;  // as the file stood when the run was planned
};

class EntryPipeline {
 public:
  // Starts `workers` threads (at least 1) over `plan`, in plan order; a
  // large entry is compressed with `runThreads` threads (the run's setting).
  // Spill files go into `spillFolder`: beside the archive, whose folder
  // holds the same data anyway, never into a temporary folder shared with
  // other users.
  EntryPipeline(int workers, int runThreads, std::vector<PlannedEntry> plan,
                std::string spillFolder);
  // Cancels what is left and joins the workers.
  ~EntryPipeline();
  EntryPipeline(const EntryPipeline&) = delete;
  EntryPipeline& operator=(const EntryPipeline&) = delete;

  // The job of plan entry `index`, and jobs queued for the entries after it
  // up to the window. Indexes must come in increasing order. Null for an
  // entry with nothing to compress ahead.
  std::shared_ptr<EntryJob> Take(std::size_t index);
  // Waits until the worker has tried to open the job's file; false when it
  // could not.
  bool WaitUntilOpened(EntryJob& job);
  // The next step of `job`, waiting for its worker when there is none yet.
  // The last step is kEnd, kFailed, or kEnd with job.opened false.
  EntryStep NextStep(EntryJob& job);
  // Reads the next `count` bytes `job` spilled (a kSpilled step); false when
  // they cannot be read back.
  static bool ReadSpilled(EntryJob& job, std::uint8_t* buffer, std::uint32_t count);
  // The run no longer wants `job` (its entry was skipped, or the run's thread
  // compressed it itself): its worker stops at its next read or write.
  void Cancel(EntryJob& job);

  // The threads an entry of `size` bytes and `level` is compressed with, out
  // of `threads`, when it and the entries after it hold `bytesFromHere`.
  static int ThreadsFor(std::int64_t size, std::int64_t bytesFromHere, int level, int threads);

 private:
  void Submit(std::size_t index);
  void WorkerLoop();
  std::shared_ptr<EntryJob> NextJobToRun();
  void Compress(EntryJob& job, Deflater& deflater, int threads);
  void Push(EntryJob& job, EntryStep step);
  // With the mutex held: forgets the job's steps and the room they took.
  void DropLocked(EntryJob& job);
  // With the mutex held: whether the job may hold one more write block.
  bool HasRoomFor(const EntryJob& job) const;
  // With the mutex held: whether the job is the one of the entry being written.
  bool IsHead(const EntryJob& job) const { return head_.get() == &job; }

  class JobIo;

  const std::vector<PlannedEntry> plan_;
  const std::string spillFolder_;
  const int workers_;
  const int runThreads_;
  const std::size_t window_;
  // For each entry of the plan, its size and those of every entry after it.
  std::vector<std::int64_t> bytesFromHere_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<EntryJob>> queue_;  // waiting for a worker
  // Queued for the entries after the one being written, not yet taken.
  std::deque<std::pair<std::size_t, std::shared_ptr<EntryJob>>> ahead_;
  std::size_t submitted_ = 0;      // plan entries queued so far
  bool exclusiveRunning_ = false;  // a job granted every thread runs
  bool stopping_ = false;
  std::size_t held_ = 0;            // compressed bytes held by all jobs
  std::shared_ptr<EntryJob> head_;  // the job of the entry being written
  std::vector<std::thread> threads_;
};

}  // namespace quillo::archive
