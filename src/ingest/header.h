// Header rows: the names the profile step uses (normalised and made
// distinct) and the field names the record builder uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ingest {

// Per cell: drops a leading UTF-8 byte-order mark, trims white space, and
// names an empty cell "col_<n>" with its 1-based position.
std::vector<std::string> normalizeHeader(const std::vector<std::string>& cells);

// Makes repeated names distinct: the first use of a name keeps it, a later
// one seen c > 0 times before becomes "<name>_<c+1>", or the next free
// "<name>_<n>" when that is taken by another column or an earlier generated
// name. The result is always distinct: "id, id, id" gives "id, id_2, id_3";
// "a, a, a_2, b" gives "a, a_3, a_2, b".
void dedupeHeader(std::vector<std::string>& names);

// Field names for records: trims blanks and the characters , . : ' " / \ ~
// [ ] { } < > from both ends, then replaces every character that is not an
// ASCII letter, digit or underscore by "_" (one per character, so "Größe"
// gives "Gr__e"). Neither de-duplicated nor filled in when empty.
std::vector<std::string> CreateDynamicFieldNames(const std::vector<std::string>& header);

// The name under which columns of different files are compared: ASCII
// lower case with "_", blanks and "-" removed ("Customer_ID" and
// "customer id" both give "customerid").
std::string normalizeFieldName(const std::string& name);

}  // namespace quorvel::ingest
