#include "platform/name_pattern.h"

#include <cstddef>

namespace quillo::platform::detail {

namespace {

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The byte length of the character starting at name[i]: a lead byte with its
// continuation bytes, or a single byte when the text is not valid UTF-8 there.
std::size_t CharLength(std::string_view name, std::size_t i) {
  std::size_t length = 1;
  if (static_cast<unsigned char>(name[i]) < 0xC0) return length;
  while (i + length < name.size() && (static_cast<unsigned char>(name[i + length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

// Star matching with one backtrack point: on a mismatch the last star takes
// one more character and matching resumes after it. Linear in practice and
// never recursive, so hostile patterns cannot exhaust the stack.
bool MatchWildcards(std::string_view name, std::string_view pattern) {
  constexpr std::size_t kNoStar = std::string_view::npos;
  std::size_t n = 0, p = 0, starPattern = kNoStar, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = ++p;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      n += CharLength(name, n);
      ++p;
    } else if (p < pattern.size() && FoldAscii(pattern[p]) == FoldAscii(name[n])) {
      ++n;
      ++p;
    } else if (starPattern != kNoStar) {
      starName += CharLength(name, starName);
      n = starName;
      p = starPattern;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (MatchWildcards(name, pattern)) return true;
  // Windows lets a final ".*" match the end of a name without an extension.
  constexpr std::string_view kAnyExtension = ".*";
  return pattern.ends_with(kAnyExtension) &&
         MatchWildcards(name, pattern.substr(0, pattern.size() - kAnyExtension.size()));
}
}  // namespace quillo::platform::detail
