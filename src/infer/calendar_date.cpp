/*
 * Recognises a calendar date, optionally followed by a time, in a text value and yields its year,
 * month and day. ParseCalendarDate moves one Scanner from left to right, picks the layout from how
 * the value begins, and leaves whatever follows the date to Rest and TimePart. Both demand that
 * the whole value is used up, so trailing text fails the parse. Accept comes last and is the one
 * place that writes the result, so a rejected value leaves the caller's output untouched.
 */
#include "infer/calendar_date.h"

#include <array>
#include <cctype>

namespace quorvel::infer {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The cast matters because std::tolower is undefined for negative char values other than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A cursor over the value.
struct Scanner {
  std::string_view s;
  size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  char Peek() const { return AtEnd() ? '\0' : s[pos]; }
  // Moves on only when the character matches, so optional parts can be tried without saving the
  // position.
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos;
    return true;
  }
  // A run of digits as a number, with its length.
  bool Number(int& value, size_t& length) {
    // Stops after nine digits, so the value is at most 999999999 and fits an int. A longer run
    // then fails the check on the next character instead of being cut short. The position is not
    // restored on failure; callers give up on the value.
    const size_t start = pos;
    value = 0;
    while (!AtEnd() && IsDigit(s[pos]) && pos - start < 9) value = value * 10 + (s[pos++] - '0');
    length = pos - start;
    return length > 0 && (AtEnd() || !IsDigit(s[pos]));
  }
  std::string_view Word() {
    const size_t start = pos;
    while (!AtEnd() && IsAlpha(s[pos])) ++pos;
    return s.substr(start, pos - start);
  }
  size_t Blanks() {
    const size_t start = pos;
    while (Peek() == ' ') ++pos;
    return pos - start;
  }
};

// 1..12 for an English month name (full or its first three letters), else 0.
int MonthFromName(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kNames = {"january", "february", "march",     "april",
                                                              "may",     "june",     "july",      "august",
                                                              "september", "october", "november", "december"};
  if (word.size() < 3) return 0;
  for (size_t m = 0; m < kNames.size(); ++m) {
    const std::string_view name = kNames[m];
    // Also keeps name[i] in range in the comparison below.
    if (word.size() > name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i) same = Lower(word[i]) == name[i];
    // Three letters, the whole name, or "Sept".
    if (same && (word.size() == 3 || word.size() == name.size() || (m == 8 && word.size() == 4))) {
      return static_cast<int>(m) + 1;
    }
  }
  return 0;
}

bool IsSeparator(char c) { return c == '-' || c == '/' || c == '.' || c == ' '; }

// A month given as digits (1-2 of them) or as a name.
bool MonthPart(Scanner& sc, int& month) {
  if (IsAlpha(sc.Peek())) {
    month = MonthFromName(sc.Word());
    return month != 0;
  }
  size_t length = 0;
  return sc.Number(month, length) && length <= 2;
}

// hh:mm[:ss[.fff]] [AM|PM] [Z|UTC|GMT|+hh[:]mm|-hh[:]mm]
bool TimePart(Scanner& sc) {
  int hour = 0, minute = 0, second = 0;
  size_t length = 0;
  if (!sc.Number(hour, length) || length > 2 || !sc.Take(':')) return false;
  if (!sc.Number(minute, length) || length != 2 || minute > 59) return false;
  if (sc.Take(':')) {
    // 60 allows a leap second.
    if (!sc.Number(second, length) || length != 2 || second > 60) return false;
    if (sc.Take('.') || sc.Take(',')) {
      int fraction = 0;
      if (!sc.Number(fraction, length)) return false;
    }
  }
  // Remembered so that blanks with nothing after them are handed back: "14:30 " then fails the
  // final AtEnd check.
  const size_t save = sc.pos;
  sc.Blanks();
  std::string_view word = IsAlpha(sc.Peek()) ? sc.Word() : std::string_view();
  bool twelveHour = false;
  if (word.size() == 2 && (Lower(word[0]) == 'a' || Lower(word[0]) == 'p') && Lower(word[1]) == 'm') {
    // A 12-hour clock has no hour 0 and none above 12, so "0:15 AM" and "14:30 PM" are both
    // rejected.
    if (hour < 1 || hour > 12) return false;
    twelveHour = true;
    const size_t afterMeridiem = sc.pos;
    sc.Blanks();
    word = IsAlpha(sc.Peek()) ? sc.Word() : std::string_view();
    if (word.empty()) sc.pos = afterMeridiem;
  }
  if (!twelveHour && hour > 23) return false;
  if (!word.empty()) {
    // Zone names must be in capitals, unlike month names and AM/PM.
    if (!(word == "Z" || word == "UTC" || word == "GMT")) return false;
  } else if (sc.Peek() == '+' || sc.Peek() == '-') {
    ++sc.pos;
    int offset = 0;
    if (!sc.Number(offset, length)) return false;
    if (length == 2) {
      if (offset > 14) return false;
      if (sc.Take(':')) {
        int minutes = 0;
        if (!sc.Number(minutes, length) || length != 2 || minutes > 59) return false;
      }
    } else if (length != 4 || offset / 100 > 14 || offset % 100 > 59) {
      return false;
    }
  } else if (!twelveHour) {
    sc.pos = save;
  }
  return sc.AtEnd();
}

// After the date: nothing, or a time.
bool Rest(Scanner& sc) {
  if (sc.AtEnd()) return true;
  if (sc.Take('T')) return TimePart(sc);
  // Something other than a blank or 'T' straight after the date, as in "2021-02-28x", ends the
  // parse here.
  if (sc.Blanks() == 0) return false;
  return TimePart(sc);
}

bool Accept(int year, int month, int day, CalendarDate* out) {
  // The year range is checked here because IsRealDay does not limit it. A null out is allowed and
  // makes this a pure check.
  if (year < 1000 || year > 9999 || !IsRealDay(year, month, day)) return false;
  if (out) *out = CalendarDate{year, month, day};
  return true;
}

}  // namespace

bool IsRealDay(int year, int month, int day) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it is used as an index into kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  // By this rule 2000 and 2024 are leap years, while 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[static_cast<size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

bool ParseCalendarDate(std::string_view value, CalendarDate* out) {
  Scanner sc{value};
  int first = 0;
  size_t firstLength = 0;

  // Month name first: "Feb 28, 2021", "February 28 2021".
  if (IsAlpha(sc.Peek())) {
    const int month = MonthFromName(sc.Word());
    if (month == 0 || !(sc.Take(' ') || sc.Take('-'))) return false;
    sc.Blanks();
    int day = 0, year = 0;
    size_t length = 0;
    if (!sc.Number(day, length) || length > 2) return false;
    // The comma is optional, but a blank or '-' must still come before the year: "Feb 28 2021"
    // passes and "Feb 28,2021" does not.
    sc.Take(',');
    if (sc.Blanks() == 0 && !sc.Take('-')) return false;
    if (!sc.Number(year, length) || length != 4) return false;
    return Rest(sc) && Accept(year, month, day, out);
  }

  if (!sc.Number(first, firstLength)) return false;

  // Compact: 20210228.
  if (firstLength == 8) {
    // 20210228 splits into 20210228 / 10000 = 2021, 202102 % 100 = 2 and 20210228 % 100 = 28.
    return Rest(sc) && Accept(first / 10000, first / 100 % 100, first % 100, out);
  }

  // The same separator must appear again after the second part, so "2021-02/28" is rejected.
  const char sep = sc.Peek();
  if (!IsSeparator(sep)) return false;
  ++sc.pos;
  int month = 0;
  const bool namedMonth = IsAlpha(sc.Peek());

  // Year first: 2021-02-28, 2021-Feb-28.
  if (firstLength == 4) {
    int day = 0;
    size_t length = 0;
    if (!MonthPart(sc, month) || !sc.Take(sep) || !sc.Number(day, length) || length > 2) return false;
    return Rest(sc) && Accept(first, month, day, out);
  }
  if (firstLength > 2) return false;

  // Year last: 28/02/2021, 02/28/2021, 28 Feb 2021, 28-Feb-2021.
  int middle = 0;
  if (namedMonth) {
    if (!MonthPart(sc, middle)) return false;
  } else {
    size_t length = 0;
    if (!sc.Number(middle, length) || length > 2) return false;
  }
  if (!sc.Take(sep)) return false;
  int year = 0;
  size_t yearLength = 0;
  if (!sc.Number(year, yearLength) || yearLength != 4 || !Rest(sc)) return false;
  // A named month leaves no doubt about the order, so the swapped reading is not tried.
  if (namedMonth) return Accept(year, middle, first, out);
  // Day first when that is a real date, else month first.
  return Accept(year, middle, first, out) || Accept(year, first, middle, out);
}

}  // namespace quorvel::infer
