#include "model/pagemodel.hpp"

#include <algorithm>
#include <cctype>

#include "common/text.hpp"
#include "common/vocabulary.hpp"
#include "spatial/gridlocator.hpp"
#include "spatial/layoutgrid.hpp"
#include "strategies/textlocator.hpp"

namespace qv::model {

namespace {

bool word_char(char32_t c) { return c == U'_' || !(text::is_space(c) || (c < 128 && !std::isalnum(static_cast<int>(c)))); }

// `needle` at `at` in `hay` with no word character on either side.
bool whole_word_at(TextView hay, std::size_t at, std::size_t len) {
  if (at > 0 && word_char(hay[at - 1])) return false;
  const std::size_t end = at + len;
  return end >= hay.size() || !word_char(hay[end]);
}

bool contains_words(TextView hay, TextView needle) {
  for (std::size_t at = hay.find(needle); at != TextView::npos; at = hay.find(needle, at + 1))
    if (whole_word_at(hay, at, needle.size())) return true;
  return false;
}

}  // namespace

bool is_text_action(TextView action) {
  static const TextView kText[] = {U"find_text",           U"find_exact_text",
                                   U"verify_text_present", U"verify_text_visible",
                                   U"verify_spatial_text", U"extract_text_spatial"};
  return std::find(std::begin(kText), std::end(kText), action) != std::end(kText);
}

bool is_state_action(TextView action) {
  return action == U"verify_present" || action == U"verify_visible" ||
         action == U"verify_enabled" || action == U"verify_disabled";
}

bool is_relational(TextView target) {
  const Text lower = text::lower(target);
  for (const auto& r : vocabulary::kRelations)
    if (contains_words(lower, r.phrase)) return true;
  return false;
}

Text layout_target(TextView target, std::int64_t ordinal) {
  if (ordinal <= 1) return Text(target);
  const Text lower = text::lower(target);
  const std::vector<TextView> words = text::split(lower);
  for (const auto& o : vocabulary::kOrdinals)
    if (std::find(words.begin(), words.end(), o.word) != words.end()) return Text(target);
  for (const auto& o : vocabulary::kOrdinals)
    if (o.rank == ordinal) return Text(o.word) + U" " + Text(target);
  return Text(target);
}

RecordPtr state_result(TextView action, const Record& layout_result) {
  const Value& element = layout_result.at(U"element");
  const Record& el = *element.record();
  const bool visible = get_truthy(el, U"is_visible", false);
  const bool enabled = get_truthy(el, U"is_enabled", false);
  bool verified = true;
  if (action == U"verify_visible") verified = visible;
  if (action == U"verify_enabled") verified = enabled;
  if (action == U"verify_disabled") verified = !enabled;
  const Value* candidates = layout_result.find(U"candidates");
  return make_record({{U"resolved", Value(true)},
                      {U"verified", Value(verified)},
                      {U"confidence", Value(1.0)},
                      {U"element", element},
                      {U"state", Value(make_record({{U"present", Value(true)},
                                                    {U"visible", Value(visible)},
                                                    {U"enabled", Value(enabled)}}))},
                      {U"candidates", candidates ? *candidates : Value(make_list())}});
}

PageModel::PageModel(ListPtr dom_elements, ListPtr text_elements)
    : dom_(dom_elements ? std::move(dom_elements) : make_list()),
      text_(text_elements ? std::move(text_elements) : make_list()) {}

const ListPtr& PageModel::matrix() {
  if (!matrix_) matrix_ = layoutgrid::build(*dom_, *text_);
  return matrix_;
}

Choice PageModel::choose(const Record& instr) {
  const Text action = get_text(instr, U"action");
  const Text target = get_text_or_null(instr, U"target");
  const textlocator::DOMStrategy text_strategy;
  auto by_text = [&] { return text_strategy.resolve(instr, dom_, text_); };
  if (is_text_action(action)) return {by_text(), U"text"};

  auto by_layout = [&] {
    const Value* o = instr.find(U"ordinal");
    const std::int64_t ordinal = o ? textlocator::ordinal_value(*o) : 1;
    RecordPtr r = gridlocator::MatrixResolver(matrix()).resolve(
        *make_record({{U"target", Value(layout_target(target, ordinal))}}));
    if (is_state_action(action) && r->at(U"resolved").truthy()) r = state_result(action, *r);
    return r;
  };
  const Value* literal = instr.find(U"_literal_target");
  if (literal && literal->truthy()) return {by_text(), U"text"};

  const bool layout_first = is_relational(target);
  Choice first{layout_first ? by_layout() : by_text(), layout_first ? U"spatial" : U"text"};
  if (first.result->at(U"resolved").truthy()) return first;
  Choice second{layout_first ? by_text() : by_layout(), layout_first ? U"text" : U"spatial"};
  if (second.result->at(U"resolved").truthy()) return second;
  return first;
}

}  // namespace qv::model
