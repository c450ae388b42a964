// Writes labelled records for measuring how well `quorvel match` finds
// duplicates, and the truth about which rows describe the same entity:
//   quorvel_gen_entities person|business ROWS OUT.csv TRUTH.csv [SEED] [DUP_SHARE]
//
// The same arguments always give the same bytes: the generator has its own
// random numbers (xoshiro256**) and uses no library distributions.
//
// person:   id, first_name, last_name, dob, address, city, postcode, phone,
//           email (one per person). Names follow a long-tailed frequency, so
//           unrelated people share names; some people are members of another's household
//           (same surname, address, phone; another first name and birth
//           date), which a matcher must keep apart.
// business: id, name, address, city, phone, cuisine (restaurant listings);
//           some names are chains with branches at other addresses.
//
// DUP_SHARE (default 0.3) is the share of entities that get duplicates: one
// (most), two or three. A duplicate is a copy with one to three corruptions:
// typos (insert, delete, substitute, swap), OCR-like substitutions (o/0, l/1,
// rn/m), phonetic misspellings (ph/f, ck/k, doubled letters), nicknames,
// first and last name swapped, values left out, day and month swapped, dates
// and phones in another format, address words abbreviated or spelt out, case
// changes; business names lose or gain "The", "&", "Restaurant". The id
// column is a distinct row id in every row, duplicates included.
//
// TRUTH.csv: "row,entity", row being the 0-based data row (header
// excluded). Rows are shuffled, so duplicates are not neighbours.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// ---- Random numbers ----------------------------------------------------------

class Rng {
 public:
  // Fills the four state words from one seed with splitmix64, so that small or neighbouring seeds
  // still give well mixed states. The generator could never leave an all-zero state. That cannot
  // arise here: the four values of x differ and the mixing is one-to-one, so at most one word is
  // zero.
  explicit Rng(uint64_t seed) {
    uint64_t x = seed;
    for (auto& s : s_) {
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      s = z ^ (z >> 31);
    }
  }
  // The result is taken from s_[1] before the state moves, and t saves the shifted s_[1] before it
  // is overwritten. Each later step reads words that earlier steps have changed, so reordering
  // these lines gives a different sequence.
  uint64_t Next() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n).
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
  // Dropping 11 bits leaves 53, as many as a double holds exactly. The result is at least 0 and
  // below 1, so Chance(0) is never true and Chance(1) is always true.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  // The list must not be empty: Below(0) gives 0, and v[0] would then be read. The result refers
  // into v, so v has to outlive it.
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }

 private:
  // k must be between 1 and 63, since shifting a 64-bit value by 64 is undefined. The callers pass
  // 7 and 45.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<uint64_t, 4> s_;
};

// Zipf picks over a fixed list, by a precomputed cumulative table.
class ZipfList {
 public:
  // Position decides frequency: item i weighs 1 / (i + 10), so the lists must run from common to
  // rare. Each entry of cumulative_ is the sum of the weights so far, which keeps the table
  // ascending for the binary search in Pick.
  explicit ZipfList(std::vector<std::string> items) : items_(std::move(items)) {
    double total = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      // Long-tailed, with the head no heavier than real name lists have it
      // (the most common surname about 2 % of people).
      total += 1.0 / static_cast<double>(i + 10);
      cumulative_.push_back(total);
    }
  }
  const std::string& Pick(Rng& rng) const {
    // Scales a draw to the total weight and finds the first entry that reaches it. With three
    // items the table is 0.1, 0.191, 0.274; a draw of 0.5 gives r = 0.137 and so item 1. The list
    // must not be empty, as back() needs an element.
    const double r = rng.Unit() * cumulative_.back();
    const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), r);
    const auto i = static_cast<size_t>(at - cumulative_.begin());
    // The clamp keeps the index valid should the search end past the last entry.
    return items_[std::min(i, items_.size() - 1)];
  }
  size_t size() const { return items_.size(); }

 private:
  std::vector<std::string> items_;
  std::vector<double> cumulative_;
};

// Cuts at blanks and skips empty pieces, so "Oak  Elm" with two blanks gives two words. When no
// blank is left, the end of the text closes the last word. The words are copied, so they do not
// depend on the text afterwards.
std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t space = text.find(' ', start);
    if (space == std::string_view::npos) space = text.size();
    if (space > start) out.emplace_back(text.substr(start, space - start));
    start = space + 1;
  }
  return out;
}

// ---- Vocabulary --------------------------------------------------------------

const char* kFirstNames =
    "James Mary John Patricia Robert Jennifer Michael Linda William Elizabeth David Barbara Richard Susan Joseph "
    "Jessica Thomas Sarah Charles Karen Christopher Nancy Daniel Lisa Matthew Margaret Anthony Betty Donald Sandra "
    "Mark Ashley Paul Kimberly Steven Emily Andrew Donna Kenneth Michelle Joshua Dorothy Kevin Carol Brian Amanda "
    "George Melissa Edward Deborah Ronald Stephanie Timothy Rebecca Jason Sharon Jeffrey Laura Ryan Cynthia Jacob "
    "Kathleen Gary Amy Nicholas Shirley Eric Angela Jonathan Helen Stephen Anna Larry Brenda Justin Pamela Scott "
    "Nicole Brandon Samantha Benjamin Katherine Samuel Emma Gregory Ruth Frank Christine Alexander Catherine Raymond "
    "Debra Patrick Rachel Jack Carolyn Dennis Janet Jerry Virginia Tyler Maria Aaron Heather Jose Diane Henry Julie "
    "Adam Joyce Douglas Victoria Nathan Kelly Peter Christina Zachary Joan Kyle Evelyn Walter Lauren Harold Judith "
    "Jeremy Olivia Ethan Frances Carl Martha Keith Cheryl Roger Megan Gerald Andrea Christian Hannah Terry Jacqueline "
    "Sean Ann Arthur Jean Austin Alice Noah Kathryn Lawrence Gloria Jesse Teresa Joe Doris Bryan Sara Billy Janice "
    "Jordan Julia Albert Marie Dylan Madison Bruce Grace Willie Judy Gabriel Theresa Alan Beverly Juan Denise Logan "
    "Marilyn Wayne Amber Ralph Danielle Roy Abigail Eugene Brittany Randy Rose Vincent Diana Russell Natalie Louis "
    "Sophia Philip Alexis Bobby Lori Johnny Kayla Bradley Jane";
// The order matters, because ZipfList gives the first names the greatest weight. The literals are
// joined by the compiler, so each line but the last must end in a blank or two names would run
// together.
const char* kLastNames =
    "Smith Johnson Williams Brown Jones Garcia Miller Davis Rodriguez Martinez Hernandez Lopez Gonzalez Wilson "
    "Anderson Thomas Taylor Moore Jackson Martin Lee Perez Thompson White Harris Sanchez Clark Ramirez Lewis Robinson "
    "Walker Young Allen King Wright Scott Torres Nguyen Hill Flores Green Adams Nelson Baker Hall Rivera Campbell "
    "Mitchell Carter Roberts Gomez Phillips Evans Turner Diaz Parker Cruz Edwards Collins Reyes Stewart Morris "
    "Morales Murphy Cook Rogers Gutierrez Ortiz Morgan Cooper Peterson Bailey Reed Kelly Howard Ramos Kim Cox Ward "
    "Richardson Watson Brooks Chavez Wood James Bennett Gray Mendoza Ruiz Hughes Price Alvarez Castillo Sanders "
    "Patel Myers Long Ross Foster Jimenez Powell Jenkins Perry Russell Sullivan Bell Coleman Butler Henderson Barnes "
    "Gonzales Fisher Vasquez Simmons Romero Jordan Patterson Alexander Hamilton Graham Reynolds Griffin Wallace "
    "Moreno West Cole Hayes Bryant Herrera Gibson Ellis Tran Medina Aguilar Stevens Murray Ford Castro Marshall "
    "Owens Harrison Fernandez McDonald Woods Washington Kennedy Wells Vargas Henry Chen Freeman Webb Tucker Guzman "
    "Burns Crawford Olson Simpson Porter Hunter Gordon Mendez Silva Shaw Snyder Mason Dixon Munoz Hunt Hicks Holmes "
    "Palmer Wagner Black Robertson Boyd Rose Stone Salazar Fox Warren Mills Meyer Rice Schmidt Garza Daniels Ferguson "
    "Nichols Stephens Soto Weaver Ryan Gardner Payne Grant Dunn Kelley Spencer Hawkins Arnold Pierce Vazquez Hansen "
    "Peters Santos Hart Bradley Knight Elliott Cunningham Duncan Armstrong Hudson Carroll Lane Riley Andrews Alvarado "
    "Ray Delgado Berry Perkins Hoffman Johnston Matthews Pena Richards Contreras Willis Carpenter Lawrence Sandoval "
    "Guerrero George Chapman Rios Estrada Ortega Watkins Greene Nunez Wheeler Valdez Harper Burke Larson Santiago "
    "Maldonado Morrison Franklin Carlson Austin Dominguez Carr Lawson Jacobs OBrien Lynch Singh Vega Bishop Montgomery "
    "Oliver Jensen Harvey Williamson Gilbert Dean Sims Espinoza Howell Li Wong Reid Hanson Le McCoy Garrett Burton "
    "Fuller Wang Weber Welch Rojas Lucas Marquez Fields Park Yang Little Banks Padilla Day Walsh Bowman Schultz Luna "
    "Fowler Mejia Davidson Acosta Brewer May Holland Juarez Newman Pearson Curtis Cortez Douglas Schneider Joseph "
    "Barrett Navarro Figueroa Keller Avila Wade Molina Stanley Hopkins Campos Barnett Bates Chambers Caldwell Beck "
    "Lambert Miranda Byrd Craig Ayala Lowe Frazier Powers Neal Leonard Gregory Carrillo Sutton Fleming Rhodes Shelton "
    "Schwartz Norris Jennings Watts Duran Walters Cohen McDaniel Moran Parks Steele Vaughn Becker Holt DeLeon Barker "
    "Terry Hale Leon Hail Benson Haynes Horton Miles Lyons Pham Graves Bush Thornton Wolfe Warner Cabrera McKinney "
    "Mann Zimmerman Dawson Lara Fletcher Page McCarthy Love Robles Cervantes Solis Erickson Reeves Chang Klein Salinas "
    "Fuentes Baldwin Daniel Simon Velasquez Hardy Higgins Aguirre Lin Cummings Chandler Sharp Barber Bowen Ochoa "
    "Dennis Robbins Liu Ramsey Francis Griffith Paul Blair Oconnor Cardenas Pacheco Cross Calderon Quinn Moss Swanson "
    "Chan Rivas Khan Rodgers Serrano Fitzgerald Rosales Stevenson Christensen Manning Gill Curry McLaughlin Harmon "
    "McGee Gross Doyle Garner Newton Burgess Reese Walton Blake Trujillo Adkins Brady Goodman Roman Webster Goodwin "
    "Fischer Huang Potter Delacruz Montoya Todd Wu Hines Mullins Castaneda Malone Cannon Tate Mack Sherman Hubbard "
    "Hodges Zhang Guerra Wolf Valencia Saunders Franco Rowe Gallagher Farmer Hammond Hampton Townsend Ingram Wise";
// Picked evenly, unlike the names, so the order has no effect. Split cuts at blanks, so an entry
// can only be a single word.
const char* kStreets =
    "Oak Maple Cedar Pine Elm Washington Lake Hill Park Main Church High Mill Station Victoria Green Manor School "
    "Forest River Spring Chestnut Walnut Willow Birch Sunset Highland Meadow Ridge Valley Jackson Lincoln Franklin "
    "Madison Jefferson Adams Monroe Harrison Wilson Center Union Market Bridge North South King Queen Albert York "
    "Grove Orchard Rose Kingsway Broadway Cherry Poplar Laurel Holly Aspen Sycamore Hawthorn Riverside Bayview";
// The full form comes first, then the abbreviation. Entities store an index into this table rather
// than the text, so rendering can choose either form for the same street.
const std::vector<std::pair<std::string, std::string>> kStreetTypes = {
    {"Street", "St"}, {"Road", "Rd"}, {"Avenue", "Ave"}, {"Lane", "Ln"}, {"Drive", "Dr"},
    {"Court", "Ct"},  {"Place", "Pl"}, {"Boulevard", "Blvd"}, {"Terrace", "Ter"}, {"Way", "Wy"}};
const char* kCities =
    "Springfield Riverton Fairview Georgetown Salem Madison Clinton Franklin Greenville Bristol Oakland Ashland "
    "Burlington Manchester Milton Newport Oxford Dover Hudson Kingston Arlington Lexington Jackson Marion Auburn "
    "Clayton Dayton Lebanon Chester Winchester Hamilton Troy Camden Jamestown Princeton Cleveland Ashford Milford "
    "Plymouth Quincy Richmond Shelby Trenton Vernon Warren Wheaton Yorktown Brookfield Centerville";
const char* kDomains = "gmail.com yahoo.com hotmail.com outlook.com aol.com icloud.com mail.com proton.me example.org";
// One pair per nickname, so a formal name may occur several times: Robert leads to Bob and to Rob.
// The lookup compares the formal name exactly, including case.
const std::vector<std::pair<std::string, std::string>> kNicknames = {
    {"William", "Bill"},      {"William", "Will"},     {"Robert", "Bob"},      {"Robert", "Rob"},
    {"Richard", "Rick"},      {"Richard", "Dick"},     {"James", "Jim"},       {"James", "Jimmy"},
    {"John", "Jack"},         {"John", "Johnny"},      {"Michael", "Mike"},    {"Elizabeth", "Liz"},
    {"Elizabeth", "Beth"},    {"Margaret", "Peggy"},   {"Margaret", "Maggie"}, {"Katherine", "Kate"},
    {"Catherine", "Cathy"},   {"Christopher", "Chris"}, {"Daniel", "Dan"},     {"David", "Dave"},
    {"Thomas", "Tom"},        {"Joseph", "Joe"},       {"Anthony", "Tony"},    {"Steven", "Steve"},
    {"Andrew", "Andy"},       {"Edward", "Ed"},        {"Patricia", "Pat"},    {"Jennifer", "Jen"},
    {"Rebecca", "Becky"},     {"Samuel", "Sam"},       {"Benjamin", "Ben"},    {"Matthew", "Matt"},
    {"Nicholas", "Nick"},     {"Timothy", "Tim"},      {"Kenneth", "Ken"},     {"Gregory", "Greg"},
    {"Jessica", "Jess"},      {"Kimberly", "Kim"},     {"Deborah", "Debbie"},  {"Alexander", "Alex"},
    {"Ronald", "Ron"},        {"Lawrence", "Larry"},   {"Gerald", "Jerry"},    {"Zachary", "Zach"},
    {"Susan", "Sue"},         {"Pamela", "Pam"},       {"Victoria", "Vicky"},  {"Amanda", "Mandy"},
    {"Cynthia", "Cindy"},     {"Dorothy", "Dot"},      {"Raymond", "Ray"},     {"Frank", "Frankie"},
    {"Stephen", "Steve"},     {"Jonathan", "Jon"},     {"Jeffrey", "Jeff"},    {"Peter", "Pete"},
};
const char* kCuisines =
    "American Italian Chinese Mexican Japanese Thai Indian French Mediterranean Greek Korean Vietnamese Spanish "
    "Seafood Steakhouse Pizza Burgers Barbecue Vegetarian Deli Bakery Cajun Southern Caribbean Lebanese";
const char* kBizWords1 =
    "Golden Blue Red Green Silver Royal Happy Little Grand Old Lucky Rustic Urban Sunny Crimson Jade Ivory Velvet "
    "Copper Maple Olive Coastal Hidden Twin Wild Smoky Spicy Sweet Fresh Humble Noble Lazy Bright Secret Corner";
const char* kBizWords2 =
    "Dragon Garden Table Spoon Fork Kitchen Lantern Harbor Oven Palace Bistro Tavern Grill House Leaf Bowl Plate "
    "Orchid Lotus Pepper Basil Saffron Anchor Barrel Olive Fig Lemon Tiger Panda Bamboo Pearl Sparrow Crane Ember";
const char* kBizSuffixes = "Cafe Grill Bistro Kitchen Diner Eatery Restaurant Trattoria Cantina Brasserie";

// ---- Corruptions -------------------------------------------------------------

std::string Typo(Rng& rng, std::string s) {
  // Values under three characters, empty ones included, come back unchanged. Otherwise i runs from
  // 1 to size - 2, so the first character is never touched. For "Smith" and i = 2, inserting x
  // gives "Smxith", deleting gives "Smth" and swapping gives "Smtih". Drawing the letter already
  // there, or swapping two equal ones, leaves the value as it was.
  if (s.size() < 3) return s;
  const size_t i = 1 + rng.Below(s.size() - 2);
  static const char* kLetters = "abcdefghijklmnopqrstuvwxyz";
  switch (rng.Below(4)) {
    case 0:
      s.insert(s.begin() + static_cast<long>(i), kLetters[rng.Below(26)]);
      break;
    case 1:
      s.erase(i, 1);
      break;
    case 2:
      s[i] = kLetters[rng.Below(26)];
      break;
    default:
      if (i + 1 < s.size()) std::swap(s[i], s[i + 1]);
      break;
  }
  return s;
}

// Changes the first match only, with case taken into account. When nothing matches, s stays as it
// was and the caller uses the false result to try something else.
bool ReplaceOnce(std::string& s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  if (at == std::string::npos) return false;
  s.replace(at, from.size(), to);
  return true;
}

std::string Ocr(Rng& rng, std::string s) {
  static const std::vector<std::pair<std::string, std::string>> kSubs = {
      {"o", "0"}, {"l", "1"}, {"rn", "m"}, {"m", "rn"}, {"S", "5"}, {"B", "8"}, {"I", "l"}, {"cl", "d"}, {"e", "c"}};
  // A random pair often does not occur in the value, so up to six draws are made before falling
  // back to Typo. A hit changes one place: "Barnes" with rn to m becomes "Bames".
  for (int tries = 0; tries < 6; ++tries) {
    const auto& [from, to] = rng.Pick(kSubs);
    if (ReplaceOnce(s, from, to)) return s;
  }
  return Typo(rng, s);
}

std::string Phonetic(Rng& rng, std::string s) {
  static const std::vector<std::pair<std::string, std::string>> kSubs = {
      {"ph", "f"}, {"f", "ph"}, {"ck", "k"},  {"ie", "y"},  {"y", "ie"}, {"ll", "l"},  {"tt", "t"},
      {"nn", "n"}, {"son", "sen"}, {"sen", "son"}, {"c", "k"}, {"ei", "ie"}, {"ey", "y"}, {"z", "s"},
      {"th", "t"}, {"ou", "ow"}, {"ai", "ay"}, {"ee", "ea"}};
  // Works like Ocr, with eight draws over a longer list. Several pairs exist in both directions,
  // so either spelling can turn into the other: "Stephen" may become "Stefen", and an f may become
  // ph.
  for (int tries = 0; tries < 8; ++tries) {
    const auto& [from, to] = rng.Pick(kSubs);
    if (ReplaceOnce(s, from, to)) return s;
  }
  return Typo(rng, s);
}

// Picks one of the three kinds of error with equal chance. Each of them can end in Typo, so plain
// typing errors make up more than a third of the results.
std::string Misspell(Rng& rng, const std::string& s) {
  switch (rng.Below(3)) {
    case 0:
      return Typo(rng, s);
    case 1:
      return Ocr(rng, s);
    default:
      return Phonetic(rng, s);
  }
}

std::string Upper(std::string s) {
  // The cast is needed because toupper is undefined for negative values other than EOF, and char
  // may be signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Months count from 1. The days generated end at 28, so a date is valid in every month.
struct Date {
  int y, m, d;
};

const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// For 5 March 1987 the styles give 1987-03-05 (0 and the default), 05/03/1987 (1), "Mar 5, 1987"
// (2) and 19870305 (3). m must be from 1 to 12, because style 2 uses m - 1 as an index.
std::string FormatDate(const Date& dt, int style) {
  char buf[32];
  switch (style) {
    case 1:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dt.d, dt.m, dt.y);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%s %d, %04d", kMonthNames[dt.m - 1], dt.d, dt.y);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", dt.y, dt.m, dt.d);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.y, dt.m, dt.d);
      break;
  }
  return buf;
}

// Takes bare digits, without separators. For 2345678901 the styles give 234-567-8901 (0 and the
// default), (234) 567-8901 (1), 234.567.8901 (2) and +1 234 567 8901 (3). Fewer than six digits
// would make substr throw.
std::string FormatPhone(const std::string& digits, int style) {
  const std::string a = digits.substr(0, 3), b = digits.substr(3, 3), c = digits.substr(6);
  switch (style) {
    case 1:
      return "(" + a + ") " + b + "-" + c;
    case 2:
      return a + "." + b + "." + c;
    case 3:
      return "+1 " + a + " " + b + " " + c;
    default:
      return a + "-" + b + "-" + c;
  }
}

// Quotes a value only when it needs it and doubles the quotes inside. Dates in style 2 take this
// path, because "Mar 5, 1987" contains a comma.
std::string CsvField(const std::string& v) {
  if (v.find_first_of(",\"\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// ---- Person ------------------------------------------------------------------

struct Person {
  // Holds the true values of one person. The phone is kept as ten bare digits and the street type
  // as an index into kStreetTypes; Render turns both into text, so each copy can look different
  // while the facts stay the same.
  std::string first, last;
  Date dob;
  int number = 0;
  std::string street;
  size_t streetType = 0;
  std::string city, postcode, phone, email;
};

// First and last names are drawn by weight, the other lists evenly. The words are split once here
// and then only read.
struct Vocab {
  ZipfList first{Split(kFirstNames)};
  ZipfList last{Split(kLastNames)};
  std::vector<std::string> streets = Split(kStreets);
  std::vector<std::string> cities = Split(kCities);
  std::vector<std::string> domains = Split(kDomains);
};

std::string Digits(Rng& rng, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng.Below(10));
  // Keeps the number from starting with 0. A leading 2 is therefore twice as likely as any other
  // first digit.
  if (s[0] == '0') s[0] = '2';
  return s;
}

Person NewPerson(Rng& rng, const Vocab& v) {
  Person p;
  p.first = v.first.Pick(rng);
  p.last = v.last.Pick(rng);
  // The parts of a braced list are evaluated from left to right, so year, month and day always
  // take their draws in this order. Years run from 1940 to 2005.
  p.dob = {1940 + static_cast<int>(rng.Below(66)), 1 + static_cast<int>(rng.Below(12)),
           1 + static_cast<int>(rng.Below(28))};
  p.number = 1 + static_cast<int>(rng.Below(2500));
  p.street = rng.Pick(v.streets);
  p.streetType = rng.Below(kStreetTypes.size());
  const size_t city = rng.Below(v.cities.size());
  p.city = v.cities[city];
  // Postcodes belong to their city: 50 per city.
  char pc[16];
  // Each city owns a block of 50 codes that does not overlap the next: city 3 has 10150 to 10199.
  // The city index is kept in a variable because both the name and the code depend on it.
  std::snprintf(pc, sizeof pc, "%05zu", 10000 + city * 50 + rng.Below(50));
  p.postcode = pc;
  p.phone = Digits(rng, 10);
  std::string local = Lower(p.first);
  // Mary Jones, born in 1987, gets mary.jones, mjones, maryjones87, or mary_jones with a number
  // below 1000. The short forms collide easily among common names, which MakeEmailUnique then
  // resolves.
  switch (rng.Below(4)) {
    case 0:
      local += "." + Lower(p.last);
      break;
    case 1:
      local = local.substr(0, 1) + Lower(p.last);
      break;
    case 2:
      local += Lower(p.last) + std::to_string(p.dob.y % 100);
      break;
    default:
      local += "_" + Lower(p.last) + std::to_string(rng.Below(1000));
      break;
  }
  p.email = local + "@" + rng.Pick(v.domains);
  return p;
}

// A mailbox belongs to one person: an address already given out gets a
// number.
void MakeEmailUnique(Person& p, std::unordered_set<std::string>& used) {
  // insert reports whether the address was new, so one call both checks and records it.
  if (used.insert(p.email).second) return;
  const size_t at = p.email.find('@');
  // Each attempt starts from the original address, so the numbers do not pile up: the second
  // mary.jones becomes mary.jones2, and the third finds 2 taken and gets 3. A candidate is checked
  // as well, because it may already be in use. The set is finite, so the loop ends.
  for (int n = 2;; ++n) {
    std::string candidate = p.email.substr(0, at) + std::to_string(n) + p.email.substr(at);
    if (used.insert(candidate).second) {
      p.email = std::move(candidate);
      return;
    }
  }
}

// Another member of p's household.
Person Relative(Rng& rng, const Vocab& v, const Person& p) {
  // Draws a complete new person and then overwrites the fields the household shares. First name,
  // birth date and e-mail stay as drawn, and in three cases out of ten the phone does too.
  Person r = NewPerson(rng, v);
  r.last = p.last;
  r.number = p.number;
  r.street = p.street;
  r.streetType = p.streetType;
  r.city = p.city;
  r.postcode = p.postcode;
  if (rng.Chance(0.7)) r.phone = p.phone;
  return r;
}

// The text of one row as it will be written. Corruptions change these strings and leave the Person
// alone, so each further copy starts again from the true values.
struct PersonRow {
  std::string first, last, dob, address, city, postcode, phone, email;
};

PersonRow Render(Rng& rng, const Person& p, bool duplicate) {
  PersonRow r;
  r.first = p.first;
  r.last = p.last;
  // Chance is only called for duplicates, because && stops at a false left side. The first copy
  // always has the date in style 0.
  r.dob = FormatDate(p.dob, duplicate && rng.Chance(0.3) ? static_cast<int>(1 + rng.Below(3)) : 0);
  const auto& [full, abbr] = kStreetTypes[p.streetType];
  r.address = std::to_string(p.number) + " " + p.street + " " + (duplicate && rng.Chance(0.5) ? abbr : full);
  r.city = p.city;
  r.postcode = p.postcode;
  // The phone format varies in the first copy too, so even an uncorrupted row need not have the
  // same phone format as its duplicates.
  r.phone = FormatPhone(p.phone, static_cast<int>(rng.Below(4)));
  r.email = p.email;
  if (!duplicate) return r;

  // One to three rounds, each choosing freely, so the same kind may come up twice. Some cases
  // build on the current text, while others start again from p and so replace what an earlier
  // round did to that field, even a blanked one.
  const size_t corruptions = 1 + rng.Below(3);
  for (size_t c = 0; c < corruptions; ++c) {
    switch (rng.Below(12)) {
      case 0:
        r.first = Misspell(rng, r.first);
        break;
      case 1:
        r.last = Misspell(rng, r.last);
        break;
      case 2: {
        std::vector<std::string> nicks;
        // Searches by p.first, the true name, so a nickname is found even after an earlier round
        // misspelled r.first. Names without an entry get a typo instead.
        for (const auto& [formal, nick] : kNicknames) {
          if (formal == p.first) nicks.push_back(nick);
        }
        r.first = nicks.empty() ? Typo(rng, r.first) : rng.Pick(nicks);
        break;
      }
      case 3:
        std::swap(r.first, r.last);
        break;
      case 4: {
        // Left out: one of the contact or birth fields.
        std::string* fields[] = {&r.dob, &r.phone, &r.email, &r.address, &r.postcode};
        *fields[rng.Below(5)] = "";
        break;
      }
      case 5: {
        // A day above 12 cannot pass for a month, so the swap is used only up to 12: 1987-03-05
        // becomes 1987-05-03. Later days move by one instead, 17 to 18, and 28 to 27 so that the
        // day stays within the month. When day and month are equal, the swap changes nothing.
        Date swapped = {p.dob.y, p.dob.d, p.dob.m};
        if (p.dob.d <= 12) r.dob = FormatDate(swapped, 0);
        else r.dob = FormatDate({p.dob.y, p.dob.m, p.dob.d + (p.dob.d < 28 ? 1 : -1)}, 0);
        break;
      }
      case 6:
        r.address = Misspell(rng, r.address);
        break;
      case 7:
        // One digit off, or the area code left out.
        if (rng.Chance(0.5)) {
          // The last digit goes up by one and wraps from 9 to 0, so it always differs from the
          // true number. This relies on the phone having ten digits.
          r.phone = FormatPhone(p.phone.substr(0, 9) + static_cast<char>('0' + (p.phone[9] - '0' + 1) % 10), 0);
        } else {
          r.phone = p.phone.substr(3, 3) + "-" + p.phone.substr(6);
        }
        break;
      case 8:
        // The field may already have been blanked by an earlier round; Typo returns an empty value
        // unchanged.
        r.email = Typo(rng, r.email);
        break;
      case 9:
        r.first = Upper(r.first);
        r.last = Upper(r.last);
        break;
      case 10:
        // The size check skips a code that an earlier round blanked. Index 3 or 4 is replaced, so
        // the first three digits stay; the new digit can equal the old one.
        if (r.postcode.size() == 5) r.postcode[3 + rng.Below(2)] = static_cast<char>('0' + rng.Below(10));
        break;
      default:
        r.address += rng.Chance(0.5) ? " Apt " + std::to_string(1 + rng.Below(20)) : "";
        r.city = rng.Chance(0.5) ? Typo(rng, r.city) : Upper(r.city);
        break;
    }
  }
  return r;
}

// ---- Business ----------------------------------------------------------------

struct Business {
  // Like Person, this holds the true values, and RenderBusiness makes the text. Branches of a
  // chain share only the name on purpose; their other fields are drawn separately.
  std::string name;
  int number = 0;
  std::string street;
  size_t streetType = 0;
  std::string city, phone, cuisine;
};

std::string BusinessName(Rng& rng, const std::vector<std::string>& w1, const std::vector<std::string>& w2,
                         const std::vector<std::string>& suffixes, const ZipfList& people) {
  // The four shapes look like "Mary's Lantern", "The Golden Dragon", "Blue Spoon Cafe" and "Red
  // Fork & Table". The "The", "&" and "'s" in them are what the corruptions of a duplicate look
  // for.
  switch (rng.Below(4)) {
    case 0:
      return people.Pick(rng) + "'s " + rng.Pick(w2);
    case 1:
      return "The " + rng.Pick(w1) + " " + rng.Pick(w2);
    case 2:
      return rng.Pick(w1) + " " + rng.Pick(w2) + " " + rng.Pick(suffixes);
    default:
      return rng.Pick(w1) + " " + rng.Pick(w2) + " & " + rng.Pick(w2);
  }
}

std::vector<std::string> RenderBusiness(Rng& rng, const Business& b, bool duplicate) {
  std::string name = b.name;
  const auto& [full, abbr] = kStreetTypes[b.streetType];
  std::string address = std::to_string(b.number) + " " + b.street + " " + full;
  std::string city = b.city, cuisine = b.cuisine;
  // Draws from styles 0 to 2 only, so business phones never carry the +1 prefix.
  std::string phone = FormatPhone(b.phone, static_cast<int>(rng.Below(3)));
  if (duplicate) {
    const size_t corruptions = 1 + rng.Below(3);
    for (size_t c = 0; c < corruptions; ++c) {
      switch (rng.Below(9)) {
        case 0:
          // Removes the article where there is one and otherwise adds it, so a second round of
          // this case can undo the first.
          if (!ReplaceOnce(name, "The ", "")) name = "The " + name;
          break;
        case 1:
          // "Red Fork & Table" becomes "Red Fork and Table". A name without the sign gains a word
          // at the end instead.
          if (!ReplaceOnce(name, " & ", " and ")) name += " Restaurant";
          break;
        case 2:
          name = Misspell(rng, name);
          break;
        case 3:
          // Rebuilt from b, so an earlier misspelling of the address is lost. Half of these end in
          // a dot, as in "St.".
          address = std::to_string(b.number) + " " + b.street + " " + abbr + (rng.Chance(0.5) ? "." : "");
          break;
        case 4:
          address = Misspell(rng, address);
          break;
        case 5:
          phone = rng.Chance(0.5) ? b.phone.substr(3, 3) + "-" + b.phone.substr(6) : FormatPhone(b.phone, 1);
          break;
        case 6:
          cuisine = rng.Chance(0.5) ? "" : cuisine + " (New)";
          break;
        case 7:
          name = Upper(name);
          break;
        default:
          // The result is ignored because many names have no "'s"; for those, only the city can
          // change in this round.
          ReplaceOnce(name, "'s", "s");
          city = rng.Chance(0.5) ? Typo(rng, city) : city;
          break;
      }
    }
  }
  // The order must match the business header after its id column, which main puts in front.
  return {name, address, city, phone, cuisine};
}

// Copies per entity: 1, or with duplicates 2 (most), 3 or 4.
size_t Copies(Rng& rng, double dupShare) {
  // Entities without duplicates use one draw, the others two. Of those with duplicates 70 % get 2
  // rows, 22 % get 3 and 8 % get 4. At a share of 0.3 that averages about 1.41 rows per entity, so
  // 1000 rows hold roughly 700 entities.
  if (!rng.Chance(dupShare)) return 1;
  const double r = rng.Unit();
  return r < 0.7 ? 2 : r < 0.92 ? 3 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s person|business ROWS OUT.csv TRUTH.csv [SEED] [DUP_SHARE]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  // ROWS is the number of data rows, not of entities. Text that is not a number gives 0, and only
  // the headers are written.
  const size_t rows = std::strtoull(argv[2], nullptr, 10);
  const uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 21;
  const double dupShare = argc > 6 ? std::strtod(argv[6], nullptr) : 0.3;
  if (kind != "person" && kind != "business") {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  Rng rng(seed);
  Vocab vocab;

  // Rows as (entity, fields), then shuffled.
  struct Row {
    // The entity number travels with its fields, so the truth stays right after the shuffle.
    size_t entity;
    std::vector<std::string> fields;
  };
  std::vector<Row> out;
  out.reserve(rows + 4);
  std::vector<std::string> header;
  if (kind == "person") {
    header = {"id", "first_name", "last_name", "dob", "address", "city", "postcode", "phone", "email"};
    Person last;
    bool haveLast = false;
    std::unordered_set<std::string> emails;
    for (size_t entity = 0; out.size() < rows; ++entity) {
      // haveLast is false for the first entity, so it never becomes a relative of an empty person.
      // last may be a relative itself, so a household can grow beyond two members.
      Person p = haveLast && rng.Chance(0.08) ? Relative(rng, vocab, last) : NewPerson(rng, vocab);
      MakeEmailUnique(p, emails);
      last = p;
      haveLast = true;
      const size_t copies = Copies(rng, dupShare);
      // Only copy 0 is rendered without corruptions. The loop also stops when enough rows exist,
      // so the last entity may get fewer copies than drawn.
      for (size_t c = 0; c < copies && out.size() < rows; ++c) {
        PersonRow r = Render(rng, p, c > 0);
        // The empty first field holds the place of the id, which is filled in after the shuffle.
        out.push_back({entity, {"", r.first, r.last, r.dob, r.address, r.city, r.postcode, r.phone, r.email}});
      }
    }
  } else {
    header = {"id", "name", "address", "city", "phone", "cuisine"};
    const std::vector<std::string> w1 = Split(kBizWords1), w2 = Split(kBizWords2), suffixes = Split(kBizSuffixes);
    const std::vector<std::string> cuisines = Split(kCuisines);
    std::vector<std::string> chains;
    // The chain names are made before any entity and shared by all branches. They take draws from
    // the same sequence, so changing their number changes every business that follows.
    for (int i = 0; i < 12; ++i) chains.push_back(BusinessName(rng, w1, w2, suffixes, vocab.first));
    for (size_t entity = 0; out.size() < rows; ++entity) {
      Business b;
      // A branch of a chain: the same name at another address.
      b.name = rng.Chance(0.06) ? rng.Pick(chains) : BusinessName(rng, w1, w2, suffixes, vocab.first);
      b.number = 1 + static_cast<int>(rng.Below(2500));
      b.street = rng.Pick(vocab.streets);
      b.streetType = rng.Below(kStreetTypes.size());
      b.city = rng.Pick(vocab.cities);
      b.phone = Digits(rng, 10);
      b.cuisine = rng.Pick(cuisines);
      const size_t copies = Copies(rng, dupShare);
      for (size_t c = 0; c < copies && out.size() < rows; ++c) {
        std::vector<std::string> fields = RenderBusiness(rng, b, c > 0);
        fields.insert(fields.begin(), "");
        out.push_back({entity, std::move(fields)});
      }
    }
  }
  // A Fisher-Yates shuffle: position i - 1 changes places with a random position from 0 to i - 1,
  // itself included, which makes all orders equally likely. With none or one row the loop does not
  // run.
  for (size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[rng.Below(i)]);

  std::FILE* data = std::fopen(argv[3], "wb");
  std::FILE* truth = std::fopen(argv[4], "wb");
  if (data == nullptr || truth == nullptr) {
    std::perror("open");
    return 1;
  }
  std::string line;
  for (size_t i = 0; i < header.size(); ++i) line += (i ? "," : "") + header[i];
  std::fprintf(data, "%s\n", line.c_str());
  std::fprintf(truth, "row,entity\n");
  for (size_t r = 0; r < out.size(); ++r) {
    char id[32];
    // The id comes from the place after the shuffle, so it gives no hint about which rows belong
    // together. Ids count from 1 and the truth file from 0: row 0 is P0000001 or B0000001. Seven
    // digits is the minimum width, and larger numbers simply get longer.
    std::snprintf(id, sizeof id, "%c%07zu", kind == "person" ? 'P' : 'B', r + 1);
    out[r].fields[0] = id;
    line.clear();
    for (size_t i = 0; i < out[r].fields.size(); ++i) line += (i ? "," : "") + CsvField(out[r].fields[i]);
    std::fprintf(data, "%s\n", line.c_str());
    std::fprintf(truth, "%zu,%zu\n", r, out[r].entity);
  }
  // fclose writes out what is still buffered, so a failure of that last write shows up here and
  // becomes exit code 1.
  const bool failed = std::fclose(data) != 0 || std::fclose(truth) != 0;
  return failed ? 1 : 0;
}
