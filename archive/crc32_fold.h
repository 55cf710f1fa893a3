#pragma once

// The two ways UpdateCrc computes a CRC-32: eight tables of 256 values (any
// processor), and folding 64 bytes at a time with carry-less multiplication
// (x86 processors with PCLMULQDQ and SSE4.1), chosen once at run time. Both
// take and return the running value as UpdateCrc does; tests hold each
// against zlib.

#include <cstddef>
#include <cstdint>

namespace quillo::archive::detail {

std::uint32_t UpdateCrcByTables(std::uint32_t runningCrc, const std::uint8_t* p, std::size_t count);

// True when this processor can run UpdateCrcByFolding.
bool CrcFoldingSupported();

// Only where CrcFoldingSupported(); inputs too short to fold go to the tables.
std::uint32_t UpdateCrcByFolding(std::uint32_t runningCrc, const std::uint8_t* p,
                                 std::size_t count);

}  // namespace quillo::archive::detail
