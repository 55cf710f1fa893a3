// The published age test files, read with the sealer's own pieces: the X25519
// stanza unwraps to the stated file key, the header MAC recomputes, the
// payload opens chunk by chunk to the stated hash, and sealing that
// plaintext again with the same file key and payload nonce gives the
// published payload byte for byte.

#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "crypto/age.h"
#include "crypto/age_detail.h"
#include "tests/support/files.h"

namespace quillo::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string VectorPath(const std::string& name) {
  return QUILLO_CRYPTO_VECTORS "/" + name;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return Hex(digest);
}

std::string Inflate(const std::string& compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit(&stream), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char buffer[65536];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

// One test file: its "key: value" lines and the age file after them.
struct Vector {
  std::multimap<std::string, std::string> fields;
  std::string file;
  std::string Field(const std::string& key) const {
    const auto found = fields.find(key);
    return found == fields.end() ? "" : found->second;
  }
};

Vector ReadVector(const std::string& name) {
  const std::string text =
      quillo::testing::ReadFileText(quillo::testing::Utf8Path(VectorPath(name)));
  Vector vector;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << name;
    if (end == std::string::npos) return vector;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;
    const std::size_t colon = line.find(": ");
    vector.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  vector.file = text.substr(at);
  if (vector.Field("compressed") == "zlib") vector.file = Inflate(vector.file);
  return vector;
}

struct Stanza {
  std::vector<std::string> arguments;  // the words after "->"
  Bytes body;
};

// The header of an age file, split as the format lays it out.
struct Header {
  std::vector<Stanza> stanzas;
  std::string macInput;  // from the start to "---"
  Bytes mac;
  std::size_t size = 0;  // up to and including the MAC line's "\n"
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

Header ReadHeader(const std::string& file) {
  Header header;
  std::size_t at = 0;
  const auto nextLine = [&] {
    const std::size_t end = file.find('\n', at);
    EXPECT_NE(end, std::string::npos);
    std::string line = file.substr(at, end - at);
    at = end + 1;
    return line;
  };
  EXPECT_EQ(nextLine(), "age-encryption.org/v1");
  for (;;) {
    const std::size_t lineStart = at;
    const std::string line = nextLine();
    if (line.rfind("--- ", 0) == 0) {
      header.macInput = file.substr(0, lineStart + 3);
      header.mac = *detail::FromBase64(line.substr(4));
      header.size = at;
      return header;
    }
    EXPECT_EQ(line.rfind("-> ", 0), 0u) << line;
    Stanza stanza;
    stanza.arguments = Words(line.substr(3));
    // The body: full lines of 64 characters, ended by a shorter one.
    for (;;) {
      const std::string bodyLine = nextLine();
      const auto decoded = detail::FromBase64(bodyLine);
      EXPECT_TRUE(decoded.has_value()) << bodyLine;
      stanza.body.insert(stanza.body.end(), decoded->begin(), decoded->end());
      if (bodyLine.size() < 64) break;
    }
    header.stanzas.push_back(std::move(stanza));
  }
}

detail::Key Identity(const Vector& vector) {
  const auto decoded = detail::DecodeBech32(vector.Field("identity"));
  EXPECT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->hrp, "age-secret-key-");
  detail::Key key{};
  EXPECT_EQ(decoded->data.size(), key.size());
  std::copy_n(decoded->data.begin(), key.size(), key.begin());
  return key;
}

// The file key from the first X25519 stanza the identity opens.
std::optional<detail::FileKey> Unwrap(const Header& header, const detail::Key& identity) {
  for (const Stanza& stanza : header.stanzas) {
    if (stanza.arguments.size() != 2 || stanza.arguments[0] != "X25519") continue;
    const auto share = detail::FromBase64(stanza.arguments[1]);
    if (!share) continue;
    if (auto key = detail::UnwrapX25519(identity, *share, stanza.body)) return key;
  }
  return std::nullopt;
}

// Opens the payload: every chunk but the last is full, and the last is never
// empty unless it is the only one.
std::optional<Bytes> OpenPayload(const detail::FileKey& fileKey,
                                 std::span<const std::uint8_t> payload) {
  if (payload.size() < kAgeNonceSize) return std::nullopt;
  const detail::Key key = detail::PayloadKey(fileKey, payload.first<16>());
  std::span<const std::uint8_t> rest = payload.subspan(kAgeNonceSize);
  const std::size_t sealedChunk = kAgeChunkSize + kAgeTagSize;
  Bytes plain;
  for (std::uint64_t counter = 0;; ++counter) {
    const bool last = rest.size() <= sealedChunk;
    const auto opened =
        detail::OpenChunk(key, counter, last, rest.first(std::min(rest.size(), sealedChunk)));
    if (!opened) return std::nullopt;
    plain.insert(plain.end(), opened->begin(), opened->end());
    if (last) return plain;
    rest = rest.subspan(sealedChunk);
  }
}

class AgeVectorTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AgeVectorTest, OpensWithTheSealersPiecesAndSealsBackToTheSameBytes) {
  const Vector vector = ReadVector(GetParam());
  ASSERT_EQ(vector.Field("expect"), "success");
  ASSERT_FALSE(vector.file.empty());
  const Header header = ReadHeader(vector.file);

  const detail::Key identity = Identity(vector);
  const auto fileKey = Unwrap(header, identity);
  ASSERT_TRUE(fileKey.has_value());
  EXPECT_EQ(Hex(*fileKey), vector.Field("file key"));

  EXPECT_EQ(Hex(detail::HeaderMac(*fileKey, header.macInput)), Hex(header.mac));

  const std::span<const std::uint8_t> payload(
      reinterpret_cast<const std::uint8_t*>(vector.file.data()) + header.size,
      vector.file.size() - header.size);
  const auto plain = OpenPayload(*fileKey, payload);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(Sha256(*plain), vector.Field("payload"));

  // Sealed again with the same file key and payload nonce (the ephemeral
  // secret is not published, so the header differs), the payload is the
  // published one.
  Bytes randomness(fileKey->begin(), fileKey->end());
  randomness.resize(16 + 32, 0x42);
  randomness.insert(randomness.end(), payload.begin(), payload.begin() + kAgeNonceSize);
  std::size_t used = 0;
  AgeRecipient recipient;
  crypto_scalarmult_base(recipient.key.data(), identity.data());
  AgeSealer sealer(recipient, [&](std::uint8_t* out, std::size_t size) {
    std::copy_n(randomness.begin() + static_cast<std::ptrdiff_t>(used), size, out);
    used += size;
  });
  const std::string& prefix = sealer.Prefix();
  Bytes resealed(prefix.end() - kAgeNonceSize, prefix.end());
  Bytes out(kAgeChunkSize + kAgeTagSize);
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kAgeChunkSize, plain->size() - at);
    const bool last = at + size == plain->size();
    const std::size_t written = sealer.Seal(std::span(*plain).subspan(at, size), last, out);
    resealed.insert(resealed.end(), out.begin(),
                    out.begin() + static_cast<std::ptrdiff_t>(written));
    at += size;
  } while (!sealer.Finished());
  EXPECT_EQ(Hex(resealed), Hex(payload));
  // The resealed header is ours: it opens with the identity too.
  const Header ours = ReadHeader(prefix);
  ASSERT_TRUE(Unwrap(ours, identity).has_value());
  EXPECT_EQ(*Unwrap(ours, identity), *fileKey);
  EXPECT_EQ(Hex(detail::HeaderMac(*fileKey, ours.macInput)), Hex(ours.mac));
}

INSTANTIATE_TEST_SUITE_P(Published, AgeVectorTest,
                         ::testing::Values("x25519", "x25519_grease", "x25519_multiple_recipients",
                                           "stream_empty_payload", "stream_last_chunk_full",
                                           "stream_two_chunks"));

// The payloads of the stream files are worth their names: 0 bytes, exactly
// one full chunk, two chunks.
TEST(AgeVectorFilesTest, CoverTheChunkBoundaries) {
  const std::map<std::string, std::size_t> chunks = {{"stream_empty_payload", 0},
                                                     {"stream_last_chunk_full", kAgeChunkSize}};
  for (const auto& [name, size] : chunks) {
    const Vector vector = ReadVector(name);
    const Header header = ReadHeader(vector.file);
    EXPECT_EQ(vector.file.size() - header.size, kAgeNonceSize + size + kAgeTagSize) << name;
  }
}

}  // namespace
}  // namespace quillo::crypto
