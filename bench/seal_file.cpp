// Seals one file to one recipient, as an upload to support does: the
// program bench/compare-sealing times against `age -e` and `cat`.
//
//   seal_file PLAIN SEALED age1...

#include <cstdio>
#include <exception>

#include "crypto/age.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: seal_file PLAIN SEALED RECIPIENT\n");
    return 2;
  }
  try {
    const quillo::crypto::AgeRecipient recipient = quillo::crypto::ParseAgeRecipient(argv[3]);
    const long long size = quillo::crypto::SealFile(argv[1], argv[2], recipient);
    std::printf("%lld\n", size);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "seal_file: %s\n", error.what());
    return 1;
  }
}
