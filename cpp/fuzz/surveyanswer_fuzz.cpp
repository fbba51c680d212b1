// A survey script's answer as a page could make it (a page can replace
// what the script calls): reading it gives each source's handles or a
// ValueError, nothing else; a recorded element answers each question the
// rules ask, or says the script did not gather it, or refuses the answer's
// kind, or refuses an inner text as the page would (outside HTML). The
// held document's reader likewise.
#include "browser/pagesurvey.hpp"
#include "browser/pagesurvey_recorded.hpp"

using namespace qv;
namespace br = qv::browser;

namespace {

struct PlainHandle : br::ElementHandle {
  bool is_visible() override { return true; }
  bool is_enabled() override { return true; }
  std::optional<Text> inner_text() override { return Text(U"x"); }
  std::optional<Text> get_attribute(TextView) override { return std::nullopt; }
  Value bounding_box() override { return Value(); }
  Value evaluate(TextView) override { return Value(); }
};

// Two handles for every selector, so a flagged element is filled in or
// the source is asked again, by how many the answer names.
struct TwoElementPage : br::Page {
  std::vector<br::HandlePtr> query_selector_all(TextView) override {
    return {std::make_shared<PlainHandle>(), std::make_shared<PlainHandle>()};
  }
  br::HandlePtr query_selector(TextView) override { return nullptr; }
  Value evaluate(TextView) override { return Value(); }
  Text url() override { return U"about:blank"; }
};

template <class F>
void allowed(F&& f) {
  try {
    f();
  } catch (const TypeError&) {
  } catch (const ValueError&) {
  } catch (const br::MissingAnswer&) {
  }
}

void ask_everything(br::ElementHandle& h) {
  allowed([&] { h.is_visible(); });
  allowed([&] { h.is_enabled(); });
  allowed([&] {
    try {
      h.inner_text();
    } catch (const PageError&) {
    }
  });
  allowed([&] { h.get_attribute(U"id"); });
  allowed([&] { h.bounding_box(); });
  for (TextView script : {TextView(br::kTagNameJs), TextView(br::xpath_js()),
                          TextView(br::kDataAttributesJs), TextView(br::kDirectTextJs),
                          TextView(br::kPreviousSiblingLabelJs), TextView(br::kEarlierChildLabelJs)})
    allowed([&] { h.evaluate(script); });
  if (auto* recorded = dynamic_cast<br::RecordedElement*>(&h)) {
    allowed([&] { recorded->first_match_text(U"#a"); });
    allowed([&] { recorded->first_match_text(U"label[for=\"a\"]"); });
    recorded->name();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes as code points: the reader's grammar is all below 0x80.
  Text text(data, data + size);
  TwoElementPage page;
  try {
    br::SourceHandles got = br::recorded_handles(page, br::kAllSources, Value(text));
    for (auto& source : got)
      if (source)
        for (const br::HandlePtr& h : *source) ask_everything(*h);
  } catch (const ValueError&) {
  }
  try {
    br::read_object_streaming(text, U"a", [](std::span<Value>, bool) {});
  } catch (const ValueError&) {
  }
  return 0;
}
