/*
 * Grades how well two values of one field agree, as a level plus a similarity from 0 to 1. A raw
 * value first goes through NormalizeValue, which folds or parses it by field kind and turns a
 * missing one into an empty string. CompareValues then takes two such normalised values of the
 * same kind, settles the missing and equal cases, and hands the rest to a comparer for that kind.
 * The comparers rest on two byte-wise measures, JaroWinkler and DamerauLevenshtein, and rely on
 * the exact shape normalising gives, so the two steps have to change together. The word tables are
 * built on first use and the measures' scratch buffers are per thread.
 */
#include "match/fuzzy_compare.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "match/match_key.h"

namespace quorvel::match::fuzzy {
namespace {

// Lowest similarity at which two differing values still count as kClose; ByThreshold includes the
// limit itself. Names and texts are held against Jaro-Winkler scores, while addresses are held
// against the edit share, where 0.80 allows about one edit per five bytes of the longer text, so
// the three numbers are not on one scale.
constexpr double kNameClose = 0.88;
constexpr double kTextClose = 0.90;
constexpr double kAddressClose = 0.80;

struct KindText {
  FieldKind kind;
  std::string_view name;
  // Only a label, returned by MeasureName. CompareValues picks the actual measure in its own
  // switch, so changing this text changes no score, and a new way of comparing needs its label
  // updated here by hand.
  std::string_view measure;
};

// KindName, ParseKind and MeasureName search this table from the top. A kind without a row reads
// as "text" and "jaro_winkler", and ParseKind cannot produce it.
constexpr KindText kKinds[] = {
    {FieldKind::kFirstName, "first_name", "jaro_winkler"},
    {FieldKind::kLastName, "last_name", "jaro_winkler"},
    {FieldKind::kFullName, "full_name", "jaro_winkler"},
    {FieldKind::kOrgName, "org_name", "jaro_winkler"},
    {FieldKind::kAddress, "address", "damerau_levenshtein"},
    {FieldKind::kCity, "city", "jaro_winkler"},
    {FieldKind::kPostcode, "postcode", "exact_or_edit"},
    {FieldKind::kDate, "date", "date"},
    {FieldKind::kPhone, "phone", "exact_or_edit"},
    {FieldKind::kEmail, "email", "exact_or_edit"},
    {FieldKind::kIdentifier, "identifier", "exact_or_edit"},
    {FieldKind::kCategory, "category", "jaro_winkler"},
    {FieldKind::kText, "text", "jaro_winkler"},
};

// Capitals are left out on purpose of the rule: callers pass bytes that are already lower-cased.
bool IsAsciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Splits on single spaces (the folded form has no other separators).
std::vector<std::string_view> Tokens(std::string_view text) {
  // The pieces are views into `text`, so the string behind it has to outlive them. Empty pieces
  // are dropped, and an empty text gives no tokens.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t space = text.find(' ', start);
    if (space == std::string_view::npos) space = text.size();
    if (space > start) out.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string_view>& tokens) {
  std::string out;
  for (std::string_view t : tokens) {
    if (!out.empty()) out += ' ';
    out.append(t);
  }
  return out;
}

// Nicknames and short forms of English given names -> the formal name.
const absl::flat_hash_map<std::string_view, std::string_view>& Nicknames() {
  // Built once at the first call and never freed, so it stays usable while the program shuts down.
  // Lookup is a single step: a formal name on the right must not itself be a key leading
  // elsewhere, or two forms of one name would end at different spellings. Keys have to be in
  // FoldText's form, lower case without marks.
  static const auto* table = new absl::flat_hash_map<std::string_view, std::string_view>{
      {"abby", "abigail"},     {"al", "albert"},        {"alex", "alexander"},   {"andy", "andrew"},
      {"drew", "andrew"},      {"tony", "anthony"},     {"barb", "barbara"},     {"ben", "benjamin"},
      {"benny", "benjamin"},   {"bert", "robert"},      {"bill", "william"},     {"billy", "william"},
      {"will", "william"},     {"willy", "william"},    {"liam", "william"},     {"bob", "robert"},
      {"bobby", "robert"},     {"rob", "robert"},       {"robbie", "robert"},    {"cathy", "catherine"},
      {"kathy", "catherine"},  {"kate", "catherine"},   {"katie", "catherine"},  {"kathryn", "catherine"},
      {"katherine", "catherine"}, {"charlie", "charles"}, {"chuck", "charles"},  {"chris", "christopher"},
      {"kit", "christopher"},  {"dan", "daniel"},       {"danny", "daniel"},     {"dave", "david"},
      {"davy", "david"},       {"debbie", "deborah"},   {"deb", "deborah"},      {"dick", "richard"},
      {"rick", "richard"},     {"rich", "richard"},     {"ricky", "richard"},    {"ed", "edward"},
      {"eddie", "edward"},     {"ted", "edward"},       {"ned", "edward"},       {"liz", "elizabeth"},
      {"beth", "elizabeth"},   {"betty", "elizabeth"},  {"lizzie", "elizabeth"}, {"eliza", "elizabeth"},
      {"frank", "francis"},    {"fred", "frederick"},   {"freddie", "frederick"}, {"gabe", "gabriel"},
      {"greg", "gregory"},     {"hank", "henry"},       {"harry", "henry"},      {"jack", "john"},
      {"johnny", "john"},      {"jon", "john"},         {"jim", "james"},        {"jimmy", "james"},
      {"jamie", "james"},      {"jan", "janet"},        {"jen", "jennifer"},     {"jenny", "jennifer"},
      {"jeff", "jeffrey"},     {"jerry", "gerald"},     {"joe", "joseph"},       {"joey", "joseph"},
      {"josh", "joshua"},      {"judy", "judith"},      {"kim", "kimberly"},     {"larry", "lawrence"},
      {"len", "leonard"},      {"lenny", "leonard"},    {"maggie", "margaret"},  {"meg", "margaret"},
      {"peggy", "margaret"},   {"marge", "margaret"},   {"matt", "matthew"},     {"mike", "michael"},
      {"mikey", "michael"},    {"mick", "michael"},     {"nancy", "ann"},        {"annie", "ann"},
      {"anne", "ann"},         {"anna", "ann"},         {"nate", "nathan"},      {"nick", "nicholas"},
      {"pat", "patricia"},     {"patty", "patricia"},   {"trish", "patricia"},   {"pete", "peter"},
      {"phil", "philip"},      {"phillip", "philip"},   {"ray", "raymond"},      {"ron", "ronald"},
      {"ronnie", "ronald"},    {"sam", "samuel"},       {"sammy", "samuel"},     {"sandy", "sandra"},
      {"steve", "stephen"},    {"steven", "stephen"},   {"stevie", "stephen"},   {"sue", "susan"},
      {"susie", "susan"},      {"suzanne", "susan"},    {"terry", "terrence"},   {"tim", "timothy"},
      {"timmy", "timothy"},    {"tom", "thomas"},       {"tommy", "thomas"},     {"val", "valerie"},
      {"vicky", "victoria"},   {"vic", "victor"},       {"walt", "walter"},      {"wes", "wesley"},
      {"zach", "zachary"},     {"zack", "zachary"},     {"jess", "jessica"},     {"jessie", "jessica"},
      {"becky", "rebecca"},    {"becca", "rebecca"},    {"mandy", "amanda"},     {"manda", "amanda"},
      {"cindy", "cynthia"},    {"dot", "dorothy"},      {"dottie", "dorothy"},   {"gene", "eugene"},
      {"gerry", "gerald"},     {"hal", "harold"},       {"ken", "kenneth"},      {"kenny", "kenneth"},
      {"les", "leslie"},       {"lou", "louis"},        {"mel", "melvin"},       {"mo", "maurice"},
      {"molly", "mary"},       {"polly", "mary"},       {"mae", "mary"},         {"ollie", "oliver"},
      {"russ", "russell"},     {"stu", "stuart"},       {"tina", "christina"},   {"chrissy", "christina"},
      {"kris", "kristine"},    {"ally", "allison"},     {"allie", "allison"},    {"vince", "vincent"},
  };
  return *table;
}

// Street words and their usual short forms -> one spelling.
const absl::flat_hash_map<std::string_view, std::string_view>& AddressWords() {
  // Applied once per token, so the right side has to be the final spelling: "avenue" and "av" both
  // go straight to "ave". Different words may share a short form, as "street" and "saint" do with
  // "st".
  static const auto* table = new absl::flat_hash_map<std::string_view, std::string_view>{
      {"street", "st"},     {"str", "st"},        {"road", "rd"},       {"avenue", "ave"},   {"av", "ave"},
      {"boulevard", "blvd"}, {"blv", "blvd"},     {"drive", "dr"},      {"drv", "dr"},       {"lane", "ln"},
      {"court", "ct"},      {"place", "pl"},      {"square", "sq"},     {"terrace", "ter"},  {"terr", "ter"},
      {"highway", "hwy"},   {"parkway", "pkwy"},  {"pky", "pkwy"},      {"circle", "cir"},   {"crescent", "cres"},
      {"cresc", "cres"},    {"close", "cl"},      {"way", "wy"},        {"mount", "mt"},     {"apartment", "apt"},
      {"suite", "ste"},     {"unit", "unit"},     {"floor", "fl"},      {"building", "bldg"}, {"north", "n"},
      {"south", "s"},       {"east", "e"},        {"west", "w"},        {"northeast", "ne"}, {"northwest", "nw"},
      {"southeast", "se"},  {"southwest", "sw"},  {"first", "1st"},     {"second", "2nd"},   {"third", "3rd"},
      {"fourth", "4th"},    {"fifth", "5th"},     {"sixth", "6th"},     {"seventh", "7th"},  {"eighth", "8th"},
      {"ninth", "9th"},     {"tenth", "10th"},    {"saint", "st"},      {"fort", "ft"},      {"point", "pt"},
      {"heights", "hts"},   {"gardens", "gdns"},  {"garden", "gdn"},    {"park", "pk"},      {"grove", "gr"},
      {"number", "no"},     {"expressway", "expy"}, {"freeway", "fwy"}, {"trail", "trl"},    {"alley", "aly"},
  };
  return *table;
}

// Words an organisation's name may carry or leave out.
const absl::flat_hash_set<std::string_view>& OrgFillers() {
  // Matched against whole folded tokens, so "co" is dropped as a word of its own but stays inside
  // "costa".
  static const auto* set = new absl::flat_hash_set<std::string_view>{
      "the", "and", "of", "inc", "incorporated", "llc", "ltd", "limited", "co", "corp", "corporation", "company",
      "plc", "gmbh", "sa", "ag", "bv", "restaurant", "restaurants", "cafe", "bar", "grill", "s"};
  return *set;
}

// MonthOf returns the index plus one, so the order matters, and each entry has to be three
// lower-case letters.
const std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller makes sure that the text holds only digits; an empty text gives 0, which ValidDate
// rejects as a month or day.
int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The year range guarantees four digits, which makes DateText's result exactly eight characters
// long, the shape CompareDates tests for. The day is checked against 31 whatever the month.
bool ValidDate(int y, int m, int d) { return y >= 1000 && y <= 2999 && m >= 1 && m <= 12 && d >= 1 && d <= 31; }

std::string DateText(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

int MonthOf(std::string_view word) {
  // Only the first three letters are compared, so "sep", "sept" and "september" all give 9. The
  // word has to be lower case already; 0 means no month, which ValidDate turns down.
  if (word.size() < 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (word.substr(0, 3) == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Two-digit years: 00-29 are this century, the rest the last one.
int FullYear(std::string_view y) {
  // The length of the text decides, not its value: "05" becomes 2005 and "90" becomes 1990, while
  // "1990" stays as it is.
  int v = ToInt(y);
  if (y.size() == 2) v += v < 30 ? 2000 : 1900;
  return v;
}

// Keeps only letters and digits, upper-cased.
std::string Alnum(std::string_view folded) {
  // Expects folded text: an ASCII capital fails IsAsciiAlnum and would be lost. Bytes from 0x80 up
  // are kept unchanged, so letters outside ASCII survive.
  std::string out;
  for (char c : folded) {
    if (IsAsciiAlnum(static_cast<unsigned char>(c))) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    else if (static_cast<unsigned char>(c) >= 0x80) out += c;
  }
  return out;
}

// The leading house number of an address, if any.
std::string_view HouseNumber(std::string_view address) {
  size_t n = 0;
  while (n < address.size() && address[n] >= '0' && address[n] <= '9') ++n;
  return address.substr(0, n);
}

// 1 - distance / the longer length, for a known distance `d` of a and b.
double EditSimilarityOf(size_t d, std::string_view a, std::string_view b) {
  // The length is in bytes. One edit between texts of 8 and 7 bytes gives 1 - 1/8 = 0.875; two
  // empty texts give 1 and avoid a division by zero.
  const size_t longest = std::max(a.size(), b.size());
  if (longest == 0) return 1;
  return 1.0 - static_cast<double>(d) / static_cast<double>(longest);
}

double EditSimilarity(std::string_view a, std::string_view b) {
  return EditSimilarityOf(DamerauLevenshtein(a, b), a, b);
}

// Mean over the tokens of the side with fewer of them of their best
// Jaro-Winkler against the other side's tokens.
double MongeElkan(std::string_view a, std::string_view b) {
  std::vector<std::string_view> ta = Tokens(a), tb = Tokens(b);
  if (ta.empty() || tb.empty()) return 0;
  // Averaging over the shorter list lets extra words on the other side cost nothing: "acme"
  // against "acme foods" scores 1. Several tokens may pick the same best partner.
  if (ta.size() > tb.size()) std::swap(ta, tb);
  double total = 0;
  for (std::string_view x : ta) {
    double best = 0;
    for (std::string_view y : tb) best = std::max(best, JaroWinkler(x, y));
    total += best;
  }
  return total / static_cast<double>(ta.size());
}

Comparison Exact() { return {Level::kExact, 1.0}; }
Comparison ByThreshold(double similarity, double close) {
  return {similarity >= close ? Level::kClose : Level::kDifferent, similarity};
}

Comparison CompareFirstNames(std::string_view a, std::string_view b) {
  const double jw = JaroWinkler(a, b);
  // A nickname and its formal name can look quite unlike, as "bob" and "robert" do, so the table
  // overrides the measure and lifts the similarity to at least 0.9. Both texts are non-empty here
  // because CompareValues has already answered for empty ones, which the a[0] below depends on.
  if (FormalFirstName(a) == FormalFirstName(b)) return {Level::kClose, std::max(jw, 0.9)};
  // An initial stands for any name it begins.
  if ((a.size() == 1 || b.size() == 1) && a[0] == b[0]) return {Level::kClose, std::max(jw, 0.9)};
  return ByThreshold(jw, kNameClose);
}

Comparison CompareFullNames(std::string_view a, std::string_view b) {
  std::vector<std::string_view> ta = Tokens(a), tb = Tokens(b);
  // Only the first token is treated as a given name, so a surname that happens to be a nickname is
  // left alone unless it stands first.
  if (!ta.empty()) ta.front() = FormalFirstName(ta.front());
  if (!tb.empty()) tb.front() = FormalFirstName(tb.front());
  // Joined before the sort below, so that one of the three measured forms keeps the original word
  // order.
  std::string formalA = Join(ta), formalB = Join(tb);
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  // The same words in another order: "bob smith" becomes "robert smith" and, once sorted, equals
  // "smith robert". It is kClose rather than kExact because the texts themselves differ.
  if (ta == tb) return {Level::kClose, 0.95};
  const double sim = std::max({JaroWinkler(a, b), JaroWinkler(formalA, formalB), JaroWinkler(Join(ta), Join(tb))});
  return ByThreshold(sim, kNameClose);
}

Comparison CompareAddresses(std::string_view a, std::string_view b) {
  // Only the digits at the very start count. When either side has none, the house number has no
  // say and the edit similarity alone decides.
  const std::string_view na = HouseNumber(a), nb = HouseNumber(b);
  const double sim = EditSimilarity(a, b);
  // Another house number is another address, however alike the street; a
  // number typed with one slip still counts.
  if (!na.empty() && !nb.empty() && DamerauLevenshtein(na, nb, 1) > 1) return {Level::kDifferent, sim};
  return ByThreshold(sim, kAddressClose);
}

Comparison CompareDates(std::string_view a, std::string_view b) {
  // NormalizeValue gives a real date as eight digits and marks other text with "~", so this test
  // separates the two. The swap has to be looked for before the edits: 19900304 and 19900403 are
  // two edits apart and would otherwise come out as kDifferent.
  if (a.size() == 8 && b.size() == 8 && AllDigits(a) && AllDigits(b)) {
    // Day and month swapped.
    if (a.substr(0, 4) == b.substr(0, 4) && a.substr(4, 2) == b.substr(6, 2) && a.substr(6, 2) == b.substr(4, 2)) {
      return {Level::kClose, 0.9};
    }
    const size_t d = DamerauLevenshtein(a, b, 2);
    // A single wrong digit gives 1 - 1/8 = 0.875. Equal dates never get here, as CompareValues
    // answers them first.
    if (d <= 1) return {Level::kClose, 1.0 - d / 8.0};
    return {Level::kDifferent, EditSimilarity(a, b)};
  }
  // Texts that are no dates can only agree exactly.
  return {Level::kDifferent, 0};
}

Comparison CompareByEdits(std::string_view a, std::string_view b, size_t close) {
  // Beyond `close` the bounded call only reports close + 1, which is no true distance, so the
  // kDifferent branch measures again without that bound to get a proper similarity.
  const size_t d = DamerauLevenshtein(a, b, close);
  // Within the limit the bounded distance is the distance itself.
  if (d <= close) return {Level::kClose, EditSimilarityOf(d, a, b)};
  return {Level::kDifferent, EditSimilarity(a, b)};
}

// The digits of a text, in order.
std::string DigitsOf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// One slip of the keyboard. The same local part at another provider is no
// evidence (addresses made of names repeat across people), and neither is a
// different number in the address ("jsmith1" and "jsmith2").
Comparison CompareEmails(std::string_view a, std::string_view b) {
  // Digits are taken from the whole address, the part after the @ included, and their order
  // counts. This comes before the edit test, which would accept one changed digit as a slip.
  if (DigitsOf(a) != DigitsOf(b)) return {Level::kDifferent, EditSimilarity(a, b)};
  return CompareByEdits(a, b, 1);
}

Comparison ComparePhones(std::string_view a, std::string_view b) {
  // One side with the area code left out.
  const std::string_view shorter = a.size() < b.size() ? a : b, longer = a.size() < b.size() ? b : a;
  // Seven digits is the least that may stand for a longer number: 5551234 is close to 2125551234.
  // Without this test the three missing digits would exceed the one edit allowed below.
  if (shorter.size() >= 7 && longer.ends_with(shorter)) return {Level::kClose, 0.9};
  return CompareByEdits(a, b, 1);
}

}  // namespace

// A kind that is not listed, including one newly added to the enum, falls to the default and gives
// false without any complaint from the compiler.
bool IsIdentityKind(FieldKind kind) {
  switch (kind) {
    case FieldKind::kFirstName:
    case FieldKind::kLastName:
    case FieldKind::kFullName:
    case FieldKind::kOrgName:
    case FieldKind::kDate:
    case FieldKind::kEmail:
    case FieldKind::kIdentifier:
      return true;
    default:
      return false;
  }
}

std::string_view KindName(FieldKind kind) {
  for (const KindText& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "text";
}

// Names are matched exactly, case included. On failure `*kind` is left untouched, so the caller
// has to check the result before using it.
bool ParseKind(std::string_view name, FieldKind* kind) {
  for (const KindText& k : kKinds) {
    if (k.name == name) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

std::string_view MeasureName(FieldKind kind) {
  for (const KindText& k : kKinds) {
    if (k.kind == kind) return k.measure;
  }
  return "jaro_winkler";
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kExact:
      return "exact";
    case Level::kClose:
      return "close";
    case Level::kDifferent:
      return "different";
    case Level::kMissing:
      // Leaves the switch for the return after it, which also covers a value outside the enum.
      break;
  }
  return "missing";
}

std::string FoldText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  // Pure ASCII needs no Unicode mapping, so the usual case skips the library call and its
  // allocation.
  const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string folded;
  std::string_view text = raw;
  if (!ascii) {
    utf8proc_uint8_t* mapped = nullptr;
    // Composes, strips combining marks and folds case, so "José" becomes "jose" and "Straße"
    // becomes "strasse". The library allocates the result with malloc and reports an error as a
    // negative length, hence the std::free below, which accepts null too.
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(raw.data()),
                                            static_cast<utf8proc_ssize_t>(raw.size()), &mapped,
                                            static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                                           UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD));
    if (n >= 0 && mapped != nullptr) folded.assign(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
    else folded.assign(raw);  // invalid UTF-8: the bytes as they are
    std::free(mapped);
    text = folded;
  }
  // Remembers a separator until the next kept character, so a run of marks gives one space and
  // none appears at either end: " O'Brien--Smith " becomes "obrien smith". Tokens relies on this.
  bool space = false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    // Apostrophes join ("O'Brien" is "obrien"); other marks separate.
    if (c == '\'' || c == '`') continue;
    if (IsAsciiAlnum(c) || c >= 0x80) {
      if (space && !out.empty()) out += ' ';
      space = false;
      out += static_cast<char>(c);
    } else {
      space = true;
    }
  }
  return out;
}

// Looks up the whole text, so a name of two words is returned as it came. The result views either
// the argument or the table's static text, so it may need the argument to stay alive.
std::string_view FormalFirstName(std::string_view name) {
  const auto& table = Nicknames();
  auto it = table.find(name);
  return it == table.end() ? name : it->second;
}

// Gives YYYYMMDD, or an empty string when the text cannot be read as a date. The text is cut into
// pieces first, and the kinds and lengths of the first three then decide the order of day, month
// and year.
std::string ParseDateText(std::string_view raw) {
  // Pieces: runs of digits and runs of letters.
  std::vector<std::string> parts;
  std::string current;
  int kind = 0;  // 1 digits, 2 letters
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    int k = (c >= '0' && c <= '9') ? 1 : ((c | 32) >= 'a' && (c | 32) <= 'z') ? 2 : 0;
    // A change of character kind ends a piece, so "4Mar1990" splits into 4, mar and 1990 just as
    // "4 Mar 1990" does.
    if (k != kind && !current.empty()) {
      parts.push_back(current);
      current.clear();
    }
    kind = k;
    if (k == 1) current += static_cast<char>(c);
    if (k == 2) current += static_cast<char>(c | 32);
  }
  if (!current.empty()) parts.push_back(current);
  // A time after the date ("1990-03-04 00:00:00", "...T00:00") is ignored.
  if (parts.size() > 3 && AllDigits(parts[0]) && parts[0].size() == 4) parts.resize(3);
  if (parts.size() == 4 && parts[3] == "t") parts.resize(3);

  // An unbroken run of eight digits is read as year first only: 19900304 is taken, while 04031990
  // would mean the year 403 and gives an empty string.
  if (parts.size() == 1 && parts[0].size() == 8 && AllDigits(parts[0])) {
    const std::string& p = parts[0];
    int y = ToInt(p.substr(0, 4)), m = ToInt(p.substr(4, 2)), d = ToInt(p.substr(6, 2));
    if (ValidDate(y, m, d)) return DateText(y, m, d);
    return {};
  }
  if (parts.size() < 3) return {};
  if (parts.size() > 3) {
    // A weekday in front ("Sun, 4 March 1990").
    if (!AllDigits(parts[0]) && MonthOf(parts[0]) == 0) parts.erase(parts.begin());
    // Cut only after the weekday is gone; cutting first would lose the year of "Sun, 4 March
    // 1990".
    if (parts.size() > 3) parts.resize(3);
  }
  const std::string &a = parts[0], &b = parts[1], &c = parts[2];
  // Year first: 1990-03-04.
  if (AllDigits(a) && a.size() == 4 && AllDigits(c)) {
    // The middle part may be a number or a month's name. An unknown word gives month 0, which
    // ValidDate rejects.
    int m = AllDigits(b) ? ToInt(b) : MonthOf(b);
    int y = ToInt(a), d = ToInt(c);
    if (ValidDate(y, m, d)) return DateText(y, m, d);
    return {};
  }
  // Month name: 4 Mar 1990, March 4 1990.
  if (!AllDigits(b) && AllDigits(a) && AllDigits(c)) {
    int y = FullYear(c), m = MonthOf(b), d = ToInt(a);
    if (ValidDate(y, m, d)) return DateText(y, m, d);
    return {};
  }
  if (!AllDigits(a) && AllDigits(b) && AllDigits(c)) {
    int y = FullYear(c), m = MonthOf(a), d = ToInt(b);
    if (ValidDate(y, m, d)) return DateText(y, m, d);
    return {};
  }
  // Year last: day first unless the second part cannot be a month.
  if (AllDigits(a) && AllDigits(b) && AllDigits(c) && (c.size() == 4 || c.size() == 2)) {
    int first = ToInt(a), second = ToInt(b), y = FullYear(c);
    int d = first, m = second;
    // 04/03/1990 is read as 4 March, but 03/14/1990 has no month 14 and becomes 14 March. With
    // both parts above 12 nothing is swapped, and ValidDate then turns the date down.
    if (second > 12 && first <= 12) std::swap(d, m);
    if (ValidDate(y, m, d)) return DateText(y, m, d);
  }
  return {};
}

std::string NormalizeValue(FieldKind kind, std::string_view raw) {
  // The empty string is the one sign for a missing value that CompareValues understands.
  if (IsMissingKeyValue(raw)) return {};
  switch (kind) {
    case FieldKind::kFirstName:
    case FieldKind::kLastName:
    case FieldKind::kFullName:
    case FieldKind::kCity:
    case FieldKind::kCategory:
    case FieldKind::kText:
      return FoldText(raw);
    case FieldKind::kOrgName: {
      // The tokens are views into this string, so it has to live until Join has copied them. "The
      // Acme Company, Inc." ends up as "acme".
      std::string folded = FoldText(raw);
      std::vector<std::string_view> kept;
      const auto& fillers = OrgFillers();
      for (std::string_view t : Tokens(folded)) {
        if (!fillers.contains(t)) kept.push_back(t);
      }
      // A name made only of filler words keeps them.
      return kept.empty() ? folded : Join(kept);
    }
    case FieldKind::kAddress: {
      std::string folded = FoldText(raw);
      std::vector<std::string_view> tokens = Tokens(folded);
      const auto& words = AddressWords();
      for (std::string_view& t : tokens) {
        if (auto it = words.find(t); it != words.end()) t = it->second;
      }
      return Join(tokens);
    }
    case FieldKind::kDate: {
      std::string date = ParseDateText(raw);
      // A text that is no date is kept, marked so it never reads as one.
      return date.empty() ? "~" + FoldText(raw) : date;
    }
    case FieldKind::kPhone: {
      std::string digits;
      for (char c : raw) {
        if (c >= '0' && c <= '9') digits += c;
      }
      // Keeps the last ten digits, so a country code in front makes no difference: +1 212 555 1234
      // becomes 2125551234. A text without digits gives an empty string and so compares as
      // missing.
      if (digits.size() > 10) digits.erase(0, digits.size() - 10);
      return digits;
    }
    case FieldKind::kEmail: {
      std::string out;
      for (char c : raw) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u == ' ' || u == '\t' || u == '<' || u == '>' || u == '"') continue;
        out += static_cast<char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
      }
      return out;
    }
    case FieldKind::kPostcode:
    case FieldKind::kIdentifier:
      // Spaces and hyphens vanish and case is levelled: "ab-12 c" becomes "AB12C". Folding has to
      // come first, since Alnum drops ASCII capitals.
      return Alnum(FoldText(raw));
  }
  return FoldText(raw);
}

Comparison CompareValues(FieldKind kind, std::string_view a, std::string_view b) {
  // Tested before equality, so that two empty values count as missing and not as an exact
  // agreement.
  if (a.empty() || b.empty()) return {Level::kMissing, 0};
  if (a == b) return Exact();
  switch (kind) {
    case FieldKind::kFirstName:
      return CompareFirstNames(a, b);
    case FieldKind::kLastName:
      return ByThreshold(JaroWinkler(a, b), kNameClose);
    case FieldKind::kFullName:
      return CompareFullNames(a, b);
    case FieldKind::kOrgName:
      // The better of two views: the whole text catches small misspellings, while the token mean
      // forgives reordered or extra words.
      return ByThreshold(std::max(JaroWinkler(a, b), MongeElkan(a, b)), kNameClose);
    case FieldKind::kAddress:
      return CompareAddresses(a, b);
    case FieldKind::kCity:
    case FieldKind::kCategory:
    case FieldKind::kText:
      return ByThreshold(JaroWinkler(a, b), kTextClose);
    case FieldKind::kDate:
      return CompareDates(a, b);
    case FieldKind::kPhone:
      return ComparePhones(a, b);
    case FieldKind::kEmail:
      return CompareEmails(a, b);
    case FieldKind::kPostcode:
    case FieldKind::kIdentifier:
      return CompareByEdits(a, b, 1);
  }
  return {Level::kDifferent, 0};
}

// Works on bytes, so a letter outside ASCII takes up several positions. For "martha" and "marhta"
// six bytes match and two are out of order: (1 + 1 + 5/6) / 3 = 0.944, and the common start of
// three raises it to 0.961.
double JaroWinkler(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1;
  if (a.empty() || b.empty()) return 0;
  if (a == b) return 1;
  const size_t la = a.size(), lb = b.size();
  // Two equal bytes match only within this distance. The inner max keeps the subtraction from
  // wrapping below zero when both texts are one byte long.
  const size_t window = std::max<size_t>(std::max(la, lb) / 2, 1) - 1;
  thread_local std::vector<char> flagsA, flagsB;
  flagsA.assign(la, 0);
  flagsB.assign(lb, 0);
  size_t matches = 0;
  for (size_t i = 0; i < la; ++i) {
    const size_t lo = i > window ? i - window : 0;
    const size_t hi = std::min(lb, i + window + 1);
    for (size_t j = lo; j < hi; ++j) {
      if (!flagsB[j] && a[i] == b[j]) {
        // Each byte of `b` is used once; without the flag, a repeated letter in `a` could match
        // the same position again.
        flagsA[i] = flagsB[j] = 1;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0;
  size_t transposed = 0;
  for (size_t i = 0, j = 0; i < la; ++i) {
    if (!flagsA[i]) continue;
    while (!flagsB[j]) ++j;
    // Both sides hold the same number of flagged bytes, so `j` stays in range. A swapped pair is
    // counted twice here, which is why the formula halves the count.
    if (a[i] != b[j]) ++transposed;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double jaro = (m / la + m / lb + (m - transposed / 2.0) / m) / 3.0;
  size_t prefix = 0;
  while (prefix < 4 && prefix < la && prefix < lb && a[prefix] == b[prefix]) ++prefix;
  return jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
}

// Returns the distance when it is at most `limit`, and otherwise limit + 1, which only means "more
// than that". An adjacent swap counts as one edit.
size_t DamerauLevenshtein(std::string_view a, std::string_view b, size_t limit) {
  const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  // The distance is never below the difference in length, so no table is needed in this case.
  if (gap > limit) return limit + 1;
  // A common start and end cost nothing and change no edit of the rest
  // (this holds for adjacent transpositions too), so only the middle is
  // tabled: addresses share their street's end, e-mails their provider.
  size_t start = 0;
  while (start < a.size() && start < b.size() && a[start] == b[start]) ++start;
  a.remove_prefix(start);
  b.remove_prefix(start);
  size_t end = 0;
  while (end < a.size() && end < b.size() && a[a.size() - 1 - end] == b[b.size() - 1 - end]) ++end;
  a.remove_suffix(end);
  b.remove_suffix(end);
  const size_t la = a.size(), lb = b.size();
  if (la == 0) return lb;
  if (lb == 0) return la;
  // Three rows of the distance table: two back, one back, current.
  thread_local std::vector<size_t> rows;
  rows.assign(3 * (lb + 1), 0);
  size_t* twoBack = rows.data();
  size_t* oneBack = twoBack + (lb + 1);
  size_t* current = oneBack + (lb + 1);
  // The row for an empty start of `a`: reaching j bytes of `b` takes j insertions.
  for (size_t j = 0; j <= lb; ++j) oneBack[j] = j;
  for (size_t i = 1; i <= la; ++i) {
    current[0] = i;
    size_t rowMin = current[0];
    for (size_t j = 1; j <= lb; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t v = std::min({oneBack[j] + 1, current[j - 1] + 1, oneBack[j - 1] + cost});
      // "ht" against "th" costs 1 here instead of two replacements. It needs the row two back,
      // hence the third row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, twoBack[j - 2] + 1);
      current[j] = v;
      rowMin = std::min(rowMin, v);
    }
    // Later rows cannot fall below this minimum. That holds for a swap too, although it skips a
    // row: it costs 1 from two rows back, and deleting one byte from the same cell already put a
    // value no larger into this row.
    if (rowMin > limit) return limit + 1;
    // Rotates the pointers rather than copying: the finished row becomes oneBack and the oldest is
    // overwritten next. After the last turn the answer therefore lies in oneBack, not in current.
    std::swap(twoBack, oneBack);
    std::swap(oneBack, current);
  }
  const size_t d = oneBack[lb];
  return d > limit ? limit + 1 : d;
}

}  // namespace quorvel::match::fuzzy
