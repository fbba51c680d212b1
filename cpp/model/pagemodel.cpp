#include "model/pagemodel.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "common/vocabulary.hpp"
#include "spatial/gridlocator.hpp"
#include "spatial/layoutgrid.hpp"
#include "strategies/textlocator.hpp"
#include "strategies/textlocator_fields.hpp"

namespace qv::model {

namespace {

bool word_char(char32_t c) { return c == U'_' || !(text::is_space(c) || (c < 128 && !std::isalnum(static_cast<int>(c)))); }

// `needle` at `at` in `hay` with no word character on either side.
bool whole_word_at(TextView hay, std::size_t at, std::size_t len) {
  if (at > 0 && word_char(hay[at - 1])) return false;
  const std::size_t end = at + len;
  return end >= hay.size() || !word_char(hay[end]);
}

bool contains_words(TextView hay, TextView needle) {
  for (std::size_t at = hay.find(needle); at != TextView::npos; at = hay.find(needle, at + 1))
    if (whole_word_at(hay, at, needle.size())) return true;
  return false;
}

// The document path up to and including its last table-row step
// ("/html[1]/body[1]/table[1]/tbody[1]/tr[2]"), or empty when the element
// is in no table row.
TextView table_row_of(TextView xpath) {
  const std::size_t at = xpath.rfind(U"/tr[");
  if (at == TextView::npos) return {};
  const std::size_t end = xpath.find(U'/', at + 1);
  return xpath.substr(0, end);
}

const Record& element_of(const Record& entry) { return *entry.at(U"element").record(); }

// Whether two descriptors stand in one row: one table row when both are
// in a table row, else boxes that overlap vertically (as RowOf reads
// matrix entries).
bool in_one_row(const Record& a, const Record& b) {
  const TextView ra = table_row_of(text_view_or_null(a, U"xpath"));
  const TextView rb = table_row_of(text_view_or_null(b, U"xpath"));
  if (!ra.empty() && !rb.empty()) return ra == rb;
  const Record* p = get_record(a, U"bounding_box");
  const Record* q = get_record(b, U"bounding_box");
  if (!p || !q) return false;
  const auto [ay, ay2] = layoutgrid::vertical_extent(*p);
  const auto [by, by2] = layoutgrid::vertical_extent(*q);
  return ay < by2 && by < ay2;
}

// A number of a box record (x, y, width, height), 0 when the box or the
// number is missing.
double box_at(const Record* box, TextView key) {
  const Value* n = box ? box->find(key) : nullptr;
  return n && n->is_number() ? n->number() : 0.0;
}

// Whether two descriptors are one element listed twice (by two sources):
// one path, and one box as read to the pixel (a source rounds its boxes).
// Two elements at one path in two shadow trees have boxes of their own.
bool same_element(const Record& a, const Record& b) {
  const TextView path = text_view_or_null(a, U"xpath");
  if (path.empty() || path != text_view_or_null(b, U"xpath")) return false;
  const Record* x = get_record(a, U"bounding_box");
  const Record* y = get_record(b, U"bounding_box");
  if (!x || !y) return x == y;
  for (TextView k : {TextView(U"x"), TextView(U"y"), TextView(U"width"), TextView(U"height")}) {
    const Value* p = x->find(k);
    const Value* q = y->find(k);
    if (!p || !q || !p->is_number() || !q->is_number() || std::abs(p->number() - q->number()) >= 1.0)
      return false;
  }
  return true;
}

// The top and bottom of an entry's box.
std::pair<double, double> vertical_extent(const Record& entry) {
  const Record& pos = *entry.at(U"position").record();
  return {pos.at(U"y").number(), pos.at(U"y2").number()};
}

// The relations that read along a row.
bool row_relation(TextView relation) {
  return relation == U"next_to" || relation == U"left" || relation == U"right";
}

// `target` with its relation phrase `from` (any case) replaced by `to`.
Text with_relation(TextView target, TextView from, TextView to) {
  const Text lower = text::lower(target);
  const std::size_t at = lower.find(from);
  if (at == Text::npos) return Text(target);
  return Text(target.substr(0, at)) + Text(to) + Text(target.substr(at + from.size()));
}

Text with_article(TextView noun) {
  const bool vowel = !noun.empty() && Text(U"aeiou").find(noun[0]) != Text::npos;
  return (vowel ? U"an " : U"a ") + Text(noun);
}

RecordPtr instruction_for(TextView target) { return make_record({{U"target", Value(Text(target))}}); }

// Kinds of element as a step names them, read as a person means them. The
// layout resolver knows some of these words with a narrower or wider
// meaning ("field" is its "input", which takes in checkboxes but not a
// field drawn with a div) and others not at all ("checkbox" it would look
// for as words, find none, and answer with whatever stands there). For
// these, the model narrows the matrix to the kind itself and hands the
// resolver the target without the word.
bool is_field(const Record& el, TextView tag, TextView type, TextView role) {
  if (role == U"textbox" || role == U"searchbox" || role == U"combobox") return true;
  if (get_truthy(el, U"is_editable_field", false) || tag == U"textarea") return true;
  static const TextView kNotText[] = {U"checkbox", U"radio",  U"button", U"submit", U"reset",
                                      U"image",    U"file",   U"hidden", U"range",  U"color"};
  return tag == U"input" && std::find(std::begin(kNotText), std::end(kNotText), type) == std::end(kNotText);
}
bool is_checkbox(const Record&, TextView tag, TextView type, TextView role) {
  return role == U"checkbox" || role == U"switch" || (tag == U"input" && type == U"checkbox");
}
bool is_radio(const Record&, TextView tag, TextView type, TextView role) {
  return role == U"radio" || (tag == U"input" && type == U"radio");
}

bool is_textarea(const Record& el, TextView tag, TextView, TextView role) {
  if (tag == U"textarea") return true;
  const Record* attrs = get_record(el, U"attributes");
  return role == U"textbox" && attrs && text::lower(get_text_or_null(*attrs, U"aria-multiline")) == U"true";
}

bool is_list(const Record&, TextView tag, TextView, TextView role);

struct Kind {
  TextView word;
  bool (*is)(const Record& element, TextView tag, TextView type, TextView role);
};
constexpr Kind kKinds[] = {
    {U"field", is_field},       {U"input", is_field},    {U"textbox", is_field},
    {U"box", is_field},         {U"checkbox", is_checkbox}, {U"switch", is_checkbox},
    {U"radio", is_radio},       {U"dropdown", is_list},   {U"textarea", is_textarea},
};

// The target with a kind written in two words as one: "text box", "text
// field" and "text input" read "textbox"; "text area" reads "textarea".
Text joined_kinds(TextView target) {
  const std::vector<TextView> words = text::split(target);
  std::vector<Text> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Text next = i + 1 < words.size() ? text::lower(words[i + 1]) : Text();
    if (text::lower(words[i]) == U"text" && (next == U"box" || next == U"field" || next == U"input")) {
      out.emplace_back(U"textbox");
      ++i;
    } else if (text::lower(words[i]) == U"text" && next == U"area") {
      out.emplace_back(U"textarea");
      ++i;
    } else {
      out.emplace_back(words[i]);
    }
  }
  return text::join(std::vector<TextView>(out.begin(), out.end()), U" ");
}

// The first kind word of the target before its relation phrase (the
// anchor's words are the anchor's), and which word it is.
std::pair<const Kind*, std::size_t> kind_named(TextView lower_target) {
  const std::vector<TextView> words = text::split(lower_target);
  std::size_t end = words.size();
  for (std::size_t i = 0; i < words.size() && end == words.size(); ++i)
    for (const auto& r : vocabulary::kRelations) {
      const std::vector<TextView> phrase = text::split(r.phrase);
      if (i + phrase.size() <= words.size() &&
          std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) {
        end = i;
        break;
      }
    }
  for (std::size_t i = 0; i < end; ++i)
    for (const Kind& k : kKinds)
      if (words[i] == k.word) return {&k, i};
  return {nullptr, 0};
}

// `words` without the stop words at their front ("the cog" -> "cog").
Text without_stop_words(TextView words) {
  std::vector<TextView> split = text::split(words);
  std::size_t i = 0;
  while (i < split.size() && std::any_of(vocabulary::kStopWords.begin(), vocabulary::kStopWords.end(),
                                         [&](vocabulary::Word w) { return text::lower(split[i]) == w; }))
    ++i;
  return text::join(std::vector<TextView>(split.begin() + static_cast<std::ptrdiff_t>(i), split.end()), U" ");
}

// "the last Add": the words after "last", when a word follows it.
std::optional<Text> after_last(TextView target) {
  const Text rest = without_stop_words(target);
  std::vector<TextView> words = text::split(rest);
  if (words.size() < 2 || text::lower(words.front()) != U"last") return std::nullopt;
  words.erase(words.begin());
  return text::join(words, U" ");
}

// "Security tab", "tab Security": the other words, when "tab" ends or
// starts the target (after stop words) and others remain.
std::optional<Text> before_tab_word(TextView target) {
  const Text rest = without_stop_words(target);
  std::vector<TextView> words = text::split(rest);
  if (words.size() < 2) return std::nullopt;
  if (text::lower(words.back()) == U"tab") words.pop_back();
  else if (text::lower(words.front()) == U"tab") words.erase(words.begin());
  else return std::nullopt;
  return text::join(words, U" ");
}

// The target's words without the `skip`-th.
Text without_word(TextView target, std::size_t skip) {
  std::vector<TextView> words = text::split(target);
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(skip));
  return text::join(words, U" ");
}

// Whether a descriptor is of a kind (`is`: is_field, is_checkbox, ...).
bool element_is(const Record& el, bool (*is)(const Record&, TextView, TextView, TextView)) {
  const Record* attrs = get_record(el, U"attributes");
  const Text role = attrs ? text::lower(get_text_or_null(*attrs, U"role")) : Text();
  const Text type = attrs ? text::lower(get_text_or_null(*attrs, U"type")) : Text();
  return is(el, get_text_or_null(el, U"tag"), type, role);
}

bool of_kind(const Record& entry, const Kind& kind) { return element_is(element_of(entry), kind.is); }

// A refusal: the step names something, but not what a person would act
// on; `why` says what stands there instead.
RecordPtr refusal(Text why) {
  RecordPtr out = gridlocator::failure_result();
  out->set(U"refused", Value(true));
  out->set(U"why", Value(std::move(why)));
  return out;
}

// A result that chose `element` (a view record) for the reason `why`, as
// the resolvers' own results read.
RecordPtr chosen_one(const Value& element, Text why) {
  RecordPtr out = gridlocator::failure_result();
  out->set(U"resolved", Value(true));
  out->set(U"confidence", Value(1.0));
  out->set(U"element", element);
  if (!why.empty()) out->set(U"why", Value(std::move(why)));
  return out;
}

bool anchor_only(const Record& entry) {
  const Value* v = entry.find(U"is_anchor_only");
  return v && v->truthy();
}

bool decorative(char32_t c) {
  switch (c) {
    case U'\u25B2': case U'\u25BC': case U'\u25B3': case U'\u25BD': case U'\u25B4':
    case U'\u25BE': case U'\u25B5': case U'\u25BF': case U'\u25B6': case U'\u25C0':
    case U'\u25B8': case U'\u25C2': case U'\u2191': case U'\u2193': case U'\u2195':
    case U'\u21C5': case U'\u2B06': case U'\u2B07': case U'\u00D7': case U'\u2715':
    case U'\u2716': case U'\u2A2F': case U'\u203A': case U'\u2039': case U'\u00BB':
    case U'\u00AB': case U'\u2192': case U'\u2190':
      return true;
    default:
      return false;
  }
}

// What a person would not read as part of the words at either end.
TextView trimmed_for_reading(TextView t) {
  for (bool changed = true; changed;) {
    changed = false;
    const TextView stripped = text::strip(t);
    if (stripped.size() != t.size()) t = stripped, changed = true;
    while (!t.empty() && decorative(t.front())) t.remove_prefix(1), changed = true;
    while (!t.empty() && (decorative(t.back()) || t.back() == U':' || t.back() == U'*' ||
                          t.back() == U'\u2026'))
      t.remove_suffix(1), changed = true;
    // Three dots or more end a text as the ellipsis does ("Search...");
    // one dot stays ("Inc.").
    if (t.size() > 3 && t.substr(t.size() - 3) == U"...") {
      while (!t.empty() && t.back() == U'.') t.remove_suffix(1);
      changed = true;
    }
  }
  return t;
}

// The names a person reads an element by, besides its text.
constexpr TextView kReadNames[] = {U"aria-label", U"_label", U"placeholder", U"alt"};

// `t` with each run of white space that holds a line break or tab as one
// space: a control's words broken over lines ("Sign<br>in") read as one
// line.
Text on_one_line(TextView t) {
  Text out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    std::size_t j = i;
    bool broken = false;
    while (j < t.size() && (t[j] == U' ' || t[j] == U'\n' || t[j] == U'\r' || t[j] == U'\t'))
      broken = broken || t[j] != U' ', ++j;
    if (j > i) {
      if (broken) out += U' ';
      else out.append(t.substr(i, j - i));
      i = j;
    } else {
      out += t[i++];
    }
  }
  return out;
}

// A copy of a descriptor with its text and names read as a person reads
// them, or nullptr when reading changes none of them. With `one_line`, a
// line break inside them reads as a space (a control's name; not a list's
// options).
RecordPtr read_copy(const Record& d, bool spaced, const Text* name, bool one_line) {
  // (a list's text is its options, one a line)
  one_line = one_line && text_view_or_null(d, U"tag") != U"select";
  auto read = [&](const Value* v) -> std::optional<Text> {
    if (!v || !v->is_text()) return std::nullopt;
    const bool lines = one_line && v->as_text().find_first_of(U"\n\r\t") != TextView::npos;
    if (!lines && reads_as_written(v->as_text(), spaced)) return std::nullopt;
    Text r = read_as_person(v->as_text(), spaced);
    if (lines) r = on_one_line(r);
    if (r == v->as_text()) return std::nullopt;
    return r;
  };
  std::optional<Text> text = read(d.find(U"text"));
  const Value* attrs_value = d.find(U"attributes");
  const Record* attrs = attrs_value && attrs_value->is_record() ? attrs_value->as_record().get() : nullptr;
  RecordPtr new_attrs;
  if (attrs)
    for (TextView key : kReadNames)
      if (std::optional<Text> r = read(attrs->find(key))) {
        if (!new_attrs) new_attrs = std::make_shared<Record>(*attrs);
        new_attrs->set(key, Value(std::move(*r)));
      }
  if (name && attrs) {
    // The page's name for the control, where its descriptor carries none
    // (a select named by label[for], a checkbox inside its label).
    // A name that is only the field's own placeholder adds nothing: the
    // placeholder names it already, below a label (the field labelled
    // Name before the one whose placeholder reads Name).
    const Value* aria = attrs->find(U"aria-label");
    const Value* placeholder = attrs->find(U"placeholder");
    const bool only_placeholder =
        placeholder && placeholder->is_text() && text::strip(placeholder->as_text()) == text::strip(*name);
    if (!only_placeholder && (!aria || !aria->is_text() || text::strip(aria->as_text()).empty())) {
      if (!new_attrs) new_attrs = std::make_shared<Record>(*attrs);
      new_attrs->set(U"aria-label", Value(read_as_person(*name, spaced)));
    }
  }
  if (!text && !new_attrs) return nullptr;
  auto copy = std::make_shared<Record>(d);
  if (text) copy->set(U"text", Value(std::move(*text)));
  if (new_attrs) copy->set(U"attributes", Value(new_attrs));
  return copy;
}

}  // namespace

// One entry's side of same_row, read once for comparing it with many:
// other entries, or the descriptors entries would be made of.
class RowOf {
 public:
  explicit RowOf(const Record& entry)
      : entry_(entry), row_(table_row_of(text_view_or_null(element_of(entry), U"xpath"))) {}
  bool holds(const Record& other) const {
    return holds(text_view_or_null(element_of(other), U"xpath"),
                 [&] { return vertical_extent(other); });
  }
  // As holds(), for the entry a placed descriptor would make.
  bool holds_descriptor(const Record& d) const {
    return holds(text_view_or_null(d, U"xpath"),
                 [&] { return layoutgrid::vertical_extent(*d.at(U"bounding_box").record()); });
  }

 private:
  template <class Extent>
  bool holds(TextView xpath, Extent&& extent) const {
    const TextView row = table_row_of(xpath);
    if (!row_.empty() && !row.empty()) return row_ == row;
    if (!extent_) extent_ = vertical_extent(entry_);
    const auto [ay, ay2] = *extent_;
    const auto [by, by2] = extent();
    return ay < by2 && by < ay2;
  }

  const Record& entry_;
  TextView row_;
  mutable std::optional<std::pair<double, double>> extent_;
};

Text read_as_person(TextView in, bool spaced) {
  Text out;
  out.reserve(in.size());
  for (char32_t c : in) {
    switch (c) {
      case U'\u2018': case U'\u2019': case U'\u201A': case U'\u201B': case U'\u2032':
        out += U'\'';
        continue;
      case U'\u201C': case U'\u201D': case U'\u201E': case U'\u201F': case U'\u2033':
        out += U'"';
        continue;
      case U'\u2010': case U'\u2011': case U'\u2012': case U'\u2013': case U'\u2014':
      case U'\u2015': case U'\u2212':
        out += spaced ? U' ' : U'-';
        continue;
      case U'\u200B': case U'\u200C': case U'\u200D': case U'\u2060': case U'\uFEFF':
      case U'\u00AD':
        continue;
      default:
        break;
    }
    if (c > 0x7F && text::is_space(c)) c = U' ';
    if (spaced && (c == U'-' || c == U'_')) c = U' ';
    text::append_folded(c, out);
  }
  // A text that is only glyphs ("\u00D7" on a close button) keeps them.
  const TextView words = trimmed_for_reading(out);
  return words.empty() ? out : Text(words);
}

bool reads_as_written(TextView t, bool spaced) {
  // Plain ASCII folds to itself, so only a hyphen or underscore (when
  // spaced) or what reading trims at the ends changes such a text.
  for (char32_t c : t)
    if (c >= 0x80 || (spaced && (c == U'-' || c == U'_'))) return false;
  const TextView words = trimmed_for_reading(t);
  return words.size() == t.size() || words.empty();
}

const ListPtr& PageModel::dom_view(bool spaced) {
  ListPtr& view = dom_views_[spaced];
  if (!view) view = read_view(dom_, spaced, true);
  return view;
}

const ListPtr& PageModel::text_view(bool spaced) {
  ListPtr& view = text_views_[spaced];
  if (!view) view = read_view(text_, spaced, false);
  return view;
}

ListPtr PageModel::read_view(const ListPtr& descriptors, bool spaced, bool one_line) {
  auto view = make_list();
  view->items.reserve(descriptors->size());
  for (const Value& v : descriptors->items) {
    const Text* name = nullptr;
    if (v.is_record())
      if (auto it = names_.find(v.as_record().get()); it != names_.end()) name = &it->second;
    RecordPtr copy = v.is_record() ? read_copy(*v.as_record(), spaced, name, one_line) : nullptr;
    if (!copy) {
      view->push_back(v);
      continue;
    }
    original_.emplace(copy.get(), v);
    view->push_back(Value(copy));
  }
  return view;
}

void PageModel::to_descriptors(Record& result) const {
  auto original = [&](const Value& v) -> const Value* {
    if (!v.is_record()) return nullptr;
    auto it = original_.find(v.as_record().get());
    return it == original_.end() ? nullptr : &it->second;
  };
  auto text_of = [](const Value& d) { return Text(text::strip(get_text_or_null(*d.record(), U"text"))); };
  if (Value* el = result.find(U"element")) {
    if (const Value* o = original(*el)) {
      // A text read from the chosen element is the page's, not the reading.
      const Text read = text_of(*el);
      if (Value* x = result.find(U"extracted"); x && x->is_text() && x->as_text() == read)
        *x = Value(text_of(*o));
      if (Value* st = result.find(U"state"); st && st->is_record())
        if (Value* a = st->as_record()->find(U"actual"); a && a->is_text() && a->as_text() == read)
          *a = Value(text_of(*o));
      *el = *o;
    }
  }
  if (Value* c = result.find(U"candidates"); c && c->is_list())
    for (Value& v : c->as_list()->items)
      if (const Value* o = original(v)) v = *o;
  if (Value* a = result.find(U"ambiguous"); a && a->is_list())
    for (Value& item : a->as_list()->items)
      if (Value* el = item.as_record()->find(U"element"))
        if (const Value* o = original(*el)) *el = *o;
}

bool same_row(const Record& a, const Record& b) { return RowOf(a).holds(b); }

bool is_text_action(TextView action) {
  static const TextView kText[] = {U"find_text",           U"find_exact_text",
                                   U"verify_text_present", U"verify_text_visible",
                                   U"verify_spatial_text", U"extract_text_spatial"};
  return std::find(std::begin(kText), std::end(kText), action) != std::end(kText);
}

bool is_acting_action(TextView action) {
  return action == U"click" || action == U"type" || action == U"select" || action == U"hover" ||
         action == U"extract_text";
}

bool is_state_action(TextView action) {
  return action == U"verify_present" || action == U"verify_visible" ||
         action == U"verify_enabled" || action == U"verify_disabled";
}

bool is_relational(TextView target) {
  const Text lower = text::lower(target);
  for (const auto& r : vocabulary::kRelations)
    if (contains_words(lower, r.phrase)) return true;
  return false;
}

Text layout_target(TextView target, std::int64_t ordinal) {
  if (ordinal <= 1) return Text(target);
  const Text lower = text::lower(target);
  const std::vector<TextView> words = text::split(lower);
  for (const auto& o : vocabulary::kOrdinals)
    if (std::find(words.begin(), words.end(), o.word) != words.end()) return Text(target);
  for (const auto& o : vocabulary::kOrdinals)
    if (o.rank == ordinal) return Text(o.word) + U" " + Text(target);
  return Text(target);
}

RecordPtr state_result(TextView action, const Record& layout_result) {
  const Value& element = layout_result.at(U"element");
  const Record& el = *element.record();
  const bool visible = get_truthy(el, U"is_visible", false);
  const bool enabled = get_truthy(el, U"is_enabled", false);
  bool verified = true;
  if (action == U"verify_visible") verified = visible;
  if (action == U"verify_enabled") verified = enabled;
  if (action == U"verify_disabled") verified = !enabled;
  const Value* candidates = layout_result.find(U"candidates");
  return make_record({{U"resolved", Value(true)},
                      {U"verified", Value(verified)},
                      {U"confidence", Value(1.0)},
                      {U"element", element},
                      {U"state", Value(make_record({{U"present", Value(true)},
                                                    {U"visible", Value(visible)},
                                                    {U"enabled", Value(enabled)}}))},
                      {U"candidates", candidates ? *candidates : Value(make_list())}});
}

PageModel::PageModel(ListPtr dom_elements, ListPtr text_elements,
                     std::unordered_map<const Record*, Text> control_names, Text base_url,
                     std::unordered_map<Text, Value> select_options, std::pair<double, double> scroll)
    : dom_(dom_elements ? std::move(dom_elements) : make_list()),
      text_(text_elements ? std::move(text_elements) : make_list()),
      names_(std::move(control_names)),
      base_url_(std::move(base_url)),
      options_(std::make_shared<const std::unordered_map<Text, Value>>(std::move(select_options))),
      scroll_(scroll) {}

PageModel PageModel::with_text_runs(const List& runs) const {
  auto texts = std::make_shared<List>(*text_);
  for (const Value& run : runs.items) texts->push_back(run);
  PageModel out(dom_, std::move(texts), names_, base_url_, {}, scroll_);
  out.options_ = options_;
  return out;
}

PageModel PageModel::within(const std::vector<Text>& paths) const {
  auto under = [&](const Value& v) {
    if (!v.is_record()) return false;
    const TextView at = text_view_or_null(*v.as_record(), U"xpath");
    return std::any_of(paths.begin(), paths.end(), [&](const Text& p) {
      return !p.empty() && text::starts_with(at, p) && (at.size() == p.size() || at[p.size()] == U'/');
    });
  };
  auto narrowed = [&](const ListPtr& from) {
    auto out = make_list();
    for (const Value& v : from->items)
      if (under(v)) out->push_back(v);
    return out;
  };
  PageModel out(narrowed(dom_), narrowed(text_), names_, base_url_, {}, scroll_);
  out.options_ = options_;
  return out;
}

const Value* PageModel::select_options(TextView path) const {
  auto it = options_->find(Text(path));
  return it == options_->end() || it->second.is_null() ? nullptr : &it->second;
}

const std::vector<layoutgrid::Place>& PageModel::placement() {
  if (!placement_) placement_ = layoutgrid::placement(*dom_view(true), *text_view(true));
  return *placement_;
}

const ListPtr& PageModel::matrix() {
  if (!matrix_) matrix_ = layoutgrid::entries(placement(), nullptr);
  return matrix_;
}

RecordPtr PageModel::find_anchor(TextView anchor_text, const AnchorsTaken& taken) {
  if (matrix_) {
    if (taken.empty()) return gridlocator::MatrixResolver(matrix_).find_anchor(anchor_text);
    auto rest = make_list();
    for (const Value& v : matrix_->items)
      if (!taken.count(&element_of(*v.as_record()))) rest->push_back(v);
    return gridlocator::MatrixResolver(rest).find_anchor(anchor_text);
  }
  // Every pass of the resolver's search reads a text or name that is the
  // anchor's words or begins with them; entries are made for those alone.
  const Text lower = text::lower(anchor_text);
  auto begins = [&](const Value* v) {
    if (!v || v->is_null()) return false;
    if (!v->is_text()) return true;  // the resolver says what is wrong with it
    const Text& t = v->as_text();
    if (t.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i)
      if (text::lower(t[i]) != lower[i]) return false;
    return true;
  };
  auto could_be = [&](const Record& d, bool) {
    if (taken.count(&d)) return false;
    if (begins(d.find(U"text"))) return true;
    const Value* attrs = d.find(U"attributes");
    if (!attrs) return false;
    if (!attrs->is_record()) return true;  // (null too: the resolver refuses it)
    for (TextView name : {U"aria-label", U"_label", U"placeholder"})
      if (begins(attrs->as_record()->find(name))) return true;
    return false;
  };
  return gridlocator::MatrixResolver(layoutgrid::entries(placement(), could_be)).find_anchor(anchor_text);
}

std::vector<RecordPtr> PageModel::anchors_alike(TextView anchor_text) {
  std::vector<RecordPtr> out;
  AnchorsTaken taken;
  Text reads;
  // (a bound: a list of a hundred rows that each read "Bob" is read to its
  // first dozen, which is enough to know the step must say which)
  for (int i = 0; i < 12; ++i) {
    RecordPtr next = find_anchor(anchor_text, taken);
    if (!next) break;
    // (alike: the same text and the same words to search, so found on the
    // same pass of the resolver: a label's "Email" and a field the label
    // names are not alike)
    const Text read = text::lower(text::strip(get_text_or_null(element_of(*next), U"text"))) + U"\n" +
                      text::lower(text::strip(get_text_or_null(*next, U"searchable")));
    if (!out.empty() && read != reads) break;
    reads = read;
    taken.insert(&element_of(*next));
    // (a button is listed as a control and as a text: one anchor)
    if (std::any_of(out.begin(), out.end(),
                    [&](const RecordPtr& a) { return same_element(element_of(*a), element_of(*next)); }))
      continue;
    out.push_back(std::move(next));
    if (out.size() == 1 && !another_reads_as(element_of(*out.front()))) break;
  }
  return out;
}

bool PageModel::another_reads_as(const Record& element) {
  // (each search builds the entries it reads, a pass over the page; this
  // one compares texts only, and most differ in length)
  const TextView text = text::strip(text_view_or_null(element, U"text"));
  for (const ListPtr* list : {&dom_view(true), &text_view(true)})
    for (const Value& v : (*list)->items) {
      if (!v.is_record() || v.as_record().get() == &element) continue;
      const TextView other = text::strip(text_view_or_null(*v.as_record(), U"text"));
      if (other.size() != text.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < text.size() && same; ++i) same = text::lower(other[i]) == text::lower(text[i]);
      if (same && !same_element(*v.as_record(), element)) return true;
    }
  return false;
}

ListPtr PageModel::row_of(const Record& anchor, const RowOf& row) {
  auto out = make_list();
  if (matrix_) {
    for (const Value& v : matrix_->items)
      if (v.as_record().get() == &anchor || row.holds(*v.as_record())) out->push_back(v);
    return out;
  }
  const Record* anchor_element = &element_of(anchor);
  return layoutgrid::entries(placement(), [&](const Record& d, bool) {
    return &d == anchor_element || row.holds_descriptor(d);
  });
}

namespace {

Text words_wanted(TextView target);
bool reads_whole(const Record& r, const Text& wanted);

// A place among a kind: "the second button", "last checkbox", an ordinal
// word or "last" and kind words only, after stop words.
struct PlaceOfAKind {
  Text word;          // the ordinal's word, as written
  Text kinds;         // the kind words
  std::int64_t rank;  // 1-based; 0 for the last
  bool capital;       // written with a capital ("the Last button")
};

std::optional<PlaceOfAKind> place_of_a_kind(TextView target) {
  const Text rest = without_stop_words(joined_kinds(target));
  const std::vector<TextView> words = text::split(rest);
  if (words.size() < 2) return std::nullopt;
  const Text first = text::lower(words.front());
  std::int64_t rank = first == U"last" ? 0 : -1;
  for (const vocabulary::Ordinal& o : vocabulary::kOrdinals)
    if (first == o.word) rank = o.rank;
  if (rank < 0) return std::nullopt;
  const auto& kinds = textlocator::type_descriptors();
  if (!std::all_of(words.begin() + 1, words.end(), [&](TextView w) {
        return std::find(kinds.begin(), kinds.end(), text::lower(w)) != kinds.end();
      }))
    return std::nullopt;
  const std::vector<TextView> kind_words(words.begin() + 1, words.end());
  return PlaceOfAKind{Text(words.front()), text::join(kind_words, U" "), rank,
                      words.front()[0] != text::lower(words.front())[0]};
}

// The kind a target names alone ("the textarea", "the text box" as
// "textbox", "a checkbox"), lower case; nullopt when it says more.
std::optional<Text> kind_alone(TextView target) {
  const Text rest = without_stop_words(joined_kinds(target));
  const std::vector<TextView> words = text::split(rest);
  if (words.size() != 1) return std::nullopt;
  static const TextView kAlone[] = {U"field",    U"input",  U"textbox", U"textarea", U"box",
                                    U"checkbox", U"switch", U"radio",   U"dropdown", U"select",
                                    U"button",   U"btn",    U"link"};
  const Text word = text::lower(words.front());
  if (std::find(std::begin(kAlone), std::end(kAlone), word) == std::end(kAlone)) return std::nullopt;
  return word;
}

// The table a row path lies in ("/html[1]/body[1]/table[1]" for
// ".../table[1]/tbody[1]/tr[2]"), or empty.
TextView table_of(TextView row_path) {
  const std::size_t at = row_path.rfind(U"/table[");
  if (at == TextView::npos) return {};
  const std::size_t end = row_path.find(U'/', at + 1);
  return row_path.substr(0, end);
}

}  // namespace

RecordPtr PageModel::by_another_anchor(TextView target, TextView anchor_text, const ListPtr& matrix) {
  // Every element whose text reads the anchor's words whole; each asked
  // alone, the others left out of the matrix so the resolver takes it.
  const Text want = text::lower(text::strip(anchor_text));
  std::vector<const Record*> readers;
  for (const Value& v : matrix->items) {
    const Record& el = element_of(*v.as_record());
    if (text::lower(text::strip(text_view_or_null(el, U"text"))) == want) readers.push_back(&el);
  }
  if (readers.size() < 2) return nullptr;
  std::vector<RecordPtr> found;
  for (const Record* keep : readers) {
    auto alone = make_list();
    for (const Value& v : matrix->items) {
      const Record* el = &element_of(*v.as_record());
      const bool other = el != keep && !same_element(*el, *keep) &&
                         std::find(readers.begin(), readers.end(), el) != readers.end();
      if (!other) alone->push_back(v);
    }
    RecordPtr r = gridlocator::MatrixResolver(alone).resolve(*instruction_for(target));
    if (!r->at(U"resolved").truthy()) continue;
    const Value& el = r->at(U"element");
    if (std::none_of(found.begin(), found.end(),
                     [&](const RecordPtr& f) { return f->at(U"element").as_record() == el.as_record(); }))
      found.push_back(r);
  }
  return found.size() == 1 ? found.front() : nullptr;
}

RecordPtr PageModel::in_column(const Text& words, const Record& anchor, const List& row) {
  const TextView anchor_row = table_row_of(text_view_or_null(element_of(anchor), U"xpath"));
  const TextView table = table_of(anchor_row);
  if (words.empty() || table.empty()) return nullptr;
  // The headers: texts of another row of the same table (not a table
  // inside a cell) that read the words whole.
  std::vector<std::pair<double, double>> columns;
  Text header;
  for (const ListPtr* list : {&text_view(true), &dom_view(true)})
    for (const Value& v : (*list)->items) {
      if (!v.is_record()) continue;
      const Record& h = *v.as_record();
      const TextView row = table_row_of(text_view_or_null(h, U"xpath"));
      if (row.empty() || row == anchor_row || table_of(row) != table) continue;
      if (!get_truthy(h, U"is_visible", false) || !reads_whole(h, words)) continue;
      const Record* b = get_record(h, U"bounding_box");
      columns.emplace_back(box_at(b, U"x"), box_at(b, U"x") + box_at(b, U"width"));
      if (header.empty()) header = text::strip(get_text_or_null(h, U"text"));
    }
  const Value* found = nullptr;
  for (const Value& v : row.items) {
    const Record& e = *v.as_record();
    if (&e == &anchor || anchor_only(e)) continue;
    const Record* b = get_record(element_of(e), U"bounding_box");
    const double cx = box_at(b, U"x") + box_at(b, U"width") / 2;
    const bool under = std::any_of(columns.begin(), columns.end(),
                                   [&](const auto& c) { return c.first <= cx && cx <= c.second; });
    if (!under) continue;
    if (found && !same_element(element_of(*found->as_record()), element_of(e))) return nullptr;
    found = found ? found : &v;
  }
  if (!found) return nullptr;
  RecordPtr out = chosen_one(found->as_record()->at(U"element"), U"");
  out->set(U"under_header", Value(header));
  return out;
}

namespace {

// The refusal of a relation whose anchor reads alike in several rows (or
// places, off the row), each holding an element the step names: the
// elements, listed as an ambiguity with no phrasing to offer (another of
// the row's texts names it).
RecordPtr in_rows_alike(const List& elements, TextView target, TextView anchor, bool rows) {
  auto listed = make_list();
  for (const Value& el : elements.items)
    listed->push_back(Value(make_record(
        {{U"element", el}, {U"ordinal", Value(std::int64_t{0})}, {U"caption", Value()}})));
  RecordPtr out = gridlocator::failure_result();
  out->set(U"ambiguous", Value(listed));
  const std::string n = std::to_string(elements.size());
  out->set(U"why", Value(text::quoted(target) + U" matches " + Text(n.begin(), n.end()) + U" elements, one " +
                         (rows ? U"in each row that reads " : U"by each text that reads ") +
                         text::quoted(text::strip(anchor)) +
                         (rows ? U" (name the row by a text only it has)" : U" (name a text that stands once)")));
  return out;
}

}  // namespace

RecordPtr PageModel::layout(TextView asked) {
  // A kind word narrows the matrix to elements of that kind (texts stay:
  // they are the anchors), and the resolver reads the rest.
  Text target(asked);
  const auto [kind, at] = kind_named(text::lower(asked));
  if (kind) target = without_word(asked, at);
  // The whole page, narrowed to the kind, for the relations that are not
  // read along a row (made only when one is asked).
  auto page_matrix = [&, kind = kind] {
    if (!kind) return this->matrix();
    auto narrowed = make_list();
    for (const Value& v : this->matrix()->items)
      if (anchor_only(*v.as_record()) || of_kind(*v.as_record(), *kind)) narrowed->push_back(v);
    return narrowed;
  };
  const gridlocator::ParsedTarget pt = gridlocator::parse_target(target);
  RecordPtr result;
  Text why;
  // A person reads "next to", "left of" and "right of" along the anchor's
  // row: its table row, or the boxes beside it. Nothing from the rows above
  // or below, however close.
  auto along_row = [&, kind = kind](const RecordPtr& anchor, Text& said) -> RecordPtr {
    auto row = make_list();
    const RowOf anchor_row(*anchor);
    const ListPtr in_anchors_row = row_of(*anchor, anchor_row);
    for (const Value& v : in_anchors_row->items) {
      const Record& e = *v.as_record();
      if (!anchor_only(e) && kind && !of_kind(e, *kind)) continue;
      // (the anchor's place holds the anchor itself)
      const bool is_anchor = compare_numbers(e.at(U"index"), anchor->at(U"index")) == 0;
      row->push_back(is_anchor ? Value(anchor) : v);
    }
    if (std::find_if(row->items.begin(), row->items.end(),
                     [&](const Value& v) { return v.as_record() == anchor; }) == row->items.end())
      row->items.insert(row->items.begin(), Value(anchor));
    const gridlocator::MatrixResolver in_row(row);
    RecordPtr got = in_row.resolve(*instruction_for(target));
    // In a row, "next to" is either side (a row's checkbox before its
    // title). When both sides hold one, the step must say which.
    if (*pt.rel_strategy == U"next_to") {
      const Text leftward = with_relation(target, U"next to", U"left of");
      RecordPtr left = in_row.resolve(*instruction_for(leftward));
      // A side whose element does not read the target's words ("the
      // Edit next to alice" finding a Delete) does not count.
      const Text words = without_stop_words(pt.target_text.value_or(U""));
      auto reads = [&](const RecordPtr& r) {
        return r->at(U"resolved").truthy() &&
               (words.empty() || shows_whole_words(r->at(U"element"), words, U"click"));
      };
      if (!got->at(U"resolved").truthy() || (!reads(got) && reads(left))) {
        got = left;
      } else if (reads(left) && reads(got) &&
                 left->at(U"element").as_record() != got->at(U"element").as_record()) {
        const Text rightward = with_relation(target, U"next to", U"right of");
        auto shown = [](const RecordPtr& r) {
          return text::quoted(text::strip(get_text_or_null(*r->at(U"element").record(), U"text")));
        };
        return refusal(text::quoted(target) + U" is on both sides: " + shown(left) + U" left of it and " +
                       shown(got) + U" right of it; say " + text::quoted(leftward) + U" or " +
                       text::quoted(rightward));
      }
    }
    // In a table, words that nothing in the row reads may head a column:
    // "Qty next to Apples" is the row's element under the header "Qty".
    const Text named = words_wanted(without_stop_words(pt.target_text.value_or(U"")));
    if (!named.empty() && !pt.type_filter &&
        !(got->at(U"resolved").truthy() && shows_whole_words(got->at(U"element"), named, U"click")))
      if (RecordPtr column = in_column(named, *anchor, *row)) {
        column->set(U"why", Value(U"under " + text::quoted(column->at(U"under_header").as_text()) +
                                  U", in the row of " +
                                  text::quoted(text::strip(get_text_or_null(*anchor, U"searchable")))));
        return column;
      }
    const Text what = kind ? Text(kind->word) : pt.type_filter.value_or(U"element");
    said = U"no " + what + U" stands in the row of " + text::quoted(get_text_or_null(*anchor, U"searchable"));
    return got;
  };
  if (pt.anchor && !pt.anchor->empty() && pt.rel_strategy) {
    // Several texts that read as the anchor ("Bob" in two rows, a card for
    // each Bob): the one whose row (or place, off the row) holds what the
    // step names; when more than one does, the step must say which. Off
    // the row, each is asked alone, the others left out of the matrix.
    const std::vector<RecordPtr> alike = anchors_alike(*pt.anchor);
    const bool rows = row_relation(*pt.rel_strategy);
    auto answer = [&](const RecordPtr& anchor, Text& said) {
      if (rows) return along_row(anchor, said);
      auto alone = make_list();
      // (held here: a range over a temporary list's items outlives the list)
      const ListPtr matrix = page_matrix();
      for (const Value& v : matrix->items) {
        const Record* el = &element_of(*v.as_record());
        const bool other = std::any_of(alike.begin(), alike.end(), [&](const RecordPtr& a) {
          return a != anchor && (&element_of(*a) == el || same_element(element_of(*a), *el));
        });
        if (!other) alone->push_back(v);
      }
      return gridlocator::MatrixResolver(alone).resolve(*instruction_for(target));
    };
    if (rows || alike.size() > 1) {
      std::vector<RecordPtr> found;
      List answers;
      for (const RecordPtr& anchor : alike) {
        Text said;
        RecordPtr r = answer(anchor, said);
        if (!result) result = r, why = said;  // the first anchor's answer, failing
        if (r->contains(U"refused")) return r;
        if (!r->at(U"resolved").truthy()) continue;
        const Value& el = r->at(U"element");
        if (std::none_of(answers.items.begin(), answers.items.end(),
                         [&](const Value& a) { return a.as_record() == el.as_record(); }))
          answers.push_back(el), found.push_back(r);
      }
      if (answers.size() > 1) {
        const Text read(text::strip(text_view_or_null(element_of(*alike.front()), U"text")));
        return in_rows_alike(answers, asked, read.empty() ? *pt.anchor : read, rows);
      }
      if (!found.empty()) result = found.front(), why.clear();
    }
  }
  if (!result) result = gridlocator::MatrixResolver(page_matrix()).resolve(*instruction_for(target));
  if (!result->at(U"resolved").truthy() && !result->contains(U"refused") && pt.anchor && !pt.anchor->empty() &&
      pt.rel_strategy && !row_relation(*pt.rel_strategy))
    if (RecordPtr other = by_another_anchor(target, *pt.anchor, page_matrix())) result = other;
  const Value* relaxed = result->find(U"type_relaxed");
  if (relaxed && relaxed->truthy()) {
    // The step named a kind of element ("the button next to Email") and
    // the only element there is of another kind: that is not what it meant.
    const Text kind_found = get_text_or_null(*result, U"actual_type", U"element");
    result = gridlocator::failure_result();
    why = U"the element there is " + with_article(kind_found) + U", not " +
          with_article(pt.type_filter.value_or(U"element"));
  }
  if (!result->at(U"resolved").truthy() && !why.empty()) result->set(U"why", Value(why));
  return result;
}

namespace {

// Where a page keeps its chrome rather than its content.
bool in_chrome(const Record& el) {
  const Text path = get_text_or_null(el, U"xpath");
  for (TextView part : {TextView(U"/nav["), TextView(U"/header["), TextView(U"/footer["), TextView(U"/aside[")})
    if (text::contains(path, part)) return true;
  return false;
}

// How strongly a descriptor shows the (normalised) target: 4 its text
// reads exactly so (when typing, not the text a field holds), 3 the name
// the page gives it does (aria-label), 2 another name does (label by
// position, placeholder, alt, title), 1 it shows the target's whole words
// some other way (in a longer text, type, test id, class or id words), 0
// only inside longer words.
// A target as the text strategy compares it for an element: without its
// type words, lower case, "-" and "_" as spaces, trimmed.
Text normalised_target(TextView target) {
  return Text(text::strip(
      textlocator::match::normalise_target(textlocator::strip_type_descriptors(target))));
}

Text spaced_lower(TextView s) {
  Text low = text::lower(text::strip(s));
  for (char32_t& c : low)
    if (c == U'-' || c == U'_') c = U' ';
  return low;
}

// An element a person can type text into.
bool takes_text(const Record& el) {
  const Record* attrs = get_record(el, U"attributes");
  return element_is(el, is_field) || (attrs && attrs->contains(U"contenteditable"));
}

int signal(const Value& element, TextView normalised, bool labels) {
  const Record& el = *element.record();
  auto reads = [&](TextView s) { return spaced_lower(s) == normalised; };
  // What a field holds is what typing replaces, not its name: a field
  // holding "Name" is not the field labelled Name.
  if (!(labels && takes_text(el)) && reads(get_text_or_null(el, U"text"))) return 4;
  if (const Record* attrs = get_record(el, U"attributes")) {
    // The name the page gives it (aria-label, or in a read copy its label
    // by for= or around it) before a label found by position.
    if (const Value* v = attrs->find(U"aria-label"); v && v->is_text() && reads(v->as_text())) return 3;
    for (TextView name : {TextView(U"_label"), TextView(U"placeholder"), TextView(U"alt"), TextView(U"title")}) {
      if (name == U"_label" && !labels) continue;
      if (const Value* v = attrs->find(name); v && v->is_text() && reads(v->as_text())) return 2;
    }
  }
  // The whole words, or the same letters run together ("Log in" for a
  // button "Login").
  const Text compact = gridlocator::normalize(normalised);
  for (const Text& s : textlocator::searchable_strings(element, labels))
    if (contains_words(spaced_lower(s), normalised) || gridlocator::normalize(s) == compact) return 1;
  return 0;
}

// Whether `path` lies inside the element at `root` (a descendant's path).
bool inside(const Text& path, const Text& root) {
  return !root.empty() && path.size() > root.size() && text::starts_with(path, root) &&
         path[root.size()] == U'/';
}

// The candidates with those inside another candidate left out: a link and
// the text inside it, a drawn button with its content and label spans, are
// one control to a person, and a click on the outermost is a click on all.
// One element listed twice (same_element) is kept once, the first.
ListPtr outermost(const List& candidates) {
  std::vector<Text> paths;
  for (const Value& v : candidates.items) paths.push_back(get_text_or_null(*v.record(), U"xpath"));
  auto out = make_list();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    bool nested = false;
    for (std::size_t j = 0; j < paths.size() && !nested; ++j)
      nested = j != i && (inside(paths[i], paths[j]) ||
                          (j < i && same_element(*candidates[i].record(), *candidates[j].record())));
    if (!nested) out->push_back(candidates[i]);
  }
  return out;
}

bool is_button(const Record&, TextView tag, TextView type, TextView role) {
  return role == U"button" || tag == U"button" ||
         (tag == U"input" && (type == U"button" || type == U"submit" || type == U"reset" || type == U"image"));
}
bool is_link(const Record&, TextView tag, TextView, TextView role) { return role == U"link" || tag == U"a"; }
bool is_list(const Record&, TextView tag, TextView, TextView role) {
  return tag == U"select" || role == U"combobox" || role == U"listbox";
}

// The words a step uses for the kind of element it means ("the Login
// button"), which the text strategy leaves out of the words it matches.
constexpr Kind kTypeWords[] = {
    {U"button", is_button},   {U"btn", is_button},      {U"link", is_link},
    {U"dropdown", is_list},   {U"select", is_list},     {U"checkbox", is_checkbox},
    {U"radio", is_radio},     {U"field", is_field},     {U"input", is_field},
    {U"textbox", is_field},   {U"textarea", is_field},
};

// The kind a target names by a type word at its end or its start (after
// stop words: "the Login button", "link Pricing"), or nullptr.
const Kind* type_word(TextView target) {
  const Text rest = without_stop_words(target);
  const std::vector<TextView> words = text::split(rest);
  if (words.size() < 2) return nullptr;  // the word alone is what the step looks for
  for (TextView w : {words.back(), words.front()})
    for (const Kind& t : kTypeWords)
      if (text::lower(w) == t.word) return &t;
  return nullptr;
}

// Whether any of the element's box lies where the page can be scrolled to
// (the box is the window's, scrolled by `scroll`): a box wholly left of or
// above the page's origin (a text moved off the page for screen readers)
// is on no screen a person sees.
bool on_the_page(const Record& el, std::pair<double, double> scroll) {
  const Record* b = get_record(el, U"bounding_box");
  auto at = [&](TextView k) { return box_at(b, k); };
  return !b || (at(U"x") + at(U"width") + scroll.first > 0 && at(U"y") + at(U"height") + scroll.second > 0);
}

// Whether a person can read the element where it stands: on the page, and
// more than a point (a text clipped to one pixel is there for screen
// readers: "sr-only").
bool in_sight(const Record& el, std::pair<double, double> scroll) {
  if (!get_truthy(el, U"is_visible", false) || !on_the_page(el, scroll)) return false;
  const Record* b = get_record(el, U"bounding_box");
  return !b || box_at(b, U"width") > 1 || box_at(b, U"height") > 1;
}

// The candidates that `keep` holds of, or all of them when it holds of none.
template <class Keep>
ListPtr keep_if_any(const List& candidates, Keep keep) {
  auto kept = make_list();
  for (const Value& v : candidates.items)
    if (keep(*v.record())) kept->push_back(v);
  if (kept->empty()) return std::make_shared<List>(candidates);
  return kept;
}

}  // namespace

bool seen_with(const Record& el, TextView normalised, bool labels) {
  if (normalised.empty()) return false;
  const Text compact = gridlocator::normalize(normalised);
  auto holds = [&](TextView s) {
    return contains_words(spaced_lower(s), normalised) || gridlocator::normalize(s) == compact;
  };
  if (!(labels && takes_text(el)) && holds(get_text_or_null(el, U"text"))) return true;
  const Record* attrs = get_record(el, U"attributes");
  if (!attrs) return false;
  for (TextView name : {TextView(U"aria-label"), TextView(U"_label"), TextView(U"placeholder"),
                        TextView(U"alt"), TextView(U"title"), TextView(U"data-testid")}) {
    if (name == U"_label" && !labels) continue;
    if (const Value* v = attrs->find(name); v && v->is_text() && holds(v->as_text())) return true;
  }
  return false;
}

namespace {

// Whether the element is a link to the page shown: marked so
// (aria-current), or its href, read against `base_url`, is that address.
bool to_this_page(const Record& el, TextView base_url) {
  const Record* attrs = get_record(el, U"attributes");
  if (!attrs) return false;
  if (const Value* cur = attrs->find(U"aria-current"); cur && cur->is_text()) {
    const Text said = text::lower(text::strip(cur->as_text()));
    if (!said.empty() && said != U"false") return true;
  }
  if (base_url.empty() || text_view_or_null(el, U"tag") != U"a") return false;
  const Value* href = attrs->find(U"href");
  if (!href || !href->is_text()) return false;
  // (an empty href, a "#" or a "javascript:" link does what the page's
  // script says)
  const TextView ref = text::strip(href->as_text());
  if (ref.empty() || ref[0] == U'#' || text::starts_with(text::lower(ref), U"javascript:")) return false;
  return resolve_link(ref, base_url) == base_url;
}

}  // namespace

ListPtr clearly_ahead(const List& candidates, TextView target, TextView action,
                      std::pair<double, double> scroll, TextView base_url) {
  const Text normalised = normalised_target(target);
  const bool typing = action == U"type";
  // Typing goes into a field: a button that happens to carry the field's
  // label (a submit button under "Password:") is not what is meant.
  bool any_field = false;
  if (typing)
    for (const Value& v : candidates.items) any_field = any_field || takes_text(*v.record());
  int best = 0;
  std::vector<int> level;
  for (const Value& v : candidates.items) {
    const bool eligible = !any_field || takes_text(*v.record());
    level.push_back(eligible ? signal(v, normalised, typing) : -1);
    best = std::max(best, level.back());
  }
  auto out = make_list();
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (level[i] == best) out->push_back(candidates[i]);
  if (out->size() > 1) {
    out = keep_if_any(*out, [&](const Record& el) { return on_the_page(el, scroll); });
    // A control that takes no action now (disabled) is not the one a step
    // that acts means, beside a twin that does.
    if (action == U"click" || typing || action == U"select" || action == U"check" || action == U"uncheck")
      out = keep_if_any(*out, [](const Record& el) { return get_truthy(el, U"is_enabled", true); });
    // A click is a button's or a link's, beside a field named alike (a
    // search box and its Search button), as typing is the field's.
    if (action == U"click")
      out = keep_if_any(*out, [](const Record& el) { return !takes_text(el); });
    if (action == U"click")
      out = keep_if_any(*out, [&](const Record& el) { return !to_this_page(el, base_url); });
    if (const Kind* word = type_word(target))
      out = keep_if_any(*out, [&](const Record& el) { return element_is(el, word->is); });
    out = outermost(*out);
    if (out->size() == 1) return out;
    // All else equal, the page's content before its navigation chrome.
    auto content = make_list();
    for (const Value& v : out->items)
      if (!in_chrome(*v.record())) content->push_back(v);
    if (content->size() == 1) return content;
  }
  return out;
}

namespace {

// The length of the scheme and its colon at the start of `url` ("https:"),
// 0 when it has none.
std::size_t scheme_length(TextView url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char32_t c = url[i];
    const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    if (c == U':') return i > 0 ? i + 1 : 0;
    if (!letter && (i == 0 || !((c >= U'0' && c <= U'9') || c == U'+' || c == U'-' || c == U'.')))
      return 0;
  }
  return 0;
}

// A path with its "." and ".." steps worked out ("/a/./b/../c" is "/a/c").
Text without_dot_steps(TextView path) {
  const bool rooted = !path.empty() && path[0] == U'/';
  std::vector<Text> steps;
  std::size_t start = rooted ? 1 : 0;
  while (start <= path.size()) {
    std::size_t end = path.find(U'/', start);
    if (end == TextView::npos) end = path.size();
    const TextView step = path.substr(start, end - start);
    const bool last = end == path.size();
    if (step == U"." || step == U"..") {
      if (step == U".." && !steps.empty()) steps.pop_back();
      if (last) steps.emplace_back();
    } else {
      steps.emplace_back(step);
    }
    start = end + 1;
  }
  Text out = rooted ? U"/" : U"";
  for (std::size_t i = 0; i < steps.size(); ++i) out += (i ? U"/" : U"") + steps[i];
  return out;
}

}  // namespace

Text resolve_link(TextView ref, TextView base_url) {
  if (base_url.empty() || scheme_length(ref) > 0) return Text(ref);
  const std::size_t scheme = scheme_length(base_url);
  if (text::starts_with(ref, U"//")) return Text(base_url.substr(0, scheme)) + Text(ref);
  // The base as scheme + authority, its path, and its query.
  std::size_t at = scheme;
  if (base_url.substr(at, 2) == U"//") {
    at += 2;
    while (at < base_url.size() && base_url[at] != U'/' && base_url[at] != U'?' && base_url[at] != U'#') ++at;
  }
  const TextView origin = base_url.substr(0, at);
  std::size_t path_end = base_url.find_first_of(U"?#", at);
  if (path_end == TextView::npos) path_end = base_url.size();
  const TextView base_path = base_url.substr(at, path_end - at);
  std::size_t query_end = base_url.find(U'#', path_end);
  if (query_end == TextView::npos) query_end = base_url.size();
  // The reference as its path and what follows it.
  std::size_t ref_path_end = ref.find_first_of(U"?#");
  if (ref_path_end == TextView::npos) ref_path_end = ref.size();
  const TextView ref_path = ref.substr(0, ref_path_end), rest = ref.substr(ref_path_end);
  if (ref_path.empty()) {
    const bool fragment_only = !rest.empty() && rest[0] == U'#';
    return Text(base_url.substr(0, fragment_only ? query_end : path_end)) + Text(rest);
  }
  Text path;
  if (ref_path[0] == U'/') {
    path = Text(ref_path);
  } else {
    const std::size_t slash = base_path.rfind(U'/');
    path = (slash == TextView::npos ? Text(at > scheme ? U"/" : U"") : Text(base_path.substr(0, slash + 1))) +
           Text(ref_path);
  }
  return Text(origin) + without_dot_steps(path) + Text(rest);
}

const Value* one_place(const List& candidates, const List& dom_elements, TextView base_url) {
  if (candidates.size() < 2) return nullptr;
  // Each link's destination by its path.
  std::unordered_map<Text, Text> href_at;
  for (const Value& v : dom_elements.items) {
    if (!v.is_record() || get_text_or_null(*v.record(), U"tag") != U"a") continue;
    const Record* attrs = get_record(*v.record(), U"attributes");
    const Value* href = attrs ? attrs->find(U"href") : nullptr;
    if (href && href->is_text())
      href_at.emplace(get_text_or_null(*v.record(), U"xpath"), Text(text::strip(href->as_text())));
  }
  // A candidate's destination: its own link's, or the nearest link's around it.
  auto destination = [&](const Record& el) -> Text {
    Text path = get_text_or_null(el, U"xpath");
    while (!path.empty()) {
      if (auto found = href_at.find(path); found != href_at.end()) return found->second;
      const std::size_t cut = path.rfind(U'/');
      path.resize(cut == Text::npos ? 0 : cut);
    }
    return U"";
  };
  Text place;
  const Value* first = nullptr;
  double first_y = 0, first_x = 0;
  bool first_chrome = true;
  for (const Value& v : candidates.items) {
    const Text written = destination(*v.record());
    // ("#" and script links do whatever their page says, each its own thing)
    if (written.empty() || written[0] == U'#' || text::starts_with(text::lower(written), U"javascript:"))
      return nullptr;
    const Text d = resolve_link(written, base_url);
    if (first && d != place) return nullptr;
    place = d;
    const Record* b = get_record(*v.record(), U"bounding_box");
    auto at = [&](TextView k) { return box_at(b, k); };
    const bool chrome = in_chrome(*v.record());
    const double y = at(U"y"), x = at(U"x");
    if (!first || (first_chrome && !chrome) ||
        (first_chrome == chrome && (y < first_y || (y == first_y && x < first_x)))) {
      first = &v;
      first_y = y, first_x = x, first_chrome = chrome;
    }
  }
  return first;
}

bool shows_whole_words(const Value& element, TextView target, TextView action) {
  return signal(element, normalised_target(target), action == U"type") > 0;
}

namespace {

// What a person reads an element by: its text, or when it shows none (a
// field), the first name the page gives it (not a label found by
// position: the heading above a table is no name of a row's checkbox).
Text shown_as(const Record& el) {
  const TextView text = text::strip(text_view_or_null(el, U"text"));
  if (!text.empty()) return Text(text);
  if (const Record* attrs = get_record(el, U"attributes"))
    for (TextView key : {TextView(U"aria-label"), TextView(U"placeholder"), TextView(U"alt"), TextView(U"title")})
      if (const Value* v = attrs->find(key); v && v->is_text() && !text::strip(v->as_text()).empty())
        return Text(text::strip(v->as_text()));
  return Text();
}

// The element in a refusal's words: its tag and the first line of what it
// shows (a list's first option, not all of them).
Text in_brief(const Record& el) {
  Text shown = shown_as(el);
  if (const std::size_t nl = shown.find(U'\n'); nl != Text::npos) shown = Text(text::strip(shown.substr(0, nl))) + U" ...";
  if (shown.size() > 40) shown = shown.substr(0, 37) + U"...";
  return Text(get_text_or_null(el, U"tag")) + (shown.empty() ? Text() : U" " + text::quoted(shown));
}

// The refusal of a step whose every match carries the target only in names
// nobody reads (an id, a class) while `seen` show it: "click Rename" on a
// form whose button reads "Rename column", where the text strategy takes
// the list whose id is "rename".
RecordPtr unseen_names(const List& hidden, const List& seen, TextView target) {
  const Text normalised = normalised_target(target);
  auto listed = [&](const List& l, bool names) {
    Text out;
    std::size_t n = 0;
    for (const Value& v : l.items) {
      if (n == 3) return out + U", ...";
      out += (n++ ? U", " : U"") + in_brief(*v.record());
      // (the id or class that carries the words)
      const Record* attrs = get_record(*v.record(), U"attributes");
      for (TextView key : {TextView(U"id"), TextView(U"class")})
        if (const Value* a = attrs && names ? attrs->find(key) : nullptr;
            a && a->is_text() && contains_words(spaced_lower(a->as_text()), normalised)) {
          out += U" (" + Text(key) + U" " + text::quoted(text::strip(a->as_text())) + U")";
          break;
        }
    }
    return out;
  };
  return refusal(text::quoted(text::strip(target)) + U" is shown on " + listed(seen, false) +
                 U", and is otherwise only in the id or class of " + listed(hidden, true) +
                 U", which nobody reads; name the one you mean by the words it shows");
}

// The refusal of a target found only inside longer words: a person writing
// "Go" does not mean the link "Django administration".
RecordPtr inside_words(const List& candidates, TextView target) {
  Text shown;
  std::size_t n = 0;
  for (const Value& v : candidates.items) {
    if (n == 3) {
      shown += U", ...";
      break;
    }
    shown += (n++ ? U", " : U"") + text::quoted(shown_as(*v.record()));
  }
  return refusal(text::quoted(target) + U" is found only inside longer words (" + shown +
                 U"); write the element's whole words");
}

}  // namespace

RecordPtr PageModel::ambiguity(const List& candidates, TextView target) {
  struct Placed {
    double y, x;
    Value element;
  };
  std::vector<Placed> placed;
  for (const Value& v : candidates.items) {
    const Record* b = get_record(*v.record(), U"bounding_box");
    auto at = [&](TextView k) { return box_at(b, k); };
    placed.push_back({at(U"y"), at(U"x"), v});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  const Text target_lower = text::lower(text::strip(target));
  // Each candidate's matrix entry, by its element, found in one pass.
  std::unordered_map<const Record*, const Record*> entry_of;
  for (const Value& v : matrix()->items)
    entry_of.emplace(v.as_record()->at(U"element").as_record().get(), v.as_record().get());
  // Each candidate's row texts (short, one line, not the target's words),
  // with their distance across from it, nearest first.
  std::vector<std::vector<std::pair<double, Text>>> row_texts(placed.size());
  std::unordered_map<Text, std::size_t> rows_holding;  // text -> candidates' rows showing it
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const auto found = entry_of.find(placed[i].element.as_record().get());
    const Record* entry = found == entry_of.end() ? nullptr : found->second;
    if (!entry) continue;
    const double cx = entry->at(U"position").record()->at(U"cx").number();
    const RowOf entry_row(*entry);
    for (const Value& v : matrix()->items) {
      const Record& e = *v.as_record();
      if (!anchor_only(e) || !entry_row.holds(e)) continue;
      Text words(text::strip(get_text_or_null(element_of(e), U"text")));
      const Text lower = text::lower(words);
      // (a separator, "|" or "/", names nothing)
      const bool names = std::any_of(words.begin(), words.end(), [](char32_t c) { return text::is_word_char(c); });
      if (words.empty() || words.size() > 40 || text::contains(words, U"\n") ||
          text::contains(lower, target_lower) || !names)
        continue;
      row_texts[i].emplace_back(std::abs(e.at(U"position").record()->at(U"cx").number() - cx),
                                std::move(words));
    }
    std::stable_sort(row_texts[i].begin(), row_texts[i].end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Text> seen;
    for (const auto& [d, words] : row_texts[i])
      if (std::find(seen.begin(), seen.end(), words) == seen.end()) {
        seen.push_back(words);
        ++rows_holding[words];
      }
  }
  auto listed = make_list();
  std::int64_t n = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    // The caption of the candidate's row: the nearest short text in it
    // that no other candidate's row shows (a name, not the "Edit" beside
    // every row's Delete); else the nearest.
    Value caption;
    for (const auto& [d, words] : row_texts[i])
      if (rows_holding[words] == 1) {
        caption = Value(words);
        break;
      }
    if (caption.is_null() && !row_texts[i].empty()) caption = Value(row_texts[i].front().second);
    RecordPtr entry = make_record(
        {{U"element", placed[i].element}, {U"ordinal", Value(++n)}, {U"caption", std::move(caption)}});
    // (the name the page gives it, as read: the descriptor's own _label may
    // be a text found by position, another field's caption)
    if (const Record* attrs = get_record(*placed[i].element.record(), U"attributes"))
      if (const Text name(text::strip(text_view_or_null(*attrs, U"aria-label"))); !name.empty())
        entry->set(U"name", Value(name));
    listed->push_back(Value(entry));
  }
  RecordPtr out = gridlocator::failure_result();
  out->set(U"ambiguous", Value(listed));
  const std::string count = std::to_string(n);
  out->set(U"why", Value(text::quoted(target) + U" matches " + Text(count.begin(), count.end()) +
                         U" elements equally"));
  return out;
}

namespace {

// Whether the element's names (labels, attributes, id and class words), not
// what it shows or holds, have the target's whole words.
bool names_show(const Record& el, TextView target, TextView action) {
  Record names = el;
  names.set(U"text", Value(Text()));
  return shows_whole_words(Value(std::make_shared<Record>(std::move(names))), target, action);
}

// A click whose target reads only in one of a list's options ("click
// Delete" finding the select whose options include "Delete selected
// books"): clicking the list opens it and chooses nothing, so the step is
// refused, saying how to choose the option. nullptr when the element is no
// select or its own name reads the target.
RecordPtr only_an_option(const Record& el, TextView target) {
  if (text_view_or_null(el, U"tag") != U"select") return nullptr;
  if (names_show(el, target, U"click")) return nullptr;
  const Record* attrs = get_record(el, U"attributes");
  Text list;
  for (TextView key : {TextView(U"aria-label"), TextView(U"_label"), TextView(U"name")})
    if (list.empty() && attrs)
      if (const Value* v = attrs->find(key); v && v->is_text()) list = Text(text::strip(v->as_text()));
  Text option(target);
  const Text lower_target = text::lower(text::strip(target));
  const TextView options = text_view_or_null(el, U"text");
  for (std::size_t at = 0; at <= options.size();) {
    std::size_t end = options.find(U'\n', at);
    if (end == TextView::npos) end = options.size();
    const TextView line = options.substr(at, end - at);
    if (text::contains(text::lower(line), lower_target)) {
      option = Text(text::strip(line));
      break;
    }
    at = end + 1;
  }
  Text why = text::quoted(text::strip(target)) + U" is an option of the list" +
             (list.empty() ? Text() : U" " + text::quoted(list)) +
             U", and a click on the list chooses nothing; to choose it, say " +
             text::quoted(U"select " + option + U" from " + (list.empty() ? Text(U"<the list>") : list));
  return refusal(why);
}

}  // namespace

namespace {

// Why the text strategy's element is the one: what of it reads the target.
Text text_reason(const Value& element, TextView target, TextView action) {
  switch (signal(element, normalised_target(target), action == U"type")) {
    case 4: return U"its text reads " + text::quoted(text::strip(get_text_or_null(*element.as_record(), U"text")));
    case 3:
    case 2: return U"its name reads " + text::quoted(text::strip(textlocator::strip_type_descriptors(target)));
    default: return U"it matches the words " + text::quoted(text::strip(target));
  }
}

}  // namespace

namespace {

// A text check or find answered by the text strategy, which takes a text
// that holds the target anywhere ("Saved" in "Unsaved changes", "$10" in
// "$100"): its answer becomes the tightest candidate that shows the target
// as whole words and numbers (for a visibility check, the tightest in
// sight, if one is: in_sight), with that one's visibility; when none
// does, not found, saying where the words stood.
void words_as_written(Record& result, TextView target, bool want_visible, std::pair<double, double> scroll) {
  if (!result.at(U"resolved").truthy()) return;
  const Value* cands = result.find(U"candidates");
  if (!cands || !cands->is_list()) return;
  const Text part = text::lower(text::strip(target));
  const Value* chosen = nullptr;
  for (const Value& v : cands->as_list()->items) {
    if (!v.is_record() || !stands_as_words(text::lower(text_view_or_null(*v.record(), U"text")), part))
      continue;
    if (!chosen) chosen = &v;
    // (for a visibility check, the tightest in sight)
    if (!want_visible || in_sight(*v.record(), scroll)) {
      chosen = &v;
      break;
    }
  }
  if (!chosen) {
    const Value why = inside_words(*cands->as_list(), text::strip(target))->at(U"why");
    result.set(U"resolved", Value(false));
    if (result.contains(U"verified")) result.set(U"verified", Value(false));
    result.set(U"element", Value());
    result.set(U"why", why);
    return;
  }
  const Value element = *chosen;
  result.set(U"element", element);
  if (result.contains(U"verified")) {
    const bool visible = in_sight(*element.record(), scroll);
    result.set(U"verified", Value(want_visible ? visible : true));
    if (const Value* st = result.find(U"state"); st && st->is_record())
      st->record()->set(U"visible", Value(visible));
  }
}

}  // namespace

RecordPtr PageModel::seen_elsewhere(const Value& chosen, const Record& read, TextView target, bool text_step) {
  const Text action = get_text_or_null(read, U"action");
  const Text normalised = normalised_target(target);
  // (a field's or a list's caption found by position is words a person
  // sees beside it; a button's may be another control's caption)
  const bool labels = action == U"type" || action == U"select";
  auto seen = [&](const Value& v) { return v.is_record() && seen_with(*v.record(), normalised, labels); };
  if (seen(chosen)) return nullptr;
  auto shown = make_list();
  const ListPtr suited = textlocator::filter_by_action(action, dom_view(!text_step));
  for (const Value& v : suited->items)
    if (seen(v)) shown->push_back(v);
  if (shown->empty()) return nullptr;
  List one;
  one.push_back(chosen);
  return unseen_names(one, *clearly_ahead(*shown, target, action, scroll_, base_url_), target);
}

Choice PageModel::choose(const Record& instr, bool strict) {
  const Text action = get_text(instr, U"action");
  const Text target = get_text_or_null(instr, U"target");
  // Choices are made on the page as read (read_as_person), with the step's
  // words read the same way; text steps keep "-" and "_" as written, since
  // the text strategy compares their targets as written.
  const bool text_step = is_text_action(action);
  RecordPtr read = std::make_shared<Record>(instr);
  if (const Value* t = instr.find(U"target"); t && t->is_text())
    read->set(U"target", Value(read_as_person(t->as_text(), false)));
  if (const Value* v = instr.find(U"value"); text_step && v && v->is_text())
    read->set(U"value", Value(read_as_person(v->as_text(), false)));
  const textlocator::DOMStrategy text_strategy;
  auto by_text = [&] {
    RecordPtr r = text_strategy.resolve(*read, dom_view(!text_step), text_view(!text_step));
    if (is_state_action(action)) return checked_state(*r, get_text_or_null(*read, U"target"), action, strict);
    // Like a strict locator: an action on one of several equal matches
    // is refused, naming them.
    const Value* cands = r->find(U"candidates");
    if (!is_acting_action(action) || !r->at(U"resolved").truthy() || !cands || !cands->is_list())
      return r;
    const List& all = *cands->as_list();
    const Text read_target = get_text_or_null(*read, U"target");
    // Several matches: one clearly ahead by what a person reads first is
    // the one meant; otherwise the step must say which.
    const ListPtr best = strict && all.size() > 1 ? clearly_ahead(all, read_target, action, scroll_, base_url_) : nullptr;
    const Value* el = best ? &(*best)[0] : r->find(U"element");
    if (strict && el && el->is_record() && (!best || best->size() == 1))
      if (RecordPtr two = seen_elsewhere(*el, *read, read_target, text_step)) return two;
    if (el && el->is_record() && !shows_whole_words(*el, read_target, action))
      return inside_words(best ? *best : all, target);
    if (el && el->is_record() && (action == U"click" || action == U"hover"))
      if (RecordPtr only = only_an_option(*el->as_record(), read_target)) return only;
    if (best && best->size() > 1) {
      const Value* same = one_place(*best, *dom_, base_url_);
      if (!same) return ambiguity(*best, target);
      r->set(U"element", *same);
      const std::string n = std::to_string(best->size());
      r->set(U"why", Value(text_reason(*same, read_target, action) + U" (" + Text(n.begin(), n.end()) +
                           U" that match lead to the same place; the first a person sees)"));
      return r;
    }
    if (best) r->set(U"element", (*best)[0]);
    return r;
  };
  auto by_layout = [&] {
    const Value* o = instr.find(U"ordinal");
    const std::int64_t ordinal = o ? textlocator::ordinal_value(*o) : 1;
    const Text asked = joined_kinds(read_as_person(layout_target(target, ordinal), true));
    RecordPtr r = layout(asked);
    if (!r->at(U"resolved").truthy()) return r;
    // "the second Go" reads its words like the text strategy does.
    const gridlocator::ParsedTarget pt = gridlocator::parse_target(asked);
    const Value* el = r->find(U"element");
    if (is_acting_action(action) && !pt.anchor && pt.search_text && el && el->is_record() &&
        !shows_whole_words(*el, *pt.search_text, action)) {
      List one;
      one.push_back(*el);
      return inside_words(one, *pt.search_text);
    }
    // "the cog next to year": the resolver takes whatever stands there
    // when nothing reads "cog"; a person would not. A kind word is not
    // words to read: the layout has narrowed to that kind (a switch drawn
    // as a button is "the checkbox next to Dark mode" though nothing of it
    // reads "checkbox").
    const auto [kind, at] = kind_named(text::lower(asked));
    const gridlocator::ParsedTarget unkinded = kind ? gridlocator::parse_target(without_word(asked, at)) : pt;
    const Text words = unkinded.anchor ? without_stop_words(unkinded.target_text.value_or(U"")) : Text();
    if (is_acting_action(action) && !words.empty() && el && el->is_record() &&
        !r->contains(U"under_header") && !shows_whole_words(*el, words, action))
    {
      const Text there = shown_as(*el->record());
      const Record* attrs = get_record(*el->record(), U"attributes");
      const Text type = attrs ? Text(text::strip(text_view_or_null(*attrs, U"type"))) : Text();
      return refusal(U"nothing that reads " + text::quoted(words) + U" stands there; " +
                     (there.empty() ? U"the element there, " + Text(get_text_or_null(*el->record(), U"tag")) +
                                          (type.empty() ? Text() : U" (" + type + U")") + U", shows no words"
                                    : U"the element there reads " + text::quoted(there)));
    }
    if (is_state_action(action)) r = state_result(action, *r);
    return r;
  };
  // "the last checkbox", "the First button": the element of the kind at
  // that place in reading order. An element of the kind that shows the
  // ordinal's word itself (a pager's First and Last) is what the word
  // names when it is written with a capital; written small, the step
  // reads two ways when that element is not the one at the place, and is
  // refused, naming both.
  auto by_place = [&](const PlaceOfAKind& place) -> RecordPtr {
    // Every element of the kind in reading order: the layout's candidates
    // for the first of them.
    RecordPtr r = layout(read_as_person(U"first " + place.kinds, true));
    const Value* cands = r->find(U"candidates");
    if (!r->at(U"resolved").truthy() || !cands || !cands->is_list() || cands->as_list()->empty()) return r;
    const List& all = *cands->as_list();
    if (place.rank > static_cast<std::int64_t>(all.size())) return gridlocator::failure_result();
    const Value& at_place = all.items[place.rank == 0 ? all.size() - 1 : static_cast<std::size_t>(place.rank - 1)];
    auto reading = make_list();
    for (const Value& v : all.items)
      if (signal(v, text::lower(place.word), false) >= 2) reading->push_back(v);
    const Text written = place.word + U" " + place.kinds;
    Text capital = text::lower(place.word);
    if (capital[0] >= U'a' && capital[0] <= U'z') capital[0] = static_cast<char32_t>(capital[0] - U'a' + U'A');
    const Record& placed = *at_place.record();
    RecordPtr out;
    if (place.capital && reading->size() > 1) return ambiguity(*reading, written);
    if (place.capital && reading->size() == 1) {
      out = chosen_one((*reading)[0], text_reason((*reading)[0], place.word, action));
    } else if (!reading->empty() && !(reading->size() == 1 && get_text_or_null(*(*reading)[0].record(), U"xpath") ==
                                                            get_text_or_null(placed, U"xpath"))) {
      return refusal(text::quoted(U"the " + text::lower(written)) + U" reads two ways here: the " +
                     text::lower(written) + U" in reading order (" + get_text_or_null(placed, U"tag") + U" " +
                     text::quoted(shown_as(placed)) + U") or the " + place.kinds + U" that reads " +
                     text::quoted(capital) + U"; write " +
                     text::quoted(U"the " + capital + U" " + place.kinds) +
                     U" for the one that reads it, or name the one you mean by its words");
    } else {
      const std::string n = std::to_string(all.size());
      out = chosen_one(at_place, place.rank == 0 ? U"the last of " + Text(n.begin(), n.end()) + U" " +
                                                       place.kinds + U" elements in reading order"
                                                 : Text());
    }
    out->set(U"candidates", *cands);
    if (!is_state_action(action)) return out;
    RecordPtr state = state_result(action, *out);
    if (const Value* why = out->find(U"why")) state->set(U"why", *why);
    return state;
  };
  auto chosen = [&]() -> Choice {
    if (text_step) return {by_text(), U"text"};
    const Value* literal = instr.find(U"_literal_target");
    if (literal && literal->truthy()) return {by_text(), U"text"};
    // "the first checkbox" is a place among a kind: the text strategy
    // would look for the ordinal's word (a field whose placeholder reads
    // "First").
    if (const std::optional<PlaceOfAKind> place = place_of_a_kind(target))
      return {by_place(*place), U"spatial"};
    const bool layout_first = is_relational(target);
    Choice first{layout_first ? by_layout() : by_text(), layout_first ? U"spatial" : U"text"};
    if (first.result->at(U"resolved").truthy() || first.result->contains(U"ambiguous") ||
        first.result->contains(U"refused"))
      return first;
    Choice second{layout_first ? by_text() : by_layout(), layout_first ? U"text" : U"spatial"};
    if (second.result->at(U"resolved").truthy() || second.result->contains(U"refused")) return second;
    return first;
  };
  Choice out = chosen();
  auto settled = [](const Record& r) {
    return r.at(U"resolved").truthy() || r.contains(U"ambiguous") || r.contains(U"refused");
  };
  // "the textarea", "the text box", with nothing on the page that reads
  // so: the one element of that kind; of several, the step must say which.
  if (!text_step && is_acting_action(action) && !settled(*out.result))
    if (const std::optional<Text> kind = kind_alone(target)) {
      RecordPtr r = layout(read_as_person(U"first " + *kind, true));
      const Value* cands = r->find(U"candidates");
      if (r->at(U"resolved").truthy() && cands && cands->is_list() && !cands->as_list()->empty()) {
        const List& all = *cands->as_list();
        out = {all.size() == 1 ? chosen_one(all[0], U"the only " + *kind + U" on the page") : ambiguity(all, target),
               U"spatial"};
      }
    }
  if ((action == U"type" || action == U"select") && out.strategy == U"text" &&
      out.result->at(U"resolved").truthy())
    if (RecordPtr beside = captioned_in_row(*out.result, get_text_or_null(*read, U"target"), action))
      out = {beside, U"spatial"};
  // Equal fields, one of them captioned by the step's words in its row
  // (two password fields, "Password:" before one, "Confirm password:"
  // before the other): that one.
  if ((action == U"type" || action == U"select") && out.strategy == U"text" &&
      out.result->contains(U"ambiguous"))
    if (RecordPtr one = captioned_among(*out.result, get_text_or_null(*read, U"target"), action))
      out = {one, U"spatial"};
  if (action == U"type" && !settled(*out.result))
    if (RecordPtr editor = named_editor(get_text_or_null(*read, U"target"), *dom_view(true)))
      out = {editor, U"text"};
  if (action == U"select" && !settled(*out.result))
    if (RecordPtr under = list_under_caption(get_text_or_null(*read, U"target"))) out = {under, U"spatial"};
  if (action == U"verify_text_present" || action == U"verify_text_visible" || action == U"find_text")
    words_as_written(*out.result, get_text_or_null(*read, U"target"), action == U"verify_text_visible", scroll_);
  if (const Value* v = out.result->find(U"verified"); action == U"verify_spatial_text" && v && v->truthy()) {
    const Record* state = get_record(*out.result, U"state");
    if (!state || !reads_as_value(get_text_or_null(*state, U"expected"), get_text_or_null(*state, U"actual")))
      out.result->set(U"verified", Value(false));
  }
  if (!text_step && !settled(*out.result) && !place_of_a_kind(target))
    if (std::optional<Text> rest = after_last(target)) {
      Choice last = choose_last(instr, *rest);
      if (settled(*last.result)) return last;
    }
  // "the Security tab": the grammar keeps "tab" among the words, which no
  // tab reads; the words before it, when they name a tab.
  if (!text_step && !settled(*out.result))
    if (std::optional<Text> rest = before_tab_word(target)) {
      Record again = instr;
      again.set(U"target", Value(*rest));
      Choice tab = choose(again, strict);
      const Value* el = tab.result->find(U"element");
      const Record* attrs = el && el->is_record() ? get_record(*el->record(), U"attributes") : nullptr;
      if (tab.result->at(U"resolved").truthy() && attrs &&
          text::lower(text::strip(text_view_or_null(*attrs, U"role"))) == U"tab")
        return tab;
    }
  if (out.result->at(U"resolved").truthy() && !out.result->contains(U"why"))
    out.result->set(U"why", Value(reason(out, *read)));
  to_descriptors(*out.result);
  return out;
}

RecordPtr PageModel::captioned_in_row(const Record& found, TextView target, TextView action) {
  const Value* el = found.find(U"element");
  if (!el || !el->is_record()) return nullptr;
  const Text normalised = normalised_target(target);
  if (normalised.empty() || signal(*el, normalised, false) >= 2 || signal(*el, normalised, true) != 2)
    return nullptr;
  const Text kind = action == U"select" ? U"dropdown" : U"field";
  // The caption before the field in its row, or else after it ("[ ]
  // Password", where the text above the next field is this one's caption).
  for (TextView side : {TextView(U"right of"), TextView(U"left of")}) {
    RecordPtr r = layout(read_as_person(kind + U" " + Text(side) + U" " + Text(target), true));
    if (RecordPtr nearer = nearer_captioned(r, *el->record(), target, kind, side)) return nearer;
  }
  return nullptr;
}

RecordPtr PageModel::nearer_captioned(const RecordPtr& r, const Record& chosen, TextView target,
                                      TextView kind, TextView side) {
  const Value* beside = r->find(U"element");
  if (!r->at(U"resolved").truthy() || !beside || !beside->is_record() ||
      get_text_or_null(*beside->record(), U"xpath") == get_text_or_null(chosen, U"xpath"))
    return nullptr;
  // The caption names the nearer of the two: a field far along its row (a
  // search box at the other side of the page) is not captioned by it.
  auto gap = [](const Record& a, const Record& b) {
    const Record* p = get_record(a, U"bounding_box");
    const Record* q = get_record(b, U"bounding_box");
    if (!p || !q) return std::numeric_limits<double>::infinity();
    const double dx = std::max({0.0, box_at(q, U"x") - (box_at(p, U"x") + box_at(p, U"width")),
                                box_at(p, U"x") - (box_at(q, U"x") + box_at(q, U"width"))});
    const double dy = std::max({0.0, box_at(q, U"y") - (box_at(p, U"y") + box_at(p, U"height")),
                                box_at(p, U"y") - (box_at(q, U"y") + box_at(q, U"height"))});
    return std::hypot(dx, dy);
  };
  const ListPtr captions = model::texts_reading(*text_, target);
  double to_beside = std::numeric_limits<double>::infinity(), to_chosen = to_beside;
  for (const Value& c : captions->items) {
    to_beside = std::min(to_beside, gap(*c.record(), *beside->record()));
    to_chosen = std::min(to_chosen, gap(*c.record(), chosen));
  }
  // (at one distance, the field in the caption's own row: the one below
  // only touches it)
  const bool nearer = to_beside < to_chosen ||
                      (to_beside == to_chosen && captions->size() == 1 &&
                       !in_one_row(*(*captions)[0].record(), chosen));
  if (!nearer) return nullptr;
  r->set(U"why", Value(Text(side) + U" " + text::quoted(target) + U", in its row (not the " + Text(kind) +
                       U" below, named so only by that text standing above it)"));
  return r;
}

RecordPtr PageModel::captioned_among(const Record& ambiguous, TextView target, TextView action) {
  const Value* listed = ambiguous.find(U"ambiguous");
  if (!listed || !listed->is_list()) return nullptr;
  const ListPtr captions = model::texts_reading(*text_, target);
  if (captions->empty()) return nullptr;
  const Value* found = nullptr;
  for (const Value& item : listed->as_list()->items) {
    const Record& el = element_of(*item.record());
    if (action == U"select" ? !element_is(el, is_list) : !takes_text(el)) return nullptr;
    const Record* b = get_record(el, U"bounding_box");
    for (const Value& c : captions->items) {
      const Record* cb = get_record(*c.record(), U"bounding_box");
      // (before it: the caption ends where the field begins, or before; or
      // a label around it, whose box holds the field's)
      const bool around = inside(get_text_or_null(el, U"xpath"), get_text_or_null(*c.record(), U"xpath"));
      if (!around && box_at(cb, U"x") + box_at(cb, U"width") > box_at(b, U"x") + 1) continue;
      if (!around && !in_one_row(*c.record(), el)) continue;
      if (found && found != &item) return nullptr;
      found = &item;
    }
  }
  if (!found) return nullptr;
  const std::string n = std::to_string(listed->as_list()->size());
  return chosen_one(found->record()->at(U"element"), U"right of " + text::quoted(target) + U", in its row (of " +
                                                         Text(n.begin(), n.end()) + U" that match)");
}

RecordPtr PageModel::list_under_caption(TextView target) {
  const ListPtr captions = model::texts_reading(*text_, target);
  if (captions->empty()) return nullptr;
  auto is_caption = [&](const Record& t) {
    const Text path = get_text_or_null(t, U"xpath");
    return std::any_of(captions->items.begin(), captions->items.end(), [&](const Value& c) {
      const Text at = get_text_or_null(*c.record(), U"xpath");
      return c.record().get() == &t || (!path.empty() && (path == at || inside(at, path) || inside(path, at)));
    });
  };
  auto found = make_list();
  for (const Value& v : dom_view(true)->items) {
    const Record& d = *v.record();
    if (!element_is(d, is_list) || !get_truthy(d, U"is_visible", false)) continue;
    const Record* b = get_record(d, U"bounding_box");
    const double x = box_at(b, U"x"), x2 = x + box_at(b, U"width"), top = box_at(b, U"y");
    const Record* nearest = nullptr;
    double gap = 40.0 + 1e-9;  // (at most 40 px; of equal ones the first)
    // (a control between the text and the list, a list over another,
    // stands nearer: the text is that one's caption)
    for (const ListPtr* list : {&text_, &dom_})
      for (const Value& t : (*list)->items) {
        const Record& r = *t.record();
        if (same_element(r, d) || !get_truthy(r, U"is_visible", false)) continue;
        const Record* tb = get_record(r, U"bounding_box");
        const double tx = box_at(tb, U"x"), tx2 = tx + box_at(tb, U"width");
        const double bottom = box_at(tb, U"y") + box_at(tb, U"height");
        if (bottom > top + 1 || tx >= x2 || tx2 <= x) continue;
        if (top - bottom < gap) gap = top - bottom, nearest = &r;
      }
    if (nearest && is_caption(*nearest)) found->push_back(v);
  }
  if (found->empty()) return nullptr;
  if (found->size() > 1) return ambiguity(*found, target);
  return chosen_one((*found)[0], U"under " + text::quoted(target) + U", the nearest text above it");
}

RecordPtr PageModel::checked_state(const Record& found, const Text& target, TextView action, bool strict) {
  RecordPtr r = std::make_shared<Record>(found);
  const Value* cands = r->find(U"candidates");
  if (!r->at(U"resolved").truthy() || !cands || !cands->is_list()) return r;
  const List& all = *cands->as_list();
  const Value* el = r->find(U"element");
  ListPtr best = strict && all.size() > 1 ? clearly_ahead(all, target, action, scroll_, base_url_) : nullptr;
  if (best && best->size() > 1)  // (one a person can see before a hidden twin)
    best = keep_if_any(*best, [](const Record& e) { return get_truthy(e, U"is_visible", false); });
  if (best) el = &(*best)[0];
  if (!el || !el->is_record()) return r;
  if (!shows_whole_words(*el, target, action)) return inside_words(best ? *best : all, target);
  if (!best) return r;
  auto verdict = [&](const Value& v) {
    return state_result(action, *make_record({{U"element", v}}))->at(U"verified").truthy();
  };
  // Equal matches that answer alike answer the step; otherwise which one
  // is checked decides it, and the step must say which.
  for (const Value& v : best->items)
    if (verdict(v) != verdict((*best)[0])) return ambiguity(*best, target);
  return state_result(action, *make_record({{U"element", (*best)[0]}, {U"candidates", *cands}}));
}

Choice PageModel::choose_last(const Record& instr, const Text& rest) {
  Record again = instr;
  again.set(U"target", Value(rest));
  again.set(U"ordinal", Value(std::int64_t{1}));
  Choice first = choose(again, false);
  const Value* cands = first.result->find(U"candidates");
  const std::size_t n = cands && cands->is_list() ? cands->as_list()->size() : 0;
  if (first.strategy != U"text" || !first.result->at(U"resolved").truthy() || n < 2) return first;
  again.set(U"ordinal", Value(static_cast<std::int64_t>(n)));
  Choice last = choose(again, false);
  if (const Value* el = last.result->find(U"element"); el && el->is_record()) {
    const std::string count = std::to_string(n);
    last.result->set(U"why", Value(text_reason(*el, rest, get_text_or_null(instr, U"action")) +
                                   U" (the last of " + Text(count.begin(), count.end()) + U" that match)"));
  }
  return last;
}

RecordPtr PageModel::named_editor(TextView target, const List& dom) {
  // "the SQL editor": the editor is what a person types into, named by
  // what it edits, which the page says in the editor's label or name.
  std::vector<TextView> words = text::split(target);
  if (words.size() < 2 || text::lower(words.back()) != U"editor") return nullptr;
  words.pop_back();
  if (text::lower(words.back()) == U"code" || text::lower(words.back()) == U"text") words.pop_back();
  const Text named = without_stop_words(text::join(words, U" "));
  if (named.empty()) return nullptr;
  auto found = make_list();
  for (const Value& v : dom.items) {
    if (!v.is_record() || !takes_text(*v.as_record())) continue;
    // Its name, not what it holds: an editor holding "select * from x" is
    // not named by the words of its text.
    if (names_show(*v.as_record(), named, U"type")) found->push_back(v);
  }
  if (found->empty()) return nullptr;
  if (found->size() > 1) return ambiguity(*found, target);
  RecordPtr out = chosen_one((*found)[0], U"an editor whose name has the words " + text::quoted(named));
  out->set(U"candidates", Value(found));
  return out;
}

Text PageModel::reason(const Choice& choice, const Record& read_instr) {
  const Record& result = *choice.result;
  const Value* el = result.find(U"element");
  if (!el || !el->is_record()) return U"";
  const Text target = get_text_or_null(read_instr, U"target");
  if (choice.strategy == U"text") {
    Text why = text_reason(*el, target, get_text_or_null(read_instr, U"action"));
    const Value* count = result.find(U"candidates");
    const std::size_t n = count && count->is_list() ? count->as_list()->size() : 1;
    if (n > 1) {
      const std::string many = std::to_string(n);
      const Value* o = read_instr.find(U"ordinal");
      const std::int64_t ordinal = o ? textlocator::ordinal_value(*o) : 1;
      Text which = U"the one clearly ahead";
      for (const auto& w : vocabulary::kOrdinals)
        if (ordinal > 1 && w.grammar && w.rank == ordinal) which = U"the " + Text(w.word);
      why += U" (" + which + U" of " + Text(many.begin(), many.end()) + U" that match)";
    }
    return why;
  }
  const Value* anchor = result.find(U"anchor_text");
  if (!anchor || !anchor->is_text()) return U"the element in that place in reading order";
  const gridlocator::ParsedTarget pt = gridlocator::parse_target(target);
  Text phrase = U"near";
  for (const auto& r : vocabulary::kRelations)
    if (pt.rel_strategy && r.layout == *pt.rel_strategy) {
      phrase = Text(r.phrase);
      break;
    }
  Text why = phrase + U" " + text::quoted(anchor->as_text());
  if (pt.rel_strategy && row_relation(*pt.rel_strategy)) why += U", in its row";
  return why;
}

namespace {

struct Run {
  const Value* value;
  double x, y, x2, y2;
  std::optional<std::int64_t> term, defines;
  double cx() const { return (x + x2) / 2; }
  double cy() const { return (y + y2) / 2; }
};

std::optional<std::int64_t> index_entry(const Record& r, TextView key) {
  const Value* v = r.find(key);
  if (!v || v->is_null()) return std::nullopt;
  return textlocator::ordinal_value(*v);
}

Run run_of(const Value& v) {
  const Record& r = *v.record();
  const Record& b = r.at(U"bounding_box").record().operator*();
  auto n = [&](TextView k) { return textlocator::fields::coordinate(b, k); };
  const double x = n(U"x"), y = n(U"y");
  return {&v, x, y, x + n(U"width"), y + n(U"height"), index_entry(r, U"term"),
          index_entry(r, U"defines")};
}

Text run_text(const Run& r) { return Text(text::strip(get_text(*r.value->record(), U"text"))); }

// The value a person reads `direction` of the caption run `a`: its
// definition when it is a term, else the nearest other run whose centre
// lies that way within the caption's row (right, left) or column (below,
// above).
std::vector<std::pair<double, const Run*>> beside(const std::vector<Run>& runs, const Run& a,
                                                  TextView direction) {
  std::vector<std::pair<double, const Run*>> out;
  if (a.term && (direction == U"right" || direction == U"below")) {
    for (const Run& r : runs)
      if (r.defines == a.term) out.emplace_back(0.0, &r);
    if (!out.empty()) return out;
  }
  for (const Run& r : runs) {
    if (&r == &a) continue;
    const bool in_row = a.y <= r.cy() && r.cy() <= a.y2, in_column = a.x <= r.cx() && r.cx() <= a.x2;
    std::optional<double> d;
    if (direction == U"right" && r.cx() > a.cx() && in_row) d = r.cx() - a.cx();
    else if (direction == U"left" && r.cx() < a.cx() && in_row) d = a.cx() - r.cx();
    else if (direction == U"below" && r.cy() > a.cy() && in_column) d = r.cy() - a.cy();
    else if (direction == U"above" && r.cy() < a.cy() && in_column) d = a.cy() - r.cy();
    if (d) out.emplace_back(*d, &r);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
  return out;
}

Text folded(TextView s) { return text::lower(read_as_person(s, false)); }

}  // namespace

bool stands_as_words(TextView whole, TextView part) {
  if (part.empty()) return false;
  for (std::size_t at = whole.find(part); at != TextView::npos; at = whole.find(part, at + 1)) {
    const std::size_t end = at + part.size();
    // (a letter or digit on either side goes on with the word or number,
    // and so does a decimal point between digits)
    const bool before = at > 0 && text::is_word_char(part.front()) &&
                        (text::is_word_char(whole[at - 1]) ||
                         (whole[at - 1] == U'.' && at > 1 && text::is_digit(whole[at - 2])));
    const bool after = end < whole.size() && text::is_word_char(part.back()) &&
                       (text::is_word_char(whole[end]) ||
                        (whole[end] == U'.' && end + 1 < whole.size() && text::is_digit(whole[end + 1])));
    if (!before && !after) return true;
  }
  return false;
}

namespace {

// A plain decimal number ("10", "10.50") with the zeros that say nothing
// taken off ("10.5"), or nullopt for any other text.
std::optional<Text> plain_number(TextView t) {
  std::size_t dot = t.find(U'.');
  const TextView whole = t.substr(0, dot);
  const TextView part = dot == TextView::npos ? TextView() : t.substr(dot + 1);
  auto digits = [](TextView d) {
    return std::all_of(d.begin(), d.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
  };
  if (whole.empty() || !digits(whole) || !digits(part) || (dot != TextView::npos && part.empty()))
    return std::nullopt;
  TextView w = whole, f = part;
  while (w.size() > 1 && w.front() == U'0') w.remove_prefix(1);
  while (!f.empty() && f.back() == U'0') f.remove_suffix(1);
  return f.empty() ? Text(w) : Text(w) + U"." + Text(f);
}

}  // namespace

bool reads_as_value(TextView expected, TextView actual) {
  const Text want = textlocator::norm(expected), got = textlocator::norm(actual);
  if (want.empty() || got.empty()) return false;
  // The same amount written with more or fewer decimals ("10", "10.00").
  const std::optional<Text> a = plain_number(want), b = plain_number(got);
  if (a && b) return *a == *b;
  return stands_as_words(got, want) || stands_as_words(want, got);
}

RecordPtr beside_caption(const List& runs, TextView target, TextView expected) {
  const textlocator::SpatialTarget p = textlocator::spatial_target(target);
  const Text key = folded(p.anchor);
  if (p.direction.empty() || text::strip(key).empty()) return nullptr;
  std::vector<Run> all;
  all.reserve(runs.size());
  for (const Value& v : runs.items) all.push_back(run_of(v));

  // Each caption with the value beside it; captions with nothing beside
  // them answer nothing.
  std::vector<std::pair<const Run*, std::vector<std::pair<double, const Run*>>>> found;
  bool caption_seen = false;
  for (const Run& r : all) {
    if (folded(get_text(*r.value->record(), U"text")) != key) continue;
    caption_seen = true;
    auto values = beside(all, r, p.direction);
    if (!values.empty()) found.emplace_back(&r, std::move(values));
  }
  if (!caption_seen) return nullptr;
  if (found.empty()) {
    // As the text strategy answers a caption with nothing beside it.
    return make_record({{U"resolved", true},
                        {U"verified", false},
                        {U"confidence", 1.0},
                        {U"element", Value()},
                        {U"state", make_record({{U"expected", Text(expected)},
                                                {U"actual", U"no element " + Text(p.direction) + U" of '" + p.anchor + U"'"}})},
                        {U"candidates", make_list()}});
  }
  std::vector<Text> values;
  for (const auto& [caption, beside_it] : found) {
    Text t = run_text(*beside_it.front().second);
    if (std::find(values.begin(), values.end(), t) == values.end()) values.push_back(std::move(t));
  }
  if (values.size() > 1) {
    std::vector<Text> quoted;
    for (const Text& t : values) quoted.push_back(text::quoted(t));
    const Text where = Text(p.direction) + (p.direction == U"right" || p.direction == U"left" ? U" of it" : U" it");
    const std::string times = std::to_string(found.size());
    return refusal(text::quoted(p.anchor) + U" stands " + Text(times.begin(), times.end()) +
                   U" times on the page with different texts " + where + U" (" + text::join(quoted, U", ") +
                   U"), so the step reads none of them; name a caption that stands once");
  }
  const auto& nearest = found.front().second;
  const Value element = *nearest.front().second->value;
  Text actual = run_text(*nearest.front().second);
  auto candidates = make_list();
  for (const auto& [d, r] : nearest) candidates->push_back(*r->value);
  return make_record({{U"resolved", true},
                      {U"verified", reads_as_value(expected, actual)},
                      {U"confidence", 1.0},
                      {U"element", element},
                      {U"state", make_record({{U"expected", Text(expected)}, {U"actual", actual}})},
                      {U"extracted", actual},
                      {U"candidates", candidates}});
}

namespace {

// The words a step names, as a record's whole text is compared with them
// (reads_whole): read as a person reads, type words dropped.
Text words_wanted(TextView target) { return normalised_target(read_as_person(target, true)); }
bool reads_whole(const Record& r, const Text& wanted) {
  return spaced_lower(read_as_person(get_text(r, U"text"), true)) == wanted;
}

}  // namespace

ListPtr runs_leading_to(const List& runs, TextView target, TextView key) {
  const Text want = words_wanted(target);
  auto out = make_list();
  if (want.empty()) return out;
  std::vector<Text> seen;
  for (const Value& v : runs.items) {
    const Record& r = *v.record();
    const Value* path = r.find(key);
    if (!path || !path->is_text()) continue;
    if (!reads_whole(r, want)) continue;
    if (std::find(seen.begin(), seen.end(), path->as_text()) != seen.end()) continue;
    seen.push_back(path->as_text());
    out->push_back(v);
  }
  return out;
}

ListPtr texts_reading(const List& texts, TextView target) {
  const Text want = words_wanted(target);
  // A step that names a kind ("the Save button") means no text.
  const bool kind_named =
      text::split(textlocator::strip_type_descriptors(target)).size() != text::split(target).size();
  std::vector<const Value*> reading;
  if (!want.empty() && !kind_named)
    for (const Value& v : texts.items) {
      const Record& r = *v.record();
      if (get_truthy(r, U"is_visible", false) && reads_whole(r, want)) reading.push_back(&v);
    }
  // A text around another that reads alike shows the same words: the
  // innermost is where they stand.
  auto out = make_list();
  for (const Value* v : reading) {
    const Text path(get_text_or_null(*v->record(), U"xpath"));
    bool around = false;
    for (const Value* w : reading)
      around = around || (w != v && (inside(Text(get_text_or_null(*w->record(), U"xpath")), path) ||
                                     (w < v && same_element(*w->record(), *v->record()))));
    if (!around) out->push_back(*v);
  }
  return out;
}

}  // namespace qv::model
