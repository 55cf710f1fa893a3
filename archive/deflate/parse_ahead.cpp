#include "archive/deflate/parse_ahead.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace quillo::archive::deflate_internal {

namespace {

// Largest read asked of the entry's DeflateIo (its contract stops at 65,534).
constexpr std::uint32_t kPrefetchRead = 65534;
// Dropped bytes are erased from the front of the prefetch buffer once this
// many have gathered and they are at least as many as the bytes kept, so
// the erase moves each byte read about once. (Erasing after every 1 MiB
// moved the segments held ahead, some 5 MiB, per 1 MiB read: 3% of a
// two-thread run went to that copying.)
constexpr std::uint64_t kCompactAfter = std::uint64_t{1} << 20;

// A segment's warm-up starts this far before it: every candidate a search in
// the segment may follow lies after position - kMaxDistance.
constexpr std::uint64_t kWarmUp = kWindowHalf;

// Most segments prepared ahead of the calling thread, whatever the thread
// count: each may hold its input and eight bytes of records per input byte.
constexpr std::uint64_t kMaxInFlight = 5;

}  // namespace

enum class JobState { kQueued, kTaken, kDone, kOwn };

struct SegmentJob {
  std::uint64_t index = 0;
  std::uint64_t start = 0;      // entry offset of the segment's first byte
  std::uint64_t end = 0;        // entry offset just past the segment
  std::uint64_t data_base = 0;  // entry offset of data[0]
  // Input from data_base to end + kRecordMargin, then kWindowSlack zeros.
  std::vector<std::uint8_t> data;
  std::vector<std::uint64_t> records;
  JobState state = JobState::kQueued;
};

namespace {

// Runs the lazy loop's decisions over one segment from a guessed state and
// records every search. Mirrors deflate_lazy (deflate.cpp) without tallying:
// positions here are data offsets, never 0 for an inserted one, because
// data[0] stands before the first inserted position.
void parse_segment(SegmentJob& job, const LevelConfig& config, std::uint64_t* links,
                   std::uint32_t* head, const std::atomic<bool>& stop) {
  const LinearBuffers b{job.data.data(), links, head};
  std::fill(head, head + kHashSize, std::uint32_t{0});
  // Position 0 of the entry is never a candidate (it is "no position" in the
  // window too), so the warm-up starts at 1 at the earliest. Offsets in the
  // data are entry offsets minus data_base; the first inserted one is 1.
  const auto start = static_cast<unsigned>(job.start - job.data_base);
  const auto end = static_cast<unsigned>(job.end - job.data_base);
  unsigned ins_h = hash_roll(hash_roll(0, b.window[1]), b.window[2]);
  for (unsigned p = 1; p < start; p++) hash_insert(b, ins_h, p);

  // At most one search per position: the records never reallocate.
  job.records.reserve(end - start + kMaxMatch);
  unsigned s = start;
  unsigned match_length = kMinMatch - 1;
  unsigned match_start = 0;
  unsigned steps = 0;
  // Invariants at the top: every position before s is in the chains; s < end
  // + kMaxMatch, so s + kMaxMatch + kWindowSlack lies inside the data; no
  // match needs clipping, since the input goes on past the data.
  while (s < end) {
    if ((++steps & 0xFFFF) == 0 && stop.load(std::memory_order_relaxed)) return;
    const unsigned hash_head = hash_insert(b, ins_h, s);
    const unsigned prev_length = match_length;
    match_length = kMinMatch - 1;
    if (hash_head != 0 && prev_length < config.max_lazy && s - hash_head <= kMaxDistance) {
      match_length = match_search(b, config, hash_head, s, prev_length, match_start);
      const unsigned distance = match_length > prev_length ? s - match_start : 0;
      job.records.push_back(
          ParseAhead::make_record(s - start, prev_length, match_length, distance));
      if (match_length == kMinMatch && s - match_start > kTooFar) match_length = kMinMatch - 1;
    }
    if (prev_length >= kMinMatch && match_length <= prev_length) {
      // The previous match is taken: its inner positions go into the chains.
      for (unsigned n = prev_length - 2; n != 0; n--) hash_insert(b, ins_h, ++s);
      s++;
      match_length = kMinMatch - 1;
    } else {
      s++;
    }
  }
}

}  // namespace

std::uint32_t PrefetchIo::ReadInput(std::uint8_t* buffer, std::uint32_t count) {
  fill_to(served_ + count);
  const std::uint64_t held = base_ + bytes_.size() - served_;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, held));
  if (n != 0) std::memcpy(buffer, bytes_.data() + (served_ - base_), n);
  served_ += n;
  return n;
}

bool PrefetchIo::fill_to(std::uint64_t end) {
  while (base_ + bytes_.size() < end && !eof_) {
    const std::size_t old_size = bytes_.size();
    bytes_.resize(old_size + kPrefetchRead);
    const std::uint32_t n = io_.ReadInput(bytes_.data() + old_size, kPrefetchRead);
    // 0, or a count above the one asked for (a failed read), ends the input.
    if (n == 0 || n > kPrefetchRead) {
      eof_ = true;
      bytes_.resize(old_size);
    } else {
      bytes_.resize(old_size + n);
    }
  }
  return base_ + bytes_.size() >= end;
}

void PrefetchIo::copy(std::uint64_t from, std::uint64_t to, std::uint8_t* out) const {
  assert(from >= base_ && to <= base_ + bytes_.size());
  std::memcpy(out, bytes_.data() + (from - base_), to - from);
}

void PrefetchIo::release_before(std::uint64_t offset) {
  keep_ = std::max(keep_, offset);
  const std::uint64_t drop = std::min(keep_, served_) - base_;
  if (drop >= kCompactAfter && drop >= bytes_.size() - drop) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop;
  }
}

ParseAhead::ParseAhead(PrefetchIo& input, const MatchFinder& finder, const LevelConfig& config,
                       ParallelOptions options)
    : input_(input), finder_(finder), config_(config), options_(std::move(options)) {
  // Segments are prepared only as the calling thread moves on, and a worker
  // takes the farthest one queued. With a single worker and three in
  // flight, the calling thread often reached the segment the worker was
  // still parsing and waited for it, a core idle meanwhile (13 times in a
  // 100 MB table of 94 segments); with five, the worker is further ahead
  // and the calling thread waited 3 or 4 times. The bound keeps the memory
  // in flight bounded whatever the thread count.
  in_flight_ = std::min<std::uint64_t>(2 * std::uint64_t{options_.threads - 1} + 3, kMaxInFlight);
  segment_end_ = options_.segment_size;
}

ParseAhead::~ParseAhead() {
  stop_workers();
}

void ParseAhead::start() {
  schedule(0);
}

void ParseAhead::stop_workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void ParseAhead::schedule(std::uint64_t current) {
  const std::uint64_t size = options_.segment_size;
  while (!input_ended_ && next_job_ <= current + in_flight_) {
    auto job = std::make_unique<SegmentJob>();
    job->index = next_job_;
    job->start = next_job_ * size;
    job->end = job->start + size;
    // The segment holding the end of the input stays with the calling
    // thread: a search there is bounded by the lookahead and its match
    // clipped to it, which only the calling thread's loop knows.
    if (!input_.fill_to(job->end + kRecordMargin)) {
      input_ended_ = true;
      break;
    }
    job->data_base = job->start > kWarmUp ? job->start - kWarmUp - 1 : 0;
    job->data.resize(job->end + kRecordMargin - job->data_base + kWindowSlack);
    input_.copy(job->data_base, job->end + kRecordMargin, job->data.data());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    work_ready_.notify_one();
    next_job_++;
    if (workers_.empty()) {
      // More workers than segments in flight would only wait.
      const auto count = std::min<std::uint64_t>(options_.threads - 1, in_flight_);
      for (std::uint64_t i = 0; i < count; i++) workers_.emplace_back([this] { worker_main(); });
    }
  }
  const std::uint64_t next_start = next_job_ * size;
  input_.release_before(next_start > kWarmUp ? next_start - kWarmUp - 1 : 0);
}

void ParseAhead::enter_segment(std::uint64_t pos) {
  const std::uint64_t index = pos / options_.segment_size;
  next_ = last_ = nullptr;
  in_step_ = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Segments behind are done with; one a worker still holds is waited for.
    while (!jobs_.empty() && jobs_.front()->index < index) {
      SegmentJob& old = *jobs_.front();
      job_done_.wait(lock, [&] { return old.state != JobState::kTaken; });
      jobs_.pop_front();
    }
    if (!jobs_.empty() && jobs_.front()->index == index) {
      SegmentJob& job = *jobs_.front();
      if (job.state == JobState::kQueued) {
        // No worker has started it: searching it here costs no more than
        // waiting would.
        job.state = JobState::kOwn;
      } else {
        job_done_.wait(lock, [&] { return job.state != JobState::kTaken; });
      }
      if (job.state == JobState::kDone) {
        next_ = job.records.data();
        last_ = next_ + job.records.size();
      }
    }
  }
  segment_start_ = index * options_.segment_size;
  segment_end_ = segment_start_ + options_.segment_size;
  schedule(index);
}

void ParseAhead::worker_main() {
  if (options_.worker_start) options_.worker_start();
  std::vector<std::uint64_t> links(kWindowHalf);
  std::vector<std::uint32_t> head(kHashSize);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    SegmentJob* job = nullptr;
    work_ready_.wait(lock, [&] {
      if (stop_.load()) return true;
      // The segment farthest ahead: the calling thread takes the near ones
      // itself when it gets there first.
      for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
        if ((*it)->state == JobState::kQueued) {
          job = it->get();
          return true;
        }
      }
      return false;
    });
    if (stop_.load()) return;
    job->state = JobState::kTaken;
    lock.unlock();
    bool done = false;
    try {
      parse_segment(*job, config_, links.data(), head.data(), stop_);
      done = !stop_.load();
    } catch (...) {
      // Out of memory for the records: the calling thread searches the
      // segment itself.
    }
    lock.lock();
    if (!done) {
      job->records.clear();
      job->records.shrink_to_fit();
    }
    job->state = done ? JobState::kDone : JobState::kOwn;
    job_done_.notify_all();
  }
}

}  // namespace quillo::archive::deflate_internal
