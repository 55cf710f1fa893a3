#pragma once

#include <string>

namespace quillo::app {

// True when both paths (UTF-8) name one existing folder, whatever way each is
// written: trailing delimiters, "..", links, and on Windows letter case.
bool SameFolder(const std::string& a, const std::string& b);

}  // namespace quillo::app
