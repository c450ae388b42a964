// Value predicates used by type inference and by the format validators, and
// the mapping of data-type aliases to canonical names. Each predicate takes
// one trimmed value. "Class" below is a character's symbol in the validation
// map (char_maps.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infer/char_maps.h"

namespace quorvel::infer {

// A signed 64-bit decimal integer: optional sign, then one or more ASCII
// digits and nothing else. nullopt on any other text or on overflow.
std::optional<int64_t> ParseInt64(std::string_view s);

// One RFC 5322 address (see email_address.h).
bool IsEmail(std::string_view value);
// An address mail can be delivered to across the internet: IsEmail, and a
// domain that is an address literal or has a top-level label of at least two
// letters ("x@localhost" and "x@gmail" are addresses, but not routable ones).
bool IsRoutableEmail(std::string_view value);
// The number of ASCII digits in `value`.
int CountDigits(std::string_view value);
// The value's letters and digits are 16 characters, form an integer and pass
// the Luhn check ("4111-1111-1111-1111").
bool IsCreditCard(std::string_view value);
// The value's letters and digits form an integer, and the value starts with
// "0", or with "+" and is longer than 9 bytes.
bool IsPhoneNumber(std::string_view value);
// The value's letters and digits form an integer and its first character
// has the currency class ("$1,000", "£12.50").
bool IsCurrency(std::string_view value);
bool IsInteger(std::string_view value);
bool ValidateInteger(std::string_view value);
// A finite 64-bit float literal: decimal with optional sign, fraction and
// exponent; hexadecimal mantissa with a mandatory "p" exponent. "inf",
// "infinity" and "nan" (any letter case, any sign) are not numbers. Digit
// separators are not accepted, and a finite literal beyond the double range
// fails (underflow to zero does not).
bool IsFloat(std::string_view value);
// 1, 0, t, f, true, false in lower, upper or title case.
bool IsBool(std::string_view value);
// A real calendar date, with or without a time (see calendar_date.h).
bool IsDate(std::string_view value);
// At least 2 bytes.
bool HasLength(std::string_view value);
// Every character is a Unicode letter or a word separator (space,
// underscore, hyphen). An empty value passes.
bool ValidateOnlyLetters(std::string_view value);
// Every character is a Unicode letter or number or a word separator.
bool ValidateAlphaNumeric(std::string_view value);

// The value's characters of class letter or digit (that is, its ASCII
// letters and digits), in order.
std::string RemoveSpecialChars(std::string_view value);
// The same with the given map's letter ("l", "L") and digit ("d") classes.
std::string RemoveSpecialCharsRuneMap(std::string_view value, const RuneMap& runeMap);

// Canonical type name of a data-type alias, case and surrounding blanks
// ignored: "creditcard", "integer", "phonenumber", "bool", "date",
// "currency", "email", "float"; anything else is "string". The result refers
// to static storage.
std::string_view NormalizeDataType(std::string_view raw);

}  // namespace quorvel::infer
