// The one-thread compressor is the reference: with any thread count and any
// segment size, every level must write the very same bytes and report the
// same results. Segments here are small, so that a few hundred KiB of input
// cross many segment starts, warm-ups and resynchronisations.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "archive/deflate/deflate.h"
#include "test_support.h"

namespace quillo::archive::test {
namespace {

Compressed compress_threaded(const Bytes& input, int level, unsigned threads,
                             std::size_t segment_size, Deflater& deflater) {
  deflater.SetSegmentSize(segment_size);
  MemoryIo io(input);
  Compressed c;
  c.result = deflater.deflate(level, io, threads);
  c.data = io.output();
  return c;
}

void expect_same(const Compressed& one, const Compressed& many) {
  EXPECT_EQ(many.result.CompressedSize, one.result.CompressedSize);
  EXPECT_EQ(many.result.CompressionMethod, one.result.CompressionMethod);
  EXPECT_EQ(many.result.InternalAttributes, one.result.InternalAttributes);
  EXPECT_EQ(many.result.GeneralPurposeFlags, one.result.GeneralPurposeFlags);
  ASSERT_EQ(many.data.size(), one.data.size());
  EXPECT_TRUE(many.data == one.data) << "the outputs differ";
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A long stretch of one pattern whose parse steps by whole 258-byte matches:
// a worker that starts inside it is out of step with the true parse until the
// pattern ends, so its records are useless there and must be ignored.
Bytes never_in_step(std::size_t n) {
  Bytes b = portuguese_text(5000, 21);
  const Bytes run = repeated_byte(n, 'Z');
  b.insert(b.end(), run.begin(), run.end());
  const Bytes tail = portuguese_text(5000, 22);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Text whose repeats are placed so that long matches start just before every
// multiple of the segment size and run across it.
Bytes straddling_matches(std::size_t n, std::size_t segment) {
  const Bytes phrase = portuguese_text(600, 31);
  Bytes b = random_bytes(n, 32);
  for (std::size_t s = segment; s + 400 < n; s += segment) {
    std::copy(phrase.begin(), phrase.begin() + 500,
              b.begin() + static_cast<std::ptrdiff_t>(s - 200));
  }
  return b;
}

// Bytes below 32 in a de Bruijn order of three-byte words (B(32, 3)),
// repeated: each word, and so each hash (three 5-bit bytes side by side),
// occurs once every 32,768 bytes, so every chain head lies beyond the distance
// limit and the lazy loop makes no search at all. The calling thread must
// still move from segment to segment (and keep its read-ahead bounded).
Bytes never_searched(std::size_t n) {
  constexpr int k = 32;
  constexpr int order = 3;
  std::vector<int> a(k * order, 0);
  Bytes cycle;
  // The Lyndon-word construction of the de Bruijn sequence.
  std::function<void(int, int)> build = [&](int t, int p) {
    if (t > order) {
      if (order % p == 0) {
        for (int i = 1; i <= p; i++) cycle.push_back(static_cast<std::uint8_t>(a[i]));
      }
      return;
    }
    a[t] = a[t - p];
    build(t + 1, p);
    for (int j = a[t - p] + 1; j < k; j++) {
      a[t] = j;
      build(t + 1, t);
    }
  };
  build(1, 1);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), cycle.begin(), cycle.end());
  b.resize(n);
  return b;
}

struct InputCase {
  std::string name;
  std::function<Bytes()> make;
};

const std::vector<InputCase>& input_cases() {
  static const std::vector<InputCase> cases = {
      {"empty", [] { return Bytes{}; }},
      {"one_byte", [] { return bytes_of("q"); }},
      {"bytes_258", [] { return portuguese_text(258, 1); }},
      {"bytes_32768", [] { return portuguese_text(32768, 2); }},
      {"bytes_65274", [] { return table_records(65274, 3); }},
      {"bytes_65535", [] { return table_records(65535, 4); }},
      {"bytes_65536", [] { return table_records(65536, 5); }},
      {"bytes_65537", [] { return table_records(65537, 6); }},
      {"database_records", [] { return table_records(600000, 7); }},
      {"text", [] { return portuguese_text(400000, 8); }},
      {"binary", [] { return binary_structs(300000, 9); }},
      {"random", [] { return random_bytes(250000, 10); }},
      {"random_without_matches", [] { return random_without_repeats(150000, 11); }},
      {"run_of_one_byte", [] { return repeated_byte(300000, 'A'); }},
      {"never_in_step", [] { return never_in_step(260000); }},
      {"straddling_matches", [] { return straddling_matches(300000, 4096); }},
      {"never_searched", [] { return never_searched(200000); }},
      {"text_random_text",
       [] {
         return concat(
             {portuguese_text(70000, 12), random_bytes(90000, 13), portuguese_text(150000, 14)});
       }},
  };
  return cases;
}

class deflate_threads_test : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {};

TEST_P(deflate_threads_test, writes_the_one_thread_bytes) {
  const auto& [case_index, level] = GetParam();
  const Bytes input = input_cases()[case_index].make();
  Deflater reference;
  const Compressed one = compress(reference, input, level);
  if (one.result.CompressionMethod == 8) {
    ASSERT_EQ(zlib_inflate(one.data, input.size()), input);
  }

  // One Deflater for all runs, as the writer keeps one for a whole zip run.
  Deflater deflater;
  for (unsigned threads : {2u, 3u, 8u}) {
    for (std::size_t segment : {std::size_t{1024}, std::size_t{4096}, std::size_t{50000}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", segment " + std::to_string(segment));
      const Compressed many = compress_threaded(input, level, threads, segment, deflater);
      expect_same(one, many);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    inputs_by_level, deflate_threads_test,
    ::testing::Combine(::testing::Range<std::size_t>(0, input_cases().size()),
                       ::testing::Range(1, 10)),
    [](const ::testing::TestParamInfo<std::tuple<std::size_t, int>>& param_info) {
      return input_cases()[std::get<0>(param_info.param)].name + "_level_" +
             std::to_string(std::get<1>(param_info.param));
    });

TEST(deflate_threads, workers_do_the_searching_on_ordinary_data) {
  // The byte comparisons above would also pass if no record were ever used;
  // here most searches must come from the workers, and every worker must run
  // the start hook (where the writer lowers its priority).
  const Bytes input = table_records(2 << 20, 40);
  Deflater deflater;
  std::atomic<int> started{0};
  deflater.SetWorkerStart([&started] { started++; });
  const Compressed one = compress(input, 6);
  const Compressed many = compress_threaded(input, 6, 3, 64 << 10, deflater);
  expect_same(one, many);
  EXPECT_EQ(started.load(), 2);
  // How many depends on how the threads were scheduled, but with segments
  // prepared ahead for them the workers always get some.
  EXPECT_GT(deflater.SearchesTakenAhead(), 0u);
}

TEST(deflate_threads, the_de_bruijn_input_repeats_every_word_exactly_32768_bytes_back) {
  // What never_searched promises, checked, so that its case above tests what
  // its name says.
  const Bytes b = never_searched(3 * 32768);
  for (std::size_t p = 32768; p + 2 < b.size(); p += 997) {
    EXPECT_TRUE(std::equal(b.begin() + static_cast<std::ptrdiff_t>(p - 32768),
                           b.begin() + static_cast<std::ptrdiff_t>(p - 32768 + 3),
                           b.begin() + static_cast<std::ptrdiff_t>(p)));
  }
  std::vector<bool> seen(32768, false);
  for (std::size_t p = 0; p < 32768; p++) {
    const unsigned word = b[p] * 1024u + b[p + 1] * 32u + b[p + 2];
    ASSERT_LT(word, 32768u);
    EXPECT_FALSE(seen[word]) << "word at " << p << " occurs twice in one period";
    seen[word] = true;
  }
}

TEST(deflate_threads, greedy_levels_and_one_thread_take_nothing_ahead) {
  const Bytes input = table_records(1 << 20, 41);
  Deflater deflater;
  std::atomic<int> started{0};
  deflater.SetWorkerStart([&started] { started++; });
  compress_threaded(input, 2, 4, 4096, deflater);
  EXPECT_EQ(deflater.SearchesTakenAhead(), 0u);
  compress_threaded(input, 6, 1, 4096, deflater);
  EXPECT_EQ(deflater.SearchesTakenAhead(), 0u);
  EXPECT_EQ(started.load(), 0);
}

TEST(deflate_threads, a_failing_write_stops_the_workers_and_the_next_entry_is_right) {
  // An error of WriteOutput passes through; the workers must be stopped and
  // joined, and the same Deflater must then compress the next entry exactly.
  struct FailingIo : MemoryIo {
    using MemoryIo::MemoryIo;
    void WriteOutput(const std::uint8_t*, std::uint32_t) override {
      throw std::runtime_error("disk full");
    }
  };
  const Bytes input = portuguese_text(1 << 20, 42);
  Deflater deflater;
  deflater.SetSegmentSize(8192);
  FailingIo failing(input);
  EXPECT_THROW(deflater.deflate(7, failing, 2), std::runtime_error);

  const Compressed one = compress(input, 7);
  expect_same(one, compress_threaded(input, 7, 2, 8192, deflater));
}

}  // namespace
}  // namespace quillo::archive::test
