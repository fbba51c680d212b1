// An element whose answers were gathered in one page script: it answers the
// survey's questions from that record instead of asking the page, so the
// per-element rules run unchanged over it.
#pragma once

#include <array>
#include <stdexcept>

#include "browser/pagesurvey.hpp"

namespace qv::browser {

// Thrown when the survey asks a recorded element something its script did
// not gather: a fault of the script, never of the page, so nothing
// swallows it.
struct MissingAnswer : std::logic_error {
  using std::logic_error::logic_error;
};

// The answers a survey script gathered for one element, by question; a
// question the script did not ask (its rules dropped the element first) is
// absent.
struct RecordedAnswers {
  enum Field : unsigned {
    visible, enabled, tag, inner_text, attributes, box, data, path, field_labels,
    direct_text, name, options, kFieldCount
  };
  std::array<Value, kFieldCount> values;
  unsigned present = 0;
  // The box is the page's to give (the script could not give it exactly):
  // asked of a real handle of the element, lent once the survey has one.
  bool box_from_page = false;
  // The page refuses this element's inner text (it is outside HTML).
  bool text_refused = false;

  bool has(Field f) const { return (present >> f) & 1u; }
  void set(Field f, Value v) {
    values[f] = std::move(v);
    present |= 1u << f;
  }
};

class RecordedElement : public ElementHandle {
 public:
  explicit RecordedElement(RecordedAnswers answers) : a_(std::move(answers)) {}
  bool is_visible() override;
  bool is_enabled() override;
  std::optional<Text> inner_text() override;
  std::optional<Text> get_attribute(TextView name) override;
  // One record for every call: the rules only read it, and an element is
  // asked for its box by each source it is in. A box the page must give
  // is asked of the lent handle, once.
  Value bounding_box() override;
  // Whether the box is the page's to give, and no handle is lent yet.
  bool needs_handle() const { return a_.box_from_page && !page_handle_; }
  // The page's own handle of this element, for its box.
  void lend(HandlePtr handle) { page_handle_ = std::move(handle); }
  // Answers only the survey's own scripts.
  Value evaluate(TextView script) override;
  // The inner text (untrimmed) of the page's first match for a field-label
  // selector (rule 2 for "#...", rule 3 otherwise); nullopt for no match.
  std::optional<Text> first_match_text(TextView selector);
  // The agent's name for a control, which the rules do not ask, or nullptr
  // when the script gave none.
  const Value* name() const {
    return a_.has(RecordedAnswers::name) ? &a_.values[RecordedAnswers::name] : nullptr;
  }
  // A select's options as [label, value, text] lists, which the rules do
  // not ask either, or nullptr when the script gave none.
  const Value* options() const {
    return a_.has(RecordedAnswers::options) ? &a_.values[RecordedAnswers::options] : nullptr;
  }

 private:
  const Value& answer(RecordedAnswers::Field f) const;
  RecordedAnswers a_;
  Value box_;  // the box record, once made
  HandlePtr page_handle_;
};

}  // namespace qv::browser
