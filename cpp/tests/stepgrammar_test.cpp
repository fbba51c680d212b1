// The step language, one table of cases per behaviour. Steps and expected
// texts are written in UTF-8; a null const char* stands for a null value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/stepgrammar.hpp"

namespace {

using qv::from_utf8;
using qv::to_utf8;
using qv::stepgrammar::extract_ordinal;
using qv::stepgrammar::InstructionParser;

// The exact list that every unrecognised-step error ends with. UnrecognisedSteps compares whole
// messages with EXPECT_EQ, so any change to the parser's wording or to the order of this list
// breaks every row there.
const std::string kSupported =
    "['click', 'type', 'hover', 'select', 'press_key', 'sendkeys', 'extract_text', "
    "'extract_text_spatial', 'find_text', 'find_exact_text', 'verify_present', "
    "'verify_visible', 'verify_enabled', 'verify_disabled', 'verify_text_present', "
    "'verify_text_visible', 'verify_spatial_text', 'accept_dialog', 'dismiss_dialog', "
    "'verify_dialog']";

// Builds the full expected message. The caller passes the step already quoted, in the form the
// parser prints it: single quotes normally, double quotes when the step holds an apostrophe, and
// control characters written as escapes, so a tab shows as backslash-t.
std::string unrecognised(const std::string& quoted) {
  return "Unrecognised instruction: " + quoted + ". Supported actions: " + kSupported;
}

// ---- the three small operations -------------------------------------------

TEST(ExtractOrdinal, Table) {
  // One row per input: the text, the ordinal it should yield and the text left after it. The table
  // shows the rules. Only a leading word from first to fifth counts, in any case, and only as a
  // whole word. "sixth", "secondary" and "the second" give the default 1 and leave the text alone.
  // White space after the ordinal, including U+3000, is dropped, while trailing white space is
  // kept.
  struct Case {
    const char* text;
    std::int64_t ordinal;
    const char* rest;
  } cases[] = {
      {"second Save", 2, "Save"},
      {"First", 1, ""},
      {"Save", 1, "Save"},
      {"the second Save", 1, "the second Save"},
      {"", 1, ""},
      {"FIFTH row", 5, "row"},
      {"sixth row", 1, "sixth row"},
      {"second   Save item", 2, "Save item"},
      {"  third\t x  ", 3, "x  "},     // leading space skipped, trailing kept
      {"fourth   ", 4, ""},            // nothing after the blanks
      {"  Save  ", 1, "  Save  "},     // no ordinal: text unchanged
      {"secondary x", 1, "secondary x"},
      {"fifth\u3000x", 5, "x"},        // ideographic space is white space
  };
  // Each row converts the UTF-8 text to the parser's text type and back. The input is streamed
  // into both checks, so a failure names the row.
  for (const auto& c : cases) {
    auto o = extract_ordinal(from_utf8(c.text));
    EXPECT_EQ(o.ordinal, c.ordinal) << c.text;
    EXPECT_EQ(to_utf8(o.rest), c.rest) << c.text;
  }
}

// Leading stop words go one after another, in any case: the, a, an, into, in, on and at. Whole
// words only, so "theme" stays. Any white space, including a tab, a newline or U+00A0, separates
// words, and runs of it collapse to one space. A target made only of stop words becomes empty.
TEST(CleanTarget, Table) {
  struct Case {
    const char* target;
    const char* cleaned;
  } cases[] = {
      {"the Save button", "Save button"},
      {"into the Email", "Email"},
      {"Sign in", "Sign in"},
      {"  the   a  Login  ", "Login"},
      {"the", ""},
      {"", ""},
      {"The On button", "button"},
      {"AN At IN on a the into x", "x"},  // every stop word, any case
      {"Save the  file", "Save the file"},  // only leading ones go; runs collapse
      {"theme", "theme"},
      {"\tthe\nSave\u00a0As ", "Save As"},
  };
  // clean_target is called on the class itself, with no parser object.
  for (const auto& c : cases)
    EXPECT_EQ(to_utf8(InstructionParser::clean_target(from_utf8(c.target))), c.cleaned) << c.target;
}

// parse_as_written also hands back, through its pointer, the target before stop words were
// removed. In "click A" the word A is itself a stop word, so the parsed target is empty while the
// written one is "A". Steps whose target is never cleaned, such as find exact text, verify text
// and press, leave the optional empty.
TEST(ParseAsWritten, TheTargetBeforeStopWordsGo) {
  struct Case {
    const char* step;
    const char* target;   // as parsed
    const char* written;  // nullptr: the step's target is not cleaned
  } cases[] = {
      {"click A", "", "A"},
      {"click the Save button", "Save button", "the Save button"},
      {"click second", "", ""},
      {"type x into  an ", "", "an"},
      {"select Large from the", "", "the"},
      {"verify  is visible", "", ""},
      {"hover \"A\"", "A", "A"},
      {"find text the", "", "the"},
      {"find exact text the", "the", nullptr},
      {"verify text the is visible", "the", nullptr},
      {"press Enter", "Enter", nullptr},
  };
  InstructionParser p;
  for (const auto& c : cases) {
    // The optional starts empty. A row with nullptr passes only if the parser never fills it.
    std::optional<qv::Text> written;
    qv::RecordPtr r = p.parse_as_written(from_utf8(c.step), &written);
    EXPECT_EQ(to_utf8(r->at(U"target").as_text()), c.target) << c.step;
    if (c.written)
      EXPECT_EQ(to_utf8(written.value_or(U"<none>")), c.written) << c.step;
    else
      EXPECT_FALSE(written.has_value()) << c.step;
    // parse and parse_as_written must agree on the target for every row, so the two must keep
    // choosing targets the same way.
    EXPECT_EQ(to_utf8(p.parse(from_utf8(c.step))->at(U"target").as_text()), c.target) << c.step;
  }
}

// A pair of double quotes is removed and its contents recorded as a literal, in order. An empty
// pair keeps its opening quote, and scanning goes on from its closing quote. A quote with no
// partner stays. For `""abc"`, the first two quotes form an empty pair, so one quote is emitted.
// The second quote then pairs with the last one around abc, giving `"abc` and the literal abc.
TEST(Unquote, Table) {
  struct Case {
    const char* instruction;
    const char* unquoted;
    std::vector<std::string> literals;
  } cases[] = {
      {R"(type "a b" into "the field")", "type a b into the field", {"a b", "the field"}},
      {R"(click Save "")", R"(click Save "")", {}},
      {R"(x "a""b" y)", "x ab y", {"a", "b"}},
      {R"(click "Save)", R"(click "Save)", {}},
      {R"(""abc")", R"("abc)", {"abc"}},          // empty pair, then a quoted text
      {R"(a """b"" c)", R"(a ""b" c)", {"b"}},
      {R"("x" "y)", R"(x "y)", {"x"}},
      {"\"multi\nline\"", "multi\nline", {"multi\nline"}},
      {R"(")", R"(")", {}},
      {"", "", {}},
      {R"(no quotes)", "no quotes", {}},
  };
  // Literals are compared as a whole vector, so their count and order both count.
  for (const auto& c : cases) {
    auto u = InstructionParser::unquote(from_utf8(c.instruction));
    EXPECT_EQ(to_utf8(u.unquoted), c.unquoted) << c.instruction;
    std::vector<std::string> got;
    for (const auto& l : u.literals) got.push_back(to_utf8(l));
    EXPECT_EQ(got, c.literals) << c.instruction;
  }
}

// ---- the parser ----------------------------------------------------------------

struct ParseCase {
  const char* step;
  const char* action;
  const char* target;  // nullptr: null
  const char* value;   // nullptr: null
  // A nonzero ordinal both adds "ordinal" to the expected key list and is checked. With 0 the key
  // list asserts that the key is absent.
  int ordinal;         // 0: no ordinal key
  // The record's _literal_target flag. The tables show it true only when the final target, after
  // stop words went, is text that was quoted.
  bool literal;
};

// The key check is an ASSERT, so a record with the wrong keys or key order ends the row before any
// value is read.
void expect_parsed(const ParseCase& c) {
  SCOPED_TRACE(c.step);
  InstructionParser p;
  qv::RecordPtr r = p.parse(from_utf8(c.step));
  std::vector<std::string> keys;
  // items keeps insertion order, so comparing the list checks which keys are present and also
  // their order.
  for (const auto& kv : r->items) keys.push_back(to_utf8(kv.first));
  std::vector<std::string> want = {"action", "target", "value"};
  if (c.ordinal) want.push_back("ordinal");
  want.push_back("_literal_target");
  ASSERT_EQ(keys, want);
  EXPECT_EQ(to_utf8(r->at(U"action").text()), c.action);
  // nullptr means the value must be null. Otherwise it must be text; an ASSERT failing here leaves
  // only the lambda, so the next key is still checked.
  auto expect_text_or_null = [&](const char32_t* key, const char* expected) {
    const qv::Value& v = r->at(key);
    if (!expected) {
      EXPECT_TRUE(v.is_null()) << to_utf8(key);
    } else {
      ASSERT_TRUE(v.is_text()) << to_utf8(key);
      EXPECT_EQ(to_utf8(v.as_text()), expected) << to_utf8(key);
    }
  };
  expect_text_or_null(U"target", c.target);
  expect_text_or_null(U"value", c.value);
  if (c.ordinal) {
    EXPECT_EQ(r->at(U"ordinal").integer(), c.ordinal);
  }
  EXPECT_EQ(r->at(U"_literal_target").boolean(), c.literal);
}

// Quotes are removed before the split at the first " into " or " from ". That is why `type "log
// into site" into Field` types "log" into "site into Field". The keywords match in any case. The
// value keeps its spaces, as in "hello " and " Large". An empty value before a doubled space is
// allowed.
TEST(Parse, TypeAndSelect) {
  const ParseCase cases[] = {
      {"type alice into the Email field", "type", "Email field", "alice", 0, false},
      {R"(type alice into "the Email field")", "type", "the Email field", "alice", 0, true},
      {"type hello  into X", "type", "X", "hello ", 0, false},  // value not trimmed
      {R"(type "log into site" into Field)", "type", "site into Field", "log", 0, false},
      {"TYPE Bob INTO Name", "type", "Name", "Bob", 0, false},
      {R"(type x into the "Name")", "type", "Name", "x", 0, true},  // literal test on final target
      {"type  into Email", "type", "Email", "", 0, false},
      {"type a into b into c", "type", "b into c", "a", 0, false},
      {"select Red from the Colour list", "select", "Colour list", "Red", 0, false},
      {R"(select Red from "the Colour")", "select", "the Colour", "Red", 0, true},
      {"Select  Large From Size", "select", "Size", " Large", 0, false},
  };
  for (const auto& c : cases) expect_parsed(c);
  // The prefixes hold one plain space: "type\tx into Y" is no type step.
  InstructionParser p;
  // The verb prefixes hold exactly one plain space. A tab makes the step unrecognised, and parse
  // throws ValueError.
  EXPECT_THROW(p.parse(U"type\tx into Y"), qv::ValueError);
}

// find exact text keeps its rest verbatim, leading space and stop words included, while find text
// cleans it. extract becomes extract_text_spatial when its target starts with a direction. That
// target keeps inner spacing and, once unquoted, is not literal. Otherwise a leading "from" goes,
// then an ordinal, then stop words. An ordinal may also sit between extract and text. Extract
// actions always carry an ordinal, 1 by default.
TEST(Parse, FindAndExtract) {
  const ParseCase cases[] = {
      {"find exact text  Hello World", "find_exact_text", " Hello World", nullptr, 0, false},
      {R"(find exact text "Hi")", "find_exact_text", "Hi", nullptr, 0, true},
      {"find exact text the Hi", "find_exact_text", "the Hi", nullptr, 0, false},
      {"find text the Welcome", "find_text", "Welcome", nullptr, 0, false},
      {R"(find text "the Welcome")", "find_text", "the Welcome", nullptr, 0, true},
      {"extract text below Price", "extract_text_spatial", "below Price", nullptr, 1, false},
      {"extract_text near  Total", "extract_text_spatial", "near  Total", nullptr, 1, false},
      {"Extract Text Below Price", "extract_text_spatial", "Below Price", nullptr, 1, false},
      {R"(extract text below "Price")", "extract_text_spatial", "below Price", nullptr, 1, false},
      {"extract text from second Price", "extract_text", "Price", nullptr, 2, false},
      {"extract text the Total", "extract_text", "Total", nullptr, 1, false},
      {"extract text fifth the Total", "extract_text", "Total", nullptr, 5, false},
      {R"(extract text "Total")", "extract_text", "Total", nullptr, 1, true},
      {R"(extract text from "the Total")", "extract_text", "the Total", nullptr, 1, true},
      {"extract text from", "extract_text", "from", nullptr, 1, false},
      {"extract third text below Price", "extract_text_spatial", "below Price", nullptr, 3, false},
      {"extract Second TEXT right of  Sum", "extract_text_spatial", "right of  Sum", nullptr, 2,
       false},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// The ordinal is read only right after the verb and before stop words go. So "the second Save
// button" keeps "second" in its target with ordinal 1, while "second the Save" gives 2. navigate
// and wait strip one more layer of quotes, single or double, after unquoting, with no second trim.
// sendkeys copies its target into value. wait takes any text here, such as "soon", because parse
// does not check it.
TEST(Parse, ClickHoverAndSimpleActions) {
  const ParseCase cases[] = {
      {"click Login", "click", "Login", nullptr, 1, false},
      {"Click the second Save button", "click", "second Save button", nullptr, 1, false},
      {"click second the Save", "click", "Save", nullptr, 2, false},
      {R"(click "first")", "click", "", nullptr, 1, false},
      {R"(click the "End")", "click", "End", nullptr, 1, true},
      {R"(click "the End")", "click", "the End", nullptr, 1, true},
      {R"(click first button next to "Sign up")", "click", "button next to Sign up", nullptr, 1,
       false},
      {"click FIFTH row", "click", "row", nullptr, 5, false},
      {"click sixth row", "click", "sixth row", nullptr, 1, false},
      {"click  Login", "click", "Login", nullptr, 1, false},
      {R"(click "Save)", "click", "\"Save", nullptr, 1, false},  // odd quote stays
      {R"(click "")", "click", "\"\"", nullptr, 1, false},        // empty pair stays
      {R"(click "save")", "click", "save", nullptr, 1, true},
      {"hover the Menu", "hover", "Menu", nullptr, 0, false},
      {R"(hover "the Menu")", "hover", "the Menu", nullptr, 0, true},
      {R"(navigate "https://Example.com/A")", "navigate", "https://Example.com/A", nullptr, 0,
       false},
      {"navigate 'http://x/Y'", "navigate", "http://x/Y", nullptr, 0, false},
      {R"(navigate ' "x" ')", "navigate", " x ", nullptr, 0, false},  // no second trim
      {R"(navigate "'x'")", "navigate", "x", nullptr, 0, false},
      {"press   Enter", "press_key", "Enter", nullptr, 0, false},
      {"accept dialog", "accept_dialog", nullptr, nullptr, 0, false},
      {"Dismiss Dialog", "dismiss_dialog", nullptr, nullptr, 0, false},
      {"verify dialog says Saved is visible", "verify_dialog", nullptr, "Saved is visible", 0,
       false},
      {"Verify Dialog Says  Hi", "verify_dialog", nullptr, " Hi", 0, false},
      {R"(sendkeys "Control+A")", "sendkeys", "Control+A", "Control+A", 0, false},
      {"sendkeys 'Tab' ", "sendkeys", "Tab", "Tab", 0, false},
      {"wait 500", "wait", "500", nullptr, 0, false},
      {R"(wait "500")", "wait", "500", nullptr, 0, false},
      {"wait soon", "wait", "soon", nullptr, 0, false},
      {"wait '250'", "wait", "250", nullptr, 0, false},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// After "verify text" and a direction word, the step splits at the last " is ", in any case. The
// value is trimmed, so "A is B is C" gives the target "left of A is B". Without " is " the ending
// rules apply. These match as a suffix even inside a word, which is how "crisis present" yields
// "cris" and "Thisis visible" yields "below This". verify text accepts only present or visible;
// other states fall to the element rule with "text" kept in the target.
TEST(Parse, Verify) {
  const ParseCase cases[] = {
      {"verify text below Name is Hello", "verify_spatial_text", "below Name", "Hello", 0, false},
      {"verify text below Name is visible", "verify_spatial_text", "below Name", "visible", 0,
       false},
      {R"(verify text next to "Potential Returns" is $29.00)", "verify_spatial_text",
       "next to Potential Returns", "$29.00", 0, false},
      {"verify text left of A is B is C", "verify_spatial_text", "left of A is B", "C", 0, false},
      {"Verify Text Near X IS  Y", "verify_spatial_text", "Near X", "Y", 0, false},
      {"verify text near is present", "verify_spatial_text", "near", "present", 0, false},
      // No " is " before the ending: the relational rule passes it on.
      {"verify text below Thisis visible", "verify_text_visible", "below This", nullptr, 0, false},
      {"verify text Welcome is visible", "verify_text_visible", "Welcome", nullptr, 0, false},
      {"verify text  the Welcome  is present", "verify_text_present", "the Welcome", nullptr, 0,
       false},
      {R"(verify text "Welcome" is present)", "verify_text_present", "Welcome", nullptr, 0, true},
      {"verify text is present", "verify_text_present", "", nullptr, 0, false},
      {"verify text Welcome is enabled", "verify_enabled", "text Welcome", nullptr, 0, false},
      {"verify the Login button is visible", "verify_visible", "Login button", nullptr, 0, false},
      {R"(verify "Products" is present)", "verify_present", "Products", nullptr, 0, true},
      {R"(verify "the Save" is enabled)", "verify_enabled", "the Save", nullptr, 0, true},
      {"verify Save IS DISABLED", "verify_disabled", "Save", nullptr, 0, false},
      {"verify crisis present", "verify_present", "cris", nullptr, 0, false},
      {"verify is present", "verify_present", "", nullptr, 0, false},
      {"verify text below Name is present", "verify_spatial_text", "below Name", "present", 0,
       false},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// The quoted text is the step exactly as passed in, before trimming. That is why the blank and the
// " don't\n" rows keep their spaces and escapes.
TEST(Parse, UnrecognisedSteps) {
  struct Case {
    const char* step;
    const char* quoted;
  } cases[] = {
      {"", "''"},
      {"  \t ", "'  \\t '"},
      {"type alice", "'type alice'"},
      {"select Red", "'select Red'"},
      {"back", "'back'"},
      {"refresh", "'refresh'"},
      {"click", "'click'"},
      {"verify dialog", "'verify dialog'"},
      {"accept the dialog", "'accept the dialog'"},
      {"verify Login", "'verify Login'"},
      {"verify text below Name", "'verify text below Name'"},
      {R"(verify text below X is " ")", R"('verify text below X is " "')"},  // nothing expected
      {"extract Price", "'extract Price'"},
      {"extract second text Price", "'extract second text Price'"},
      {"extract first text below Price", "'extract first text below Price'"},
      {"extract second below Price", "'extract second below Price'"},
      {" don't\n", "\" don't\\n\""},  // quoted as passed in, before trimming
  };
  // parse must throw for every row. A row that parses is reported by ADD_FAILURE and the loop goes
  // on.
  InstructionParser p;
  for (const auto& c : cases) {
    try {
      p.parse(from_utf8(c.step));
      ADD_FAILURE() << "parsed: " << c.step;
    } catch (const qv::ValueError& e) {
      EXPECT_EQ(e.what(), unrecognised(c.quoted));
    }
  }
}

// Here the error is a specific message, not the unrecognised-step one. It echoes the step in its
// original case, while naming the verb in lowercase.
TEST(Parse, MissingOperandIsValueError) {
  struct Case {
    const char* step;
    const char* message;
  } cases[] = {
      {"type into Email",
       "Cannot read 'type into Email': `type` is followed directly by `into`, with no text to type "
       "before it. Expected: type <text> into <target>"},
      {"SELECT FROM Colour",
       "Cannot read 'SELECT FROM Colour': `select` is followed directly by `from`, with no option "
       "to select before it. Expected: select <value> from <target>"},
  };
  InstructionParser p;
  for (const auto& c : cases) {
    try {
      p.parse(from_utf8(c.step));
      ADD_FAILURE() << "parsed: " << c.step;
    } catch (const qv::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// ---- validation ------------------------------------------------------------

const char* kTypeNoInto =
    "`type` instruction missing `into` keyword. Expected: type <text> into <target>";
// Each issue text must match exactly, because Validate compares whole lists of strings.
const char* kTypeNoText = "`type` instruction missing text to type. Expected: type <text> into <target>";
const char* kSelectNoFrom =
    "`select` instruction missing `from` keyword. Expected: select <value> from <target>";
const char* kVerifyNoState =
    "`verify` instruction missing state. Expected ending: is present | is visible | is enabled | "
    "is disabled";
const char* kVerifyTextNoState =
    "`verify text` instruction missing state. Expected ending: is present | is visible";

// The first word as quoted in the message is lowercased ("Clik" becomes 'clik') and keeps any
// quotes or apostrophes that were in it.
std::string unknown(const char* quoted) {
  return std::string("Unknown action ") + quoted +
         ". Expected one of: click, type, verify, hover, select, press, wait, find, extract, "
         "sendkeys.";
}
// The quoted value is the operand after one layer of quotes is removed.
std::string wait_issue(const char* quoted) {
  return std::string("`wait` value must be a number in milliseconds. Got: ") + quoted;
}
// The message holds an em dash (U+2014). When this issue is found it is the only one reported,
// even if the first word is unknown too.
std::string unbalanced(const char* quoted) {
  return std::string("Unbalanced quote \u2014 missing closing `\"` in: ") + quoted;
}

// Turns issue lists into UTF-8 strings so gtest can compare them with the tables and print them.
std::vector<std::string> utf8_all(const std::vector<qv::Text>& v) {
  std::vector<std::string> out;
  for (const auto& t : v) out.push_back(to_utf8(t));
  return out;
}

// validate returns a list of issue texts, empty when the step is fine. A step is trimmed before
// the keyword checks, so "type alice into " has no " into ". Only ASCII digits pass as a wait
// value, so "1.5", "-1", superscript two and Arabic-Indic five are all rejected. A bare verb gives
// no issue. Without a state, only below, left, next to, above and right count as spatial after
// "verify text". With "under" or "near" the step still needs is present or is visible.
TEST(Validate, Table) {
  struct Case {
    const char* step;
    std::vector<std::string> issues;
  } cases[] = {
      {"", {"Instruction is empty."}},
      {" \t\n ", {"Instruction is empty."}},
      {R"(click Save")", {unbalanced(R"('click Save"')")}},
      {R"(it's "x)", {unbalanced(R"('it\'s "x')")}},
      {R"(clik "a" "b)", {unbalanced(R"('clik "a" "b')")}},  // the quote check comes first
      {"Clik Save", {unknown("'clik'")}},
      {R"("click" Save)", {unknown(R"('"click"')")}},
      {"don't stop", {unknown("\"don't\"")}},
      {"type alice", {kTypeNoInto}},
      {"type alice into ", {kTypeNoInto}},  // trimmed first: no " into " is left
      {"type  into Email", {kTypeNoText}},
      {R"(type "" into Email)", {}},  // quotes stay in place: the text is "" itself
      {"type alice into Email", {}},
      {"select Red", {kSelectNoFrom}},
      {"select  from Colours", {}},
      {"select from Colour", {}},  // the select check looks only for the keyword
      {"verify Login", {kVerifyNoState}},
      {"verify text", {kVerifyNoState}},  // not "verify text ": an element check
      {"verify Login is visible", {}},
      {"verify crisis present", {}},
      {"verify dialog says Saved", {}},
      {"verify dialogue box", {}},
      {"verify text Welcome", {kVerifyTextNoState}},
      {"verify text Welcome is enabled", {kVerifyTextNoState}},
      {"verify text Welcome is visible", {}},
      {"verify text below Name is Hello", {}},
      {"verify text left Name is Hello", {}},
      {"verify text next to A", {}},
      {"verify text above", {}},
      {"verify text right", {}},
      {"verify text under Name is Hello", {kVerifyTextNoState}},
      {"verify text near Name is Hello", {kVerifyTextNoState}},
      {"wait 500", {}},
      {R"(wait "500")", {}},
      {"wait '500'", {}},
      {"wait 1.5", {wait_issue("'1.5'")}},
      {R"(wait "")", {wait_issue("''")}},
      {"wait -1", {wait_issue("'-1'")}},
      {"wait \u00b2", {wait_issue("'\u00b2'")}},    // superscript two: not a millisecond count
      {"wait \u0665", {wait_issue("'\u0665'")}},    // Arabic-Indic five
      {"wait", {}},
      {"click", {}},
      {"back", {}},
      {"refresh", {}},
      {"NAVIGATE x", {}},
      {"press", {}},
  };
  // One parser checks all rows. Each step's whole issue list is compared.
  InstructionParser p;
  for (const auto& c : cases)
    EXPECT_EQ(utf8_all(p.validate(from_utf8(c.step))), c.issues) << c.step;
}

// validate does not report this case as an issue. It throws the same ValueError with the same
// message that parse gives.
TEST(Validate, TypeWithoutTextBeforeIntoIsValueError) {
  InstructionParser p;
  try {
    p.validate(U"type into Email");
    ADD_FAILURE() << "validated";
  } catch (const qv::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read 'type into Email': `type` is followed directly by `into`, with no text "
              "to type before it. Expected: type <text> into <target>");
  }
}

// validate_all numbers steps from 1 and keeps only the steps that have issues, each paired with
// its list. Here "click A" passes, so the result starts at step 2.
TEST(Validate, AllKeepsFaultyStepsByNumber) {
  InstructionParser p;
  auto found = p.validate_all({U"click A", U"clik B", U"wait x"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, 2);
  EXPECT_EQ(utf8_all(found[0].second), std::vector<std::string>{unknown("'clik'")});
  EXPECT_EQ(found[1].first, 3);
  EXPECT_EQ(utf8_all(found[1].second), std::vector<std::string>{wait_issue("'x'")});
  // No steps, or only valid ones, give an empty result.
  EXPECT_TRUE(p.validate_all({}).empty());
  EXPECT_TRUE(p.validate_all({U"click A", U"wait 5"}).empty());
}

}  // namespace
