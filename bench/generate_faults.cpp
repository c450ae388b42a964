// Writes a customer file with planted data-quality faults, and the truth
// about every planted cell, for measuring what `quorvel validate` catches:
//   quorvel_gen_faults ROWS OUT.csv TRUTH.csv [SEED]
//
// The same ROWS and SEED always give the same bytes: the generator has its
// own random numbers (xoshiro256**) and uses no library distributions.
//
// Clean columns, never faulty: CustomerID, FirstName, SignupDate, City,
// State, Postcode (UK), AUPostcode, ZipCode (US), Country (ISO-2), Tier (with
// a legitimately rare Platinum), Quantity and Notes (free text, often
// empty). Names, streets, cities and e-mail domains follow a long-tailed
// (Zipf-like) frequency. Ids and e-mail addresses repeat only in copied rows.
//
// Faulty columns, each fault at a low rate:
//   Email        bad_email, null_required (empty cells; the catalogue
//                requires an e-mail address)
//   Phone        bad_phone (good numbers are all "07ddd dddddd")
//   DateOfBirth  impossible_date (ISO dates that are not calendar dates)
//   Amount       out_of_range_amount (good amounts lie in 5.00-2000.00)
//   LastName, Address  stray_blank (blanks around a good value)
//   Status       category_typo (never a real status in any letter case)
// and duplicate_row: exact copies of earlier fault-free rows.
//
// TRUTH.csv has one line per planted cell, "row,column,kind,value", with row
// the 0-based data row (header excluded) and value the cell as the reader
// sees it; a duplicate row has one line with column and value empty.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---- Random numbers ----------------------------------------------------------

uint64_t SplitMix64(uint64_t& state) {
  // The state moves on by an odd constant, so it runs through all 2^64 values before one comes
  // back. The shifts and multiplications below mix that counter and can each be undone, so
  // different states give different results.
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The one source of randomness for the whole table. It is passed by reference to the functions
// that draw, so adding, dropping or moving a single draw changes the values that follow it, and
// with them the output for a given seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    // SplitMix64 takes the local copy of the seed by reference and advances it, so the four words
    // come from four different states. At most one of them can then be zero, which matters because
    // xoshiro would stay at zero forever if all four were.
    for (uint64_t& word : s_) word = SplitMix64(seed);
  }

  uint64_t Next() {
    // The result is taken from the old state, before the updates below change s_[1].
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    // This must also be saved before s_[1] is overwritten. The exclusive-ors that follow build on
    // each other's results, so their order is part of the algorithm.
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // In [0, n).
  uint64_t Below(uint64_t n) { return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64); }
  // Both ends are included: Between(1, 12) asks Below for one of 12 values, 0 to 11, and adds 1.
  // It needs lo <= hi, and hi - lo + 1 must fit in an int.
  int Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint64_t>(hi - lo + 1))); }
  // In [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Takes one draw whatever p is, so changing a rate alone does not shift this draw. As Uniform
  // stays below 1, a p of 1 is always true and a p of 0 never.
  bool Chance(double p) { return Uniform() < p; }
  // The array is taken by reference so that its length N is deduced and the index cannot run past
  // the end.
  template <class T, size_t N>
  const T& Any(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  // k must lie in 1 to 63, because a k of 0 would shift right by 64, which is undefined for a
  // 64-bit value. The callers use 7 and 45.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// Picks indexes 0..n-1 with weight 1/(i+offset): the first few entries are
// common, the rest a long tail. Only divisions, so the table is the same on
// every machine.
class Zipf {
 public:
  // Stores running totals of the weights instead of the weights, so that Pick can search them.
  // With offset 1.5 the first weights are 0.667, 0.4 and 0.286, stored as 0.667, 1.067 and 1.352.
  // n must be at least 1, since Pick reads the last entry, and offset must be above 0.
  explicit Zipf(size_t n, double offset = 1.5) {
    double total = 0;
    for (size_t i = 0; i < n; ++i) cumulative_.push_back(total += 1.0 / (static_cast<double>(i) + offset));
  }
  // Scales one uniform draw to the total weight and finds the first running total above it by
  // binary search. With the three totals 0.667, 1.067 and 1.352, a draw of 0.6 gives the target
  // 0.811, and the search ends at index 1.
  size_t Pick(Rng& rng) const {
    const double target = rng.Uniform() * cumulative_.back();
    // hi starts at the last valid index, not one past it, so the result is in range even if
    // rounding lifts the target up to the total.
    size_t lo = 0, hi = cumulative_.size() - 1;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      // The comparison is strict: a target equal to a running total belongs to the next entry. The
      // answer stays within lo to hi, and the range shrinks on each pass.
      if (cumulative_[mid] > target) hi = mid; else lo = mid + 1;
    }
    return lo;
  }

 private:
  std::vector<double> cumulative_;
};

// A choice among fixed weights.
struct Weighted {
  const char* value;
  // A share of the sum of the list, not a percentage. The lists here add up to 100 only to make
  // them easy to read.
  int weight;
};

// Draws a number below the total weight and walks the list, taking off each weight it passes. For
// kTiers a draw of 87 becomes 32 after Bronze and 2 after Silver, which is below 13, so the result
// is Gold. The weights must not be negative and their sum must be positive.
template <size_t N>
const char* PickWeighted(Rng& rng, const Weighted (&items)[N]) {
  int total = 0;
  for (const Weighted& w : items) total += w.weight;
  int target = static_cast<int>(rng.Below(static_cast<uint64_t>(total)));
  for (const Weighted& w : items) {
    if (target < w.weight) return w.value;
    target -= w.weight;
  }
  // The target is below the sum of the weights, so the loop has already returned. This line gives
  // the function a result on every path.
  return items[N - 1].value;
}


// ---- Reference lists (most common first) -------------------------------------

const char* kFirstNames[] = {
    "Oliver", "Olivia", "James", "Amelia", "Jack", "Isla", "Harry", "Emily", "George", "Sophie", "Thomas", "Jessica",
    "William", "Ava", "Charlie", "Grace", "Jacob", "Lily", "Daniel", "Mia", "Joshua", "Ella", "Samuel", "Charlotte",
    "Michael", "Chloe", "David", "Emma", "Alexander", "Hannah", "Joseph", "Lucy", "Benjamin", "Ruby", "Noah",
    "Freya", "Henry", "Evie", "Matthew", "Sarah", "Edward", "Katie", "Ethan", "Megan", "Oscar", "Holly", "Leo",
    "Poppy", "Arthur", "Rebecca", "Mohammed", "Laura", "Luke", "Rachel", "Adam", "Amy", "Ryan", "Zoe", "Lewis",
    "Ellie", "Alfie", "Abigail", "Max", "Anna", "Dylan", "Rosie", "Liam", "Phoebe", "Tyler", "Jasmine", "Nathan",
    "Eleanor", "Callum", "Millie", "Archie", "Imogen", "Logan", "Scarlett", "Jamie", "Matilda", "Aaron", "Georgia",
    "Connor", "Alice", "Kieran", "Florence", "Reuben", "Harriet", "Finley", "Victoria", "Isaac", "Elizabeth",
    "Toby", "Caitlin", "Sebastian", "Niamh", "Theo", "Martha", "Elliot", "Beth", "Owen", "Naomi", "Rhys", "Zara",
    "Jake", "Leah", "Cameron", "Bethany", "Stephen", "Amber", "Andrew", "Nicola", "Christopher", "Helen", "Paul",
    "Claire", "Mark", "Louise", "Richard", "Karen", "Peter", "Susan", "John", "Margaret", "Robert", "Patricia",
    "Simon", "Julie", "Gareth", "Catherine", "Neil", "Joanne", "Ian", "Deborah", "Graham", "Angela", "Stuart",
    "Alison", "Kevin", "Tracey", "Darren", "Kerry", "Wayne", "Donna", "Gavin", "Lorraine", "Craig", "Gillian",
    "Aidan", "Siobhan", "Ciaran", "Aoife", "Declan", "Sinead", "Eoin", "Orla", "Rory", "Ailsa", "Fraser", "Morag",
    "Hamish", "Eilidh", "Dafydd", "Cerys", "Ieuan", "Seren", "Priya", "Aarav", "Anjali", "Rohan", "Aisha",
    "Omar", "Fatima", "Yusuf", "Zainab", "Ibrahim", "Maryam", "Hassan", "Wei", "Mei", "Jun", "Hiroshi", "Yuki",
    "Kenji", "Min-jun", "Ji-woo", "Olga", "Dmitri", "Katarzyna", "Piotr", "Agnieszka", "Tomasz", "Ana", "José",
    "María", "Javier", "Lucía", "Pablo", "Chloé", "Zoë", "Anaïs", "Léa", "François", "Jean-Paul", "Marie-Claire",
    "Björn", "Søren", "Ingrid", "Lars", "Astrid", "Giovanni", "Giulia", "Matteo", "Francesca", "Kwame", "Ama",
    "Chidi", "Ngozi", "Tariq", "Leila", "Nikolai", "Svetlana", "Raj", "Sunita", "Arjun", "Deepika", "Mateo",
    "Valentina", "Hugo", "Elodie", "Felix", "Clara", "Otto", "Greta", "Finn", "Maeve", "Cormac", "Saoirse",
    "Bartholomew", "Ophelia", "Ptolemy", "Araminta", "Peregrine", "Clementine", "Ezekiel", "Persephone"};

// Some entries hold apostrophes, hyphens, spaces or accented letters. These stay in the LastName
// column, while EmailPart reduces them for the address: "O'Brien" becomes "obrien" and "van Dijk"
// becomes "vandijk".
const char* kLastNames[] = {
    "Smith", "Jones", "Williams", "Taylor", "Brown", "Davies", "Evans", "Wilson", "Thomas", "Johnson", "Roberts",
    "Robinson", "Thompson", "Wright", "Walker", "White", "Edwards", "Hughes", "Green", "Hall", "Lewis", "Harris",
    "Clarke", "Patel", "Jackson", "Wood", "Turner", "Martin", "Cooper", "Hill", "Ward", "Morris", "Moore", "Clark",
    "Lee", "King", "Baker", "Harrison", "Morgan", "Allen", "James", "Scott", "Phillips", "Watson", "Davis",
    "Parker", "Price", "Bennett", "Young", "Griffiths", "Mitchell", "Kelly", "Cook", "Carter", "Richardson",
    "Bailey", "Collins", "Bell", "Shaw", "Murphy", "Miller", "Cox", "Richards", "Khan", "Marshall", "Anderson",
    "Simpson", "Ellis", "Adams", "Singh", "Begum", "Wilkinson", "Foster", "Chapman", "Powell", "Webb", "Rogers",
    "Gray", "Mason", "Ali", "Hunt", "Hussain", "Campbell", "Matthews", "Owen", "Palmer", "Holmes", "Mills",
    "Barnes", "Knight", "Lloyd", "Butler", "Russell", "Barker", "Fisher", "Stevens", "Jenkins", "Murray",
    "Dixon", "Harvey", "Graham", "Pearson", "Ahmed", "Fletcher", "Walsh", "Kaur", "Gibson", "Howard", "Andrews",
    "Stewart", "Elliott", "Reynolds", "Saunders", "Payne", "Fox", "Ford", "Pearce", "Day", "Brooks", "West",
    "Lawrence", "Cole", "Atkinson", "Bradley", "Spencer", "Gill", "Dawson", "Ball", "Burton", "O'Brien", "Watts",
    "Rose", "Booth", "Perry", "Ryan", "Grant", "Wells", "Armstrong", "Francis", "Rees", "Hayes", "Hart",
    "Hudson", "Newman", "Barrett", "Webster", "Hunter", "Gregory", "Carr", "Lowe", "Page", "Marsh", "Riley",
    "Dunn", "Woods", "Parsons", "Berry", "Stone", "Reid", "Holland", "Hawkins", "Harding", "Porter", "Robertson",
    "Newton", "Oliver", "Reed", "Kennedy", "Williamson", "Bird", "Gardner", "Shah", "Dean", "Lane", "Cooke",
    "Bates", "Henderson", "Parry", "Burgess", "Bishop", "Walton", "Burns", "Nicholson", "Shepherd", "Ross",
    "Cross", "Long", "Freeman", "Warren", "Nicholls", "Hamilton", "Byrne", "Sutton", "McDonald", "Yates",
    "Hodgson", "Robson", "Curtis", "Hopkins", "O'Connor", "Harper", "Coleman", "Watkins", "Moss", "McCarthy",
    "Chambers", "O'Neill", "Griffin", "Sharp", "Hardy", "Wheeler", "Potter", "Osborne", "Johnston", "Gordon",
    "Doyle", "Wallace", "George", "Jordan", "Hutchinson", "Rowe", "Burke", "May", "Pritchard", "Gilbert",
    "MacLeod", "Fraser", "Sinclair", "Nguyen", "Chen", "Wang", "Li", "Zhang", "Kim", "Park", "Tanaka", "Sato",
    "Kowalski", "Nowak", "Wiśniewski", "García", "Fernández", "López", "Martínez", "Rossi", "Bianchi", "Müller",
    "Schmidt", "Schneider", "Dubois", "Lefèvre", "Moreau", "van Dijk", "de Vries", "Jansen", "Okafor", "Mensah",
    "Adeyemi", "Ivanov", "Petrov", "Andersson", "Johansson", "Nielsen", "Hansen", "Fitzgerald-Hughes",
    "Lloyd-Jones", "Smyth-Owen", "Featherstonehaugh", "Cholmondeley", "Vandersteen"};

// Each domain needs a dot, because BadEmail cuts the address at the first dot after the @.
const char* kEmailDomains[] = {
    "gmail.com", "hotmail.co.uk", "yahoo.co.uk", "outlook.com", "btinternet.com", "icloud.com", "hotmail.com",
    "live.co.uk", "sky.com", "yahoo.com", "aol.com", "virginmedia.com", "ntlworld.com", "talktalk.net",
    "googlemail.com", "me.com", "protonmail.com", "bigpond.com", "optusnet.com.au", "comcast.net", "gmx.de",
    "web.de", "orange.fr", "eircom.net", "xtra.co.nz", "mail.com", "zoho.com", "fastmail.fm", "blueyonder.co.uk",
    "tiscali.co.uk"};

const char* kStreets[] = {
    "High Street", "Station Road", "Church Lane", "Main Street", "Park Road", "Victoria Road", "Church Street",
    "Green Lane", "Manor Road", "London Road", "Mill Lane", "Kings Road", "Queens Road", "New Road",
    "School Lane", "The Green", "Alexandra Road", "York Road", "Springfield Road", "North Street", "George Street",
    "Grange Road", "West Street", "Albert Road", "Highfield Road", "Windsor Road", "Stanley Road", "Broadway",
    "Mount Pleasant", "St John's Road", "Orchard Close", "Meadow Way", "Chapel Street", "Elm Grove",
    "Oak Avenue", "Queen Street", "Brook Lane", "Hillside Avenue", "Beech Drive", "Willow Close", "The Crescent",
    "Richmond Road", "Cromwell Road", "Nelson Street", "Marlborough Road", "Kingsway", "Rectory Lane",
    "Woodland Drive", "Ash Grove", "Castle Street", "Market Place", "Bridge Street", "Sandy Lane", "Farm Lane",
    "Cedar Avenue", "Lime Tree Walk", "Heather Close", "Abbey Road", "Priory Way", "Wharf Road"};

// Country code, frequency, regions and cities of that country. Cities are
// listed most common first and each names its region.
struct Place {
  // City and state are kept as a pair so that one pick fills both columns and they agree with each
  // other.
  const char* state;
  const char* city;
};

const Place kPlacesGB[] = {
    {"England", "London"}, {"England", "Birmingham"}, {"England", "Manchester"}, {"England", "Leeds"},
    {"Scotland", "Glasgow"}, {"England", "Liverpool"}, {"England", "Bristol"}, {"England", "Sheffield"},
    {"Scotland", "Edinburgh"}, {"Wales", "Cardiff"}, {"England", "Leicester"}, {"England", "Coventry"},
    {"England", "Bradford"}, {"Northern Ireland", "Belfast"}, {"England", "Nottingham"},
    {"England", "Newcastle upon Tyne"}, {"England", "Southampton"}, {"England", "Brighton"},
    {"England", "Reading"}, {"England", "Plymouth"}, {"England", "Hull"}, {"England", "Derby"},
    {"England", "Wolverhampton"}, {"England", "Stoke-on-Trent"}, {"Scotland", "Aberdeen"},
    {"England", "Milton Keynes"}, {"England", "Northampton"}, {"England", "Norwich"}, {"Wales", "Swansea"},
    {"England", "Portsmouth"}, {"England", "Luton"}, {"England", "Bournemouth"}, {"England", "York"},
    {"England", "Oxford"}, {"England", "Cambridge"}, {"Scotland", "Dundee"}, {"England", "Swindon"},
    {"England", "Sunderland"}, {"England", "Ipswich"}, {"England", "Exeter"}, {"England", "Gloucester"},
    {"England", "Peterborough"}, {"England", "Blackpool"}, {"Wales", "Newport"}, {"England", "Bath"},
    {"England", "Preston"}, {"England", "Colchester"}, {"England", "Cheltenham"}, {"England", "Chelmsford"},
    {"Scotland", "Inverness"}, {"England", "Huddersfield"}, {"England", "Middlesbrough"}, {"England", "Warrington"},
    {"Northern Ireland", "Derry"}, {"England", "Worcester"}, {"England", "Lincoln"}, {"England", "Canterbury"},
    {"England", "Carlisle"}, {"England", "Durham"}, {"England", "Chester"}, {"England", "St Albans"},
    {"England", "Harrogate"}, {"England", "Salisbury"}, {"England", "Winchester"}, {"Scotland", "Stirling"},
    {"Scotland", "Perth"}, {"Wales", "Wrexham"}, {"England", "Lancaster"}, {"England", "Hereford"},
    {"England", "Shrewsbury"}, {"England", "Taunton"}, {"England", "Truro"}, {"England", "Kendal"},
    {"England", "King's Lynn"}, {"England", "Bury St Edmunds"}, {"England", "Tunbridge Wells"},
    {"England", "Stratford-upon-Avon"}, {"England", "Weston-super-Mare"}, {"England", "Whitby"},
    {"Wales", "Aberystwyth"}, {"Wales", "Bangor"}, {"Scotland", "Fort William"}, {"Scotland", "Oban"},
    {"Northern Ireland", "Newry"}, {"Northern Ireland", "Enniskillen"}, {"England", "Penzance"},
    {"England", "Ludlow"}, {"England", "Hexham"}, {"Scotland", "Kirkwall"}, {"Scotland", "Lerwick"},
    {"Wales", "Llandudno"}, {"England", "Much Wenlock"}, {"England", "Ashby-de-la-Zouch"},
    {"Wales", "Betws-y-Coed"}, {"Scotland", "Auchtermuchty"}};
const Place kPlacesUS[] = {
    {"New York", "New York"}, {"California", "Los Angeles"}, {"Illinois", "Chicago"}, {"Texas", "Houston"},
    {"Arizona", "Phoenix"}, {"Pennsylvania", "Philadelphia"}, {"Texas", "San Antonio"},
    {"California", "San Diego"}, {"Texas", "Dallas"}, {"California", "San Francisco"}, {"Washington", "Seattle"},
    {"Massachusetts", "Boston"}, {"Colorado", "Denver"}, {"Georgia", "Atlanta"}, {"Florida", "Miami"},
    {"Oregon", "Portland"}, {"Tennessee", "Nashville"}, {"Minnesota", "Minneapolis"}, {"Ohio", "Columbus"},
    {"Louisiana", "New Orleans"}};
// A city name can occur in more than one country: Perth is also in the Scottish part of the UK
// list. City alone therefore does not determine State or Country.
const Place kPlacesAU[] = {
    {"New South Wales", "Sydney"}, {"Victoria", "Melbourne"}, {"Queensland", "Brisbane"},
    {"Western Australia", "Perth"}, {"South Australia", "Adelaide"}, {"Queensland", "Gold Coast"},
    {"Australian Capital Territory", "Canberra"}, {"New South Wales", "Newcastle"}, {"Tasmania", "Hobart"},
    {"Victoria", "Geelong"}, {"Northern Territory", "Darwin"}, {"Queensland", "Cairns"}};
const Place kPlacesIE[] = {{"Leinster", "Dublin"}, {"Munster", "Cork"}, {"Munster", "Limerick"},
                           {"Connacht", "Galway"}, {"Munster", "Waterford"}, {"Leinster", "Kilkenny"},
                           {"Ulster", "Letterkenny"}, {"Connacht", "Sligo"}};
// This list and the French one both have ten entries, so MakeCountry gives them the same Zipf
// table. The same holds for the Dutch and Canadian lists with six each.
const Place kPlacesDE[] = {{"Berlin", "Berlin"}, {"Hamburg", "Hamburg"}, {"Bavaria", "Munich"},
                           {"North Rhine-Westphalia", "Cologne"}, {"Hesse", "Frankfurt"},
                           {"Baden-Württemberg", "Stuttgart"}, {"North Rhine-Westphalia", "Düsseldorf"},
                           {"Saxony", "Leipzig"}, {"Bavaria", "Nuremberg"}, {"Lower Saxony", "Hanover"}};
const Place kPlacesFR[] = {{"Île-de-France", "Paris"}, {"Provence-Alpes-Côte d'Azur", "Marseille"},
                           {"Auvergne-Rhône-Alpes", "Lyon"}, {"Occitanie", "Toulouse"},
                           {"Provence-Alpes-Côte d'Azur", "Nice"}, {"Pays de la Loire", "Nantes"},
                           {"Grand Est", "Strasbourg"}, {"Nouvelle-Aquitaine", "Bordeaux"},
                           {"Hauts-de-France", "Lille"}, {"Brittany", "Rennes"}};
const Place kPlacesNL[] = {{"North Holland", "Amsterdam"}, {"South Holland", "Rotterdam"},
                           {"South Holland", "The Hague"}, {"Utrecht", "Utrecht"},
                           {"North Brabant", "Eindhoven"}, {"Groningen", "Groningen"}};
const Place kPlacesCA[] = {{"Ontario", "Toronto"}, {"Quebec", "Montreal"}, {"British Columbia", "Vancouver"},
                           {"Alberta", "Calgary"}, {"Ontario", "Ottawa"}, {"Nova Scotia", "Halifax"}};
const Place kPlacesNZ[] = {{"Auckland", "Auckland"}, {"Wellington", "Wellington"},
                           {"Canterbury", "Christchurch"}, {"Waikato", "Hamilton"}, {"Otago", "Dunedin"}};

// How steep each list's tail is: a larger offset flattens the head (the
// commonest first name is about 3 % of people, London 15 % of UK customers).
template <class T, size_t N>
struct ZipfList {
  // A reference, not a copy, so the array must outlive this object. The arrays used here all have
  // static lifetime.
  const T (&items)[N];
  Zipf zipf;
  // The table gets its size from the array itself, so an index from Pick is valid for items
  // however the list is edited.
  ZipfList(const T (&list)[N], double offset) : items(list), zipf(N, offset) {}
  const T& Pick(Rng& rng) const { return items[zipf.Pick(rng)]; }
};

// These lists are built before main starts. The number is the offset of the weights 1/(i+offset),
// so with 8 the first name has weight 1/8 and the second 1/9, a much gentler fall than 1/1.5 to
// 1/2.5 for the domains.
const ZipfList kFirstNameList(kFirstNames, 8);
const ZipfList kLastNameList(kLastNames, 6);
const ZipfList kDomainList(kEmailDomains, 1.5);
const ZipfList kStreetList(kStreets, 4);
// Used for the cities mentioned in Notes. The City column goes through Countries() instead, so a
// note can name a different city from the one in its row.
const ZipfList kGBPlaceList(kPlacesGB, 2);

// Ties a country to its places and to the table that picks among them. Both pointers refer to
// static data and own nothing.
struct Country {
  const char* code;
  int weight;
  const Place* places;
  // Must have been built for exactly as many entries as places has, because PickPlace uses its
  // result as an index without a check. MakeCountry takes care of this by using N for both.
  const Zipf* zipf;

  const Place& PickPlace(Rng& rng) const { return places[zipf->Pick(rng)]; }
};

// The table is a static local of a template, so there is one for each N and it lives until the
// program ends. That is what makes it valid to keep its address in the returned Country.
template <size_t N>
Country MakeCountry(const char* code, int weight, const Place (&places)[N]) {
  static const Zipf zipf(N, 2);  // one per list length, which is all it depends on
  return Country{code, weight, places, &zipf};
}

// Built on the first call and not changed afterwards, so the references PickCountry hands out stay
// valid.
const std::vector<Country>& Countries() {
  static const std::vector<Country> countries = {
      MakeCountry("GB", 64, kPlacesGB), MakeCountry("US", 10, kPlacesUS), MakeCountry("AU", 7, kPlacesAU),
      MakeCountry("IE", 5, kPlacesIE),  MakeCountry("DE", 4, kPlacesDE),  MakeCountry("FR", 4, kPlacesFR),
      MakeCountry("NL", 3, kPlacesNL),  MakeCountry("CA", 2, kPlacesCA),  MakeCountry("NZ", 1, kPlacesNZ)};
  return countries;
}

// Works like PickWeighted, but returns the whole entry. A draw of 76 leaves 12 after GB (64) and 2
// after US (10), which is below 7, so the result is AU.
const Country& PickCountry(Rng& rng) {
  int total = 0;
  for (const Country& c : Countries()) total += c.weight;
  int target = static_cast<int>(rng.Below(static_cast<uint64_t>(total)));
  for (const Country& c : Countries()) {
    if (target < c.weight) return c;
    target -= c.weight;
  }
  return Countries().back();
}

// CategoryTypo checks its misspellings against this list, while clean rows draw from
// kStatusWeights. Both must name the same statuses: one missing here could be planted as a typo
// although it is a real value.
const char* kStatuses[] = {"Active", "Inactive", "Closed", "Pending", "Suspended"};
const Weighted kStatusWeights[] = {{"Active", 60}, {"Inactive", 20}, {"Closed", 10}, {"Pending", 7}, {"Suspended", 3}};
// A legitimately rare category: Platinum is 2 % of customers.
const Weighted kTiers[] = {{"Bronze", 55}, {"Silver", 30}, {"Gold", 13}, {"Platinum", 2}};

// UK postcode areas with a district range each, most common first.
struct PostcodeArea {
  const char* area;
  // The highest district number, itself included. Districts are drawn evenly from 1 up to it.
  int maxDistrict;
};
const PostcodeArea kUKAreas[] = {{"SW", 20}, {"E", 18}, {"N", 22}, {"B", 98}, {"M", 60}, {"LS", 29},
                                 {"G", 84}, {"NW", 11}, {"SE", 28}, {"BS", 49}, {"L", 40}, {"S", 99},
                                 {"EH", 55}, {"CF", 83}, {"NG", 25}, {"NE", 88}, {"W", 14}, {"EC", 4},
                                 {"OX", 49}, {"CB", 25}, {"BT", 94}, {"YO", 62}, {"AB", 56}, {"PL", 35},
                                 {"EX", 39}, {"TR", 27}, {"IV", 63}, {"LL", 78}, {"KW", 17}, {"ZE", 3}};
// Inward letters never use C, I, K, M, O or V.
constexpr std::string_view kInwardLetters = "ABDEFGHJLNPQRSTUWXYZ";

// ---- Clean values --------------------------------------------------------------

constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Century years are leap years only when 400 divides them: 2000 is one, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, since it indexes the table directly. Functions that make impossible
// dates do not pass their bad months through here.
int DaysIn(int y, int m) { return m == 2 && IsLeap(y) ? 29 : kDaysInMonth[m - 1]; }

// Formats the numbers without checking them. ImpossibleDate depends on that to write a month 0 or
// a day 99 in the same shape as a real date.
std::string IsoDate(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string RealDate(Rng& rng, int fromYear, int toYear) {
  // Year and month come first because the range of the day depends on both: February goes to 29 in
  // 2004 but to 28 in 2005.
  const int y = rng.Between(fromYear, toYear), m = rng.Between(1, 12);
  return IsoDate(y, m, rng.Between(1, DaysIn(y, m)));
}

std::string SignupDate(Rng& rng) {
  // More customers joined in recent years: the square root skews towards 1.
  const int y = 2012 + static_cast<int>(13 * std::sqrt(rng.Uniform()));
  // Only the year is skewed. By the square root, 2012 gets about 1 in 169 customers and 2024 about
  // 25 in 169, while months and days are drawn evenly.
  const int m = rng.Between(1, 12);
  return IsoDate(y, m, rng.Between(1, DaysIn(y, m)));
}

// ASCII letters of a name in lower case, for e-mail addresses: accented
// letters lose their accent, apostrophes, hyphens and spaces go.
std::string EmailPart(std::string_view name) {
  // The letters to replace take more than one byte in UTF-8, so they are held as strings and not
  // as single characters.
  static const std::pair<std::string_view, char> kFolds[] = {
      {"é", 'e'}, {"è", 'e'}, {"ë", 'e'}, {"É", 'e'}, {"á", 'a'}, {"à", 'a'}, {"ï", 'i'}, {"í", 'i'}, {"Î", 'i'},
      {"ó", 'o'}, {"ö", 'o'}, {"ø", 'o'}, {"ü", 'u'}, {"ú", 'u'}, {"ñ", 'n'}, {"ç", 'c'}, {"ś", 's'}};
  std::string out;
  // The loop header has no increment, because a step may cover one byte or a whole accented
  // letter.
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // Setting this bit turns an ASCII capital into its small letter, 'J' (0x4A) into 'j' (0x6A),
      // and leaves small letters alone. It holds for letters only, hence the test above.
      out += static_cast<char>(c | 0x20);
      ++i;
      continue;
    }
    bool folded = false;
    for (const auto& [from, to] : kFolds) {
      if (name.substr(i, from.size()) == from) {
        out += to;
        // Skips all the bytes of the accented letter, so that its second byte is not looked at
        // again.
        i += from.size();
        folded = true;
        break;
      }
    }
    // Drops a single byte. For an accented letter that is not in the table the remaining bytes are
    // dropped on the next rounds, as they are no ASCII letters either.
    if (!folded) ++i;
  }
  return out;
}

// A new address for the person: like a mail provider, an address already
// taken gets a number added until it is free.
std::string Email(Rng& rng, const std::string& first, const std::string& last, std::set<std::string>& taken) {
  const std::string f = EmailPart(first), l = EmailPart(last);
  // Drawn before the pattern is chosen, so an address uses the same number of draws whether or not
  // its pattern has digits in it.
  const std::string digits = std::to_string(rng.Between(1, 99));
  std::string local;
  // Ten equally likely cases share six patterns, so repeated labels act as weights. For Emma
  // García they give "emma.garcia" (4 in 10), "e.garcia" (2 in 10), and "emmagarcia",
  // "emma_garcia", "emma.garcia7" and "emma7" (1 in 10 each).
  switch (rng.Below(10)) {
    case 0: case 1: case 2: case 3: local = f + "." + l; break;
    case 4: local = f + l; break;
    case 5: case 6: local = f.substr(0, 1) + "." + l; break;
    case 7: local = f + "_" + l; break;
    case 8: local = f + "." + l + digits; break;
    default: local = f + digits; break;
  }
  const std::string domain = kDomainList.Pick(rng);
  // The insert below both tests the address and reserves it. After a clash a new number is put
  // after the original local part, not after the last attempt, so "emma.garcia" may become
  // "emma.garcia417" but does not collect one number after another.
  std::string address = local + "@" + domain;
  while (!taken.insert(address).second) address = local + std::to_string(rng.Between(1, 999)) + "@" + domain;
  return address;
}

// Zero padding keeps the length at 12 characters with the blank at index 5, and BadPhone relies on
// both. Numbers are not checked for repeats, so two different customers may share one.
std::string Phone(Rng& rng) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "07%03d %06d", static_cast<int>(rng.Below(1000)), static_cast<int>(rng.Below(1000000)));
  return buf;
}

// The inner draw sets a ceiling and the outer one picks below it. An inner draw of 99 allows the
// numbers 1 to 100; overall they run from 1 to 240, with the small ones reachable under far more
// ceilings.
std::string Address(Rng& rng) {
  // House numbers are mostly small.
  const int number = 1 + static_cast<int>(rng.Below(1 + rng.Below(240)));
  return std::to_string(number) + " " + kStreetList.Pick(rng);
}

std::string UKPostcode(Rng& rng) {
  // Built once, on the first call, and shared by later calls.
  static const ZipfList areas(kUKAreas, 3);
  const PostcodeArea& area = areas.Pick(rng);
  std::string pc = area.area;
  // The sub-district test below compares the text so far, so it has to come before the blank is
  // added. It matches "SW1" and "W1" as a whole, which leaves out "SW10", but takes any district
  // that begins with "EC".
  pc += std::to_string(rng.Between(1, area.maxDistrict));
  // Central London districts carry a sub-district letter (SW1A, EC2M).
  if ((pc == "SW1" || pc.rfind("EC", 0) == 0 || pc == "W1") && rng.Chance(0.7)) pc += "ABCDEFGHJKMNPRSTUVWXY"[rng.Below(21)];
  // The inward part is a digit and two letters, so the result has a form such as "LS12 4BD". Area
  // and district are combined freely and are not tied to the City column.
  pc += ' ';
  pc += static_cast<char>('0' + rng.Below(10));
  pc += kInwardLetters[rng.Below(kInwardLetters.size())];
  pc += kInwardLetters[rng.Below(kInwardLetters.size())];
  return pc;
}

// The digit weights stand for the states' shares, but the draw is separate from the row's own
// State. Rows of all countries get a value here.
std::string AUPostcode(Rng& rng) {
  // By state: NSW 2xxx, VIC 3xxx, QLD 4xxx, SA 5xxx, WA 6xxx, TAS 7xxx, NT 08xx.
  static const Weighted kFirstDigit[] = {{"2", 32}, {"3", 26}, {"4", 20}, {"5", 7}, {"6", 10}, {"7", 3}, {"0", 2}};
  const std::string first = PickWeighted(rng, kFirstDigit);
  char buf[8];
  // The first digit 0 needs its own format, since only 08xx is wanted and not the whole range 0000
  // to 0999. Both branches give four characters, and as text the leading zero survives.
  if (first == "0") {
    std::snprintf(buf, sizeof buf, "08%02d", static_cast<int>(rng.Below(100)));
  } else {
    std::snprintf(buf, sizeof buf, "%s%03d", first.c_str(), static_cast<int>(rng.Below(1000)));
  }
  return buf;
}

std::string USZip(Rng& rng) {
  // New England zips start with 0 (Boston 02108), so five digits are kept.
  char buf[8];
  // Gives 1001 to 99999, and the padding turns 1001 into "01001". A reader that takes the column
  // for numbers would lose that zero.
  std::snprintf(buf, sizeof buf, "%05d", 1001 + static_cast<int>(rng.Below(98999)));
  return buf;
}

std::string Quantity(Rng& rng) {
  int q = 1 + static_cast<int>(rng.Below(5));
  // The two extras are drawn independently and can both apply, so the quantity runs from 1 to 53
  // (5 + 9 + 39), with most values at 5 or below.
  if (rng.Chance(0.3)) q += static_cast<int>(rng.Below(10));
  if (rng.Chance(0.05)) q += static_cast<int>(rng.Below(40));
  return std::to_string(q);
}

std::string Money(int64_t pennies) {
  char buf[32];
  // The sign is kept apart because the whole part may be zero: -50 pennies divided by 100 is 0,
  // and without this the result would be "0.50" and not "-0.50".
  const char* sign = pennies < 0 ? "-" : "";
  const int64_t p = pennies < 0 ? -pennies : pennies;
  // The remainder is padded to two digits, so 1205 pennies become "12.05" and not "12.5".
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", sign, static_cast<long long>(p / 100), static_cast<long long>(p % 100));
  return buf;
}

// 5.00 to 2000.00, most of it small: the product of two uniforms.
std::string Amount(Rng& rng) { return Money(500 + static_cast<int64_t>(199500 * rng.Uniform() * rng.Uniform())); }

std::string Notes(Rng& rng, const std::string& first) {
  static const char* kTopics[] = {"a missing invoice", "the last order", "a late delivery", "their direct debit",
                                  "changing address", "a damaged parcel", "the loyalty scheme", "a price match"};
  static const char* kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday"};
  static const char* kChannels[] = {"email", "phone", "text message", "post"};
  static const char* kItems[] = {"kettle", "sofa cover", "garden chair", "lamp", "rug", "toaster"};
  // Returns before other draws are made, so the number of draws per row varies with the notes.
  if (rng.Chance(0.35)) return "";
  // One non-empty note in ten is long, with 4 to 7 sentences. The sentences are drawn
  // independently, so one can occur twice in a note.
  const int sentences = rng.Chance(0.1) ? rng.Between(4, 7) : rng.Between(1, 2);
  std::string out;
  for (int i = 0; i < sentences; ++i) {
    if (!out.empty()) out += ' ';
    switch (rng.Below(12)) {
      case 0: out += std::string("Called about ") + rng.Any(kTopics) + "."; break;
      case 1: out += std::string("Asked for a callback on ") + rng.Any(kDays) + " afternoon."; break;
      case 2: out += std::string("Prefers contact by ") + rng.Any(kChannels) + "."; break;
      case 3: out += "Moved from " + std::string(kGBPlaceList.Pick(rng).city) + " in " + std::to_string(rng.Between(1998, 2023)) + "."; break;
      case 4: out += "Refund of " + Money(rng.Between(300, 9000)) + " agreed after the " + rng.Any(kItems) + " arrived damaged."; break;
      // The amount is in pennies, so refunds lie between 3.00 and 90.00. They are not related to
      // the Amount of the row.
      case 5: out += "Said the parcel was \"left in the rain\", photos on file."; break;
      // Contains both quotes and a comma, so clean rows also put the reader's CSV quoting to the
      // test. Quote doubles the inner quotes when the file is written.
      case 6: out += "Account reviewed, no further action."; break;
      case 7: out += "Do not call before 10am; works nights."; break;
      case 8: out += "Complained about delivery times, offered " + std::to_string(rng.Between(5, 20)) + "% off the next order."; break;
      case 9: out += "Spoke to " + first + " at the " + kGBPlaceList.Pick(rng).city + " branch, follow up next week."; break;
      // Uses the row's own first name, which is why CleanRow has to fill FirstName before it asks
      // for the notes.
      case 10: out += "Email bounced twice; new address confirmed by phone."; break;
      default: out += std::string("Interested in the ") + rng.Any(kItems) + " range."; break;
    }
  }
  return out;
}

// ---- Faults ----------------------------------------------------------------------

std::string BadEmail(Rng& rng, const std::string& good) {
  // The address must come from Email, which puts in exactly one @ with a dotted domain after it.
  // The dot is searched from the @ onwards, because the local part often has a dot of its own.
  const size_t at = good.find('@');
  // The first dot of the domain: cutting at the last one would leave
  // "hotmail.co", which is still a well-formed address.
  const size_t dot = good.find('.', at);
  switch (rng.Below(7)) {
    case 0: return good.substr(0, at) + "@@" + good.substr(at + 1);          // double @
    case 1: return good.substr(0, at + 1);                                     // no domain
    case 2: return good.substr(0, at / 2 + 1) + " " + good.substr(at / 2 + 1);  // space inside
    case 3: return good + ".";                                                 // trailing dot
    case 4: return good.substr(0, at) + good.substr(at + 1);                   // no @
    case 5: return good.substr(0, dot);                                        // no top-level domain
    default: return good.substr(0, dot) + "," + good.substr(dot + 1);          // comma for a dot
  }
}

std::string ImpossibleDate(Rng& rng, const std::string& good) {
  // atoi stops at the first hyphen, so this is the year of the good date. Keeping it makes month
  // and day the only things wrong with the cell.
  const int y = std::atoi(good.c_str());
  switch (rng.Below(5)) {
    // The first bad day depends on the year: 29 February is real in 2004, so there only 30 and 31
    // will do, while 2005 can also take 29.
    case 0: return IsoDate(y, 2, IsLeap(y) ? rng.Between(30, 31) : rng.Between(29, 31));  // February
    case 1: {
      static const int kShortMonths[] = {4, 6, 9, 11};
      // April, June, September and November have 30 days, so day 31 is just one too many.
      return IsoDate(y, rng.Any(kShortMonths), 31);
    }
    // The month is at least 13, so the date cannot be read as a real one, although the day by
    // itself is plausible.
    case 2: return IsoDate(y, rng.Between(13, 19), rng.Between(1, 28));  // day and month swapped
    case 3: return IsoDate(y, rng.Between(1, 12), rng.Between(32, 99));  // typed digits
    // A zero for the month or for the day, with the other part left plausible.
    default: return rng.Chance(0.5) ? IsoDate(y, 0, rng.Between(1, 28)) : IsoDate(y, rng.Between(1, 12), 0);
  }
}

std::string OutOfRangeAmount(Rng& rng) {
  switch (rng.Below(4)) {
    case 0: return "9999999.00";
    // Amounts are in pennies, so this gives -10000.00 to -100000.00, wrong in sign as well as in
    // size.
    case 1: return Money(-100 * rng.Between(10000, 100000));
    // From 50000.00 to 5000000.99. The largest value is about 500 million pennies, which still
    // fits in an int.
    case 2: return Money(100 * rng.Between(50000, 5000000) + rng.Between(0, 99));
    // From 25000.00 to 900000.00, the mildest of these faults and still more than twelve times the
    // highest good amount.
    default: return Money(rng.Between(2500000, 90000000));
  }
}

// Only blanks are added and the good value stays intact inside, so trimming the cell gives it
// back. Quote later wraps such cells, without which a reader that trims plain cells would hide the
// fault.
std::string StrayBlank(Rng& rng, const std::string& good) {
  switch (rng.Below(4)) {
    case 0: return " " + good;
    case 1: return good + "  ";
    case 2: return " " + good + " ";
    default: return good + " ";
  }
}

std::string BadPhone(Rng& rng, const std::string& good) {
  switch (rng.Below(6)) {
    case 0: {  // a letter O or l typed for a digit
      std::string bad = good;
      // Positions 2 to 11, so the leading "07" is kept and the number still looks like a mobile
      // number.
      const size_t pos = 2 + rng.Below(bad.size() - 2);
      // Index 5 is the blank. When it is hit the next position is used instead, so that a digit is
      // what gets replaced.
      bad[bad[pos] == ' ' ? pos + 1 : pos] = rng.Chance(0.5) ? 'O' : 'l';
      return bad;
    }
    // Leaves 8 to 10 of the 12 characters, which keeps the blank and at least two digits after it.
    case 1: return good.substr(0, good.size() - static_cast<size_t>(rng.Between(2, 4)));  // digits missing
    case 2: return good + std::to_string(rng.Between(1, 99));                               // digits too many
    case 3: return std::to_string(rng.Between(10, 99)) + "-" + std::to_string(rng.Between(10, 99));
    case 4: {
      static const char* kWords[] = {"TBC", "unknown", "ask at desk", "see notes", "none given"};
      return rng.Any(kWords);
    }
    // The first six characters are "07ddd" and the blank, so the length and the grouping stay
    // those of a good number.
    default: return good.substr(0, 6) + "xxxxxx";  // masked on export
  }
}

// Changes ASCII letters only, which is enough for the statuses it is used on.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  return s;
}

// A key next to `c` on a QWERTY keyboard.
char NeighbourKey(Rng& rng, char c) {
  static const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  for (const char* row : kRows) {
    const std::string_view keys = row;
    const size_t at = keys.find(c);
    if (at == std::string_view::npos) continue;
    // The keys at the two ends of a row have one neighbour, so no draw is made for them. In the
    // middle either side is equally likely: 'd' gives 's' or 'f'.
    if (at == 0) return keys[1];
    if (at + 1 == keys.size()) return keys[at - 1];
    return keys[rng.Chance(0.5) ? at - 1 : at + 1];
  }
  // Characters outside the three rows, capitals included, come back unchanged.
  return c;
}

// A misspelling of `good` that is no status in any letter case. Typing
// slips keep the capital: only letters after the first change.
std::string CategoryTypo(Rng& rng, const std::string& good) {
  // Each attempt starts again from the good value, so changes do not pile up, and ends the loop
  // only if the result is no real status.
  for (;;) {
    std::string bad = good;
    // From 2 to the last index. The swap also touches pos - 1, which is then at least 1, so the
    // capital at index 0 is not moved. The status needs three letters or more.
    const size_t pos = 2 + rng.Below(bad.size() - 2);
    switch (rng.Below(5)) {
      case 0: bad.erase(pos, 1); break;                            // "Actve"
      case 1: std::swap(bad[pos - 1], bad[pos]); break;            // "Clsoed"
      case 2: bad.insert(pos, 1, bad[pos]); break;                 // "Pendding"
      case 3: bad[pos] = NeighbourKey(rng, bad[pos]); break;       // "Suspenfed"
      // The one case that gives up the capital: it drops the last letter as well, since lower case
      // alone would still be a real status in another letter case.
      default: bad = Lower(bad.substr(0, bad.size() - 1)); break;  // "inactiv"
    }
    bool real = false;
    for (const char* status : kStatuses) real = real || Lower(status) == Lower(bad);
    if (!real) return bad;
  }
}

// ---- The table -------------------------------------------------------------------

enum Column {
  // The order here is the order of the columns in the file and the index into Row and kHeaders, so
  // a new column must go at the same place in both lists and before kColumnCount.
  kCustomerID, kFirstName, kLastName, kEmail, kPhone, kDateOfBirth, kSignupDate, kAddress, kCity, kState,
  kPostcode, kAUPostcode, kZipCode, kCountry, kStatus, kTier, kAmount, kQuantity, kNotes, kColumnCount
};
// Must follow the order of Column. A surplus name does not compile, but a missing one would leave
// a null pointer at the end.
const char* kHeaders[kColumnCount] = {
    "CustomerID", "FirstName", "LastName", "Email", "Phone", "DateOfBirth", "SignupDate", "Address", "City", "State",
    "Postcode", "AUPostcode", "ZipCode", "Country", "Status", "Tier", "Amount", "Quantity", "Notes"};

struct FaultPlan {
  // This text selects the branch in Fault and is also written to the truth file, so the two uses
  // share one spelling.
  const char* kind;
  Column column;
  // The chance per newly made row. Copied rows do not go through the plans. As bad_email comes
  // first, null_required reaches slightly less than its rate: 0.994 of 0.005.
  double rate;
};
// One fault per cell: when two plans pick the same cell, the earlier wins.
const FaultPlan kPlans[] = {
    {"bad_email", kEmail, 0.006},          {"null_required", kEmail, 0.005},
    {"bad_phone", kPhone, 0.006},          {"impossible_date", kDateOfBirth, 0.004},
    {"out_of_range_amount", kAmount, 0.003}, {"stray_blank", kLastName, 0.004},
    {"stray_blank", kAddress, 0.004},      {"category_typo", kStatus, 0.005}};
// Tested for each output row once there is a fault-free row to copy, so about 5 rows in 1000 are
// copies.
constexpr double kDuplicateRate = 0.005;
constexpr const char* kDuplicateRow = "duplicate_row";

using Row = std::array<std::string, kColumnCount>;

struct Planted {
  // The index into rows, which is also the data row number written to the truth file.
  size_t row;
  Column column;  // kColumnCount for a whole duplicate row
  const char* kind;
};

// Builds one fault-free row, and main plants the faults afterwards. The order of the assignments
// fixes the order of the draws, so moving a line changes the output for a given seed. An address
// made here stays in emails even if its cell is later replaced.
Row CleanRow(Rng& rng, uint64_t id, std::set<std::string>& emails) {
  Row r;
  char idText[16];
  std::snprintf(idText, sizeof idText, "CU%07llu", static_cast<unsigned long long>(id));
  // Country and place are picked once and used for three columns, which keeps City, State and
  // Country consistent. The three postcode columns are filled whatever the country is.
  const Country& country = PickCountry(rng);
  const Place& place = country.PickPlace(rng);
  r[kCustomerID] = idText;
  r[kFirstName] = kFirstNameList.Pick(rng);
  r[kLastName] = kLastNameList.Pick(rng);
  r[kEmail] = Email(rng, r[kFirstName], r[kLastName], emails);
  r[kPhone] = Phone(rng);
  r[kDateOfBirth] = RealDate(rng, 1935, 2006);
  r[kSignupDate] = SignupDate(rng);
  r[kAddress] = Address(rng);
  r[kCity] = place.city;
  r[kState] = place.state;
  r[kPostcode] = UKPostcode(rng);
  r[kAUPostcode] = AUPostcode(rng);
  r[kZipCode] = USZip(rng);
  r[kCountry] = country.code;
  r[kStatus] = PickWeighted(rng, kStatusWeights);
  r[kTier] = PickWeighted(rng, kTiers);
  r[kAmount] = Amount(rng);
  r[kQuantity] = Quantity(rng);
  r[kNotes] = Notes(rng, r[kFirstName]);
  return r;
}

std::string Fault(Rng& rng, const char* kind, const std::string& good) {
  // As a string_view the kind is compared by its text; comparing the plain pointers would test
  // addresses.
  const std::string_view k = kind;
  if (k == "bad_email") return BadEmail(rng, good);
  if (k == "null_required") return "";
  if (k == "bad_phone") return BadPhone(rng, good);
  if (k == "impossible_date") return ImpossibleDate(rng, good);
  if (k == "out_of_range_amount") return OutOfRangeAmount(rng);
  if (k == "stray_blank") return StrayBlank(rng, good);
  // All other names end here, so a new kind in kPlans needs its own branch above or it would be
  // planted as a category typo.
  return CategoryTypo(rng, good);
}

// Quoted when the reader would otherwise split it or trim it.
std::string Quote(const std::string& s) {
  // An empty value is left without quotes, so a null_required cell appears as nothing between two
  // commas.
  const bool needs = s.find_first_of(",\"\r\n") != std::string::npos ||
                     (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!needs) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote inside a quoted cell is written twice, as CSV expects: the text a"b, becomes
    // "a""b,".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Stops with a message when a planted value is also a clean value of its
// column: the truth would then call good cells faulty.
bool PlantedValuesAreDistinct(const std::vector<Row>& rows, const std::vector<Planted>& planted) {
  // Marks the planted cells first, because a planted value must not enter the clean sets below,
  // where it would match itself.
  std::vector<std::vector<bool>> faulty(rows.size(), std::vector<bool>(kColumnCount, false));
  for (const Planted& p : planted) {
    // Copied rows are not marked: their cells are clean values, and kColumnCount would be outside
    // the inner vector.
    if (p.column != kColumnCount) faulty[p.row][p.column] = true;
  }
  std::array<std::set<std::string>, kColumnCount> clean;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < kColumnCount; ++c) {
      // The sets are kept per column, so a planted value is compared only with its own column. The
      // same text in another column does no harm.
      if (!faulty[r][c]) clean[c].insert(rows[r][c]);
    }
  }
  for (const Planted& p : planted) {
    if (p.column == kColumnCount || !clean[p.column].contains(rows[p.row][p.column])) continue;
    std::fprintf(stderr, "planted %s value \"%s\" in %s is also a clean value\n", p.kind,
                 rows[p.row][p.column].c_str(), kHeaders[p.column]);
    return false;
  }
  return true;
}

bool WriteCsv(const char* path, const std::vector<std::string>& lines) {
  // Binary mode keeps the line ends as a single "\n" on all platforms, which the promise of equal
  // bytes needs.
  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return false;
  }
  for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), out);
  // Closing writes out what is still buffered, so a full disk may show up only at this call.
  if (std::fclose(out) != 0) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 stands for wrong arguments, 1 for a failed check or a file that could not be
  // written.
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROWS OUT.csv TRUTH.csv [SEED]\n", argv[0]);
    return 2;
  }
  // Text that is no number gives 0 and is turned away by the next test together with zero and
  // negative counts.
  const long rowCount = std::atol(argv[1]);
  if (rowCount <= 0) {
    std::fprintf(stderr, "%s: ROWS must be a positive number\n", argv[0]);
    return 2;
  }
  Rng rng(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 42);

  std::vector<Row> rows;
  std::vector<Planted> planted;
  std::vector<size_t> faultFree;  // new rows without planted cells: the sources of copies
  rows.reserve(static_cast<size_t>(rowCount));
  uint64_t id = 1000;
  std::set<std::string> emails;
  // Copies count as rows too, so the file has exactly ROWS data rows, of which the new customers
  // are a part.
  while (rows.size() < static_cast<size_t>(rowCount)) {
    const size_t at = rows.size();
    // The first row cannot be a copy, as there is nothing to copy yet. Until a fault-free row
    // exists the chance is not drawn at all.
    if (!faultFree.empty() && rng.Chance(kDuplicateRate)) {
      // A recent row more often than an old one, as when a batch is loaded twice.
      const size_t back = std::min(faultFree.size(), static_cast<size_t>(1 + rng.Below(500)));
      // back is 1 to 500, but no more than there are sources, and 1 means the latest. With 3
      // sources and a draw of 200 it becomes 3 and picks the oldest.
      rows.push_back(rows[faultFree[faultFree.size() - back]]);
      planted.push_back({at, kColumnCount, kDuplicateRow});
      // Leaves out the planting, so the copy stays exact, and leaves out faultFree, so copies are
      // not copied as such; their source may still be used again.
      continue;
    }
    // Steps of 1 to 3 leave gaps as in real data but keep the ids rising and therefore unique
    // among new rows. The first is between CU0001001 and CU0001003.
    id += 1 + rng.Below(3);
    Row row = CleanRow(rng, id, emails);
    std::array<bool, kColumnCount> taken{};
    for (const FaultPlan& plan : kPlans) {
      // The chance is drawn before the cell is looked up, so a plan takes its draw even when an
      // earlier one has the cell.
      if (!rng.Chance(plan.rate) || taken[plan.column]) continue;
      taken[plan.column] = true;
      // As a cell is changed at most once, Fault gets the clean value, which BadEmail and the
      // others need to find the @ or the blank where they expect it.
      row[plan.column] = Fault(rng, plan.kind, row[plan.column]);
      planted.push_back({at, plan.column, plan.kind});
    }
    // Planted entries are added in row order, so the last one shows whether this row got a fault.
    // A row with one is no source for copies, since the copy would carry a fault the truth does
    // not list.
    if (planted.empty() || planted.back().row != at) faultFree.push_back(at);
    rows.push_back(std::move(row));
  }
  // Runs before anything is written, so a clash leaves no new files behind.
  if (!PlantedValuesAreDistinct(rows, planted)) return 1;

  std::vector<std::string> data, truth;
  data.reserve(rows.size() + 1);
  std::string line;
  for (int c = 0; c < kColumnCount; ++c) line += std::string(c ? "," : "") + kHeaders[c];
  data.push_back(line + "\n");
  for (const Row& row : rows) {
    line.clear();
    for (int c = 0; c < kColumnCount; ++c) line += (c ? "," : "") + Quote(row[c]);
    data.push_back(line + "\n");
  }
  truth.push_back("row,column,kind,value\n");
  for (const Planted& p : planted) {
    const bool whole = p.column == kColumnCount;
    // The value goes through the same Quote as the data file, so a reader gets the same text from
    // both, stray blanks included.
    truth.push_back(std::to_string(p.row) + "," + (whole ? "" : kHeaders[p.column]) + "," + p.kind + "," +
                    (whole ? "" : Quote(rows[p.row][p.column])) + "\n");
  }
  // The truth is written only once the data file has succeeded.
  if (!WriteCsv(argv[2], data) || !WriteCsv(argv[3], truth)) return 1;
  return 0;
}
