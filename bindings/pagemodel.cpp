// pagemodel: the agent's page model seen from Python. A survey of the page
// is kept here in C++; a step's choice is made on it and only the chosen
// element comes back as a dict.
#include <nanobind/nanobind.h>

#include <optional>

#include "agent/stepgrammar.hpp"
#include "common/vocabulary.hpp"
#include "model/pagemodel.hpp"
#include "pypage.hpp"
#include "record_caster.hpp"

namespace nb = nanobind;
namespace qb = qv::browser;
namespace qm = qv::model;
using namespace qvb;
using namespace qvb::page;

NB_MODULE(pagemodel, m) {
  register_errors();
  m.doc() = "The agent's page model: one survey kept in C++, and the choice of an element on it.";
  // Each script is built by the engine and stored once at import as a str constant, so Python code
  // can run the same text on the page that the C++ survey itself uses.
  m.attr("UNCHANGED_JS") = text_to_py(qb::unchanged_since_survey_js());
  m.attr("BOXES_MOVING_JS") = text_to_py(qb::boxes_moving_js());
  m.attr("HELD_NODE_JS") = text_to_py(qb::held_node_js());
  m.attr("DOCUMENT_LOADED_JS") = text_to_py(qb::document_loaded_js());
  m.attr("FIELD_VALUE_JS") = text_to_py(qb::field_value_js());
  m.attr("CHECKED_STATE_JS") = text_to_py(qb::checked_state_js());
  m.attr("TEXT_RUNS_JS") = text_to_py(qb::text_runs_js());
  m.attr("CONTROL_STATE_JS") = text_to_py(qb::control_state_js());
  m.attr("HELD_CONTROL_STATE_JS") = text_to_py(qb::held_control_state_js());
  m.attr("HELD_CHECKED_STATE_JS") = text_to_py(qb::held_checked_state_js());
  m.attr("HELD_CHOSEN_STATE_JS") = text_to_py(qb::held_chosen_state_js());
  m.attr("MARK_BOXES_JS") = text_to_py(qb::mark_boxes_js());
  m.attr("HELD_SURVEY_JS") = text_to_py(qb::held_survey_js());
  m.attr("SURVEY_ENGINE_JS") = text_to_py(qb::survey_engine_js());
  // ORDINAL_WORDS maps rank to word only for entries with the grammar flag set; if two such
  // entries share a rank, the later one in kOrdinals wins.
  nb::dict ordinal_words;
  for (const auto& o : qv::vocabulary::kOrdinals)
    if (o.grammar) ordinal_words[nb::int_(o.rank)] = text_to_py(o.word);
  m.attr("ORDINAL_WORDS") = ordinal_words;
  nb::dict ordinals;
  // ORDINALS takes every entry whatever its grammar flag, so it can hold more words than
  // ORDINAL_WORDS writes back; a word listed twice keeps its last rank.
  for (const auto& o : qv::vocabulary::kOrdinals) ordinals[text_to_py(o.word)] = nb::int_(o.rank);
  m.attr("ORDINALS") = ordinals;
  nb::list relation_phrases;
  // A list rather than a set, so Python sees the phrases in the vocabulary's own order.
  for (const auto& r : qv::vocabulary::kRelations) relation_phrases.append(text_to_py(r.phrase));
  m.attr("RELATION_PHRASES") = relation_phrases;

  m.def(
      "target_as_written",
      [](nb::handle step) -> nb::object {
        // One Converter per call: its caches of converted objects and keys live only until this
        // lambda returns.
        Converter c;
        // The argument is declared with .none() so that None reaches text_arg, which reports any
        // non-str, None included, under the argument's own name.
        qv::Text text = c.text_arg(step, "step");
        std::optional<qv::Text> written;
        // The parse's own result is dropped; only the written target is kept. A parse failure
        // propagates as the docstring's ValueError.
        qv::stepgrammar::InstructionParser().parse_as_written(text, &written);
        if (!written) return nb::none();
        return text_to_py(*written);
      },
      nb::arg("step").none(),
      "The step's target words as written, before leading stop words were taken off "
      "(\"click A\" -> \"A\"); None when the step has no such target. ValueError as parse.");

  m.def("is_relational", [](nb::handle target) {
    Converter c;
    return qm::is_relational(c.text_arg(target, "target"));
  }, nb::arg("target").none(), "Whether a target names a relation to another element.");

  m.def(
      "beside_caption",
      [](nb::handle runs, nb::handle target, nb::handle expected) -> nb::object {
        Converter c;
        // The whole runs list is converted into qv values. This Converter remembers each dict it
        // converted for the to_py call below.
        qv::ListPtr list = c.list_arg(runs, "runs");
        qv::RecordPtr r = qm::beside_caption(*list, c.text_arg(target, "target"),
                                             c.text_arg(expected, "expected"));
        if (!r) return nb::none();
        // The same Converter built the run records, so a record taken from runs comes back as the
        // caller's own dict, not a copy.
        return c.to_py(qv::Value(r));
      },
      nb::arg("runs").none(), nb::arg("target").none(), nb::arg("expected").none() = "",
      "A spatial text target answered from the page's text runs (TEXT_RUNS_JS) when no "
      "element reads its caption: the text strategy's result for the value beside the "
      "caption, a refusal ('refused', 'why') when the caption stands more than once with "
      "different values, or None when no run reads the caption.");

  m.def(
      "reads_as_value",
      [](nb::handle expected, nb::handle actual) {
        Converter c;
        return qm::reads_as_value(c.text_arg(expected, "expected"), c.text_arg(actual, "actual"));
      },
      nb::arg("expected").none(), nb::arg("actual").none(),
      "Whether the text shown beside a caption reads as the value a step expects: one stands "
      "in the other as whole words and numbers, after the text strategy's normalising.");

  m.def(
      "runs_leading_to",
      [](nb::handle runs, nb::handle target, nb::handle key) {
        Converter c;
        qv::ListPtr list = c.list_arg(runs, "runs");
        // As in beside_caption, runs in the result come back as the very dicts the caller passed
        // in, because one Converter does both directions.
        return c.to_py(qv::Value(qm::runs_leading_to(*list, c.text_arg(target, "target"),
                                                     c.text_arg(key, "key"))));
      },
      nb::arg("runs").none(), nb::arg("target").none(), nb::arg("key").none(),
      "Of the text runs (TEXT_RUNS_JS), those whose path under key ('clickable': the "
      "summary, tab, menu item or option they stand in; 'select': the select their label "
      "names) leads somewhere and that read as the target does, one per element led to.");

  nb::class_<qm::PageModel>(m, "PageModel", "What one survey of the page saw, kept for the steps.")
      .def_static(
          "survey",
          [](nb::object page) {
            // The page handle is only borrowed for this call; the model keeps converted values,
            // not the Python page.
            PyPage p(page);
            PyHost host;
            // One script that also leaves the surveyed nodes and a change
            // watch in the page (unless QUELVAR_SURVEY=reference).
            qb::DomParser parser(p, host, survey_mode(qb::SurveyMode::held));
            // The structured binding takes the interactable and text descriptor lists from one
            // extraction.
            auto [dom, texts] = parser.extract_interactable_elements();
            // These parser accessors are read only after extract_interactable_elements has run on
            // this same parser, so they describe the same survey as dom and texts.
            return qm::PageModel(dom, texts, parser.control_names(), parser.base_url(),
                                 parser.select_options(), parser.scroll());
          },
          nb::arg("page").none(),
          "Survey the page (as DOMParser.extract_interactable_elements) into a model.")
      .def_prop_ro("dom_elements",
                   [](const qm::PageModel& self) { return list_to_py(self.dom_elements()); },
                   "The interactable descriptors, as new dicts.")
      .def_prop_ro("text_elements",
                   [](const qm::PageModel& self) { return list_to_py(self.text_elements()); },
                   "The text descriptors, as new dicts.")
      .def_prop_ro("control_names",
                   [](const qm::PageModel& self) {
                     // One entry per dom element, so index i here matches index i of dom_elements.
                     nb::list out;
                     for (const qv::Value& v : self.dom_elements()->items) {
                       // An item that is not a record gets None instead of being skipped, which
                       // keeps the two lists aligned.
                       const qv::Text* name = v.is_record() ? self.control_name(*v.as_record()) : nullptr;
                       if (name) out.append(text_to_py(*name));
                       else out.append(nb::none());
                     }
                     return out;
                   },
                   "The name the page gives each interactable descriptor (aria-labelledby, "
                   "aria-label, its labels, ...), None where the survey read none; in the order "
                   "of dom_elements.")
      .def_prop_ro("counts",
                   [](const qm::PageModel& self) {
                     // Sizes of the stored lists, read without converting any descriptor.
                     return nb::make_tuple(self.dom_elements()->size(),
                                           self.text_elements()->size());
                   },
                   "(interactable, text) descriptor counts.")
      .def(
          "select_options",
          [](const qm::PageModel& self, nb::handle path) -> nb::object {
            Converter c;
            // The pointer refers into the model. This Converter converted no lists, so to_py
            // builds new lists on every call.
            const qv::Value* options = self.select_options(c.text_arg(path, "path"));
            return options ? c.to_py(*options) : nb::none();
          },
          nb::arg("path").none(),
          "The options, as [label, value, text] lists, of the select this survey saw at `path` "
          "(a descriptor's xpath); None when it saw none there, or two, or surveyed another way.")
      .def(
          "texts_reading",
          [](const qm::PageModel& self, nb::handle target) {
            Converter c;
            return list_to_py(self.texts_reading(c.text_arg(target, "target")));
          },
          nb::arg("target").none(),
          "The visible text descriptors that read as the target does, whole (as a person "
          "reads, case folded, type words dropped); of texts inside one another, the "
          "innermost. New dicts, in document order.")
      .def(
          "with_text_runs",
          [](const qm::PageModel& self, nb::handle runs) {
            Converter c;
            // Returns a new PageModel; self is left as it was.
            return self.with_text_runs(*c.list_arg(runs, "runs"));
          },
          nb::arg("runs").none(),
          "The same page with the text runs (TEXT_RUNS_JS) after its text elements, so that a "
          "caption that is no element of its own can anchor a relation. A new model.")
      .def(
          "within",
          [](const qm::PageModel& self, nb::handle paths) {
            Converter c;
            std::vector<qv::Text> wanted;
            // Every item must be a str, checked one by one. The first other item raises TypeError,
            // and nothing is narrowed.
            for (const qv::Value& v : c.list_arg(paths, "paths")->items) {
              if (!v.is_text()) throw nb::type_error("paths: expected a list of str");
              wanted.push_back(v.as_text());
            }
            return self.within(wanted);
          },
          nb::arg("paths").none(),
          "The same page narrowed to the elements at or under any of the document paths "
          "(descriptors' xpath), so that a step can name one inside a part of the page. A new "
          "model.")
      .def(
          "choose",
          [](qm::PageModel& self, nb::handle parsed_instruction, bool strict) {
            Converter c;
            qv::RecordPtr instr = c.record_arg(parsed_instruction, "parsed_instruction");
            // choose takes a non-const model, so the binding passes self by mutable reference.
            qm::Choice choice = self.choose(*instr, strict);
            // The candidates stay here: their number is what a step reports.
            qv::Record slim;
            // chosen points into choice.result and stays valid while that record lives, which is
            // through the whole rebuild below.
            const qv::Value* chosen = choice.result->find(U"element");
            // The record is copied key by key in its own order, with candidates replaced in place
            // by candidate_count and runners_up.
            for (const auto& [key, value] : choice.result->items) {
              if (key == U"candidates") {
                // A candidates value that is not a list counts as 0 and yields an empty
                // runners_up.
                slim.items.emplace_back(U"candidate_count",
                                        qv::Value(static_cast<std::int64_t>(
                                            value.is_list() ? value.as_list()->size() : 0)));
                // The next few after the chosen one, for the record's "why".
                auto runners = qv::make_list();
                // This takes the first three candidates other than the chosen one, in list order.
                // With candidates [A, B, C, D, E] and C chosen, runners_up is [A, B, D].
                if (value.is_list())
                  for (const qv::Value& c : value.as_list()->items) {
                    // The check comes before the append, so the list stops at exactly three.
                    if (runners->size() == 3) break;
                    // The chosen one is skipped by record identity (the same shared record), not
                    // by equal content; an equal copy would still be listed.
                    if (chosen && c.is_record() && chosen->is_record() &&
                        c.as_record() == chosen->as_record())
                      continue;
                    runners->push_back(c);
                  }
                slim.items.emplace_back(U"runners_up", qv::Value(runners));
              } else {
                // Every other key and value passes through unchanged.
                slim.items.emplace_back(key, value);
              }
            }
            // (the name the page gives the chosen one, for a failure to name it by)
            if (chosen && chosen->is_record())
              if (const qv::Text* name = self.control_name(*chosen->as_record()))
                slim.items.emplace_back(U"element_name", qv::Value(*name));
            // slim is a new record, so it converts into a new dict. The strategy name comes back
            // as the tuple's second item.
            return nb::make_tuple(c.to_py(qv::Value(std::make_shared<qv::Record>(std::move(slim)))),
                                  text_to_py(choice.strategy));
          },
          nb::arg("parsed_instruction").none(), nb::arg("strict") = false,
          "Choose the element a parsed instruction names: (result, strategy). The result is "
          "the strategy's, with the number of candidates under 'candidate_count' and the next "
          "three after the chosen one under 'runners_up' in place of the list, and the name the "
          "page gives the chosen one (control_names) under 'element_name'. With strict, an acting step whose text match has several candidates "
          "is refused: 'why' says so and 'ambiguous' lists them ({element, ordinal, caption}).");
}
