// The survey against a simulated page: injected faults a real browser
// cannot be made to show on cue, and the pure steps (wrapper removal,
// spatial labels, snapshot layout and files).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "browser/pagesurvey.hpp"
#include "browser/pagesurvey_recorded.hpp"

namespace qv::browser {
namespace {

using Attrs = std::vector<std::pair<Text, Text>>;

// The state one FakeHandle answers from: each field is what the matching handle call returns, and
// `fail` names the calls that throw instead. The defaults give a visible, enabled button with
// direct text.
struct FakeElement {
  bool visible = true;
  bool enabled = true;
  Text tag = U"button";
  std::optional<Text> inner;
  Attrs attrs;
  Value box;
  Text xpath;
  bool direct = true;
  // Returned as is for kPreviousSiblingLabelJs, so a case can hand back a non-text answer or a
  // null Value.
  Value prev_label;     // previous-sibling script answer
  Value earlier_label;  // earlier-child script answer
  // Keys must match the op strings FakeHandle::check receives: method names such as "is_visible",
  // "attr:" plus an attribute name, or the short names evaluate uses for its scripts ("tag",
  // "xpath", "direct", "prev", "earlier", "data").
  std::set<std::string> fail;  // operations that throw
};

// The injected error; tests compare payload pointers to prove it is the
// very error that comes out.
std::shared_ptr<void> marker(int n) { return std::make_shared<int>(n); }

// Answers every ElementHandle call from one FakeElement, after first letting check() throw the
// injected fault for that call. evaluate recognises a script only by exact equality with the
// library's script constants. Any other script throws a PageError with a null payload, so a parser
// that sends an unexpected script gets an error rather than a default answer.
class FakeHandle : public ElementHandle {
 public:
  explicit FakeHandle(FakeElement e) : e_(std::move(e)) {}
  // The comma operator runs check() first; the field is returned only if no fault was injected for
  // this call.
  bool is_visible() override { return check("is_visible"), e_.visible; }
  bool is_enabled() override { return check("is_enabled"), e_.enabled; }
  std::optional<Text> inner_text() override { return check("inner_text"), e_.inner; }
  std::optional<Text> get_attribute(TextView name) override {
    // The op key carries the attribute name, so a case can fail one read such as
    // "attr:placeholder" while other attributes still answer.
    check("attr:" + to_utf8(name));
    // The first pair with that name wins. An attribute that is absent gives nullopt, which differs
    // from an empty text.
    for (const auto& [k, v] : e_.attrs)
      if (k == name) return v;
    return std::nullopt;
  }
  Value bounding_box() override { return check("bounding_box"), e_.box; }
  Value evaluate(TextView script) override {
    // For the tag script, `fail` is checked under "tag" and the answer is the tag wrapped as a
    // text Value.
    if (script == kTagNameJs) return check("tag"), Value(e_.tag);
    if (script == xpath_js()) return check("xpath"), Value(e_.xpath);
    if (script == kDirectTextJs) return check("direct"), Value(e_.direct);
    if (script == kPreviousSiblingLabelJs) return check("prev"), e_.prev_label;
    if (script == kEarlierChildLabelJs) return check("earlier"), e_.earlier_label;
    // The data-attributes answer is built from the attributes whose names begin with "data-"
    // (rfind at position 0 is a prefix test), in their `attrs` order, as a fresh record.
    if (script == kDataAttributesJs) {
      check("data");
      auto r = make_record();
      for (const auto& [k, v] : e_.attrs)
        if (k.rfind(U"data-", 0) == 0) r->set(k, v);
      return r;
    }
    throw PageError("unknown script", nullptr);
  }

 private:
  void check(const std::string& op) {
    // Every injected element fault carries a new marker(1) payload, so these errors never compare
    // equal to the payloads the page-wide tests create.
    if (e_.fail.count(op)) throw PageError("injected " + op, marker(1));
  }
  FakeElement e_;
};

// Query answers come from `matches`, keyed by the exact selector text. An entry in failing_queries
// is checked first and makes that selector throw with the stored payload. The page-level evaluate
// ignores its script and either returns pointer_result or throws pointer_failure. url() counts its
// reads.
class FakePage : public Page {
 public:
  // Handles are kept in insertion order, and the survey sees them in that order.
  std::map<Text, std::vector<HandlePtr>> matches;
  std::map<Text, std::shared_ptr<void>> failing_queries;
  Value pointer_result;
  std::shared_ptr<void> pointer_failure;
  Text page_url = U"https://example.test/a/b";
  int url_reads = 0;

  void add(TextView selector, FakeElement e) {
    matches[Text(selector)].push_back(std::make_shared<FakeHandle>(std::move(e)));
  }
  std::vector<HandlePtr> query_selector_all(TextView selector) override {
    if (auto it = failing_queries.find(Text(selector)); it != failing_queries.end())
      throw PageError("query failed", it->second);
    auto it = matches.find(Text(selector));
    // A selector with no entry answers an empty list, not an error.
    return it == matches.end() ? std::vector<HandlePtr>{} : it->second;
  }
  HandlePtr query_selector(TextView selector) override {
    auto found = query_selector_all(selector);
    // Routed through query_selector_all, so failing_queries and matches govern single queries as
    // well.
    return found.empty() ? nullptr : found.front();
  }
  Value evaluate(TextView) override {
    // Any non-null pointer_failure makes every page-level script throw, whatever its text.
    if (pointer_failure) throw PageError("navigating", pointer_failure);
    return pointer_result;
  }
  // The read count lets the snapshot test check how often the URL was asked for.
  Text url() override { return ++url_reads, page_url; }
};

// The host seen by the parser. `save` switches snapshot writing on, `dir` is the log path,
// `printed` collects every printed line, and `when` is a fixed clock so snapshot file names are
// predictable.
class FakeHost : public Host {
 public:
  bool save = false;
  Text dir;
  std::vector<Text> printed;
  // Value-initialised, so every field is zero until a test sets the ones the timestamp uses.
  std::tm when{};
  bool save_snapshots() override { return save; }
  Text log_path() override { return dir; }
  void print_line(TextView line) override { printed.emplace_back(line); }
  std::tm local_now() override { return when; }
};

// The keys go in the order x, y, width, height, and the JSON comparisons below depend on that
// order.
RecordPtr box(double x, double y, double w, double h) {
  return make_record({{U"x", x}, {U"y", y}, {U"width", w}, {U"height", h}});
}

// A default element whose inner text has surrounding spaces, so trimming is exercised, with a 10
// by 10 box at the origin. `fail` chooses which calls throw.
FakeElement element(Text xpath, std::set<std::string> fail = {}) {
  FakeElement e;
  e.inner = U"  Save  ";
  e.box = box(0, 0, 10, 10);
  e.xpath = std::move(xpath);
  e.fail = std::move(fail);
  return e;
}

// Reads the "xpath" field of each item in list order. Each item is assumed to be a record with
// that field.
std::vector<Text> xpaths(const List& l) {
  std::vector<Text> out;
  for (const Value& v : l.items) out.push_back(v.record()->at(U"xpath").text());
  return out;
}

// ---- injected faults ------------------------------------------------------

struct FaultCase {
  // One of "native", "custom", "text" or "label"; any name other than the first three selects
  // kLabelCandidateSelector.
  const char* source;  // which selector the elements answer
  // Must be spelled exactly as FakeHandle::check receives it, e.g. "attr:placeholder" or "xpath".
  std::string op;      // the failing call of the middle element
};

class ElementFault : public ::testing::TestWithParam<FaultCase> {};

// Three elements answer one selector, and only the middle one fails one call. The survey must keep
// the first and third in order and drop only the middle one, instead of failing the whole survey
// or losing its neighbours.
TEST_P(ElementFault, DropsExactlyThatElement) {
  const FaultCase& c = GetParam();
  FakePage page;
  FakeHost host;
  Text selector = c.source == std::string("native")   ? interactable_selector()
                  : c.source == std::string("custom") ? custom_input_selector()
                  : c.source == std::string("text")   ? text_selector()
                                                      : Text(kLabelCandidateSelector);
  for (int i = 0; i < 3; ++i) {
    // Text(1, U'1' + i) is one digit character, giving paths /x[1], /x[2] and /x[3]. Only i == 1
    // gets the failing op.
    FakeElement e = element(U"/x[" + Text(1, U'1' + i) + U"]", i == 1 ? std::set{c.op} : std::set<std::string>{});
    // Custom inputs are given a div tag and the other sources an input tag. Every element carries
    // class "editable".
    e.tag = c.source == std::string("custom") ? U"div" : U"input";
    e.attrs = {{U"class", U"editable"}};
    e.inner = U"text " + Text(1, U'1' + i);  // distinct texts: no wrapper, no duplicate label
    // Boxes at x = 0, 20 and 40, each 10 wide, never overlap, so wrapper removal cannot be what
    // removes an element.
    e.box = box(20.0 * i, 0, 10, 10);
    page.add(selector, e);
  }
  DomParser parser(page, host);
  // Label candidates carry no path, so they are checked by text: two remain, and the second one is
  // the third element's "text 3".
  if (c.source == std::string("label")) {
    auto cands = parser.collect_label_candidates();
    ASSERT_EQ(cands->size(), 2u);
    EXPECT_EQ(cands->items[1].record()->at(U"text").text(), U"text 3");
    return;
  }
  // The native source is read through extract_interactable_elements, whose `.first` is the element
  // list.
  ListPtr got = c.source == std::string("native")   ? parser.extract_interactable_elements().first
                : c.source == std::string("custom") ? parser.extract_custom_inputs()
                                                    : parser.extract_text_elements();
  // On failure the source and op are printed, so the failing parameter can be identified.
  EXPECT_EQ(xpaths(*got), (std::vector<Text>{U"/x[1]", U"/x[3]"})) << c.source << " " << c.op;
}

// Each case pairs a source with the one call its middle element fails. The aria-label case shows
// that the field-label rules read attributes through the same handle, so their faults drop the
// element too.
INSTANTIATE_TEST_SUITE_P(
    Calls, ElementFault,
    ::testing::Values(
        FaultCase{"native", "is_visible"}, FaultCase{"native", "is_enabled"},
        FaultCase{"native", "tag"}, FaultCase{"native", "inner_text"},
        FaultCase{"native", "bounding_box"}, FaultCase{"native", "attr:placeholder"},
        FaultCase{"native", "data"}, FaultCase{"native", "xpath"},
        // an attribute read of the field-label rules reaches the element
        FaultCase{"native", "attr:aria-label"}, FaultCase{"custom", "tag"},
        FaultCase{"custom", "attr:class"}, FaultCase{"custom", "bounding_box"},
        FaultCase{"custom", "is_visible"}, FaultCase{"custom", "xpath"},
        FaultCase{"custom", "inner_text"}, FaultCase{"custom", "attr:title"},
        FaultCase{"text", "is_visible"}, FaultCase{"text", "inner_text"},
        FaultCase{"text", "bounding_box"}, FaultCase{"text", "attr:href"},
        FaultCase{"text", "data"}, FaultCase{"text", "direct"},
        FaultCase{"label", "is_visible"}, FaultCase{"label", "inner_text"},
        FaultCase{"label", "bounding_box"}));

// Unlike one element's fault, a failing page-wide query aborts the whole survey. For each of the
// four selectors in turn, extract_interactable_elements must throw that very PageError.
TEST(PageWideQuery, FailureFailsTheSurveyWithThatError) {
  for (Text selector : {interactable_selector(), custom_input_selector(), text_selector(),
                        Text(kLabelCandidateSelector)}) {
    FakePage page;
    FakeHost host;
    auto err = marker(7);
    // A new payload for each selector, so comparing payload pointers proves the error that comes
    // out is this one.
    page.failing_queries[selector] = err;
    try {
      DomParser(page, host).extract_interactable_elements();
      ADD_FAILURE() << "no error for " << to_utf8(selector);
    } catch (const PageError& e) {
      EXPECT_EQ(e.payload, err);
    }
  }
}

// When the page-level pointer script fails, only that source is lost: the native element is still
// listed.
TEST(PageWideQuery, FailingPointerScriptOnlyLosesThatSource) {
  FakePage page;
  FakeHost host;
  page.add(interactable_selector(), element(U"/b[1]"));
  page.pointer_failure = marker(3);
  auto [elements, texts] = DomParser(page, host).extract_interactable_elements();
  EXPECT_EQ(xpaths(*elements), std::vector<Text>{U"/b[1]"});
}

// PageAbort passes through where PageError would be absorbed. That holds for an element's
// is_visible during the native survey, and for the page-level script in
// extract_cursor_pointer_elements.
TEST(PageWideQuery, AbortIsNeverSwallowed) {
  class AbortingHandle : public FakeHandle {
   public:
    using FakeHandle::FakeHandle;
    bool is_visible() override { throw PageAbort("interrupted", marker(9)); }
  };
  FakePage page;
  FakeHost host;
  page.matches[interactable_selector()].push_back(std::make_shared<AbortingHandle>(element(U"/b[1]")));
  EXPECT_THROW(DomParser(page, host).extract_interactable_elements(), PageAbort);
  page.pointer_failure = nullptr;
  page.matches.clear();
  class AbortingPage : public FakePage {
    // Every page-level script throws PageAbort, with no payload.
    Value evaluate(TextView) override { throw PageAbort("interrupted", nullptr); }
  } aborting;
  EXPECT_THROW(DomParser(aborting, host).extract_cursor_pointer_elements(), PageAbort);
}

// ---- field labels -----------------------------------------------------------

struct LabelCase {
  // Printed when a case fails.
  const char* name;
  Attrs attrs;
  // Maps a selector to the inner text of its first match; nullopt or an absent key means nothing
  // matched.
  std::map<Text, std::optional<Text>> others;  // selector -> inner text of its match
  // Holds selector texts and script texts alike; a query or script named here throws a PageError.
  std::set<Text> failing;                      // selectors / scripts that fail
  // The answers of the previous-sibling and earlier-child scripts; a default Value is null.
  Value prev, earlier;
  Text expected;
};

// field_label takes the first rule that gives a non-blank trimmed text. The cases show aria-label
// ahead of placeholder, and a label[for="id"] match ahead of placeholder. They also show the
// previous-sibling script ahead of the earlier-child script. A blank answer, a failing query or a
// failing script falls through to the next rule, and when every rule falls through the label is
// empty.
TEST(FieldLabel, RulesInOrder) {
  // The script texts double as keys in `failing`, so a case fails a script by naming it.
  const Text prev = kPreviousSiblingLabelJs, earlier = kEarlierChildLabelJs;
  // In "labelledby used whole", the value "a b" is looked up as the single selector "#a b", not
  // split into ids. In "empty id skips rule 3", label[for=""] would answer "no" but is never
  // asked, so the sibling script's "Prev" is taken.
  std::vector<LabelCase> cases = {
      {"aria-label wins", {{U"aria-label", U" Mail "}, {U"placeholder", U"p"}}, {}, {}, {}, {}, U"Mail"},
      {"blank aria-label falls through", {{U"aria-label", U"  "}, {U"placeholder", U"p"}}, {}, {}, {}, {}, U"p"},
      {"labelledby used whole", {{U"aria-labelledby", U"a b"}}, {{U"#a b", U" Named "}}, {}, {}, {}, U"Named"},
      {"labelledby without match", {{U"aria-labelledby", U"a"}, {U"title", U"t"}}, {}, {}, {}, {}, U"t"},
      {"labelledby query fails", {{U"aria-labelledby", U"a"}, {U"title", U"t"}}, {{U"#a", U"x"}}, {U"#a"}, {}, {}, U"t"},
      {"label for beats placeholder", {{U"id", U"e"}, {U"placeholder", U"p"}}, {{U"label[for=\"e\"]", U"Email"}}, {}, {}, {}, U"Email"},
      {"empty label text moves on", {{U"id", U"e"}, {U"placeholder", U"p"}}, {{U"label[for=\"e\"]", U" "}}, {}, {}, {}, U"p"},
      {"empty id skips rule 3", {{U"id", U""}}, {{U"label[for=\"\"]", U"no"}}, {}, Value(U"Prev"), {}, U"Prev"},
      {"sibling script trimmed", {}, {}, {}, Value(U" Prev "), Value(U"Earlier"), U"Prev"},
      {"sibling script fails", {}, {}, {prev}, Value(U"Prev"), Value(U"Earlier"), U"Earlier"},
      {"non-text answer ignored", {}, {}, {}, Value(true), Value(U"Earlier"), U"Earlier"},
      {"both scripts fail", {}, {}, {prev, earlier}, Value(U"a"), Value(U"b"), U""},
      {"nothing", {}, {}, {}, {}, {}, U""},
  };
  for (const LabelCase& c : cases) {
    // The three callbacks answer attribute reads, "inner text of the first match of this
    // selector", and script runs. They capture `c` by reference and are used only inside this
    // iteration.
    FieldLabelQuestions ask{
        [&](TextView name) -> std::optional<Text> {
          for (const auto& [k, v] : c.attrs)
            if (k == name) return v;
          return std::nullopt;
        },
        [&](TextView sel) -> std::optional<Text> {
          // A PageError here must be absorbed by field_label: "labelledby query fails" expects the
          // title instead.
          if (c.failing.count(Text(sel))) throw PageError("query", nullptr);
          auto it = c.others.find(Text(sel));
          if (it == c.others.end()) return std::nullopt;
          return it->second;
        },
        [&](TextView js) -> Value {
          if (c.failing.count(Text(js))) throw PageError("script", nullptr);
          // Any script other than the previous-sibling one gets the earlier-child answer.
          return js == prev ? c.prev : c.earlier;
        },
    };
    // Compared as UTF-8 so that gtest can print both sides.
    EXPECT_EQ(to_utf8(field_label(ask)), to_utf8(c.expected)) << c.name;
  }
}

// ---- pointer-cursor records -------------------------------------------------

TEST(PointerDescriptors, FirstOfEachPathAndOptionalAttributes) {
  // A raw record shaped like the pointer script's answer, with the short keys w, h, cls and aria.
  auto rec = [](Text xpath, Text cls, Text aria) {
    return Value(make_record({{U"text", U"Settings"}, {U"xpath", xpath}, {U"x", 1}, {U"y", 2},
                              {U"w", 0}, {U"h", 4}, {U"cls", cls}, {U"aria", aria}}));
  };
  auto l = make_list();
  // Two records share /div[1]. Only the first survives, so the "dup" class never appears.
  l->push_back(rec(U"/div[1]", U"", U""));
  l->push_back(rec(U"/div[1]", U"dup", U""));
  l->push_back(rec(U"/div[2]", U"c", U"Open"));
  // pointer_descriptors keeps the first record for each path. It sets the tag to "button" and
  // rebuilds the box with width and height keys. It adds class and aria-label to attributes only
  // when they are non-empty.
  ListPtr got = pointer_descriptors(Value(l));
  ASSERT_EQ(got->size(), 2u);
  const Record& first = *got->items[0].record();
  EXPECT_TRUE(first.at(U"attributes").record()->empty());
  EXPECT_EQ(first.at(U"tag").text(), U"button");
  // A zero width is kept, and the integer inputs print without a fraction.
  EXPECT_EQ(to_json(first.at(U"bounding_box")),
            "{\n  \"x\": 1,\n  \"y\": 2,\n  \"width\": 0,\n  \"height\": 4\n}");
  EXPECT_EQ(to_json(got->items[1].record()->at(U"attributes")),
            "{\n  \"class\": \"c\",\n  \"aria-label\": \"Open\"\n}");
  // Both a null Value and an empty list give an empty result.
  EXPECT_TRUE(pointer_descriptors(Value())->empty());
  EXPECT_TRUE(pointer_descriptors(Value(make_list()))->empty());
}

// ---- wrapper removal ---------------------------------------------------------

RecordPtr text_el(Text text, bool direct, RecordPtr b) {
  // Only the text, the has_direct_text flag and the box vary, since those are what wrapper removal
  // reads; tag, attributes and path are fixed.
  return text_descriptor(U"div", std::move(text), direct, make_record(), Value(b), U"/d");
}

// An element without direct text is dropped when some other element has a strictly smaller area,
// overlaps it strictly on both axes, and has text that occurs in its own text, case-sensitively.
// `kept` lists the surviving input indexes in order. Example: "Price" at 100x20 (area 2000)
// contains the 40x16 (area 640) span's "Price" and overlaps it, so only index 1 stays.
TEST(Dedup, Cases) {
  struct Case {
    const char* name;
    std::vector<RecordPtr> input;
    std::vector<std::size_t> kept;
  };
  std::vector<Case> cases = {
      {"li around a smaller span with its text",
       {text_el(U"Price", false, box(0, 0, 100, 20)), text_el(U"Price", true, box(5, 2, 40, 16))},
       {1}},
      {"direct text stays",
       {text_el(U"Total: 42", true, box(0, 0, 100, 20)), text_el(U"42", true, box(50, 2, 20, 16))},
       {0, 1}},
      {"equal areas stay",
       {text_el(U"A", false, box(0, 0, 10, 10)), text_el(U"A", false, box(0, 0, 10, 10))},
       {0, 1}},
      {"touching boxes do not overlap",
       {text_el(U"AB", false, box(0, 0, 10, 10)), text_el(U"A", true, box(10, 0, 5, 5))},
       {0, 1}},
      {"text must occur, case kept",
       {text_el(U"price", false, box(0, 0, 100, 20)), text_el(U"Price", true, box(5, 2, 40, 16))},
       {0, 1}},
      {"a dropped element still dominates",
       {text_el(U"abc", false, box(0, 0, 100, 100)), text_el(U"ab", false, box(0, 0, 50, 50)),
        text_el(U"a", true, box(0, 0, 10, 10))},
       {2}},
  };
  for (const Case& c : cases) {
    auto l = make_list();
    for (const auto& r : c.input) l->push_back(r);
    ListPtr got = dedup_text_elements(*l);
    // The survivors are compared by record pointer, so they must be the very input records, in
    // input order.
    std::vector<const Record*> want, have;
    for (std::size_t i : c.kept) want.push_back(c.input[i].get());
    for (const Value& v : got->items) have.push_back(v.record().get());
    EXPECT_EQ(have, want) << c.name;
  }
}

// The record appears twice. It does not drop itself, and its equal-area twin cannot drop it
// either, because the area must be strictly smaller. "y" occurs in neither copy's text, so all
// three entries remain.
TEST(Dedup, SameRecordTwiceIsNotItsOwnWrapper) {
  auto r = text_el(U"x", false, box(0, 0, 10, 10));
  auto small = text_el(U"y", true, box(0, 0, 1, 1));
  auto l = make_list();
  l->push_back(r);
  l->push_back(r);
  l->push_back(small);
  EXPECT_EQ(dedup_text_elements(*l)->size(), 3u);
}

// The grid only narrows the candidates: on every page shape the kept list
// is the one that comparing every pair gives, stacked full-width rows and
// nested wrappers (a box in many cells), boxes with negative sizes and
// boxes that are not finite among them.
TEST(Dedup, SameAsComparingEveryPair) {
  // The rule applied naively to all n² pairs, as the reference the grid must match.
  auto every_pair = [](const std::vector<RecordPtr>& in) {
    auto num = [](const RecordPtr& r, const char32_t* k) {
      return r->at(U"bounding_box").record()->at(k).number();
    };
    std::vector<const Record*> kept;
    for (const RecordPtr& d : in) {
      bool dominated = false;
      if (!get_truthy(*d, U"has_direct_text", false)) {
        for (const RecordPtr& o : in) {
          double dx = num(d, U"x"), dy = num(d, U"y"), dw = num(d, U"width"), dh = num(d, U"height");
          double ox = num(o, U"x"), oy = num(o, U"y"), ow = num(o, U"width"), oh = num(o, U"height");
          // Written as !(a < b), so a NaN area such as inf * 0 never counts as smaller.
          if (o == d || !(ow * oh < dw * dh)) continue;
          if (!(dx < ox + ow && dx + dw > ox && dy < oy + oh && dy + dh > oy)) continue;
          if (d->at(U"text").text().find(o->at(U"text").text()) != Text::npos) {
            dominated = true;
            break;
          }
        }
      }
      if (!dominated) kept.push_back(d.get());
    }
    return kept;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A fixed-seed linear congruential sequence, so every run builds the same pages. next(n) takes
  // high bits of the state, modulo n.
  std::uint64_t seed = 12345;
  auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int shape = 0; shape < 6; ++shape) {
    for (int round = 0; round < 5; ++round) {
      std::vector<RecordPtr> in;
      // Between 50 and 449 elements per page.
      const int n = 50 + static_cast<int>(next(400));
      for (int i = 0; i < n; ++i) {
        // One of six short words. Texts therefore often contain one another, and many pairs reach
        // the substring test.
        Text word = U"w" + Text(1, static_cast<char32_t>(U'a' + next(6)));
        double x = 0, y = 0, w = 0, h = 0;
        switch (shape) {
          case 0:  // a column of full-width rows, each in wrappers
            // Four boxes share each 18-high row. Every fourth one is 40 wide (1280 - 1240) and the
            // rest are full width, so each row has one smaller box inside equal wrappers.
            x = 0, y = 18.0 * (i / 4), w = 1280 - (i % 4 == 3 ? 1240 : 0), h = 18;
            break;
          case 1:  // a table of cells
            // Ten cells of 100 by 20 per row, touching but not overlapping.
            x = 100.0 * (i % 10), y = 20.0 * (i / 10), w = 100, h = 20;
            break;
          case 2:  // sections around runs of rows
            // An odd i is one row at y = 18 * i. An even i is a section that starts up to 200 rows
            // earlier, so y can be negative, and is 18 to 5400 tall.
            x = 0, y = 18.0 * (i % 2 ? i : i - static_cast<int>(next(200))), w = 1280,
            h = i % 2 ? 18 : 18.0 * static_cast<double>(next(300) + 1);
            break;
          case 3:  // anything, negative sizes too
            x = static_cast<double>(next(2000)) - 500, y = static_cast<double>(next(2000)) - 500,
            w = static_cast<double>(next(600)) - 100, h = static_cast<double>(next(400)) - 100;
            break;
          case 4:  // one box at a time not finite, zero sizes
            // Each coordinate is infinite only on its own small chance, which gives boxes with one
            // non-finite edge and widths of zero.
            x = next(7) == 0 ? inf : static_cast<double>(next(300));
            y = next(9) == 0 ? -inf : static_cast<double>(next(300));
            w = next(5) == 0 ? 0 : static_cast<double>(next(50));
            h = next(11) == 0 ? inf : static_cast<double>(next(50));
            break;
          default:  // a few huge coordinates among ordinary ones
            // Coordinates of ±1e300 next to ordinary sizes, where x + w rounds back to x.
            x = next(20) == 0 ? 1e300 : static_cast<double>(next(500));
            y = next(20) == 0 ? -1e300 : static_cast<double>(next(500));
            w = static_cast<double>(next(80)), h = static_cast<double>(next(40));
        }
        // A third of the texts are one word and the rest two words, so a two-word text may contain
        // a one-word one.
        Text text = next(3) == 0 ? word : word + U" " + U"w" + Text(1, static_cast<char32_t>(U'a' + next(6)));
        // About a third have direct text, and these are never dropped.
        in.push_back(text_el(text, next(3) == 0, box(x, y, w, h)));
      }
      auto l = make_list();
      for (const auto& r : in) l->push_back(r);
      ListPtr got = dedup_text_elements(*l);
      std::vector<const Record*> have;
      for (const Value& v : got->items) have.push_back(v.record().get());
      EXPECT_EQ(have, every_pair(in)) << "shape " << shape << " round " << round;
    }
  }
}

// ---- spatial labels ----------------------------------------------------------

TEST(SpatialLabels, NearestAboveWithHorizontalOverlap) {
  // A label candidate: a text and a box only.
  auto cand = [](Text t, RecordPtr b) { return Value(make_record({{U"text", t}, {U"bounding_box", b}})); };
  // A field descriptor whose attributes record is where _label is written.
  auto field = [](RecordPtr b, Attrs attrs = {}) {
    auto a = make_record();
    for (auto& [k, v] : attrs) a->set(k, v);
    return Value(interactable_descriptor(U"input", U"", a, Value(b), true, true, U"/i"));
  };
  struct Case {
    const char* name;
    std::vector<Value> cands;
    Value element;
    std::optional<Text> expected;
  };
  // The label is the candidate lying above the field with some horizontal overlap, and the
  // smallest gap from its bottom to the field's top wins. Ties go to the earlier candidate, and
  // there is no distance limit. Example: Far ends at 10 and Near at 30 + 20 = 50, the field's top,
  // so Near wins with gap 0. Horizontal touching counts: a right edge at 20 meets a field starting
  // at 20, while one ending at 19 does not.
  std::vector<Case> cases = {
      {"bottom on the top edge wins", {cand(U"Far", box(0, 0, 50, 10)), cand(U"Near", box(0, 30, 50, 20))},
       field(box(0, 50, 100, 20)), U"Near"},
      {"equal distance: first", {cand(U"A", box(0, 30, 10, 10)), cand(U"B", box(50, 30, 10, 10))},
       field(box(0, 50, 100, 20)), U"A"},
      {"right edge on the field's left edge", {cand(U"Edge", box(0, 0, 20, 10))},
       field(box(20, 50, 100, 20)), U"Edge"},
      {"beside without overlap", {cand(U"Side", box(0, 0, 19, 10))}, field(box(20, 50, 100, 20)),
       std::nullopt},
      {"below never labels", {cand(U"Below", box(0, 60, 50, 10))}, field(box(0, 50, 100, 20)),
       std::nullopt},
      {"existing label kept", {cand(U"Other", box(0, 0, 50, 10))},
       field(box(0, 50, 100, 20), {{U"_label", U"Mine"}}), std::nullopt},
      {"no distance limit", {cand(U"Top", box(0, -5000, 50, 10))}, field(box(0, 50, 100, 20)),
       U"Top"},
  };
  for (const Case& c : cases) {
    auto cands = make_list();
    for (const Value& v : c.cands) cands->push_back(v);
    auto els = make_list();
    els->push_back(c.element);
    std::vector<std::size_t> stored;
    // The callback gets the index of each element that received a label, so a test can check that
    // it fired once, for index 0.
    assign_spatial_labels(*els, *cands, [&](std::size_t i, const Value&) { stored.push_back(i); });
    const Record& attrs = *c.element.record()->at(U"attributes").record();
    // find gives a pointer, which is null when the element has no _label.
    const Value* label = attrs.find(U"_label");
    if (c.expected) {
      ASSERT_TRUE(label) << c.name;
      EXPECT_EQ(label->text(), *c.expected) << c.name;
      // A new label is appended after the existing attributes.
      EXPECT_EQ(attrs.items.back().first, U"_label") << c.name;
      EXPECT_EQ(stored, std::vector<std::size_t>{0}) << c.name;
    } else {
      // With no label given, including a field that already has one, the callback must not fire.
      EXPECT_TRUE(stored.empty()) << c.name;
    }
  }
}

// All elements at once label as the rule does one element at a time, on
// columns, tables, rows of equal bottoms, random boxes, negative widths,
// coordinates that are not finite and huge ones whose distances round
// together.
TEST(SpatialLabels, AllAtOnceAsOneByOne) {
  // assign_spatial_labels must match spatial_label applied one element at a time in list order,
  // each label written at once. The labels and the callback indexes must both be the same.
  const double inf = std::numeric_limits<double>::infinity();
  // One generated page: its controls and its label candidates.
  struct Page {
    ListPtr elements = make_list(), candidates = make_list();
  };
  // The seed is taken by value, so two calls with one seed build equal but separate pages, and
  // labelling one leaves the other untouched.
  auto make_page = [&](int shape, std::uint64_t seed) {
    auto next = [&](std::uint64_t n) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % n;
    };
    // num(n, off) gives a whole number in [-off, n - off).
    auto num = [&](std::uint64_t n, double off = 0) { return static_cast<double>(next(n)) - off; };
    Page p;
    // Between 20 and 219 items.
    const int n = 20 + static_cast<int>(next(200));
    for (int i = 0; i < n; ++i) {
      RecordPtr b;
      switch (shape) {
        case 0:  // three columns, labels above fields
          // Columns 200 apart with widths up to 209, so a box can reach into the next column.
          b = box(200.0 * (i % 3), 20.0 * (i / 3), 150 + num(60), 18);
          break;
        case 1:  // a table: one control column, text in the others
          // Five columns, of which only the fifth (i % 5 == 4) holds controls.
          b = box(100.0 * (i % 5), 20.0 * (i / 5), 100, 20);
          break;
        case 2:  // anywhere
          b = box(num(800, 200), num(800, 200), num(300), num(60));
          break;
        case 5:  // negative widths and heights too
          b = box(num(800, 200), num(800, 200), num(300, 50), num(60, 10));
          break;
        case 3:  // a few edges not finite
          // About one box in nine has x at -inf, about one in nine has y at +inf, and about one in
          // seven has an infinite width.
          b = box(next(9) ? num(300) : -inf, next(9) ? num(300) : inf, next(7) ? num(80) : inf, num(30));
          break;
        default:  // huge coordinates: distances that round together
          // Near 1e17, doubles are 16 apart, so y offsets in steps of 8 and heights of 1 or 2
          // round together, which produces many tied gaps.
          b = box(num(4), 1e17 + num(4) * 8, num(4), next(2) ? 1.0 : 2.0);
      }
      // Outside the table, about a third of the items become controls.
      const bool control = shape == 1 ? i % 5 == 4 : next(3) == 0;
      if (control) {
        auto attrs = make_record();
        // About one control in eight already has a _label, sometimes an empty one, so both paths
        // meet the same preset labels.
        if (next(8) == 0) attrs->set(U"_label", next(2) ? U"Own" : U"");
        p.elements->push_back(Value(interactable_descriptor(U"input", U"", attrs, Value(b), true, true, U"/i")));
      } else {
        // About one candidate in ten has empty text.
        Text t = next(10) == 0 ? Text() : U"c" + Text(1, static_cast<char32_t>(U'0' + i % 10));
        p.candidates->push_back(Value(make_record({{U"text", t}, {U"bounding_box", b}})));
      }
    }
    // The element at index 1 is listed a second time, so the comparison also covers an element met
    // twice.
    if (p.elements->size() > 2) p.elements->push_back((*p.elements)[1]);  // listed twice
    return p;
  };
  for (int shape = 0; shape < 6; ++shape) {
    for (std::uint64_t round = 1; round <= 8; ++round) {
      // Both pages come from the same seed.
      Page fast = make_page(shape, round * 7919), slow = make_page(shape, round * 7919);
      std::vector<std::size_t> fast_stored, slow_stored;
      assign_spatial_labels(*fast.elements, *fast.candidates,
                            [&](std::size_t i, const Value&) { fast_stored.push_back(i); });
      for (std::size_t i = 0; i < slow.elements->size(); ++i) {
        const RecordPtr& e = (*slow.elements)[i].record();
        // spatial_label returns the chosen candidate's text, or null. It is written before the
        // next element is asked, so later elements see the labels already given.
        if (const Value* label = spatial_label(*e, *slow.candidates)) {
          e->at(U"attributes").record()->set(U"_label", *label);
          slow_stored.push_back(i);
        }
      }
      // The whole element lists are compared as JSON, so any difference in any label shows.
      EXPECT_EQ(to_json(Value(fast.elements)), to_json(Value(slow.elements))) << "shape " << shape << " round " << round;
      EXPECT_EQ(fast_stored, slow_stored) << "shape " << shape << " round " << round;
    }
  }
}

// ---- snapshots ------------------------------------------------------------------

TEST(Snapshot, FloatReprAsPython) {
  // float_repr prints floats as Python's repr does: the shortest text that reads back to the same
  // value, and ".0" on whole values. The cases show exponent form from 1e16 upward and below 1e-4,
  // with at least two exponent digits, while 1e15 prints in full.
  std::vector<std::pair<double, std::string>> cases = {
      {8.0, "8.0"},       {0.0, "0.0"},          {-0.0, "-0.0"},         {0.1, "0.1"},
      {46.21875, "46.21875"}, {1e16, "1e+16"},   {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-07"}, {0.0001, "0.0001"},   {1e-05, "1e-05"},       {123456789.125, "123456789.125"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {5e-324, "5e-324"}, {-2.5, "-2.5"}};
  for (auto& [d, want] : cases) EXPECT_EQ(float_repr(d), want);
  // NaN is written as the bare word NaN, as Python's json module writes it.
  EXPECT_EQ(to_json(Value(std::nan(""))), "NaN");
}

TEST(Snapshot, UrlSlugAndName) {
  // "://" and each "/" become "_", while ?, :, = and # are kept. The result is cut to 60
  // characters.
  EXPECT_EQ(url_slug(U"s://h/a/b"), U"s_h_a_b");
  EXPECT_EQ(url_slug(U"http://h/?q=a:b#f"), U"http_h_?q=a:b#f");
  EXPECT_EQ(url_slug(Text(100, U'x')).size(), 60u);
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from zero, so these fields print as the stamp expected
  // below.
  t.tm_year = 125, t.tm_mon = 1, t.tm_mday = 4, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
  EXPECT_EQ(timestamp(t), "20250204_090503");
  // A separator is added only when the directory does not already end in one.
  EXPECT_EQ(join_path("data/logs/", "f.json"), "data/logs/f.json");
  EXPECT_EQ(join_path("data/logs", "f.json"), "data/logs/f.json");
}

// Makes a fresh directory from the template with mkdtemp and removes it, with its contents, on
// destruction.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pagesurvey_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

// With saving on, the snapshot creates the missing a/b directories under the log path. The file is
// named timestamp, "_", URL slug and ".json". It holds url, elements and text_elements with
// two-space indents, and one line naming the path is printed.
TEST(Snapshot, WritesFileAndLine) {
  TempDir tmp;
  FakePage page;
  FakeHost host;
  host.save = true;
  host.dir = from_utf8(tmp.path + "/a/b");
  host.when.tm_year = 125, host.when.tm_mon = 1, host.when.tm_mday = 4;
  host.when.tm_hour = 9, host.when.tm_min = 5, host.when.tm_sec = 3;
  auto els = make_list();
  els->push_back(make_record({{U"text", U"caf\u00e9 \U0001F600"}, {U"n", 8.0}, {U"l", make_list()}}));
  DomParser(page, host).save_snapshot(*els, List());
  std::string path = tmp.path + "/a/b/20250204_090503_https_example.test_a_b.json";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(),
            "{\n  \"url\": \"https://example.test/a/b\",\n  \"elements\": [\n    {\n"
            "      \"text\": \"caf\\u00e9 \\ud83d\\ude00\",\n      \"n\": 8.0,\n      \"l\": []\n"
            "    }\n  ],\n  \"text_elements\": []\n}");
  ASSERT_EQ(host.printed.size(), 1u);
  EXPECT_EQ(host.printed[0], U"  [DOM snapshot saved \u2192 " + from_utf8(path) + U"]");
  // The URL is read once for the file name and once more for the content.
  EXPECT_EQ(page.url_reads, 2);  // the slug, then the content
}

// With saving off, not even the directory is made, and nothing is printed.
TEST(Snapshot, OffWritesNothing) {
  TempDir tmp;
  FakePage page;
  FakeHost host;
  host.dir = from_utf8(tmp.path + "/never");
  DomParser(page, host).save_snapshot(List(), List());
  EXPECT_NE(access((tmp.path + "/never").c_str(), F_OK), 0);
  EXPECT_TRUE(host.printed.empty());
}

// A plain file blocks each directory. The OSError carries the errno and the path that could not be
// made: under the file that is ENOTDIR, at the first component below the file (file/a for
// file/a/b). The file itself gives EEXIST, since a directory cannot be made where it stands.
// Nothing is printed in any case.
TEST(Snapshot, UnwritableDirectoryRaisesAndPrintsNothing) {
  TempDir tmp;
  // A plain file where a directory is expected.
  std::ofstream(tmp.path + "/file") << "x";
  FakePage page;
  FakeHost host;
  host.save = true;
  for (auto [dir, err, failing] :
       {std::tuple{tmp.path + "/file/sub", ENOTDIR, tmp.path + "/file/sub"},
        std::tuple{tmp.path + "/file/a/b", ENOTDIR, tmp.path + "/file/a"},
        std::tuple{tmp.path + "/file", EEXIST, tmp.path + "/file"}}) {
    host.dir = from_utf8(dir);
    try {
      DomParser(page, host).save_snapshot(List(), List());
      ADD_FAILURE() << dir;
    } catch (const OSError& e) {
      EXPECT_EQ(e.errnum, err) << dir;
      EXPECT_EQ(e.filename, failing);
    }
  }
  EXPECT_TRUE(host.printed.empty());
}

TEST(Snapshot, CycleAndForeignRefused) {
  auto r = make_record();
  // The record now holds itself, so writing it would never end; to_json must refuse it with
  // ValueError.
  r->set(U"self", r);
  EXPECT_THROW(to_json(Value(r)), ValueError);
  // Emptied so the record no longer contains itself.
  r->items.clear();
  // A Foreign value is not written as JSON but refused with TypeError.
  EXPECT_THROW(to_json(Value(Foreign{"tuple", nullptr})), TypeError);
  // The same record twice is no cycle.
  auto inner = make_record({{U"a", 1}});
  auto l = make_list();
  l->push_back(inner);
  l->push_back(inner);
  EXPECT_NO_THROW(to_json(Value(l)));
}

// ---- the one-script survey ----------------------------------------------------

struct JsonCase {
  // The input text.
  const char32_t* text;
  std::string kind;  // kind_name() of the result, or "error"
  std::string shown; // to_json() of the result
};

// Integers stay ints at any size, even past 64 bits, and "-0" is the int 0. A fraction or an
// exponent makes a float, and 1e-400 underflows to 0.0. A repeated key keeps its first position
// but takes its last value. A lone surrogate escape survives. The error cases cover empty and
// truncated input, trailing text, a raw control character in a string, an unknown escape, and "1."
// with no digits.
TEST(ParseJson, KindsAndValuesAsPythonReadsThem) {
  std::vector<JsonCase> cases = {
      {U"5", "int", "5"},
      {U"-0", "int", "0"},
      {U"-999999999999999999", "int", "-999999999999999999"},
      {U"9223372036854775807", "int", "9223372036854775807"},
      {U"-9223372036854775808", "int", "-9223372036854775808"},
      {U"9223372036854775808", "int", "9223372036854775808"},
      {U"5.5", "float", "5.5"},
      {U"10.015625", "float", "10.015625"},
      {U"1e+21", "float", "1e+21"},
      {U"1e-400", "float", "0.0"},
      {U"100000000000000000000", "int", "100000000000000000000"},
      {U" [1, 2.0 , null,true,false] ", "list", "[\n  1,\n  2.0,\n  null,\n  true,\n  false\n]"},
      {U"{\"a\":1,\"b\":2,\"a\":3}", "dict", "{\n  \"a\": 3,\n  \"b\": 2\n}"},
      {U"\"\\ud83d\\ude00 \\u00e9\\n\"", "str", "\"\\ud83d\\ude00 \\u00e9\\n\""},
      {U"\"\\ud800x\"", "str", "\"\\ud800x\""},
      {U"", "error", ""},
      {U"[1,", "error", ""},
      {U"{\"a\"}", "error", ""},
      {U"tru", "error", ""},
      {U"[1] x", "error", ""},
      {U"\"a\u0001\"", "error", ""},
      {U"\"\\x\"", "error", ""},
      {U"1.", "error", ""},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(to_utf8(c.text));
    if (c.kind == "error") {
      EXPECT_THROW(parse_json(c.text), ValueError);
      continue;
    }
    Value v = parse_json(c.text);
    EXPECT_EQ(v.kind_name(), c.kind);
    EXPECT_EQ(to_json(v), c.shown);
  }
  // 300 levels of nesting are refused while 100 are read, so a depth limit lies between.
  EXPECT_THROW(parse_json(Text(300, U'[') + Text(300, U']')), ValueError);
  EXPECT_NO_THROW(parse_json(Text(100, U'[') + Text(100, U']')));
}

// read_item_list calls its callback once for each top-level array element. An inner list comes
// with is_list set and its elements as parts; anything else comes as parts[0]. Items read before a
// fault stay delivered. An inner list of 16 parts is read and one of 17 is refused, and a
// top-level object is refused.
TEST(ParseJson, ItemListsReadItemByItem) {
  // Each item as on_item sees it: "L" and its parts for a list, else the
  // item itself; or "error" after the items read before the fault.
  struct Case {
    const char32_t* text;
    std::string seen;
  };
  const std::vector<Case> cases{
      {U" [ ] ", ""},
      {U"[1, [2, \"x\", [3, {\"a\": [4]}]], []]",
       "1;L 2 \"x\" [\n  3,\n  {\n    \"a\": [\n      4\n    ]\n  }\n];L;"},
      {U"[[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]]", "L 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16;"},
      {U"[1, [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]]", "1;error"},
      {U"[1, 2", "1;2;error"},
      {U"[1] 2", "1;error"},
      {U"{\"a\": [1]}", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.text));
    std::string seen;
    try {
      read_item_list(c.text, [&](std::span<Value> parts, bool is_list) {
        if (is_list) {
          seen += "L";
          for (Value& v : parts) seen += " " + to_json(v);
        } else {
          seen += to_json(parts[0]);
        }
        seen += ";";
      });
    } catch (const ValueError&) {
      seen += "error";
    }
    EXPECT_EQ(seen, c.seen);
  }

  // An object with one member read so: the others come back as a record.
  int items = 0;
  auto count = [&](std::span<Value>, bool) { ++items; };
  // The "a" member's array is streamed item by item, and its two items reach the callback. The
  // other members come back as a record in their order.
  Value rest = read_object_streaming(U"{\"c\": null, \"a\": [1, [2]], \"u\": \"x\"}", U"a", count);
  EXPECT_EQ(items, 2);
  EXPECT_EQ(to_json(rest), "{\n  \"c\": null,\n  \"u\": \"x\"\n}");
  // Refused inputs: the member is missing, repeated or not an array, the top level is not an
  // object, or text trails the object.
  for (const char32_t* bad : {U"{\"c\": 1}", U"{\"a\": [], \"a\": []}", U"{\"a\": 1}", U"[]",
                              U"{\"a\": []} x"})
    EXPECT_THROW(read_object_streaming(bad, U"a", count), ValueError) << to_utf8(bad);
}

// A page that also runs the survey's scripts: canned answers per selector.
class ScriptedPage : public FakePage {
 public:
  // Maps the selector the script runs on to the canned answer.
  std::map<Text, Value> answers;
  std::shared_ptr<void> script_failure;
  int scripts = 0;
  // Counts every selector-script run. It throws while script_failure is set, and otherwise answers
  // the text "[]" for any selector without an entry.
  Value eval_on_selector_all(TextView selector, TextView) override {
    ++scripts;
    if (script_failure) throw PageError("script failed", script_failure);
    auto it = answers.find(Text(selector));
    return it == answers.end() ? Value(U"[]") : it->second;
  }
};

// The walk's answer around a list of element answers: no pointer-cursor
// items.
Text walked(const Text& answers) { return U"{\"a\": " + answers + U", \"c\": []}"; }

// Two buttons, native only (bit 1): the first answered, the second sent
// back to the real calls.
// (mask 255: visible, enabled, tag, inner text, attributes, box, data, path)
const char32_t kRecordedButton[] =
    U"[[1,255,1,0,\"button\",\" Go \",{\"id\":\"b1\",\"class\":\"\"},"
    U"[1,2.5,30,20],{\"data-x\":\"1\"},0,\"/b[1]\"], 1]";

// In fast mode, one script run over fast_survey_selector(kAllSources) answers the first button,
// and its page handle is never asked: that handle fails is_visible and bounding_box. The bare 1
// flags the second button, which is read through the page's second handle. The recorded button's
// text is trimmed, data-x follows id and class, and is_enabled is false from its 0.
TEST(FastSurvey, RecordedAnswersAndFlaggedElementsAskedTheUsualWay) {
  ScriptedPage page;
  FakeHost host;
  page.answers[fast_survey_selector(kAllSources)] = Value(walked(kRecordedButton));
  // The page's own handles: only the second (flagged) one is asked.
  page.add(interactable_selector(), element(U"/never[1]", {"is_visible", "bounding_box"}));
  page.add(interactable_selector(), element(U"/b[2]"));
  ListPtr got = DomParser(page, host, SurveyMode::fast).extract_interactable_elements().first;
  ASSERT_EQ(xpaths(*got), (std::vector<Text>{U"/b[1]", U"/b[2]"}));
  EXPECT_EQ(to_json(got->items[0]),
            "{\n  \"tag\": \"button\",\n  \"text\": \"Go\",\n  \"attributes\": {\n"
            "    \"id\": \"b1\",\n    \"class\": \"\",\n    \"data-x\": \"1\"\n  },\n"
            "  \"bounding_box\": {\n    \"x\": 1,\n    \"y\": 2.5,\n    \"width\": 30,\n"
            "    \"height\": 20\n  },\n  \"is_visible\": true,\n  \"is_enabled\": false,\n"
            "  \"xpath\": \"/b[1]\"\n}");
  // The whole survey ran exactly one selector script.
  EXPECT_EQ(page.scripts, 1);
}

// recorded_handles splits one answer list among the four sources, in order native, custom, text
// and label. An element named by several bits gets one handle shared by those sources. A bare
// number flags an element and lends it the page's handle at the same position within that source's
// query.
TEST(FastSurvey, OneAnswerListSplitsAmongItsSources) {
  // A native-and-text button (bits 1 and 4), then two text-and-label
  // elements (4 and 8) of which the first is sent back to the real calls.
  const Value answer(Text(
      U"[[5,1,1], 12, [12,1,0]]"));
  FakePage page;
  for (const char32_t* p : {U"/t[1]", U"/t[2]", U"/t[3]"}) page.add(text_selector(), element(p));
  page.add(source_selector(Source::label_candidate), element(U"/l[1]"));
  page.add(source_selector(Source::label_candidate), element(U"/l[2]"));
  SourceHandles got = recorded_handles(page, kAllSources, answer);
  const auto& native = *got[0];
  const auto& custom = *got[1];
  const auto& text = *got[2];
  const auto& label = *got[3];
  ASSERT_EQ(native.size(), 1u);
  EXPECT_TRUE(custom.empty());
  ASSERT_EQ(text.size(), 3u);
  ASSERT_EQ(label.size(), 2u);
  // Bits 5 are native and text, so both lists hold the same recorded handle.
  EXPECT_EQ(native[0], text[0]);  // one element, one record
  EXPECT_TRUE(native[0]->is_visible());
  // The flagged 12 is the second text and the first label candidate, so it gets the page's text
  // handle 1 and label handle 0.
  EXPECT_EQ(text[1], page.matches[text_selector()][1]);
  EXPECT_EQ(label[0], page.matches[source_selector(Source::label_candidate)][0]);
  EXPECT_EQ(text[2], label[1]);
  EXPECT_FALSE(label[1]->is_visible());

  // The page changed between the script and the query: that source is
  // asked element by element, the others keep their answers.
  page.add(text_selector(), element(U"/t[4]"));
  got = recorded_handles(page, kAllSources, answer);
  EXPECT_EQ(*got[2], page.matches[text_selector()]);
  EXPECT_NE((*got[3])[1], page.matches[source_selector(Source::label_candidate)][1]);
  EXPECT_FALSE((*got[3])[1]->is_visible());

  // Asked for fewer sources, an answer naming another is malformed.
  EXPECT_THROW(recorded_handles(page, source_bit(Source::native), answer), ValueError);
}

// Every held-mode script leaves one text to the page's handles, while the page holds two. Each of
// the three attempts meets that mismatch, so held mode throws PageChanged. Once the page holds one
// text, a single script suffices and the flagged text is read from /t[1].
TEST(FastSurvey, TheHeldSurveyAsksAgainWhenThePageChangedUnderIt) {
  // The held survey's answer leaves a text to the page's handles; the page
  // has gained a text by the time they are asked (an application re-drawing
  // as it answers a click). The documented survey reads that source
  // element by element; the held one asks its script again, and after
  // three answers of no one moment says the page changed.
  class HeldPage : public FakePage {
   public:
    int scripts = 0;
    // Every page-level script returns the same walk: one flagged text element, no pointer items.
    Value evaluate(TextView) override { return ++scripts, Value(walked(U"[4]")); }
  } page;
  FakeHost host;
  for (const char32_t* p : {U"/t[1]", U"/t[2]"}) page.add(text_selector(), element(p));
  try {
    DomParser(page, host, SurveyMode::held).extract_interactable_elements();
    FAIL() << "no error";
  } catch (const PageChanged& e) {
    EXPECT_STREQ(e.what(), "the page changed while the survey read it");
  }
  EXPECT_EQ(page.scripts, 3);
  // Once the page stands still, the answer is taken.
  page.matches[text_selector()].pop_back();
  page.scripts = 0;
  ListPtr texts = DomParser(page, host, SurveyMode::held).extract_interactable_elements().second;
  EXPECT_EQ(page.scripts, 1);
  EXPECT_EQ(xpaths(*texts), (std::vector<Text>{U"/t[1]"}));
}

// A 0 in place of a text or box repeats the previous element's answer. A path answer is the number
// of leading code points shared with the previous path, then the rest. Example: 8 shared from
// "/a[1]/x-𝒳[1]" plus "𝒳[2]" gives "/a[1]/x-𝒳[2]", so the shared count is in code points, not
// UTF-16 units. The last element (mask 40) has no path answer, and its box is null.
TEST(FastSurvey, RepeatsReadAsTheAnswersTheyRepeat) {
  // Text, box and path (mask 8 | 32 | 128), then a flagged element, then
  // repeats of the first answers with a path sharing its first 8 code
  // points (the script stops sharing at an astral character), then a new
  // text and box, then a repeated text and a null box.
  const Value answer(Text(
      U"[[4,168,\"Same\",[0,1,2,3],0,\"/a[1]/x-\U0001d4b3[1]\"], 4,"
      U" [4,168,0,0,8,\"\U0001d4b3[2]\"],"
      U" [4,168,\"B\",[0,1,2,4],7,\"-\U0001d4b3[3]\"],"
      U" [4,40,0,null]]"));
  FakePage page;
  // Five handles, so the five answers match the source's count; only their positions matter.
  for (int i = 0; i < 5; ++i) page.add(text_selector(), element(U"/t[1]"));
  SourceHandles got = recorded_handles(page, kAllSources, answer);
  const auto& text = *got[2];
  ASSERT_EQ(text.size(), 5u);
  const std::vector<std::pair<std::size_t, const char32_t*>> paths{
      {0, U"/a[1]/x-\U0001d4b3[1]"}, {2, U"/a[1]/x-\U0001d4b3[2]"}, {3, U"/a[1]/x-\U0001d4b3[3]"}};
  for (const auto& [at, path] : paths) EXPECT_EQ(text[at]->evaluate(xpath_js()).text(), path) << at;
  // Element 2 repeats element 0's text "Same", and its box reads the same.
  EXPECT_EQ(text[2]->inner_text(), std::optional<Text>(U"Same"));
  EXPECT_EQ(to_json(text[2]->bounding_box()), to_json(text[0]->bounding_box()));
  EXPECT_EQ(text[4]->inner_text(), std::optional<Text>(U"B"));
  EXPECT_TRUE(text[4]->bounding_box().is_null());
  // An answer the script did not send is a fault of the script.
  EXPECT_THROW(text[4]->evaluate(xpath_js()), MissingAnswer);
  // A repeat after a null box is refused: there is no box to repeat.
  page.matches[text_selector()].resize(2);
  EXPECT_THROW(recorded_handles(page, kAllSources, Value(Text(U"[[4,32,null],[4,32,0]]"))), ValueError);
}

// A box answer of 1 leaves the box to the page. The recorded handle then asks the page's native
// handle for the box alone, and answers everything else itself. The text source's query is never
// needed because the native source lends the handle, so its failure does not matter.
TEST(FastSurvey, ABoxTheScriptCannotGiveIsAskedOfThePageAlone) {
  // A native-and-text element (bits 5) whose box the script leaves to the
  // page (1), its visibility and tag answered (mask 1 | 4 | 32); then a
  // text element with a box of its own.
  const Value answer(Text(U"[[5,37,1,\"button\",1], [4,32,[0,0,5,5]]]"));
  FakePage page;
  // The page's handle answers only its box; the text source is never
  // queried (the native one lent the handle).
  FakeElement lent = element(U"/b[1]", {"is_visible", "is_enabled", "inner_text", "tag", "xpath",
                                        "direct", "data", "attr:id"});
  lent.box = box(1.25, 2, 30.5, 20);
  page.add(interactable_selector(), lent);
  page.failing_queries[text_selector()] = marker(2);
  SourceHandles got = recorded_handles(page, kAllSources, answer);
  const auto& native = *got[0];
  const auto& text = *got[2];
  ASSERT_EQ(native.size(), 1u);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(native[0], text[0]);
  // A recorded handle wrapping the page's one, not the page's handle itself.
  EXPECT_NE(native[0], page.matches[interactable_selector()][0]);
  EXPECT_TRUE(native[0]->is_visible());
  EXPECT_EQ(native[0]->evaluate(kTagNameJs).text(), U"button");
  EXPECT_EQ(to_json(native[0]->bounding_box()), to_json(Value(box(1.25, 2, 30.5, 20))));
  EXPECT_EQ(to_json(text[1]->bounding_box()),
            "{\n  \"x\": 0,\n  \"y\": 0,\n  \"width\": 5,\n  \"height\": 5\n}");
  // The page's box failing fails that question, as the page's own handle
  // would.
  page.matches[interactable_selector()][0] =
      std::make_shared<FakeHandle>(element(U"/b[1]", {"bounding_box"}));
  page.failing_queries.clear();
  // The page's box failing makes only that recorded question throw the same PageError.
  got = recorded_handles(page, source_bit(Source::native), Value(Text(U"[[1,37,1,\"button\",1]]")));
  EXPECT_THROW((*got[0])[0]->bounding_box(), PageError);
  // No later box repeats one the page gives.
  page.matches[text_selector()] = page.matches[interactable_selector()];
  page.matches[text_selector()].push_back(page.matches[interactable_selector()][0]);
  EXPECT_THROW(recorded_handles(page, kAllSources, Value(Text(U"[[5,37,1,\"button\",1], [4,32,0]]"))),
               ValueError);
}

// An inner-text answer of 1 marks it as refused. The recorded handle then throws PageError on
// inner_text, and a later 0 may not repeat it.
TEST(FastSurvey, AnInnerTextThePageRefusesIsRefusedLikewise) {
  // A text element outside HTML (mask 1 | 8): visible, its inner text
  // refused (1), as Playwright refuses it; a later text cannot repeat it.
  FakePage page;
  page.add(text_selector(), element(U"/svg[1]/a[1]"));
  SourceHandles got = recorded_handles(page, kAllSources, Value(Text(U"[[4,9,1,1]]")));
  const HandlePtr& h = (*got[2])[0];
  EXPECT_NE(h, page.matches[text_selector()][0]);
  EXPECT_TRUE(h->is_visible());
  EXPECT_THROW(h->inner_text(), PageError);
  page.add(text_selector(), element(U"/p[1]"));
  EXPECT_THROW(recorded_handles(page, kAllSources, Value(Text(U"[[4,9,1,1], [4,8,0]]"))), ValueError);
}

TEST(FastSurvey, ScriptSelectors) {
  // For the text source alone, the script runs over the text selector; for every source, over
  // :root.
  EXPECT_EQ(fast_survey_selector(source_bit(Source::text)), text_selector());
  EXPECT_EQ(fast_survey_selector(kAllSources), U":root");
  // Each part once, in source order.
  EXPECT_EQ(sources_selector(source_bit(Source::text) | source_bit(Source::label_candidate)),
            text_selector());
  std::vector<Text> parts;
  Text all = sources_selector(kAllSources) + U", ";
  // Splits on ", ". The appended separator makes the final part end like the others.
  for (std::size_t at = 0, cut; (cut = all.find(U", ", at)) != Text::npos; at = cut + 2)
    parts.push_back(all.substr(at, cut - at));
  EXPECT_EQ(std::set<Text>(parts.begin(), parts.end()).size(), parts.size());
  // The native parts, the custom-input ones, then the text tags not yet named.
  ASSERT_EQ(parts.size(), 21u + 4u + 13u);
  EXPECT_EQ(parts[0], U"button");
  EXPECT_EQ(parts[21], U"span[class*='editable']");
  EXPECT_EQ(parts[25], U"h1");
}

// Each bad answer makes fast mode fall back to the element-by-element survey, which still lists
// /b[1] from the page's handle. The cases cover a failing script, a malformed or wrongly shaped
// whole answer, and element answers whose bits, masks, answer counts, options, repeats or paths do
// not fit.
TEST(FastSurvey, FailingOrMalformedScriptFallsBackToTheReference) {
  // Whole answers that fail, then element answers inside the walk's.
  const std::vector<std::pair<const char*, Value>> cases{
      {"throws", Value()},
      {"malformed", Value(U"{\"a\": [{\"v\": tru")},
      {"not a text", Value(7)},
      {"a bare list", Value(U"[[1, 0]]")},
      {"no pointer items", Value(U"{\"a\": [[1, 0]]}")},
      {"no sources named", Value(walked(U"[[]]"))},
      {"unknown source bit", Value(walked(U"[16]"))},
      {"negative bits", Value(walked(U"[-1]"))},
      {"bits not a number", Value(walked(U"[[\"1\", 0]]"))},
      {"item neither answers nor bits", Value(walked(U"[\"x\"]"))},
      {"a record of answers", Value(walked(U"[{\"m\": 1, \"v\": true}]"))},
      {"no mask", Value(walked(U"[[1]]"))},
      {"a mask beyond the answers", Value(walked(U"[[1, 4096]]"))},
      {"options not a list", Value(walked(U"[[1, 2048, \"France\"]]"))},
      {"an option without its text", Value(walked(U"[[1, 2048, [[\"France\", \"fr\"]]]]"))},
      {"an option's value not a text", Value(walked(U"[[1, 2048, [[\"France\", 1, \"France\"]]]]"))},
      {"fewer answers than named", Value(walked(U"[[1, 3, 1]]"))},
      {"more answers than named", Value(walked(U"[[1, 1, 1, 1]]"))},
      {"yes or no not 1 or 0", Value(walked(U"[[1, 1, true]]"))},
      {"a repeat of nothing sent", Value(walked(U"[[1, 8, 0]]"))},
      {"a path sharing more than the last", Value(walked(U"[[1, 128, 1, \"/b[1]\"]]"))},
      {"a path without its rest", Value(walked(U"[[1, 128, 0]]"))},
  };
  for (const auto& [how, answer] : cases) {
    SCOPED_TRACE(how);
    ScriptedPage page;
    FakeHost host;
    // Only "throws" makes the script fail, and its null answer is never read.
    if (std::string(how) == "throws") page.script_failure = marker(4);
    page.answers[fast_survey_selector(kAllSources)] = answer;
    page.add(interactable_selector(), element(U"/b[1]"));
    ListPtr got = DomParser(page, host, SurveyMode::fast).extract_interactable_elements().first;
    EXPECT_EQ(xpaths(*got), std::vector<Text>{U"/b[1]"});
  }
}

// When the script fails and the fallback's text query fails too, the fallback's own error comes
// out, checked by payload. A PageAbort from the script is not absorbed into the fallback.
TEST(FastSurvey, WhenTheReferenceFailsTooItsErrorComesOut) {
  ScriptedPage page;
  FakeHost host;
  page.script_failure = marker(5);
  auto err = marker(6);
  page.failing_queries[text_selector()] = err;
  try {
    DomParser(page, host, SurveyMode::fast).extract_interactable_elements();
    ADD_FAILURE() << "no error";
  } catch (const PageError& e) {
    EXPECT_EQ(e.payload, err);
  }
  class AbortingScripts : public ScriptedPage {
    Value eval_on_selector_all(TextView, TextView) override { throw PageAbort("interrupted", nullptr); }
  } aborting;
  EXPECT_THROW(DomParser(aborting, host, SurveyMode::fast).extract_interactable_elements(), PageAbort);
}

TEST(FastSurvey, ASurveyStoppedByAnErrorLeavesNothingForTheNextCall) {
  // The walk answers a text element; the native element it sends back to
  // the real calls stops the survey (an interrupt) before the texts.
  class Interrupting : public FakeHandle {
   public:
    // An element that interrupts the survey on its first question.
    Interrupting() : FakeHandle(element(U"/b[1]")) {}
    bool is_visible() override { throw PageAbort("interrupted", nullptr); }
  };
  ScriptedPage page;
  FakeHost host;
  // The walk flags one native element and records a text element at /p[1].
  page.answers[fast_survey_selector(kAllSources)] =
      Value(walked(U"[1, [4,765,1,\"p\",\"Old\",{},[0,0,10,10],{},0,\"/p[1]\",1]]"));
  page.matches[interactable_selector()].push_back(std::make_shared<Interrupting>());
  DomParser parser(page, host, SurveyMode::fast);
  EXPECT_THROW(parser.extract_interactable_elements(), PageAbort);
  // The page has changed since: its texts are asked afresh, not taken
  // from the stopped survey.
  page.script_failure = marker(7);
  page.add(text_selector(), element(U"/p[2]"));
  EXPECT_EQ(xpaths(*parser.extract_text_elements()), std::vector<Text>{U"/p[2]"});
}

// Reference mode reads elements only through their handles, so no selector script runs.
TEST(FastSurvey, ReferenceModeRunsNoScript) {
  ScriptedPage page;
  FakeHost host;
  page.add(interactable_selector(), element(U"/b[1]"));
  DomParser(page, host, SurveyMode::reference).extract_interactable_elements();
  EXPECT_EQ(page.scripts, 0);
}

}  // namespace
}  // namespace qv::browser
