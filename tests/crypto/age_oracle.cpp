/*
 * Drives the age command-line tools for the crypto tests. The constructor runs age-keygen to write
 * a key file in the given temp folder, then parses the public key line into a recipient, which
 * Recipient hands out. Open reuses that same key file to decrypt through the shell, redirecting
 * the output into the plain path. WritePatternFile is separate and makes repeatable test input.
 */
#include "tests/crypto/age_oracle.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace quillo::crypto::testing {

using quillo::testing::CommandResult;
using quillo::testing::RunShell;

AgeOracle::AgeOracle(const quillo::testing::TempFolder& folder) : keyPath_(folder / "key.txt") {
  const CommandResult made = RunShell("age-keygen -o '" + keyPath_ + "'");
  if (made.exitCode != 0)
    throw std::runtime_error("age-keygen failed (is Debian's age installed?): " + made.output);
  // age-keygen writes "# public key: age1..." above the secret key.
  const std::string text = quillo::testing::ReadFileText(quillo::testing::Utf8Path(keyPath_));
  const std::string marker = "# public key: ";
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no public key in " + keyPath_);
  const std::size_t start = at + marker.size();
  // When no newline follows the key, find returns npos and substr keeps the rest of the text.
  recipient_ = ParseAgeRecipient(text.substr(start, text.find('\n', start) - start));
}

CommandResult AgeOracle::Open(const std::string& sealedPath, const std::string& plainPath) const {
  return RunShell("age -d -i '" + keyPath_ + "' '" + sealedPath + "' > '" + plainPath + "'");
}

void WritePatternFile(const std::string& path, std::int64_t size, std::uint32_t seed) {
  std::ofstream out(quillo::testing::Utf8Path(path), std::ios::binary | std::ios::trunc);
  std::vector<char> piece(1 << 20);
  // The state carries over from one piece to the next, so each piece continues the sequence
  // instead of repeating it.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::int64_t left = size; left > 0;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(left, piece.size()));
    for (std::size_t i = 0; i < count; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      piece[i] = static_cast<char>(state);
    }
    out.write(piece.data(), static_cast<std::streamsize>(count));
    left -= static_cast<std::int64_t>(count);
  }
  // A failed write sets the stream's error state, which stays set, so this one check after the
  // loop catches any earlier failure.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace quillo::crypto::testing
