#include "app/leftovers.h"

#include <cctype>
#include <string_view>

#include "platform/platform.h"

namespace quillo::app {
namespace {

namespace platform = quillo::platform;

bool IsUpperHex(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0 || (c >= 'A' && c <= 'F');
}

// prefix + 1 to 4 upper-case hexadecimal digits + ".TMP", as
// CreateUniqueTempFile (and GetTempFileName) make them.
bool IsNumberedTemp(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".TMP";
  if (name.size() <= prefix.size() + kSuffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return false;
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  if (digits.size() > 4) return false;
  for (char c : digits) {
    if (!IsUpperHex(c)) return false;
  }
  return true;
}

// prefix + the six characters mkstemp puts in place of "XXXXXX".
bool IsMkstempName(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kRandomPart = 6;
  if (name.size() != prefix.size() + kRandomPart || name.substr(0, prefix.size()) != prefix)
    return false;
  for (char c : name.substr(prefix.size())) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string WithDelimiter(const std::string& folder) {
  if (!folder.empty() && platform::IsPathDelimiter(folder.back())) return folder;
  return folder + platform::kPathDelimiter;
}

}  // namespace

bool IsTemporaryName(const std::string& name) {
  return IsNumberedTemp(name, "VXQ") || IsNumberedTemp(name, "pro") ||
         IsMkstempName(name, ".quillo-copy-") || IsMkstempName(name, ".profile-");
}

LeftoverResult RemoveLeftovers(const std::string& folder, std::int64_t notAfter,
                               const std::string& ownLock) {
  LeftoverResult result;
  const std::string prefix = WithDelimiter(folder);
  std::vector<std::string> candidates;
  for (auto listing = platform::OpenListing(folder, "*"); listing->HasEntry(); listing->Next()) {
    const std::string& name = listing->Entry().name;
    if (IsTemporaryName(name)) {
      candidates.push_back(name);
      continue;
    }
    if (!EndsWith(name, ".lock") || prefix + name == ownLock) continue;
    if (platform::InspectEntry(prefix + name).kind != platform::EntryKind::kRegular) continue;
    std::string error;
    const auto lock = platform::TryLockFile(prefix + name, &error);
    if (lock == nullptr && error == platform::kLockHeld) {
      result.busyLock = name;
      return result;
    }
    // Nobody holds it: a lock left by a killed program (or, had its holder
    // just deleted it, one this probe made). Deleted while still held, as
    // every holder here does, so no taker ever locks a file without a name.
    if (lock != nullptr && platform::DeleteFile(prefix + name)) result.removed.push_back(name);
  }
  for (const std::string& name : candidates) {
    const platform::EntryInfo entry = platform::InspectEntry(prefix + name);
    const bool removable =
        entry.kind == platform::EntryKind::kRegular || entry.kind == platform::EntryKind::kLink;
    if (!removable || entry.lastWrite >= notAfter) continue;
    (platform::DeleteFile(prefix + name) ? result.removed : result.failed).push_back(name);
  }
  return result;
}

}  // namespace quillo::app
