#include "app/sealing.h"

#include <optional>

#include "crypto/age.h"
#include "platform/exception.h"
#include "platform/platform.h"

namespace quillo::app {
namespace {

// The temporary files of a run share one prefix, so the next run can tell
// those a killed run left behind.
constexpr const char* kTempPrefix = "VXQ";

}  // namespace

bool IsSealingKey(const std::string& text) {
  try {
    crypto::ParseAgeRecipient(text);
    return true;
  } catch (const crypto::SealError&) {
    return false;
  }
}

OutgoingFile::OutgoingFile(const std::string& archivePath, const std::string& key,
                           const std::string& folder)
    : path_(archivePath) {
  if (key.empty()) return;
  const crypto::AgeRecipient recipient = crypto::ParseAgeRecipient(key);
  // A unique name taken exclusively, then freed for the sealer, which
  // creates its file exclusively again (for its owner alone, no link
  // followed): the name cannot be taken over in between unnoticed.
  const std::optional<std::string> temp = platform::CreateUniqueTempFile(folder, kTempPrefix);
  if (!temp) {
    throw Exception("Não foi possível criar um arquivo temporário em " + folder +
                    " para a cópia lacrada do backup.");
  }
  platform::DeleteFile(*temp);
  crypto::SealFile(archivePath, *temp, recipient);
  path_ = *temp;
  sealed_ = true;
}

OutgoingFile::~OutgoingFile() {
  if (sealed_) platform::DeleteFile(path_);
}

std::string OutgoingFile::RemoteName(const std::string& archiveName) const {
  return sealed_ ? archiveName + kSealedSuffix : archiveName;
}

}  // namespace quillo::app
