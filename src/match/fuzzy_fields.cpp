/*
 * Settles which columns are compared and how. KindOfColumn asks three sources in turn, the
 * catalogue assignment, the words of the column name and the profiled type, and takes the first
 * answer. ChooseComparisonFields first decides whether the columns describe people, passes the
 * user's fields or the candidates through that decision, leaves out row ids and last cuts the list
 * to kMaxComparisonFields. No state is kept between calls, and names are squashed before they are
 * looked up or searched for words.
 */
#include "match/fuzzy_fields.h"

#include <algorithm>

namespace quorvel::match::fuzzy {
namespace {

// Lower-case letters and digits of a column or catalogue name.
std::string Squash(std::string_view name) {
  // ASCII only: separators, punctuation and the bytes of accented letters are dropped, so
  // "Date_Of-Birth" gives "dateofbirth". Words tested against the result have to be in this form
  // too.
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') out += static_cast<char>(u + 32);
    else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) out += static_cast<char>(u);
  }
  return out;
}

bool Has(const std::string& s, std::string_view word) { return s.find(word) != std::string::npos; }

struct MdmKind {
  std::string_view field;  // squashed catalogue field name
  FieldKind kind;
};

// Catalogue fields the matcher compares. Not compared: titles, coordinates,
// prices, units, currency codes (they describe, they do not identify).
constexpr MdmKind kMdmKinds[] = {
    {"firstname", FieldKind::kFirstName},     {"middlename", FieldKind::kFirstName},
    {"lastname", FieldKind::kLastName},       {"maidenname", FieldKind::kLastName},
    {"dateofbirth", FieldKind::kDate},        {"gender", FieldKind::kCategory},
    {"emailaddress", FieldKind::kEmail},      {"phonenumber", FieldKind::kPhone},
    {"mobile", FieldKind::kPhone},            {"region", FieldKind::kCategory},
    {"country", FieldKind::kCategory},        {"state", FieldKind::kCategory},
    {"city", FieldKind::kCity},               {"county", FieldKind::kCity},
    {"postcode", FieldKind::kPostcode},       {"address", FieldKind::kAddress},
    {"address2", FieldKind::kAddress},        {"street", FieldKind::kAddress},
    {"addressline1", FieldKind::kAddress},    {"building", FieldKind::kAddress},
    {"bankname", FieldKind::kOrgName},        {"accountname", FieldKind::kOrgName},
    {"accountnumber", FieldKind::kIdentifier}, {"sortcode", FieldKind::kIdentifier},
    {"iban", FieldKind::kIdentifier},         {"swift", FieldKind::kIdentifier},
    {"bic", FieldKind::kIdentifier},          {"vendorno", FieldKind::kIdentifier},
    {"organisationname", FieldKind::kOrgName}, {"organisationcontact", FieldKind::kFullName},
    {"productname", FieldKind::kOrgName},     {"category", FieldKind::kCategory},
};

// Takes a squashed name. The first hit wins, so the order of the tests is part of the rule; *kind
// is left alone when none hits.
bool KindFromName(const std::string& n, bool personContext, FieldKind* kind) {
  auto set = [kind](FieldKind k) {
    *kind = k;
    return true;
  };
  // Before the address test, since "emailaddress" also holds "addr".
  if (Has(n, "email") || n == "mail") return set(FieldKind::kEmail);
  // "tel" counts only at the start, so that "hotel" is not a phone.
  if (Has(n, "phone") || Has(n, "mobile") || n.starts_with("tel") || Has(n, "cell") || Has(n, "fax")) {
    return set(FieldKind::kPhone);
  }
  if (Has(n, "zip") || Has(n, "postcode") || Has(n, "postal") || n == "plz") return set(FieldKind::kPostcode);
  if (Has(n, "birth") || n == "dob" || n.ends_with("dob")) return set(FieldKind::kDate);
  if (Has(n, "first") || Has(n, "given") || Has(n, "forename") || n == "fname" || Has(n, "middle")) {
    return set(FieldKind::kFirstName);
  }
  if (Has(n, "surname") || Has(n, "lastname") || Has(n, "familyname") || n == "lname" || n == "last") {
    return set(FieldKind::kLastName);
  }
  if (Has(n, "addr") || Has(n, "street")) return set(FieldKind::kAddress);
  if (Has(n, "city") || Has(n, "town") || Has(n, "suburb") || Has(n, "county") || n == "locality") {
    return set(FieldKind::kCity);
  }
  // Ahead of the identifier test, or "countrycode" would become an identifier by its ending.
  if (Has(n, "state") || Has(n, "country") || Has(n, "region") || Has(n, "province") || Has(n, "cuisine") ||
      Has(n, "category") || n == "type" || n == "gender" || n == "sex") {
    return set(FieldKind::kCategory);
  }
  if (Has(n, "company") || Has(n, "business") || Has(n, "organi") || Has(n, "restaurant") || Has(n, "vendor") ||
      Has(n, "merchant") || Has(n, "store") || Has(n, "employer")) {
    return set(FieldKind::kOrgName);
  }
  // Given, family and organisation names are gone by now; what is left, such as "name" or
  // "contactname", is decided by the other columns.
  if (Has(n, "name")) return set(personContext ? FieldKind::kFullName : FieldKind::kOrgName);
  if (Has(n, "ssn") || Has(n, "passport") || Has(n, "licen") || Has(n, "nationalid") || Has(n, "taxid") ||
      Has(n, "vat") || Has(n, "iban") || n.ends_with("id") || n.ends_with("number") || n.ends_with("no") ||
      n.ends_with("code")) {
    return set(FieldKind::kIdentifier);
  }
  if (Has(n, "date")) return set(FieldKind::kDate);
  return false;
}

bool NumericType(const std::string& type) {
  return type == "integer" || type == "float" || type == "decimal" || type == "number" || type == "currency" ||
         type == "boolean" || type == "bool";
}

// Every non-null value occurs once.
bool AllDistinct(const model::FieldProfile& fp) {
  // The counts are unsigned, so more nulls than rows has to give 0 instead of wrapping round. With
  // 100 rows and 10 nulls, 90 unique values are needed.
  const uint32_t nonNull = fp.TotalCount > fp.NullCount ? fp.TotalCount - fp.NullCount : 0;
  return nonNull > 1 && fp.UniqueCount >= nonNull;
}

// Asked only for columns the rules pick; a field the user named is dropped for being all-distinct
// only when it is an identifier.
bool KeptWhenAllDistinct(FieldKind kind) {
  return kind != FieldKind::kIdentifier && kind != FieldKind::kText && kind != FieldKind::kCategory;
}

// Whether the columns describe people: a given or family name, a birth date
// or a gender among them (contact fields such as phones and e-mail
// addresses belong to organisations too).
bool PersonContext(const ProfileMap& profiles, const std::vector<std::string>& candidates) {
  // "title" is a sign of people here although kMdmKinds gives it no kind.
  static constexpr std::string_view kPersonFields[] = {"firstname", "lastname", "middlename", "maidenname",
                                                       "dateofbirth", "gender", "title"};
  for (const std::string& name : candidates) {
    auto it = profiles.find(name);
    if (it != profiles.end() && it->second) {
      const std::string field = Squash(it->second->InferredMDMField);
      for (std::string_view f : kPersonFields) {
        if (field == f) return true;
      }
    }
    // The name is searched even when the catalogue assigned a field, as long as that field was no
    // sign of a person.
    const std::string n = Squash(name);
    if (Has(n, "first") || Has(n, "given") || Has(n, "surname") || Has(n, "birth") || n == "dob" || n == "gender" ||
        Has(n, "lastname") || Has(n, "person") || Has(n, "customer")) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Writes *kind only when it returns true, so a caller must not read it after false.
bool KindOfColumn(const std::string& name, const model::FieldProfile* profile, bool personContext, FieldKind* kind) {
  if (profile != nullptr && !profile->InferredMDMField.empty()) {
    const std::string field = Squash(profile->InferredMDMField);
    // An assignment that is not in the table is no refusal: the column name is tried next.
    for (const MdmKind& k : kMdmKinds) {
      if (k.field == field) {
        *kind = k.kind;
        return true;
      }
    }
  }
  const std::string n = Squash(name);
  if (KindFromName(n, personContext, kind)) return true;
  if (profile == nullptr) {
    *kind = FieldKind::kText;
    return true;
  }
  if (profile->InferredDataType == "date") {
    *kind = FieldKind::kDate;
    return true;
  }
  // Numbers are refused only once the name has said nothing, so an integer column called "zip" is
  // still compared as a postcode.
  if (NumericType(profile->InferredDataType)) return false;
  // Short text of some variety: compared as text. Long free text and
  // two-valued flags say little about who a record is.
  const uint32_t nonNull = profile->TotalCount > profile->NullCount ? profile->TotalCount - profile->NullCount : 0;
  if (nonNull == 0 || profile->DistinctCount <= 2) return false;
  // Goes by the longest value, so one long entry is enough to leave the column out.
  if (profile->MaxCharCount > 80) return false;
  *kind = FieldKind::kText;
  return true;
}

Result<std::vector<ComparisonField>> ChooseComparisonFields(const ProfileMap& profiles,
                                                            const std::vector<std::string>& candidates,
                                                            const std::vector<std::string>& named,
                                                            std::vector<std::string>* notes) {
  // Judged on all candidates even when the user names fields, so that "name" given alone is still
  // a person's name in a table with a birth date.
  const bool person = PersonContext(profiles, candidates);
  auto profileOf = [&](const std::string& name) -> const model::FieldProfile* {
    auto it = profiles.find(name);
    return it == profiles.end() ? nullptr : it->second.get();
  };
  std::vector<ComparisonField> out;
  if (!named.empty()) {
    for (const std::string& item : named) {
      ComparisonField f;
      // Split at the last colon: "a:b:city" is column "a:b" compared as a city. A column with a
      // colon in its own name therefore has to be given with its kind.
      const size_t colon = item.rfind(':');
      f.Name = colon == std::string::npos ? item : item.substr(0, colon);
      const model::FieldProfile* fp = profileOf(f.Name);
      if (colon != std::string::npos) {
        // Checked before the column is looked for, so a misspelt kind fails the call even when the
        // column is not here.
        if (!ParseKind(item.substr(colon + 1), &f.Kind)) {
          return Error("unknown comparison kind \"" + item.substr(colon + 1) + "\" for field " + f.Name);
        }
      } else if (!KindOfColumn(f.Name, fp, person, &f.Kind)) {
        // The user's wish outweighs a refusal: a numeric column without a telling name is compared
        // as text.
        f.Kind = FieldKind::kText;
      }
      if (std::find(candidates.begin(), candidates.end(), f.Name) == candidates.end()) {
        if (notes) notes->push_back("named field " + f.Name + " is not a column here; left out");
        continue;
      }
      if (fp && AllDistinct(*fp) && f.Kind == FieldKind::kIdentifier) {
        if (notes) {
          notes->push_back("named field " + f.Name + " has a different value on every row (a row id); left out");
        }
        continue;
      }
      out.push_back(std::move(f));
    }
  } else {
    for (const std::string& name : candidates) {
      const model::FieldProfile* fp = profileOf(name);
      // Dropped without a note. A profile that counted no rows does not show the column to be
      // empty, so it goes on to the kind test.
      if (fp && fp->TotalCount > 0 && fp->NullCount >= fp->TotalCount) continue;
      FieldKind kind;
      if (!KindOfColumn(name, fp, person, &kind)) continue;
      if (fp && AllDistinct(*fp) && !KeptWhenAllDistinct(kind)) {
        if (notes) notes->push_back("field " + name + " has a different value on every row (a row id); not compared");
        continue;
      }
      out.push_back({name, kind});
    }
  }
  if (out.empty()) return Error("no fields to compare");
  if (out.size() > kMaxComparisonFields) {
    auto note = [&](const std::string& name) {
      if (notes) {
        notes->push_back("more than " + std::to_string(kMaxComparisonFields) + " fields; " + name + " not compared");
      }
    };
    size_t text = 0;
    for (const ComparisonField& f : out) text += f.Kind == FieldKind::kText ? 1 : 0;
    // With 20 fields, 6 of them text, the excess is 4: the last four text fields go and two stay.
    // With only 2 text fields both go, and the loop below removes two more from the end.
    size_t dropText = std::min(text, out.size() - kMaxComparisonFields);
    // Plain text goes first, from the end.
    for (size_t i = out.size(); i-- > 0;) {
      // Going backwards keeps the indexes still to be visited valid after an erase.
      if (dropText > 0 && out[i].Kind == FieldKind::kText) {
        note(out[i].Name);
        out.erase(out.begin() + static_cast<long>(i));
        --dropText;
      }
    }
    while (out.size() > kMaxComparisonFields) {
      note(out.back().Name);
      out.pop_back();
    }
  }
  return out;
}

}  // namespace quorvel::match::fuzzy
