/*
 * Builds the age v1 sealing pieces and the sealer on top of them: Bech32 text for recipients,
 * unpadded Base64, single-block HKDF-SHA-256, the X25519 wrap key, the header MAC and the chunk
 * nonces, plus the opening side used by checks. ParseAgeRecipient turns "age1…" text into a
 * 32-byte key through ReadBech32. The AgeSealer constructor derives everything from three random
 * draws and keeps only the header-plus-nonce prefix and the payload key. Seal then encrypts chunks
 * in order, each under a nonce from the running counter and the last flag, and refuses any call
 * after the last.
 */
#include "crypto/age.h"

#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "crypto/age_detail.h"

namespace quillo::crypto {
namespace detail {
namespace {

// A 5-bit value is written as the character at that index, and read back by finding the
// character's index.
constexpr std::string_view kBech32Charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The Bech32 BCH checksum: each value shifts the 30-bit check left by 5 and enters at the bottom,
// and the generators chosen by the 5 bits pushed out are mixed in. A valid text, checksum
// included, yields the constant.
std::uint32_t Polymod(std::span<const std::uint8_t> values) {
  constexpr std::uint32_t kGenerator[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                           0x2a1462b3};
  std::uint32_t check = 1;
  for (const std::uint8_t value : values) {
    // Bits 25 to 29, which the shift below pushes out.
    const std::uint32_t top = check >> 25;
    check = ((check & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) check ^= kGenerator[i];
    }
  }
  return check;
}

// Puts the human-readable part into the checksum: the high 3 bits of each character, a zero, then
// the low 5 bits. For "age" this gives 3,3,3,0,1,7,5.
std::vector<std::uint8_t> ExpandHrp(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
  out.push_back(0);
  for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
  return out;
}

// Regroups bits; without padding, leftover bits must be fewer than a group
// and zero, or the text was not made from whole bytes.
std::optional<std::vector<std::uint8_t>> ConvertBits(std::span<const std::uint8_t> in, int from,
                                                     int to, bool pad) {
  std::vector<std::uint8_t> out;
  std::uint32_t accumulator = 0;
  int bits = 0;
  const std::uint32_t mask = (1u << to) - 1;
  for (const std::uint8_t value : in) {
    // Older bits fall off the top of the 32-bit accumulator; only the low `bits` bits are pending,
    // and the mask takes each group from them.
    accumulator = (accumulator << from) | value;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & mask));
    }
  }
  if (pad) {
    // Encoding 32 bytes gives 256 bits: 51 full groups and 1 leftover bit, shifted up into a 52nd
    // group.
    if (bits > 0) out.push_back(static_cast<std::uint8_t>((accumulator << (to - bits)) & mask));
  } else if (bits >= from || ((accumulator << (to - bits)) & mask) != 0) {
    return std::nullopt;
  }
  return out;
}

// What is wrong with a Bech32 text, or nothing.
enum class Bech32Fault { kNone, kMixedCase, kBadCharacter, kNoSeparator, kChecksum, kPadding };

// The fault, plus whatever the value had reached when it was found. The hrp is set before the
// character and checksum checks, so a caller can still look at it.
struct Bech32Reading {
  Bech32Fault fault = Bech32Fault::kNone;
  Bech32 value;
};

Bech32Reading ReadBech32(std::string_view text) {
  Bech32Reading reading;
  bool lower = false;
  bool upper = false;
  for (const char c : text) {
    // Anything outside printable ASCII (33 to 126) is refused before case is looked at.
    if (c < 33 || c > 126) {
      reading.fault = Bech32Fault::kBadCharacter;
      return reading;
    }
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  if (lower && upper) {
    reading.fault = Bech32Fault::kMixedCase;
    return reading;
  }
  // Parsing and the checksum both run on lower case, so an all-upper text checks the same as its
  // lower form.
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // The last "1" separates, because the hrp may itself contain a "1". At least 6 characters must
  // follow it, enough for the checksum.
  const std::size_t separator = folded.rfind('1');
  if (separator == std::string::npos || separator == 0 || folded.size() - separator < 7) {
    reading.fault = Bech32Fault::kNoSeparator;
    return reading;
  }
  reading.value.hrp = folded.substr(0, separator);
  std::vector<std::uint8_t> values;
  for (std::size_t i = separator + 1; i < folded.size(); ++i) {
    const std::size_t at = kBech32Charset.find(folded[i]);
    if (at == std::string_view::npos) {
      reading.fault = Bech32Fault::kBadCharacter;
      return reading;
    }
    values.push_back(static_cast<std::uint8_t>(at));
  }
  std::vector<std::uint8_t> checked = ExpandHrp(reading.value.hrp);
  checked.insert(checked.end(), values.begin(), values.end());
  // The checksum covers the expanded hrp, the data and the six checksum values together.
  if (Polymod(checked) != kBech32Constant) {
    reading.fault = Bech32Fault::kChecksum;
    return reading;
  }
  // Drops the six checksum values; the separator check guarantees there are at least six.
  values.resize(values.size() - 6);
  auto bytes = ConvertBits(values, 5, 8, false);
  if (!bytes) {
    reading.fault = Bech32Fault::kPadding;
    return reading;
  }
  reading.value.data = std::move(*bytes);
  return reading;
}

void HmacUpdate(crypto_auth_hmacsha256_state& state, std::span<const std::uint8_t> bytes) {
  crypto_auth_hmacsha256_update(&state, bytes.data(), bytes.size());
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string EncodeBech32(std::string_view hrp, std::span<const std::uint8_t> data,
                         std::uint32_t constant) {
  // With padding on, ConvertBits never returns nullopt, so the dereference always has a value.
  return EncodeBech32Groups(hrp, *ConvertBits(data, 8, 5, true), constant);
}

// The group values must be below 32, since each one indexes the alphabet.
std::string EncodeBech32Groups(std::string_view hrp, std::span<const std::uint8_t> groups,
                               std::uint32_t constant) {
  std::vector<std::uint8_t> values(groups.begin(), groups.end());
  std::vector<std::uint8_t> checked = ExpandHrp(hrp);
  checked.insert(checked.end(), values.begin(), values.end());
  // Six zeros hold the checksum's place. The polymod of that, XORed with the constant, is the
  // checksum that makes the full text check to the constant.
  checked.insert(checked.end(), 6, 0);
  const std::uint32_t check = Polymod(checked) ^ constant;
  for (int i = 0; i < 6; ++i)
    values.push_back(static_cast<std::uint8_t>((check >> (5 * (5 - i))) & 31));
  std::string text(hrp);
  text += '1';
  for (const std::uint8_t value : values) text += kBech32Charset[value];
  return text;
}

std::optional<Bech32> DecodeBech32(std::string_view text) {
  Bech32Reading reading = ReadBech32(text);
  if (reading.fault != Bech32Fault::kNone) return std::nullopt;
  return std::move(reading.value);
}

// The encoded length libsodium reports includes a NUL terminator; 32 bytes give 43 characters plus
// the NUL.
std::string Base64(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text) {
  // Three bytes for every four characters, plus one for a partial group. For 43 characters that is
  // 33 bytes, of which 32 are used.
  std::vector<std::uint8_t> bytes(text.size() * 3 / 4 + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, so a stop anywhere short of the end of `text` counts as a failure.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  // libsodium accepts stray low bits in the last character; the format
  // does not, so only text that encodes back to itself is taken.
  if (Base64(bytes) != text) return std::nullopt;
  return bytes;
}

// The salt can be longer than a block (64 bytes for the X25519 stanza), which
// libsodium's one-shot HMAC does not take as a key: the streaming calls hash
// a long key first, as HMAC requires.
Key Hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
         std::string_view info) {
  // HKDF uses a salt of hash length, all zeros, when none is given.
  static constexpr std::array<std::uint8_t, 32> kZeroSalt{};
  if (salt.empty()) salt = kZeroSalt;
  crypto_auth_hmacsha256_state state;
  Key prk;
  // Extract step: the pseudorandom key is the HMAC of the input key material under the salt.
  crypto_auth_hmacsha256_init(&state, salt.data(), salt.size());
  HmacUpdate(state, ikm);
  crypto_auth_hmacsha256_final(&state, prk.data());
  Key okm;
  // Expand step, for block 1 only: HMAC under that key of info followed by the byte 1. This gives
  // exactly 32 bytes.
  crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
  HmacUpdate(state, Bytes(info));
  const std::uint8_t block = 1;
  crypto_auth_hmacsha256_update(&state, &block, 1);
  crypto_auth_hmacsha256_final(&state, okm.data());
  sodium_memzero(prk.data(), prk.size());
  sodium_memzero(&state, sizeof state);
  return okm;
}

Key X25519WrapKey(const Key& sharedSecret, const Key& ephemeralShare, const Key& recipient) {
  // The salt is the ephemeral share followed by the recipient's public key, 64 bytes in all.
  std::array<std::uint8_t, 64> salt;
  std::copy(ephemeralShare.begin(), ephemeralShare.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
  return Hkdf(sharedSecret, salt, "age-encryption.org/v1/X25519");
}

Key HeaderMac(const FileKey& fileKey, std::string_view headerUpToMac) {
  // The header key comes from the file key with an empty salt and the info "header".
  Key key = Hkdf(fileKey, {}, "header");
  Key mac;
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  HmacUpdate(state, Bytes(headerUpToMac));
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(key.data(), key.size());
  sodium_memzero(&state, sizeof state);
  return mac;
}

Key PayloadKey(const FileKey& fileKey, std::span<const std::uint8_t, 16> payloadNonce) {
  return Hkdf(fileKey, payloadNonce, "payload");
}

ChunkNonce MakeChunkNonce(std::uint64_t counter, bool last) {
  ChunkNonce nonce{};
  // Bytes 0 to 2 stay zero, and bytes 3 to 10 take the 64-bit counter big-endian. For example,
  // counter 258 sets byte 9 to 1 and byte 10 to 2.
  for (int i = 10; i >= 3; --i) {
    nonce[i] = static_cast<std::uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  nonce[11] = last ? 1 : 0;
  return nonce;
}

std::optional<FileKey> UnwrapX25519(const Key& identity, std::span<const std::uint8_t> share,
                                    std::span<const std::uint8_t> body) {
  // The share is a 32-byte public key, and the body is the 16-byte file key plus its tag.
  if (share.size() != 32 || body.size() != 16 + crypto_aead_chacha20poly1305_ietf_ABYTES)
    return std::nullopt;
  Key recipient;
  Key theirs;
  Key shared;
  std::copy(share.begin(), share.end(), theirs.begin());
  // The recipient's public key is recomputed from the identity because the wrap key's salt needs
  // it.
  crypto_scalarmult_base(recipient.data(), identity.data());
  if (crypto_scalarmult(shared.data(), identity.data(), theirs.data()) != 0) return std::nullopt;
  Key wrapKey = X25519WrapKey(shared, theirs, recipient);
  sodium_memzero(shared.data(), shared.size());
  const std::array<std::uint8_t, 12> zeroNonce{};
  FileKey fileKey;
  unsigned long long length = 0;
  const int opened = crypto_aead_chacha20poly1305_ietf_decrypt(fileKey.data(), &length, nullptr,
                                                               body.data(), body.size(), nullptr, 0,
                                                               zeroNonce.data(), wrapKey.data());
  sodium_memzero(wrapKey.data(), wrapKey.size());
  if (opened != 0) return std::nullopt;
  return fileKey;
}

std::optional<std::vector<std::uint8_t>> OpenChunk(const Key& payloadKey, std::uint64_t counter,
                                                   bool last,
                                                   std::span<const std::uint8_t> sealed) {
  // Anything shorter than a tag cannot be a chunk. The nonce binds the counter and the last flag,
  // so a chunk that was moved, or flagged last when it is not, fails the tag check.
  if (sealed.size() < kAgeTagSize) return std::nullopt;
  std::vector<std::uint8_t> plain(sealed.size() - kAgeTagSize);
  const ChunkNonce nonce = MakeChunkNonce(counter, last);
  unsigned long long length = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &length, nullptr, sealed.data(),
                                                sealed.size(), nullptr, 0, nonce.data(),
                                                payloadKey.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace detail

namespace {

constexpr std::string_view kRecipientHrp = "age";
// 4 + 52 + 6 = 62, and the 52 groups hold exactly 32 bytes.
constexpr std::size_t kRecipientLength = 62;  // "age1", 52 characters of key, 6 of checksum

[[noreturn]] void RefuseRecipient(const std::string& why) {
  throw SealError("não é uma chave pública age válida (age1…): " + why);
}

void StartSodium() {
  // The static means sodium_init runs once per process. If it failed, every later call throws
  // again.
  static const bool started = sodium_init() >= 0;
  if (!started)
    throw SealError("não foi possível iniciar a biblioteca de criptografia (libsodium)");
}

void SystemRandom(std::uint8_t* out, std::size_t size) {
  randombytes_buf(out, size);
}

}  // namespace

// Cheap checks with specific messages come first: empty, upper case, the prefix, the length. Only
// then does the full Bech32 read run. All-upper text, which Bech32 itself allows, is refused here.
AgeRecipient ParseAgeRecipient(const std::string& text) {
  if (text.empty()) RefuseRecipient("está vazia");
  if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    RefuseRecipient("tem letras maiúsculas, e a chave é toda em minúsculas");
  if (text.rfind("age1", 0) != 0) RefuseRecipient("não começa com age1");
  if (text.size() != kRecipientLength)
    RefuseRecipient("tem " + std::to_string(text.size()) + " caracteres, e a chave tem " +
                    std::to_string(kRecipientLength));
  const detail::Bech32Reading reading = detail::ReadBech32(text);
  // The last "1" separates: "age1" followed by another "1" is another part.
  if (!reading.value.hrp.empty() && reading.value.hrp != kRecipientHrp)
    RefuseRecipient("não começa com age1");
  // RefuseRecipient never returns, so no case falls into the next.
  switch (reading.fault) {
    case detail::Bech32Fault::kNone:
      break;
    case detail::Bech32Fault::kBadCharacter:
    case detail::Bech32Fault::kMixedCase:
      RefuseRecipient("tem caracteres que não fazem parte de uma chave");
    case detail::Bech32Fault::kNoSeparator:
      RefuseRecipient("não começa com age1");
    case detail::Bech32Fault::kChecksum:
      RefuseRecipient("o código de verificação não confere (a chave foi copiada com erro?)");
    case detail::Bech32Fault::kPadding:
      RefuseRecipient("não contém uma chave de 32 bytes");
  }
  AgeRecipient recipient;
  if (reading.value.data.size() != recipient.key.size())
    RefuseRecipient("não contém uma chave de 32 bytes");
  std::copy(reading.value.data.begin(), reading.value.data.end(), recipient.key.begin());
  return recipient;
}

std::string FormatAgeRecipient(const AgeRecipient& recipient) {
  return detail::EncodeBech32(kRecipientHrp, recipient.key);
}

// The chunk count is a ceiling division with a floor of one. An empty plaintext gives 168+16+0+16
// = 200; 65536 bytes use one chunk, 65736 in all; 65537 bytes use two, 168+16+65537+32 = 65753.
std::int64_t AgeSealedSize(std::int64_t plainSize, std::int64_t headerSize) {
  const std::int64_t chunk = static_cast<std::int64_t>(kAgeChunkSize);
  const std::int64_t chunks = std::max<std::int64_t>(1, (plainSize + chunk - 1) / chunk);
  return headerSize + static_cast<std::int64_t>(kAgeNonceSize) + plainSize +
         chunks * static_cast<std::int64_t>(kAgeTagSize);
}

AgeSealer::AgeSealer(const AgeRecipient& recipient) : AgeSealer(recipient, SystemRandom) {}

AgeSealer::AgeSealer(const AgeRecipient& recipient, const RandomFill& random) {
  StartSodium();
  detail::FileKey fileKey;
  detail::Key secret;
  detail::Key share;
  detail::Key shared;
  std::array<std::uint8_t, kAgeNonceSize> payloadNonce;
  random(fileKey.data(), fileKey.size());
  random(secret.data(), secret.size());
  random(payloadNonce.data(), payloadNonce.size());
  // The ephemeral public share goes into the header. The secret is wiped as soon as the shared
  // secret is computed.
  crypto_scalarmult_base(share.data(), secret.data());
  // A recipient of small order gives an all-zero shared secret, which
  // libsodium refuses: the file key would be wrapped under a known key.
  const bool agreed = crypto_scalarmult(shared.data(), secret.data(), recipient.key.data()) == 0;
  sodium_memzero(secret.data(), secret.size());
  if (!agreed) {
    sodium_memzero(fileKey.data(), fileKey.size());
    throw SealError("a chave pública age não serve para cifrar (ponto de ordem pequena)");
  }
  detail::Key wrapKey = detail::X25519WrapKey(shared, share, recipient.key);
  sodium_memzero(shared.data(), shared.size());
  std::array<std::uint8_t, 16 + kAgeTagSize> body;
  const std::array<std::uint8_t, 12> zeroNonce{};
  // The 16-byte file key becomes a 32-byte body: ciphertext plus tag.
  crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, fileKey.data(), fileKey.size(),
                                            nullptr, 0, nullptr, zeroNonce.data(), wrapKey.data());
  sodium_memzero(wrapKey.data(), wrapKey.size());

  // The body is 32 bytes, one Base64 line of 43 characters: shorter than a
  // full line of 64, so it also ends the stanza.
  std::string header = "age-encryption.org/v1\n";
  header += "-> X25519 " + detail::Base64(share) + "\n";
  header += detail::Base64(body) + "\n";
  header += "---";
  // The MAC must be computed before " " and the MAC itself are appended, because it covers the
  // text only up to "---".
  const detail::Key mac = detail::HeaderMac(fileKey, header);
  header += " " + detail::Base64(mac) + "\n";

  // Only the payload key outlives the constructor; the file key is wiped right after it is
  // derived.
  payloadKey_ = detail::PayloadKey(fileKey, payloadNonce);
  sodium_memzero(fileKey.data(), fileKey.size());
  prefix_ = std::move(header);
  // The payload nonce follows the header as raw bytes, not Base64.
  prefix_.append(reinterpret_cast<const char*>(payloadNonce.data()), payloadNonce.size());
}

AgeSealer::~AgeSealer() {
  sodium_memzero(payloadKey_.data(), payloadKey_.size());
}

std::size_t AgeSealer::Seal(std::span<const std::uint8_t> chunk, bool last,
                            std::span<std::uint8_t> out) {
  if (finished_) throw SealError("erro interno ao cifrar: um bloco depois do último");
  // Rejects a chunk larger than a full chunk, a short chunk that is not last, and an empty last
  // chunk after others. Only an empty plaintext sends an empty chunk, as its first and only one.
  if (chunk.size() > kAgeChunkSize || (!last && chunk.size() != kAgeChunkSize) ||
      (last && chunk.empty() && counter_ != 0)) {
    throw SealError("erro interno ao cifrar: bloco de " + std::to_string(chunk.size()) +
                    " bytes fora de lugar");
  }
  if (out.size() < chunk.size() + kAgeTagSize)
    throw SealError("erro interno ao cifrar: espaço de saída pequeno demais");
  // The counter advances once per chunk, so no two chunks of a stream share a nonce.
  const detail::ChunkNonce nonce = detail::MakeChunkNonce(counter_, last);
  unsigned long long length = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &length, chunk.data(), chunk.size(),
                                            nullptr, 0, nullptr, nonce.data(), payloadKey_.data());
  ++counter_;
  finished_ = last;
  // The length is chunk.size() + kAgeTagSize; for example, a full chunk yields 65552 bytes.
  return static_cast<std::size_t>(length);
}

}  // namespace quillo::crypto
