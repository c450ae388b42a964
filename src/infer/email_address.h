// A parser for one RFC 5322 mailbox, as written in a header field:
//
//   bare-address              local@domain
//   name-addr              [display-name] "<" bare-address ">"
//
// The local part is a dot-atom or a non-empty quoted-string; the domain a
// dot-atom or a non-empty domain-literal ("[...]"). The display name is a
// phrase of atoms and quoted-strings (periods between words are allowed, as
// in "John Q. Public"). White space and (nested) comments may surround the
// address, the display name, the angle brackets and the domain, but not the
// local part's end: "john @x.org" is rejected. Atoms and quoted strings may
// carry UTF-8 (RFC 6532). Groups ("team: a@x.org;"), address lists, obsolete
// routes and anything left over after the address are rejected.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::infer {

struct MailAddress {
  // The display name with quoted-strings unquoted and words joined by one
  // space; empty when the address has none.
  std::string Name;
  // local@domain as written (a quoted local part keeps its quotes), without
  // comments or folding white space.
  std::string Address;
};

// Parses `text` as exactly one address; nullopt when it is not one.
std::optional<MailAddress> ParseMailAddress(std::string_view text);

}  // namespace quorvel::infer
