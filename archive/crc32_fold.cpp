// CRC-32 by folding: the data is taken 16 bytes at a time as polynomials over
// GF(2), and four 128-bit accumulators are each multiplied by x^512 modulo the
// CRC polynomial (carry-less) and added to the next 64 bytes, so that the
// processor's multiplier, not a chain of table look-ups, sets the pace. What
// is left is folded to 128 bits, then to 32 by a Barrett reduction. The
// constants are powers of x modulo the bit-reflected polynomial 0x1DB710641,
// as the method's published description (Gopal et al., Intel, 2009) gives them.

#include "archive/crc32_fold.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QUILLO_CRC_FOLDING 1
#include <immintrin.h>
#endif

namespace quillo::archive::detail {

#ifdef QUILLO_CRC_FOLDING
namespace {

// Below this many bytes the set-up of the folding costs more than it saves.
constexpr std::size_t kMinFoldBytes = 64;

// x^(4*128+32) and x^(4*128-32) mod P: one step of the four-lane fold.
constexpr long long kFold4Low = 0x0154442bd4;
constexpr long long kFold4High = 0x01c6e41596;
// x^(128+32) and x^(128-32) mod P: one step of the single-lane fold.
constexpr long long kFold1Low = 0x01751997d0;
constexpr long long kFold1High = 0x00ccaa009e;
// x^64 mod P: 64 bits down to 32.
constexpr long long kFold64 = 0x0163cd6124;
// The polynomial and its Barrett constant floor(x^64 / P), both reflected.
constexpr long long kPolynomial = 0x01db710641;
constexpr long long kBarrett = 0x01f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i accumulator, __m128i constants,
                                                             __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(accumulator, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(accumulator, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// `count` is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldBlocks(std::uint32_t crc,
                                                                  const std::uint8_t* p,
                                                                  std::size_t count) {
  const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
  const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; p += 64, count -= 64) {
    x1 = Fold(x1, fold4, Load(p));
    x2 = Fold(x2, fold4, Load(p + 16));
    x3 = Fold(x3, fold4, Load(p + 32));
    x4 = Fold(x4, fold4, Load(p + 48));
  }
  x1 = Fold(x1, fold1, x2);
  x1 = Fold(x1, fold1, x3);
  x1 = Fold(x1, fold1, x4);
  for (; count >= 16; p += 16, count -= 16) x1 = Fold(x1, fold1, Load(p));

  // 128 bits to 64: the low half times x^(128-32) mod P, added to the high.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x10), _mm_srli_si128(x1, 8));
  // 64 bits to 32.
  const __m128i fold64 = _mm_set_epi64x(0, kFold64);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00),
                     _mm_srli_si128(x1, 4));
  // Barrett reduction: the remainder without a division.
  const __m128i barrett = _mm_set_epi64x(kBarrett, kPolynomial);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

}  // namespace

bool CrcFoldingSupported() {
  static const bool supported =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

std::uint32_t UpdateCrcByFolding(std::uint32_t runningCrc, const std::uint8_t* p,
                                 std::size_t count) {
  if (count < kMinFoldBytes) return UpdateCrcByTables(runningCrc, p, count);
  const std::size_t folded = count & ~std::size_t{15};
  const std::uint32_t crc = FoldBlocks(runningCrc, p, folded);
  return UpdateCrcByTables(crc, p + folded, count - folded);
}

#else

bool CrcFoldingSupported() {
  return false;
}

std::uint32_t UpdateCrcByFolding(std::uint32_t runningCrc, const std::uint8_t* p,
                                 std::size_t count) {
  return UpdateCrcByTables(runningCrc, p, count);
}

#endif

}  // namespace quillo::archive::detail
