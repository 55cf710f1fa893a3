// Our Windows-1252 and code page 850 tables held against the system's own
// conversions (MultiByteToWideChar and WideCharToMultiByte with the code page
// named, so the result does not depend on the user's locale).
//
// Every byte of both pages must convert exactly as the system converts it,
// both ways. Characters outside a page are best-fitted by our own rule, which
// is narrower than the system's on purpose: a look-alike is always a
// character both pages have (so a best-fitted name converts the same way
// again), never a control character, and letters outside Latin Extended-A
// (Greek, Latin Extended-B, mathematical letters...) become "?" rather than a
// guess. Where both sides offer a best fit they agree, apart from the
// deliberate differences in the table below.

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/win32/win32_internal.h"

namespace quillo::platform {
namespace {

constexpr UINT kAnsi = 1252;
constexpr UINT kOem = 850;

std::wstring SystemDecode(UINT page, unsigned char byte) {
  const char in = static_cast<char>(byte);
  wchar_t out[4] = {};
  const int length = ::MultiByteToWideChar(page, 0, &in, 1, out, 4);
  return std::wstring(out, static_cast<std::size_t>(length));
}

// The system's byte for one character: its own, a best fit, or "?" when it
// has neither.
char SystemEncode(UINT page, wchar_t c, DWORD flags = 0) {
  char out = 0;
  BOOL defaulted = FALSE;
  const int length = ::WideCharToMultiByte(page, flags, &c, 1, &out, 1, "?", &defaulted);
  return length == 1 && !defaulted ? out : '?';
}

std::string Ours(UINT page, const std::string& utf8) {
  return page == kAnsi ? Utf8ToAnsi(utf8) : Utf8ToOem(utf8);
}

std::string Byte(int byte) {
  return std::string(1, static_cast<char>(byte));
}

// Best fits in which we differ from the system on purpose: corners, tees and
// crossings of box drawing become "+" (the system picks the nearest piece of
// box drawing, which a name in the other code page could not keep), the
// bullet becomes the middle dot (code page 850's glyph for it is the control
// character 0x07), daggers become "+", the prime an apostrophe, the double
// low line "_" and D with stroke plain "D" (the system's "Ð" is another letter).
// The system's answer under Wine is kept beside ours for the reader.
struct Deliberate {
  UINT page;
  wchar_t character;
  unsigned char ours;
  unsigned char system;
};
constexpr Deliberate kDeliberate[] = {
    {1252, 0x0110, 0x44, 0xD0}, {1252, 0x2017, 0x5F, 0x3D}, {1252, 0x2524, 0x2B, 0xA6},
    {1252, 0x252C, 0x2B, 0x2D}, {1252, 0x2534, 0x2B, 0x2D}, {1252, 0x2550, 0x3D, 0x2D},
    {1252, 0x255E, 0x2B, 0xA6}, {1252, 0x255F, 0x2B, 0xA6}, {1252, 0x2560, 0x2B, 0xA6},
    {1252, 0x2561, 0x2B, 0xA6}, {1252, 0x2562, 0x2B, 0xA6}, {1252, 0x2563, 0x2B, 0xA6},
    {1252, 0x2564, 0x2B, 0x2D}, {1252, 0x2565, 0x2B, 0x2D}, {1252, 0x2566, 0x2B, 0x2D},
    {1252, 0x2567, 0x2B, 0x2D}, {1252, 0x2568, 0x2B, 0x2D}, {1252, 0x2569, 0x2B, 0x2D},
    {850, 0x2020, 0x2B, 0xC5},  {850, 0x2021, 0x2B, 0xCE},  {850, 0x2022, 0xFA, 0x07},
    {850, 0x2032, 0x27, 0xEF},  {850, 0x2219, 0xFA, 0x07},  {850, 0x2552, 0x2B, 0xC9},
    {850, 0x2553, 0x2B, 0xC9},  {850, 0x2555, 0x2B, 0xBB},  {850, 0x2556, 0x2B, 0xBB},
    {850, 0x2558, 0x2B, 0xC8},  {850, 0x2559, 0x2B, 0xC8},  {850, 0x255B, 0x2B, 0xBC},
    {850, 0x255C, 0x2B, 0xBC},  {850, 0x255E, 0x2B, 0xCC},  {850, 0x255F, 0x2B, 0xCC},
    {850, 0x2561, 0x2B, 0xB9},  {850, 0x2562, 0x2B, 0xB9},  {850, 0x2564, 0x2B, 0xCB},
    {850, 0x2565, 0x2B, 0xCB},  {850, 0x2567, 0x2B, 0xCA},  {850, 0x2568, 0x2B, 0xCA},
    {850, 0x256A, 0x2B, 0xCE},  {850, 0x256B, 0x2B, 0xCE},
};

// The families our best fit covers where the system offers nothing.
bool InOurLookAlikeFamilies(wchar_t c) {
  return (c >= 0x0100 && c <= 0x017F) ||  // Latin Extended-A: the base letter
         (c >= 0x2010 && c <= 0x2044) ||  // dashes, quotes, primes
         (c >= 0x2500 && c <= 0x257F) ||  // box drawing
         c == 0x20AC;                     // the euro sign, missing from code page 850
}

TEST(codepage_system_test, ansi_decodes_every_byte_as_windows_does) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::wstring system = SystemDecode(kAnsi, static_cast<unsigned char>(byte));
    ASSERT_EQ(system.size(), 1u) << byte;
    EXPECT_EQ(AnsiToUtf8(Byte(byte)), win32::Narrow(system)) << "byte " << byte;
  }
}

// Each page's own characters, code page 850's box drawing and Windows-1252's
// C1 stand-ins included, go back to their byte on both sides.
TEST(codepage_system_test, every_byte_of_both_pages_encodes_back_exactly) {
  for (const UINT page : {kAnsi, kOem}) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::wstring character = SystemDecode(page, static_cast<unsigned char>(byte));
      ASSERT_EQ(character.size(), 1u) << page << " byte " << byte;
      EXPECT_EQ(SystemEncode(page, character[0], WC_NO_BEST_FIT_CHARS), static_cast<char>(byte))
          << page << " byte " << byte;
      EXPECT_EQ(Ours(page, win32::Narrow(character)), Byte(byte)) << page << " byte " << byte;
    }
  }
}

// OEM to ANSI the way OemToCharA goes: decode by 850, encode by 1252 with
// the system's best fit; ours goes the same way by its own tables. The shades,
// the full block and the black square have no look-alike of ours (the system
// makes them all a broken bar).
TEST(codepage_system_test, oem_to_ansi_matches_the_system_but_for_deliberate_fits) {
  std::map<wchar_t, unsigned char> deliberate;
  for (const Deliberate& d : kDeliberate)
    if (d.page == kAnsi) deliberate[d.character] = d.ours;
  for (const wchar_t block : {0x2591, 0x2592, 0x2593, 0x2588, 0x25A0}) deliberate[block] = '?';
  for (int byte = 0; byte < 256; ++byte) {
    const wchar_t character = SystemDecode(kOem, static_cast<unsigned char>(byte))[0];
    const auto found = deliberate.find(character);
    const char ansi = found != deliberate.end() ? static_cast<char>(found->second)
                                                : SystemEncode(kAnsi, character);
    EXPECT_EQ(OemToUtf8(Byte(byte)), AnsiToUtf8(std::string(1, ansi))) << "byte " << byte;
  }
}

// Every character of the Basic Multilingual Plane: where ours differs from
// the system, the difference is one of the documented kinds.
TEST(codepage_system_test, best_fit_agrees_with_the_system_or_differs_as_documented) {
  for (const UINT page : {kAnsi, kOem}) {
    std::map<wchar_t, unsigned char> deliberate;
    for (const Deliberate& d : kDeliberate)
      if (d.page == page) deliberate[d.character] = d.ours;
    int agreeing = 0;
    for (unsigned code = 0x80; code <= 0xFFFF; ++code) {
      if (code >= 0xD800 && code <= 0xDFFF) continue;  // halves of pairs are no characters
      const auto c = static_cast<wchar_t>(code);
      const std::string ours = Ours(page, win32::Narrow(std::wstring(1, c)));
      ASSERT_EQ(ours.size(), 1u) << page << " U+" << std::hex << code;
      const char system = SystemEncode(page, c);
      if (const auto found = deliberate.find(c); found != deliberate.end()) {
        EXPECT_EQ(ours, Byte(found->second)) << page << " U+" << std::hex << code;
      } else if (ours[0] == system) {
        ++agreeing;
      } else if (ours[0] != '?') {
        // The system has no fit at all: ours must be one of our families.
        EXPECT_EQ(system, '?') << page << " U+" << std::hex << code;
        EXPECT_TRUE(InOurLookAlikeFamilies(c)) << page << " U+" << std::hex << code;
      }
      // Otherwise the system guesses where we answer "?" on purpose.
    }
    // The page's own 128 upper characters, and the best fits we share.
    EXPECT_GT(agreeing, 300) << page;
  }
}

}  // namespace
}  // namespace quillo::platform
