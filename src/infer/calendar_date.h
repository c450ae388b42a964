// Calendar dates written as text: recognising the common layouts and
// checking that the day exists (2021-02-30 and 1955-11-92 do not).
//
// Accepted layouts, with '-', '/', '.' or ' ' between the parts:
//   year first    2021-02-28, 2021/2/28, 20210228 (compact, 8 digits)
//   year last     28/02/2021, 02/28/2021, 28.2.2021 (day-month or
//                 month-day: accepted when either reading is a real date)
//   month names   28 Feb 2021, 28-Feb-2021, Feb 28, 2021, February 28 2021,
//                 2021-Feb-28 (English, full or three letters, any case)
// optionally followed by a time: "T" or blanks, then hh:mm, hh:mm:ss or
// hh:mm:ss.fraction, then an optional "Z", "+hh:mm", "-hhmm" or " UTC".
// Years run from 1000 to 9999; February 29 needs a leap year.
#pragma once

#include <string_view>

namespace quorvel::infer {

// The parts of a date that passed the checks.
struct CalendarDate {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};

// True when `value` (already trimmed) is a real date in one of the layouts
// above; `out`, when given, receives the date (for day/month ambiguity, the
// day-first reading when both are real).
bool ParseCalendarDate(std::string_view value, CalendarDate* out = nullptr);

// Whether year/month/day names a day of the Gregorian calendar.
bool IsRealDay(int year, int month, int day);

}  // namespace quorvel::infer
