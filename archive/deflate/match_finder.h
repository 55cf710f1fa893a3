#pragma once

// The match finder of the compressor: a 64 KiB window filled through
// ReadInput, hash chains over three-byte prefixes, and the longest-match
// search along a chain. The greedy and lazy loops that drive it (deflate.cpp)
// keep the cursor (MatchCursor) in locals and pass it by value, so that the
// compiler holds it in registers across the stores into the tally buffers.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "archive/deflate/deflate_constants.h"
#include "archive/deflate/deflate_io.h"

namespace quillo::archive::deflate_internal {

// One row of pack_level_table.
struct LevelConfig {
  // When the match carried over from the previous position is at least this
  // long, the next search walks a quarter of the chain limit.
  std::uint16_t good_length;
  // Lazy levels: no search at a position whose carried-over match is at least
  // this long. Greedy levels: the longest match whose inner positions are
  // still inserted into the hash chains.
  std::uint16_t max_lazy;
  // A search stops as soon as it finds a match at least this long.
  std::uint16_t nice_length;
  // The most chain entries one search examines.
  std::uint16_t max_chain;
};

// Indexed by the pack level; row 0 is never used (level 0 stores). Levels 1-3
// run the greedy loop, 4-9 the lazy loop.
inline constexpr LevelConfig pack_level_table[10] = {
    {0, 0, 0, 0},         {4, 4, 8, 4},        {4, 5, 16, 8},     {4, 6, 32, 32},
    {4, 4, 16, 16},       {8, 16, 32, 32},     {8, 16, 128, 128}, {8, 32, 128, 256},
    {32, 128, 258, 1024}, {32, 258, 258, 4096}};
inline constexpr int kLastGreedyLevel = 3;

// The position state of one entry, passed by value between the loops and the
// window refill.
struct MatchCursor {
  unsigned strstart = 0;         // current position in the window
  unsigned lookahead = 0;        // valid input bytes from strstart on
  std::int64_t block_start = 0;  // negative once the block's start left the window
  unsigned match_start = 0;      // 16-bit: start of the best match of the last search
  unsigned ins_h = 0;            // rolling hash of the three bytes being inserted
};

// The chain links. The link word of a position holds the next kChainLanes
// steps of its chain, nearest first, each as a 16-bit distance from the
// position before it (lane 0: from the position itself). A search so loads
// one word per four candidates instead of following one link per candidate:
// the loads along a chain depend on each other, and their latency is what a
// search mostly waits for. Distances do not change when the window slides,
// so the words need no rebasing. A distance that reaches back past the limit
// of every search that can use it ends the chain; the lanes after it are
// meaningless.
inline constexpr unsigned kChainLanes = 4;
inline constexpr unsigned kLaneBits = 16;
inline constexpr unsigned kLaneMask = (1u << kLaneBits) - 1;
static_assert(kChainLanes * kLaneBits == 64, "one word holds the lanes");
static_assert(kMaxDistance < kLaneMask, "every usable step fits a lane");

// The three window buffers, owned by the compressor's buffer set.
struct WindowBuffers {
  using Pos = std::uint16_t;
  std::uint8_t* window;  // kWindowSize + kWindowSlack bytes
  std::uint64_t* links;  // kWindowHalf link words, indexed by position & kWindowMask
  Pos* head;             // kHashSize chain heads, indexed by hash; 0 is no position
};

// The same tables over a buffer that never slides, with 32-bit positions:
// what a parsing worker searches in (parse_ahead.h). Position 0 is again no
// position, and the link words form the same ring of kWindowHalf entries.
struct LinearBuffers {
  using Pos = std::uint32_t;
  std::uint8_t* window;  // the worker's bytes, kWindowSlack readable past the last
  std::uint64_t* links;  // kWindowHalf link words, indexed by position & kWindowMask
  Pos* head;             // kHashSize chain heads, indexed by hash; 0 is no position
};

inline unsigned hash_roll(unsigned h, unsigned c) {
  return ((h << kHashShift) ^ c) & kHashMask;
}

// Inserts position `pos` into its hash chain, rolling in the byte at pos + 2.
// Returns the previous head of the chain (0 for none). The new link word is
// the step to the old head followed by the first lanes of the old head's
// word. Positions go in in increasing order, so the step is positive; one
// too long for a lane is stored as kLaneMask, which is past any search's
// limit as well. `Buffers` is WindowBuffers or LinearBuffers.
template <typename Buffers>
inline unsigned hash_insert(const Buffers& b, unsigned& ins_h, unsigned pos) {
  using Pos = typename Buffers::Pos;
  ins_h = hash_roll(ins_h, b.window[pos + 2]);
  const unsigned chain_head = b.head[ins_h];
  unsigned step = pos - chain_head;
  if constexpr (sizeof(Pos) * 8 > kLaneBits) step = step < kLaneMask ? step : kLaneMask;
  b.links[pos & kWindowMask] = b.links[chain_head & kWindowMask] << kLaneBits | step;
  b.head[ins_h] = static_cast<Pos>(pos);
  return chain_head;
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Number of equal leading bytes of `scan` and `match`, at most kMaxMatch,
// where the first two bytes are known equal and the third is taken as equal:
// equal hashes and equal first two bytes imply an equal third byte. May read
// up to offset kMaxMatch + 5 of both.
inline unsigned match_length(const std::uint8_t* scan, const std::uint8_t* match) {
  constexpr std::uint64_t kThirdByte = 0xFF0000;
  std::uint64_t diff = (load_le64(scan) ^ load_le64(match)) & ~kThirdByte;
  if (diff != 0) return static_cast<unsigned>(std::countr_zero(diff)) >> 3;
  // Invariant: the first `len` bytes are equal (the third by assumption);
  // `len` is a multiple of 8 and below kMaxMatch + 8.
  unsigned len = 8;
  for (;;) {
    diff = load_le64(scan + len) ^ load_le64(match + len);
    if (diff != 0) {
      len += static_cast<unsigned>(std::countr_zero(diff)) >> 3;
      break;
    }
    len += 8;
    if (len >= kMaxMatch) break;
  }
  return len < kMaxMatch ? len : kMaxMatch;
}

// Searches the chain that starts at `cur_match` for the longest match at
// `strstart` that is longer than `prev_length`. Returns the best length found
// (prev_length when none is longer); updates `match_start` only on a longer
// match. `lookahead` is the valid input from strstart on (kMaxMatch or more
// wherever the input goes on past the longest match).
//
// The comparison may run past the valid input, and the caller clips the
// length to the lookahead. So a match that reaches the end of the input
// cannot be beaten: the search ends at the first one, the nearest, as it
// does at the nice length. Searching on would let an older candidate win by
// the bytes that merely lie in the window past the input (cleared or stale),
// and Info-ZIP zip takes the nearest there. Far from the end the lookahead
// is at least kMinLookahead and this changes nothing.
//
// Needs strstart <= kWindowSize - kMinLookahead in the sliding window, and
// kMaxMatch + kWindowSlack readable bytes from strstart in a linear buffer.
template <typename Buffers>
inline unsigned match_search(const Buffers& b, const LevelConfig& config, unsigned cur_match,
                             unsigned strstart, unsigned prev_length, unsigned& match_start,
                             unsigned lookahead = kMaxMatch) {
  unsigned chain_length = config.max_chain;
  if (prev_length >= config.good_length) chain_length >>= 2;
  const unsigned limit = strstart > kMaxDistance ? strstart - kMaxDistance : 0;
  const unsigned nice_length = std::min<unsigned>(config.nice_length, lookahead);
  const std::uint8_t* const window = b.window;
  const std::uint64_t* const links = b.links;
  const std::uint8_t* const scan = window + strstart;
  unsigned best = prev_length;

  // The bytes a candidate must share with `scan` to be looked at further: up
  // to eight ending at offset best, from `offset` on, as `mask` selects them.
  // The third byte counts only while best < 4, as in the two-byte tests this
  // stands for (bytes 0-1 and best-1..best); from best 4 on, a longer match
  // needs every byte up to best except the third, which the length takes as
  // equal, so a test of some of them rejects only what could not be longer.
  unsigned offset = 0;
  std::uint64_t mask = 0;
  std::uint64_t scan_bytes = 0;
  auto set_filter = [&] {
    offset = best > 7 ? best - 7 : 0;
    const unsigned count = best - offset + 1;  // bytes offset..best
    mask = count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    if (best >= 4 && offset <= 2) mask &= ~(std::uint64_t{0xFF} << (8 * (2 - offset)));
    scan_bytes = load_le64(scan + offset) & mask;
  };
  set_filter();

  // Looks at candidate c; true when the search is done (a nice match).
  // Invariants: best >= 2; the filter is set for best; candidates come newest
  // first, so of equally long matches the nearest wins.
  auto examine = [&](unsigned c) {
    if (((load_le64(window + c + offset) ^ scan_bytes) & mask) != 0) return false;
    const unsigned len = match_length(scan, window + c);
    if (len <= best) return false;
    match_start = c;
    best = len;
    if (len >= nice_length) return true;
    set_filter();
    return false;
  };

  // Invariants: `word` is the link word of the candidate `cand` it was
  // loaded at; the first candidate is looked at whatever its distance, the
  // later ones only while above the limit. The lanes of a word stay true to
  // the chain as far as they go above the limit: a position that near has
  // not been inserted again since, so no link the word was made from has
  // changed. The word of the last lane's candidate is loaded before that
  // candidate is looked at, so the next loads overlap with the comparisons.
  // Positions fit an int, and a step past position 0 gives a negative one.
  const int bound = static_cast<int>(limit);
  int cand = static_cast<int>(cur_match);
  // Steps to the candidate in lane `lane` of `word`; false when the chain or
  // the budget ends there.
  auto step = [&](std::uint64_t word, unsigned lane) {
    cand -= static_cast<int>((word >> (lane * kLaneBits)) & kLaneMask);
    return cand > bound && --chain_length != 0;
  };
  for (;;) {
    const std::uint64_t word = links[static_cast<unsigned>(cand) & kWindowMask];
    if (examine(static_cast<unsigned>(cand))) break;
    static_assert(kChainLanes == 4);
    if (!step(word, 0) || examine(static_cast<unsigned>(cand))) break;
    if (!step(word, 1) || examine(static_cast<unsigned>(cand))) break;
    if (!step(word, 2) || examine(static_cast<unsigned>(cand))) break;
    if (!step(word, 3)) break;
  }
  return best;
}

class MatchFinder {
 public:
  // Starts an entry: clears the hash heads and the window, reads the first
  // input. Returns the cursor of the first position.
  MatchCursor match_init(const WindowBuffers& buffers, DeflateIo& io);

  // Slides the window when the current position has reached kSlideAt and
  // reads input until the lookahead is kMinLookahead again or the input ends.
  MatchCursor refill_window(MatchCursor c);

  const WindowBuffers& buffers() const { return buffers_; }
  // The entry offset of window position 0: grows by kWindowHalf per slide.
  std::uint64_t window_base() const { return window_base_; }

 private:
  MatchCursor slide(MatchCursor c);

  WindowBuffers buffers_{};
  DeflateIo* io_ = nullptr;
  bool eof_ = false;
  std::uint64_t window_base_ = 0;
};

}  // namespace quillo::archive::deflate_internal
