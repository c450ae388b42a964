#include "infer/email_address.h"

#include <cstring>
#include <vector>

#include <utf8proc.h>

#include "infer/char_maps.h"

namespace quorvel::infer {
namespace {

bool IsAsciiAtext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// A printable US-ASCII character (VCHAR).
bool IsVchar(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool Empty() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }
  bool Consume(char c) {
    if (Empty() || Peek() != c) return false;
    ++pos_;
    return true;
  }

  // A UTF-8 character outside ASCII, as RFC 6532 allows in atoms, quoted
  // strings, comments and domain literals. Returns its length, or 0 when the
  // next character is ASCII, malformed or a control character.
  size_t NonAsciiAt(size_t pos) const {
    if (pos >= s_.size() || static_cast<unsigned char>(s_[pos]) < 0x80) return 0;
    Rune r = DecodeRune(s_, pos);
    if (r.cp == kInvalidRune && r.size == 1) return 0;
    if (utf8proc_category(static_cast<utf8proc_int32_t>(r.cp)) == UTF8PROC_CATEGORY_CC) return 0;
    return r.size;
  }

  // Folding white space: blanks and tabs, or a CRLF followed by one.
  bool SkipFws() {
    bool any = false;
    while (!Empty()) {
      char c = Peek();
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (c == '\r' && pos_ + 2 < s_.size() && s_[pos_ + 1] == '\n' &&
                 (s_[pos_ + 2] == ' ' || s_[pos_ + 2] == '\t')) {
        pos_ += 3;
      } else {
        break;
      }
      any = true;
    }
    return any;
  }

  // White space and comments; false on a malformed comment.
  bool SkipCfws() {
    for (;;) {
      SkipFws();
      if (Empty() || Peek() != '(') return true;
      if (!SkipComment()) return false;
    }
  }

  // dot-atom-text: atext runs joined by single periods, with no leading or
  // trailing period. Appends it to `out`.
  bool ConsumeDotAtom(std::string& out) {
    size_t start = pos_;
    while (!Empty()) {
      unsigned char c = static_cast<unsigned char>(Peek());
      if (IsAsciiAtext(c) || c == '.') {
        ++pos_;
      } else if (size_t n = NonAsciiAt(pos_)) {
        pos_ += n;
      } else {
        break;
      }
    }
    std::string_view atom = s_.substr(start, pos_ - start);
    if (atom.empty() || atom.front() == '.' || atom.back() == '.' ||
        atom.find("..") != std::string_view::npos) {
      return false;
    }
    out.append(atom);
    return true;
  }

  // A quoted string. `raw` gets it as written (quotes included) and
  // `content` its text with the quoting removed; false when unterminated or
  // holding a character a quoted string cannot.
  bool ConsumeQuotedString(std::string* raw, std::string* content) {
    size_t start = pos_;
    if (!Consume('"')) return false;
    while (!Empty()) {
      unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        if (raw) raw->append(s_.substr(start, pos_ - start));
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (Empty()) return false;
        unsigned char q = static_cast<unsigned char>(Peek());
        size_t n = (IsVchar(q) || q == ' ' || q == '\t') ? 1 : NonAsciiAt(pos_);
        if (n == 0) return false;
        if (content) content->append(s_.substr(pos_, n));
        pos_ += n;
        continue;
      }
      size_t n = 0;
      if (IsVchar(c) || c == ' ' || c == '\t') {
        n = 1;
      } else if (c == '\r') {
        size_t before = pos_;
        if (!SkipFws()) return false;
        if (content) content->append(s_.substr(before, pos_ - before));
        continue;
      } else {
        n = NonAsciiAt(pos_);
      }
      if (n == 0) return false;
      if (content) content->append(s_.substr(pos_, n));
      pos_ += n;
    }
    return false;
  }

  // "[" dtext... "]" with at least one dtext character.
  bool ConsumeDomainLiteral(std::string& out) {
    size_t start = pos_;
    if (!Consume('[')) return false;
    bool any = false;
    while (!Empty()) {
      unsigned char c = static_cast<unsigned char>(Peek());
      if (c == ']') {
        ++pos_;
        out.append(s_.substr(start, pos_ - start));
        return any;
      }
      if (SkipFws()) continue;
      size_t n = (IsVchar(c) && c != '[' && c != '\\') ? 1 : NonAsciiAt(pos_);
      if (n == 0) return false;
      pos_ += n;
      any = true;
    }
    return false;
  }

  // local-part "@" domain, with optional comments and white space before the
  // local part and around the domain.
  bool ConsumeAddrSpec(std::string& out) {
    if (!SkipCfws() || Empty()) return false;
    if (Peek() == '"') {
      std::string content;
      if (!ConsumeQuotedString(&out, &content) || content.empty()) return false;
    } else if (!ConsumeDotAtom(out)) {
      return false;
    }
    if (!Consume('@')) return false;
    out.push_back('@');
    if (!SkipCfws() || Empty()) return false;
    bool ok = Peek() == '[' ? ConsumeDomainLiteral(out) : ConsumeDotAtom(out);
    return ok && SkipCfws();
  }

  // A display name: words (atoms or quoted strings), with periods allowed
  // after the first word. False when there is no word at all.
  bool ConsumePhrase(std::string& out) {
    std::vector<std::string> words;
    for (;;) {
      size_t before = pos_;
      if (!SkipCfws()) return false;
      if (Empty()) break;
      std::string word;
      if (Peek() == '"') {
        if (!ConsumeQuotedString(nullptr, &word)) return false;
      } else {
        size_t start = pos_;
        while (!Empty()) {
          unsigned char c = static_cast<unsigned char>(Peek());
          if (IsAsciiAtext(c) || (c == '.' && (!words.empty() || pos_ > start))) {
            ++pos_;
          } else if (size_t n = NonAsciiAt(pos_)) {
            pos_ += n;
          } else {
            break;
          }
        }
        if (pos_ == start) {
          pos_ = before;
          break;
        }
        word.assign(s_.substr(start, pos_ - start));
      }
      words.push_back(std::move(word));
    }
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.append(words[i]);
    }
    return !words.empty();
  }

  // [display-name] "<" bare-address ">"
  bool ConsumeNameAddr(MailAddress& addr) {
    if (!SkipCfws() || Empty()) return false;
    if (Peek() != '<' && !ConsumePhrase(addr.Name)) return false;
    if (!SkipCfws() || !Consume('<')) return false;
    if (!ConsumeAddrSpec(addr.Address)) return false;
    return Consume('>') && SkipCfws();
  }

 private:
  bool SkipComment() {
    if (!Consume('(')) return false;
    int depth = 1;
    while (!Empty()) {
      unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '(') {
        ++depth;
        ++pos_;
      } else if (c == ')') {
        ++pos_;
        if (--depth == 0) return true;
      } else if (c == '\\') {
        ++pos_;
        if (Empty()) return false;
        unsigned char q = static_cast<unsigned char>(Peek());
        size_t n = (IsVchar(q) || q == ' ' || q == '\t') ? 1 : NonAsciiAt(pos_);
        if (n == 0) return false;
        pos_ += n;
      } else if (SkipFws()) {
        continue;
      } else {
        size_t n = IsVchar(c) ? 1 : NonAsciiAt(pos_);
        if (n == 0) return false;
        pos_ += n;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<MailAddress> ParseMailAddress(std::string_view text) {
  {
    Parser p(text);
    MailAddress addr;
    if (p.ConsumeAddrSpec(addr.Address) && p.Empty()) return addr;
  }
  Parser p(text);
  MailAddress addr;
  if (p.ConsumeNameAddr(addr) && p.Empty()) return addr;
  return std::nullopt;
}

}  // namespace quorvel::infer
