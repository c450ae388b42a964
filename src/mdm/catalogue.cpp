/*
 * Loads a catalogue of types with their field definitions and builds two lookups over it: a flat
 * dictionary from names and aliases to definitions, and an index grouped by type. Both hand out
 * pointers that share ownership of the whole catalogue. Building the index also replaces a
 * process-wide prefix table, which PrefixTable returns as a snapshot. The remaining functions
 * clean column names and split them into words; ExtractPCS looks for separators first and falls
 * back to SplitCamelCase.
 */
#include "mdm/catalogue.h"

#include <utf8proc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "util/logger.h"
#include "util/text.h"

namespace quorvel::mdm {
namespace {

// One decoded character: its bytes in the source and its code point, or -1
// for a byte that does not start a valid UTF-8 sequence.
struct Char {
  size_t pos;
  size_t len;
  int32_t cp;
};

// The entries cover every byte of the input once and in order, so slices taken by pos and len can
// rebuild it exactly.
std::vector<Char> Decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      out.push_back({i, 1, -1});
      // Moving on by a single byte guarantees progress and lets decoding pick up again at the next
      // valid character.
      i += 1;
    } else {
      out.push_back({i, static_cast<size_t>(n), cp});
      i += static_cast<size_t>(n);
    }
  }
  return out;
}

bool IsLetterOrDigit(int32_t cp) {
  if (cp < 0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Decimal digits only: a superscript two or a Roman numeral character has another category and
    // does not count.
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

std::string UnicodeLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const Char& c : Decode(s)) {
    if (c.cp < 0) {
      out.push_back(s[c.pos]);
      continue;
    }
    // Lower-casing can change the byte length, so the reserve above is only an estimate: the
    // Kelvin sign shrinks from three bytes to one.
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(c.cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

// Looks at one byte without regard to locale; the bytes of a non-ASCII letter all give false.
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

enum class CharClass { kLower, kUpper, kDigit, kOther };

CharClass Classify(int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LL:
      return CharClass::kLower;
    case UTF8PROC_CATEGORY_LU:
      return CharClass::kUpper;
    case UTF8PROC_CATEGORY_ND:
      return CharClass::kDigit;
    default:
      // Title-case letters and letters without case, such as Chinese characters, land here
      // together with punctuation and spaces.
      return CharClass::kOther;
  }
}

// The published prefix table. The mutex guards only the pointer swap and
// copy; a table is never changed once published, so readers use their
// snapshot without holding it.
struct PublishedPrefixes {
  std::mutex mu;
  // Starts as an empty table, so PrefixTable returns a usable pointer even before the first
  // BuildMDMIndex.
  std::shared_ptr<const PrefixHintTable> table = std::make_shared<const PrefixHintTable>();
};

PublishedPrefixes& Published() {
  // Created on first use, which is thread-safe and does not depend on the order in which other
  // files' globals are set up.
  static PublishedPrefixes published;
  return published;
}

Result<std::shared_ptr<model::MDMTypeMap>> ReadCatalogueFile(const char* path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) {
    Error err(std::string("open ") + path + ": " + std::strerror(errno));
    Log("Error opening JSON file:", err);
    return err;
  }
  // A read error leaves the text incomplete, which the parse then rejects.
  std::string text;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) text.append(buf, n);
  Result<model::MDMTypeMap> parsed = model::ParseMDMCatalogue(text);
  if (!parsed.ok()) return parsed.error();
  return std::make_shared<model::MDMTypeMap>(std::move(*parsed));
}

}  // namespace

Result<LoadedCatalogue> LoadMDMFieldDefinitions(bool embedded, std::shared_ptr<model::MDMTypeMap> types) {
  // The caller's catalogue is used only when embedded is set and the pointer is not null; in the
  // other cases the file is read and its content takes the place of types.
  if (!embedded || !types) {
    Result<std::shared_ptr<model::MDMTypeMap>> read = ReadCatalogueFile(kMDMCatalogueFile);
    if (!read.ok()) return read.error();
    types = std::move(*read);
  }
  // Built from the same object that is returned, so the dictionary's entries point into the
  // returned types.
  Result<AliasDictionary> dict = BuildAliasDictionary(types);
  if (!dict.ok()) return dict.error();
  return LoadedCatalogue{std::move(types), std::move(*dict)};
}

// Needs a non-null catalogue and changes it: compiled patterns are stored in the definitions
// themselves, so nothing else may read them during the call. The first bad pattern ends the build
// with an error, and definitions handled before it keep their new patterns.
Result<AliasDictionary> BuildAliasDictionary(const std::shared_ptr<model::MDMTypeMap>& types) {
  AliasDictionary dict;
  for (auto& [key, type] : *types) {
    for (model::MDMFieldDefinition& def : type.Fields) {
      def.CompiledRegex.reset();
      if (!def.Regex.empty()) {
        RE2::Options opts;
        // The error text goes back to the caller, so RE2 need not log it as well.
        opts.set_log_errors(false);
        auto re = std::make_shared<const re2::RE2>(def.Regex, opts);
        if (!re->ok()) {
          return Wrap("MDM field " + def.FieldName + " (" + key + "): invalid Regex \"" + def.Regex + "\"",
                      Error(re->error()));
        }
        def.CompiledRegex = std::move(re);
      }
      // Aliasing pointer: every entry keeps the whole catalogue alive.
      model::MDMFieldDefinitionRef ref(types, &def);
      // Assignment lets a later entry replace an earlier one with the same key. The field name is
      // normalised here, but aliases and prefixes are used as they stand, so a lookup must match
      // their spelling.
      dict[Normalize(def.FieldName)] = ref;
      for (const std::string& alias : def.AliasArr) {
        dict[alias] = ref;
        // The prefix is joined without a separator: "cust_" and "id" give "cust_id", while "cust"
        // would give "custid".
        for (const std::string& prefix : type.PrefixHints) dict[prefix + alias] = ref;
      }
    }
  }
  LogDebug("Alias Dict after build:", dict.size(), types->size());
  return dict;
}

MDMFieldIndex BuildMDMIndex(const std::shared_ptr<model::MDMTypeMap>& types) {
  auto prefixes = std::make_shared<PrefixHintTable>();
  MDMFieldIndex index;
  for (const auto& [key, type] : *types) {
    // Keys are unique within one type only, so two types can both have a field "name". Unlike in
    // the alias dictionary, aliases are normalised here and prefixed forms are not added.
    std::map<std::string, model::MDMFieldDefinitionRef> fields;
    for (const model::MDMFieldDefinition& def : type.Fields) {
      model::MDMFieldDefinitionRef ref(types, &def);
      fields[Normalize(def.FieldName)] = ref;
      for (const std::string& alias : def.AliasArr) fields[Normalize(alias)] = ref;
    }
    // A prefix listed by several types ends up with the last one visited.
    for (const std::string& prefix : type.PrefixHints) (*prefixes)[prefix] = type.TypeName;
    // Indexed by TypeName, not by the catalogue's own key; types that share a TypeName would
    // replace one another.
    index[type.TypeName] = std::move(fields);
  }
  // Published only once complete: readers see the old table or the new one.
  std::shared_ptr<const PrefixHintTable> old;  // freed after the lock is released
  {
    std::lock_guard<std::mutex> lock(Published().mu);
    old = std::exchange(Published().table, std::move(prefixes));
  }
  return index;
}

std::shared_ptr<const PrefixHintTable> PrefixTable() {
  std::lock_guard<std::mutex> lock(Published().mu);
  // The copied pointer keeps its table alive after a later BuildMDMIndex has published another, so
  // callers should hold on to one snapshot for a consistent view.
  return Published().table;
}

std::string Normalize(std::string_view s) { return UnicodeLower(TrimSpace(s)); }

// Strips everything but letters and digits from both ends, and keeps case and inner characters: "
// (Cust-ID)* " gives "Cust-ID".
std::string PrepAlias(std::string_view name) {
  std::vector<Char> chars = Decode(name);
  size_t first = 0;
  while (first < chars.size() && !IsLetterOrDigit(chars[first].cp)) ++first;
  if (first == chars.size()) return "";
  // At least one letter or digit exists at this point, so the backward search stops at first or
  // later and cannot run below zero.
  size_t last = chars.size() - 1;
  while (!IsLetterOrDigit(chars[last].cp)) --last;
  size_t begin = chars[first].pos;
  size_t end = chars[last].pos + chars[last].len;
  return std::string(name.substr(begin, end - begin));
}

// Keeps only the first two pieces: "cust_first_name" gives Prefix "cust" and Core "first", and
// "name" remains only in Raw and Normalized. A name of one piece, such as "email", has a Core and
// no Prefix.
FieldNameParts ExtractPCS(std::string_view name) {
  FieldNameParts out;
  out.Raw = std::string(name);
  out.Normalized = UnicodeLower(name);

  // Parts between separator runs; a separator at either end leaves an empty
  // part there, so "_id" splits into "" and "id".
  std::vector<std::string_view> parts;
  size_t start = 0;
  size_t i = 0;
  while (i < name.size()) {
    if (IsAsciiAlnum(name[i])) {
      ++i;
      continue;
    }
    size_t runEnd = i;
    while (runEnd < name.size() && !IsAsciiAlnum(name[runEnd])) ++runEnd;
    parts.push_back(name.substr(start, i - start));
    // A run of separators is recorded as one delimiter: "a__b" has the parts "a" and "b" and the
    // single delimiter "__".
    out.Delimiters.emplace_back(name.substr(i, runEnd - i));
    start = i = runEnd;
  }
  parts.push_back(name.substr(start));

  if (parts.size() >= 2) {
    out.Prefix = UnicodeLower(parts[0]);
    out.Core = UnicodeLower(parts[1]);
    return out;
  }
  // Reached only when no separator was found, so the name is empty or pure ASCII letters and
  // digits. "customerId" gives "customer" and "id"; an empty name gives no words and leaves both
  // parts empty.
  std::vector<std::string> words = SplitCamelCase(name);
  if (words.size() >= 2) {
    out.Prefix = UnicodeLower(words[0]);
    out.Core = UnicodeLower(words[1]);
  } else if (words.size() == 1) {
    out.Core = UnicodeLower(words[0]);
  }
  return out;
}

std::vector<std::string> SplitCamelCase(std::string_view text) {
  std::vector<Char> chars = Decode(text);
  for (const Char& c : chars) {
    // Text with an invalid byte is returned whole as a single word instead of being cut at a
    // doubtful place.
    if (c.cp < 0) return {std::string(text)};
  }
  struct Run {
    CharClass cls;
    std::vector<std::string_view> chars;
  };
  std::vector<Run> runs;
  for (const Char& c : chars) {
    CharClass cls = Classify(c.cp);
    // A new run starts at each change of class, so digits form words of their own: "addr2Line"
    // ends up as "addr", "2" and "Line".
    if (runs.empty() || runs.back().cls != cls) runs.push_back({cls, {}});
    runs.back().chars.push_back(text.substr(c.pos, c.len));
  }
  // "PDFLoader": the L starts the word "Loader", not the acronym.
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    if (runs[i].cls == CharClass::kUpper && runs[i + 1].cls == CharClass::kLower) {
      runs[i + 1].chars.insert(runs[i + 1].chars.begin(), runs[i].chars.back());
      runs[i].chars.pop_back();
    }
  }
  std::vector<std::string> words;
  for (const Run& run : runs) {
    // An upper-case run of one letter is emptied by the step above: in "Id" the "I" moves over to
    // "d", and the empty run must not become a word.
    if (run.chars.empty()) continue;
    std::string word;
    for (std::string_view c : run.chars) word.append(c);
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace quorvel::mdm
