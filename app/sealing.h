#pragma once

// What a transfer sends: the day's archive itself, or a copy of it sealed
// to the receiver's public key (age v1), which only the receiver can open.
// The sealed copy lives in a temporary file beside the archive for as long
// as the transfer needs it; the archive itself stays a plain ZIP, the
// customer's own copy.

#include <cstdint>
#include <string>

namespace quillo::app {

// Whether `text` is a public key an archive can be sealed to (age1...).
bool IsSealingKey(const std::string& text);

// The suffix a sealed file's name takes, as the standard tools expect.
inline constexpr const char* kSealedSuffix = ".age";

class OutgoingFile {
 public:
  // `key` empty: the archive is sent as it is. Otherwise it is sealed to
  // `key` into a new temporary file in `folder` (the backup folder, which
  // only its owner reads, never the shared temporary folder). Raises
  // quillo::Exception when the key is not one or the copy cannot be made;
  // nothing is left behind then.
  OutgoingFile(const std::string& archivePath, const std::string& key, const std::string& folder);
  ~OutgoingFile();
  OutgoingFile(const OutgoingFile&) = delete;
  OutgoingFile& operator=(const OutgoingFile&) = delete;

  // The file to send.
  const std::string& Path() const { return path_; }
  // The name it takes on the server for an archive named `archiveName`.
  std::string RemoteName(const std::string& archiveName) const;
  bool Sealed() const { return sealed_; }

 private:
  std::string path_;
  bool sealed_ = false;
};

}  // namespace quillo::app
