// The sealer on its own: the header it writes opens with the recipient's
// secret key, each file gets fresh randomness, chunks must come in the order
// the format allows, and the sealed size is what the formula says.

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/age.h"
#include "crypto/age_detail.h"
#include "tests/support/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillo::crypto {
namespace {

using quillo::testing::ReadFileText;
using quillo::testing::TempFolder;
using quillo::testing::Utf8Path;
using quillo::testing::WriteFileText;

// A recipient paired with the secret scalar it was made from, so a test can open what the sealer
// wraps for it.
struct KeyPair {
  detail::Key secret;
  AgeRecipient recipient;
};

// The secret is 32 random bytes, and the public key is its multiple of the X25519 base point.
KeyPair NewKeyPair() {
  KeyPair pair;
  randombytes_buf(pair.secret.data(), pair.secret.size());
  crypto_scalarmult_base(pair.recipient.key.data(), pair.secret.data());
  return pair;
}

// Hands out the bytes given, in order, and records what was asked.
struct ScriptedRandom {
  // The scripted output, handed out front to back starting at used.
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
  // The size of each request, in order, so a test can check what the sealer draws and when.
  std::vector<std::size_t> sizes;
  // The returned function captures this, so the struct must outlive every call to it. A request
  // past the end of bytes fails the test before anything is copied.
  RandomFill Fill() {
    return [this](std::uint8_t* out, std::size_t size) {
      sizes.push_back(size);
      ASSERT_LE(used + size, bytes.size());
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(used), size, out);
      used += size;
    };
  }
};

std::string Text(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// Repeatable bytes from the same seeding and xorshift step as WritePatternFile, without touching
// the disk.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

TEST(AgeSealerTest, HeaderOpensWithTheSecretKeyAndItsMacMatches) {
  const KeyPair pair = NewKeyPair();
  ScriptedRandom random;
  random.bytes = Pattern(64, 1);
  const AgeSealer sealer(pair.recipient, random.Fill());
  // Construction draws all three values up front: a 16-byte file key, a 32-byte ephemeral secret
  // and a 16-byte payload nonce. With 64 scripted bytes, they sit at offsets 0, 16 and 48.
  EXPECT_EQ(random.sizes, (std::vector<std::size_t>{16, 32, 16}));

  const detail::FileKey fileKey = [&] {
    detail::FileKey key;
    std::copy_n(random.bytes.begin(), 16, key.begin());
    return key;
  }();
  detail::Key secret;
  std::copy_n(random.bytes.begin() + 16, 32, secret.begin());
  detail::Key share;
  // This is the ephemeral public share that the stanza line must carry.
  crypto_scalarmult_base(share.data(), secret.data());

  const std::string& prefix = sealer.Prefix();
  ASSERT_EQ(sealer.HeaderSize(), kAgeHeaderSize);
  // Prefix is the header followed directly by the payload nonce.
  ASSERT_EQ(prefix.size(), static_cast<std::size_t>(kAgeHeaderSize) + kAgeNonceSize);
  EXPECT_EQ(prefix.substr(kAgeHeaderSize), Text(std::span(random.bytes).subspan(48, 16)));
  const std::string header = prefix.substr(0, kAgeHeaderSize);
  EXPECT_EQ(header.find('\r'), std::string::npos);

  // Five lines: version, stanza, body, MAC, and nothing after the last "\n".
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = header.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(header.substr(start, end - start));
  // Because start ends equal to the size, the header ends in a newline with nothing after it.
  ASSERT_EQ(start, header.size());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "age-encryption.org/v1");
  EXPECT_EQ(lines[1], "-> X25519 " + detail::Base64(share));
  // 43 characters is unpadded Base64 of 32 bytes, the length of the wrapped file key.
  EXPECT_EQ(lines[2].size(), 43u);
  ASSERT_EQ(lines[3].rfind("--- ", 0), 0u);

  const auto body = detail::FromBase64(lines[2]);
  ASSERT_TRUE(body.has_value());
  // The recipient's secret, combined with the share, recovers the file key the sealer drew.
  const auto unwrapped = detail::UnwrapX25519(pair.secret, share, *body);
  ASSERT_TRUE(unwrapped.has_value());
  EXPECT_EQ(*unwrapped, fileKey);
  // Another secret key cannot unwrap it.
  EXPECT_FALSE(detail::UnwrapX25519(NewKeyPair().secret, share, *body).has_value());

  // Drops the final newline, the 43 MAC characters and the space before them, so the MAC covers
  // the header up to and including "---".
  const std::string macInput = header.substr(0, header.size() - 1 - 43 - 1);
  ASSERT_EQ(macInput.substr(macInput.size() - 4), "\n---");
  const detail::Key mac = detail::HeaderMac(fileKey, macInput);
  EXPECT_EQ(lines[3].substr(4), detail::Base64(mac));
}

TEST(AgeSealerTest, ChunksOpenUnderThePayloadKeyInTheirPlaces) {
  const KeyPair pair = NewKeyPair();
  ScriptedRandom random;
  random.bytes = Pattern(64, 2);
  AgeSealer sealer(pair.recipient, random.Fill());
  detail::FileKey fileKey;
  std::copy_n(random.bytes.begin(), 16, fileKey.begin());
  std::array<std::uint8_t, 16> nonce;
  std::copy_n(random.bytes.begin() + 48, 16, nonce.begin());
  // The payload key is derived from the file key and the nonce at offset 48, the same way an
  // opener would derive it.
  const detail::Key key = detail::PayloadKey(fileKey, nonce);

  // Two full chunks and a 5-byte last chunk; out is sized for one full chunk plus its tag.
  const std::vector<std::uint8_t> plain = Pattern(2 * kAgeChunkSize + 5, 3);
  std::vector<std::uint8_t> out(kAgeChunkSize + kAgeTagSize);
  for (std::uint64_t index = 0; index < 3; ++index) {
    const std::size_t from = index * kAgeChunkSize;
    const std::size_t size = std::min(kAgeChunkSize, plain.size() - from);
    const bool last = index == 2;
    // Seal takes no index, so the sealer must count chunks itself; index here only drives the
    // check.
    const std::size_t written = sealer.Seal(std::span(plain).subspan(from, size), last, out);
    ASSERT_EQ(written, size + kAgeTagSize);
    const std::span<const std::uint8_t> sealed(out.data(), written);
    const auto opened = detail::OpenChunk(key, index, last, sealed);
    ASSERT_TRUE(opened.has_value()) << index;
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin() + from));
    // The same bytes do not open as another chunk or with the other flag.
    EXPECT_FALSE(detail::OpenChunk(key, index + 1, last, sealed).has_value());
    // The index and the last flag are bound into the nonce, so changing either one fails
    // authentication.
    EXPECT_FALSE(detail::OpenChunk(key, index, !last, sealed).has_value());
  }
  EXPECT_TRUE(sealer.Finished());
}

// The nonce is 12 bytes: an 11-byte big-endian counter, then a final byte that is 1 for the last
// chunk and 0 otherwise. For example, 256 lands as bytes 1 and 0 in positions 9 and 10.
TEST(AgeSealerTest, ChunkNonceIsABigEndianCounterAndTheLastFlag) {
  EXPECT_EQ(detail::MakeChunkNonce(0, false), (detail::ChunkNonce{}));
  EXPECT_EQ(detail::MakeChunkNonce(0, true),
            (detail::ChunkNonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(detail::MakeChunkNonce(0x0102030405060708ull, false),
            (detail::ChunkNonce{0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
  EXPECT_EQ(detail::MakeChunkNonce(256, true),
            (detail::ChunkNonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}));
}

TEST(AgeSealerTest, EveryFileGetsItsOwnKeyShareAndNonce) {
  const KeyPair pair = NewKeyPair();
  const AgeSealer first(pair.recipient);
  const AgeSealer second(pair.recipient);
  // The offsets follow the header layout. The 22-byte version line plus "-> X25519 " put the share
  // at 32. After its 43 characters and a newline, the wrapped key starts at 76.
  EXPECT_NE(first.Prefix().substr(32, 43), second.Prefix().substr(32, 43));  // the share
  EXPECT_NE(first.Prefix().substr(76, 43), second.Prefix().substr(76, 43));  // the wrapped key
  EXPECT_NE(first.Prefix().substr(kAgeHeaderSize), second.Prefix().substr(kAgeHeaderSize));
}

TEST(AgeSealerTest, RefusesChunksOutOfPlace) {
  const KeyPair pair = NewKeyPair();
  const std::vector<std::uint8_t> full(kAgeChunkSize, 7);
  const std::vector<std::uint8_t> over(kAgeChunkSize + 1, 7);
  const std::vector<std::uint8_t> some(100, 7);
  std::vector<std::uint8_t> out(kAgeChunkSize + 1 + kAgeTagSize);
  {
    AgeSealer sealer(pair.recipient);
    // A short chunk marks the end of the data, so it must come flagged as last.
    EXPECT_THROW(sealer.Seal(some, false, out), SealError);  // short but not last
    EXPECT_THROW(sealer.Seal(over, true, out), SealError);   // longer than a chunk
    // The output holds the 100 plaintext bytes but only 15 of the 16 tag bytes.
    EXPECT_THROW(sealer.Seal(some, true, std::span(out).first(some.size() + 15)), SealError);
    sealer.Seal(full, false, out);
    // After a full non-last chunk, an empty last chunk is refused, while an empty first-and-last
    // chunk is accepted in the block below.
    EXPECT_THROW(sealer.Seal({}, true, out), SealError);  // an empty last after a full one
    sealer.Seal(some, true, out);
    // Nothing more is accepted once the last chunk has been sealed.
    EXPECT_THROW(sealer.Seal(some, true, out), SealError);  // after the last
  }
  {
    AgeSealer sealer(pair.recipient);
    // An empty file is one empty last chunk, so only the tag is written.
    EXPECT_EQ(sealer.Seal({}, true, out), kAgeTagSize);  // an empty plaintext
    EXPECT_TRUE(sealer.Finished());
  }
}

TEST(AgeSealerTest, RefusesARecipientOfSmallOrder) {
  // The zero point and the point of order 8 below share no secret with
  // anyone: the file key would be wrapped under a key everybody knows.
  const AgeRecipient zero;
  EXPECT_THROW(AgeSealer{zero}, SealError);
  AgeRecipient orderEight;
  const std::uint8_t point[32] = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
                                  0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
                                  0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
  std::copy_n(point, 32, orderEight.key.begin());
  EXPECT_THROW(AgeSealer{orderEight}, SealError);
}

TEST(AgeSealedSizeTest, CountsHeaderNonceAndOneTagPerChunk) {
  // The size counts 168 header bytes, 16 nonce bytes and 16 bytes per chunk. An empty plaintext
  // still has one chunk. 65536 fits in one full last chunk, while 65537 needs a second.
  EXPECT_EQ(AgeSealedSize(0), 168 + 16 + 16);
  EXPECT_EQ(AgeSealedSize(1), 168 + 16 + 1 + 16);
  EXPECT_EQ(AgeSealedSize(65536), 168 + 16 + 65536 + 16);
  EXPECT_EQ(AgeSealedSize(65537), 168 + 16 + 65537 + 2 * 16);
  // 10,000,000,000 / 65,536 gives 152,587 full chunks with 58,368 bytes left over, so there are
  // 152,588 tags.
  EXPECT_EQ(AgeSealedSize(10'000'000'000), 168 + 16 + 10'000'000'000 + 152588 * 16);
  // The second argument takes the place of the 168-byte header size.
  EXPECT_EQ(AgeSealedSize(1, 200), 200 + 16 + 1 + 16);
}

TEST(AgeSealedSizeTest, MatchesSealedFiles) {
  const TempFolder folder;
  const AgeRecipient recipient = NewKeyPair().recipient;
  // These sizes sit on each side of the one-chunk and two-chunk boundaries.
  for (const std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 131073u}) {
    SCOPED_TRACE(size);
    const std::string plain = folder / ("plain" + std::to_string(size));
    const std::string sealed = plain + ".age";
    WriteFileText(Utf8Path(plain), Text(Pattern(size, 4)));
    const std::int64_t written = SealFile(plain, sealed, recipient);
    EXPECT_EQ(written, AgeSealedSize(static_cast<std::int64_t>(size)));
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(Utf8Path(sealed))), written);
  }
}

TEST(SealFileTest, NeverWritesOverAnExistingFile) {
  const TempFolder folder;
  const std::string plain = folder / "plain";
  const std::string sealed = folder / "plain.age";
  WriteFileText(Utf8Path(plain), "data");
  WriteFileText(Utf8Path(sealed), "somebody's file");
  EXPECT_THROW(SealFile(plain, sealed, NewKeyPair().recipient), SealError);
  // The refusal leaves the existing file's content untouched.
  EXPECT_EQ(ReadFileText(Utf8Path(sealed)), "somebody's file");
}

TEST(SealFileTest, AMissingPlaintextLeavesNothingAndNamesThePath) {
  const TempFolder folder;
  const std::string plain = folder / "missing";
  const std::string sealed = folder / "missing.age";
  try {
    SealFile(plain, sealed, NewKeyPair().recipient);
    ADD_FAILURE() << "sealed a missing file";
  } catch (const SealError& error) {
    // The error message must name the plaintext path.
    EXPECT_NE(std::string(error.what()).find(plain), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(Utf8Path(sealed)));
}

TEST(SealFileTest, APlaintextThatCannotBeReadLeavesNoSealedFile) {
  // A folder opens on POSIX and fails at the first read, once the sealed file
  // exists; on Windows it does not open at all. Either way nothing is left.
  const TempFolder folder;
  const std::string plain = folder / "folder";
  std::filesystem::create_directory(Utf8Path(plain));
  const std::string sealed = folder / "folder.age";
  EXPECT_THROW(SealFile(plain, sealed, NewKeyPair().recipient), SealError);
  EXPECT_FALSE(std::filesystem::exists(Utf8Path(sealed)));
}

#ifndef _WIN32
TEST(SealFileTest, TheSealedFileIsItsOwnersAlone) {
  const TempFolder folder;
  const std::string plain = folder / "plain";
  const std::string sealed = folder / "plain.age";
  WriteFileText(Utf8Path(plain), "data");
  // With the process mask cleared, a 0600 result comes from the sealer itself rather than from the
  // mask. The old mask is restored right after.
  const mode_t old = ::umask(0);
  SealFile(plain, sealed, NewKeyPair().recipient);
  ::umask(old);
  struct stat info;
  ASSERT_EQ(::stat(sealed.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A link given as the output is refused, and its target keeps its content. A link given as the
// input is refused, and no sealed file is made.
TEST(SealFileTest, FollowsNoLink) {
  const TempFolder folder;
  const std::string plain = folder / "plain";
  const std::string target = folder / "target";
  WriteFileText(Utf8Path(plain), "data");
  WriteFileText(Utf8Path(target), "kept");
  const std::string linkOut = folder / "out.age";
  std::filesystem::create_symlink(target, linkOut);
  EXPECT_THROW(SealFile(plain, linkOut, NewKeyPair().recipient), SealError);
  EXPECT_EQ(ReadFileText(Utf8Path(target)), "kept");
  const std::string linkIn = folder / "in";
  std::filesystem::create_symlink(plain, linkIn);
  EXPECT_THROW(SealFile(linkIn, folder / "in.age", NewKeyPair().recipient), SealError);
  EXPECT_FALSE(std::filesystem::exists(folder / "in.age"));
}
#endif

}  // namespace
}  // namespace quillo::crypto
