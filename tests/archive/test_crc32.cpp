// Both ways of computing CRC-32 against zlib's crc32, over lengths around
// every boundary of the folding (16-byte lanes, 64-byte rounds), every
// alignment of the start, and values carried from one call to the next.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive/crc32_fold.h"
#include "archive/records.h"

namespace quillo::archive {
namespace {

using Update = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

struct CrcPath {
  const char* name;
  Update update;
};

std::uint32_t ThroughUpdateCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t count) {
  return UpdateCrc(crc, p, count);
}

const CrcPath kPaths[] = {
    {"tables", detail::UpdateCrcByTables},
    {"folding", detail::UpdateCrcByFolding},
    {"UpdateCrc", ThroughUpdateCrc},
};

std::vector<std::uint8_t> Noise(std::size_t size) {
  std::mt19937 generator(12345);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

std::uint32_t ZlibCrc(const std::uint8_t* p, std::size_t count) {
  return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(count)));
}

class crc32_test : public ::testing::TestWithParam<CrcPath> {};

TEST_P(crc32_test, matches_zlib_at_every_length_and_alignment) {
  const std::vector<std::uint8_t> data = Noise(70000);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511u, 512u, 513u, 4095u, 4096u, 32768u, 65534u, 65536u, 69000u}) {
    lengths.push_back(n);
  }
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t n : lengths) {
      const std::uint8_t* p = data.data() + offset;
      ASSERT_EQ(~GetParam().update(kCrcStart, p, n), ZlibCrc(p, n))
          << "length " << n << ", offset " << offset;
    }
  }
}

TEST_P(crc32_test, running_value_carries_across_pieces) {
  const std::vector<std::uint8_t> data = Noise(200000);
  const std::uint32_t whole = ZlibCrc(data.data(), data.size());
  for (std::size_t piece : {1u, 7u, 16u, 63u, 64u, 65u, 1000u, 65534u}) {
    std::uint32_t crc = kCrcStart;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      crc = GetParam().update(crc, data.data() + at, std::min(piece, data.size() - at));
    }
    EXPECT_EQ(~crc, whole) << "pieces of " << piece;
  }
}

TEST_P(crc32_test, runs_of_one_byte_value) {
  // All zeros and all ones are where a wrong constant often goes unnoticed
  // by random data alone.
  for (std::uint8_t value : {0x00, 0xFF, 0x80}) {
    const std::vector<std::uint8_t> data(1000, value);
    for (std::size_t n : {64u, 80u, 128u, 1000u}) {
      EXPECT_EQ(~GetParam().update(kCrcStart, data.data(), n), ZlibCrc(data.data(), n))
          << "value " << int{value} << ", length " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(paths, crc32_test, ::testing::ValuesIn(kPaths),
                         [](const auto& path) { return std::string(path.param.name); });

TEST(crc32_choice_test, folding_is_chosen_where_the_processor_has_it) {
#if defined(__x86_64__)
  // A machine without PCLMULQDQ runs the tables, which the tests above hold too.
  EXPECT_EQ(detail::CrcFoldingSupported(),
            __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"));
#else
  EXPECT_FALSE(detail::CrcFoldingSupported());
#endif
}

}  // namespace
}  // namespace quillo::archive
