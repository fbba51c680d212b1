// The survey's pure steps over random descriptors and page answers:
// wrapper removal, spatial labels, label candidates, pointer-cursor
// descriptors and the per-element drop rules. Only a result or a
// kind/value/key error; wrapper removal keeps a subsequence of the same
// records, and a spatial label is only ever appended under `_label`.
#include <unordered_set>

#include "browser/pagesurvey.hpp"
#include "fuzz/fuzz_values.hpp"

using namespace qv;
namespace br = qv::browser;

namespace {

Value deep_copy(const Value& v) {
  if (v.is_record()) {
    auto r = make_record();
    for (const auto& [k, x] : v.as_record()->items) r->items.emplace_back(k, deep_copy(x));
    return Value(r);
  }
  if (v.is_list()) {
    auto l = make_list();
    for (const Value& x : v.as_list()->items) l->push_back(deep_copy(x));
    return Value(l);
  }
  return v;
}

// Which of the allowed errors `f` raised: 0 for none.
template <class F>
int error_kind(F&& f) {
  try {
    f();
  } catch (const TypeError&) {
    return 1;
  } catch (const ValueError&) {
    return 2;
  } catch (const KeyError&) {
    return 3;
  }
  return 0;
}

double num(const Record& d, TextView k) { return d.at(U"bounding_box").record()->at(k).number(); }

// Wrapper removal by comparing every pair: what the grid must give.
std::vector<const Record*> kept_by_every_pair(const List& in) {
  std::vector<const Record*> kept;
  for (const Value& dv : in.items) {
    const Record& d = *dv.record();
    bool dominated = false;
    if (!get_truthy(d, U"has_direct_text", false)) {
      for (const Value& ov : in.items) {
        const Record& o = *ov.record();
        if (&o == &d) continue;
        double dx = num(d, U"x"), dy = num(d, U"y"), dw = num(d, U"width"), dh = num(d, U"height");
        double ox = num(o, U"x"), oy = num(o, U"y"), ow = num(o, U"width"), oh = num(o, U"height");
        if (!(ow * oh < dw * dh)) continue;
        if (!(dx < ox + ow && dx + dw > ox && dy < oy + oh && dy + dh > oy)) continue;
        if (d.at(U"text").text().find(o.at(U"text").text()) != Text::npos) {
          dominated = true;
          break;
        }
      }
    }
    if (!dominated) kept.push_back(&d);
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider f(data, size);
  fuzz::Gen g(f);

  ListPtr texts = g.descriptors(true, 12);
  QV_FUZZ_ALLOWED({
    ListPtr kept = br::dedup_text_elements(*texts);
    std::size_t j = 0;
    for (const Value& v : kept->items) {
      while (j < texts->size() && (*texts)[j].as_record() != v.as_record()) ++j;
      QV_FUZZ_CHECK(j < texts->size());  // same records, input order
      ++j;
    }
    // the very records comparing every pair keeps
    std::vector<const Record*> have;
    for (const Value& v : kept->items) have.push_back(v.as_record().get());
    QV_FUZZ_CHECK(have == kept_by_every_pair(*texts));
  });

  // Label candidates as the survey makes them, then any list at all.
  auto candidates = make_list();
  std::size_t n = f.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < n && f.remaining_bytes(); ++i) {
    std::optional<Text> inner;
    if (!g.odd()) inner = g.known_text();
    QV_FUZZ_ALLOWED({
      RecordPtr c = br::label_candidate(inner, g.box());
      if (c) {
        QV_FUZZ_CHECK(c->at(U"text").as_text().size() <= 60 && !c->at(U"text").as_text().empty());
        candidates->push_back(Value(c));
      }
    });
    if (g.odd()) candidates->push_back(g.any(2));
  }
  ListPtr dom = g.descriptors(false, 8);
  std::vector<std::size_t> sizes;
  std::vector<bool> had_label;
  for (const Value& d : dom->items) {
    const Value* a = d.is_record() ? d.as_record()->find(U"attributes") : nullptr;
    sizes.push_back(a && a->is_record() ? a->as_record()->size() : 0);
    had_label.push_back(a && a->is_record() && a->as_record()->find(U"_label"));
  }
  // All at once as one element at a time: the same labels, the same error.
  ListPtr one_by_one = deep_copy(Value(dom)).as_list();
  std::vector<std::size_t> stored_one, stored_all;
  int failed_one = error_kind([&] {
    for (std::size_t i = 0; i < one_by_one->size(); ++i) {
      const RecordPtr& e = (*one_by_one)[i].record();
      if (const Value* label = br::spatial_label(*e, *candidates)) {
        e->at(U"attributes").record()->set(U"_label", *label);
        stored_one.push_back(i);
      }
    }
  });
  int failed_all = error_kind([&] {
    br::assign_spatial_labels(*deep_copy(Value(dom)).as_list(), *candidates,
                              [&](std::size_t i, const Value&) { stored_all.push_back(i); });
  });
  QV_FUZZ_CHECK(failed_one == failed_all && stored_one == stored_all);
  QV_FUZZ_ALLOWED(br::assign_spatial_labels(*dom, *candidates, [&](std::size_t i, const Value& label) {
    const Record& attrs = *(*dom)[i].as_record()->at(U"attributes").as_record();
    // A new key is appended; an empty `_label` already there is replaced
    // in its place, as a dict assignment does.
    if (had_label[i]) {
      QV_FUZZ_CHECK(attrs.size() == sizes[i] && attrs.find(U"_label")->is_text() &&
                    attrs.find(U"_label")->as_text() == label.as_text());
    } else {
      QV_FUZZ_CHECK(attrs.size() == sizes[i] + 1 && attrs.items.back().first == U"_label");
    }
    QV_FUZZ_CHECK(label.is_text() && !label.as_text().empty());
  }));

  // The pointer-cursor script's answer: records of its shape, or anything.
  auto script = make_list();
  std::size_t m = f.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < m && f.remaining_bytes(); ++i) {
    auto r = make_record();
    g.field(*r, U"xpath", Value(g.xpath()));
    g.field(*r, U"text", Value(g.known_text()));
    if (f.ConsumeBool()) g.field(*r, U"cls", Value(g.text(2)));
    if (f.ConsumeBool()) g.field(*r, U"aria", Value(g.text(2)));
    for (TextView k : {U"x", U"y", U"w", U"h"}) g.field(*r, k, g.number());
    script->push_back(g.odd() ? g.any(1) : Value(r));
  }
  QV_FUZZ_ALLOWED({
    ListPtr out = br::pointer_descriptors(g.odd() ? g.any(2) : Value(script));
    std::unordered_set<Text> paths;
    for (const Value& v : out->items)
      QV_FUZZ_CHECK(paths.insert(v.as_record()->at(U"xpath").as_text()).second);
  });

  QV_FUZZ_ALLOWED(br::box_has_area(g.odd() ? g.any(2) : g.box()));
  QV_FUZZ_ALLOWED(br::box_present(g.any(2)));
  std::optional<Text> cls;
  if (f.ConsumeBool()) cls = g.text(3);
  br::is_custom_input(g.text(1), cls);
  QV_FUZZ_ALLOWED({
    RecordPtr attrs = make_record({{U"id", Value(g.text(1))}});
    br::merge_data_attributes(*attrs, g.any(2));
  });
  return 0;
}
