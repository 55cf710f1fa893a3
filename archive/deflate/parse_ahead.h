#pragma once

// Speculative parsing of one entry on worker threads, for the lazy levels.
//
// Why the result is exact. In the lazy loop every position enters the hash
// chains, in order, whatever the parse decides; so when the loop reaches a
// position, the chains hold exactly the positions before it, and the chain
// search there depends only on the input, on the position and on the length
// carried over from the position before (prev_length: it sets the length to
// beat, and a quarter chain when it reaches good_length). A worker therefore
// takes one segment of the entry, inserts the 32 KiB before it into chains of
// its own, and runs the lazy loop's decisions from a guessed state (nothing
// carried over), recording every search: the position, the carried length,
// the length found and, when it found a longer match, the distance. The
// calling thread runs the one-thread loop itself (reading, sliding, inserting,
// tallying, flushing), and at each search takes a record in place of the
// search when the record has the same position and the same carried length,
// which makes it the very search the loop would have made. The guessed state
// is usually wrong for a few positions; the loop then finds no record of its
// own (position, length) pair and searches itself until the two parses land on
// the same pair, after which every decision, and so every record, agrees. A
// segment that never agrees is simply searched again by the calling thread.
// Once the two agree, the calling thread also stops keeping its own chains up
// to the segment's end and rebuilds them before it searches again (in_step).
//
// Why the window's details are kept. The calling thread's loop is the
// one-thread loop: the slide at 65,274, where the loop checks the lookahead;
// the positions that become 0 when the window slides; the window cleared
// before the input; the clipping of a match at the end of the input; and the
// stored-block rule that needs the block start still inside the window when
// the block is flushed all happen there exactly as with one thread, since only
// the result of a search is taken from elsewhere. A record stands in for a
// search only where the two searches see the same things:
// - the candidates: a search at position p follows only candidates after
//   p - 32,506, all of which the worker inserted (it starts 32,768 before its
//   segment); the positions a slide turns into 0 lie at or below that limit,
//   where the walk stops anyway, and so do any the worker never inserted;
// - the bytes: a worker searches only where its segment ends at least
//   kRecordMargin bytes before the end of the input, so every byte a search
//   compares (and every byte a match may cover) is input, never the cleared or
//   stale window past it, and no match there needs clipping; the end of the
//   entry is always searched by the calling thread in the real window;
// - the match start: a search that finds nothing longer leaves the loop's
//   match start as it was, and a record of such a search leaves it too.
// The block decisions see the same tallies at the same window positions, so
// a block ends where it would, and the stored-block test finds its start in
// or out of the window exactly as with one thread: the slides happen where
// the loop checks the lookahead, whoever made the searches.
//
// The input is read on the calling thread, in large steps, ahead of the
// window (PrefetchIo): ReadInput then sees other counts than with one thread,
// but the match finder is always served whole reads until the end of the
// input, as the writer's file reads are.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/deflate/deflate_io.h"
#include "archive/deflate/match_finder.h"

namespace quillo::archive::deflate_internal {

// Bytes of input a segment's worker needs past the segment's end: the longest
// match from its last position plus the eight-byte loads of the comparison.
inline constexpr unsigned kRecordMargin = 1024;
static_assert(kRecordMargin >= kMaxMatch + kWindowSlack + kMinLookahead,
              "a recorded search never meets the end of the input");

// Segment size: larger means fewer 32 KiB warm-ups and resynchronisations;
// smaller means less memory in flight and earlier work for the workers.
inline constexpr std::size_t kDefaultSegmentSize = std::size_t{1} << 20;
// Smallest segment accepted (tests use small ones to cross many boundaries).
inline constexpr std::size_t kMinSegmentSize = 1024;
// Largest segment accepted: its records must fit in memory, and a record's
// position field in 30 bits.
inline constexpr std::size_t kMaxSegmentSize = std::size_t{64} << 20;

struct ParallelOptions {
  unsigned threads = 2;  // the calling thread and threads - 1 workers
  std::size_t segment_size = kDefaultSegmentSize;
  // Run at the start of every worker thread (to lower its priority).
  std::function<void()> worker_start;
};

// Serves the match finder's reads from a buffer that is filled from the
// entry's DeflateIo in large reads, so that segments ahead of the window can
// be handed to workers. Every call of the underlying DeflateIo happens on the
// thread that calls the compressor.
class PrefetchIo : public DeflateIo {
 public:
  explicit PrefetchIo(DeflateIo& io) : io_(io) {}

  std::uint32_t ReadInput(std::uint8_t* buffer, std::uint32_t count) override;
  void WriteOutput(const std::uint8_t* buffer, std::uint32_t count) override {
    io_.WriteOutput(buffer, count);
  }

  // Reads until the bytes before entry offset `end` are held; false when the
  // input ends first.
  bool fill_to(std::uint64_t end);
  // Copies the held bytes [from, to) of the entry to `out`.
  void copy(std::uint64_t from, std::uint64_t to, std::uint8_t* out) const;
  // No byte before entry offset `offset` will be copied again.
  void release_before(std::uint64_t offset);

 private:
  DeflateIo& io_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t base_ = 0;    // entry offset of bytes_[0]
  std::uint64_t served_ = 0;  // entry offset of the next byte for the match finder
  std::uint64_t keep_ = 0;    // bytes before it may be dropped (with served_)
  bool eof_ = false;
};

struct SegmentJob;

// The search records of the segments ahead, and the workers that make them.
// Used as the lazy loop's source of known searches on the calling thread.
class ParseAhead {
 public:
  ParseAhead(PrefetchIo& input, const MatchFinder& finder, const LevelConfig& config,
             ParallelOptions options);
  // Stops the workers (each finishes or abandons its segment) and joins them.
  ~ParseAhead();
  ParseAhead(const ParseAhead&) = delete;
  ParseAhead& operator=(const ParseAhead&) = delete;

  // Reads ahead and hands the first segments to the workers.
  void start();

  // Called by the lazy loop where it is about to search at window position
  // `strstart` with the carried length `prev_length`. When a worker recorded
  // that very search, stores its result (the length, and the match start
  // when the length beats prev_length) and returns true.
  bool known_search(unsigned strstart, unsigned prev_length, unsigned& best,
                    unsigned& match_start) {
    const std::uint64_t pos = finder_.window_base() + strstart;
    if (pos >= segment_end_) enter_segment(pos);
    const std::uint64_t key = pos - segment_start_;
    // Invariant: records before next_ are of positions before `pos`; the
    // records of a segment are in position order.
    while (next_ != last_ && record_position(*next_) < key) ++next_;
    if (next_ == last_ || record_position(*next_) != key ||
        record_prev_length(*next_) != prev_length) {
      return false;
    }
    best = record_best(*next_);
    if (best > prev_length) match_start = strstart - record_distance(*next_);
    taken_++;
    in_step_ = true;
    return true;
  }

  // Called by the lazy loop at every step, at window position `strstart`.
  // Moves to the segment of that position (so segments behind are released
  // and the next ones prepared even where the loop makes no search at all),
  // and tells whether the loop is in step with the worker's parse of the
  // segment. The loop's next state depends only on its position, the carried
  // length and the search made there, so once one record has matched the
  // loop's own (position, length) pair, every later step up to the segment's
  // end is the worker's: a search there has a record, and a step without a
  // record makes no search.
  bool in_step(unsigned strstart) {
    const std::uint64_t pos = finder_.window_base() + strstart;
    if (pos >= segment_end_) enter_segment(pos);
    return in_step_;
  }

  // Searches of the entry so far taken from the workers' records.
  std::uint64_t searches_taken() const { return taken_; }

  // Packing of one record: position in the segment, carried length, length
  // found, and the distance of a longer match found (0 when none).
  static std::uint64_t make_record(std::uint64_t position, unsigned prev_length, unsigned best,
                                   unsigned distance) {
    return position << 34 | std::uint64_t{prev_length} << 25 | std::uint64_t{best} << 16 | distance;
  }
  static std::uint64_t record_position(std::uint64_t r) { return r >> 34; }
  static unsigned record_prev_length(std::uint64_t r) { return (r >> 25) & 0x1FF; }
  static unsigned record_best(std::uint64_t r) { return (r >> 16) & 0x1FF; }
  static unsigned record_distance(std::uint64_t r) { return r & 0xFFFF; }

 private:
  void enter_segment(std::uint64_t pos);
  void schedule(std::uint64_t current);
  void worker_main();
  void stop_workers();

  PrefetchIo& input_;
  const MatchFinder& finder_;
  const LevelConfig config_;
  const ParallelOptions options_;
  std::uint64_t in_flight_;  // segments prepared ahead of the calling thread's one

  // The calling thread's segment and the records it uses.
  std::uint64_t segment_start_ = 0;
  std::uint64_t segment_end_;
  const std::uint64_t* next_ = nullptr;
  const std::uint64_t* last_ = nullptr;
  std::uint64_t taken_ = 0;
  bool in_step_ = false;        // a record of the current segment has matched
  std::uint64_t next_job_ = 1;  // index of the next segment to prepare
  bool input_ended_ = false;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<std::unique_ptr<SegmentJob>> jobs_;  // by segment index
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace quillo::archive::deflate_internal
