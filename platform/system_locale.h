#pragma once

// The date of a run started without a locale. cron and systemd start their
// jobs with no LANG or LC_* in the environment, so a scheduled run would
// write dates in the "C" form (12/09/24) while the window, started in the
// user's session, writes them in the machine's own form (09/12/2024): two
// archives for one day. Such a run takes the system's default locale for
// dates instead, from the files where Linux keeps it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillo::platform {

// Looks up one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// The files naming the system's default locale, in the order they count:
// Debian's /etc/default/locale, then systemd's /etc/locale.conf.
std::vector<std::string> SystemLocaleFiles();

// True when the environment names a locale for dates: the first of LC_ALL,
// LC_TIME and LANG that is set and not empty (the order the C library
// follows) names something other than "C" or "POSIX" (with or without a
// code set such as ".UTF-8", which gives the same dates).
bool EnvironmentNamesDateLocale(const EnvironmentLookup& environment);

// The locale the first of `files` that names one gives for dates: its
// LC_ALL, else LC_TIME, else LANG ("NAME=value" lines, the value optionally
// quoted, "#" comments). Empty when none names one, or only "C"/"POSIX".
std::string SystemDateLocale(const std::vector<std::string>& files);

// Sets the process's LC_TIME to the system's date locale when the
// environment names none and that locale is installed; true when it did.
// Call after setlocale(LC_ALL, ""). Nothing on Windows, whose short date is
// the user's own setting whatever the environment.
bool AdoptSystemDateLocale(const EnvironmentLookup& environment,
                           const std::vector<std::string>& files);
bool AdoptSystemDateLocale();

}  // namespace quillo::platform
