// The survey in one round trip a source: a page script gathers, for every
// match of the source's selector, the answers the per-element calls would
// give, in the order the rules ask them, and stops where the rules would
// drop the element. Where a script cannot reproduce Playwright's answer
// exactly (boxes off the 1/64 px grid, turned, or broken across columns,
// elements outside XHTML, display:contents, a disabled state that needs the
// ARIA role, a field-label query that Playwright would answer from a shadow
// root) it answers 0 and that element is asked the usual way.
#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/text.hpp"

#include "browser/pagesurvey.hpp"
#include "browser/pagesurvey_recorded.hpp"

namespace qv::browser {

namespace {

const char32_t kSelectOptionsJs[] =
#include "browser_js/select_options.js.inc"
    ;

const char32_t kFastHelpersJs[] =
#include "browser_js/fast_survey.js.inc"
    ;

// `t` as a JavaScript string literal in single quotes.
Text js_quoted(TextView t) {
  Text out = U"'";
  for (char32_t c : t) {
    if (c == U'\\' || c == U'\'') out += U'\\';
    out += c;
  }
  return out + U"'";
}

Text js_string_list(const std::vector<Text>& items) {
  Text out = U"[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += U", ";
    out += js_quoted(items[i]);
  }
  return out + U"]";
}

const char32_t* source_kind(Source s) {
  switch (s) {
    case Source::native: return U"native";
    case Source::custom_input: return U"custom_input";
    case Source::text: return U"text";
    case Source::label_candidate: return U"label_candidate";
  }
  return U"native";
}

constexpr Source kSources[] = {Source::native, Source::custom_input, Source::text,
                               Source::label_candidate};

bool one_source(unsigned sources) { return sources && !(sources & (sources - 1)); }
bool several(unsigned sources) { return sources & (sources - 1); }

Text build_script(unsigned sources, bool hold) {
  Text list = U"[";
  for (Source s : kSources) {
    if (!(sources & source_bit(s))) continue;
    if (list.size() > 1) list += U", ";
    list += U"['" + Text(source_kind(s)) + U"', " + Text(1, static_cast<char32_t>(U'0' + source_bit(s))) +
            U", " + js_quoted(source_selector(s)) + U"]";
  }
  list += U"]";
  return U"(els, PATHS, ROOT_OF, ROOTS, KEEP) => {\n  const SOURCES = " + list + U";\n" +
         U"  const HOLD = " + (hold && !one_source(sources) ? U"true" : U"false") + U";\n" +
         U"  const CAP = " + js_string_list(captured_attributes()) + U";\n" +
         U"  const prevLabel = " + kPreviousSiblingLabelJs + U";\n" +
         U"  const earlierLabel = " + kEarlierChildLabelJs + U";\n" +
         U"  const optionsOf = " + kSelectOptionsJs + U";\n" + kFastHelpersJs;
}

// The survey of several sources in one script that walks the document
// itself: every element in the order the selector engine sorts "*, *" in
// (the element, its light subtree, then its open shadow root's subtree),
// walked without recursion so no depth overflows the stack; the sources'
// script over them; the pointer-cursor script after it, in the same task.
// One JSON text: {"a": answers, "c": pointer items, or null when that
// script threw, "u": the document's base URL, "s": the scroll offsets,
// and "k": 1 when it was narrowed to a step's words}. A
// plain function: it needs none of the selector engine's own script in
// the page, and handing it the engine's list of every element ("*, *")
// cost more than the walk (the list of 160,000 elements of a large page:
// about 0.2 s).
const char32_t kWalkJs[] =
#include "browser_js/walk_survey.js.inc"
    ;

// The pointer-cursor script with a test (`wanted`, or null) that an element
// passes before its style is read: the walk narrowed to a step's words
// reads no other. Made from the one script, so both find alike.
Text pointer_with_test_js() {
  const Text& script = cursor_pointer_js();
  const TextView head = U"() => {";
  const TextView style = U"    if (getComputedStyle(el).cursor !== 'pointer') continue;";
  if (!text::starts_with(script, head) || script.find(style) == Text::npos)
    throw std::logic_error("the pointer-cursor script no longer has the shape the walk extends");
  return text::replace_all(U"(wanted) => {" + script.substr(head.size()), style,
                           U"    if (wanted && !wanted(el)) continue;\n" + Text(style));
}

// Its one argument: a step's words (see walk_survey.js), or none.
Text build_walk_script(unsigned sources, bool hold) {
  return U"(NARROW) => {\n  const survey = " + build_script(sources, hold) + U";\n" +
         U"  const pointer = " + pointer_with_test_js() + U";\n" +
         U"  const LABEL_SELECTOR = " + js_quoted(source_selector(Source::label_candidate)) + U";\n" +
         U"  const HELD = " + (hold ? U"true" : U"false") + U";\n" + kWalkJs;
}

}  // namespace

const Text& held_survey_js() { return fast_survey_js(kAllSources, true); }

Value Page::eval_on_selector_all(TextView, TextView) {
  throw Error("This page cannot run a script over all matches");
}

const Text& source_selector(Source source) {
  static const Text label = kLabelCandidateSelector;
  switch (source) {
    case Source::native: return interactable_selector();
    case Source::custom_input: return custom_input_selector();
    case Source::text: return text_selector();
    case Source::label_candidate: return label;
  }
  return interactable_selector();
}

Text sources_selector(unsigned sources) {
  std::vector<Text> parts;
  for (Source s : kSources) {
    if (!(sources & source_bit(s))) continue;
    // (no part of these selectors holds a comma)
    TextView rest = source_selector(s);
    while (!rest.empty()) {
      std::size_t cut = rest.find(U", ");
      Text part(rest.substr(0, cut));
      rest = cut == TextView::npos ? TextView() : rest.substr(cut + 2);
      if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    }
  }
  return text::join(parts, U", ");
}

Text fast_survey_selector(unsigned sources) {
  if (!several(sources)) return sources_selector(sources);
  // The script walks the document itself; its one match goes unused.
  return U":root";
}

const Text& fast_survey_js(unsigned sources, bool hold) {
  static std::array<Text, 2 * (kAllSources + 1)> built;
  static std::once_flag once[2 * (kAllSources + 1)];
  sources &= kAllSources;
  const std::size_t slot = sources + (hold ? kAllSources + 1 : 0);
  std::call_once(once[slot], [&] {
    built[slot] = several(sources) ? build_walk_script(sources, hold) : build_script(sources, hold);
  });
  return built[slot];
}

const Text& boxes_moving_js() {
  static const Text s =
#include "browser_js/boxes_moving.js.inc"
      ;
  return s;
}

const Text& unchanged_since_survey_js() {
  static const char32_t script[] =
#include "browser_js/unchanged_since_survey.js.inc"
      ;
  static const Text s = text::replace_all(script, U"/*BOXES_MOVING_JS*/", boxes_moving_js());
  return s;
}

const Text& field_value_js() {
  static const Text s =
#include "browser_js/field_value.js.inc"
      ;
  return s;
}

const Text& checked_state_js() {
  static const Text s =
#include "browser_js/checked_state.js.inc"
      ;
  return s;
}

const Text& text_runs_js() {
  static const Text s =
#include "browser_js/text_runs.js.inc"
      ;
  return s;
}

const Text& control_state_js() {
  static const char32_t script[] =
#include "browser_js/control_state.js.inc"
      ;
  static const Text s = text::replace_all(script, U"/*SELECT_OPTIONS_JS*/", kSelectOptionsJs);
  return s;
}

const Text& mark_boxes_js() {
  static const Text s =
#include "browser_js/mark_boxes.js.inc"
      ;
  return s;
}

const Text& document_loaded_js() {
  static const Text s =
#include "browser_js/document_loaded.js.inc"
      ;
  return s;
}

const Text& held_node_js() {
  static const Text s =
#include "browser_js/held_node.js.inc"
    ;
  return s;
}

// The held read (held_read.js) over a script of an element.
static Text held_read_js(const Text& read) {
  static const Text made =
#include "browser_js/held_read.js.inc"
      ;
  return U"(" + made + U")(\n" + read + U")";
}

const Text& held_control_state_js() {
  static const Text s = held_read_js(control_state_js());
  return s;
}

const Text& held_chosen_state_js() {
  static const Text settled =
#include "browser_js/held_settled.js.inc"
      ;
  static const Text s = U"(" + settled + U")(\n" + held_control_state_js() + U")";
  return s;
}

const Text& held_checked_state_js() {
  static const Text s = held_read_js(checked_state_js());
  return s;
}

const Text& survey_engine_js() {
  static const Text engine =
#include "browser_js/survey_engine.js.inc"
      ;
  static const Text s = U"(" + engine + U")(\n" + held_survey_js() + U",\n" +
                        unchanged_since_survey_js() + U",\n" + held_node_js() + U",\n" +
                        held_control_state_js() + U",\n" + held_checked_state_js() + U",\n" +
                        document_loaded_js() + U")";
  return s;
}

// ---- recorded answers ----------------------------------------------------------

const Value& RecordedElement::answer(RecordedAnswers::Field f) const {
  static const char* const kNames[] = {"visibility", "enabled state", "tag", "inner text",
                                       "attributes", "box", "data attributes", "path",
                                       "field labels", "direct text", "name", "options"};
  if (!a_.has(f))
    throw MissingAnswer(std::string("The survey script gathered no answer for the ") + kNames[f]);
  return a_.values[f];
}

bool RecordedElement::is_visible() { return answer(RecordedAnswers::visible).boolean(); }
bool RecordedElement::is_enabled() { return answer(RecordedAnswers::enabled).boolean(); }

std::optional<Text> RecordedElement::inner_text() {
  const Value& v = answer(RecordedAnswers::inner_text);
  if (a_.text_refused) throw PageError("Node is not an HTMLElement", nullptr);
  if (v.is_null()) return std::nullopt;
  return v.text();
}

std::optional<Text> RecordedElement::get_attribute(TextView name) {
  const Value* v = answer(RecordedAnswers::attributes).record()->find(name);
  if (!v) return std::nullopt;
  return v->text();
}

Value RecordedElement::bounding_box() {
  if (box_.is_record()) return box_;
  const Value& b = answer(RecordedAnswers::box);
  if (a_.box_from_page) {
    if (!page_handle_) throw MissingAnswer("The survey lent no handle to ask a box of the page");
    Value asked = page_handle_->bounding_box();
    if (asked.is_record()) box_ = asked;
    return asked;
  }
  if (b.is_null()) return Value();
  const List& l = *b.list();
  if (l.size() != 4) throw ValueError("A recorded box has four numbers");
  box_ = make_record({{U"x", l[0]}, {U"y", l[1]}, {U"width", l[2]}, {U"height", l[3]}});
  return box_;
}

Value RecordedElement::evaluate(TextView script) {
  // The rules pass these very constants, so the address usually tells;
  // the lengths are measured once, not at every call for every element.
  static const TextView tag = kTagNameJs, path = xpath_js(), data = kDataAttributesJs,
                        direct = kDirectTextJs, previous = kPreviousSiblingLabelJs,
                        earlier = kEarlierChildLabelJs;
  auto is = [&](TextView known) {
    return script.data() == known.data() ? script.size() == known.size() : script == known;
  };
  if (is(tag)) return answer(RecordedAnswers::tag);
  if (is(path)) return answer(RecordedAnswers::path);
  if (is(data)) return answer(RecordedAnswers::data);
  if (is(direct)) return answer(RecordedAnswers::direct_text);
  if (is(previous)) return answer(RecordedAnswers::field_labels).list()->items.at(2);
  if (is(earlier)) return answer(RecordedAnswers::field_labels).list()->items.at(3);
  throw MissingAnswer("The survey script gathered no answer for this script");
}

std::optional<Text> RecordedElement::first_match_text(TextView selector) {
  const List& f = *answer(RecordedAnswers::field_labels).list();
  const Value& v = f.items.at(!selector.empty() && selector[0] == U'#' ? 0 : 1);
  if (v.is_null()) return std::nullopt;
  return v.text();
}

namespace {

// Whether `v` is a list of [label, value, text] lists of texts.
bool is_option_list(const Value& v) {
  auto all = [](const List& l, auto test) { return std::all_of(l.items.begin(), l.items.end(), test); };
  return v.is_list() && all(*v.as_list(), [&](const Value& o) {
           return o.is_list() && o.as_list()->size() == 3 &&
                  all(*o.as_list(), [](const Value& t) { return t.is_text(); });
         });
}

// Reads the script's answers for one element, [bits, mask, answers...]
// (see fast_survey.js), against what the elements before it sent: their
// last inner text, box and path, which a repeat refers to.
class AnswerReader {
 public:
  RecordedAnswers read(std::span<Value> v) {
    if (v.size() < 2 || !v[1].is_int() || v[1].integer() < 0 ||
        v[1].integer() >= (std::int64_t{1} << RecordedAnswers::kFieldCount))
      throw ValueError("A survey script answer names the answers it holds");
    const auto mask = static_cast<unsigned>(v[1].integer());
    RecordedAnswers out;
    std::size_t at = 2;
    auto next = [&]() -> Value& {
      if (at >= v.size()) throw ValueError("A survey script answer holds fewer answers than it names");
      return v[at++];
    };
    for (unsigned f = 0; f < RecordedAnswers::kFieldCount; ++f) {
      if (!(mask >> f & 1u)) continue;
      const auto field = static_cast<RecordedAnswers::Field>(f);
      Value& x = next();
      switch (field) {
        case RecordedAnswers::visible:
        case RecordedAnswers::enabled:
        case RecordedAnswers::direct_text:
          if (!x.is_int() || (x.integer() != 0 && x.integer() != 1))
            throw ValueError("A survey script answer holds a yes or no as 1 or 0");
          out.set(field, Value(x.integer() == 1));
          break;
        case RecordedAnswers::inner_text:
          out.set(field, repeatable(x, last_text_, out.text_refused, "inner text"));
          break;
        case RecordedAnswers::box:
          out.set(field, repeatable(x, last_box_, out.box_from_page, "box"));
          break;
        case RecordedAnswers::path: {
          const Value& shared = x;
          const Value& rest = next();
          if (!shared.is_int() || shared.integer() < 0 ||
              static_cast<std::uint64_t>(shared.integer()) > last_path_.size() || !rest.is_text())
            throw ValueError("A survey script answer holds a path as a shared length and the rest");
          const auto k = static_cast<std::size_t>(shared.integer());
          Text path;
          path.reserve(k + rest.as_text().size());
          path.append(last_path_, 0, k).append(rest.as_text());
          last_path_ = path;
          out.set(field, Value(std::move(path)));
          break;
        }
        case RecordedAnswers::options:
          if (!is_option_list(x))
            throw ValueError("A survey script answer holds a select's options as [label, value, text] lists");
          out.set(field, std::move(x));
          break;
        case RecordedAnswers::field_labels:
          // (the rules read these four answers by their place)
          if (!x.is_list() || x.as_list()->size() != 4)
            throw ValueError("A survey script answer holds four field-label answers");
          out.set(field, std::move(x));
          break;
        default:
          out.set(field, std::move(x));
      }
    }
    if (at != v.size()) throw ValueError("A survey script answer holds more answers than it names");
    return out;
  }

 private:
  // `x`, or for 0 the last answer of its kind; for 1, the page's own
  // answer (its box, its refusal of an inner text): `page_answers` is set,
  // the value is null and no later answer repeats it. `last` becomes the
  // answer read.
  static Value repeatable(Value& x, std::optional<Value>& last, bool& page_answers,
                          const char* what) {
    if (x.is_int() && x.integer() == 1) {
      page_answers = true;
      last.reset();
      return Value();
    }
    if (x.is_int() && (x.integer() != 0 || !last || last->is_null()))
      throw ValueError(std::string("A survey script answer repeats a ") + what + " it never sent");
    last = x.is_int() ? *last : std::move(x);
    return *last;
  }

  std::optional<Value> last_text_, last_box_;
  Text last_path_;
};

// Each source's handles, gathered element by element from the script's
// answers: a recorded element where the script answered, a gap where it
// left the element to the per-element calls, filled from the page's own
// handles at the end.
class SourceCollector {
 public:
  // `held`: the agent's survey, which is asked again when the page changes
  // under it (PageChanged) rather than read element by element.
  SourceCollector(Page& page, unsigned sources, bool held = false)
      : page_(page), sources_(sources), held_(held) {
    for (Source s : kSources)
      if (sources & source_bit(s)) out_[source_index(s)].emplace();
  }

  void add(std::span<Value> parts, bool is_list) {
    std::shared_ptr<RecordedElement> h;
    if (is_list) {
      if (parts.empty()) throw ValueError("A survey script answer names its sources");
      h = std::make_shared<RecordedElement>(reader_.read(parts));
    }
    const Value& bits = parts[0];
    if (!bits.is_int() || bits.integer() < 0 || (bits.integer() & ~static_cast<std::int64_t>(sources_)))
      throw ValueError("A survey script answer is a list of answers or the bits of its sources");
    auto m = static_cast<unsigned>(bits.integer());
    if (!h) flagged_ |= m;
    // (an element whose box the page must give needs a handle of its own,
    // from any one of its sources)
    else if (h->needs_handle()) lending_ |= m;
    for (Source s : kSources)
      if (m & source_bit(s)) out_[source_index(s)]->push_back(h);
  }

  SourceHandles finish() {
    // (until the page's handles fill its gaps, a source's list holds
    // recorded elements only)
    auto needy = [](const HandlePtr& h) {
      return h && static_cast<RecordedElement*>(h.get())->needs_handle();
    };
    for (Source s : kSources) {
      if (!out_[source_index(s)]) continue;
      std::vector<HandlePtr>& mine = *out_[source_index(s)];
      const bool lend = (lending_ & source_bit(s)) && std::any_of(mine.begin(), mine.end(), needy);
      if (!(flagged_ & source_bit(s)) && !lend) continue;
      std::vector<HandlePtr> real = page_.query_selector_all(source_selector(s));
      // The page changed between the two calls: its own handles alone are
      // consistent (read one by one, which on a page of hundreds takes
      // seconds); the agent's survey asks again instead.
      if (real.size() != mine.size()) {
        if (held_) throw PageChanged();
        mine = std::move(real);
        continue;
      }
      for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!mine[i]) mine[i] = real[i];
        else if (needy(mine[i])) static_cast<RecordedElement*>(mine[i].get())->lend(real[i]);
      }
    }
    return std::move(out_);
  }

 private:
  Page& page_;
  unsigned sources_;
  bool held_;
  unsigned flagged_ = 0;  // sources with elements left to the page's handles
  unsigned lending_ = 0;  // sources with elements whose box the page gives
  AnswerReader reader_;
  SourceHandles out_;
};

}  // namespace

SourceHandles recorded_handles(Page& page, unsigned sources, const Value& result) {
  SourceCollector c(page, sources);
  read_item_list(result.text(), [&](std::span<Value> parts, bool is_list) { c.add(parts, is_list); });
  return c.finish();
}

void DomParser::prefetch(unsigned sources) {
  pending_ = sources;
  prefetched_ = {};
  pointer_.reset();
  const bool hold = mode_ == SurveyMode::held;
  try {
    if (!several(sources)) {
      Value result = page_.eval_on_selector_all(fast_survey_selector(sources), fast_survey_js(sources));
      prefetched_ = recorded_handles(page_, sources, result);
      return;
    }
    // One walk of the document for all the sources. The agent's survey is
    // a plain evaluate (Playwright would put its selector engine's script
    // into the page's main world for eval_on_selector_all); the documented
    // one stays a script over matches, so a page that cannot run one is
    // asked element by element, where the faults it injects surface.
    // (a page that changed under the held survey is asked again, twice at
    // most; then the survey fails, and the agent's attempt tries again)
    Value rest;
    for (int tries = 0;; ++tries) {
      Value answer = hold ? page_.evaluate(fast_survey_js(sources, true))
                          : page_.eval_on_selector_all(fast_survey_selector(sources),
                                                       fast_survey_js(sources));
      SourceCollector c(page_, sources, hold);
      rest = read_object_streaming(answer.text(), U"a", [&](std::span<Value> parts, bool is_list) {
        c.add(parts, is_list);
      });
      try {
        prefetched_ = c.finish();
        break;
      } catch (const PageChanged&) {
        if (tries == 2) throw;
      }
    }
    const Record& r = *rest.record();
    pointer_ = r.at(U"c");
    if (const Value* u = r.find(U"u"); hold && u && u->is_text()) base_url_ = u->as_text();
    if (const Value* s = r.find(U"s"); hold && s && s->is_list() && s->as_list()->size() == 2)
      scroll_ = {(*s->as_list())[0].number(), (*s->as_list())[1].number()};
  } catch (const PageAbort&) {
    throw;
  } catch (const PageChanged&) {
    throw;
  } catch (const Error&) {
    // The whole script failed: each source is asked element by element.
    prefetched_ = {};
    pointer_.reset();
  }
}

std::vector<HandlePtr> DomParser::handles(Source source) {
  if (mode_ != SurveyMode::reference) {
    const unsigned bit = source_bit(source);
    if (!(pending_ & bit)) prefetch(bit);
    pending_ &= ~bit;
    std::optional<std::vector<HandlePtr>>& mine = prefetched_[source_index(source)];
    if (mine) {
      std::vector<HandlePtr> out = std::move(*mine);
      mine.reset();
      return out;
    }
  }
  return page_.query_selector_all(source_selector(source));
}

}  // namespace qv::browser
