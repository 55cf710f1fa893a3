#pragma once

// The pieces the sealer is built from, open to the tests so that each can be
// checked on its own against published files: Bech32, unpadded Base64, HKDF,
// the X25519 stanza, the header MAC and the payload's chunk nonces. The
// opening side (unwrap, open a chunk) exists for those checks only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::crypto::detail {

using Key = std::array<std::uint8_t, 32>;
using FileKey = std::array<std::uint8_t, 16>;
using ChunkNonce = std::array<std::uint8_t, 12>;

// Bech32 checksum constants: the original (BIP 173), which age uses, and
// Bech32m (BIP 350), which it does not.
inline constexpr std::uint32_t kBech32Constant = 1;
inline constexpr std::uint32_t kBech32mConstant = 0x2bc830a3;

struct Bech32 {
  std::string hrp;  // lower case
  std::vector<std::uint8_t> data;
};
// Text in all lower case from a human-readable part and bytes.
std::string EncodeBech32(std::string_view hrp, std::span<const std::uint8_t> data,
                         std::uint32_t constant = kBech32Constant);
// The same from 5-bit groups as they are, padding bits included.
std::string EncodeBech32Groups(std::string_view hrp, std::span<const std::uint8_t> groups,
                               std::uint32_t constant = kBech32Constant);
// Reads text in all lower or all upper case with the original checksum;
// nullopt for anything else.
std::optional<Bech32> DecodeBech32(std::string_view text);

// The standard alphabet without "=" padding.
std::string Base64(std::span<const std::uint8_t> bytes);
// nullopt unless `text` is canonical unpadded Base64.
std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text);

// HKDF-SHA-256 for one 32-byte block; an empty salt stands for 32 zero bytes.
Key Hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
         std::string_view info);

// The key that wraps the file key for an X25519 recipient.
Key X25519WrapKey(const Key& sharedSecret, const Key& ephemeralShare, const Key& recipient);

// The MAC over the header text from its start up to and including "---".
Key HeaderMac(const FileKey& fileKey, std::string_view headerUpToMac);

// The payload's key, from the file key and the payload nonce.
Key PayloadKey(const FileKey& fileKey, std::span<const std::uint8_t, 16> payloadNonce);

// The nonce of chunk `counter`: the counter in 11 big-endian bytes, then 1 for
// the last chunk and 0 for the others.
ChunkNonce MakeChunkNonce(std::uint64_t counter, bool last);

// The file key in an X25519 stanza for the holder of `identity` (a secret
// key), given the stanza's share and body; nullopt when it is not theirs.
std::optional<FileKey> UnwrapX25519(const Key& identity, std::span<const std::uint8_t> share,
                                    std::span<const std::uint8_t> body);

// Opens one sealed chunk; nullopt when its tag does not match.
std::optional<std::vector<std::uint8_t>> OpenChunk(const Key& payloadKey, std::uint64_t counter,
                                                   bool last, std::span<const std::uint8_t> sealed);

}  // namespace quillo::crypto::detail
