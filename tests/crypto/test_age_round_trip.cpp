// Every sealed file opens with Debian's `age` to the very bytes sealed, at
// the sizes where chunking can go wrong: empty, one byte, one short of a
// chunk, a chunk, one past it, two chunks.

#include <gtest/gtest.h>

#include "crypto/age.h"
#include "tests/crypto/age_oracle.h"
#include "tests/support/files.h"

namespace quillo::crypto {
namespace {

using quillo::testing::ReadFileText;
using quillo::testing::TempFolder;
using quillo::testing::Utf8Path;

TEST(AgeRoundTripTest, AgeOpensEverySealedFileToTheSameBytes) {
  const TempFolder folder;
  const testing::AgeOracle age(folder);
  for (const std::int64_t size : {0, 1, 65535, 65536, 65537, 2 * 65536}) {
    SCOPED_TRACE(size);
    const std::string name = "plain" + std::to_string(size);
    const std::string plain = folder / name;
    const std::string sealed = folder / (name + ".age");
    const std::string opened = folder / (name + ".opened");
    testing::WritePatternFile(plain, size, static_cast<std::uint32_t>(size));
    const std::int64_t written = SealFile(plain, sealed, age.Recipient());
    EXPECT_EQ(written, AgeSealedSize(size));
    const auto result = age.Open(sealed, opened);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string original = ReadFileText(Utf8Path(plain));
    ASSERT_EQ(static_cast<std::int64_t>(original.size()), size);
    EXPECT_TRUE(ReadFileText(Utf8Path(opened)) == original);
  }
}

TEST(AgeRoundTripTest, AnotherKeyDoesNotOpenIt) {
  const TempFolder folder;
  const testing::AgeOracle age(folder);
  const TempFolder other;
  const testing::AgeOracle stranger(other);
  const std::string plain = folder / "plain";
  testing::WritePatternFile(plain, 1000, 9);
  SealFile(plain, folder / "plain.age", stranger.Recipient());
  EXPECT_NE(age.Open(folder / "plain.age", folder / "opened").exitCode, 0);
}

}  // namespace
}  // namespace quillo::crypto
