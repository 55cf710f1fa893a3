#include "archive/entry_pipeline.h"

#include <algorithm>

#include "archive/buffer_stream.h"
#include "archive/errors.h"
#include "archive/records.h"
#include "archive/zip_run.h"
#include "platform/platform.h"

namespace quillo::archive {
namespace {

// Thrown through the compressor when the run no longer wants a job.
struct JobCancelled {};

}  // namespace

// The compressor's reads and writes for a job: reads come from the worker's
// own handle of the file and are recorded with their counts; writes are
// kept for the run's thread, up to the job's cap.
class EntryPipeline::JobIo final : public DeflateIo {
 public:
  JobIo(EntryPipeline& pipeline, EntryJob& job, TLFNFileStream& input)
      : pipeline_(pipeline), job_(job), input_(input) {}

  std::uint32_t ReadInput(std::uint8_t* buffer, std::uint32_t count) override {
    ThrowIfCancelled();
    const std::int32_t n = input_.Read(buffer, static_cast<std::int32_t>(count));
    if (n <= 0) {
      if (input_.ReadFailed()) {
        throw EReadError("Could not read " + input_.FileName() + " to the end");
      }
      return 0;
    }
    bytesRead_ += n;
    job_.runningCrc = UpdateCrc(job_.runningCrc, buffer, static_cast<std::size_t>(n));
    EntryStep step;
    step.kind = EntryStep::kRead;
    step.count = static_cast<std::uint32_t>(n);
    pipeline_.Push(job_, std::move(step));
    return static_cast<std::uint32_t>(n);
  }

  void WriteOutput(const std::uint8_t* buffer, std::uint32_t count) override {
    std::unique_lock lock(pipeline_.mutex_);
    if (!job_.cancelled && !pipeline_.stopping_ && !pipeline_.HasRoomFor(job_) &&
        !pipeline_.IsHead(job_) && !spillFailed_) {
      lock.unlock();
      if (Spill(buffer, count)) {
        EntryStep spilled;
        spilled.kind = EntryStep::kSpilled;
        spilled.count = count;
        pipeline_.Push(job_, std::move(spilled));
        return;
      }
      lock.lock();
    }
    EntryStep step;
    step.kind = EntryStep::kWrite;
    step.bytes.assign(buffer, buffer + count);
    pipeline_.changed_.wait(
        lock, [&] { return job_.cancelled || pipeline_.stopping_ || pipeline_.HasRoomFor(job_); });
    if (job_.cancelled || pipeline_.stopping_) throw JobCancelled{};
    job_.heldBytes += count;
    pipeline_.held_ += count;
    job_.steps.push_back(std::move(step));
    pipeline_.changed_.notify_all();
  }

  std::int64_t BytesRead() const { return bytesRead_; }

 private:
  // Appends to the job's spill file, made on first need; false when it
  // cannot (no room on the disk, no temporary folder): the worker then
  // waits for room in memory, as it would with no file at all.
  bool Spill(const std::uint8_t* buffer, std::uint32_t count) {
    if (!job_.spillOut) {
      auto path = platform::CreateUniqueTempFile(pipeline_.spillFolder_, "VXQ");
      if (path) {
        job_.spillPath = *path;
        job_.spillOut =
            platform::OpenFile(*path, platform::File::Access::kWrite,
                               platform::File::Share::kDenyNone, nullptr, platform::Links::kRefuse);
      }
    }
    if (job_.spillOut && job_.spillOut->Write(buffer, count) == count) return true;
    spillFailed_ = true;
    return false;
  }

  // Stopping covers the job the run's thread was writing when the run
  // failed: it is in no queue any more, so only the flag reaches its worker.
  void ThrowIfCancelled() {
    std::lock_guard lock(pipeline_.mutex_);
    if (job_.cancelled || pipeline_.stopping_) throw JobCancelled{};
  }

  EntryPipeline& pipeline_;
  EntryJob& job_;
  TLFNFileStream& input_;
  std::int64_t bytesRead_ = 0;
  bool spillFailed_ = false;
};

EntryJob::~EntryJob() {
  spillOut.reset();
  spillIn.reset();
  if (!spillPath.empty()) platform::DeleteFile(spillPath);
}

bool EntryPipeline::ReadSpilled(EntryJob& job, std::uint8_t* buffer, std::uint32_t count) {
  // The worker wrote these bytes before it queued their step, so they are
  // in the file; only this thread reads it.
  if (!job.spillIn) {
    job.spillIn =
        platform::OpenFile(job.spillPath, platform::File::Access::kRead,
                           platform::File::Share::kDenyNone, nullptr, platform::Links::kRefuse);
    if (!job.spillIn) return false;
  }
  return job.spillIn->Read(buffer, count) == count;
}

EntryPipeline::EntryPipeline(int workers, int runThreads, std::vector<PlannedEntry> plan,
                             std::string spillFolder)
    : plan_(std::move(plan)),
      spillFolder_(std::move(spillFolder)),
      workers_(std::max(workers, 1)),
      runThreads_(std::max(runThreads, 1)),
      window_(kJobsAheadPerWorker * static_cast<std::size_t>(workers_)),
      bytesFromHere_(plan_.size() + 1, 0) {
  for (std::size_t i = plan_.size(); i-- > 0;) {
    bytesFromHere_[i] = bytesFromHere_[i + 1] + plan_[i].size;
  }
  threads_.reserve(static_cast<std::size_t>(workers_));
  try {
    for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { WorkerLoop(); });
  } catch (...) {
    // No thread could be made: stop the ones that were, then report it.
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
}

EntryPipeline::~EntryPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [index, job] : ahead_) DropLocked(*job);
    queue_.clear();
    ahead_.clear();
    head_.reset();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

int EntryPipeline::ThreadsFor(std::int64_t size, std::int64_t bytesFromHere, int level,
                              int threads) {
  // Only the lazy levels (4 to 9) split an entry; the greedy ones would hold
  // every other entry back while they use one thread.
  if (!kCompressorSplitsEntries || threads <= 1 || level < 4) return 1;
  // Entries side by side keep every thread busy at no extra cost; splitting
  // one costs some work twice. It pays only for an entry so large that the
  // ones after it cannot keep the other threads busy meanwhile.
  return size >= kLargeEntryBytes && 2 * size >= bytesFromHere ? threads : 1;
}

std::shared_ptr<EntryJob> EntryPipeline::Take(std::size_t index) {
  std::lock_guard lock(mutex_);
  const std::size_t end = std::min(plan_.size(), index + window_);
  while (submitted_ < end) Submit(submitted_++);
  std::shared_ptr<EntryJob> taken;
  while (!ahead_.empty() && ahead_.front().first <= index) {
    if (ahead_.front().first == index) {
      taken = std::move(ahead_.front().second);
    } else {
      DropLocked(*ahead_.front().second);  // never asked for
    }
    ahead_.pop_front();
  }
  // The job being written may always hold its own share, whatever the jobs
  // after it hold: it is the one the run's thread is waiting for.
  head_ = taken;
  changed_.notify_all();
  return taken;
}

void EntryPipeline::Submit(std::size_t index) {
  const PlannedEntry& planned = plan_[index];
  if (planned.path.empty()) return;
  auto job = std::make_shared<EntryJob>();
  job->path = planned.path;
  job->level = planned.level;
  job->sizeHint = planned.size;
  job->bytesFromHere = bytesFromHere_[index];
  job->runningCrc = kCrcStart;
  queue_.push_back(job);
  ahead_.emplace_back(index, std::move(job));
}

bool EntryPipeline::WaitUntilOpened(EntryJob& job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return job.openDone; });
  return job.opened;
}

EntryStep EntryPipeline::NextStep(EntryJob& job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !job.steps.empty(); });
  EntryStep step = std::move(job.steps.front());
  job.steps.pop_front();
  if (step.kind == EntryStep::kWrite) {
    job.heldBytes -= step.bytes.size();
    held_ -= step.bytes.size();
    changed_.notify_all();
  }
  return step;
}

void EntryPipeline::Cancel(EntryJob& job) {
  {
    std::lock_guard lock(mutex_);
    DropLocked(job);
    if (head_.get() == &job) head_.reset();
  }
  changed_.notify_all();
}

void EntryPipeline::DropLocked(EntryJob& job) {
  job.cancelled = true;
  job.steps.clear();
  held_ -= job.heldBytes;
  job.heldBytes = 0;
}

bool EntryPipeline::HasRoomFor(const EntryJob& job) const {
  if (head_.get() == &job) return job.heldBytes < kHeldOutputOfHead;
  const std::size_t ofHead = head_ ? head_->heldBytes : 0;
  return held_ - ofHead < kHeldOutputBudget;
}

void EntryPipeline::Push(EntryJob& job, EntryStep step) {
  {
    std::lock_guard lock(mutex_);
    job.steps.push_back(std::move(step));
  }
  changed_.notify_all();
}

std::shared_ptr<EntryJob> EntryPipeline::NextJobToRun() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (!queue_.empty() && !exclusiveRunning_); });
    if (stopping_) return nullptr;
    std::shared_ptr<EntryJob> job = std::move(queue_.front());
    queue_.pop_front();
    if (job->cancelled) continue;
    return job;
  }
}

void EntryPipeline::WorkerLoop() {
  // A backup often runs on the machine that serves the database: its
  // compressing must give way to the server's own work.
  platform::LowerThreadPriority();
  Deflater deflater;
  // The compressor's own helpers on a large entry give way likewise.
  deflater.SetWorkerStart(platform::LowerThreadPriority);
  while (std::shared_ptr<EntryJob> job = NextJobToRun()) {
    // The one place an entry is compressed and given its threads. An entry
    // granted every thread runs alone: no other job starts meanwhile.
    const int threads = ThreadsFor(job->sizeHint, job->bytesFromHere, job->level, runThreads_);
    if (threads > 1) {
      std::lock_guard lock(mutex_);
      exclusiveRunning_ = true;
    }
    Compress(*job, deflater, threads);
    if (threads > 1) {
      {
        std::lock_guard lock(mutex_);
        exclusiveRunning_ = false;
      }
      changed_.notify_all();
    }
  }
  deflater.ReleaseBuffers();
}

void EntryPipeline::Compress(EntryJob& job, Deflater& deflater, int threads) {
  std::unique_ptr<TLFNFileStream> input;
  try {
    input = std::make_unique<TLFNFileStream>(job.path, kModeReadDenyNone, false, kInputBlockSize);
    job.openedSize = input->File().Size();
    job.openedDosTime = platform::LastWriteDosTime(input->File()).value_or(0);
  } catch (const std::exception&) {
    job.opened = false;
  }
  {
    std::lock_guard lock(mutex_);
    job.openDone = true;
  }
  changed_.notify_all();
  EntryStep last;
  if (input) {
    JobIo io(*this, job, *input);
    try {
      if (job.level == 0) {
        std::vector<std::uint8_t> block(kStoreBlockSize);
        for (std::uint32_t n; (n = io.ReadInput(block.data(), kStoreBlockSize)) != 0;) {
          io.WriteOutput(block.data(), n);
        }
        job.result.CompressedSize = static_cast<std::uint64_t>(io.BytesRead());
        job.result.CompressionMethod = 0;
        job.result.InternalAttributes = 0;
      } else {
        job.result = deflater.deflate(job.level, io, static_cast<unsigned>(threads));
      }
    } catch (const JobCancelled&) {
      return;
    } catch (...) {
      last.kind = EntryStep::kFailed;
      last.error = std::current_exception();
    }
  }
  std::lock_guard lock(mutex_);
  if (job.cancelled) return;
  job.steps.push_back(std::move(last));
  changed_.notify_all();
}

}  // namespace quillo::archive
