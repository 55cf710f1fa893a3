/*
 * Checks a setting's text against the values it may take, and builds the Portuguese sentence that
 * refuses a bad one. The parsers return an empty optional or false instead of raising, so each
 * caller picks the section, key and advice it passes to InvalidSettingMessage.
 */
#include "app/setting_values.h"

#include <charconv>

namespace quillo::app {
namespace {

constexpr std::size_t kMaxArchiveWord = 32;

bool IsWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<int> ParsePortNumber(std::string_view text) {
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, port);
  // from_chars takes a leading "-"; a port has digits only.
  if (text.empty() || text.front() == '-' || error != std::errc() || stop != end) return {};
  // Digits that parse may still be out of range: "0" and "70000" are refused here, while "080"
  // gives 80.
  if (port < 1 || port > 65535) return {};
  return port;
}

std::optional<bool> ParseYesNo(std::string_view text) {
  if (text == "S" || text == "s") return true;
  if (text == "N" || text == "n") return false;
  return {};
}

bool IsArchiveWord(std::string_view text) {
  // An empty word and one of 33 characters fail before any character is checked.
  if (text.empty() || text.size() > kMaxArchiveWord) return false;
  for (const char c : text) {
    if (!IsWordCharacter(c)) return false;
  }
  return true;
}

std::string InvalidSettingMessage(std::string_view where, std::string_view section,
                                  std::string_view key, std::string_view value,
                                  std::string_view advice) {
  std::string text = "O valor \"";
  text.append(value).append("\" da chave ").append(key).append(" da seção [").append(section);
  text.append("] ").append(where).append(" não é válido: ").append(advice).append(".");
  return text;
}

}  // namespace quillo::app
