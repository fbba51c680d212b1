/*
 * Builds the page survey from per-element page answers. extract_interactable_elements drives it:
 * outside reference mode it first prefetches all four sources in one script, then takes native
 * controls, custom inputs and pointer-cursor elements into one list, labels them from the label
 * candidates, and finally takes the text elements and writes the snapshot. Each element's
 * questions run inside `survive`, so one failing element is dropped while the survey goes on. The
 * prefetch state (`pending_`, `prefetched_`, `pointer_`) is shared by these steps and cleared when
 * the survey ends. `names_` and `options_` are filled only for elements whose answers a script
 * recorded.
 */
#include "browser/pagesurvey.hpp"
#include "browser/pagesurvey_recorded.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_set>

#include "common/text.hpp"

namespace qv::browser {

namespace {

// Native tags come first, then one attribute selector per ARIA role (role "tab" becomes
// `[role="tab"]`), then the three extra selectors; interactable_selector joins them with ", ".
std::vector<Text> joined_items() {
  std::vector<Text> items(native_tags());
  for (const Text& role : aria_roles()) items.push_back(U"[role=\"" + role + U"\"]");
  for (const char32_t* extra : {U"img[alt]", U"img[data-testid]", U"[data-testid]"})
    items.emplace_back(extra);
  return items;
}

// Runs one element's page calls. Any failure drops the element (false) and
// the survey goes on; only an abort of the host goes through.
template <class F>
bool survive(F&& steps) {
  // The PageAbort handler sits before the Error handler so that an abort is rethrown rather than
  // turned into false; exceptions not derived from Error are not caught here either.
  try {
    steps();
    return true;
  } catch (const PageAbort&) {
    throw;
  } catch (const Error&) {
    return false;
  }
}

// A missing key reads as 0, so a box without a width has no area; a present key that is no number
// throws from `number()`.
double number_or_zero(const Record& box, TextView key) {
  const Value* v = box.find(key);
  return v ? v->number() : 0.0;
}

// A non-text answer (null, a number) becomes the empty string, which field_label treats as no
// label and so moves on to the next rule.
Text script_text(const Value& result) {
  if (!result.is_text()) return Text();
  return Text(text::strip(result.as_text()));
}

// A script's answer that must be a text (TypeError otherwise), moved out
// of its value.
Text answer_text(Value answer) {
  // `text()` is called only for its check, which raises TypeError for a non-text; inside `survive`
  // that drops the element. Only then is the text moved out of the variant.
  answer.text();
  return std::move(std::get<Text>(answer.v));
}

}  // namespace

// ---- tables ------------------------------------------------------------------

const std::vector<Text>& native_tags() {
  static const std::vector<Text> t{U"button", U"input", U"a", U"select", U"textarea"};
  return t;
}

const std::vector<Text>& aria_roles() {
  static const std::vector<Text> t{U"button",   U"link",           U"textbox",
                                   U"checkbox", U"menuitem",       U"menuitemcheckbox",
                                   U"menuitemradio", U"option",    U"combobox",
                                   U"searchbox", U"spinbutton",    U"switch",
                                   U"tab"};
  return t;
}

const Text& interactable_selector() {
  // Built once, on the first call, from joined_items; as a function-local static, its
  // initialisation is guarded by the language.
  static const Text s = text::join(joined_items(), U", ");
  return s;
}

const std::vector<Text>& captured_attributes() {
  static const std::vector<Text> t{U"id",    U"name",  U"type",        U"placeholder", U"aria-label",
                                   U"aria-labelledby", U"title", U"role", U"href",     U"value",
                                   U"class", U"data-testid", U"alt"};
  return t;
}

const Text& xpath_js() {
  static const Text s =
#include "browser_js/xpath.js.inc"
    ;
  return s;
}

const Text& custom_input_selector() {
  static const Text s =
      U"span[class*='editable'], div[class*='editable'], span[class*='input'], div[class*='input']";
  return s;
}

const std::vector<Text>& text_tags() {
  static const std::vector<Text> t{U"h1", U"h2", U"h3", U"h4",  U"h5", U"h6", U"p",     U"span",
                                   U"label", U"li", U"td", U"th", U"a",  U"button", U"div"};
  return t;
}

const Text& text_selector() {
  static const Text s = text::join(text_tags(), U", ");
  return s;
}

const char32_t kTagNameJs[] =
#include "browser_js/tag_name.js.inc"
    ;
const char32_t kDataAttributesJs[] =
#include "browser_js/data_attributes.js.inc"
    ;
const char32_t kDirectTextJs[] =
#include "browser_js/direct_text.js.inc"
    ;
const char32_t kLabelCandidateSelector[] = U"h1, h2, h3, h4, h5, h6, label, div, span, p";

const char32_t kPreviousSiblingLabelJs[] =
#include "browser_js/previous_sibling_label.js.inc"
    ;
const char32_t kEarlierChildLabelJs[] =
#include "browser_js/earlier_child_label.js.inc"
    ;

// All pointer-cursor data in one pass, to spare a round trip per element.
const Text& cursor_pointer_js() {
  static const char32_t script[] =
#include "browser_js/cursor_pointer.js.inc"
      ;
  static const Text s = text::replace_all(script, U"/*XPATH_JS*/", xpath_js());
  return s;
}

std::tm Host::local_now() {
  // (the system clock, not std::time: glibc's time() reads the coarse
  // clock, which may still say the last second a few ms into this one)
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

// ---- per-element rules -----------------------------------------------------

Text trimmed(const std::optional<Text>& answer) {
  return answer ? Text(text::strip(*answer)) : Text();
}

// When strip removes nothing, the owned text is moved out instead of copied. For "  ok " the view
// has size 2, not 5, so a new text is built.
Text trimmed(std::optional<Text>&& answer) {
  if (!answer) return Text();
  TextView s = text::strip(*answer);
  if (s.size() == answer->size()) return std::move(*answer);
  return Text(s);
}

bool is_custom_input(TextView tag, const std::optional<Text>& classes) {
  // Native fields are rejected before their classes are read, so `<input class="input">` is never
  // a custom input.
  if (tag == U"input" || tag == U"textarea" || tag == U"select") return false;
  Text lower = classes ? text::lower(*classes) : Text();
  // The match is on lower-cased substrings: "Editable-Box" and "inputs-wrapper" both qualify.
  return text::contains(lower, U"editable") || text::contains(lower, U"input");
}

bool box_present(const Value& box) { return box.truthy(); }

bool box_has_area(const Value& box) {
  if (!box.truthy()) return false;
  const Record& r = *box.record();
  // A box {width: 10, height: 0} has no area. A box that is null or empty fails the truthiness
  // check before any key is read.
  return !(number_or_zero(r, U"width") <= 0 || number_or_zero(r, U"height") <= 0);
}

bool hidden_element_named(const std::optional<Text>& aria_label,
                          const std::optional<Text>& title) {
  // An attribute that is present but empty does not name the element.
  return (aria_label && !aria_label->empty()) || (title && !title->empty());
}

RecordPtr captured_attribute_record(const std::vector<std::optional<Text>>& answers) {
  auto attrs = make_record();
  const auto& names = captured_attributes();
  // Names and answers are paired by position up to the shorter list. A nullopt adds no key, while
  // an empty text is kept as an empty value.
  for (std::size_t i = 0; i < names.size() && i < answers.size(); ++i)
    if (answers[i]) attrs->items.emplace_back(names[i], Value(*answers[i]));
  return attrs;
}

void merge_data_attributes(Record& attributes, const Value& data) {
  // Texts only: a page that replaces the helpers the script calls must not
  // put other kinds into a descriptor's attributes.
  for (const auto& kv : data.record()->items)
    if (kv.second.is_text()) attributes.set(kv.first, kv.second);
}

RecordPtr interactable_descriptor(Text tag, Text text, RecordPtr attributes, Value box,
                                  bool visible, bool enabled, Text xpath) {
  return make_record({{U"tag", std::move(tag)},
                      {U"text", std::move(text)},
                      {U"attributes", std::move(attributes)},
                      {U"bounding_box", std::move(box)},
                      {U"is_visible", visible},
                      {U"is_enabled", enabled},
                      {U"xpath", std::move(xpath)}});
}

RecordPtr custom_input_descriptor(Text tag, Text text, RecordPtr attributes, Value box,
                                  Text xpath) {
  return make_record({{U"tag", std::move(tag)},
                      {U"text", std::move(text)},
                      {U"attributes", std::move(attributes)},
                      {U"bounding_box", std::move(box)},
                      {U"is_visible", true},
                      {U"is_enabled", true},
                      {U"is_editable_field", true},
                      {U"xpath", std::move(xpath)}});
}

RecordPtr text_descriptor(Text tag, Text text, bool has_direct_text, RecordPtr attributes,
                          Value box, Text xpath) {
  return make_record({{U"tag", std::move(tag)},
                      {U"text", std::move(text)},
                      {U"has_direct_text", has_direct_text},
                      {U"attributes", std::move(attributes)},
                      {U"bounding_box", std::move(box)},
                      {U"is_visible", true},
                      {U"is_enabled", true},
                      {U"xpath", std::move(xpath)}});
}

RecordPtr label_candidate(std::optional<Text> inner_text, const Value& box) {
  Text t = trimmed(std::move(inner_text));
  // Presence is checked before `height` is read; `at` throws for a box without one.
  if (t.empty() || !box_present(box)) return nullptr;
  double height = box.record()->at(U"height").number();
  // The length counts code points of the trimmed text: a 61-character text or a box 41 high yields
  // no candidate.
  if (t.size() > 60 || height > 40) return nullptr;
  return make_record({{U"text", std::move(t)}, {U"bounding_box", box}});
}

// Each item's short keys (x, y, w, h, cls, aria) are renamed to the descriptor's keys, and every
// kept item is described as a button that is visible and enabled.
ListPtr pointer_descriptors(const Value& script_result) {
  auto out = make_list();
  if (!script_result.truthy()) return out;
  std::unordered_set<Text> seen;
  for (const Value& item : script_result.list()->items) {
    const Record& r = *item.record();
    Text path = get_text(r, U"xpath");
    // The page's own getBoundingClientRect may answer NaN or infinities:
    // such an element has no box to describe.
    auto finite = [&](TextView k) {
      const Value& v = r.at(k);
      return v.is_number() && std::isfinite(v.number());
    };
    // Finiteness is checked before the path is recorded as seen, so an item with a non-finite box
    // does not claim its path: a later item at that path with a finite box is still kept.
    if (!(finite(U"x") && finite(U"y") && finite(U"w") && finite(U"h"))) continue;
    if (!seen.insert(path).second) continue;
    // And its own getAttribute anything at all: texts only.
    auto text_of = [&](TextView k) {
      const Value* v = r.find(k);
      return v && v->is_text() && !v->as_text().empty() ? v : nullptr;
    };
    auto attrs = make_record();
    if (const Value* cls = text_of(U"cls")) attrs->set(U"class", *cls);
    if (const Value* aria = text_of(U"aria")) attrs->set(U"aria-label", *aria);
    auto box = make_record({{U"x", r.at(U"x")},
                            {U"y", r.at(U"y")},
                            {U"width", r.at(U"w")},
                            {U"height", r.at(U"h")}});
    out->push_back(make_record({{U"tag", U"button"},
                                {U"text", r.at(U"text")},
                                {U"attributes", std::move(attrs)},
                                {U"bounding_box", std::move(box)},
                                {U"is_visible", true},
                                {U"is_enabled", true},
                                {U"xpath", std::move(path)}}));
  }
  return out;
}

// The rules run in this order, and the first non-empty answer wins: aria-label, the element named
// by aria-labelledby (a value "x" gives the selector "#x"), `label[for=id]`, placeholder, title,
// then the two page scripts. A failing `attribute` question propagates; the others only fall
// through to the next rule.
Text field_label(const FieldLabelQuestions& ask) {
  auto own = [&](TextView name) -> Text {
    std::optional<Text> v = ask.attribute(name);
    return trimmed(v);
  };
  // Rules 2 and 3: the text of another element; failures only move on.
  auto other = [&](const Text& selector) -> Text {
    Text found;
    survive([&] { found = trimmed(ask.first_match_text(selector)); });
    return found;
  };
  auto script = [&](const char32_t* js) -> Text {
    Text found;
    survive([&] { found = script_text(ask.evaluate(js)); });
    return found;
  };

  if (Text t = own(U"aria-label"); !t.empty()) return t;
  if (auto by = ask.attribute(U"aria-labelledby"); by && !by->empty())
    if (Text t = other(U"#" + *by); !t.empty()) return t;
  if (auto id = ask.attribute(U"id"); id && !id->empty())
    if (Text t = other(U"label[for=\"" + *id + U"\"]"); !t.empty()) return t;
  if (Text t = own(U"placeholder"); !t.empty()) return t;
  if (Text t = own(U"title"); !t.empty()) return t;
  if (Text t = script(kPreviousSiblingLabelJs); !t.empty()) return t;
  if (Text t = script(kEarlierChildLabelJs); !t.empty()) return t;
  return Text();
}

// ---- the survey ----------------------------------------------------------------

ListPtr DomParser::native_elements() {
  // Visibility, enabled state, tag and text are asked before the box, and an element without area
  // is dropped before any attribute is read. A hidden element survives only when it has a
  // non-empty aria-label or title. An empty inner text falls back to the value attribute, as for
  // an input button.
  auto out = make_list();
  // (each handle taken from the list, so an element no later source reads
  // is freed once read, and what the next descriptors allocate reuses it)
  for (HandlePtr& held : handles(Source::native)) {
    // The handle is moved out of the source's list, so it is released at the end of this
    // iteration.
    const HandlePtr h = std::move(held);
    RecordPtr desc;
    survive([&] {
      bool visible = h->is_visible();
      bool enabled = h->is_enabled();
      Text tag = answer_text(h->evaluate(kTagNameJs));
      Text t = trimmed(h->inner_text());
      if (t.empty()) t = trimmed(h->get_attribute(U"value"));
      Value box = h->bounding_box();
      if (!box_has_area(box)) return;
      if (!visible) {
        auto aria = h->get_attribute(U"aria-label");
        auto title = h->get_attribute(U"title");
        if (!hidden_element_named(aria, title)) return;
      }
      std::vector<std::optional<Text>> answers;
      for (const Text& name : captured_attributes()) answers.push_back(h->get_attribute(name));
      RecordPtr attrs = captured_attribute_record(answers);
      merge_data_attributes(*attrs, h->evaluate(kDataAttributesJs));
      Text xpath = answer_text(h->evaluate(xpath_js()));
      // Only input and textarea get a field label; select and the others do not.
      if (tag == U"input" || tag == U"textarea") {
        Text label = get_field_label(*h);
        if (!label.empty()) attrs->set(U"_label", label);
      }
      desc = interactable_descriptor(std::move(tag), std::move(t), attrs, std::move(box), visible,
                                     enabled, std::move(xpath));
    });
    if (!desc) continue;
    out->push_back(desc);
    // Only recorded handles carry a control name and select options. The page's own handles, as
    // used in reference mode or after a script fails, leave both maps untouched.
    if (auto* recorded = dynamic_cast<RecordedElement*>(h.get())) {
      if (const Value* name = recorded->name(); name && name->is_text())
        names_[desc.get()] = name->as_text();
      const Value* path = desc->find(U"xpath");
      if (const Value* options = recorded->options(); options && path && path->is_text()) {
        auto [at, fresh] = options_.try_emplace(path->as_text(), *options);
        // A later select at the same path keeps the entry null, so a path shared by two or more
        // selects never keeps either select's options.
        if (!fresh) at->second = Value();  // two selects at one path: neither is known
      }
    }
  }
  return out;
}

Text DomParser::get_field_label(ElementHandle& handle) {
  auto* recorded = dynamic_cast<RecordedElement*>(&handle);
  // For a recorded element the selector question is answered from the recorded answers; otherwise
  // it is put to the page, and its first match's inner text is trimmed. Either way, no match gives
  // nullopt.
  FieldLabelQuestions ask{
      [&](TextView name) { return handle.get_attribute(name); },
      [&](TextView selector) -> std::optional<Text> {
        if (recorded) {
          std::optional<Text> found = recorded->first_match_text(selector);
          if (!found) return std::nullopt;
          return trimmed(found);
        }
        HandlePtr other = page_.query_selector(selector);
        if (!other) return std::nullopt;
        return trimmed(other->inner_text());
      },
      [&](TextView script) { return handle.evaluate(script); },
  };
  return field_label(ask);
}

// The cheap checks (tag and classes, then area, then visibility) run before the path is read and
// deduplicated, so a rejected element never claims a path. `seen` lasts for this call only, and
// the descriptor always says visible and enabled because invisible elements have already returned.
ListPtr DomParser::extract_custom_inputs() {
  auto out = make_list();
  std::unordered_set<Text> seen;
  for (const HandlePtr& h : handles(Source::custom_input)) {
    RecordPtr desc;
    survive([&] {
      Text tag = answer_text(h->evaluate(kTagNameJs));
      std::optional<Text> classes = h->get_attribute(U"class");
      if (!is_custom_input(tag, classes)) return;
      Value box = h->bounding_box();
      if (!box_has_area(box)) return;
      if (!h->is_visible()) return;
      Text xpath = answer_text(h->evaluate(xpath_js()));
      if (!seen.insert(xpath).second) return;
      Text t = trimmed(h->inner_text());
      Text label = get_field_label(*h);
      std::vector<std::optional<Text>> answers;
      for (const Text& name : captured_attributes()) answers.push_back(h->get_attribute(name));
      RecordPtr attrs = captured_attribute_record(answers);
      if (!label.empty()) attrs->set(U"_label", label);
      desc = custom_input_descriptor(std::move(tag), std::move(t), attrs, std::move(box),
                                     std::move(xpath));
    });
    if (desc) out->push_back(desc);
  }
  return out;
}

ListPtr DomParser::extract_cursor_pointer_elements() {
  // `pointer_` is set only by the walk of all sources. It is taken once and reset, so a later call
  // runs the script itself.
  if (pointer_) {
    // Gathered by the walk of all sources (null: the script threw).
    Value gathered = std::move(*pointer_);
    pointer_.reset();
    if (gathered.is_null()) return make_list();
    return pointer_descriptors(gathered);
  }
  Value result;
  // A failing script yields an empty list instead of an error.
  if (!survive([&] { result = page_.evaluate(cursor_pointer_js()); })) return make_list();
  return pointer_descriptors(result);
}

ListPtr DomParser::collect_label_candidates() {
  auto out = make_list();
  // (views of the texts of the candidates kept in `out`)
  std::unordered_set<TextView> seen;
  for (HandlePtr& held : handles(Source::label_candidate)) {
    const HandlePtr h = std::move(held);
    RecordPtr cand;
    survive([&] {
      if (!h->is_visible()) return;
      std::optional<Text> inner = h->inner_text();
      Value box = h->bounding_box();
      cand = label_candidate(std::move(inner), box);
    });
    if (!cand) continue;
    if (!seen.insert(cand->at(U"text").as_text()).second) continue;
    out->push_back(cand);
  }
  return out;
}

// An element is kept only when it is visible, has a non-empty trimmed text and has a present box;
// the tag and path are asked only after that. Overlapping wrappers are removed at the end by
// dedup_text_elements.
ListPtr DomParser::extract_text_elements() {
  auto found = make_list();
  // (each handle taken from the list, as in native_elements: text is the
  // last source, so each of its elements is freed once read)
  for (HandlePtr& held : handles(Source::text)) {
    const HandlePtr h = std::move(held);
    RecordPtr desc;
    survive([&] {
      if (!h->is_visible()) return;
      Text t = trimmed(h->inner_text());
      if (t.empty()) return;
      Value box = h->bounding_box();
      if (!box_present(box)) return;
      Text tag = answer_text(h->evaluate(kTagNameJs));
      Text xpath = answer_text(h->evaluate(xpath_js()));
      // (asked in this order; the record made at its size, which for most
      // texts is none: a large page keeps tens of thousands of these)
      static constexpr const char32_t* kNames[] = {U"id", U"class", U"href", U"aria-label"};
      // Two passes: the first counts the attributes present so that the record's storage is
      // reserved exactly, the second moves the answers in.
      std::array<std::optional<Text>, std::size(kNames)> asked;
      std::size_t present = 0;
      for (std::size_t i = 0; i < asked.size(); ++i)
        if ((asked[i] = h->get_attribute(kNames[i]))) ++present;
      auto attrs = make_record();
      attrs->items.reserve(present);
      for (std::size_t i = 0; i < asked.size(); ++i)
        if (asked[i]) attrs->items.emplace_back(Key::literal(kNames[i]), Value(std::move(*asked[i])));
      merge_data_attributes(*attrs, h->evaluate(kDataAttributesJs));
      bool direct = h->evaluate(kDirectTextJs).truthy();
      desc = text_descriptor(std::move(tag), std::move(t), direct, attrs, std::move(box),
                             std::move(xpath));
    });
    if (desc) found->push_back(desc);
  }
  return dedup_text_elements(*found);
}

// The guard's destructor runs on a normal return as well as on an exception, so no prefetched
// handles or pointer result outlive this survey. In reference mode nothing is prefetched, and each
// source queries the page on its own.
std::pair<ListPtr, ListPtr> DomParser::extract_interactable_elements() {
  // What a survey stopped by an error did not take is dropped, so a later
  // call asks the page afresh instead of handing over this survey's answers.
  struct Forget {
    DomParser& p;
    ~Forget() {
      p.pending_ = 0;
      p.prefetched_ = {};
      p.pointer_.reset();
    }
  } forget{*this};
  // One script for all four sources: one walk of the document.
  if (mode_ != SurveyMode::reference) prefetch(kAllSources);
  ListPtr elements = native_elements();
  // The custom inputs and pointer elements are appended before the spatial labels are assigned, so
  // they can get a `_label` too.
  for (ListPtr more : {extract_custom_inputs(), extract_cursor_pointer_elements()})
    for (Value& v : more->items) elements->push_back(std::move(v));
  ListPtr candidates = collect_label_candidates();
  assign_spatial_labels(*elements, *candidates);
  ListPtr texts = extract_text_elements();
  // The snapshot is written after the labels are stored, so it includes them; its errors are not
  // caught.
  save_snapshot(*elements, *texts);
  return {elements, texts};
}

}  // namespace qv::browser
