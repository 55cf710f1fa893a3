// WildMatch on an arbitrary pattern and name. Besides not crashing, the
// matcher must keep the properties every caller relies on: letter case (A to
// Z) never matters; a pattern without wildcard characters matches exactly
// the equal name; a name used as its own pattern matches, also with some of
// its characters turned into "?" and with a star in front or behind. The run
// is given a short per-input timeout, so a pattern that takes exponential
// time is a finding too.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/names.h"
#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"

namespace {

using quillo::archive::HasWildcards;
using quillo::archive::WildMatch;
using quillo::fuzz::Fail;

std::string WithCase(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void Expect(bool actual, bool expected, const std::string& pattern, const std::string& name,
            const char* why) {
  if (actual != expected) {
    Fail(std::string(why) + ": WildMatch(\"" + pattern + "\", \"" + name + "\") gave " +
         (actual ? "true" : "false"));
  }
}

// A pattern made from the name itself, which must match it.
void CheckSelfPatterns(FuzzedDataProvider& provider, const std::string& name) {
  Expect(WildMatch(name, name), true, name, name, "a plain name against itself");
  if (!name.empty()) {
    Expect(WildMatch("*" + name, name), true, "*" + name, name, "star in front");
    Expect(WildMatch(name + "*", name), true, name + "*", name, "star behind");
  }
  // "?" takes one character; a character of a multi-byte sequence would not
  // be one, so only single bytes are replaced.
  std::string masked = name;
  for (char& c : masked) {
    if (static_cast<unsigned char>(c) < 0x80 && provider.ConsumeBool()) c = '?';
  }
  Expect(WildMatch(masked, name), true, masked, name, "question marks for characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string pattern = provider.ConsumeRandomLengthString(size);
  const std::string name = provider.ConsumeRandomLengthString(size);

  const bool result = WildMatch(pattern, name);
  for (bool upperPattern : {false, true}) {
    for (bool upperName : {false, true}) {
      Expect(WildMatch(WithCase(pattern, upperPattern), WithCase(name, upperName)), result, pattern,
             name, "letter case changed the result");
    }
  }
  const bool bothUtf8 =
      quillo::platform::IsValidUtf8(pattern) && quillo::platform::IsValidUtf8(name);
  if (!HasWildcards(pattern) && bothUtf8) {
    Expect(result, WithCase(pattern, false) == WithCase(name, false), pattern, name,
           "a pattern without wildcards");
  }
  if (!HasWildcards(name) && quillo::platform::IsValidUtf8(name)) {
    CheckSelfPatterns(provider, name);
  }
  return 0;
}
