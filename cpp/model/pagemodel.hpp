// The agent's page model: what one survey of the page saw, kept in C++ for
// the steps that follow, and the choice of one element for a step made on
// it. Nothing crosses into Python between a survey and its choice but the
// chosen element: no descriptor list is converted per attempt or per
// strategy, and the spatial matrix is built once per survey, when a step
// first needs it.
//
// The choice uses the documented strategies unchanged (textlocator's
// DOMStrategy, layoutgrid's build, gridlocator's MatrixResolver); what this
// adds is the order in which they are asked.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/value.hpp"
#include "spatial/layoutgrid.hpp"

namespace qv::model {

// Actions answered over the text descriptors (found, extracted, verified),
// never acted on.
bool is_text_action(TextView action);
// The four element-state checks.
bool is_state_action(TextView action);
// The actions that act on (or read) one element: click, type, select,
// hover, extract_text.
bool is_acting_action(TextView action);

// Whether a target names a relation to another element: a relation phrase
// of the shared vocabulary ("next to", "below", ...) standing as whole
// words. Ordinal words alone do not count: "First name" is a caption far
// more often than a rank.
bool is_relational(TextView target);

// The target the layout resolver reads its ordinal from: the instruction's
// ordinal word put back in front when the grammar took it off ("second
// button" parsed as ordinal 2, target "button"). Ordinals beyond the
// vocabulary's words are left as they are.
Text layout_target(TextView target, std::int64_t ordinal);

// A verify result for an element the layout resolver found: its state
// ({present, visible, enabled}) and whether `action` holds.
RecordPtr state_result(TextView action, const Record& layout_result);

// Whether two matrix entries stand in one row as a person reads it: the
// same table row (by document path) when both are in one, else boxes that
// overlap vertically. KeyError/TypeError for entries without a position.
bool same_row(const Record& entry_a, const Record& entry_b);

// Text as a person reads it, for comparison: typographic quotes and
// apostrophes as ' and ", dashes as -, no-break and other spaces as a
// space, zero-width characters and soft hyphens gone, case folded where
// folding is more than lower-casing (sharp s as ss, final sigma as sigma,
// ligatures as their letters), decorative glyphs at either end (sort arrows, x marks, chevrons) and a
// trailing colon or asterisk ("Action:", "Email *") taken off. With
// `spaced`, "-" and "_" also read as spaces, as the text strategy reads
// them in a target ("E-mail", "e mail" and "E_mail" are one word).
Text read_as_person(TextView text, bool spaced);
// Whether read_as_person(text, spaced) is `text` itself, told without
// building it (false may also mean "not known cheaply").
bool reads_as_written(TextView text, bool spaced);

// Of several candidates that match a target equally for the text strategy,
// those a person would take first for `action`: for "type", only fields
// that take text when there are any; then the ones whose text reads
// exactly as the target, else whose name does (aria-label, label when
// typing, placeholder, alt, title), else those that show the target's
// whole words, else (the target only inside longer words) all (when
// typing, the text a field holds is no name of it); of those, the ones
// on the page (not wholly left of or above it) when there are some, then
// for click, type, select, check and uncheck the enabled ones, for click
// those that take no text (the Search button, not the search box named
// alike), then the ones of the kind a type word at the target's end or start names
// ("the Login button", "Pricing link") when there are some; then only the
// outermost where one lies inside another (a link and the text in it are
// one control); of several left, the one outside navigation chrome (nav,
// header, footer, aside) when it is alone there. For a click, a link to the
// page shown (aria-current, or its href read against `base_url` is that
// address) gives way first to a control that does something (the Insert
// button, beside the tab "Insert" that shows where one is). `scroll`: how
// far the window was scrolled at the survey (the boxes are the window's).
ListPtr clearly_ahead(const List& candidates, TextView target, TextView action,
                      std::pair<double, double> scroll = {0, 0}, TextView base_url = {});

// Whether a person sees the target's words (normalised) on the element: in
// its text, or in a name the page shows or reads out: aria-label, its label
// (with `labels`), placeholder, alt, title, or a test id written for the
// purpose. Its id, class, type and data attribute names are the page's own
// and read by nobody.
bool seen_with(const Record& el, TextView normalised, bool labels);

// Of several candidates that all lead to one place (each is a link, or
// stands inside one, to the same href, as read from `dom_elements`), the
// one a person sees first: outside navigation chrome before inside it,
// then in reading order. nullptr when they lead to different places, when
// one leads nowhere, or its link is a "#" or "javascript:" link (those do
// whatever the page's script says), or when there are fewer than two.
// Links are read against `base_url` (resolve_link), so "configuration/"
// and "http://host/configuration/" lead to one place.
const Value* one_place(const List& candidates, const List& dom_elements, TextView base_url = {});

// `ref` (a link as written) read against `base_url` as a browser reads it:
// a scheme keeps it as it is; "//host/..." takes the base's scheme;
// "/path", "?query" and "path" take what they lack from the base, with
// "." and ".." steps worked out. With no base, `ref` as it is.
Text resolve_link(TextView ref, TextView base_url);

// Whether `element` shows the whole words of `target` (as the text
// strategy normalises it) in its text, names or attribute words, rather
// than only inside longer words ("Go" in "Django").
bool shows_whole_words(const Value& element, TextView target, TextView action);

// A spatial text step ("verify text right of Total is $10", "extract text
// below Total") answered from the page's text runs (text_runs_js) when no
// whole element reads the caption: the caption is a run that reads as the
// anchor does (read_as_person, case folded: "Total:" for "Total"), the
// value the nearest other run in the direction, as the text strategy
// measures it, or for a term of a definition list its definition, right
// of or below it. The result has the text strategy's shape (resolved,
// verified against `expected` as it compares, element: the run, state
// {expected, actual}, extracted, candidates; verified as reads_as_value
// says); a refusal (refused, why) when the caption stands more than once
// with different values; nullptr when no run reads the caption or the
// target names no direction. TypeError/KeyError for runs of the wrong
// shape.
RecordPtr beside_caption(const List& runs, TextView target, TextView expected);

// Whether the text shown beside a caption reads as the value a step
// expects: after the text strategy's normalising (case, currency signs,
// commas, ends trimmed), one stands in the other as whole words and
// numbers ("$10" in "$10 incl. VAT"; not in "$100", "$10.50" or "0.10";
// "Paid" not in "Unpaid"). The text strategy compares as substrings only;
// its verified answer is checked again with this one.
bool reads_as_value(TextView expected, TextView actual);

// Whether `part` stands in `whole` as whole words and numbers: no letter or
// digit goes on with it on a side where it begins or ends with one, nor a
// decimal point between digits ("10" not in "100" or "0.10", "saved" not
// in "unsaved"; "$10" in "US$10").
bool stands_as_words(TextView whole, TextView part);

// Of the page's text runs (text_runs_js), those that lead to an element a
// survey of controls may not list, by the path under `key`: "clickable"
// (the summary, tab, menu item or option a run stands in), "select" (the
// select a run's label names, shown or hidden) or "editor" (an editable
// element's own run, its name as text), and that read as `target`
// does, whole (read_as_person, case folded, type words dropped); one per
// element led to, in document order.
ListPtr runs_leading_to(const List& runs, TextView target, TextView key);

// Of the text descriptors, the visible ones that read as `target` does,
// whole (read_as_person, case folded, type words dropped), where no control
// does: "click Account" on a menu's caption drawn as a span. Of texts
// inside one another that read alike, the innermost; in document order.
// None for a target that names a kind ("the Account link").
ListPtr texts_reading(const List& texts, TextView target);

// One entry's side of same_row, read once (pagemodel.cpp).
class RowOf;

// One choice: the resolution result and the strategy that gave it ("text"
// or "spatial").
struct Choice {
  RecordPtr result;
  Text strategy;
};

class PageModel {
 public:
  // `control_names`: the page's name for some interactable descriptors
  // (DomParser::control_names); a control whose descriptor has no
  // aria-label is found by that name too.
  // `base_url`: the document's base URL, against which links are read
  // (empty: links compared as written).
  // `select_options`: each select's options by its path
  // (DomParser::select_options). `scroll`: how far the window was
  // scrolled (x, y) at the survey (DomParser::scroll).
  PageModel(ListPtr dom_elements, ListPtr text_elements,
            std::unordered_map<const Record*, Text> control_names = {}, Text base_url = {},
            std::unordered_map<Text, Value> select_options = {}, std::pair<double, double> scroll = {0, 0});

  const ListPtr& dom_elements() const { return dom_; }
  const ListPtr& text_elements() const { return text_; }
  // The name the page gives the interactable descriptor `el` (one of
  // dom_elements), or nullptr when the survey read none.
  const Text* control_name(const Record& el) const {
    const auto found = names_.find(&el);
    return found == names_.end() ? nullptr : &found->second;
  }
  // texts_reading over this survey's text descriptors.
  ListPtr texts_reading(TextView target) const { return model::texts_reading(*text_, target); }
  // The options ([label, value, text] lists) of the select the survey saw
  // at `path`, or nullptr when it saw none there, or two.
  const Value* select_options(TextView path) const;
  // The refusal of an acting step whose `chosen` element carries the
  // target's words only in names nobody reads (an id, a class) while other
  // controls show them (seen_with); nullptr when it shows them itself or
  // nothing else does. `read`: the instruction as read (read_as_person).
  RecordPtr seen_elsewhere(const Value& chosen, const Record& read, TextView target, bool text_step);
  // Of each descriptor list, the view that choices are made on: a
  // descriptor whose text or names (aria-label, _label, placeholder, alt)
  // read otherwise through read_as_person, or whose control name is not
  // yet among them (it becomes the copy's aria-label), is a copy so read;
  // the others are the descriptors themselves. Results are mapped back to
  // the descriptors before they leave the model. In the view of the
  // controls, words broken over lines ("Sign<br>in") read as one line.
  const ListPtr& dom_view(bool spaced);
  const ListPtr& text_view(bool spaced);

  // The same page with `runs` (text_runs_js: one text descriptor per text
  // node, boxed by the text itself) after its text elements, so that a
  // caption that is no element of its own ("Total" in "<p>Total <input>")
  // can anchor a relation. A new model; this one is unchanged.
  PageModel with_text_runs(const List& runs) const;

  // The same page narrowed to the elements at or under any of `paths`
  // (document paths, as descriptors' xpath: "/html[1]/body[1]/dialog[1]"),
  // so that a step can name one element inside a part of the page ("Save
  // in the dialog"). The descriptors are shared; a new model.
  PageModel within(const std::vector<Text>& paths) const;

  // The spatial matrix of both lists (as read), built at the first call
  // and kept.
  const ListPtr& matrix();

  // The element a parsed instruction names, or the failure result:
  // - text actions: the text strategy alone;
  // - a quoted target: the text strategy alone;
  // - a relational target: the layout resolver, then the text strategy;
  // - anything else: the text strategy, then the layout resolver.
  // The first resolved result wins; when none resolves, the first
  // strategy's result. Element-state checks resolved by layout get their
  // state from the element (state_result). Errors of the strategies
  // (malformed instruction) unwind.
  //
  // With `strict` (the step wrote no ordinal), an acting step whose text
  // match has several candidates is refused as ambiguous (ambiguity()),
  // as a strict locator refuses to act on one of several matches.
  //
  // A target that begins with "last" and that nothing reads ("the last
  // Add"; a link "Last page" is found as written) is the last in reading
  // order of the text strategy's candidates for the words after it.
  Choice choose(const Record& parsed_instruction, bool strict = false);

  // The refusal of an ambiguous step: the failure result with "why"
  // ("'Delete' matches 2 elements equally") and "ambiguous", the
  // candidates in reading order, each {element, ordinal (its place in that
  // order), caption (the nearest short text of its row that is not the
  // target's words, or null), and name (the name the page gives it, when
  // it has one)}, so a message can say which is which and how to name each.
  RecordPtr ambiguity(const List& candidates, TextView target);

  // The layout resolver's answer for `target`, read as a person would:
  // for "next to", "left of" and "right of", only the anchor's row counts
  // (same_row), and "next to" takes the left side when the right has
  // nothing; a result whose type word had to be dropped ("the button next
  // to Email" answered with an input) is refused, with the reason under
  // "why".
  RecordPtr layout(TextView target);

  // For a typing step whose target names an editor by what it edits ("the
  // SQL editor", "the SQL code editor": the words before "editor"): the one
  // element of `dom` (views) that takes text and whose name or label has
  // the other words; the ambiguity refusal when several do; nullptr when
  // the target names no editor or none has those words.
  RecordPtr named_editor(TextView target, const List& dom);

 private:
  // An element-state check (verify ... is present, visible, enabled,
  // disabled) as the text strategy `found` it, read as a person reads it:
  // with `strict`, of several equal matches those clearly ahead
  // (clearly_ahead), then the visible ones; an element that shows the
  // target only inside longer words is refused (inside_words); several
  // left that answer the check differently are refused as ambiguous, and
  // when they answer alike, the first answers it (state_result).
  RecordPtr checked_state(const Record& found, const Text& target, TextView action, bool strict);
  // For a type or select step that the text strategy `found` on a field
  // named only by the text nearest above it (a label found by position):
  // the field right of a text reading `target` in that text's row (or
  // else left of it), when that is another field, nearer the text ("Email
  // [ ]" over "Password [ ]": the text above the second field is the first
  // one's caption); nullptr otherwise.
  RecordPtr captioned_in_row(const Record& found, TextView target, TextView action);
  // The choice for `instr` with the target `rest` (its words after
  // "last"): with one text candidate, that one; with several, the last in
  // the text strategy's reading order, its "why" saying so.
  Choice choose_last(const Record& instr, const Text& rest);

  // Replaces every view record in `result` (element, candidates, the
  // listed ambiguous elements) with its descriptor, and a text taken from
  // a view record (extracted, state.actual) with the descriptor's own.
  void to_descriptors(Record& result) const;
  // The chosen element's reason in plain words, for the step's record:
  // "its text reads 'Save'", "next to 'Alice', in its row".
  Text reason(const Choice& choice, const Record& read_instr);
  // (with `one_line`, line breaks in texts and names read as spaces)
  ListPtr read_view(const ListPtr& descriptors, bool spaced, bool one_line);
  // The layout resolver's anchor for `anchor_text`, as it finds it on the
  // whole matrix; before the matrix is built, only the entries that could
  // read as the anchor are made.
  // Elements (descriptor views) already taken as anchors, left out of the
  // next search.
  using AnchorsTaken = std::unordered_set<const Record*>;
  RecordPtr find_anchor(TextView anchor_text, const AnchorsTaken& taken = {});
  // When the resolver's anchor answers nothing off the row ("Email below
  // Sign up" taking the Sign up button, not the heading that reads the
  // same), the one answer of another element whose text reads the
  // anchor's words, each asked alone in `matrix`; nullptr when none
  // answers or several do.
  RecordPtr by_another_anchor(TextView target, TextView anchor_text, const ListPtr& matrix);
  // The anchors that read as the first one found for `anchor_text` ("Bob"
  // in two rows), in the order the resolver finds them; at most a dozen.
  std::vector<RecordPtr> anchors_alike(TextView anchor_text);
  // Whether another element of the page has `element`'s text (case
  // aside): the cheap question before looking for another alike anchor.
  bool another_reads_as(const Record& element);
  // The matrix's entries in the row of `anchor` (one of them): `anchor`
  // itself and those `row` holds; before the matrix is built, only these
  // are made (with their places in the whole matrix).
  ListPtr row_of(const Record& anchor, const RowOf& row);
  // In a table, the one entry of `row` (the anchor's row, `anchor` one of
  // its entries) that stands under a header reading `words` (normalised,
  // as words_wanted gives them), as a result record; nullptr when the
  // anchor is in no table row or not exactly one entry stands there.
  RecordPtr in_column(const Text& words, const Record& anchor, const List& row);
  // Of the fields (lists, for select) an ambiguity lists, the one that a
  // text reading `target` whole stands beside, before it in its row
  // ("Password:" in the cell before one of two password fields); nullptr
  // unless exactly one.
  // captioned_in_row's answer on one side: `r`, the layout's field `side`
  // of the caption, when it is another than `chosen` and nearer the
  // caption; else nullptr.
  RecordPtr nearer_captioned(const RecordPtr& r, const Record& chosen, TextView target, TextView kind,
                             TextView side);
  // For a select step that found nothing: the one visible list whose
  // nearest text above it (overlapping it across, at most 40 px above)
  // reads `target` whole, as the label found by position names a field
  // ("<div>Country</div><select>"); nullptr unless exactly one.
  RecordPtr list_under_caption(TextView target);
  RecordPtr captioned_among(const Record& ambiguous, TextView target, TextView action);

  ListPtr dom_;
  ListPtr text_;
  ListPtr matrix_;
  // The matrix's order over the views (a step that needs a few entries
  // makes only those), made at first use.
  std::optional<std::vector<layoutgrid::Place>> placement_;
  const std::vector<layoutgrid::Place>& placement();
  // [spaced] views, made at first use; view record -> its descriptor.
  ListPtr dom_views_[2];
  ListPtr text_views_[2];
  std::unordered_map<const Record*, Value> original_;
  std::unordered_map<const Record*, Text> names_;
  Text base_url_;
  std::shared_ptr<const std::unordered_map<Text, Value>> options_;
  std::pair<double, double> scroll_;
};

}  // namespace qv::model
