// The page survey: every element a step can act on, every element that
// carries readable text, field and spatial labels, and the optional
// snapshot file, all gathered from an abstract Page (pagesurvey_page.hpp).
//
// The per-element rules (what drops an element, how a descriptor is put
// together from the page's answers) are free functions over the answers as
// data, so a survey that gathers the answers another way reaches the same
// descriptors. DomParser asks the page one question at a time, in the order
// the rules need them.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "browser/pagesurvey_page.hpp"
#include "common/value.hpp"

namespace qv::browser {

// ---- module tables ---------------------------------------------------------

const std::vector<Text>& native_tags();          // _NATIVE_TAGS
const std::vector<Text>& aria_roles();           // _ARIA_ROLES
const Text& interactable_selector();             // INTERACTABLE_SELECTOR
const std::vector<Text>& captured_attributes();  // CAPTURED_ATTRIBUTES
const Text& xpath_js();                          // _XPATH_JS
const Text& custom_input_selector();             // _CUSTOM_INPUT_SELECTOR
const std::vector<Text>& text_tags();            // _TEXT_TAGS
const Text& text_selector();                     // TEXT_SELECTOR

// Page scripts and selectors used inside the survey.
extern const char32_t kTagNameJs[];
extern const char32_t kDataAttributesJs[];
extern const char32_t kDirectTextJs[];
extern const char32_t kPreviousSiblingLabelJs[];
extern const char32_t kEarlierChildLabelJs[];
extern const char32_t kLabelCandidateSelector[];
// The parameterless pointer-cursor script (one pass over the page).
const Text& cursor_pointer_js();

// ---- per-element rules over the page's answers ----------------------------

// An inner text or attribute answer trimmed; the empty string for null.
Text trimmed(const std::optional<Text>& answer);
// The same over an answer of one's own, whose text is reused when nothing
// is stripped.
Text trimmed(std::optional<Text>&& answer);

// True when `tag` is no native field and `classes` (lower-cased; null reads
// as empty) contains "editable" or "input".
bool is_custom_input(TextView tag, const std::optional<Text>& classes);

// Interactable boxes: not null, not empty, and width and height both above
// 0 (a missing key counts as 0). TypeError when the box is no record or a
// size is no number.
bool box_has_area(const Value& box);
// Text elements and label candidates: a box that is neither null nor empty.
bool box_present(const Value& box);
// A hidden interactable element stays only when it names itself.
bool hidden_element_named(const std::optional<Text>& aria_label,
                          const std::optional<Text>& title);

// `attributes` from the answers for CAPTURED_ATTRIBUTES, in that order
// (nullopt: the element has no such attribute).
RecordPtr captured_attribute_record(const std::vector<std::optional<Text>>& answers);
// Merges the data-attributes script's record: new names appended, present
// ones overwritten in place; values that are not texts are left out.
// TypeError when `data` is no record.
void merge_data_attributes(Record& attributes, const Value& data);

// Descriptors with their keys in the documented order.
RecordPtr interactable_descriptor(Text tag, Text text, RecordPtr attributes, Value box,
                                  bool visible, bool enabled, Text xpath);
RecordPtr custom_input_descriptor(Text tag, Text text, RecordPtr attributes, Value box,
                                  Text xpath);
RecordPtr text_descriptor(Text tag, Text text, bool has_direct_text, RecordPtr attributes,
                          Value box, Text xpath);

// A label candidate {text, bounding_box} from a visible element's answers,
// or nullptr when its text is empty or longer than 60, or its box is
// missing or higher than 40. KeyError/TypeError for a box without a
// numeric height.
RecordPtr label_candidate(std::optional<Text> inner_text, const Value& box);

// Pointer-cursor descriptors from the page script's result (null or empty:
// none), the first of each path only; an item whose box is not four finite
// numbers is left out, and class or aria-label only when it is a text. Errors (a record without `text` or a
// coordinate) are not caught.
ListPtr pointer_descriptors(const Value& script_result);

// What the field-label rules ask, one question at a time, in rule order.
struct FieldLabelQuestions {
  // An attribute of the element; failures reach the caller.
  std::function<std::optional<Text>(TextView name)> attribute;
  // The inner text of the page's first match for a selector; nullopt when
  // nothing matches. Failures move on to the next rule.
  std::function<std::optional<Text>(TextView selector)> first_match_text;
  // A one-parameter script on the element. Failures move on.
  std::function<Value(TextView script)> evaluate;
};
// The element's field label, or the empty string.
Text field_label(const FieldLabelQuestions& ask);

// ---- pure steps ------------------------------------------------------------

// Text descriptors without the wrappers that only repeat the text of a
// smaller, overlapping descriptor; the same records, in input order.
// TypeError/KeyError for a box without numeric x, y, width, height.
ListPtr dedup_text_elements(const List& elements);

// The spatial label for one interactable descriptor: the text of the
// nearest candidate ending at or above its top edge whose horizontal extent
// overlaps or touches its own (first of equals); nullptr when it already
// has a label, has no box, or no candidate qualifies.
const Value* spatial_label(const Record& element, const List& candidates);
// Stores the spatial label under `_label` in each descriptor's attributes
// that gets one, in order, calling `stored(index, label)` after each.
// Errors are not caught; labels stored before an error stay.
void assign_spatial_labels(const List& elements, const List& candidates,
                           const std::function<void(std::size_t, const Value&)>& stored = {});

// ---- snapshots -------------------------------------------------------------

// `value` as Python's json.dumps(value, indent=2) writes it: ASCII only,
// keys in insertion order, reals in their shortest form (8.0), NaN and
// Infinity as Python spells them. TypeError for a foreign value, ValueError
// for a record or list that contains itself.
std::string to_json(const Value& value);
// A real as Python's repr(float) writes it.
std::string float_repr(double d);
// The page URL with "://" and then "/" turned into "_", cut to 60 characters.
Text url_slug(TextView url);
// "%Y%m%d_%H%M%S".
std::string timestamp(const std::tm& t);
// os.path.join(log_path, name).
std::string join_path(const std::string& dir, const std::string& name);
// os.makedirs(path, exist_ok=True); OSError(errno, failing path).
void make_directories(const std::string& path);
// Creates or truncates `path` and writes `content`; OSError(errno, path).
void write_file(const std::string& path, const std::string& content);

// ---- one round trip a source ----------------------------------------------

// The value of a JSON text (what JSON.stringify writes): numbers without
// fraction or exponent as ints, others as reals. ValueError when malformed.
Value parse_json(TextView text);
// A JSON list read item by item, without building it: for each item,
// on_item(parts, is_list) with the item's own values when it is a list of
// at most kMaxItemParts, or the item itself. The parts are the caller's to
// move from. ValueError when malformed (after the items before the fault).
constexpr std::size_t kMaxItemParts = 16;
using ItemFn = std::function<void(std::span<Value> parts, bool is_list)>;
void read_item_list(TextView text, const ItemFn& on_item);
// A JSON object whose member `streamed` (which must be there, once) is
// read as read_item_list reads; the object without that member.
Value read_object_streaming(TextView text, TextView streamed, const ItemFn& on_item);

// The sources a page script can gather the answers for, and their bits.
enum class Source { native, custom_input, text, label_candidate };
constexpr std::size_t kSourceCount = 4;
constexpr std::size_t source_index(Source s) { return static_cast<std::size_t>(s); }
constexpr unsigned source_bit(Source s) { return 1u << source_index(s); }
constexpr unsigned kAllSources = (1u << kSourceCount) - 1;
// The selector a source's elements are matched by.
const Text& source_selector(Source source);
// The selectors of the sources in `sources` (a set of bits) as one comma
// list, in Source order.
Text sources_selector(unsigned sources);
// What the survey script runs over: one source's own selector, or for
// several ":root", whose one match the script does not use: it walks the
// document itself, taking every element in the order the page's selector
// engine sorts "*, *" in. Each source's matches in that order are the
// source's own matches in their own order, so the script keeps, for each
// element, the bits of the sources whose selectors it matches.
Text fast_survey_selector(unsigned sources);
// For one source, a script over the matches of fast_survey_selector
// returning one JSON text: for each match, in order, a list of the
// source's bit and the answers that the per-element calls of the source
// would give (packed as fast_survey.js says: which answers it holds,
// yes/no as 1/0, a repeated inner text or box as 0, a path as the length
// it shares with the last path and the rest); or only the bit for an
// element whose answers a script cannot reproduce exactly.
// For several, a parameterless script (a script over matches may run it:
// it ignores them) that walks the document and returns one JSON text
// {"a": that list over every element some source matches, with the bits
// of all its sources, "c": the pointer-cursor script's items, or null when
// it threw, "u": the document's base URL}.
// With `hold`, a script over several sources also leaves in the page each
// surveyed node by its path (held_node_js finds it) and a change watch
// (unchanged_since_survey_js reads it), with its answer beside the watch
// ("answer": a step that finds the page changed since compares a survey
// made then with it).
const Text& fast_survey_js(unsigned sources, bool hold = false);
// Page script: true while nothing that the last held survey saw can have
// changed (no DOM mutation, scroll, resize, load, input, focus or pointer
// event since, no animation running that moves boxes: boxes_moving_js);
// false when there was no such survey.
const Text& unchanged_since_survey_js();
// Page script: true while an animation or transition runs that may move,
// resize, show or hide an element (any but those that only repaint:
// colours, shadows, backgrounds, outlines).
const Text& boxes_moving_js();
// Page script: true once the document has been parsed and its
// DOMContentLoaded listeners have run.
const Text& document_loaded_js();
// Page script over a path: the node the last held survey saw at that path
// while it is in the document, "gone" once it has left, null when that
// survey held no node there (none, or two with that path).
const Text& held_node_js();
// Page script over [words, visible only]: the value of the first text field
// or textarea that holds the words (case ignored), or null.
const Text& field_value_js();
// Page script over an element: whether the checkbox, radio or switch it is
// (or holds) is on, or null when it is none.
const Text& checked_state_js();
// Page script over a limit: the page's visible text runs (text nodes),
// each with its own box, its element's tag and xpath, and its place in a
// definition list.
const Text& text_runs_js();
// Page script over an element: what the control holds now ({kind: field,
// select, slider or disclosure, ...}), or null.
const Text& control_state_js();
// Page script over [path, typing]: control_state_js's answer for the node
// the last held survey saw at that path, as [state]; "none" when that
// survey held none there. With typing (not null), "gone" once the node has
// left the document; a read alone reads it even then.
const Text& held_control_state_js();
// Page script over [path, {option}]: held_control_state_js's answer for
// the select held at that path, which takes the option; once it has
// ("chosen"), read again after the page's own handlers have answered the
// change (a task later). A promise of that answer.
const Text& held_chosen_state_js();
// Page script over [path, null]: checked_state_js's answer for the node the
// last held survey saw at that path, as [on]; "none" when that survey held
// none there.
const Text& held_checked_state_js();
// Page script over [[label, x, y, width, height], ...]: outlines and labels
// the boxes above the page (for a screenshot); null takes them away.
const Text& mark_boxes_js();
// For each source in `sources`, its handles over the script's result, in
// the source's order: recorded answers for the elements the script
// answered, the page's own handles (from `query_selector_all` of the
// source's selector, asked only when needed) for the others. qv::Error when
// the result is malformed.
using SourceHandles = std::array<std::optional<std::vector<HandlePtr>>, kSourceCount>;
SourceHandles recorded_handles(Page& page, unsigned sources, const Value& result);
// The held survey (SurveyMode::held) in one parameterless page script:
// fast_survey_js(kAllSources, true).
const Text& held_survey_js();
// A Playwright selector engine (the source `selectors.register` takes) over
// held_survey_js, unchanged_since_survey_js, held_node_js,
// held_control_state_js, held_checked_state_js and document_loaded_js, to
// be run in Playwright's utility world: the selector "survey" answers the
// held survey ("loaded-survey": "loading" instead while the document has
// not loaded), "unchanged" whether the page changed since, "held:<path>" the
// node held at a path, "state:<path>" that node's control state as JSON (a
// read alone), "checked:<path>" its checked state. An answer is the "a"
// attribute of the one (detached) element matched.
const Text& survey_engine_js();

// How a survey gathers the answers: one script a source, or one page call
// a question; `held` is `fast` leaving its nodes and a change watch in the
// page for the agent.
enum class SurveyMode { fast, reference, held };

// ---- the survey ------------------------------------------------------------

class DomParser {
 public:
  DomParser(Page& page, Host& host, SurveyMode mode = SurveyMode::reference)
      : page_(page), host_(host), mode_(mode) {}

  // (interactable descriptors, text descriptors). Errors of the page-wide
  // queries and of the snapshot are not caught; one element's failing
  // calls drop that element.
  std::pair<ListPtr, ListPtr> extract_interactable_elements();
  ListPtr extract_text_elements();
  Text get_field_label(ElementHandle& handle);
  ListPtr extract_custom_inputs();
  // Empty when the page script fails.
  ListPtr extract_cursor_pointer_elements();
  ListPtr collect_label_candidates();
  // Writes the snapshot when the settings ask for it; OSError when the
  // directory or file cannot be written (nothing printed then).
  void save_snapshot(const List& elements, const List& text_elements);

  // In held mode, the name the page gives each native control that has
  // one (aria-labelledby, aria-label, its labels, title, placeholder), by
  // descriptor; not part of the descriptors. Empty in the other modes.
  const std::unordered_map<const Record*, Text>& control_names() const { return names_; }
  // In held mode, the document's base URL (what its relative links resolve
  // against); empty in the other modes.
  const Text& base_url() const { return base_url_; }
  // In held mode, how far the window was scrolled (x, y) when the page was
  // surveyed: the boxes are the window's, this makes them the page's.
  std::pair<double, double> scroll() const { return scroll_; }
  // In held mode, each select's options ([label, value, text] lists) by
  // its descriptor's path; null for a path two descriptors share. Empty in
  // the other modes.
  const std::unordered_map<Text, Value>& select_options() const { return options_; }

 private:
  ListPtr native_elements();
  // All matches of the source's selector as handles: through one script in
  // fast mode (falling back to the page's query when the script fails),
  // else the page's query. Errors of that query are not caught.
  std::vector<HandlePtr> handles(Source source);
  // Runs the script for `sources` ahead of their extraction (fast mode).
  void prefetch(unsigned sources);
  Page& page_;
  Host& host_;
  SurveyMode mode_;
  // Sources prefetched and not yet taken; their handles (none for a
  // source whose script failed).
  unsigned pending_ = 0;
  SourceHandles prefetched_;
  // The pointer-cursor script's result from the walk of all sources, until
  // taken.
  std::optional<Value> pointer_;
  std::unordered_map<const Record*, Text> names_;
  std::unordered_map<Text, Value> options_;
  Text base_url_;
  std::pair<double, double> scroll_{0, 0};
};

}  // namespace qv::browser
