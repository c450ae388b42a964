// Loading the MDM catalogue and building its lookup structures: the alias
// dictionary (source-field name -> definition), the per-type field index and
// the process-wide prefix table, plus the field-name helpers that scoring
// uses to look names up (Normalize, PrepAlias, ExtractPCS, SplitCamelCase).
//
// Every structure refers to the definitions inside one MDMTypeMap through
// aliasing shared_ptrs: one object per definition, kept alive by any holder,
// read-only once the structures are built.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/mdm_types.h"
#include "util/error.h"

namespace quorvel::mdm {

using model::MDMFieldDefinitionRef;

// Key (a normalised field name, an alias, or a prefix hint joined to an
// alias) -> definition.
using AliasDictionary = std::map<std::string, model::MDMFieldDefinitionRef>;

// TypeName -> (normalised field name or alias -> definition).
using MDMFieldIndex = std::map<std::string, std::map<std::string, model::MDMFieldDefinitionRef>>;

// Prefix hint -> TypeName.
using PrefixHintTable = std::map<std::string, std::string>;

// Where the catalogue is read from when it is not the built-in one.
inline constexpr const char* kMDMCatalogueFile = "./assets/mdmtypes.json";

struct LoadedCatalogue {
  std::shared_ptr<model::MDMTypeMap> Types;
  AliasDictionary Definitions;
};

// With `embedded` set and `types` given, uses `types` as it is; otherwise
// reads and parses kMDMCatalogueFile (logging "Error opening JSON file:" and
// the error when it cannot be opened). Then builds the alias dictionary.
// Fails with the open, parse or regex error; nothing is returned then.
Result<LoadedCatalogue> LoadMDMFieldDefinitions(bool embedded, std::shared_ptr<model::MDMTypeMap> types);

// Compiles every non-empty Regex into CompiledRegex and maps, for each type
// in key order and each definition in catalogue order, Normalize(FieldName),
// each alias as written, and each prefix hint + alias to the definition. A
// later store under a key replaces the earlier one, so with types in
// ascending key order "division" ends with Product's Category rather than
// Location's State. A Regex that does not compile fails the build with an
// error naming the field and the pattern. Logs "Alias Dict after build:"
// with the number of keys and of types.
Result<AliasDictionary> BuildAliasDictionary(const std::shared_ptr<model::MDMTypeMap>& types);

// The per-type field index: under each TypeName, Normalize of each field name
// and of each alias (later entries win; prefix hints are not combined here).
// Also builds a new prefix table from every type's prefix hints and publishes
// it whole, replacing the previous one for the whole process.
MDMFieldIndex BuildMDMIndex(const std::shared_ptr<model::MDMTypeMap>& types);

// The prefix table last published by BuildMDMIndex (empty before the first
// build). Never null. Take one snapshot per lookup: a concurrent build
// replaces the table but never changes a published one.
std::shared_ptr<const PrefixHintTable> PrefixTable();

// Lower case (Unicode) with white space trimmed from both ends.
std::string Normalize(std::string_view s);

// Strips from both ends every character that is not a Unicode letter or
// digit; inside characters stay (" Email_ " -> "Email", "(dob)" -> "dob").
std::string PrepAlias(std::string_view name);

// The split of one source-field name.
struct FieldNameParts {
  std::string Raw;
  std::string Normalized;
  std::string Prefix;
  std::string Core;
  std::string Suffix;  // always empty
  std::vector<std::string> Delimiters;
};

// Splits a name into prefix and core: at runs of characters outside
// [0-9A-Za-z] when that gives two or more parts (the first two, lower-cased;
// "_id" has an empty prefix and core "id"), else at camel-case words
// ("custEmail" -> "cust", "email"; a single word is the core). Delimiters are
// the separator runs in order.
FieldNameParts ExtractPCS(std::string_view name);

// Camel-case words: maximal runs of lower-case letters, upper-case letters,
// decimal digits or anything else, with the last letter of an upper-case run
// moved onto a following lower-case run ("PDFLoader" -> PDF, Loader;
// "line2" -> line, 2). Text that is not valid UTF-8 comes back as one word.
std::vector<std::string> SplitCamelCase(std::string_view text);

}  // namespace quorvel::mdm
