/*
 * Turns a free-text target into a ParsedTarget and resolves it against the entries in matrix_.
 * parse_target pulls out a relation strategy, an ordinal, a type filter, an anchor phrase and the
 * leftover target or search words. resolve then takes one of two paths. Without an anchor it calls
 * resolve_ordinal, which counts through the entries. With an anchor, find_anchor picks the anchor
 * entry, get_candidates gathers the other entries, and rank keeps those that stand in the
 * relation, nearest first. Every answer is a record with resolved, confidence, element and
 * candidates keys; failures come from failure_result.
 */
#include "spatial/gridlocator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "common/vocabulary.hpp"

namespace qv::gridlocator {

namespace {

// ---- reading entries ------------------------------------------------------

const Record& position_of(const Record& entry) { return *entry.at(U"position").record(); }

// A number read without default: KeyError when absent, TypeError when not a
// number.
const Value& number_at(const Record& r, TextView key) {
  // number() is called only for its type check. The Value itself is returned, so its kind reaches
  // compare_numbers and the arithmetic helpers unchanged.
  const Value& v = r.at(key);
  (void)v.number();
  return v;
}


// Whether `s` lower-cased equals `lower` (already lower case). Lower-casing
// keeps lengths, so most texts are told apart by size without any work.
bool equals_lowered(TextView s, TextView lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (text::lower(s[i]) != lower[i]) return false;
  return true;
}

// Only the first prefix-length characters are compared, so "email " matches "Email address" but
// not "Emails".
bool starts_lowered(TextView s, TextView lower_prefix) {
  return s.size() >= lower_prefix.size() && equals_lowered(s.substr(0, lower_prefix.size()), lower_prefix);
}

// Only reals can be NaN; integer kinds never are.
bool is_nan(const Value& v) { return v.is_real() && std::isnan(v.as_real()); }

// Numeric comparisons as the host makes them: anything with NaN is false.
bool lt(const Value& a, const Value& b) { return !is_nan(a) && !is_nan(b) && compare_numbers(a, b) < 0; }
bool le(const Value& a, const Value& b) { return !is_nan(a) && !is_nan(b) && compare_numbers(a, b) <= 0; }
bool ge(const Value& a, const Value& b) { return le(b, a); }

// The entry's element descriptor; nullptr (an empty record) when absent.
const Record* element_of(const Record& entry) {
  const Value* v = entry.find(U"element");
  return v ? v->record().get() : nullptr;
}

const Record* attributes_of(const Record* el) {
  if (!el) return nullptr;
  const Value* v = el->find(U"attributes");
  return v ? v->record().get() : nullptr;
}

bool anchor_only(const Record& entry) { return get_truthy(entry, U"is_anchor_only", false); }

// Whether the entry's element_type is exactly `type`; a value of another
// kind is simply not equal.
bool has_type(const Record& entry, const Text& type) {
  const Value& v = entry.at(U"element_type");
  return v.is_text() && v.as_text() == type;
}

// Both indices must be numbers, or a TypeError is raised. A NaN index equals nothing, so an entry
// with one is never skipped as the anchor.
bool same_index(const Value& a, const Value& b) {
  (void)a.number();
  (void)b.number();
  return !is_nan(a) && !is_nan(b) && compare_numbers(a, b) == 0;
}

// The rank-th member (1-based) of a list, if there is one.
template <class T>
std::vector<T> nth(const std::vector<T>& items, std::int64_t rank) {
  // A rank below 1 or past the end gives an empty list: rank 3 of [a, b] gives {}, rank 1 gives
  // {a}. The unsigned cast comes after rank < 1 is ruled out, so a negative rank cannot wrap.
  if (rank < 1 || static_cast<std::uint64_t>(rank) > items.size()) return {};
  return {items[static_cast<std::size_t>(rank - 1)]};
}

const std::vector<TextView>& articles() {
  // Leading articles are removed from the anchor, and articles are dropped from the ordinal search
  // text.
  static const std::vector<TextView> a = {U"the", U"a", U"an"};
  return a;
}

bool contains_word(const std::vector<TextView>& words, TextView w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// An empty word list yields nullopt, so callers see no text rather than an empty string.
std::optional<Text> joined_or_null(const std::vector<TextView>& words) {
  if (words.empty()) return std::nullopt;
  return text::join(words, U" ");
}

// Relations in the order they are tried: longest keyword first, table order
// among equal lengths.
const std::vector<std::pair<Text, Text>>& relations_by_length() {
  // Sorted once, on first use. Longest first means a keyword that contains a shorter one is found
  // before the shorter one can match inside it.
  static const std::vector<std::pair<Text, Text>> sorted = [] {
    auto r = relations();
    std::stable_sort(r.begin(), r.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return r;
  }();
  return sorted;
}

// A success always reports confidence 1.0; callers append the path-specific keys after these
// three.
RecordPtr success_base(const Value& element) {
  return make_record({{U"resolved", Value(true)}, {U"confidence", Value(1.0)}, {U"element", element}});
}

// Keeps the order of `entries`, so the ranked order reaches the result's candidates list.
ListPtr elements_of(const std::vector<RecordPtr>& entries) {
  auto out = make_list();
  out->items.reserve(entries.size());
  for (const auto& e : entries) out->push_back(e->at(U"element"));
  return out;
}

}  // namespace

// ---- tables -----------------------------------------------------------------

const std::vector<std::pair<Text, Text>>& relations() {
  // Pairs of (phrase, layout strategy name), copied once from the vocabulary in layout_order.
  // parse_target only sees them after relations_by_length re-sorts them.
  static const std::vector<std::pair<Text, Text>> t = [] {
    std::vector<std::pair<Text, Text>> out;
    for (const auto& r : vocabulary::relations_in<&vocabulary::Relation::layout_order>())
      out.emplace_back(Text(r.phrase), Text(r.layout));
    return out;
  }();
  return t;
}

const std::vector<std::pair<Text, std::int64_t>>& ordinals() {
  static const std::vector<std::pair<Text, std::int64_t>> t = [] {
    std::vector<std::pair<Text, std::int64_t>> out;
    for (const auto& o : vocabulary::kOrdinals) out.emplace_back(Text(o.word), o.rank);
    return out;
  }();
  return t;
}

const std::vector<std::pair<Text, Text>>& type_keywords() {
  // Pairs of (word in the target, normalised type). Several synonyms share one type, and the first
  // listed word found among the target's words wins.
  static const std::vector<std::pair<Text, Text>> t = {
      {U"button", U"button"}, {U"btn", U"button"},   {U"link", U"link"},
      {U"anchor", U"link"},   {U"input", U"input"},  {U"field", U"input"},
      {U"textbox", U"input"}, {U"select", U"select"}, {U"dropdown", U"select"}};
  return t;
}

// ---- target parsing -----------------------------------------------------------

ParsedTarget parse_target(TextView target) {
  ParsedTarget out;
  // All matching runs on the lowered text, so anchor, target_text and search_text all come out
  // lower case.
  const Text lower = text::lower(target);
  const std::vector<TextView> words = text::split(lower);

  std::optional<TextView> rel_keyword;
  for (const auto& [kw, strategy] : relations_by_length()) {
    // The relation is found as a substring of the whole text, while ordinals and types below must
    // appear as whole words.
    if (lower.find(kw) != Text::npos) {
      rel_keyword = kw;
      out.rel_strategy = strategy;
      break;
    }
  }
  std::optional<TextView> ordinal_word;
  for (const auto& [w, n] : ordinals()) {
    if (contains_word(words, w)) {
      ordinal_word = w;
      out.ordinal = n;
      break;
    }
  }
  std::optional<TextView> type_word;
  for (const auto& [w, type] : type_keywords()) {
    if (contains_word(words, w)) {
      type_word = w;
      out.type_filter = type;
      break;
    }
  }
  // Only the one ordinal word and the one type word found are dropped; repeats of other ordinals
  // or types stay.
  auto skipped = [&](TextView w) {
    return (ordinal_word && w == *ordinal_word) || (type_word && w == *type_word);
  };

  if (rel_keyword) {
    // The first occurrence of the keyword splits the text. With a relation keyword K, "blue button
    // K the email box" gives anchor "email box" and, with "button" skipped as the type word,
    // target_text "blue".
    const std::size_t at = lower.find(*rel_keyword);
    TextView pre = TextView(lower).substr(0, at);
    TextView anchor_raw = text::strip(TextView(lower).substr(at + rel_keyword->size()));
    // Each article is tried once, in the order the, a, an. So "the a box" loses both, but "a the
    // box" keeps "the". An article is removed only when a space and more text follow it.
    for (TextView article : articles()) {
      if (anchor_raw.size() > article.size() && text::starts_with(anchor_raw, article) &&
          anchor_raw[article.size()] == U' ')
        anchor_raw.remove_prefix(article.size() + 1);
    }
    // Stripped again because removing an article can leave extra leading spaces.
    out.anchor = Text(text::strip(anchor_raw));
    std::vector<TextView> pre_words;
    for (TextView w : text::split(text::strip(pre)))
      if (!skipped(w)) pre_words.push_back(w);
    out.target_text = joined_or_null(pre_words);
  }

  // search_text is built only in the case resolve sends to resolve_ordinal: there is an ordinal
  // and no usable anchor.
  if (out.ordinal && (!out.anchor || out.anchor->empty())) {
    std::vector<TextView> keyword_words;
    // The keyword's own words are dropped too, so a relation with nothing after it adds nothing to
    // the search text.
    if (rel_keyword) keyword_words = text::split(*rel_keyword);
    std::vector<TextView> remaining;
    for (TextView w : words)
      if (!skipped(w) && !contains_word(keyword_words, w) && !contains_word(articles(), w))
        remaining.push_back(w);
    out.search_text = joined_or_null(remaining);
  }
  return out;
}

// Lower-cases the text and removes spaces and hyphens. For example, "E-Mail Address" becomes
// "emailaddress", so containment tests ignore those differences.
Text normalize(TextView t) {
  Text out;
  out.reserve(t.size());
  for (char32_t c : text::lower(t))
    if (c != U' ' && c != U'-') out += c;
  return out;
}

// The distance is the number of segments on each side beyond the matched ones, with segments
// matched position by position. For example, /html/body/div[1]/a and /html/body/div[2]/a have 4
// segments each and 3 equal positions (html, body, a), giving 1 + 1 = 2.
std::int64_t dom_distance(TextView xpath_a, TextView xpath_b) {
  auto segments = [](TextView p) {
    while (!p.empty() && p.front() == U'/') p.remove_prefix(1);
    while (!p.empty() && p.back() == U'/') p.remove_suffix(1);
    std::vector<TextView> segs;
    std::size_t start = 0;
    // The loop runs up to i == size so the last segment is emitted. An empty path yields one empty
    // segment, so two empty paths are distance 0, and an empty path against html/body is distance
    // 3.
    for (std::size_t i = 0; i <= p.size(); ++i) {
      if (i == p.size() || p[i] == U'/') {
        segs.push_back(p.substr(start, i - start));
        start = i + 1;
      }
    }
    return segs;
  };
  const auto a = segments(xpath_a), b = segments(xpath_b);
  std::int64_t common = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] == b[i]) ++common;
  return (static_cast<std::int64_t>(a.size()) - common) + (static_cast<std::int64_t>(b.size()) - common);
}

// ---- geometry ---------------------------------------------------------------------

namespace {

// The geometry on position records, so that a ranking looks each entry's
// position up once. Left operands are read first, so that a missing key is
// reported in reading order.
double centre_distance_pos(const Record& pa, const Record& pb) {
  const double ax = number_at(pa, U"cx").number();
  const double dx = ax - number_at(pb, U"cx").number();
  const double ay = number_at(pa, U"cy").number();
  const double dy = ay - number_at(pb, U"cy").number();
  return std::sqrt(dx * dx + dy * dy);
}

// Two spans overlap when each one's start, less SPATIAL_TOLERANCE, is strictly before the other's
// end. With a positive tolerance, boxes at y 100..120 and 120..140 count as overlapping, because
// 120 − t < 120. A NaN on either side makes the test false.
bool overlaps_pos(const Record& pa, const Record& pb, TextView lo, TextView hi) {
  const Value tol(SPATIAL_TOLERANCE);
  Value a_lo = sub_numbers(number_at(pa, lo), tol);
  if (!lt(a_lo, number_at(pb, hi))) return false;
  Value b_lo = sub_numbers(number_at(pb, lo), tol);
  return lt(b_lo, number_at(pa, hi));
}

bool ge_at(const Record& pa, TextView ka, const Record& pb, TextView kb) {
  const Value& left = number_at(pa, ka);
  return ge(left, number_at(pb, kb));
}

bool le_at(const Record& pa, TextView ka, const Record& pb, TextView kb) {
  const Value& left = number_at(pa, ka);
  return le(left, number_at(pb, kb));
}

}  // namespace

// These public forms take whole entries and read their position records; the ranking uses the _pos
// forms directly.
double centre_distance(const Record& a, const Record& b) {
  const Record& pa = position_of(a);
  return centre_distance_pos(pa, position_of(b));
}

bool overlaps_vertically(const Record& a, const Record& b) {
  const Record& pa = position_of(a);
  return overlaps_pos(pa, position_of(b), U"y", U"y2");
}

bool overlaps_horizontally(const Record& a, const Record& b) {
  const Record& pa = position_of(a);
  return overlaps_pos(pa, position_of(b), U"x", U"x2");
}

// ---- ordinals and results ---------------------------------------------------------------

std::int64_t ordinal_value(const Value& v, const char* name) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Converts a host value to an int64. Integers pass through. Big integers clamp to the int64
  // limit of their sign. Reals are truncated toward zero and then clamped: 2.9 becomes 2, −1e30
  // becomes the minimum. NaN and infinity raise ValueError, and any other kind raises a type error
  // naming `name`.
  switch (v.kind()) {
    case Kind::Int: return v.as_int64();
    case Kind::BigInt: return v.number() > 0 ? kMax : kMin;
    case Kind::Real: {
      const double d = v.as_real();
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
      const double t = std::trunc(d);
      // 2^63 is exact as a double while the int64 maximum is not, so the bounds are tested against
      // ±2^63 before casting.
      if (t >= 9223372036854775808.0) return kMax;
      if (t < -9223372036854775808.0) return kMin;
      return static_cast<std::int64_t>(t);
    }
    default: throw_argument_type(name, "int", v.kind_name());
  }
}

// The shape of every failure: unresolved, confidence 0, a null element and an empty candidates
// list.
RecordPtr failure_result() {
  return make_record({{U"resolved", Value(false)},
                      {U"confidence", Value(0.0)},
                      {U"element", Value()},
                      {U"candidates", Value(make_list())}});
}

// ---- the resolver -----------------------------------------------------------------------

RecordPtr MatrixResolver::resolve(const Record& parsed_instruction) const {
  Text target;
  // A missing target reads as empty text and so fails, or resolves by ordinal only; an explicit
  // null raises a type error.
  if (const Value* t = parsed_instruction.find(U"target")) {
    if (t->is_null()) throw_argument_type("target", "str", "NoneType");
    target = t->text();
  }
  const ParsedTarget pt = parse_target(target);
  if (!pt.anchor || pt.anchor->empty()) {
    if (!pt.ordinal) return failure_result();
    return resolve_ordinal(*pt.ordinal, pt.type_filter, pt.search_text);
  }

  const RecordPtr anchor_entry = find_anchor(*pt.anchor);
  if (!anchor_entry) return failure_result();
  std::vector<Value> candidates = get_candidates(*anchor_entry, pt.target_text, pt.type_filter);
  // The type filter is relaxed only when candidates exist but none of them
  // stands in the relation.
  if (candidates.empty()) return failure_result();
  std::vector<RecordPtr> ranked = rank(candidates, *anchor_entry, pt.rel_strategy, pt.ordinal);
  // rank also returns nothing for an out-of-range ordinal or an unknown strategy, and those cases
  // relax as well. For example, a typed search whose only neighbour in the relation is another
  // type retries without the filter and reports that element's type.
  const bool type_relaxed = ranked.empty() && pt.type_filter.has_value();
  if (type_relaxed) {
    candidates = get_candidates(*anchor_entry, pt.target_text, std::nullopt);
    ranked = rank(candidates, *anchor_entry, pt.rel_strategy, pt.ordinal);
  }
  if (ranked.empty()) return failure_result();

  const RecordPtr& best = ranked.front();
  auto result = success_base(best->at(U"element"));
  result->items.emplace_back(U"anchor_text", anchor_entry->at(U"searchable"));
  // Without an ordinal the best match counts as rank 1.
  result->items.emplace_back(U"ordinal", Value(pt.ordinal.value_or(1)));
  result->items.emplace_back(U"type_relaxed", Value(type_relaxed));
  // After relaxing, actual_type is the winner's own type. Otherwise it is the requested type, or
  // null when none was asked for.
  Value actual_type = type_relaxed ? best->at(U"element_type")
                      : pt.type_filter ? Value(*pt.type_filter)
                                       : Value();
  result->items.emplace_back(U"actual_type", std::move(actual_type));
  result->items.emplace_back(U"candidates", Value(elements_of(ranked)));
  return result;
}

std::vector<Value> MatrixResolver::get_candidates(const Record& anchor_entry,
                                                  const std::optional<Text>& target_text,
                                                  const std::optional<Text>& tf) const {
  std::vector<Value> pool;
  // Skips the anchor itself (by index), anchor-only entries and entries of another type. Order
  // follows matrix_.
  for (const Value& v : matrix_->items) {
    const Record& e = *v.record();
    const Value& index = e.at(U"index");
    if (same_index(index, anchor_entry.at(U"index"))) continue;
    if (anchor_only(e)) continue;
    if (tf && !has_type(e, *tf)) continue;
    pool.push_back(v);
  }
  // Target text is a preference, not a requirement. It narrows the pool by normalised containment
  // in searchable, but if nothing matches, the whole pool is returned.
  if (target_text && !target_text->empty()) {
    const Text t_norm = normalize(*target_text);
    std::vector<Value> filtered;
    for (const Value& v : pool)
      if (normalize(get_text(*v.as_record(), U"searchable")).find(t_norm) != Text::npos)
        filtered.push_back(v);
    if (!filtered.empty()) return filtered;
  }
  return pool;
}

RecordPtr MatrixResolver::find_anchor(TextView anchor_text) const {
  // Attributes are checked in this order, and one equal attribute is enough for an entry.
  static const TextView kAttrs[] = {U"aria-label", U"_label", U"placeholder"};
  const Text anchor_lower = text::lower(anchor_text);

  // An exact text match beats an attribute match: a product title is the
  // anchor rather than a button whose label merely repeats it.
  std::vector<RecordPtr> text_matches, attr_matches;
  for (const Value& v : matrix_->items) {
    const RecordPtr& e = v.record();
    const Record* el = element_of(*e);
    // An element without text compares as empty text, which cannot equal the non-empty anchor
    // resolve passes in.
    const Value* el_text = el ? el->find(U"text") : nullptr;
    if (equals_lowered(el_text ? TextView(el_text->text()) : TextView(), anchor_lower)) {
      text_matches.push_back(e);
      continue;
    }
    const Record* attrs = attributes_of(el);
    if (!attrs) continue;
    for (TextView name : kAttrs) {
      const Value* val = attrs->find(name);
      if (!val || val->is_null()) continue;
      const Text& s = val->text();
      if (!s.empty() && equals_lowered(s, anchor_lower)) {
        attr_matches.push_back(e);
        break;
      }
    }
  }
  std::vector<RecordPtr> matches = !text_matches.empty() ? std::move(text_matches) : std::move(attr_matches);

  // The fallback is a prefix match on the anchor followed by a space or "(". Anchor "price"
  // matches "Price (USD)" and "price list" but not "pricing". This pass reads the entry's own text
  // key, not the descriptor's.
  if (matches.empty()) {
    const Text prefix = anchor_lower + U" ";
    const Text paren = anchor_lower + U"(";
    for (const Value& v : matrix_->items) {
      const RecordPtr& e = v.record();
      const Value* t = e->find(U"text");
      const TextView tv = t ? TextView(t->text()) : TextView();
      if (starts_lowered(tv, prefix) || starts_lowered(tv, paren)) matches.push_back(e);
    }
    // The attribute fallback only accepts the space form of the prefix.
    if (matches.empty()) {
      for (const Value& v : matrix_->items) {
        const RecordPtr& e = v.record();
        const Record* attrs = attributes_of(element_of(*e));
        if (!attrs) continue;
        for (TextView name : kAttrs) {
          const Value* a = attrs->find(name);
          if (a && !a->is_null() && starts_lowered(a->text(), prefix)) {
            matches.push_back(e);
            break;
          }
        }
      }
    }
  }
  if (matches.empty()) return nullptr;

  // Anchor-only entries are set aside when any other match exists. If every match is anchor-only,
  // they are all kept.
  std::vector<RecordPtr> pool;
  for (const auto& e : matches)
    if (!anchor_only(*e)) pool.push_back(e);
  if (pool.empty()) pool = std::move(matches);
  if (pool.size() == 1) return pool.front();

  // Several candidates: the smallest box is the most specific element.
  auto area = [](const Record& e) {
    const Value* p = e.find(U"position");
    const Record* pos = p ? p->record().get() : nullptr;
    const Value* w = pos ? pos->find(U"w") : nullptr;
    const Value* h = pos ? pos->find(U"h") : nullptr;
    return mul_numbers(w ? *w : Value(999), h ? *h : Value(999));
  };
  RecordPtr best = pool.front();
  Value best_area = area(*best);
  for (std::size_t i = 1; i < pool.size(); ++i) {
    Value a = area(*pool[i]);
    if (lt(a, best_area)) {
      best = pool[i];
      best_area = std::move(a);
    }
  }
  return best;
}

std::vector<RecordPtr> MatrixResolver::rank(const std::vector<Value>& candidates, const Record& anchor,
                                            const std::optional<Text>& strategy,
                                            std::optional<std::int64_t> ordinal) const {
  // No strategy yields no ranking, which resolve treats as failure or as a reason to relax the
  // type filter.
  if (!strategy) return {};
  const Text& s = *strategy;
  // Sort keys are taken while filtering, so the sort itself cannot fail.
  std::vector<std::pair<Value, RecordPtr>> kept;
  bool descending = false;
  // The anchor's position is looked up at the first candidate, as reading
  // it is part of testing one.
  const Record* anchor_pos = nullptr;
  auto ap = [&]() -> const Record& {
    if (!anchor_pos) anchor_pos = &position_of(anchor);
    return *anchor_pos;
  };
  // Calls `keep` with each candidate and its position record; kept entries gather in candidate
  // order before sorting.
  auto each = [&](auto keep) {
    for (const Value& v : candidates) {
      const RecordPtr& e = v.record();
      keep(e, position_of(*e));
    }
  };
  if (s == U"next_to") {
    each([&](const RecordPtr& e, const Record& p) {
      // next_to means the same row (vertical overlap) and starting at or past the anchor's right
      // edge. It is keyed by entry index, so the lowest index comes first.
      if (overlaps_pos(p, ap(), U"y", U"y2") && ge_at(p, U"x", ap(), U"x2"))
        kept.emplace_back(number_at(*e, U"index"), e);
    });
  } else if (s == U"below") {
    each([&](const RecordPtr& e, const Record& p) {
      // below means the top is at or under the anchor's bottom and the columns overlap. It is
      // keyed by top edge ascending, so the nearest comes first.
      if (ge_at(p, U"y", ap(), U"y2") && overlaps_pos(p, ap(), U"x", U"x2")) kept.emplace_back(p.at(U"y"), e);
    });
  } else if (s == U"above") {
    descending = true;
    each([&](const RecordPtr& e, const Record& p) {
      // above is keyed by the bottom edge, largest first, so the element closest above the anchor
      // leads.
      if (le_at(p, U"y2", ap(), U"y") && overlaps_pos(p, ap(), U"x", U"x2")) kept.emplace_back(p.at(U"y2"), e);
    });
  } else if (s == U"left") {
    descending = true;
    each([&](const RecordPtr& e, const Record& p) {
      // left is keyed by the right edge, largest first, so the nearest element leads.
      if (le_at(p, U"x2", ap(), U"x") && overlaps_pos(p, ap(), U"y", U"y2")) kept.emplace_back(p.at(U"x2"), e);
    });
  } else if (s == U"right") {
    each([&](const RecordPtr& e, const Record& p) {
      // right uses the same test as next_to but is keyed by the left edge and never truncated to
      // one.
      if (ge_at(p, U"x", ap(), U"x2") && overlaps_pos(p, ap(), U"y", U"y2")) kept.emplace_back(p.at(U"x"), e);
    });
  } else if (s == U"near") {
    // near needs both a centre distance within NEAR_MAX_PIXELS and an xpath distance within
    // NEAR_MAX_DOM_STEPS, and sorts by pixel distance. The anchor's xpath is read once, at the
    // first candidate that is close enough.
    std::optional<Text> anchor_xpath;
    auto xpath_of = [](const Record& e) {
      const Record* el = element_of(e);
      return el ? get_text(*el, U"xpath") : Text();
    };
    each([&](const RecordPtr& e, const Record& p) {
      const double d = centre_distance_pos(p, ap());
      // Written as a negation so a NaN distance is dropped too.
      if (!(d <= static_cast<double>(NEAR_MAX_PIXELS))) return;
      if (!anchor_xpath) anchor_xpath = xpath_of(anchor);
      if (dom_distance(*anchor_xpath, xpath_of(*e)) <= NEAR_MAX_DOM_STEPS) kept.emplace_back(Value(d), e);
    });
  } else {
    return {};
  }

  // "above" and "left" sort by the negated edge: largest first, ties stable.
  std::stable_sort(kept.begin(), kept.end(), [descending](const auto& a, const auto& b) {
    return descending ? compare_numbers(b.first, a.first) < 0 : compare_numbers(a.first, b.first) < 0;
  });
  std::vector<RecordPtr> sorted;
  sorted.reserve(kept.size());
  for (auto& k : kept) sorted.push_back(std::move(k.second));

  // An ordinal picks one element from the sorted list. For example, ordinal 2 with below gives the
  // second nearest element underneath, or nothing if there are fewer.
  if (ordinal) return nth(sorted, *ordinal);
  // Without an ordinal "next_to" is the one element right beside the anchor.
  if (s == U"next_to" && sorted.size() > 1) sorted.resize(1);
  return sorted;
}

RecordPtr MatrixResolver::resolve_ordinal(std::int64_t ordinal, const std::optional<Text>& type_filter,
                                          const std::optional<Text>& search_text) const {
  // Ordinals count over matrix_ in its own order, not by geometry.
  std::vector<RecordPtr> candidates;
  for (const Value& v : matrix_->items) {
    const RecordPtr& e = v.record();
    if (anchor_only(*e)) continue;
    if (type_filter && !has_type(*e, *type_filter)) continue;
    candidates.push_back(e);
  }
  // Exact text matches win only when there are enough of them to reach the
  // rank; otherwise the looser folded matches are counted.
  if (search_text && !search_text->empty()) {
    const Text s_lower = text::lower(*search_text);
    std::vector<RecordPtr> exact;
    for (const auto& e : candidates)
      if (text::strip(text::lower(e->at(U"text").text())) == TextView(s_lower)) exact.push_back(e);
    // Exact matches are used only when there are enough of them to reach the rank. For example,
    // ordinal 2 with one exact match falls through to the folded containment test.
    if (ordinal <= static_cast<std::int64_t>(exact.size())) {
      candidates = std::move(exact);
    } else {
      const Text s_norm = normalize(*search_text);
      std::vector<RecordPtr> filtered;
      for (const auto& e : candidates)
        if (normalize(e->at(U"searchable").text()).find(s_norm) != Text::npos) filtered.push_back(e);
      // If nothing contains the text either, the rank counts over all candidates.
      if (!filtered.empty()) candidates = std::move(filtered);
    }
  }
  auto match = nth(candidates, ordinal);
  if (match.empty()) return failure_result();
  auto result = success_base(match.front()->at(U"element"));
  // Lists every counted candidate, not only the chosen one.
  result->items.emplace_back(U"candidates", Value(elements_of(candidates)));
  return result;
}

}  // namespace qv::gridlocator
