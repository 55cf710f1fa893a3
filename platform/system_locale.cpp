/*
 * Picks the locale for dates when a run starts without one. EnvironmentNamesDateLocale checks
 * LC_ALL, LC_TIME and LANG in that order. Only when none of them names a real locale does
 * SystemDateLocale read the settings files in order. AdoptSystemDateLocale then applies the result
 * to LC_TIME alone. The overload without arguments supplies getenv and the default file list.
 */
#include "platform/system_locale.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

namespace quillo::platform {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// "C", "POSIX", "C.UTF-8", "C.utf8": the locales without a date form of
// their own.
bool IsPlainLocale(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  // An empty base also counts as plain, so "" and ".UTF-8" give no date form.
  return base.empty() || base == "C" || base == "POSIX";
}

// The KEY=value settings of one file; an unreadable file has none.
std::map<std::string, std::string> ReadSettings(const std::string& path) {
  std::map<std::string, std::string> settings;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::string_view text = Trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    // A shell-style line such as "export LANG=de_DE" is read as "LANG=de_DE".
    if (text.substr(0, 7) == "export ") text = Trimmed(text.substr(7));
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trimmed(text.substr(0, equals));
    std::string_view value = Trimmed(text.substr(equals + 1));
    // Quotes come off only as a matching pair: "'de_DE'" gives de_DE, while "\"de_DE" stays as
    // written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    settings.emplace(key, value);  // the first of repeated keys counts
  }
  return settings;
}

}  // namespace

std::vector<std::string> SystemLocaleFiles() {
  return {"/etc/default/locale", "/etc/locale.conf"};
}

bool EnvironmentNamesDateLocale(const EnvironmentLookup& environment) {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const std::optional<std::string> value = environment(name);
    // The first set, non-empty variable decides alone: with LC_ALL=C.UTF-8 and LANG=de_DE the
    // answer is false.
    if (value && !value->empty()) return !IsPlainLocale(*value);
  }
  return false;
}

std::string SystemDateLocale(const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    const std::map<std::string, std::string> settings = ReadSettings(path);
    for (const char* key : {"LC_ALL", "LC_TIME", "LANG"}) {
      const auto found = settings.find(key);
      if (found == settings.end() || found->second.empty()) continue;
      // A file whose first present key names a plain locale ends the search; later files are not
      // read.
      if (IsPlainLocale(found->second)) return {};
      return found->second;
    }
  }
  return {};
}

bool AdoptSystemDateLocale(const EnvironmentLookup& environment,
                           const std::vector<std::string>& files) {
#ifdef _WIN32
  (void)environment;
  (void)files;
  return false;
#else
  if (EnvironmentNamesDateLocale(environment)) return false;
  const std::string name = SystemDateLocale(files);
  // setlocale returns null for a locale that is not installed, and LC_TIME is then left as it was.
  return !name.empty() && std::setlocale(LC_TIME, name.c_str()) != nullptr;
#endif
}

bool AdoptSystemDateLocale() {
  return AdoptSystemDateLocale(
      [](const std::string& name) -> std::optional<std::string> {
        // A variable set to "" is returned as "", which EnvironmentNamesDateLocale skips like an
        // unset one.
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      SystemLocaleFiles());
}

}  // namespace quillo::platform
