/*
 * Turns one word into a primary and an alternate phonetic code. The coder keeps an upper-cased,
 * blank-padded copy of the word, one cursor and the two growing codes. Run moves the cursor from
 * left to right, picks a rule by the byte under it, and leaves the letters with many contexts to
 * methods of their own. Each rule appends its sounds through Add and then moves the cursor past
 * the letters it used up; a branch that left the cursor in place would read the same letter again.
 */
#include "match/double_metaphone.h"

#include <initializer_list>

#include "match/text_case.h"

namespace quorvel::match {
namespace {

// Serves one word and one Run: the cursor and both codes are members that Run extends and does not
// reset.
class Coder {
 public:
  // The five blanks let rules look beyond the last letter and treat the end of the word as a
  // blank, so "VAN " also matches the bare word "van". Both length_ and last_ count bytes of the
  // word as given, without the padding.
  explicit Coder(std::string_view word)
      : length_(static_cast<long>(word.size())), last_(length_ - 1), text_(UnicodeUpper(word) + "     ") {
    slavoGermanic_ = isSlavoGermanic(text_);
  }

  MetaphoneCodes Run();

 private:
  // Past the padded text every position reads as a blank (the text can be
  // shorter than the word when upper-casing shrinks a letter).
  char At(long pos) const {
    // A zero byte equals no letter and no blank, so a look behind the first letter fails without a
    // check by the caller.
    if (pos < 0) return '\0';
    if (pos >= static_cast<long>(text_.size())) return ' ';
    return text_[static_cast<size_t>(pos)];
  }
  // Tells whether the `len` bytes at `start` equal one of the options. Each option must have at
  // least `len` characters, as it is indexed without a check. A negative start is false outright,
  // which lets rules ask for cur - 2 at the first letter.
  bool StringAt(long start, long len, std::initializer_list<std::string_view> options) const {
    if (start < 0 || start >= static_cast<long>(text_.size())) return false;
    for (std::string_view opt : options) {
      bool same = true;
      for (long i = 0; i < len && same; ++i) same = At(start + i) == opt[static_cast<size_t>(i)];
      if (same) return true;
    }
    return false;
  }
  // Bounded by length_, so padding is no vowel. Y counts as one, while the bytes of an accented
  // letter do not.
  bool IsVowel(long at) const {
    if (at < 0 || at >= length_) return false;
    switch (At(at)) {
      case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
        return true;
      default:
        return false;
    }
  }
  bool Germanic() const { return StringAt(0, 4, {"VAN ", "VON "}) || StringAt(0, 3, {"SCH"}); }

  void Add(std::string_view main) {
    primary_ += main;
    secondary_ += main;
  }
  // A blank alternative means "nothing in the alternate code here".
  void Add(std::string_view main, std::string_view alt) {
    // An empty `alt` repeats `main` in the alternate code. An empty `main` with a given `alt`
    // extends the alternate code alone, as Add("", "S") does for a sound that is silent in the
    // primary.
    primary_ += main;
    if (!alt.empty()) {
      if (alt[0] != ' ') secondary_ += alt;
    } else if (!main.empty() && main[0] != ' ') {
      secondary_ += main;
    }
  }

  void DoC();
  void DoG();
  void DoJ();
  void DoL();
  void DoS();
  void DoT();
  void DoW();

  // Signed, as are the cursor and last_, so that positions such as cur - 4 go below zero instead
  // of wrapping round.
  const long length_;
  const long last_;
  const std::string text_;
  bool slavoGermanic_ = false;
  long current_ = 0;
  std::string primary_;
  std::string secondary_;
};

// Tries the narrow contexts first and the plain K last. The first match codes, moves the cursor
// and returns, so moving a general rule up would hide the ones below it.
void Coder::DoC() {
  long& cur = current_;
  // Germanic "ach" (not "achi", "ache" unless -bacher, -macher).
  if (cur > 1 && !IsVowel(cur - 2) && StringAt(cur - 1, 3, {"ACH"}) && At(cur + 2) != 'I' &&
      (At(cur + 2) != 'E' || StringAt(cur - 2, 6, {"BACHER", "MACHER"}))) {
    // In "bach" the C is at 2, with B at 0 and a blank at 4, so it gives K and the whole code is
    // "PK".
    Add("K");
    cur += 2;
    return;
  }
  if (cur == 0 && StringAt(cur, 6, {"CAESAR"})) {
    Add("S");
    cur += 2;
    return;
  }
  if (StringAt(cur, 4, {"CHIA"})) {  // Italian "chianti"
    Add("K");
    cur += 2;
    return;
  }
  if (StringAt(cur, 2, {"CH"})) {
    if (cur > 0 && StringAt(cur, 4, {"CHAE"})) {  // "michael"
      Add("K", "X");
      cur += 2;
      return;
    }
    // Greek roots: "chemistry", "chorus".
    if (cur == 0 && (StringAt(cur + 1, 5, {"HARAC", "HARIS"}) || StringAt(cur + 1, 3, {"HOR", "HYM", "HIA", "HEM"})) &&
        !StringAt(0, 5, {"CHORE"})) {
      Add("K");
      cur += 2;
      return;
    }
    if (Germanic() || StringAt(cur - 2, 6, {"ORCHES", "ARCHIT", "ORCHID"}) || StringAt(cur + 2, 1, {"T", "S"}) ||
        ((StringAt(cur - 1, 1, {"A", "O", "U", "E"}) || cur == 0) &&
         StringAt(cur + 2, 1, {"L", "R", "N", "M", "B", "H", "F", "V", "W", " "}))) {
      Add("K");
    } else if (cur > 0) {
      if (StringAt(0, 2, {"MC"})) {
        Add("K");
      } else {
        Add("X", "K");
      }
    } else {
      Add("X");
    }
    cur += 2;
    return;
  }
  if (StringAt(cur, 2, {"CZ"}) && !StringAt(cur - 2, 4, {"WICZ"})) {  // "czerny"
    Add("S", "X");
    cur += 2;
    return;
  }
  if (StringAt(cur + 1, 3, {"CIA"})) {  // "focaccia"
    Add("X");
    cur += 3;
    return;
  }
  if (StringAt(cur, 2, {"CC"}) && !(cur == 1 && At(0) == 'M')) {  // not "McClellan"
    if (StringAt(cur + 2, 1, {"I", "E", "H"}) && !StringAt(cur + 2, 2, {"HU"})) {
      if ((cur == 1 && At(cur - 1) == 'A') || StringAt(cur - 1, 5, {"UCCEE", "UCCES"})) {
        Add("KS");  // "accident", "succeed"
      } else {
        Add("X");  // "bacci", "bertucci"
      }
      cur += 3;
      return;
    }
    Add("K");
    cur += 2;
    return;
  }
  if (StringAt(cur, 2, {"CK", "CG", "CQ"})) {
    Add("K");
    cur += 2;
    return;
  }
  if (StringAt(cur, 2, {"CI", "CE", "CY"})) {
    if (StringAt(cur, 3, {"CIO", "CIE", "CIA"})) {
      Add("S", "X");
    } else {
      Add("S");
    }
    cur += 2;
    return;
  }
  Add("K");
  // The first case also steps over the blank and the letter after it, so "mac caffrey" gives one K
  // there and "MKFR" in all. The CE and CI exception matters after an initial M, where a double C
  // gets this far: the second C is then soft and needs its own turn.
  if (StringAt(cur + 1, 2, {" C", " Q", " G"})) {  // "mac caffrey", "mac gregor"
    cur += 3;
  } else if (StringAt(cur + 1, 1, {"C", "K", "Q"}) && !StringAt(cur + 1, 2, {"CE", "CI"})) {
    cur += 2;
  } else {
    cur += 1;
  }
}

// Settles GH and GN first, since the later tests look at the vowel after the G. The order of those
// later tests matters too: a G before ER that the -ger- rule turns down can still be caught by the
// E, I, Y rule.
void Coder::DoG() {
  long& cur = current_;
  if (At(cur + 1) == 'H') {
    if (cur > 0 && !IsVowel(cur - 1)) {
      Add("K");
      cur += 2;
      return;
    }
    if (cur == 0) {  // "ghislane", "ghiradelli"
      Add(At(cur + 2) == 'I' ? "J" : "K");
      cur += 2;
      return;
    }
    // Parker's rule: "hugh", "bough", "broughton".
    if ((cur > 1 && StringAt(cur - 2, 1, {"B", "H", "D"})) || (cur > 2 && StringAt(cur - 3, 1, {"B", "H", "D"})) ||
        (cur > 3 && StringAt(cur - 4, 1, {"B", "H"}))) {
      // The GH is silent here and only the cursor moves. In "bough" the G is at 3 and the B three
      // places before it, so the code is just "P".
      cur += 2;
      return;
    }
    // "laugh", "McLaughlin", "cough", "rough".
    if (cur > 2 && At(cur - 1) == 'U' && StringAt(cur - 3, 1, {"C", "G", "L", "R", "T"})) {
      Add("F");
    } else if (cur > 0 && At(cur - 1) != 'I') {
      Add("K");
    }
    cur += 2;
    return;
  }
  if (At(cur + 1) == 'N') {
    if (cur == 1 && IsVowel(0) && !slavoGermanic_) {
      // "agnes" gives "AKNS" with alternate "ANS".
      Add("KN", "N");
    } else if (!StringAt(cur + 2, 2, {"EY"}) && At(cur + 1) != 'Y' && !slavoGermanic_) {
      Add("N", "KN");  // not "cagney"
    } else {
      Add("KN");
    }
    cur += 2;
    return;
  }
  if (StringAt(cur + 1, 2, {"LI"}) && !slavoGermanic_) {  // "tagliaro"
    Add("KL", "L");
    cur += 2;
    return;
  }
  // -ges-, -gep-, -gel-, -gie- at the start.
  if (cur == 0 &&
      (At(cur + 1) == 'Y' ||
       StringAt(cur + 1, 2, {"ES", "EP", "EB", "EL", "EY", "IB", "IL", "IN", "IE", "EI", "ER"}))) {
    Add("K", "J");
    cur += 2;
    return;
  }
  // -ger-, -gy-.
  if ((StringAt(cur + 1, 2, {"ER"}) || At(cur + 1) == 'Y') && !StringAt(0, 6, {"DANGER", "RANGER", "MANGER"}) &&
      !StringAt(cur - 1, 1, {"E", "I"}) && !StringAt(cur - 1, 3, {"RGY", "OGY"})) {
    // Hard sound first, soft one as the alternate: "burger" gives "PRKR" and "PRJR". "danger" is
    // excluded above and reaches the next rule, which swaps the two: "TNJR" and "TNKR".
    Add("K", "J");
    cur += 2;
    return;
  }
  // Italian "biaggi".
  if (StringAt(cur + 1, 1, {"E", "I", "Y"}) || StringAt(cur - 1, 4, {"AGGI", "OGGI"})) {
    if (Germanic() || StringAt(cur + 1, 2, {"ET"})) {
      Add("K");
    } else if (StringAt(cur + 1, 4, {"IER "})) {
      // The blank in the option ties this to the end of the word, as in "rogier".
      Add("J");
    } else {
      Add("J", "K");
    }
    cur += 2;
    return;
  }
  cur += At(cur + 1) == 'G' ? 2 : 1;
  Add("K");
}

void Coder::DoJ() {
  long& cur = current_;
  // Spanish "jose", "san jacinto".
  if (StringAt(cur, 4, {"JOSE"}) || StringAt(0, 4, {"SAN "})) {
    // A blank at cur + 4 means that the name ends after JOSE. So "jose" has the single code "HS",
    // while "joseph" takes the other branch and gives "JSF" with alternate "HSF".
    if ((cur == 0 && At(cur + 4) == ' ') || StringAt(0, 4, {"SAN "})) {
      Add("H");
    } else {
      Add("J", "H");
    }
    cur += 1;
    return;
  }
  if (cur == 0 && !StringAt(cur, 4, {"JOSE"})) {
    Add("J", "A");  // Yankelovich / Jankelowicz
  } else if (IsVowel(cur - 1) && !slavoGermanic_ && (At(cur + 1) == 'A' || At(cur + 1) == 'O')) {
    Add("J", "H");  // Spanish "bajador"
  } else if (cur == last_) {
    // A final J is silent in the alternate code: "raj" gives "RJ" and "R".
    Add("J", " ");
  } else if (!StringAt(cur + 1, 1, {"L", "T", "K", "S", "N", "M", "B", "Z"}) && !StringAt(cur - 1, 1, {"S", "K", "L"})) {
    Add("J");
  }
  cur += At(cur + 1) == 'J' ? 2 : 1;
}

// A double L between Spanish vowels counts in the primary code alone: in "cabrillo" the first L is
// at 5, which is length 8 less 3, and the codes are "KPRL" and "KPR". Other forms give one L in
// both.
void Coder::DoL() {
  long& cur = current_;
  if (At(cur + 1) == 'L') {
    // Spanish "cabrillo", "gallegos".
    if ((cur == length_ - 3 && StringAt(cur - 1, 4, {"ILLO", "ILLA", "ALLE"})) ||
        ((StringAt(last_ - 1, 2, {"AS", "OS"}) || StringAt(last_, 1, {"A", "O"})) && StringAt(cur - 1, 4, {"ALLE"}))) {
      Add("L", " ");
      cur += 2;
      return;
    }
    cur += 2;
  } else {
    cur += 1;
  }
  Add("L");
}

void Coder::DoS() {
  long& cur = current_;
  // The S is silent and is passed over without a code, so "island" gives "ALNT".
  if (StringAt(cur - 1, 3, {"ISL", "YSL"})) {  // "island", "carlisle"
    cur += 1;
    return;
  }
  if (cur == 0 && StringAt(cur, 5, {"SUGAR"})) {
    Add("X", "S");
    cur += 1;
    return;
  }
  if (StringAt(cur, 2, {"SH"})) {
    Add(StringAt(cur + 1, 4, {"HEIM", "HOEK", "HOLM", "HOLZ"}) ? "S" : "X");
    cur += 2;
    return;
  }
  // Italian and Armenian.
  if (StringAt(cur, 3, {"SIO", "SIA"}) || StringAt(cur, 4, {"SIAN"})) {
    if (!slavoGermanic_) {
      Add("S", "X");
    } else {
      Add("S");
    }
    cur += 3;
    return;
  }
  // "smith" with "schmidt", "snider" with "schneider"; Slavic -sz-.
  if ((cur == 0 && StringAt(cur + 1, 1, {"M", "N", "L", "W"})) || StringAt(cur + 1, 1, {"Z"})) {
    // This is how the two spellings meet: "smith" gives "SM0" with alternate "XMT", and "schmidt"
    // has "XMT" as its primary code.
    Add("S", "X");
    cur += StringAt(cur + 1, 1, {"Z"}) ? 2 : 1;
    return;
  }
  if (StringAt(cur, 2, {"SC"})) {
    if (At(cur + 2) == 'H') {
      // Dutch "school", "schooner"; "schermerhorn", "schenker".
      if (StringAt(cur + 3, 2, {"OO", "ER", "EN", "UY", "ED", "EM"})) {
        if (StringAt(cur + 3, 2, {"ER", "EN"})) {
          Add("X", "SK");
        } else {
          Add("SK");
        }
      } else if (cur == 0 && !IsVowel(3) && At(3) != 'W') {
        Add("X", "S");
      } else {
        Add("X");
      }
      cur += 3;
      return;
    }
    Add(StringAt(cur + 2, 1, {"I", "E", "Y"}) ? "S" : "SK");
    cur += 3;
    return;
  }
  // French "resnais", "artois".
  if (cur == last_ && StringAt(cur - 2, 2, {"AI", "OI"})) {
    // "artois" gives "ART" with alternate "ARTS".
    Add("", "S");
  } else {
    Add("S");
  }
  cur += StringAt(cur + 1, 1, {"S", "Z"}) ? 2 : 1;
}

void Coder::DoT() {
  long& cur = current_;
  if (StringAt(cur, 4, {"TION"})) {
    Add("X");
    // Leaves the N of TION to be coded in its own turn: "nation" gives "NXN".
    cur += 3;
    return;
  }
  if (StringAt(cur, 3, {"TIA", "TCH"})) {
    Add("X");
    cur += 3;
    return;
  }
  // The digit 0 is the code for the "th" sound. With TTH the step of two leaves the H under the
  // cursor, and Run then drops it because it follows a consonant.
  if (StringAt(cur, 2, {"TH"}) || StringAt(cur, 3, {"TTH"})) {
    // "thomas", "thames", or Germanic.
    if (StringAt(cur + 2, 2, {"OM", "AM"}) || Germanic()) {
      Add("T");
    } else {
      Add("0", "T");
    }
    cur += 2;
    return;
  }
  cur += StringAt(cur + 1, 1, {"T", "D"}) ? 2 : 1;
  Add("T");
}

// A W inside a word is mostly silent and just passed over. The rule for a first W adds its code
// without returning, so the tests below it still run and one of them, or the last line, moves the
// cursor.
void Coder::DoW() {
  long& cur = current_;
  if (StringAt(cur, 2, {"WR"})) {
    Add("R");
    cur += 2;
    return;
  }
  if (cur == 0 && (IsVowel(cur + 1) || StringAt(cur, 2, {"WH"}))) {
    if (IsVowel(cur + 1)) {
      Add("A", "F");  // Wasserman with Vasserman
    } else {
      Add("A");  // Uomo with Womo
    }
  }
  // Arnow with Arnoff.
  if ((cur == last_ && IsVowel(cur - 1)) || StringAt(cur - 1, 5, {"EWSKI", "EWSKY", "OWSKI", "OWSKY"}) ||
      StringAt(0, 3, {"SCH"})) {
    // "arnow" gives "ARN" with alternate "ARNF", which is the primary code of "arnoff".
    Add("", "F");
    cur += 1;
    return;
  }
  if (StringAt(cur, 4, {"WICZ", "WITZ"})) {  // Polish "filipowicz"
    Add("TS", "FX");
    cur += 4;
    return;
  }
  cur += 1;
}

// Handles the start of the word, then applies one rule per turn until the word ends or both codes
// are long enough.
MetaphoneCodes Coder::Run() {
  if (length_ < 1) return {};
  long& cur = current_;
  // Silent first letters.
  if (StringAt(0, 2, {"GN", "KN", "PN", "WR", "PS"})) cur += 1;
  // An initial X sounds as Z ("Xavier"), coded S.
  if (At(0) == 'X') {
    // Stepping past the X here keeps it from the X rule in the loop, which would add KS.
    Add("S");
    cur += 1;
  }

  while (primary_.size() < kMetaphoneMaxLength || secondary_.size() < kMetaphoneMaxLength) {
    if (cur >= length_) break;
    // Plain char may be signed, and a negative value would not match the 0xC3 case.
    const auto c = static_cast<unsigned char>(At(cur));
    switch (c) {
      case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
        if (cur == 0) Add("A");  // every initial vowel codes A
        cur += 1;
        break;
      case 'B':
        Add("P");
        cur += At(cur + 1) == 'B' ? 2 : 1;
        break;
      case 0xC3:  // Ç and Ñ are two bytes in UTF-8 and are consumed whole.
        if (static_cast<unsigned char>(At(cur + 1)) == 0x87) {
          Add("S");
          cur += 2;
        } else if (static_cast<unsigned char>(At(cur + 1)) == 0x91) {
          Add("N");
          cur += 2;
        } else {
          // Steps over the lead byte alone. The second byte of such a letter then falls to the
          // default case, so É adds nothing.
          cur += 1;
        }
        break;
      case 'C':
        DoC();
        break;
      case 'D':
        if (StringAt(cur, 2, {"DG"})) {
          if (StringAt(cur + 2, 1, {"I", "E", "Y"})) {
            Add("J");  // "edge"
            cur += 3;
          } else {
            Add("TK");  // "edgar"
            cur += 2;
          }
        } else if (StringAt(cur, 2, {"DT", "DD"})) {
          Add("T");
          cur += 2;
        } else {
          Add("T");
          cur += 1;
        }
        break;
      case 'F':
        cur += At(cur + 1) == 'F' ? 2 : 1;
        Add("F");
        break;
      case 'G':
        DoG();
        break;
      case 'H':
        // Kept only when first or between vowels, and before a vowel.
        if ((cur == 0 || IsVowel(cur - 1)) && IsVowel(cur + 1)) {
          Add("H");
          // The vowel after the H can be skipped as well, since a vowel past the first position
          // codes nothing.
          cur += 2;
        } else {
          cur += 1;
        }
        break;
      case 'J':
        DoJ();
        break;
      case 'K':
        cur += At(cur + 1) == 'K' ? 2 : 1;
        Add("K");
        break;
      case 'L':
        DoL();
        break;
      case 'M':
        // "dumb", "thumb".
        if ((StringAt(cur - 1, 3, {"UMB"}) && (cur + 1 == last_ || StringAt(cur + 2, 2, {"ER"}))) ||
            At(cur + 1) == 'M') {
          // Takes the silent B along with the M, so "dumb" gives "TM"; a double M is likewise
          // coded once.
          cur += 2;
        } else {
          cur += 1;
        }
        Add("M");
        break;
      case 'N':
        cur += At(cur + 1) == 'N' ? 2 : 1;
        Add("N");
        break;
      case 'P':
        if (At(cur + 1) == 'H') {
          Add("F");
          cur += 2;
          break;
        }
        // "campbell", "raspberry".
        cur += StringAt(cur + 1, 1, {"P", "B"}) ? 2 : 1;
        Add("P");
        break;
      case 'Q':
        cur += At(cur + 1) == 'Q' ? 2 : 1;
        Add("K");
        break;
      case 'R':
        // French "rogier", but not "hochmeier".
        if (cur == last_ && !slavoGermanic_ && StringAt(cur - 2, 2, {"IE"}) && !StringAt(cur - 4, 2, {"ME", "MA"})) {
          // "rogier" gives "RJ" with alternate "RJR". For "hochmeier" the two letters before IE
          // are ME, so the R stays in both codes.
          Add("", "R");
        } else {
          Add("R");
        }
        cur += At(cur + 1) == 'R' ? 2 : 1;
        break;
      case 'S':
        DoS();
        break;
      case 'T':
        DoT();
        break;
      case 'V':
        cur += At(cur + 1) == 'V' ? 2 : 1;
        Add("F");
        break;
      case 'W':
        DoW();
        break;
      case 'X':
        // French "breaux".
        if (!(cur == last_ && (StringAt(cur - 3, 3, {"IAU", "EAU"}) || StringAt(cur - 2, 2, {"AU", "OU"})))) {
          Add("KS");
        }
        cur += StringAt(cur + 1, 1, {"C", "X"}) ? 2 : 1;
        break;
      case 'Z':
        if (At(cur + 1) == 'H') {  // Chinese "zhao"
          Add("J");
          cur += 2;
          break;
        }
        if (StringAt(cur + 1, 2, {"ZO", "ZI", "ZA"}) || (slavoGermanic_ && cur > 0 && At(cur - 1) != 'T')) {
          // "pizza" gives "PS" with alternate "PTS".
          Add("S", "TS");
        } else {
          Add("S");
        }
        cur += At(cur + 1) == 'Z' ? 2 : 1;
        break;
      default:
        cur += 1;
        break;
    }
  }

  // The codes can pass the limit, because a rule may add two characters and the loop goes on while
  // either code is still short.
  if (primary_.size() > kMetaphoneMaxLength) primary_.resize(kMetaphoneMaxLength);
  if (secondary_.size() > kMetaphoneMaxLength) secondary_.resize(kMetaphoneMaxLength);
  return {primary_, secondary_};
}

}  // namespace

// Compares upper-case letters, so the caller must convert first. One K or W anywhere is enough:
// "baker" counts as well.
bool isSlavoGermanic(std::string_view upper) {
  return upper.find('W') != std::string_view::npos || upper.find('K') != std::string_view::npos ||
         upper.find("CZ") != std::string_view::npos || upper.find("WITZ") != std::string_view::npos;
}

MetaphoneCodes DoubleMetaphone(std::string_view word) { return Coder(word).Run(); }

}  // namespace quorvel::match
