// The compressor on random input at a random level, its input served in
// reads of a random size: zlib must inflate what it wrote back to the input
// exactly, and output it reports as stored must be the input itself. The
// same Deflater compresses every input of the process, as the writer's does
// for every entry of a run, so state left over from one entry is exercised
// too.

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
  static Deflater deflater;
  FuzzedDataProvider provider(data, size);
  const int level = provider.ConsumeIntegralInRange<int>(1, 9);
  // Mostly whole reads; sometimes short ones, as a slow source gives.
  const std::uint32_t maxRead =
      provider.ConsumeBool() ? 0xFFFFFFFF : provider.ConsumeIntegralInRange<std::uint32_t>(1, 5000);
  // Inputs beyond the window and the block size come from small ones
  // repeated, with a counter byte between the copies so that the matches
  // break at places of the fuzzer's choice.
  const int copies = provider.ConsumeBool() ? 1 : provider.ConsumeIntegralInRange<int>(2, 400);
  const std::string piece = provider.ConsumeRemainingBytesAsString();
  std::string input;
  for (int i = 0; i < copies; ++i) {
    input += piece;
    if (copies > 1) input += static_cast<char>(i);
  }

  MemoryIo io(input, maxRead);
  const DeflateResult result = deflater.deflate(level, io);
  if (result.CompressedSize != io.Output().size()) {
    Fail("reported " + std::to_string(result.CompressedSize) + " compressed bytes, wrote " +
         std::to_string(io.Output().size()));
  }
  if (result.CompressionMethod == 0) {
    if (io.Output() != input) Fail("output reported as stored differs from the input");
  } else if (result.CompressionMethod == 8) {
    if (quillo::fuzz::ZlibInflate(io.Output(), input.size()) != input) {
      Fail("zlib inflates to something else than the input");
    }
  } else {
    Fail("method " + std::to_string(result.CompressionMethod));
  }
  return 0;
}
