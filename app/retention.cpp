#include "app/retention.h"

#include <charconv>
#include <cstdint>

#include "platform/platform.h"

namespace quillo::app {
namespace {

namespace platform = quillo::platform;

constexpr std::string_view kArchiveSuffix = ".zip";
// The mark of an archive set aside because it was found damaged.
constexpr std::string_view kDamagedMark = ".danificado-";
// Far beyond any sensible retention; keeps the arithmetic below in range.
constexpr int kMaxKeepDays = 100000;

// The local time of an MS-DOS stamp (date in the high half).
std::time_t FromDosTime(std::uint32_t stamp) {
  std::tm fields{};
  fields.tm_year = static_cast<int>((stamp >> 25) & 0x7F) + 80;
  fields.tm_mon = static_cast<int>((stamp >> 21) & 0x0F) - 1;
  fields.tm_mday = static_cast<int>((stamp >> 16) & 0x1F);
  fields.tm_hour = static_cast<int>((stamp >> 11) & 0x1F);
  fields.tm_min = static_cast<int>((stamp >> 5) & 0x3F);
  fields.tm_sec = static_cast<int>(stamp & 0x1F) * 2;
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The prefix, a date and the suffix. A date never holds "_": without that
// rule the archives of word "A" would take in those of word "A_B" kept in
// the same folder.
bool IsOwnArchiveName(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() + kArchiveSuffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kArchiveSuffix)) return false;
  const std::string_view date =
      name.substr(prefix.size(), name.size() - prefix.size() - kArchiveSuffix.size());
  return date.find('_') == std::string_view::npos;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && platform::IsPathDelimiter(folder.back())) return folder + name;
  return folder + platform::kPathDelimiter + name;
}

std::string FileNameOf(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !platform::IsPathDelimiter(path[start - 1])) --start;
  return path.substr(start);
}

}  // namespace

std::optional<int> ParseKeepDays(std::string_view text) {
  text = Trimmed(text);
  int days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  if (days < 1 || days > kMaxKeepDays) return {};
  return days;
}

RetentionResult RemoveOldArchives(const std::string& folder, const std::string& archivePrefix,
                                  int keepDays, const std::string& keep, std::time_t now) {
  RetentionResult result;
  const std::time_t cutoff = now - static_cast<std::time_t>(keepDays) * 24 * 60 * 60;
  const std::string keepName = FileNameOf(keep);
  const auto listing =
      platform::OpenListing(folder, archivePrefix + "*" + std::string(kArchiveSuffix));
  std::vector<std::string> old;
  for (; listing->HasEntry(); listing->Next()) {
    const platform::FindData& entry = listing->Entry();
    if ((entry.attributes & platform::kAttrDirectory) != 0) continue;
    // The listing ignores letter case; the tool writes these exact letters.
    if (!IsOwnArchiveName(entry.name, archivePrefix)) continue;
    if (entry.name.find(kDamagedMark) != std::string::npos) continue;
    if (SameName(entry.name, keepName)) continue;
    if (FromDosTime(entry.lastWriteDos) >= cutoff) continue;
    old.push_back(entry.name);
  }
  // Deleted after the listing is done, so the listing never sees a folder
  // that changes under it.
  for (const std::string& name : old) {
    const std::string path = JoinPath(folder, name);
    if (!platform::FileExists(path)) continue;  // gone meanwhile
    (platform::DeleteFile(path) ? result.deleted : result.failed).push_back(name);
  }
  return result;
}

}  // namespace quillo::app
