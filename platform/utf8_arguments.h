#pragma once

// The program's command-line arguments as UTF-8, as every string in memory
// is. On Windows the narrow argv of main() comes in the ANSI code page, which
// cannot hold every file name; the arguments are read again from the wide
// command line there. Elsewhere they are argv as given.

#include <string>
#include <vector>

namespace quillo::platform {

class Utf8Arguments {
 public:
  Utf8Arguments(int argc, char** argv);
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;

  int Count() const { return static_cast<int>(texts_.size()); }
  // argv-shaped: Count() pointers into this object, then a null pointer.
  char** Values() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace quillo::platform
