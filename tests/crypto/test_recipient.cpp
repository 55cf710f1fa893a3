// Reading a recipient: the one published form, "age1" and Bech32 with the
// original checksum, lower case only; every other text is refused with the
// reason in the message.

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto/age.h"
#include "crypto/age_detail.h"

namespace quillo::crypto {
namespace {

// The identity of the published test files, and its public key as
// `age-keygen -y` prints it.
constexpr const char* kIdentity =
    "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0";
constexpr const char* kRecipient = "age1xmwwc06ly3ee5rytxm9mflaz2u56jjj36s0mypdrwsvlul66mv4q47ryef";

AgeRecipient PublicKeyOf(const std::string& identity) {
  const auto secret = detail::DecodeBech32(identity);
  EXPECT_TRUE(secret.has_value());
  EXPECT_EQ(secret->hrp, "age-secret-key-");
  EXPECT_EQ(secret->data.size(), 32u);
  AgeRecipient recipient;
  crypto_scalarmult_base(recipient.key.data(), secret->data.data());
  return recipient;
}

TEST(AgeRecipientTest, ReadsTheKeyThatAgeKeygenPrintsForAnIdentity) {
  const AgeRecipient recipient = ParseAgeRecipient(kRecipient);
  EXPECT_EQ(recipient, PublicKeyOf(kIdentity));
  EXPECT_EQ(FormatAgeRecipient(recipient), kRecipient);
}

TEST(AgeRecipientTest, EveryKeyGoesToTextAndBack) {
  for (int i = 0; i < 64; ++i) {
    AgeRecipient recipient;
    randombytes_buf(recipient.key.data(), recipient.key.size());
    const std::string text = FormatAgeRecipient(recipient);
    ASSERT_EQ(text.size(), 62u);
    ASSERT_EQ(text.rfind("age1", 0), 0u) << text;
    EXPECT_EQ(ParseAgeRecipient(text), recipient) << text;
  }
}

std::string WithCharacter(std::string text, std::size_t at, char c) {
  text[at] = c;
  return text;
}

// The key's 52 groups of 5 bits, as the text holds them.
std::vector<std::uint8_t> KeyGroups() {
  constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  const std::string text = kRecipient;
  std::vector<std::uint8_t> groups;
  for (std::size_t i = 4; i < text.size() - 6; ++i)
    groups.push_back(static_cast<std::uint8_t>(kCharset.find(text[i])));
  return groups;
}

// With the last group's 4 padding bits set: 62 characters, a good checksum,
// but not the text of any 32 bytes.
std::string WithPaddingBits() {
  std::vector<std::uint8_t> groups = KeyGroups();
  groups.back() |= 0x0f;
  return detail::EncodeBech32Groups("age", groups);
}

// "age1" as the human-readable part, one group fewer: 62 characters that
// start with "age1" and carry a good checksum.
std::string WithHrpAge1() {
  std::vector<std::uint8_t> groups = KeyGroups();
  groups.pop_back();
  return detail::EncodeBech32Groups("age1", groups);
}

struct BadRecipient {
  const char* what;
  std::string text;
  const char* reason;  // a part of the message that says what is wrong
};

TEST(AgeRecipientTest, RefusesEveryOtherTextSayingWhy) {
  const AgeRecipient key = ParseAgeRecipient(kRecipient);
  const std::vector<std::uint8_t> shortKey(key.key.begin(), key.key.end() - 1);
  std::vector<std::uint8_t> longKey(key.key.begin(), key.key.end());
  longKey.push_back(7);
  std::string upper = kRecipient;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string good = kRecipient;
  const std::vector<BadRecipient> cases = {
      {"empty", "", "está vazia"},
      {"upper case", upper, "maiúsculas"},
      {"mixed case", WithCharacter(good, 10, 'W'), "maiúsculas"},
      {"bech32m checksum", detail::EncodeBech32("age", key.key, detail::kBech32mConstant),
       "código de verificação"},
      {"last checksum character changed", WithCharacter(good, 61, 'q'), "código de verificação"},
      {"a key character changed", WithCharacter(good, 20, good[20] == 'q' ? 'p' : 'q'),
       "código de verificação"},
      {"a character outside the alphabet", WithCharacter(good, 20, 'b'), "caracteres"},
      {"other human-readable part", detail::EncodeBech32("agf", key.key), "não começa com age1"},
      {"secret key", std::string(kIdentity), "maiúsculas"},
      {"secret key in lower case", detail::EncodeBech32("age-secret-key-", key.key),
       "não começa com age1"},
      {"human-readable part with a 1", WithHrpAge1(), "não começa com age1"},
      {"31 bytes", detail::EncodeBech32("age", shortKey), "tem 60 caracteres"},
      {"33 bytes", detail::EncodeBech32("age", longKey), "tem 63 caracteres"},
      {"only the prefix", "age1", "tem 4 caracteres"},
      {"padding bits set", WithPaddingBits(), "32 bytes"},
      {"leading blank", " " + good, "não começa com age1"},
      {"trailing line end", good + "\n", "tem 63 caracteres"},
      {"trailing garbage", good + "q", "tem 63 caracteres"},
      {"base64 padding", good.substr(0, 61) + "=", "caracteres"},
      {"blank inside", WithCharacter(good, 30, ' '), "caracteres"},
      {"Bitcoin address", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", "não começa com age1"},
  };
  for (const BadRecipient& bad : cases) {
    SCOPED_TRACE(bad.what);
    try {
      ParseAgeRecipient(bad.text);
      ADD_FAILURE() << "accepted: " << bad.text;
    } catch (const SealError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind("não é uma chave pública age válida (age1…): ", 0), 0u) << message;
      EXPECT_NE(message.find(bad.reason), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace quillo::crypto
