// The match finder keeps its chains as link words of several steps each, so
// that a search waits for one load per four candidates rather than one per
// candidate. Whatever the layout, every search must meet the candidates a
// plain chain of one link per position gives, in the same order and under the
// same budget and distance limit. These tests hold each search against such a
// plain walk, written out byte by byte, over inputs that make long chains,
// chains reaching past the distance limit, positions coming round the ring of
// links again, gaps where positions are not inserted, and, in the sliding
// window, many slides.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive/deflate/match_finder.h"
#include "test_support.h"

namespace quillo::archive::test {
namespace {

using namespace deflate_internal;

// Chains of one link per position over the whole input, with absolute
// positions, searched as the classic algorithm states it.
class PlainChains {
 public:
  explicit PlainChains(const Bytes& input) : data_(input), prev_(kWindowHalf), head_(kHashSize) {
    data_.resize(input.size() + kMaxMatch + kWindowSlack);  // zeros past the input
  }

  // Inserts `pos`; returns the previous head of its chain (0 for none).
  unsigned insert(unsigned pos) {
    const unsigned h =
        ((unsigned{data_[pos]} << 10) ^ (unsigned{data_[pos + 1]} << 5) ^ data_[pos + 2]) &
        kHashMask;
    const unsigned old = head_[h];
    prev_[pos & kWindowMask] = old;
    head_[h] = pos;
    return old;
  }

  struct Found {
    unsigned length;
    unsigned start;  // meaningful when length > the carried length
  };

  Found search(const LevelConfig& config, unsigned cur, unsigned s, unsigned prev_length) const {
    unsigned chain = config.max_chain;
    if (prev_length >= config.good_length) chain >>= 2;
    const unsigned limit = s > kMaxDistance ? s - kMaxDistance : 0;
    Found found{prev_length, 0};
    const std::uint8_t* const scan = &data_[s];
    do {
      const std::uint8_t* const m = &data_[cur];
      const unsigned best = found.length;
      if (m[best - 1] == scan[best - 1] && m[best] == scan[best] && m[0] == scan[0] &&
          m[1] == scan[1]) {
        // The third byte is taken as equal, as equal hashes imply.
        unsigned len = 3;
        while (len < kMaxMatch && m[len] == scan[len]) len++;
        if (len > best) {
          found = {len, cur};
          if (len >= config.nice_length) break;
        }
      }
      cur = prev_[cur & kWindowMask];
    } while (cur > limit && --chain != 0);
    return found;
  }

 private:
  Bytes data_;
  std::vector<std::uint32_t> prev_;
  std::vector<std::uint32_t> head_;
};

// Random bytes of a four-letter alphabet: many positions share a hash, so the
// chains are long and the budget ends most searches.
Bytes four_letters(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>('a' + rng() % 4);
  return b;
}

// A random block repeated at a period near the greatest distance, so that
// matches sit right at the distance limit and just past it; some bytes of
// each copy are changed so that the chains hold nearer candidates too.
Bytes repeated_at(std::size_t period, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const Bytes block = four_letters(period, seed);
  Bytes b;
  while (b.size() < n) {
    b.insert(b.end(), block.begin(), block.end());
    for (int i = 0; i < 64; i++) b[b.size() - 1 - rng() % period] ^= 1;
  }
  b.resize(n);
  return b;
}

// Runs of one byte between stretches of records: long matches that reach the
// nice length at once, next to ordinary ones.
Bytes runs_and_records(std::size_t n, std::uint32_t seed) {
  Bytes b;
  const Bytes records = table_records(n, seed);
  for (std::size_t at = 0; b.size() < n; at += 3000) {
    b.insert(b.end(), records.begin() + static_cast<std::ptrdiff_t>(at % (n - 3000)),
             records.begin() + static_cast<std::ptrdiff_t>(at % (n - 3000) + 3000));
    b.insert(b.end(), 700 + at % 500, static_cast<std::uint8_t>(at % 3));
  }
  b.resize(n);
  return b;
}

struct SearchCase {
  std::string name;
  Bytes input;
  int level;
  unsigned search_every;  // positions between searches, to bound the test's work
  bool gaps;              // leave stretches out of the chains, as the greedy levels do
};

std::vector<SearchCase> search_cases() {
  const std::size_t n = 170000;
  return {
      {"records_level_6", table_records(n, 1), 6, 2, false},
      {"records_level_9_gaps", table_records(n, 2), 9, 17, true},
      {"four_letters_level_4", four_letters(n, 3), 4, 1, false},
      {"four_letters_level_8", four_letters(n, 4), 8, 29, false},
      {"four_letters_level_2_gaps", four_letters(n, 5), 2, 1, true},
      {"period_32506_level_6", repeated_at(kMaxDistance, n, 6), 6, 3, false},
      {"period_32507_level_7", repeated_at(kMaxDistance + 1, n, 7), 7, 7, false},
      {"period_32768_level_5_gaps", repeated_at(kWindowHalf, n, 8), 5, 2, true},
      {"runs_level_9", runs_and_records(n, 9), 9, 17, false},
      {"runs_level_1_gaps", runs_and_records(n, 10), 1, 1, true},
  };
}

// Whether the chains skip absolute position `pos`: stretches of a few hundred
// positions, as after the long matches of the greedy levels.
bool left_out(const SearchCase& c, std::uint64_t pos) {
  return c.gaps && pos % 1009 < 250;
}

constexpr unsigned kCarried[] = {2, 3, 8, 40};
constexpr unsigned kNoStart = 0xFFFFFFFF;

class match_search_test : public ::testing::TestWithParam<SearchCase> {};

// Searches at every `c.search_every`-th position of a worker's linear buffer
// and holds each against the plain chains; returns the number of searches.
unsigned check_linear_buffer(const SearchCase& c) {
  const LevelConfig& config = pack_level_table[c.level];
  Bytes data = c.input;
  const auto n = static_cast<unsigned>(data.size());
  data.resize(n + kMaxMatch + kWindowSlack);
  std::vector<std::uint64_t> links(kWindowHalf, ~std::uint64_t{0});
  std::vector<std::uint32_t> head(kHashSize);
  const LinearBuffers b{data.data(), links.data(), head.data()};
  PlainChains plain(c.input);

  // Position 0 stands for no position, so insertion starts at 1.
  unsigned ins_h = hash_roll(hash_roll(0, data[1]), data[2]);
  unsigned searches = 0;
  for (unsigned s = 1; s + kMinMatch <= n; s++) {
    if (left_out(c, s)) {
      ins_h = hash_roll(data[s + 1], data[s + 2]);
      continue;
    }
    const unsigned hash_head = hash_insert(b, ins_h, s);
    const unsigned plain_head = plain.insert(s);
    EXPECT_EQ(hash_head, plain_head) << "at " << s;
    if (hash_head != plain_head) return searches;
    if (hash_head == 0 || s - hash_head > kMaxDistance || s + kMaxMatch > n) continue;
    if (s % c.search_every != 0) continue;
    for (const unsigned carried : kCarried) {
      unsigned start = kNoStart;
      const unsigned length = match_search(b, config, hash_head, s, carried, start);
      const PlainChains::Found want = plain.search(config, hash_head, s, carried);
      EXPECT_EQ(length, want.length) << "at " << s << ", carried " << carried;
      EXPECT_EQ(start, want.length > carried ? want.start : kNoStart)
          << "at " << s << ", carried " << carried;
      if (length != want.length) return searches;
      searches++;
    }
  }
  return searches;
}

TEST_P(match_search_test, linear_buffer_meets_the_plain_chain_candidates) {
  EXPECT_GT(check_linear_buffer(GetParam()), 1000u);
}

// A worker's positions run past 65535, where the step from a chain's first
// position to "no position" no longer fits a lane. That step must still end
// the chain: here the position 65,536 back has the same first two bytes and a
// long match after the third, which differs, and no search may reach it.
TEST(match_search_linear, a_chain_whose_start_is_out_of_lane_reach_ends_there) {
  Bytes input = four_letters(67000, 11);
  auto put = [&input](unsigned at, const std::string& text) {
    std::copy(text.begin(), text.end(), input.begin() + at);
  };
  const std::string tail = "0123456789ABCDEFGHIJ";
  put(65536, "QRX" + tail);
  put(66536, "QRSy");  // the first QRS: no position before it in its chain
  put(66546, "QRS" + tail);
  const unsigned searches = check_linear_buffer({"out_of_reach", input, 6, 1, false});
  EXPECT_GT(searches, 1000u);
}

TEST_P(match_search_test, sliding_window_meets_the_plain_chain_candidates) {
  const SearchCase& c = GetParam();
  const LevelConfig& config = pack_level_table[c.level];
  std::vector<std::uint8_t> window(kWindowSize + kWindowSlack);
  std::vector<std::uint64_t> links(kWindowHalf, ~std::uint64_t{0});
  std::vector<std::uint16_t> head(kHashSize);
  MemoryIo io(c.input);
  MatchFinder finder;
  MatchCursor cursor = finder.match_init({window.data(), links.data(), head.data()}, io);
  const WindowBuffers b = finder.buffers();
  PlainChains plain(c.input);

  unsigned searches = 0;
  unsigned slides = 0;
  std::uint64_t base = 0;
  while (cursor.lookahead >= kMinMatch) {
    const std::uint64_t abs = finder.window_base() + cursor.strstart;
    if (left_out(c, abs)) {
      cursor.ins_h = hash_roll(b.window[cursor.strstart + 1], b.window[cursor.strstart + 2]);
    } else {
      const unsigned hash_head = hash_insert(b, cursor.ins_h, cursor.strstart);
      const unsigned plain_head = plain.insert(static_cast<unsigned>(abs));
      // A head that left the window is no position there.
      ASSERT_EQ(hash_head,
                plain_head > finder.window_base() ? plain_head - finder.window_base() : 0)
          << "at " << abs;
      // Only where every byte a search compares is input.
      if (hash_head != 0 && cursor.strstart - hash_head <= kMaxDistance &&
          cursor.lookahead >= kMinLookahead && abs % c.search_every == 0) {
        for (const unsigned carried : kCarried) {
          unsigned start = kNoStart;
          const unsigned length =
              match_search(b, config, hash_head, cursor.strstart, carried, start);
          const PlainChains::Found want =
              plain.search(config, plain_head, static_cast<unsigned>(abs), carried);
          ASSERT_EQ(length, want.length) << "at " << abs << ", carried " << carried;
          ASSERT_EQ(start == kNoStart ? kNoStart : finder.window_base() + start,
                    want.length > carried ? want.start : kNoStart)
              << "at " << abs << ", carried " << carried;
          searches++;
        }
      }
    }
    cursor.strstart++;
    cursor.lookahead--;
    if (cursor.lookahead < kMinLookahead) cursor = finder.refill_window(cursor);
    if (finder.window_base() != base) {
      base = finder.window_base();
      slides++;
    }
  }
  EXPECT_GT(searches, 1000u);
  EXPECT_GE(slides, 3u);
}

INSTANTIATE_TEST_SUITE_P(inputs, match_search_test, ::testing::ValuesIn(search_cases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace quillo::archive::test
