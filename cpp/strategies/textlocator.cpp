// DOMStrategy: dispatch, element resolution, text search and state checks.
#include "strategies/textlocator.hpp"

#include <algorithm>
#include <limits>

#include "common/text.hpp"
#include "strategies/textlocator_fields.hpp"
#include "strategies/textlocator_result.hpp"

namespace qv::textlocator {

namespace {

using result::not_found;

// Ordering by text length: a stable sort, absent or null text as 0.
void order_by_text_length(std::vector<Value>& els) {
  // Each length is computed once, before sorting, from the descriptor's "text" field in
  // characters. The stable sort keeps input order among equal lengths: "Submit order" (12), "Go"
  // (2), "OK" (2) become "Go", "OK", "Submit order".
  std::vector<std::pair<std::size_t, Value>> keyed;
  keyed.reserve(els.size());
  for (Value& v : els) keyed.emplace_back(fields::text(fields::descriptor(v), U"text").size(), v);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < els.size(); ++i) els[i] = std::move(keyed[i].second);
}

// The text test: target lower-cased is a substring of the text lower-cased.
bool text_contains(TextView lowered_target, const Record& el) {
  TextView t = fields::text(el, U"text");
  // The caller passes the target already lower-cased. A text shorter than the target cannot
  // contain it, so the lower-casing is skipped for it.
  if (t.size() < lowered_target.size()) return false;
  return text::lower(t).find(lowered_target) != Text::npos;
}

// The whole-text test: the text, trimmed and lower-cased, equals the target
// lower-cased.
bool text_equals(TextView lowered_target, const Record& el) {
  // The stripped text has no surrounding blanks, so a target with leading or trailing blanks
  // equals no text.
  return text::lower(text::strip(fields::text(el, U"text"))) == lowered_target;
}

ListPtr list_of(std::vector<Value> items) { return std::make_shared<List>(std::move(items)); }

// A null text list becomes an empty one, so the text resolvers can read `->items` without a check.
ListPtr or_empty(const ListPtr& l) { return l ? l : make_list(); }

}  // namespace

// Ints too large for 64 bits take their sign from the first character of the decimal form. A huge
// positive ordinal then chooses the last candidate and a huge negative one the first, just as a
// fitting value would.
std::int64_t ordinal_value(const Value& v) {
  // Saturate far inside the int64 range so that ordinal - 1 cannot overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 4;
  if (v.kind() == Kind::BigInt)
    return v.as_big_int().decimal.front() == '-' ? -kLimit : kLimit;
  std::int64_t n = v.integer();
  return std::clamp(n, -kLimit, kLimit);
}

// The ordinal counts from 1 at the front, and 0 or below counts from the back. With count 3: 2
// gives 1; 5 gives min(4, 2) = 2; 0 gives -1 + 3 = 2; -1 gives 1; -3 gives -4 + 3 = -1, raised to
// 0. With count 0 it returns 0, so callers must pass a non-empty list.
std::size_t result::pick(std::int64_t ordinal, std::size_t count) {
  auto n = static_cast<std::int64_t>(count);
  // Further below than the list reaches (checked first: ordinal - 1 would
  // overflow for the most negative ordinal): the first candidate.
  if (ordinal < -n) return 0;
  std::int64_t index = std::min(ordinal - 1, n - 1);
  if (index < 0) index += n;
  // Further below than the list reaches: the first candidate.
  return static_cast<std::size_t>(std::max<std::int64_t>(index, 0));
}

RecordPtr DOMStrategy::resolve(const Record& instr, const ListPtr& dom_elements,
                               const ListPtr& text_elements) const {
  // A present null is not read as absent here: get_text refuses it.
  const Text action = get_text(instr, U"action");
  const Text target = get_text(instr, U"target");
  // A lambda, so the ordinal is read, and a wrong kind reported, only for the actions that use it.
  auto ordinal = [&] {
    const Value* v = instr.find(U"ordinal");
    return v ? ordinal_value(*v) : std::int64_t{1};
  };
  const ListPtr texts = or_empty(text_elements);
  // Exact action names are tested in a fixed order; any name not listed falls through to element
  // resolution.
  if (action == U"verify_spatial_text")
    return resolve_verify_spatial_text(target, get_text(instr, U"value"), texts, dom_elements);
  if (action == U"extract_text_spatial")
    return resolve_extract_spatial_text(target, texts, dom_elements, ordinal());
  if (action == U"find_text") return resolve_find_text(target, texts);
  if (action == U"find_exact_text") return resolve_find_exact_text(target, texts);
  if (action == U"verify_present" || action == U"verify_visible" ||
      action == U"verify_enabled" || action == U"verify_disabled")
    return resolve_verify(action, target, dom_elements);
  if (action == U"verify_text_present" || action == U"verify_text_visible")
    return resolve_verify_text(action, target, texts);
  return resolve_element(action, target, ordinal(), dom_elements, texts);
}

RecordPtr DOMStrategy::resolve_element(TextView action, TextView target, std::int64_t ordinal,
                                       const ListPtr& dom_elements,
                                       const ListPtr& text_elements) const {
  // When nothing suits the action, the filter returns every element rather than none.
  const ListPtr eligible = filter_by_action(action, dom_elements);
  // Type words go first, then case and separators. "E-mail input" becomes "E-mail", then "e mail".
  const Text scoring = match::normalise_target(strip_type_descriptors(target));
  // The `_label` attribute takes part only for "type" steps.
  const bool labels = action == U"type";

  // Visibility of every eligible element first; the contains test runs on
  // the visible ones, and on the hidden ones only when no visible one passes.
  const std::size_t n = eligible->size();
  // Visibility is read once per element, before matching, so the hidden-element pass below reuses
  // it.
  std::vector<char> visible(n);
  for (std::size_t i = 0; i < n; ++i)
    visible[i] = fields::flag(fields::descriptor((*eligible)[i]), U"is_visible");
  std::vector<Value> matched;
  for (std::size_t i = 0; i < n; ++i)
    if (visible[i] && match::contains(scoring, *(*eligible)[i].as_record(), labels))
      matched.push_back((*eligible)[i]);
  // Hidden elements count only when no visible element passes the contains test.
  if (matched.empty()) {
    for (std::size_t i = 0; i < n; ++i)
      if (!visible[i] && match::contains(scoring, *(*eligible)[i].as_record(), labels))
        matched.push_back((*eligible)[i]);
  }
  // Only "extract_text" falls back to the text descriptors, and only to visible ones. Labels are
  // not searched there.
  if (matched.empty() && action == U"extract_text" && text_elements && !text_elements->empty()) {
    std::vector<Value> shown;
    for (const Value& v : text_elements->items)
      if (fields::flag(fields::descriptor(v), U"is_visible")) shown.push_back(v);
    for (const Value& v : shown)
      if (match::contains(scoring, *v.as_record(), false)) matched.push_back(v);
  }
  if (matched.empty()) return not_found();

  // Exact matches narrow the choice. When there are none, every contains match stays a candidate.
  std::vector<Value> candidates;
  for (const Value& v : matched)
    if (match::exact(scoring, *v.as_record(), labels)) candidates.push_back(v);
  if (candidates.empty()) candidates = std::move(matched);

  // A positive ordinal picks by reading position. Zero or a negative one picks by text length,
  // shortest first, so ordinal 0 chooses the longest text.
  if (ordinal > 0) {
    // Top to bottom, then left to right, compared as the pair (y, x).
    struct Keyed {
      double y, x;
      Value v;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(candidates.size());
    for (Value& v : candidates) {
      // A missing box or coordinate reads as 0, so such candidates sort as if they stood at the
      // page's top-left corner.
      const Record* box = fields::record(*v.as_record(), U"bounding_box");
      keyed.push_back({fields::coordinate_or(box, U"y", 0), fields::coordinate_or(box, U"x", 0),
                       std::move(v)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      // Candidates with equal (y, x) keep their matched order because the sort is stable.
      return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) candidates[i] = std::move(keyed[i].v);
  } else {
    order_by_text_length(candidates);
  }
  // `candidates` is non-empty here, since `matched` was checked just above.
  Value chosen = candidates[result::pick(ordinal, candidates.size())];
  return make_record({{U"resolved", true},
                      {U"confidence", 1.0},
                      {U"element", chosen},
                      {U"candidates", list_of(std::move(candidates))}});
}

// The result is the shortest visible-or-not text containing the target. The ordinal is not
// consulted.
RecordPtr DOMStrategy::resolve_find_text(TextView target, const ListPtr& text_elements) const {
  const Text t = text::lower(target);
  std::vector<Value> matches;
  for (const Value& v : text_elements->items)
    if (text_contains(t, fields::descriptor(v))) matches.push_back(v);
  if (matches.empty()) return not_found();
  order_by_text_length(matches);
  Value first = matches.front();
  return make_record({{U"resolved", true},
                      {U"confidence", 1.0},
                      {U"element", first},
                      {U"candidates", list_of(std::move(matches))}});
}

RecordPtr DOMStrategy::resolve_find_exact_text(TextView target,
                                               const ListPtr& text_elements) const {
  const Text t = text::lower(target);
  std::vector<Value> exact, partial;
  for (const Value& v : text_elements->items)
    if (text_equals(t, fields::descriptor(v))) exact.push_back(v);
  for (const Value& v : text_elements->items)
    if (text_contains(t, *v.as_record())) partial.push_back(v);
  // Without an exact match the step is unresolved, but the contains matches are still returned,
  // shortest first.
  if (exact.empty()) {
    order_by_text_length(partial);
    return make_record({{U"resolved", false},
                        {U"confidence", 0.0},
                        {U"element", nullptr},
                        {U"candidates", list_of(std::move(partial))}});
  }
  Value first = exact.front();
  // Exact matches come first in list order, followed by the contains matches in list order.
  exact.insert(exact.end(), partial.begin(), partial.end());
  return make_record({{U"resolved", true},
                      {U"confidence", 1.0},
                      {U"element", first},
                      {U"candidates", list_of(std::move(exact))}});
}

RecordPtr DOMStrategy::resolve_verify(TextView action, TextView target,
                                      const ListPtr& dom_elements) const {
  // An action other than the four checks ends as a KeyError before any element is read.
  enum { Present, Visible, Enabled, Disabled } check;
  if (action == U"verify_present") check = Present;
  else if (action == U"verify_visible") check = Visible;
  else if (action == U"verify_enabled") check = Enabled;
  else if (action == U"verify_disabled") check = Disabled;
  else throw KeyError(Text(action));

  const Text scoring = match::normalise_target(strip_type_descriptors(target));
  std::vector<Value> matched;
  for (const Value& v : dom_elements->items)
    if (match::contains(scoring, fields::descriptor(v), false)) matched.push_back(v);
  order_by_text_length(matched);
  if (matched.empty()) return result::not_verified();

  const Value best = matched.front();
  const bool visible = fields::flag(*best.as_record(), U"is_visible");
  const bool enabled = fields::flag(*best.as_record(), U"is_enabled");
  // "Present" holds once anything matched. "Disabled" is simply the negation of the is_enabled
  // flag.
  const bool verified = check == Present   ? true
                        : check == Visible ? visible
                        : check == Enabled ? enabled
                                           : !enabled;
  return make_record(
      {{U"resolved", true},
       {U"verified", verified},
       {U"confidence", 1.0},
       {U"element", best},
       {U"state", make_record({{U"present", true}, {U"visible", visible}, {U"enabled", enabled}})},
       {U"candidates", list_of(std::move(matched))}});
}

RecordPtr DOMStrategy::resolve_verify_text(TextView action, TextView target,
                                           const ListPtr& text_elements) const {
  bool want_visible;
  // "Present" is verified by any match. "Visible" also needs the shortest match to be flagged
  // visible.
  if (action == U"verify_text_present") want_visible = false;
  else if (action == U"verify_text_visible") want_visible = true;
  else throw KeyError(Text(action));

  const Text t = text::lower(target);
  std::vector<Value> matched;
  for (const Value& v : text_elements->items)
    if (text_contains(t, fields::descriptor(v))) matched.push_back(v);
  order_by_text_length(matched);
  if (matched.empty()) return result::not_verified();

  const Value best = matched.front();
  const bool visible = fields::flag(*best.as_record(), U"is_visible");
  return make_record({{U"resolved", true},
                      {U"verified", want_visible ? visible : true},
                      {U"confidence", 1.0},
                      {U"element", best},
                      {U"state", make_record({{U"present", true}, {U"visible", visible}})},
                      {U"candidates", list_of(std::move(matched))}});
}

// ---- fields read --------------------------------------------------------------

FieldsPlan fields_read(TextView action) {
  using A = FieldsRead::Attributes;
  // Each branch mirrors a path of `resolve`. A resolver that starts reading another key must name
  // it here, or a projection built from this plan would drop it and change results.
  FieldsPlan p;
  // The spatial resolvers read text, tag, xpath and box on both lists, and aria-label only on the
  // interactable descriptors.
  if (action == U"verify_spatial_text" || action == U"extract_text_spatial") {
    for (FieldsRead* f : {&p.dom, &p.text}) {
      f->text = f->tag = f->xpath = f->bounding_box = true;
    }
    p.dom.attributes = A::AriaLabel;
    return p;
  }
  if (action == U"find_text" || action == U"find_exact_text") {
    p.text.text = true;
    return p;
  }
  if (action == U"verify_text_present" || action == U"verify_text_visible") {
    p.text.text = p.text.is_visible = true;
    return p;
  }
  if (action == U"verify_present" || action == U"verify_visible" ||
      action == U"verify_enabled" || action == U"verify_disabled") {
    p.dom.text = p.dom.is_visible = p.dom.is_enabled = true;
    p.dom.attributes = A::Search;
    return p;
  }
  // This is the `resolve_element` path. The box is read for the position ordering, and the search
  // attributes for the contains and exact tests; "role" is among them for the "type" filter.
  p.dom.text = p.dom.is_visible = p.dom.bounding_box = true;
  p.dom.attributes = A::Search;
  // "type" and "select" add the tag (and, for "type", the editable flag) that `filter_by_action`
  // tests.
  if (action == U"type") p.dom.tag = p.dom.is_editable_field = true;
  if (action == U"select") p.dom.tag = true;
  // Text descriptors are read only for the "extract_text" fallback, including boxes, since they
  // can become candidates that are sorted by position.
  if (action == U"extract_text") {
    p.text.text = p.text.is_visible = p.text.bounding_box = true;
    p.text.attributes = A::Search;
  }
  return p;
}

bool attribute_read(FieldsRead::Attributes mode, TextView name) {
  switch (mode) {
    case FieldsRead::Attributes::None: return false;
    case FieldsRead::Attributes::AriaLabel: return name == U"aria-label";
    // These are the attribute names the matching reads: the match attributes, class, id, every
    // "data-" name (whose words are searched), and role for the "type" filter.
    case FieldsRead::Attributes::Search:
      return text::starts_with(name, U"data-") || name == U"class" || name == U"id" ||
             name == U"role" ||
             std::find(match_attributes().begin(), match_attributes().end(), name) !=
                 match_attributes().end();
  }
  // This is reached only for a value outside the enum's three members.
  return false;
}

}  // namespace qv::textlocator
