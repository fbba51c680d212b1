/*
 * The Value type's checked accessors, which raise TypeError or ValueError with messages worded as
 * Python's, plus record keys and lookup, number comparison and arithmetic, and UTF-8 conversion.
 * Records are vectors of key/value pairs searched linearly in insertion order; set() keeps a key's
 * first position, and the JSON writer relies on that order. Keys either point at static literals
 * or own a copied array, and Key::known picks a literal for common descriptor keys. Integer
 * arithmetic is checked for overflow, and numbers too large for int64 are refused rather than
 * approximated.
 */
#include "common/value.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// %.200s: at most 200 code points of a UTF-8 text.
std::string cut200(const std::string& s) {
  // Counts code points by their lead byte (1 to 4 bytes each) and cuts after the 200th, so a
  // multi-byte character is never split; the input is read as well-formed UTF-8.
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    if (n == 200) return s.substr(0, i);
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++n;
  }
  return s;
}

}  // namespace

KeyError::KeyError(std::u32string k) : Error(to_utf8(k)), key(std::move(k)) {}

// The message is the strerror text followed by ": 'file'", and errnum and filename stay available
// to callers such as make_directories.
OSError::OSError(int e, std::string file)
    : Error(std::string(std::strerror(e)) + ": '" + file + "'"), errnum(e),
      filename(std::move(file)) {}

std::string argument_type_message(const std::string& name, const std::string& expected,
                                  const std::string& got) {
  // Each of the three inserted texts is cut to 200 code points, as %.200s does.
  return "Argument '" + cut200(name) + "' has incorrect type (expected " + cut200(expected) +
         ", got " + cut200(got) + ")";
}

void throw_argument_type(const std::string& name, const std::string& expected,
                         const std::string& got) {
  throw TypeError(argument_type_message(name, expected, got));
}

void throw_expected(const std::string& expected, const std::string& got) {
  throw TypeError("Expected " + expected + ", got " + cut200(got));
}

// Python's type names; BigInt also reports "int", and a Foreign value reports the kind string it
// carries.
std::string Value::kind_name() const {
  switch (kind()) {
    case Kind::Null: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int:
    case Kind::BigInt: return "int";
    case Kind::Real: return "float";
    case Kind::Text: return "str";
    case Kind::List: return "list";
    case Kind::Record: return "dict";
    case Kind::Foreign: return as_foreign().kind;
  }
  return "object";
}

// The checked accessors throw TypeError, as in "Expected str, got int", instead of reading the
// wrong member.
const Text& Value::text() const {
  if (!is_text()) throw_expected("str", kind_name());
  return as_text();
}

const RecordPtr& Value::record() const {
  if (!is_record()) throw_expected("dict", kind_name());
  return as_record();
}

const ListPtr& Value::list() const {
  if (!is_list()) throw_expected("list", kind_name());
  return as_list();
}

bool Value::boolean() const {
  if (!is_bool()) throw_expected("bool", kind_name());
  return as_bool();
}

// Int and Real convert to double, and BigInt yields its stored approximation; any other kind
// throws TypeError.
double Value::number() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(as_int64());
    case Kind::BigInt: return as_big_int().approx;
    case Kind::Real: return as_real();
    default: throw TypeError("Expected a number, got " + cut200(kind_name()));
  }
}

std::int64_t Value::integer() const {
  // A BigInt is an integer that does not fit int64, so it throws ValueError with its digits rather
  // than a type error.
  if (kind() == Kind::Int) return as_int64();
  if (kind() == Kind::BigInt)
    throw ValueError("integer too large: " + as_big_int().decimal);
  throw_expected("int", kind_name());
}

// Python truthiness: zero, empty text and empty containers are false. BigInt and Foreign values
// count as true without inspection.
bool Value::truthy() const {
  switch (kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return as_bool();
    case Kind::Int: return as_int64() != 0;
    case Kind::BigInt: return true;
    case Kind::Real: return as_real() != 0.0;
    case Kind::Text: return !as_text().empty();
    case Kind::List: return !as_list()->empty();
    case Kind::Record: return !as_record()->empty();
    case Kind::Foreign: return true;
  }
  return true;
}

namespace {

// Key equality for a scan: most keys differ in length or in their first
// code point; equal code points are equal bits, so the rest is a memcmp
// (char32_t's traits compare one element at a time).
inline bool same_key(TextView k, TextView key) {
  // The sizes must match, and an empty key matches only an empty key.
  return k.size() == key.size() &&
         (key.empty() || (k[0] == key[0] &&
                          std::memcmp(k.data(), key.data(), key.size() * sizeof(char32_t)) == 0));
}

}  // namespace

// Copies the characters into a new array that the Key owns. Empty text allocates nothing and
// leaves the Key unowned, and a length beyond 32 bits is refused.
void Key::own(TextView text) {
  if (text.size() > UINT32_MAX) throw ValueError("A record key is too long");
  if (text.empty()) return;
  auto* copy = new char32_t[text.size()];
  std::memcpy(copy, text.data(), text.size() * sizeof(char32_t));
  p_ = copy;
  n_ = static_cast<std::uint32_t>(text.size());
  owned_ = true;
}

// Returns a literal Key, with no allocation, when the text equals a listed key, comparing only
// against keys of the same length, so "href" is checked against the length-4 entries alone. Any
// other text yields an owning copy. The table is built once on first use.
Key Key::known(const Text& text) {
  // The keys of descriptors, their boxes and attributes, matrix entries
  // and results: what pages and callers hand over most, looked up among
  // the known keys of their length.
  static const TextView kKnown[] = {
      U"text", U"attributes", U"bounding_box", U"width", U"height", U"xpath", U"is_visible",
      U"is_enabled", U"has_direct_text", U"class", U"href", U"type", U"name", U"role",
      U"placeholder", U"aria-label", U"_label", U"value", U"title", U"action", U"target",
      U"ordinal", U"relation", U"anchor", U"clickable", U"select", U"slider", U"named",
      U"index", U"element_type", U"label", U"searchable", U"is_anchor_only", U"order_in_type",
      U"position", U"element", U"x", U"y", U"id", U"for", U"alt", U"tag", U"a", U"c", U"u"};
  static const auto by_size = [] {
    std::vector<std::vector<TextView>> table;
    for (TextView k : kKnown) {
      if (table.size() <= k.size()) table.resize(k.size() + 1);
      table[k.size()].push_back(k);
    }
    return table;
  }();
  if (text.size() < by_size.size())
    for (TextView k : by_size[text.size()])
      if (same_key(k, text)) return literal(k.data());
  return Key(text);
}

// Scans in insertion order and returns the first matching entry, or nullptr.
const Value* Record::find(TextView key) const {
  for (const auto& kv : items)
    if (same_key(kv.first.view(), key)) return &kv.second;
  return nullptr;
}

Value* Record::find(TextView key) {
  for (auto& kv : items)
    if (same_key(kv.first.view(), key)) return &kv.second;
  return nullptr;
}

// A missing key throws KeyError carrying the key.
const Value& Record::at(TextView key) const {
  if (const Value* v = find(key)) return *v;
  throw KeyError(Text(key));
}

// An existing key keeps its position and gets the new value; a new key goes to the end, so first
// insertion decides the order.
void Record::set(Key key, Value v) {
  if (Value* slot = find(key.view())) {
    *slot = std::move(v);
  } else {
    items.emplace_back(std::move(key), std::move(v));
  }
}

// Each entry is appended as given, without the lookup set() does.
RecordPtr make_record(std::initializer_list<RecordEntry> items) {
  auto r = make_record();
  r->items.reserve(items.size());
  for (const RecordEntry& kv : items) r->items.emplace_back(kv.key, std::move(kv.value));
  return r;
}

// A missing key yields the fallback; a present value that is not text, null included, throws
// TypeError.
Text get_text(const Record& r, TextView key, TextView fallback) {
  const Value* v = r.find(key);
  if (!v) return Text(fallback);
  return v->text();
}

// Unlike get_text, an explicit null also yields the fallback.
Text get_text_or_null(const Record& r, TextView key, TextView fallback) {
  const Value* v = r.find(key);
  if (!v || v->is_null()) return Text(fallback);
  return v->text();
}

// Empty for missing or null; otherwise a view into the record's own text, valid only while that
// value is unchanged.
TextView text_view_or_null(const Record& r, TextView key) {
  const Value* v = r.find(key);
  if (!v || v->is_null()) return {};
  return v->text();
}

// nullptr for missing or null; a value of another kind throws TypeError.
const Record* get_record(const Record& r, TextView key) {
  const Value* v = r.find(key);
  if (!v || v->is_null()) return nullptr;
  return v->record().get();
}

bool get_truthy(const Record& r, TextView key, bool fallback) {
  const Value* v = r.find(key);
  return v ? v->truthy() : fallback;
}

// Returns -1, 0 or 1. Int against Int compares as int64. Int against Real widens the int to long
// double. Any NaN compares as equal. Every other pair goes through number(), so BigInt uses its
// approximation and a non-number throws TypeError.
int compare_numbers(const Value& a, const Value& b) {
  if (a.kind() == Kind::Int && b.kind() == Kind::Int) {
    auto x = a.as_int64(), y = b.as_int64();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.kind() == Kind::Int && b.kind() == Kind::Real) {
    // Exact int/real comparison, as Python does it.
    double y = b.as_real();
    if (std::isnan(y)) return 0;  // unordered: treat as equal (keeps input order)
    long double x = static_cast<long double>(a.as_int64());
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.kind() == Kind::Real && b.kind() == Kind::Int) return -compare_numbers(b, a);
  double x = a.number(), y = b.number();
  if (std::isnan(x) || std::isnan(y)) return 0;
  return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

template <class IntOp, class RealOp>
Value arith(const Value& a, const Value& b, IntOp iop, RealOp rop) {
  if (a.kind() == Kind::Int && b.kind() == Kind::Int) {
    std::int64_t out;
    if (iop(a.as_int64(), b.as_int64(), &out)) throw ValueError("integer overflow");
    return Value(out);
  }
  if (a.kind() == Kind::BigInt || b.kind() == Kind::BigInt) {
    if (!a.is_number() || !b.is_number()) (void)(a.number() + b.number());
    throw ValueError("integer too large for arithmetic");
  }
  return Value(rop(a.number(), b.number()));
}

}  // namespace

Value add_numbers(const Value& a, const Value& b) {
  return arith(
      a, b, [](std::int64_t x, std::int64_t y, std::int64_t* o) { return __builtin_add_overflow(x, y, o); },
      [](double x, double y) { return x + y; });
}

Value sub_numbers(const Value& a, const Value& b) {
  return arith(
      a, b, [](std::int64_t x, std::int64_t y, std::int64_t* o) { return __builtin_sub_overflow(x, y, o); },
      [](double x, double y) { return x - y; });
}

Value mul_numbers(const Value& a, const Value& b) {
  return arith(
      a, b, [](std::int64_t x, std::int64_t y, std::int64_t* o) { return __builtin_mul_overflow(x, y, o); },
      [](double x, double y) { return x * y; });
}

// Writes 1 to 4 bytes according to the code point's range; U+00E9 becomes 0xC3 0xA9 (0xC0|3,
// 0x80|0x29).
std::string to_utf8(TextView t) {
  std::string out;
  out.reserve(t.size());
  for (char32_t c : t) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The lead byte sets the sequence length. A bad lead byte, a cut-short sequence, a bad
// continuation byte or a value above 0x10FFFF each yield one U+FFFD and advance by a single byte.
// So in "\xC3(" the '(' fails as a continuation byte, gives U+FFFD for 0xC3, and is then read as
// itself.
Text from_utf8(std::string_view s) {
  Text out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
    else { out += U'\uFFFD'; ++i; continue; }
    // A sequence cut short is one bad byte; what follows it is still read.
    if (i + n > s.size()) { out += U'\uFFFD'; ++i; continue; }
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) { ok = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp > 0x10FFFF) { out += U'\uFFFD'; ++i; continue; }
    out += cp;
    i += n;
  }
  return out;
}

}  // namespace qv
