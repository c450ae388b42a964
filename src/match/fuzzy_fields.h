// Which columns the probabilistic matcher compares, and as what kind.
//
// A column's kind comes from its MDM assignment when the catalogue gave it
// one (FirstName, DateOfBirth, Postcode, OrganisationName, ...), else from
// words in its name ("surname", "dob", "zip", "cuisine", ...), else from its
// inferred type: other text columns are compared as text, numbers are not
// compared. A lone "name" column is a person's full name when the other
// columns describe a person (given name, birth date, gender), and an
// organisation's otherwise.
//
// Left out are columns without values, numeric columns, and a column whose
// every value differs when it is an identifier or plain text (a row id, a
// free-text note): agreeing on it can never pair two records. An all-distinct
// name, address, e-mail, phone or date column is kept, since its near
// agreements still count. Users may name the fields themselves, each as
// "column" or "column:kind" (kind as KindName spells it); named columns are
// compared even if the rules above would leave them out, except a row id.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "match/fuzzy_compare.h"
#include "model/field_profile.h"
#include "util/error.h"

namespace quorvel::match::fuzzy {

// The most fields a pair is compared on. Beyond it, plain text fields are
// dropped first, then the last ones chosen, and the log says so.
inline constexpr size_t kMaxComparisonFields = 16;

struct ComparisonField {
  std::string Name;
  FieldKind Kind = FieldKind::kText;
};

using ProfileMap = std::map<std::string, std::shared_ptr<model::FieldProfile>>;

// The kind of one column given the names of all candidate columns (for the
// person-or-organisation decision); false when it is not compared.
bool KindOfColumn(const std::string& name, const model::FieldProfile* profile, bool personContext, FieldKind* kind);

// The comparison fields among `candidates` (in their order), or the ones the
// user named in `named`. Fails when a named kind is unknown or when no
// field is left to compare; `notes` gets one line per column left out on
// purpose (a row id), for the log.
Result<std::vector<ComparisonField>> ChooseComparisonFields(const ProfileMap& profiles,
                                                            const std::vector<std::string>& candidates,
                                                            const std::vector<std::string>& named,
                                                            std::vector<std::string>* notes);

}  // namespace quorvel::match::fuzzy
