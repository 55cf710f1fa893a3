#pragma once

// What the Windows platform tests share with their fixture: the system's own
// forms of paths and times, made without the backend under test.

#include <windows.h>

#include <string>

namespace quillo::platform::fixture {

// The extended ("\\?\") form of an absolute path.
std::wstring Extended(const std::string& path);

// A local calendar time as a file time, by the rule the backend reads times
// back with (the bias in force now); a conversion the system refuses fails the test.
FILETIME LocalFileTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace quillo::platform::fixture
