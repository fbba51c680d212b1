#include "model/pagemodel.hpp"

#include "browser/pagesurvey.hpp"
#include "spatial/layoutgrid.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace qv::model {
namespace {

std::string u8(TextView t) { return to_utf8(t); }

RecordPtr box(double x, double y, double w, double h) {
  return make_record({{U"x", Value(x)}, {U"y", Value(y)}, {U"width", Value(w)}, {U"height", Value(h)}});
}

RecordPtr control(TextView tag, TextView text, RecordPtr bbox, TextView xpath, bool enabled = true) {
  return make_record({{U"tag", Text(tag)},
                      {U"text", Text(text)},
                      {U"attributes", make_record()},
                      {U"bounding_box", Value(bbox)},
                      {U"is_visible", true},
                      {U"is_enabled", enabled},
                      {U"xpath", Text(xpath)}});
}

RecordPtr caption(TextView text, RecordPtr bbox, TextView xpath) {
  return make_record({{U"tag", U"span"},
                      {U"text", Text(text)},
                      {U"has_direct_text", true},
                      {U"attributes", make_record()},
                      {U"bounding_box", Value(bbox)},
                      {U"is_visible", true},
                      {U"is_enabled", true},
                      {U"xpath", Text(xpath)}});
}

ListPtr list_of(std::initializer_list<RecordPtr> items) {
  auto l = make_list();
  for (const auto& r : items) l->push_back(Value(r));
  return l;
}

RecordPtr step(TextView action, TextView target, std::int64_t ordinal = 1, bool literal = false) {
  return make_record({{U"action", Text(action)},
                      {U"target", Text(target)},
                      {U"value", Value()},
                      {U"_literal_target", Value(literal)},
                      {U"ordinal", Value(ordinal)}});
}

TEST(PageModel, IsRelationalTakesWholeWordsOfTheResolversTable) {
  const std::pair<const char32_t*, bool> cases[] = {
      {U"button next to Name", true}, {U"Edit below Totals", true}, {U"link UNDER menu", true},
      {U"x left of y", true},         {U"near Blue Backpack", true}, {U"linear regression", false},
      {U"Nearby stores", false},      {U"Aboveground pool", false},  {U"First name", false},
      {U"second button", false},      {U"", false},                   {U"next-to-last", false},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(is_relational(target), want) << u8(target);
}

TEST(PageModel, LayoutTargetPutsTheOrdinalWordBack) {
  struct Case {
    const char32_t* target;
    std::int64_t ordinal;
    const char32_t* want;
  };
  const Case cases[] = {
      {U"button next to Name", 2, U"second button next to Name"},
      {U"button", 1, U"button"},
      {U"second button", 2, U"second button"},    // the word is still there
      {U"2nd link", 2, U"2nd link"},
      {U"link", 5, U"fifth link"},
      {U"link", 9, U"link"},                       // no word for it in the table
      {U"link", 0, U"link"},
  };
  for (const Case& c : cases) EXPECT_EQ(u8(layout_target(c.target, c.ordinal)), u8(c.want)) << u8(c.target);
}

// A row: caption "Name", then buttons "Save" and "Edit" to its right; a
// button reading "Edit next to Name" elsewhere, so text and layout disagree.
class ChooseTest : public ::testing::Test {
 protected:
  ChooseTest()
      : model(list_of({control(U"button", U"Save", box(100, 0, 50, 20), U"/html[1]/body[1]/button[1]"),
                       control(U"button", U"Edit", box(160, 0, 50, 20), U"/html[1]/body[1]/button[2]", false),
                       control(U"button", U"Edit next to Name", box(0, 300, 120, 20),
                               U"/html[1]/body[1]/button[3]")}),
              list_of({caption(U"Name", box(0, 0, 60, 20), U"/html[1]/body[1]/span[1]")})) {}
  Text chosen(const Choice& c) { return c.result->at(U"element").record()->at(U"text").as_text(); }
  PageModel model;
};

TEST_F(ChooseTest, OrderOfStrategies) {
  struct Case {
    RecordPtr instr;
    const char32_t* strategy;
    const char32_t* element;  // nullptr: unresolved
  };
  const Case cases[] = {
      // Relational: layout first, although a text matches the whole phrase.
      {step(U"click", U"Edit next to Name"), U"spatial", U"Edit"},
      // Quoted: text only.
      {step(U"click", U"Edit next to Name", 1, true), U"text", U"Edit next to Name"},
      // Plain: text first.
      {step(U"click", U"Save"), U"text", U"Save"},
      // Text finds nothing, layout reads an ordinal: the second button.
      {step(U"click", U"button", 2), U"spatial", U"Edit"},
      // Neither: the first strategy's failure.
      {step(U"click", U"Nothing here"), U"text", nullptr},
      {step(U"click", U"button next to Nowhere"), U"spatial", nullptr},
  };
  for (const Case& c : cases) {
    Choice got = model.choose(*c.instr);
    EXPECT_EQ(u8(got.strategy), u8(c.strategy)) << u8(c.instr->at(U"target").as_text());
    if (c.element)
      EXPECT_EQ(u8(chosen(got)), u8(c.element)) << u8(c.instr->at(U"target").as_text());
    else
      EXPECT_FALSE(got.result->at(U"resolved").as_bool());
  }
}

TEST_F(ChooseTest, TextActionsUseTheTextStrategyOnly) {
  Choice got = model.choose(*step(U"find_text", U"Name"));
  EXPECT_EQ(u8(got.strategy), "text");
  EXPECT_TRUE(got.result->at(U"resolved").as_bool());
}

TEST_F(ChooseTest, StateChecksFoundByLayoutCarryTheElementsState) {
  Choice got = model.choose(*step(U"verify_enabled", U"second button next to Name"));
  ASSERT_EQ(u8(got.strategy), "spatial");
  EXPECT_EQ(u8(chosen(got)), "Edit");
  EXPECT_FALSE(got.result->at(U"verified").as_bool());
  const Record& state = *got.result->at(U"state").record();
  EXPECT_TRUE(state.at(U"visible").as_bool());
  EXPECT_FALSE(state.at(U"enabled").as_bool());
  got = model.choose(*step(U"verify_disabled", U"second button next to Name"));
  EXPECT_TRUE(got.result->at(U"verified").as_bool());
}

TEST_F(ChooseTest, TheMatrixIsBuiltOnceAndKept) {
  const ListPtr& first = model.matrix();
  model.choose(*step(U"click", U"button next to Name"));
  EXPECT_EQ(model.matrix().get(), first.get());
  EXPECT_EQ(first->size(), 4u);
}

TEST(PageModel, RowStepsBeforeTheMatrixIsBuiltChooseAsOnTheWholeMatrix) {
  // A row step on a fresh model makes entries only for the anchor's
  // candidates and its row; the answer must be the one the whole matrix
  // gives. Pages of rows (some in a table, some boxes overlapping the next
  // row, some flat), names repeated and prefixed, named by aria-label too.
  const char32_t* names[] = {U"Alice", U"Bob", U"Row 1", U"Row 10", U"Alice Smith", U"Carol (admin)"};
  const char32_t* targets[] = {
      U"button next to Alice", U"Edit next to Bob", U"link left of Row 1", U"right of Row 10",
      U"input next to Carol", U"second button right of Alice", U"checkbox next to Row 1",
      U"Delete right of Alice Smith", U"button next to Nobody", U"field next to Bob",
      U"link next to Alice", U"first button left of Carol (admin)", U"Edit left of alice",
      U"button next to Dave", U"Edit left of Dave", U"button next to Row", U"input right of Erin"};
  unsigned seed = 7;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int page = 0; page < 12; ++page) {
    auto dom = make_list(), texts = make_list();
    const bool table = page % 3 == 0;
    for (int r = 0; r < 10; ++r) {
      const double y = r * 30.0 + next(7);
      const double h = next(9) == 0 ? 0.0 : next(5) == 0 ? 50.0 : 20.0;
      const std::string row = table ? "/html[1]/body[1]/table[1]/tbody[1]/tr[" + std::to_string(r + 1) + "]"
                                    : "/html[1]/body[1]/div[" + std::to_string(r + 1) + "]";
      const Text name = names[next(6)];
      texts->push_back(Value(caption(name, box(10, y, 80, h), from_utf8(row + "/span[1]"))));
      const int controls = 1 + static_cast<int>(next(3));
      for (int c = 0; c < controls; ++c) {
        const char32_t* kinds[][2] = {{U"button", U"Edit"}, {U"button", U"Delete"}, {U"a", U"Open"},
                                      {U"input", U""}, {U"button", U"Alice"}};
        const auto& kind = kinds[next(5)];
        const double x = c % 2 == 0 ? 100.0 + c * 90 : -100.0 + c * 10;  // either side
        RecordPtr el = control(kind[0], kind[1], box(x, y, 80, h ? h : 20),
                               from_utf8(row + "/x[" + std::to_string(c + 1) + "]"));
        if (next(4) == 0) el->at(U"attributes").as_record()->set(U"aria-label", Value(Text(name)));
        // names that only a control's attributes carry
        if (next(6) == 0) el->at(U"attributes").as_record()->set(U"aria-label", Value(U"Dave"));
        if (next(6) == 0) el->at(U"attributes").as_record()->set(U"placeholder", Value(U"Erin Doe"));
        if (Text(kind[0]) == U"input" && next(2))
          el->at(U"attributes").as_record()->set(U"type", Value(U"checkbox"));
        dom->push_back(Value(el));
      }
    }
    for (const char32_t* target : targets) {
      PageModel fresh(dom, texts), whole(dom, texts);
      (void)whole.matrix();
      const Choice a = fresh.choose(*step(U"click", target), true);
      const Choice b = whole.choose(*step(U"click", target), true);
      EXPECT_EQ(u8(a.strategy), u8(b.strategy)) << "page " << page << ": " << u8(target);
      EXPECT_EQ(browser::to_json(Value(a.result)), browser::to_json(Value(b.result))) << "page " << page << ": " << u8(target);
    }
  }
}

TEST(PageModel, SameRowIsTheTableRowElseOverlappingBoxes) {
  struct Case {
    const char32_t* xpath_a;
    double y_a, h_a;
    const char32_t* xpath_b;
    double y_b, h_b;
    bool want;
  };
  const char32_t* r1 = U"/html[1]/body[1]/table[1]/tbody[1]/tr[1]/td[2]/button[1]";
  const char32_t* r1_text = U"/html[1]/body[1]/table[1]/tbody[1]/tr[1]/td[1]";
  const char32_t* r2 = U"/html[1]/body[1]/table[1]/tbody[1]/tr[2]/td[2]/button[1]";
  const char32_t* free_a = U"/html[1]/body[1]/div[1]/span[1]";
  const char32_t* free_b = U"/html[1]/body[1]/div[2]/button[1]";
  const Case cases[] = {
      {r1_text, 0, 20, r1, 100, 20, true},      // one table row, boxes apart (a tall cell)
      {r1_text, 0, 30, r2, 10, 30, false},      // boxes overlap, rows differ
      {free_a, 0, 25, free_b, 30, 25, false},   // 30 px apart: the row below
      {free_a, 0, 25, free_b, 24, 25, true},    // one pixel of overlap
      {free_a, 0, 25, free_b, 25, 25, false},   // touching is not overlapping
      {free_a, 10, 20, r1, 15, 20, true},       // one outside a table: boxes decide
  };
  for (const Case& c : cases) {
    ListPtr m = layoutgrid::build(*list_of({control(U"button", U"b", box(100, c.y_b, 40, c.h_b), c.xpath_b)}),
                                  *list_of({caption(U"a", box(0, c.y_a, 40, c.h_a), c.xpath_a)}));
    const Record& a = *(*m)[0].as_record();
    const Record& b = *(*m)[1].as_record();
    EXPECT_EQ(same_row(a, b), c.want) << u8(c.xpath_a) << " / " << u8(c.xpath_b) << " " << c.y_b;
    EXPECT_EQ(same_row(b, a), c.want);
  }
}

// A row: caption "Agree", a checkbox, a field drawn with a div, a real
// input; a row below with caption "Checkbox label" and a button.
TEST(PageModel, KindWordsNarrowTheLayoutToThatKind) {
  auto typed = [](TextView tag, TextView type, double x, double y, TextView xpath) {
    RecordPtr c = control(tag, U"", box(x, y, 20, 20), xpath);
    c->at(U"attributes").record()->set(U"type", Value(Text(type)));
    return c;
  };
  RecordPtr div_field = control(U"div", U"", box(200, 0, 80, 20), U"/html[1]/body[1]/div[1]");
  div_field->set(U"is_editable_field", Value(true));
  PageModel model(list_of({typed(U"input", U"checkbox", 100, 0, U"/html[1]/body[1]/input[1]"), div_field,
                           typed(U"input", U"text", 300, 0, U"/html[1]/body[1]/input[2]"),
                           control(U"button", U"Go", box(200, 100, 40, 20), U"/html[1]/body[1]/button[1]")}),
                  list_of({caption(U"Agree", box(0, 0, 60, 20), U"/html[1]/body[1]/span[1]"),
                           caption(U"Checkbox label", box(0, 100, 90, 20), U"/html[1]/body[1]/span[2]")}));
  struct Case {
    const char32_t* target;
    const char32_t* xpath;  // nullptr: refused
  };
  const Case cases[] = {
      {U"checkbox next to Agree", U"/html[1]/body[1]/input[1]"},
      {U"field next to Agree", U"/html[1]/body[1]/div[1]"},       // the resolver's "input" skips the div
      {U"second field next to Agree", U"/html[1]/body[1]/input[2]"},
      {U"radio next to Agree", nullptr},
      {U"button next to Checkbox label", U"/html[1]/body[1]/button[1]"},  // the anchor keeps its words
  };
  for (const Case& c : cases) {
    RecordPtr r = model.layout(c.target);
    if (!c.xpath) {
      EXPECT_FALSE(r->at(U"resolved").as_bool()) << u8(c.target);
      continue;
    }
    ASSERT_TRUE(r->at(U"resolved").as_bool()) << u8(c.target);
    EXPECT_EQ(u8(r->at(U"element").record()->at(U"xpath").as_text()), u8(c.xpath)) << u8(c.target);
  }
}

// A table: a header row (Item, Qty, Price), then a row per item with its
// name and two fields, one under each header; a table inside the last
// cell with a text "Qty" of its own, over the Price column.
TEST(PageModel, WordsThatHeadAColumnNameTheRowsElementUnderIt) {
  const Text t = U"/html[1]/body[1]/table[1]/tbody[1]/tr[";
  auto dom = make_list(), texts = make_list();
  const char32_t* headers[] = {U"Item", U"Qty", U"Price"};
  for (int c = 0; c < 3; ++c)
    texts->push_back(Value(caption(headers[c], box(c * 100.0, 0, 90, 20),
                                   t + U"1]/th[" + Text(1, U'1' + c) + U"]")));
  const char32_t* items[] = {U"Apples", U"Pears"};
  for (int r = 0; r < 2; ++r) {
    const Text row = t + Text(1, U'2' + r) + U"]";
    texts->push_back(Value(caption(items[r], box(0, 30.0 + r * 30, 60, 20), row + U"/td[1]")));
    for (int c = 1; c < 3; ++c)
      dom->push_back(Value(control(U"input", U"", box(c * 100.0 + 5, 30.0 + r * 30, 60, 20),
                                   row + U"/td[" + Text(1, U'1' + c) + U"]/input[1]")));
  }
  texts->push_back(Value(caption(U"Qty", box(210, 60, 50, 20), t + U"3]/td[4]/table[1]/tbody[1]/tr[1]/td[1]")));
  PageModel model(dom, texts);
  struct Case {
    const char32_t* target;
    const char32_t* xpath;  // nullptr: refused
  };
  const Case cases[] = {
      {U"Qty next to Pears", U"/html[1]/body[1]/table[1]/tbody[1]/tr[3]/td[2]/input[1]"},
      {U"Price right of Apples", U"/html[1]/body[1]/table[1]/tbody[1]/tr[2]/td[3]/input[1]"},
      {U"the price field next to Pears", U"/html[1]/body[1]/table[1]/tbody[1]/tr[3]/td[3]/input[1]"},
      {U"Weight next to Apples", nullptr},     // no header reads it
      {U"Item next to Apples", nullptr},       // its column holds only the anchor
  };
  for (const Case& c : cases) {
    const Choice got = model.choose(*step(U"type", c.target), true);
    if (!c.xpath) {
      EXPECT_FALSE(got.result->at(U"resolved").as_bool()) << u8(c.target);
      continue;
    }
    ASSERT_TRUE(got.result->at(U"resolved").as_bool()) << u8(c.target);
    EXPECT_EQ(u8(got.result->at(U"element").record()->at(U"xpath").as_text()), u8(c.xpath)) << u8(c.target);
  }
}

TEST(PageModel, AnOrdinalAndAKindIsAPlaceNotTheOrdinalsWord) {
  auto typed = [](TextView type, TextView placeholder, double x, TextView xpath) {
    RecordPtr c = control(U"input", U"", box(x, 0, 60, 20), xpath);
    c->at(U"attributes").record()->set(U"type", Value(Text(type)));
    if (!placeholder.empty()) c->at(U"attributes").record()->set(U"placeholder", Value(Text(placeholder)));
    return c;
  };
  PageModel model(list_of({typed(U"text", U"First", 0, U"/html[1]/body[1]/input[1]"),
                           typed(U"text", U"Second", 100, U"/html[1]/body[1]/input[2]"),
                           typed(U"checkbox", U"", 200, U"/html[1]/body[1]/input[3]")}),
                  list_of({}));
  struct Case {
    const char32_t* target;
    const char32_t* xpath;  // nullptr: nothing chosen
  };
  const Case cases[] = {
      {U"first checkbox", U"/html[1]/body[1]/input[3]"},
      {U"the first checkbox", U"/html[1]/body[1]/input[3]"},
      {U"second checkbox", nullptr},  // not the field whose placeholder reads "Second"
      {U"second field", U"/html[1]/body[1]/input[2]"},
      {U"first button", nullptr},
      {U"Second", U"/html[1]/body[1]/input[2]"},  // the word alone is words to read
  };
  for (const Case& c : cases) {
    const Choice got = model.choose(*step(U"click", c.target), true);
    if (!c.xpath) {
      EXPECT_FALSE(got.result->at(U"resolved").as_bool()) << u8(c.target);
      continue;
    }
    ASSERT_TRUE(got.result->at(U"resolved").as_bool()) << u8(c.target);
    EXPECT_EQ(u8(got.result->at(U"element").record()->at(U"xpath").as_text()), u8(c.xpath)) << u8(c.target);
  }
}

// A text is visible to a person where it stands on the page (the boxes
// are the window's, scrolled) and is more than a point.
TEST(PageModel, ATextOnlyAScreenReaderGetsIsNotVisible) {
  struct Case {
    double x, y, w, h, scroll_y;
    bool visible;
  };
  const Case cases[] = {
      {8, 8, 120, 20, 0, true},
      {8, 8, 1, 1, 0, false},          // clipped to a pixel ("sr-only")
      {-9999, 8, 120, 20, 0, false},   // moved off the page to the left
      {8, -60, 120, 20, 0, false},     // above the page
      {8, -60, 120, 20, 500, true},    // above the window, scrolled past
      {8, 8, 1, 40, 0, true},          // a thin rule of text still shows
  };
  for (const Case& c : cases) {
    PageModel model(list_of({}), list_of({caption(U"Saved", box(c.x, c.y, c.w, c.h), U"/html[1]/body[1]/p[1]")}),
                    {}, {}, {}, {0, c.scroll_y});
    const Choice got = model.choose(*step(U"verify_text_visible", U"Saved"), true);
    EXPECT_EQ(got.result->at(U"verified").truthy(), c.visible) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    const Choice present = model.choose(*step(U"verify_text_present", U"Saved"), true);
    EXPECT_TRUE(present.result->at(U"verified").truthy());
  }
}

// A pager's First and Last among other buttons: "the last button" reads
// two ways; written with a capital, the word is the button's own.
TEST(PageModel, TheLastOfAKindAndAPagersOwnWords) {
  const Text b = U"/html[1]/body[1]/button[";
  auto buttons = [&](std::vector<const char32_t*> texts) {
    auto dom = make_list();
    for (std::size_t i = 0; i < texts.size(); ++i)
      dom->push_back(Value(control(U"button", texts[i], box(i * 100.0, 0, 90, 20),
                                   b + Text(1, static_cast<char32_t>(U'1' + i)) + U"]")));
    RecordPtr field = control(U"input", U"", box(600, 0, 90, 20), U"/html[1]/body[1]/input[1]");
    field->at(U"attributes").record()->set(U"placeholder", Value(U"Last name"));
    dom->push_back(Value(field));
    return dom;
  };
  struct Case {
    std::vector<const char32_t*> buttons;
    const char32_t* target;
    int chosen;  // the button's place (1-based), 0: refused, -1: the field
  };
  const std::vector<const char32_t*> pager = {U"Search", U"First", U"Prev", U"Last", U"Help"};
  const Case cases[] = {
      {pager, U"the last button", 0},   // Help, or the button that reads Last
      {pager, U"Last button", 4},
      {pager, U"first button", 0},      // Search, or First
      {pager, U"the First button", 2},
      {pager, U"second button", 2},     // no button reads "second": the place
      {pager, U"third button", 3},
      {pager, U"the Last field", -1},   // the one field ("Last name" does not read "last")
      {{U"Search", U"Save"}, U"the last button", 2},  // not the field "Last name"
      {{U"Search", U"Save"}, U"the Last button", 2},  // no button reads it: the place
      {{U"Search", U"Save"}, U"the last checkbox", 0},
      {{U"First", U"Prev", U"Next", U"Last"}, U"the last button", 4},  // both readings agree
  };
  for (const Case& c : cases) {
    PageModel model(buttons(c.buttons), list_of({}));
    const Choice got = model.choose(*step(U"click", c.target), true);
    if (c.chosen == 0) {
      EXPECT_FALSE(got.result->at(U"resolved").as_bool()) << u8(c.target);
      continue;
    }
    ASSERT_TRUE(got.result->at(U"resolved").as_bool()) << u8(c.target);
    const Text want = c.chosen < 0 ? Text(U"/html[1]/body[1]/input[1]")
                                   : b + Text(1, static_cast<char32_t>(U'0' + c.chosen)) + U"]";
    EXPECT_EQ(u8(got.result->at(U"element").record()->at(U"xpath").as_text()), u8(want)) << u8(c.target);
  }
  PageModel model(buttons(pager), list_of({}));
  const Choice two = model.choose(*step(U"click", U"the last button"), true);
  const Text why = two.result->at(U"why").as_text();
  EXPECT_NE(why.find(U"'Help'"), Text::npos) << u8(why);
  EXPECT_NE(why.find(U"'the Last button'"), Text::npos) << u8(why);
}

// Two fields that read alike only by their type ("password"), each with
// a caption before it in its row.
TEST(PageModel, OfEqualFieldsTheOneTheWordsCaptionInItsRow) {
  auto field = [](double x, double y, TextView xpath) {
    RecordPtr c = control(U"input", U"", box(x, y, 150, 20), xpath);
    c->at(U"attributes").record()->set(U"type", Value(U"password"));
    return c;
  };
  const Text t = U"/html[1]/body[1]/table[1]/tbody[1]/tr[";
  struct Case {
    const char32_t* first;   // the captions of the two rows
    const char32_t* second;
    bool side_by_side;       // the two rows side by side, not one over the other
    const char32_t* xpath;   // nullptr: refused as ambiguous
  };
  const Case cases[] = {
      {U"Password:", U"Confirm password:", false, U"/html[1]/body[1]/table[1]/tbody[1]/tr[1]/td[2]/input[1]"},
      {U"Confirm password:", U"Password", false, U"/html[1]/body[1]/table[1]/tbody[1]/tr[2]/td[2]/input[1]"},
      {U"Password", U"Password", false, nullptr},       // each captioned alike
      {U"New password", U"Repeat password", false, nullptr},  // neither reads it whole
      {U"Password", U"Password", true, nullptr},        // two forms, one row
  };
  for (const Case& c : cases) {
    const double y2 = c.side_by_side ? 0 : 30, x2 = c.side_by_side ? 400 : 0;
    const Text row2 = c.side_by_side ? Text(U"/html[1]/body[1]/div[1]") : t + U"2]";
    const Text f2 = c.side_by_side ? row2 + U"/input[1]" : row2 + U"/td[2]/input[1]";
    PageModel model(list_of({field(120, 0, t + U"1]/td[2]/input[1]"), field(x2 + 120, y2, f2)}),
                    list_of({caption(c.first, box(0, 0, 110, 20), t + U"1]/td[1]"),
                             caption(c.second, box(x2, y2, 110, 20),
                                     c.side_by_side ? row2 + U"/span[1]" : row2 + U"/td[1]")}));
    const Choice got = model.choose(*step(U"type", U"Password"), true);
    if (!c.xpath) {
      EXPECT_FALSE(got.result->at(U"resolved").as_bool()) << u8(c.first) << " / " << u8(c.second);
      continue;
    }
    ASSERT_TRUE(got.result->at(U"resolved").as_bool()) << u8(c.first) << " / " << u8(c.second);
    EXPECT_EQ(u8(got.result->at(U"element").record()->at(U"xpath").as_text()), u8(c.xpath));
  }
  // Two forms side by side, each label around its field (its box holds
  // the field's): the first form's label stands before the second field in
  // its row, and the first field has its own; neither is taken.
  const Text f = U"/html[1]/body[1]/form[";
  PageModel wrapped(list_of({field(60, 0, f + U"1]/label[1]/input[1]"), field(460, 0, f + U"2]/label[1]/input[1]")}),
                    list_of({caption(U"Password", box(0, 0, 210, 20), f + U"1]/label[1]"),
                             caption(U"Password", box(400, 0, 210, 20), f + U"2]/label[1]")}));
  EXPECT_FALSE(wrapped.choose(*step(U"type", U"Password"), true).result->at(U"resolved").as_bool());
}

// A select step whose target names no control: the one list whose nearest
// text above it reads the target.
TEST(PageModel, AListIsNamedByTheNearestTextAboveIt) {
  auto list = [](double x, double y, TextView xpath) {
    return control(U"select", U"One\nTwo", box(x, y, 100, 20), xpath);
  };
  const Text b = U"/html[1]/body[1]/";
  struct Case {
    const char* what;
    std::vector<RecordPtr> dom, texts;
    const char32_t* xpath;  // nullptr: nothing chosen
  };
  const Case cases[] = {
      {"the list under the caption, not the one under that list",
       {list(0, 20, b + U"select[1]"), list(0, 45, b + U"select[2]")},
       {caption(U"Country", box(0, 0, 60, 18), b + U"div[1]")}, U"/html[1]/body[1]/select[1]"},
      {"a caption more than 40 px above names nothing",
       {list(0, 80, b + U"select[1]")}, {caption(U"Country", box(0, 0, 60, 18), b + U"div[1]")}, nullptr},
      {"a field between the caption and the list is the caption's",
       {control(U"input", U"", box(0, 20, 100, 20), b + U"input[1]"), list(0, 45, b + U"select[1]")},
       {caption(U"Country", box(0, 0, 60, 18), b + U"div[1]")}, nullptr},
      {"two lists under one caption: which?",
       {list(0, 20, b + U"select[1]"), list(110, 20, b + U"select[2]")},
       {caption(U"Date", box(0, 0, 220, 18), b + U"div[1]")}, nullptr},
      {"a caption beside, not above, names nothing this way",
       {list(80, 0, b + U"select[1]")}, {caption(U"Country", box(0, 0, 60, 18), b + U"div[1]")}, nullptr},
  };
  for (const Case& c : cases) {
    auto dom = make_list(), texts = make_list();
    for (const auto& r : c.dom) dom->push_back(Value(r));
    for (const auto& r : c.texts) texts->push_back(Value(r));
    PageModel model(dom, texts);
    RecordPtr s = step(U"select", c.texts.front()->at(U"text").as_text());
    s->set(U"value", Value(U"Two"));
    const Choice got = model.choose(*s, true);
    if (!c.xpath) {
      EXPECT_FALSE(got.result->at(U"resolved").as_bool()) << c.what;
      continue;
    }
    ASSERT_TRUE(got.result->at(U"resolved").as_bool()) << c.what;
    EXPECT_EQ(u8(got.result->at(U"element").record()->at(U"xpath").as_text()), u8(c.xpath)) << c.what;
  }
}

TEST(PageModel, ReadsAsValueByWholeWordsAndNumbers) {
  struct Case {
    const char32_t* expected;
    const char32_t* actual;
    bool reads;
  };
  const Case cases[] = {
      {U"$10", U"$10", true},
      {U"$10", U"10", true},                 // currency signs aside
      {U"$1,000", U"$1000", true},           // and commas
      {U"$10", U"$10 incl. VAT", true},      // more words around it
      {U"Total: $10", U"$10", true},         // either way round
      {U"paid", U"PAID", true},
      {U"$10", U"$100", false},              // a longer number
      {U"$10", U"$110", false},
      {U"$10", U"$10.50", false},            // decimals go on
      {U"10", U"0.10", false},
      {U"$10.", U"$10", true},               // a full stop ends it
      {U"$10", U"\u20AC10.00", true},          // the same amount, more decimals
      {U"10.5", U"10.50", true},
      {U"$10", U"$10.01", false},
      {U"$1,000", U"1000.0", true},
      {U"Paid", U"Unpaid", false},           // a longer word
      {U"Paid", U"Paid in full", true},
      {U"caf\u00E9", U"caf\u00E9s", false},  // letters beyond ASCII too
      {U"", U"anything", false},
      {U"x", U"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reads_as_value(c.expected, c.actual), c.reads) << u8(c.expected) << " / " << u8(c.actual);
}

TEST(PageModel, StandsAsWords) {
  const std::tuple<const char32_t*, const char32_t*, bool> cases[] = {
      {U"welcome back, ann", U"welcome", true},
      {U"saved!", U"saved", true},
      {U"unsaved changes", U"saved", false},
      {U"110 items", U"10 items", false},
      {U"total: $100", U"total: $10", false},
      {U"total: $10.", U"total: $10", true},     // a full stop ends it
      {U"pi is 3.14", U"3", false},              // decimals go on
      {U"us$10", U"$10", true},                  // it begins with no letter
      {U"total:x", U"total:", true},             // it ends with no letter
      {U"saved, unsaved", U"unsaved", true},     // a later place stands
      {U"unsaved, saved", U"saved", true},
      {U"anything", U"", false},
  };
  for (const auto& [whole, part, want] : cases)
    EXPECT_EQ(stands_as_words(whole, part), want) << u8(whole) << " / " << u8(part);
}

TEST(PageModel, ReadAsPerson) {
  struct Case {
    const char32_t* in;
    bool spaced;
    const char32_t* want;
  };
  const Case cases[] = {
      {U"Yes, I\u2019m sure", false, U"Yes, I'm sure"},
      {U"\u201CQuoted\u201D", false, U"\"Quoted\""},
      {U"2019\u20132020", false, U"2019-2020"},
      {U"2019\u20132020", true, U"2019 2020"},
      {U"E-mail", false, U"E-mail"},
      {U"E-mail_address", true, U"E mail address"},
      {U"Save\u00A0draft", false, U"Save draft"},
      {U"soft\u00ADhyphen\u200B", false, U"softhyphen"},
      {U"Stra\u00DFe", false, U"Strasse"},
      {U"STRA\u1E9EE", false, U"STRAssE"},                  // capital sharp s
      {U"\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2", false,  // final sigma folds,
       U"\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C3"},        // capitals keep their case
      {U"\uFB01le", false, U"file"},                         // ligature
      {U"\u00C9t\u00E9", false, U"\u00C9t\u00E9"},           // plain case pairs untouched
      {U"population \u25BC", false, U"population"},
      {U"\u25B2 Name \u25BC", false, U"Name"},
      {U"Action:", false, U"Action"},
      {U"Email *", false, U"Email"},
      {U"Next \u203A", false, U"Next"},
      {U"Search\u2026", false, U"Search"},
      {U"Search...", false, U"Search"},
      {U"Loading....", false, U"Loading"},
      {U"Acme Inc.", false, U"Acme Inc."},     // one dot is the words'
      {U"...", false, U"..."},                  // only dots: kept
      {U"a*b: c", false, U"a*b: c"},            // inside the words: kept
      {U"", false, U""},
  };
  for (const Case& c : cases) EXPECT_EQ(u8(read_as_person(c.in, c.spaced)), u8(c.want)) << u8(c.in);
}

TEST(PageModel, ReadsAsWrittenOnlyWhereReadingChangesNothing) {
  // The shortcut may say "not known" (false) for a text reading leaves as
  // it is, never "as written" for one it changes.
  const std::pair<const char32_t*, bool> texts[] = {
      {U"Save", false},      {U"Action:", false},   {U"Email *", false},  {U" padded ", false},
      {U"E-mail", false},    {U"E-mail", true},     {U"snake_case", true}, {U":", false},
      {U"*", false},         {U"  ", false},        {U"", false},          {U"a*b: c", false},
      {U"tab\tinside", false}, {U"line\n", false}, {U"Stra\u00DFe", false},
      {U"\u00C9t\u00E9", false}, {U"Next \u203A", false}, {U"x\u00A0y", false},
      {U"Search...", false}, {U"Inc.", false},
      {U"2019\u20132020", true}};
  for (const auto& [t, spaced] : texts) {
    const bool same = read_as_person(t, spaced) == Text(t);
    if (reads_as_written(t, spaced)) EXPECT_TRUE(same) << u8(t) << " spaced=" << spaced;
  }
  // And it does know the plain cases.
  EXPECT_TRUE(reads_as_written(U"Save", false));
  EXPECT_TRUE(reads_as_written(U"E-mail", false));
  EXPECT_TRUE(reads_as_written(U":", false));  // only glyphs: kept
  EXPECT_FALSE(reads_as_written(U"Action:", false));
  EXPECT_FALSE(reads_as_written(U"E-mail", true));
}

TEST(PageModel, ChoicesAreReadButReturnTheDescriptors) {
  RecordPtr sure = control(U"button", U"Yes, I\u2019m sure", box(0, 0, 80, 20), U"/html[1]/body[1]/button[1]");
  PageModel model(list_of({sure}), list_of({}));
  Choice got = model.choose(*step(U"click", U"Yes, I'm sure"));
  ASSERT_TRUE(got.result->at(U"resolved").as_bool());
  EXPECT_EQ(got.result->at(U"element").as_record().get(), sure.get());  // the descriptor itself
  // The view is a copy: the descriptor keeps the page's text.
  EXPECT_EQ(u8(sure->at(U"text").as_text()), u8(U"Yes, I\u2019m sure"));
}

TEST(PageModel, ClearlyAheadByWhatAPersonReadsFirst) {
  auto named = [](TextView text, TextView attr, TextView value, TextView xpath) {
    RecordPtr c = control(U"button", text, box(0, 0, 40, 20), xpath);
    if (!attr.empty()) c->at(U"attributes").record()->set(attr, Value(Text(value)));
    return c;
  };
  struct Case {
    std::vector<RecordPtr> candidates;
    const char32_t* target;
    std::vector<std::size_t> want;  // indexes of those kept
  };
  const Case cases[] = {
      {{named(U"", U"type", U"search", U"/a[1]"), named(U"Search", U"", U"", U"/b[1]")}, U"Search", {1}},
      {{named(U"$", U"title", U"Pricing", U"/a[1]"), named(U"Pricing", U"", U"", U"/b[1]")}, U"pricing", {1}},
      {{named(U"", U"type", U"search", U"/a[1]"), named(U"", U"aria-label", U"Search", U"/b[1]")}, U"Search", {1}},
      {{named(U"Delete", U"", U"", U"/a[1]"), named(U"Delete", U"", U"", U"/b[1]")}, U"Delete", {0, 1}},
      {{named(U"Add to cart", U"", U"", U"/a[1]"), named(U"Add to cart", U"", U"", U"/b[1]")}, U"Add", {0, 1}},
      {{named(U"Books", U"", U"", U"/html[1]/body[1]/nav[1]/a[1]"),
        named(U"Books", U"", U"", U"/html[1]/body[1]/main[1]/a[1]")}, U"Books", {1}},
      {{named(U"E-mail", U"", U"", U"/a[1]"), named(U"Email me", U"", U"", U"/b[1]")}, U"e mail", {0}},
      // the page's own name over a label found by position
      {{named(U"", U"_label", U"Search", U"/a[1]"), named(U"", U"aria-label", U"Search", U"/b[1]")}, U"Search", {1}},
      // a drawn button, its content and its label: one control, the outermost
      {{named(U"Place order", U"", U"", U"/div[1]/span[1]"), named(U"Place order", U"", U"", U"/div[1]"),
        named(U"Place order", U"", U"", U"/div[1]/span[1]/span[1]")}, U"Place order", {1}},
      // a link and its text, and another link: the text goes, two links stay
      {{named(U"Docs", U"", U"", U"/nav[1]/a[1]"), named(U"Docs", U"", U"", U"/nav[1]/a[1]/span[1]"),
        named(U"Docs", U"", U"", U"/footer[1]/a[1]/div[1]")}, U"Docs", {0, 2}},
      // one element listed twice, and its content: the element, once
      {{named(U"Gift wrap", U"", U"", U"/div[2]"), named(U"Gift wrap", U"", U"", U"/div[2]"),
        named(U"Gift wrap", U"", U"", U"/div[2]/span[1]")}, U"Gift wrap", {0}},
      // (elements with no path are not taken for one)
      {{named(U"Go", U"", U"", U""), named(U"Go", U"", U"", U"")}, U"Go", {0, 1}},
      // (a path that only begins like another's is no child of it)
      {{named(U"Go", U"", U"", U"/div[1]"), named(U"Go", U"", U"", U"/div[10]/span[1]")}, U"Go", {0, 1}},
      // side by side, not nested: still two
      {{named(U"Go", U"", U"", U"/div[1]"), named(U"Go", U"", U"", U"/div[10]")}, U"Go", {0, 1}},
      // whole words over the same letters inside a longer word
      {{named(U"Django", U"", U"", U"/a[1]"), named(U"Go now", U"", U"", U"/b[1]")}, U"go", {1}},
  };
  for (const Case& c : cases) {
    List l;
    for (const RecordPtr& r : c.candidates) l.push_back(Value(r));
    ListPtr got = clearly_ahead(l, c.target, U"click");
    ASSERT_EQ(got->size(), c.want.size()) << u8(c.target);
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ((*got)[i].as_record().get(), c.candidates[c.want[i]].get()) << u8(c.target);
  }
}

TEST(PageModel, ClearlyAheadByKindPlaceAndName) {
  int made = 0;  // (each its own path: one path twice is one element)
  auto el = [&](TextView tag, TextView text, TextView attr, TextView value, double x = 0) {
    const std::string n = std::to_string(++made);
    RecordPtr c = control(tag, text, box(x, 0, 40, 20), U"/x[" + Text(n.begin(), n.end()) + U"]");
    if (!attr.empty()) c->at(U"attributes").record()->set(attr, Value(Text(value)));
    return c;
  };
  auto twin = [](double x) { return control(U"button", U"Go", box(x, 0, 40, 20), U"/button[1]"); };
  auto off = [&](TextView text) {
    const std::string n = std::to_string(++made);
    return control(U"button", text, box(0, 0, 40, 20), U"/off[" + Text(n.begin(), n.end()) + U"]", false);
  };
  struct Case {
    std::vector<RecordPtr> candidates;
    const char32_t* target;
    const char32_t* action;
    std::vector<std::size_t> want;  // indexes of those kept
  };
  const Case cases[] = {
      // the kind a type word names, at the end or the start
      {{el(U"a", U"Login", U"href", U"#"), el(U"button", U"Login", U"", U"")}, U"Login button", U"click", {1}},
      {{el(U"button", U"Login", U"", U""), el(U"a", U"Login", U"href", U"#")}, U"the link Login", U"click", {1}},
      {{el(U"a", U"Go", U"", U""), el(U"input", U"Go", U"type", U"submit")}, U"Go btn", U"click", {1}},
      {{el(U"div", U"Go", U"role", U"button"), el(U"a", U"Go", U"", U"")}, U"Go button", U"click", {0}},
      // none of the kind: the type word tells nothing
      {{el(U"a", U"Go", U"", U""), el(U"a", U"Go", U"", U"")}, U"Go button", U"click", {0, 1}},
      // the word alone is what the step looks for
      {{el(U"a", U"Button", U"", U""), el(U"button", U"Button", U"", U"")}, U"Button", U"click", {0, 1}},
      // off the page to the left or above, unless all are
      {{el(U"button", U"Go", U"", U"", -9999), el(U"button", U"Go", U"", U"", 300)}, U"Go", U"click", {1}},
      {{el(U"button", U"Go", U"", U"", -9999), el(U"button", U"Go", U"", U"", -500)}, U"Go", U"click", {0, 1}},
      {{el(U"button", U"Go", U"", U"", -20), el(U"button", U"Go", U"", U"", 300)}, U"Go", U"click", {0, 1}},
      // typing: what a field holds is no name of it; a label is
      {{el(U"input", U"Name", U"", U""), el(U"input", U"", U"_label", U"Name")}, U"Name", U"type", {1}},
      {{el(U"input", U"Name", U"", U""), el(U"input", U"Name", U"", U"")}, U"Name", U"type", {0, 1}},
      // clicking: the text it shows still reads
      {{el(U"button", U"Name", U"", U""), el(U"a", U"", U"title", U"Name")}, U"Name", U"click", {0}},
      // one path in two shadow trees, two boxes: two elements; one box: one
      {{twin(0), twin(300)}, U"Go", U"click", {0, 1}},
      {{twin(0), twin(0)}, U"Go", U"click", {0}},
      {{twin(0), twin(0.4)}, U"Go", U"click", {0}},  // (a source that rounds its boxes)
      // a disabled twin, for an action; a hover may point at either
      {{off(U"Submit"), el(U"button", U"Submit", U"", U"", 300)}, U"Submit", U"click", {1}},
      {{off(U"Submit"), el(U"button", U"Submit", U"", U"", 300)}, U"Submit", U"hover", {0, 1}},
      {{off(U"Submit"), off(U"Submit")}, U"Submit", U"click", {0, 1}},
      // a click is the button's beside a field named alike; typing the field's
      {{el(U"input", U"", U"aria-label", U"Search"), el(U"button", U"", U"aria-label", U"Search")},
       U"Search", U"click", {1}},
      {{el(U"input", U"", U"aria-label", U"Search"), el(U"button", U"", U"aria-label", U"Search")},
       U"Search", U"type", {0}},
      {{el(U"input", U"", U"aria-label", U"Search"), el(U"button", U"", U"aria-label", U"Search")},
       U"Search", U"hover", {0, 1}},
  };
  for (const Case& c : cases) {
    List l;
    for (const RecordPtr& r : c.candidates) l.push_back(Value(r));
    ListPtr got = clearly_ahead(l, c.target, c.action);
    ASSERT_EQ(got->size(), c.want.size()) << u8(c.target);
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ((*got)[i].as_record().get(), c.candidates[c.want[i]].get()) << u8(c.target);
  }
}

TEST(PageModel, OnePlaceWhenEveryMatchLeadsThere) {
  auto link = [](TextView tag, TextView href, TextView xpath, double y) {
    RecordPtr c = control(tag, U"Docs", box(0, y, 40, 20), xpath);
    if (!href.empty()) c->at(U"attributes").record()->set(U"href", Value(Text(href)));
    return c;
  };
  // The links of the page; the candidates are some of them or inside them.
  const std::vector<RecordPtr> dom = {
      link(U"a", U"docs/", U"/html[1]/body[1]/nav[1]/a[1]", 100),
      link(U"a", U"docs/", U"/html[1]/body[1]/footer[1]/a[1]", 700),
      link(U"a", U"docs/", U"/html[1]/body[1]/main[1]/a[1]", 400),
      link(U"a", U"other/", U"/html[1]/body[1]/main[1]/a[2]", 450),
      link(U"a", U"#", U"/html[1]/body[1]/main[1]/a[3]", 500),
      link(U"a", U"#", U"/html[1]/body[1]/main[1]/a[4]", 520),
      link(U"a", U"", U"/html[1]/body[1]/main[1]/a[5]", 540),
      link(U"a", U"javascript:void(0)", U"/html[1]/body[1]/main[1]/a[6]", 560),
      link(U"a", U"JavaScript:go()", U"/html[1]/body[1]/main[1]/a[7]", 580),
  };
  RecordPtr footer_text = link(U"div", U"", U"/html[1]/body[1]/footer[1]/a[1]/div[1]", 700);
  RecordPtr stray = link(U"div", U"", U"/html[1]/body[1]/main[1]/div[1]", 300);
  struct Case {
    std::vector<RecordPtr> candidates;
    int want;  // index into candidates, -1 for none
  };
  const Case cases[] = {
      {{dom[0], footer_text}, 0},     // both chrome: the first in reading order
      {{footer_text, dom[0]}, 1},     // whatever order they come in
      {{dom[0], dom[2]}, 1},          // content before chrome, though lower
      {{dom[0], dom[3]}, -1},         // two places
      {{dom[4], dom[5]}, -1},         // "#": each does its own thing
      {{dom[6], dom[6]}, -1},         // no href at all
      {{dom[7], dom[8]}, -1},         // script links, any case
      {{dom[0], stray}, -1},          // one leads nowhere
      {{dom[0]}, -1},                 // one candidate is no choice
  };
  List all;
  for (const RecordPtr& r : dom) all.push_back(Value(r));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    List l;
    for (const RecordPtr& r : cases[i].candidates) l.push_back(Value(r));
    const Value* got = one_place(l, all);
    if (cases[i].want < 0) {
      EXPECT_EQ(got, nullptr) << i;
    } else {
      ASSERT_NE(got, nullptr) << i;
      EXPECT_EQ(got->as_record().get(), cases[i].candidates[cases[i].want].get()) << i;
    }
  }
}

TEST(PageModel, LinksReadAgainstTheBase) {
  struct Case {
    const char32_t *ref, *base, *want;
  };
  const Case cases[] = {
      {U"configuration/", U"http://h:8/", U"http://h:8/configuration/"},
      {U"configuration/", U"http://h:8/docs/index.html?q=1#top", U"http://h:8/docs/configuration/"},
      {U".", U"http://h/a/b/", U"http://h/a/b/"},
      {U"..", U"http://h/a/b/", U"http://h/a/"},
      {U"../c/./d", U"http://h/a/b/", U"http://h/a/c/d"},
      {U"../../../x", U"http://h/a/", U"http://h/x"},  // no climbing above the root
      {U"/admin/", U"https://h/app/page", U"https://h/admin/"},
      {U"//cdn.example/x", U"https://h/", U"https://cdn.example/x"},
      {U"?page=2", U"http://h/list?page=1#t", U"http://h/list?page=2"},
      {U"#part", U"http://h/list?page=1#t", U"http://h/list?page=1#part"},
      {U"a?x=../y", U"http://h/p/q", U"http://h/p/a?x=../y"},  // the query keeps its dots
      {U"mailto:me@example.org", U"http://h/", U"mailto:me@example.org"},
      {U"HTTP://H/Other", U"http://h/", U"HTTP://H/Other"},
      {U"x", U"http://h", U"http://h/x"},  // a base with no path
      {U"x/y", U"", U"x/y"},                // no base: as written
      {U"1:2", U"http://h/", U"http://h/1:2"},  // no scheme starts with a digit
  };
  for (const Case& c : cases) EXPECT_EQ(u8(resolve_link(c.ref, c.base)), u8(c.want)) << u8(c.ref) << " " << u8(c.base);
  // Relative and absolute links to one page lead to one place.
  RecordPtr nav = control(U"a", U"Docs", box(0, 100, 40, 20), U"/html[1]/body[1]/nav[1]/a[1]");
  nav->at(U"attributes").record()->set(U"href", Value(Text(U"docs/")));
  RecordPtr hit = control(U"a", U"Docs", box(0, 50, 40, 20), U"/html[1]/body[1]/div[1]/a[1]");
  hit->at(U"attributes").record()->set(U"href", Value(Text(U"http://h/docs/")));
  List both;
  both.push_back(Value(nav));
  both.push_back(Value(hit));
  EXPECT_EQ(one_place(both, both), nullptr);  // as written they differ
  const Value* got = one_place(both, both, U"http://h/");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->as_record().get(), hit.get());
}

// A page of controls, a step on it, and the refusal's words (null when
// the step acts).
struct ChoiceCase {
  std::vector<RecordPtr> page;
  const char32_t* action;
  const char32_t* target;
  const char32_t* says;
};

void expect_choices(const std::vector<ChoiceCase>& cases) {
  for (const ChoiceCase& c : cases) {
    List dom;
    for (const RecordPtr& r : c.page) dom.push_back(Value(r));
    PageModel model(std::make_shared<List>(dom), list_of({}));
    Choice got = model.choose(*step(c.action, c.target), true);
    const std::string why = u8(get_text_or_null(*got.result, U"why"));
    if (c.says) {
      EXPECT_FALSE(got.result->at(U"resolved").truthy()) << u8(c.target);
      EXPECT_NE(why.find(u8(c.says)), std::string::npos) << why;
    } else {
      EXPECT_TRUE(got.result->at(U"resolved").truthy()) << u8(c.target) << " " << why;
    }
  }
}

TEST(PageModel, AClickOnAListsOptionIsRefusedSayingHowToChooseIt) {
  RecordPtr action = control(U"select", U"---------\nDelete selected books", box(0, 0, 200, 20),
                             U"/html[1]/body[1]/form[1]/label[1]/select[1]");
  action->at(U"attributes").record()->set(U"aria-label", Value(Text(U"Action")));
  RecordPtr unnamed = control(U"select", U"Small\nLarge", box(0, 40, 200, 20), U"/html[1]/body[1]/select[1]");
  RecordPtr link = control(U"a", U"Delete", box(0, 80, 60, 20), U"/html[1]/body[1]/a[1]");
  expect_choices({
      {{action}, U"click", U"Delete", U"'Delete' is an option of the list 'Action', and a click on the list "
                                      U"chooses nothing; to choose it, say 'select Delete selected books from Action'"},
      {{action}, U"hover", U"delete selected", U"say 'select Delete selected books from Action'"},
      {{unnamed}, U"click", U"Large", U"say 'select Large from <the list>'"},
      {{action}, U"click", U"Action", nullptr},         // its own name: the list itself
      {{action, link}, U"click", U"Delete", nullptr},   // the link that reads it
  });
}

TEST(PageModel, WordsOnlyInAnIdOrClassGiveWayToWordsAPersonSees) {
  // A rename form: the list's id and the field's id hold "rename"; the
  // button reads "Rename column".
  auto with = [](RecordPtr el, TextView attr, TextView value) {
    el->at(U"attributes").record()->set(attr, Value(Text(value)));
    return el;
  };
  RecordPtr list = with(control(U"select", U"Select column\ncity (TEXT)", box(0, 0, 200, 20),
                                U"/html[1]/body[1]/form[1]/select[1]"), U"id", U"id_rename");
  RecordPtr field = with(control(U"input", U"", box(0, 40, 200, 20), U"/html[1]/body[1]/form[1]/input[1]"),
                         U"id", U"id_rename_to");
  RecordPtr button = control(U"button", U"Rename column", box(0, 80, 90, 20), U"/html[1]/body[1]/form[1]/button[1]");
  RecordPtr close = with(control(U"button", U"\u00d7", box(0, 120, 20, 20), U"/html[1]/body[1]/button[2]"),
                         U"class", U"btn close");
  RecordPtr named_field = with(control(U"input", U"", box(0, 40, 200, 20), U"/html[1]/body[1]/form[1]/input[2]"),
                               U"aria-label", U"Rename to");
  RecordPtr account = control(U"a", U"Close account", box(0, 200, 90, 20), U"/html[1]/body[1]/a[1]");
  RecordPtr saved = with(control(U"div", U"", box(0, 240, 20, 20), U"/html[1]/body[1]/div[1]"), U"id", U"save");
  RecordPtr save = control(U"button", U"Save", box(0, 280, 40, 20), U"/html[1]/body[1]/button[4]");
  RecordPtr country = with(with(control(U"select", U"France\nJapan", box(0, 320, 200, 20), U"/html[1]/body[1]/select[1]"),
                                 U"id", U"country"), U"_label", U"Country");
  RecordPtr country_code = with(control(U"select", U"+33\n+81", box(0, 360, 200, 20), U"/html[1]/body[1]/select[2]"),
                                U"aria-label", U"Country code");
  RecordPtr tested = with(control(U"button", U"\u00d7", box(0, 160, 20, 20), U"/html[1]/body[1]/button[3]"),
                          U"data-testid", U"rename");
  expect_choices({
      {{list, field, button}, U"click", U"Rename",
       U"'Rename' is shown on button 'Rename column', and is otherwise only in the id or class of "
       U"select 'Select column ...' (id 'id_rename'), which nobody reads"},
      // a field labelled "Rename to" shows the word, but a click is not a field's
      {{list, named_field, button}, U"click", U"Rename",
       U"'Rename' is shown on button 'Rename column', and is otherwise"},
      {{close, account}, U"click", U"close", U"is shown on a 'Close account', and is otherwise only in the id or "
                                             U"class of button '\u00d7' (class 'btn close')"},
      // a match that shows the words is taken over one in an id, as before
      {{saved, save}, U"click", U"Save", nullptr},
      {{list, button}, U"hover", U"Rename", U"which nobody reads"},
      // nothing shows the words: the names are all there is
      {{list, field}, U"click", U"Rename", nullptr},
      {{close}, U"click", U"close", nullptr},
      // the words are seen: as before
      {{list, button}, U"click", U"Rename column", nullptr},
      // a test id is written for the step's author to name
      {{tested, button}, U"click", U"rename", nullptr},
      // a list captioned by the words beside it (found by position), its id
      // alike, beside another list whose name holds them: its caption is seen
      {{country, country_code}, U"select", U"Country", nullptr},
  });
}

TEST(PageModel, AClickGoesToAControlBeforeALinkToThePageShown) {
  const Text here = U"http://host/customer/insert/";
  auto link = [](TextView href, TextView current, TextView xpath) {
    RecordPtr a = control(U"a", U"Insert", box(0, 0, 60, 20), xpath);
    if (!href.empty()) a->at(U"attributes").record()->set(U"href", Value(Text(href)));
    if (!current.empty()) a->at(U"attributes").record()->set(U"aria-current", Value(Text(current)));
    return a;
  };
  RecordPtr button = control(U"button", U"Insert", box(0, 80, 60, 20), U"/button[1]");
  struct Case {
    RecordPtr other;
    const char32_t* action;
    std::size_t kept;  // how many are left
  };
  const Case cases[] = {
      {link(U"/customer/insert/", U"", U"/a[1]"), U"click", 1},
      {link(U"http://host/customer/insert/", U"", U"/a[2]"), U"click", 1},
      {link(U"/customer/content/", U"page", U"/a[3]"), U"click", 1},
      {link(U"/customer/content/", U"false", U"/a[4]"), U"click", 2},  // (not current)
      {link(U"/customer/query/", U"", U"/a[5]"), U"click", 2},
      {link(U"#", U"", U"/a[6]"), U"click", 2},  // (a script's link: it does what it says)
      {link(U" ", U"", U"/a[8]"), U"click", 2},
      {link(U"/customer/insert/", U"", U"/a[7]"), U"hover", 2},
  };
  for (const Case& c : cases) {
    List l;
    l.push_back(Value(c.other));
    l.push_back(Value(button));
    ListPtr got = clearly_ahead(l, U"Insert", c.action, {0, 0}, here);
    ASSERT_EQ(got->size(), c.kept) << u8(get_text_or_null(*get_record(*c.other, U"attributes"), U"href"));
    if (c.kept == 1) EXPECT_EQ((*got)[0].as_record().get(), button.get());
  }
}

TEST(PageModel, WithinAPartKeepsTheElementsAtOrUnderItsPaths) {
  // A form's Save and a dialog's Save; a tenth div whose path starts with
  // the first div's.
  PageModel page(list_of({control(U"button", U"Save", box(0, 0, 60, 20), U"/html[1]/body[1]/div[1]/button[1]"),
                          control(U"button", U"Save", box(0, 40, 60, 20), U"/html[1]/body[1]/div[10]/button[1]"),
                          control(U"div", U"Save", box(0, 80, 60, 20), U"/html[1]/body[1]/div[1]")}),
                 list_of({caption(U"Sure?", box(0, 100, 60, 20), U"/html[1]/body[1]/div[10]/p[1]")}));
  struct Case {
    std::vector<Text> paths;
    std::size_t dom, texts;
  };
  const Case cases[] = {
      {{U"/html[1]/body[1]/div[10]"}, 1, 1},
      {{U"/html[1]/body[1]/div[1]"}, 2, 0},  // (the part itself, and not div[10])
      {{U"/html[1]/body[1]/div[1]", U"/html[1]/body[1]/div[10]"}, 3, 1},
      {{U"/html[1]/body[1]/div[2]"}, 0, 0},
      {{U""}, 0, 0},
  };
  for (const Case& c : cases) {
    PageModel part = page.within(c.paths);
    EXPECT_EQ(part.dom_elements()->size(), c.dom) << u8(c.paths[0]);
    EXPECT_EQ(part.text_elements()->size(), c.texts) << u8(c.paths[0]);
  }
  PageModel dialog = page.within({U"/html[1]/body[1]/div[10]"});
  Choice got = dialog.choose(*step(U"click", U"Save"), true);
  ASSERT_TRUE(got.result->find(U"element"));
  EXPECT_EQ(get_text_or_null(*get_record(*got.result, U"element"), U"xpath"), U"/html[1]/body[1]/div[10]/button[1]");
  EXPECT_EQ(page.dom_elements()->size(), 3u);  // (this one unchanged)
}

TEST(PageModel, KindsInTwoWordsAndKindsAlone) {
  // A query form: a search box, a textarea, its Execute button; the text
  // runs list the button's words again as an anchor.
  RecordPtr search = control(U"input", U"", box(8, 8, 150, 20), U"/html[1]/body[1]/input[1]");
  search->at(U"attributes").record()->set(U"placeholder", Value(Text(U"table name...")));
  RecordPtr area = control(U"textarea", U"SELECT 1", box(8, 30, 180, 36), U"/html[1]/body[1]/form[1]/textarea[1]");
  RecordPtr execute = control(U"button", U"Execute", box(8, 70, 60, 20), U"/html[1]/body[1]/form[1]/button[1]");
  RecordPtr run = caption(U"Execute", box(16, 73, 53, 15), U"/html[1]/body[1]/form[1]/button[1]");
  run->set(U"tag", Value(Text(U"button")));
  List runs;
  runs.push_back(Value(run));
  PageModel model(list_of({search, area, execute}), list_of({}));
  PageModel wider = model.with_text_runs(runs);
  for (const char32_t* target : {U"box above Execute", U"text box above Execute", U"field above Execute"}) {
    Choice got = wider.choose(*step(U"type", target), true);
    ASSERT_TRUE(got.result->at(U"resolved").truthy()) << u8(target) << " "
                                                      << u8(get_text_or_null(*got.result, U"why"));
    EXPECT_EQ(get_text_or_null(*got.result->at(U"element").record(), U"tag"), U"textarea") << u8(target);
  }
  // A kind alone, where nothing reads its word: the one of that kind, or
  // a refusal naming each.
  struct Case {
    const char32_t* action;
    const char32_t* target;
    const char32_t* tag;  // the one chosen, or null: refused as ambiguous
  };
  const Case cases[] = {
      {U"type", U"the textarea", U"textarea"},   {U"type", U"the text area", U"textarea"},
      {U"click", U"the button", U"button"},      {U"type", U"the text box", nullptr},
      {U"type", U"the field", nullptr},          {U"type", U"a text field", nullptr},
  };
  for (const Case& c : cases) {
    Choice got = model.choose(*step(c.action, c.target), true);
    if (c.tag) {
      ASSERT_TRUE(got.result->at(U"resolved").truthy()) << u8(c.target) << " "
                                                        << u8(get_text_or_null(*got.result, U"why"));
      EXPECT_EQ(get_text_or_null(*got.result->at(U"element").record(), U"tag"), c.tag) << u8(c.target);
    } else {
      EXPECT_TRUE(got.result->contains(U"ambiguous")) << u8(c.target);
    }
  }
  // A field of its own: the text box is that one.
  PageModel one(list_of({area, execute}), list_of({}));
  Choice got = one.choose(*step(U"type", U"the text box"), true);
  ASSERT_TRUE(got.result->at(U"resolved").truthy());
  EXPECT_EQ(get_text_or_null(*got.result, U"why"), U"the only textbox on the page");
}

TEST(PageModel, ARefusalNamesEachCandidateByAWordOfItsRowNotASeparator) {
  // A table's tab "Drop", and a column row "id ... Rename | Drop".
  RecordPtr tab = control(U"a", U"Drop", box(1195, 74, 70, 40), U"/html[1]/body[1]/ul[1]/li[7]/a[1]");
  RecordPtr export_tab = control(U"a", U"Export", box(1100, 74, 80, 40), U"/html[1]/body[1]/ul[1]/li[6]/a[1]");
  RecordPtr rename = control(U"a", U"Rename", box(1013, 327, 55, 15), U"/html[1]/body[1]/table[1]/tr[1]/td[5]/a[1]");
  RecordPtr drop = control(U"a", U"Drop", box(1080, 327, 32, 15), U"/html[1]/body[1]/table[1]/tr[1]/td[5]/a[2]");
  RecordPtr column = caption(U"id", box(233, 327, 20, 15), U"/html[1]/body[1]/table[1]/tr[1]/td[1]");
  RecordPtr bar = caption(U"|", box(1072, 327, 4, 15), U"/html[1]/body[1]/table[1]/tr[1]/td[5]");
  PageModel model(list_of({tab, export_tab, rename, drop}), list_of({column, bar}));
  Choice got = model.choose(*step(U"click", U"Drop"), true);
  const Value* listed = got.result->find(U"ambiguous");
  ASSERT_TRUE(listed && listed->is_list() && listed->as_list()->size() == 2);
  EXPECT_EQ(get_text_or_null(*(*listed->as_list())[1].record(), U"caption"), U"id");
}

TEST(PageModel, ARefusalNamesNoLabelFoundByPositionAsWhatAnElementReads) {
  // A table row: a checkbox whose label found by position is the heading
  // above the table, then Alice and Paris.
  RecordPtr check = control(U"input", U"", box(10, 136, 13, 13), U"/html[1]/body[1]/table[1]/tbody[1]/tr[3]/td[1]/input[1]");
  check->at(U"attributes").record()->set(U"type", Value(Text(U"checkbox")));
  check->at(U"attributes").record()->set(U"_label", Value(Text(U"Stock")));
  PageModel model(list_of({check}),
                  list_of({caption(U"Stock", box(8, 20, 1264, 28), U"/html[1]/body[1]/h2[1]"),
                           caption(U"Alice", box(100, 136, 40, 15), U"/html[1]/body[1]/table[1]/tbody[1]/tr[3]/td[2]"),
                           caption(U"Paris", box(300, 136, 40, 15), U"/html[1]/body[1]/table[1]/tbody[1]/tr[3]/td[3]")}));
  Choice got = model.choose(*step(U"click", U"Paris left of Alice"), true);
  EXPECT_EQ(get_text_or_null(*got.result, U"why"),
            U"nothing that reads 'paris' stands there; the element there, input (checkbox), shows no words");
}

TEST(PageModel, AnEditorNamedByWhatItEdits) {
  auto field = [](TextView tag, TextView label, TextView holds, int n) {
    RecordPtr c = control(tag, holds, box(0, n * 40.0, 200, 20), U"/html[1]/body[1]/" + Text(tag) + U"[" +
                                                                     Text(1, U'0' + n) + U"]");
    if (!label.empty()) c->at(U"attributes").record()->set(U"_label", Value(Text(label)));
    return c;
  };
  RecordPtr sql = field(U"textarea", U"Custom SQL query", U"", 1);
  RecordPtr run = field(U"button", U"", U"Run SQL", 2);
  RecordPtr notes = field(U"textarea", U"Notes", U"", 3);
  RecordPtr private_notes = field(U"textarea", U"Private notes", U"", 4);
  RecordPtr query = field(U"textarea", U"Query", U"select sql", 5);
  struct Case {
    std::vector<RecordPtr> page;
    const char32_t* target;
    const Record* want;  // the element chosen; null when not resolved
    bool ambiguous;
  };
  const Case cases[] = {
      {{run, sql}, U"SQL editor", sql.get(), false},
      {{run, sql}, U"SQL code editor", sql.get(), false},
      {{notes, private_notes}, U"notes editor", nullptr, true},
      {{run, sql}, U"code editor", nullptr, false},      // no words left to name it
      {{run, sql}, U"editor", nullptr, false},
      {{query}, U"SQL editor", nullptr, false},          // what it holds is no name
      {{run}, U"SQL editor", nullptr, false},            // a button takes no typing
  };
  for (const Case& c : cases) {
    List dom;
    for (const RecordPtr& r : c.page) dom.push_back(Value(r));
    PageModel model(std::make_shared<List>(dom), list_of({}));
    Choice got = model.choose(*step(U"type", c.target), true);
    EXPECT_EQ(got.result->at(U"resolved").truthy(), c.want != nullptr) << u8(c.target);
    if (c.want) EXPECT_EQ(got.result->at(U"element").as_record().get(), c.want) << u8(c.target);
    EXPECT_EQ(got.result->contains(U"ambiguous"), c.ambiguous) << u8(c.target);
  }
}

TEST(PageModel, MalformedInstructionsUnwind) {
  PageModel empty(nullptr, nullptr);
  EXPECT_NO_THROW(empty.choose(*step(U"click", U"x")));
  auto bad_target = make_record({{U"action", U"click"}, {U"target", Value(std::int64_t{3})}});
  EXPECT_THROW(empty.choose(*bad_target), TypeError);
}

// Text runs as the page script gives them: one per text node, with its own
// box; a term of a definition list and its definition share a number.
RecordPtr run(TextView text, double x, double y, double w, const char* pair = nullptr, std::int64_t n = 0) {
  RecordPtr r = make_record({{U"text", Text(text)},
                             {U"tag", U"span"},
                             {U"xpath", U"/html[1]/body[1]/p[1]"},
                             {U"bounding_box", Value(box(x, y, w, 20))}});
  if (pair && pair[0] == 't') r->set(U"term", Value(n));
  if (pair && pair[0] != 't') r->set(U"defines", Value(n));
  return r;
}

TEST(PageModel, TheWordTabNamesATab) {
  RecordPtr tab = control(U"button", U"Security", box(80, 0, 70, 20), U"/html/body/div/button[2]");
  tab->at(U"attributes").record()->set(U"role", Value(Text(U"tab")));
  RecordPtr plain = control(U"button", U"Billing", box(160, 0, 70, 20), U"/html/body/div/button[3]");
  PageModel model(list_of({control(U"button", U"General", box(0, 0, 70, 20), U"/html/body/div/button[1]"),
                           tab, plain}),
                  list_of({}));
  struct Case {
    const char32_t* target;
    const char* want;  // the xpath chosen, or null when nothing is
  } cases[] = {
      {U"Security tab", "/html/body/div/button[2]"},
      {U"the tab Security", "/html/body/div/button[2]"},
      {U"Billing tab", nullptr},  // a button, but no tab
      {U"tab", nullptr},          // the word alone is what it looks for
  };
  for (const Case& c : cases) {
    Choice got = model.choose(*step(U"click", c.target), true);
    if (!c.want) {
      EXPECT_FALSE(got.result->at(U"resolved").truthy()) << u8(c.target);
      continue;
    }
    ASSERT_TRUE(got.result->at(U"resolved").truthy()) << u8(c.target);
    EXPECT_EQ(u8(got.result->at(U"element").record()->at(U"xpath").as_text()), c.want);
  }
}

TEST(PageModel, TextsReadingTakesWholeVisibleTextsTheInnermostOfAlike) {
  RecordPtr hidden = caption(U"Account", box(0, 90, 60, 20), U"/html/body/p[2]");
  hidden->set(U"is_visible", Value(false));
  const ListPtr texts = list_of({
      caption(U"Account", box(0, 0, 300, 20), U"/html/body/div[1]"),
      caption(U"ACCOUNT \u25BE", box(0, 0, 60, 20), U"/html/body/div[1]/span[1]"),  // inside the div
      caption(U"Account settings", box(0, 30, 120, 20), U"/html/body/p[1]"),        // more words
      hidden,
      caption(U"Account", box(0, 60, 60, 20), U"/html/body/div[2]/span[1]"),
  });
  struct Case {
    const char32_t* target;
    std::vector<std::string> want;  // the xpaths found, in order
  } cases[] = {
      {U"Account", {"/html/body/div[1]/span[1]", "/html/body/div[2]/span[1]"}},
      {U"account link", {}},  // a link is no text
      {U"Account settings", {"/html/body/p[1]"}},
      {U"settings", {}},
      {U"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    const ListPtr found = texts_reading(*texts, c.target);
    for (const Value& v : found->items) got.push_back(u8(v.record()->at(U"xpath").as_text()));
    EXPECT_EQ(got, c.want) << u8(c.target);
  }
}

TEST(PageModel, BesideCaptionReadsTheValueNextToACaptionRun) {
  struct Case {
    const char* name;
    ListPtr runs;
    const char32_t* target;
    const char32_t* want;  // the value read; nullptr: no answer (no caption run)
  } cases[] = {
      {"in a sentence", list_of({run(U"Total", 0, 0, 40), run(U"$10", 45, 0, 30)}), U"right of Total", U"$10"},
      {"caption read as a person", list_of({run(U"TOTAL:", 0, 0, 40), run(U"$10", 45, 0, 30)}),
       U"right of the total", U"$10"},
      {"nearest of several", list_of({run(U"Total", 0, 0, 40), run(U"far", 300, 0, 30), run(U"$10", 45, 0, 30)}),
       U"right of Total", U"$10"},
      {"below in its column", list_of({run(U"Total", 0, 0, 40), run(U"$10", 10, 30, 30), run(U"x", 200, 30, 9)}),
       U"below Total", U"$10"},
      {"a term's definition to its right", list_of({run(U"Total", 0, 0, 40, "t", 0), run(U"$10", 40, 30, 30, "d", 0)}),
       U"right of Total", U"$10"},
      {"the definition of this term", list_of({run(U"Tax", 0, 0, 40, "t", 0), run(U"$2", 40, 30, 30, "d", 0),
                                               run(U"Total", 0, 60, 40, "t", 1), run(U"$10", 40, 90, 30, "d", 1)}),
       U"below Total", U"$10"},
      {"the same value twice", list_of({run(U"Total", 0, 0, 40), run(U"$10", 45, 0, 30),
                                        run(U"Total", 0, 50, 40), run(U"$10", 45, 50, 30)}),
       U"right of Total", U"$10"},
      {"a caption only inside a run", list_of({run(U"Total due", 0, 0, 70), run(U"$10", 75, 0, 30)}),
       U"right of Total", nullptr},
      {"no direction", list_of({run(U"Total", 0, 0, 40), run(U"$10", 45, 0, 30)}), U"Total", nullptr},
  };
  for (const Case& c : cases) {
    RecordPtr r = beside_caption(*c.runs, c.target, U"$10");
    if (!c.want) {
      EXPECT_EQ(r, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(u8(r->at(U"extracted").as_text()), u8(c.want)) << c.name;
    EXPECT_TRUE(r->at(U"verified").truthy()) << c.name;
  }
}

TEST(PageModel, BesideCaptionRefusesACaptionWithTwoValues) {
  ListPtr runs = list_of({run(U"Total", 0, 0, 40), run(U"$10", 45, 0, 30),
                          run(U"Total", 0, 50, 40), run(U"$12", 45, 50, 30)});
  RecordPtr r = beside_caption(*runs, U"right of Total", U"$10");
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->at(U"refused").truthy());
  EXPECT_FALSE(r->at(U"resolved").truthy());
  EXPECT_NE(u8(r->at(U"why").as_text()).find("'$10', '$12'"), std::string::npos);
  // Nothing in the direction: resolved, not verified, and says so.
  RecordPtr none = beside_caption(*list_of({run(U"Total", 0, 0, 40)}), U"left of Total", U"$10");
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->at(U"verified").truthy());
  EXPECT_EQ(u8(none->at(U"state").as_record()->at(U"actual").as_text()), "no element left of 'Total'");
  // Runs of the wrong shape are errors, not guesses.
  EXPECT_THROW(beside_caption(*list_of({make_record({{U"text", U"Total"}})}), U"right of Total", U""), KeyError);
}

}  // namespace
}  // namespace qv::model
