// A sealed file of a few hundred megabytes, the size of a real database
// backup, opens with Debian's `age` to the same bytes. Labelled large: the
// sanitizer pass leaves it out.

#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/age.h"
#include "tests/crypto/age_oracle.h"
#include "tests/support/files.h"

namespace quillo::crypto {
namespace {

using quillo::testing::RunShell;
using quillo::testing::TempFolder;
using quillo::testing::Utf8Path;

TEST(AgeLargeTest, AgeOpensASealedFileOfThreeHundredMegabytes) {
  const TempFolder folder;
  const testing::AgeOracle age(folder);
  // Not a whole number of chunks, so the last is short.
  const std::int64_t size = 300'000'000;
  const std::string plain = folder / "large.zip";
  const std::string sealed = folder / "large.zip.age";
  const std::string opened = folder / "large.opened";
  testing::WritePatternFile(plain, size, 300);
  const std::int64_t written = SealFile(plain, sealed, age.Recipient());
  EXPECT_EQ(written, AgeSealedSize(size));
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(Utf8Path(sealed))), written);
  const auto result = age.Open(sealed, opened);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::filesystem::remove(Utf8Path(sealed));
  const auto compared = RunShell("cmp '" + plain + "' '" + opened + "'");
  EXPECT_EQ(compared.exitCode, 0) << compared.output;
}

}  // namespace
}  // namespace quillo::crypto
