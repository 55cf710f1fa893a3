#pragma once

// The name pattern of folder listings, the same on every backend: the system's
// own matching differs between Windows versions and file systems (short names,
// the DOS wildcards "<" and ">"), so each backend lists every name and filters
// with this one rule.

#include <string_view>

namespace quillo::platform::detail {

// True when `name` matches the listing pattern: "*" stands for any run of
// characters, "?" for exactly one character (a whole UTF-8 sequence), other
// characters match themselves with ASCII letter case ignored. A pattern that
// ends in ".*" also matches the names that match it without that ending, so
// "*.*" matches every name and "readme.*" matches "README".
bool MatchesPattern(std::string_view name, std::string_view pattern);

}  // namespace quillo::platform::detail
