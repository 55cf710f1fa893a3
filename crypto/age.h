#pragma once

// Sealing a file for one reader in the age v1 format (age-encryption.org/v1):
// an X25519 recipient stanza wraps a random file key, and the payload is
// sealed with ChaCha20-Poly1305 in chunks of 64 KiB. Anyone holding the
// recipient's secret key opens the result with the standard `age` tool; no one
// else can, the sender included. Built on libsodium.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/exception.h"

namespace quillo::crypto {

// A key that is not a recipient, a file that cannot be read or written, or a
// sealer used out of order. The message is in Portuguese, ready to be shown.
class SealError : public quillo::Exception {
 public:
  using quillo::Exception::Exception;
};

// An X25519 public key, the one reader a file is sealed to.
struct AgeRecipient {
  std::array<std::uint8_t, 32> key{};
  bool operator==(const AgeRecipient&) const = default;
};

// Reads a recipient in its text form, "age1" and 58 more lower-case
// characters (Bech32 with the original checksum). Anything else throws a
// SealError whose message completes a sentence that begins with the setting's
// name: "... não é uma chave pública age válida (age1…): <why>".
AgeRecipient ParseAgeRecipient(const std::string& text);
// The text form of a recipient, as age-keygen prints it.
std::string FormatAgeRecipient(const AgeRecipient& recipient);

// Plaintext goes into the sealer in chunks of this size; only the last may be
// shorter.
inline constexpr std::size_t kAgeChunkSize = 64 * 1024;
// Each sealed chunk is its plaintext and an authentication tag.
inline constexpr std::size_t kAgeTagSize = 16;
// The payload starts with a nonce of its own.
inline constexpr std::size_t kAgeNonceSize = 16;
// The text header for one X25519 recipient always has this length.
inline constexpr std::int64_t kAgeHeaderSize = 168;

// The size of the sealed file for a plaintext of `plainSize` bytes: the
// header, the payload nonce, the plaintext and one tag per chunk (an empty
// plaintext still has one, empty, chunk).
std::int64_t AgeSealedSize(std::int64_t plainSize, std::int64_t headerSize = kAgeHeaderSize);

// Fills a buffer with secret random bytes.
using RandomFill = std::function<void(std::uint8_t* out, std::size_t size)>;

// Seals one stream. Construction draws the file key, the ephemeral X25519
// secret and the payload nonce and builds the header; the bytes to write
// first are Prefix(), then the result of Seal() for each chunk in turn.
class AgeSealer {
 public:
  // Randomness from the system (libsodium's randombytes_buf).
  explicit AgeSealer(const AgeRecipient& recipient);
  // Randomness from `random`, asked in this order: the file key (16 bytes),
  // the ephemeral secret (32), the payload nonce (16). Only tests that check
  // known answers have reason to pass anything but the system's source.
  AgeSealer(const AgeRecipient& recipient, const RandomFill& random);
  ~AgeSealer();
  AgeSealer(const AgeSealer&) = delete;
  AgeSealer& operator=(const AgeSealer&) = delete;

  // The text header followed by the payload nonce: the sealed file's first
  // bytes.
  const std::string& Prefix() const { return prefix_; }
  std::int64_t HeaderSize() const {
    return static_cast<std::int64_t>(prefix_.size() - kAgeNonceSize);
  }

  // Seals the next chunk into `out` (at least chunk.size() + kAgeTagSize
  // bytes) and returns the count written. Every chunk but the last holds
  // exactly kAgeChunkSize bytes; the last holds 1 to kAgeChunkSize bytes, or
  // none when it is also the first (an empty plaintext). Nothing may follow
  // the last. Breaking these rules throws SealError: the result would not open.
  std::size_t Seal(std::span<const std::uint8_t> chunk, bool last, std::span<std::uint8_t> out);
  bool Finished() const { return finished_; }

 private:
  std::string prefix_;
  std::array<std::uint8_t, 32> payloadKey_{};
  std::uint64_t counter_ = 0;
  bool finished_ = false;
};

// Seals the file at `plainPath` into a new file at `sealedPath` and returns
// the sealed size. The new file must not exist; it is created for its owner
// alone (0600 on POSIX) without following a link, and removed again when
// sealing fails. Throws SealError, with the path, when a file cannot be read
// or written.
std::int64_t SealFile(const std::string& plainPath, const std::string& sealedPath,
                      const AgeRecipient& recipient);

}  // namespace quillo::crypto
