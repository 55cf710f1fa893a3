#pragma once

// Debian's `age` as the judge of sealed files: a key pair made by
// `age-keygen`, and `age -d` to open what the sealer wrote. Both run as
// native Linux programs (through the test broker when the test itself runs
// under Wine), so a missing `age` fails the test.

#include <string>

#include "crypto/age.h"
#include "tests/support/files.h"

namespace quillo::crypto::testing {

class AgeOracle {
 public:
  // Makes a key pair in `folder`; throws when age-keygen cannot.
  explicit AgeOracle(const quillo::testing::TempFolder& folder);

  const AgeRecipient& Recipient() const { return recipient_; }
  // `age -d -i KEY sealed > plain`: its exit code and what it printed.
  quillo::testing::CommandResult Open(const std::string& sealedPath,
                                      const std::string& plainPath) const;

 private:
  std::string keyPath_;
  AgeRecipient recipient_;
};

// A file of `size` bytes of a fixed pseudo-random pattern (chunks differ from
// one another), written in pieces so that large files need little memory.
void WritePatternFile(const std::string& path, std::int64_t size, std::uint32_t seed);

}  // namespace quillo::crypto::testing
