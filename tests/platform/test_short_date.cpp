// The user's short date, on every system: whatever form the user chose, it
// holds the day, the month and the year of the moment in local time, and
// nothing else that is a number.

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "platform/platform.h"

namespace quillo::platform {
namespace {

std::time_t LocalNoon(int year, int month, int day) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = 12;
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

std::multiset<int> NumbersIn(const std::string& text) {
  std::multiset<int> numbers;
  const std::regex digits("[0-9]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), digits);
       it != std::sregex_iterator(); ++it)
    numbers.insert(std::stoi(it->str()));
  return numbers;
}

TEST(short_date_test, holds_day_month_and_year_of_the_local_date) {
  struct Case {
    int year, month, day;
  };
  for (const Case& c : {Case{2024, 12, 9}, Case{2031, 1, 28}, Case{2000, 2, 29}}) {
    const std::string text = ShortDate(LocalNoon(c.year, c.month, c.day));
    const std::multiset<int> numbers = NumbersIn(text);
    const bool fullYear = numbers == std::multiset<int>{c.day, c.month, c.year};
    const bool shortYear = numbers == std::multiset<int>{c.day, c.month, c.year % 100};
    EXPECT_TRUE(fullYear || shortYear) << text;
  }
}

#ifndef _WIN32
// Outside Windows the form is the LC_TIME locale's. A machine with no locale
// configured (C, POSIX) once gave month, day and a two-digit year, which a
// Brazilian reads wrong: there the users' own form stands in.
TEST(short_date_test, follows_the_time_locale_and_reads_brazilian_without_one) {
  const std::string previous = std::setlocale(LC_TIME, nullptr);
  for (const char* plain : {"C", "POSIX", "C.UTF-8"}) {
    if (std::setlocale(LC_TIME, plain) == nullptr) continue;  // C.UTF-8 is not everywhere
    EXPECT_EQ(ShortDate(LocalNoon(2024, 12, 9)), "09/12/2024") << plain;
    EXPECT_EQ(ShortDate(LocalNoon(2026, 1, 2)), "02/01/2026") << plain;
  }
  // A configured locale keeps its own form.
  if (std::setlocale(LC_TIME, "en_US.UTF-8") != nullptr) {
    EXPECT_EQ(ShortDate(LocalNoon(2024, 12, 9)), "12/09/2024");
  }
  std::setlocale(LC_TIME, previous.c_str());
}
#endif

}  // namespace
}  // namespace quillo::platform
