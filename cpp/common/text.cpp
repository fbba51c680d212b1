/*
 * Python's str predicates and helpers for UTF-32 text: ASCII takes a fast path, and other code
 * points are classified by utf8proc's category and bidi class. Values above 0x10FFFF are never
 * handed to utf8proc; every predicate answers false for them, and lower() and append_folded()
 * return them unchanged. Strip, split and split_first return views into the caller's text, so
 * those results live only as long as it does. quoted() and list_form() build the repr forms used
 * in messages, on top of is_printable.
 */
#include "common/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>

namespace qv::text {

namespace {

// Characters with Unicode Numeric_Type=Digit (not Decimal): superscripts,
// circled and parenthesised digits and a few scripts' digit signs. utf8proc
// carries categories but no numeric type, and these are exactly the
// characters str.isdigit accepts beyond category Nd. Checked against Python
// over every code point by the tests.
struct Range {
  // Both bounds are inclusive.
  char32_t lo, hi;
};
// Scanned linearly, and only for non-ASCII characters that are not already category Nd.
constexpr Range kNumericDigit[] = {
    {0xB2, 0xB3},       {0xB9, 0xB9},       {0x1369, 0x1371},   {0x19DA, 0x19DA},
    {0x2070, 0x2070},   {0x2074, 0x2079},   {0x2080, 0x2089},   {0x2460, 0x2468},
    {0x2474, 0x247C},   {0x2488, 0x2490},   {0x24EA, 0x24EA},   {0x24F5, 0x24FD},
    {0x24FF, 0x24FF},   {0x2776, 0x277E},   {0x2780, 0x2788},   {0x278A, 0x2792},
    {0x10A40, 0x10A43}, {0x10E60, 0x10E68}, {0x11052, 0x1105A}, {0x1F100, 0x1F10A},
};

bool valid(char32_t c) { return c <= 0x10FFFF; }

}  // namespace

bool is_space(char32_t c) {
  // The ASCII white space is space, \t through \r, and 0x1C..0x1F. Beyond ASCII, a character
  // counts when it is category Zs or has bidi class WS, B or S.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (!valid(c)) return false;
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  return p->category == UTF8PROC_CATEGORY_ZS || p->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         p->bidi_class == UTF8PROC_BIDI_CLASS_B || p->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (!valid(c)) return false;
  if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND) return true;
  for (const Range& r : kNumericDigit)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

bool is_word_char(char32_t c) {
  // c | 0x20 maps an ASCII capital onto its small letter (0x41 'A' becomes 0x61 'a'), so one range
  // test covers both cases. Underscore is not a word character here.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (!valid(c)) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_printable(char32_t c) {
  // In ASCII only 0x20..0x7E are printable. Beyond ASCII, separators of every kind (even Zs,
  // unlike the ASCII space) and the control, format, surrogate, private-use and unassigned
  // categories are not.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (!valid(c)) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (!valid(c)) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// Decomposes with UTF8PROC_CASEFOLD into at most 8 code points. When the fold is one character
// equal to the simple lower case, c itself is kept with its case: 'É' folds to 'é' = lower('É'),
// so 'É' is appended. A failed or oversized decomposition also keeps c.
void append_folded(char32_t c, Text& out) {
  if (c < 0x80 || !valid(c)) {
    out += c;
    return;
  }
  utf8proc_int32_t folded[8];
  int boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded, 8,
                                                     UTF8PROC_CASEFOLD, &boundclass);
  if (n <= 0 || n > 8 || (n == 1 && static_cast<char32_t>(folded[0]) == lower(c))) {
    out += c;
    return;
  }
  for (utf8proc_ssize_t i = 0; i < n; ++i) out += static_cast<char32_t>(folded[i]);
}

// Lower-cases each position in place, so index i of the result corresponds to index i of s.
Text lower(TextView s) {
  Text out(s.size(), U'\0');
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = lower(s[i]);
  return out;
}

TextView lstrip(TextView s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

TextView rstrip(TextView s) {
  std::size_t n = s.size();
  while (n > 0 && is_space(s[n - 1])) --n;
  return s.substr(0, n);
}

TextView strip(TextView s) { return rstrip(lstrip(s)); }

// Runs of white space separate words, and leading or trailing runs add no empty word: "  a  b "
// gives ["a", "b"], and blank or empty text gives an empty vector.
std::vector<TextView> split(TextView s) {
  std::vector<TextView> out;
  std::size_t i = 0, n = s.size();
  while (i < n) {
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) break;
    std::size_t j = i;
    while (j < n && !is_space(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// "  go to x " gives ("go", "to x "): the rest starts after the white space that follows the first
// word.
std::pair<TextView, TextView> split_first(TextView s) {
  std::size_t i = 0, n = s.size();
  while (i < n && is_space(s[i])) ++i;
  if (i >= n) return {TextView(), TextView()};
  std::size_t j = i;
  while (j < n && !is_space(s[j])) ++j;
  std::size_t k = j;
  while (k < n && is_space(s[k])) ++k;
  return {s.substr(i, j - i), s.substr(k)};
}

template <class T>
static Text join_impl(const std::vector<T>& parts, TextView sep) {
  Text out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

Text join(const std::vector<TextView>& parts, TextView sep) { return join_impl(parts, sep); }
Text join(const std::vector<Text>& parts, TextView sep) { return join_impl(parts, sep); }

bool has_digit(TextView s) { return std::any_of(s.begin(), s.end(), [](char32_t c) { return is_digit(c); }); }

// substr clamps to the size of s, so a prefix longer than s simply compares unequal.
bool starts_with(TextView s, TextView prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(TextView s, TextView suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool contains(TextView s, TextView needle) { return s.find(needle) != TextView::npos; }

Text replace_char(TextView s, char32_t from, char32_t to) {
  Text out(s);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

// Replaces non-overlapping matches from left to right, resuming after each match: "aaa" with "aa"
// → "b" gives "ba". An empty `from` returns a copy, since matching it would never advance.
Text replace_all(TextView s, TextView from, TextView to) {
  if (from.empty()) return Text(s);
  Text out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = s.find(from, i);
    if (j == TextView::npos) break;
    out += s.substr(i, j - i);
    out += to;
    i = j + from.size();
  }
  out += s.substr(i);
  return out;
}

Text quoted(TextView s) {
  bool has_single = s.find(U'\'') != TextView::npos;
  bool has_double = s.find(U'"') != TextView::npos;
  char32_t quote = (has_single && !has_double) ? U'"' : U'\'';
  static const char32_t* hex = U"0123456789abcdef";
  Text out;
  out.reserve(s.size() + 2);
  out += quote;
  for (char32_t c : s) {
    if (c == quote || c == U'\\') {
      out += U'\\';
      out += c;
    } else if (c == U'\t') {
      out += U"\\t";
    } else if (c == U'\n') {
      out += U"\\n";
    } else if (c == U'\r') {
      out += U"\\r";
    } else if (is_printable(c)) {
      out += c;
    } else {
      int digits;
      if (c <= 0xFF) { out += U"\\x"; digits = 2; }
      else if (c <= 0xFFFF) { out += U"\\u"; digits = 4; }
      else { out += U"\\U"; digits = 8; }
      for (int k = digits - 1; k >= 0; --k) out += hex[(c >> (4 * k)) & 0xF];
    }
  }
  out += quote;
  return out;
}

// Each item goes through quoted(), so {"a", "it's"} gives ['a', "it's"].
Text list_form(const std::vector<Text>& items) {
  Text out = U"[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += U", ";
    out += quoted(items[i]);
  }
  out += U"]";
  return out;
}

}  // namespace qv::text
