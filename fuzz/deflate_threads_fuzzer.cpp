// The compressor with several threads against itself with one: on random
// input, at a random lazy level (the greedy ones never use the workers), with
// random segment sizes and thread counts, the bytes written and the results
// reported must be the one-thread ones exactly, and zlib must inflate them
// back to the input. Reads are whole until the end, as a file gives them.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/deflate/deflate.h"
#include "fuzz/fuzz_support.h"

namespace {

using quillo::archive::Deflater;
using quillo::archive::DeflateResult;
using quillo::fuzz::Fail;
using quillo::fuzz::MemoryIo;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Kept from input to input, as the writer keeps one for a whole run.
  static Deflater one;
  static Deflater many;
  FuzzedDataProvider provider(data, size);
  const int level = provider.ConsumeIntegralInRange<int>(4, 9);
  const unsigned threads = provider.ConsumeIntegralInRange<unsigned>(2, 4);
  const std::size_t segment = provider.ConsumeIntegralInRange<std::size_t>(1024, 70000);
  // Inputs many segments long come from small ones repeated, with a counter
  // byte between the copies so that matches break where the fuzzer chooses.
  const int copies = provider.ConsumeIntegralInRange<int>(1, 400);
  const std::string piece = provider.ConsumeRemainingBytesAsString();
  std::string input;
  for (int i = 0; i < copies; ++i) {
    input += piece;
    if (copies > 1) input += static_cast<char>(i);
  }

  MemoryIo oneIo(input);
  const DeflateResult expected = one.deflate(level, oneIo, 1);
  many.SetSegmentSize(segment);
  MemoryIo manyIo(input);
  const DeflateResult result = many.deflate(level, manyIo, threads);

  if (manyIo.Output() != oneIo.Output()) {
    Fail("level " + std::to_string(level) + ", " + std::to_string(threads) + " threads, segment " +
         std::to_string(segment) + ": the output differs from the one-thread output");
  }
  if (result.CompressedSize != expected.CompressedSize ||
      result.CompressionMethod != expected.CompressionMethod ||
      result.InternalAttributes != expected.InternalAttributes ||
      result.GeneralPurposeFlags != expected.GeneralPurposeFlags) {
    Fail("the results differ from the one-thread results");
  }
  if (result.CompressionMethod == 8 &&
      quillo::fuzz::ZlibInflate(manyIo.Output(), input.size()) != input) {
    Fail("zlib inflates to something else than the input");
  }
  return 0;
}
