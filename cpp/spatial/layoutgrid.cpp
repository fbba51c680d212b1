/*
 * Turns element descriptors into a flat list of entry records with positions, types and searchable
 * text. placement keeps descriptors that have a non-empty bounding_box and sorts them top to
 * bottom, then left to right. It then numbers them with a global index and a 1-based order within
 * each type. entries builds one record per place. Text-only descriptors are flagged is_anchor_only
 * and typed "text". build runs both steps with no filter.
 */
#include "spatial/layoutgrid.hpp"

#include <algorithm>
#include <unordered_map>

#include "common/text.hpp"

namespace qv::layoutgrid {

namespace {

const Record* attributes_of(const Record& element) { return get_record(element, U"attributes"); }

Text attribute(const Record* attrs, TextView key) { return attrs ? get_text(*attrs, key) : Text(); }

// As attribute(), without a copy (a view of the record's own text).
TextView attribute_view(const Record* attrs, TextView key) {
  const Value* v = attrs ? attrs->find(key) : nullptr;
  return v ? TextView(v->text()) : TextView();
}

// The text under `key` as get_text reads it, without a copy.
TextView text_view(const Record& el, TextView key) {
  const Value* v = el.find(key);
  return v ? TextView(v->text()) : TextView();
}

// A box value as a number, 0 when absent.
Value box_number(const Record& box, TextView key) {
  // Absent keys count as 0, and a non-number raises a TypeError. The Value is returned as is, so
  // integers stay integers.
  const Value* v = box.find(key);
  if (!v) return Value(0);
  (void)v->number();  // TypeError for anything that is not a number
  return *v;
}

// Joins the non-empty text, _label, aria-label, placeholder and name values with spaces. For
// example, text "Go" with aria-label "Search" gives "Go Search".
Text searchable_of(const Record& el) {
  const Record* attrs = attributes_of(el);
  Text parts[] = {get_text(el, U"text"), attribute(attrs, U"_label"),
                  attribute(attrs, U"aria-label"), attribute(attrs, U"placeholder"),
                  attribute(attrs, U"name")};
  std::vector<Text> kept;
  for (auto& p : parts)
    if (!p.empty()) kept.push_back(std::move(p));
  return Text(text::strip(text::join(kept, U" ")));
}

// The normalised type as a view: of the descriptor's own texts or of the
// table, valid while both live.
TextView element_type_view(const Record& el) {
  // Precedence: a known role wins, then input of type submit, button or reset becomes button, then
  // the tag table, and otherwise the raw tag. So <a role="button"> is button, <textarea> is input,
  // and <div> stays div.
  const TextView tag = text_view(el, U"tag");
  const Record* attrs = attributes_of(el);
  const TextView role = attribute_view(attrs, U"role");
  const TextView input_type = attribute_view(attrs, U"type");
  if (role == U"button" || role == U"link" || role == U"textbox" || role == U"combobox")
    return role;
  if (tag == U"input" && (input_type == U"submit" || input_type == U"button" || input_type == U"reset"))
    return U"button";
  for (const auto& [t, type] : tag_to_type())
    if (t == tag) return type;
  return tag;
}

Text element_type_of(const Record& el) { return Text(element_type_view(el)); }

// The box of a descriptor that has one to place, else nullptr.
const Record* placed_box(const Value& descriptor) {
  // A null or empty bounding_box means the descriptor is not placed and gets no entry.
  const RecordPtr& el = descriptor.record();
  const Value* box = el->find(U"bounding_box");
  if (!box || box->is_null()) return nullptr;
  const RecordPtr& bbox = box->record();
  return bbox->empty() ? nullptr : bbox.get();
}

// The entry of one placed descriptor, of normalised type `type`.
RecordPtr entry_of(const Value& descriptor, const Record& bbox, bool anchor_only, Text type) {
  const RecordPtr& el = descriptor.record();
  Text text = get_text(*el, U"text");
  Text label = attribute(attributes_of(*el), U"_label");
  // Anchor-only entries search by their text alone and are always enabled.
  Text search = anchor_only ? text : searchable_of(*el);
  Value enabled(true);
  if (!anchor_only)
    if (const Value* v = el->find(U"is_enabled")) enabled = *v;

  auto entry = make_record();
  entry->items.reserve(11);
  // Slot order matters: entries() overwrites index at slot kIndex (0) and order_in_type at slot
  // kOrder (8).
  entry->items.emplace_back(U"index", Value(0));
  entry->items.emplace_back(U"tag", Value(get_text(*el, U"tag")));
  entry->items.emplace_back(U"element_type", Value(std::move(type)));
  entry->items.emplace_back(U"text", Value(std::move(text)));
  entry->items.emplace_back(U"label", Value(std::move(label)));
  entry->items.emplace_back(U"searchable", Value(std::move(search)));
  entry->items.emplace_back(U"is_enabled", std::move(enabled));
  entry->items.emplace_back(U"is_anchor_only", Value(anchor_only));
  entry->items.emplace_back(U"order_in_type", Value(0));
  entry->items.emplace_back(U"position", Value(position(bbox)));
  entry->items.emplace_back(U"element", descriptor);
  return entry;
}

// Slots of the keys entries() fills in from the placement.
constexpr std::size_t kIndex = 0, kOrder = 8;

}  // namespace

const std::vector<std::pair<Text, Text>>& tag_to_type() {
  static const std::vector<std::pair<Text, Text>> table = {
      {U"a", U"link"}, {U"button", U"button"}, {U"input", U"input"},
      {U"select", U"select"}, {U"textarea", U"input"}};
  return table;
}

Text element_type(const Value& element) { return element_type_of(*element.record()); }

Text searchable(const Value& element) { return searchable_of(*element.record()); }

RecordPtr position(const Record& bounding_box) {
  // Missing box keys count as 0. cx and cy are reals: x 10 and width 30 give cx 25.0 and x2 40.
  Value x = box_number(bounding_box, U"x"), y = box_number(bounding_box, U"y");
  Value w = box_number(bounding_box, U"width"), h = box_number(bounding_box, U"height");
  Value cx = add_numbers(x, Value(w.number() / 2.0));
  Value cy = add_numbers(y, Value(h.number() / 2.0));
  Value x2 = add_numbers(x, w), y2 = add_numbers(y, h);
  auto pos = make_record();
  pos->items.reserve(8);
  pos->items.emplace_back(U"x", std::move(x));
  pos->items.emplace_back(U"y", std::move(y));
  pos->items.emplace_back(U"w", std::move(w));
  pos->items.emplace_back(U"h", std::move(h));
  pos->items.emplace_back(U"cx", std::move(cx));
  pos->items.emplace_back(U"cy", std::move(cy));
  pos->items.emplace_back(U"x2", std::move(x2));
  pos->items.emplace_back(U"y2", std::move(y2));
  return pos;
}

std::vector<Place> placement(const List& dom_elements, const List& text_elements) {
  // Static because each Place keeps a pointer to its y and x values.
  static const Value kZero(0);
  std::vector<Place> placed;
  placed.reserve(dom_elements.size() + text_elements.size());
  auto place = [&](const Value& d, bool anchor_only) {
    const Record* box = placed_box(d);
    if (!box) return;
    const Value* x = box->find(U"x");
    const Value* y = box->find(U"y");
    // Only x and y are checked here, so a non-number fails now rather than inside the sort
    // comparator.
    if (x) (void)x->number();  // TypeError for anything that is not a number
    if (y) (void)y->number();
    // Each Place points into the descriptor lists and their records, so those must outlive the
    // result.
    placed.push_back({&d, box, anchor_only, 0, 0,
                      anchor_only ? TextView(U"text") : element_type_view(*d.record()),
                      y ? y : &kZero, x ? x : &kZero});
  };
  for (const Value& d : dom_elements.items) place(d, false);
  for (const Value& d : text_elements.items) place(d, true);
  // The sort is stable, so boxes with equal y and x keep input order, with DOM elements before
  // text elements.
  std::stable_sort(placed.begin(), placed.end(), [](const Place& a, const Place& b) {
    int c = compare_numbers(*a.y, *b.y);
    if (c != 0) return c < 0;
    return compare_numbers(*a.x, *b.x) < 0;
  });
  std::unordered_map<TextView, std::int64_t> seen;
  std::int64_t i = 0;
  for (Place& p : placed) {
    p.index = i++;
    // For example, three buttons get 1, 2, 3 in reading order; all text elements share the type
    // "text".
    p.order_in_type = ++seen[p.type];
  }
  return placed;
}

ListPtr entries(const std::vector<Place>& placed, const Keep& keep) {
  auto out = make_list();
  if (!keep) out->items.reserve(placed.size());
  for (const Place& p : placed) {
    // The filter runs after numbering, so kept entries keep their full-placement index and
    // order_in_type, with gaps where others were dropped.
    if (keep && !keep(*p.descriptor->record(), p.anchor_only)) continue;
    RecordPtr e = entry_of(*p.descriptor, *p.box, p.anchor_only, Text(p.type));
    e->items[kIndex].second = Value(p.index);
    e->items[kOrder].second = Value(p.order_in_type);
    out->push_back(Value(std::move(e)));
  }
  return out;
}

// Returns top and bottom edges as doubles, with missing keys counting as 0.
std::pair<double, double> vertical_extent(const Record& bounding_box) {
  const Value y = box_number(bounding_box, U"y"), h = box_number(bounding_box, U"height");
  return {y.number(), add_numbers(y, h).number()};
}

ListPtr build(const List& dom_elements, const List& text_elements) {
  return entries(placement(dom_elements, text_elements), nullptr);
}

}  // namespace qv::layoutgrid
