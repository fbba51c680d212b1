// pagesurvey: the page survey over Playwright's synchronous Page.
//
// The engine asks an abstract page; here that page is the Python object the
// caller gave (Playwright's Page and its ElementHandles, or anything that
// answers the same calls). Playwright's sync API belongs to the thread that
// made it, so every page call runs on the caller's thread with the GIL held.
// A Python exception from a page call travels through the engine as
// qv::PageError holding the exception itself, and comes out as that very
// object unless the survey drops the element it concerned.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "browser/pagesurvey.hpp"
#include "common/text.hpp"
#include "pypage.hpp"
#include "record_caster.hpp"

namespace nb = nanobind;
namespace qb = qv::browser;
using namespace qvb;

namespace {

using namespace qvb::page;

struct PyDomParser {
  nb::object page;
};

// One survey call: the engine's parser over this object's page.
struct Survey {
  PyPage page;
  PyHost host;
  qb::DomParser parser;
  explicit Survey(const PyDomParser& self)
      : page(self.page), parser(page, host, survey_mode(qb::SurveyMode::fast)) {}
};

nb::list texts_to_py(const std::vector<qv::Text>& items) {
  nb::list out;
  for (const qv::Text& t : items) out.append(text_to_py(t));
  return out;
}

}  // namespace

NB_MODULE(pagesurvey, m) {
  register_errors();
  m.doc() = "Survey of a live page: interactable and text element descriptors.";

  m.attr("_NATIVE_TAGS") = texts_to_py(qb::native_tags());
  m.attr("_ARIA_ROLES") = texts_to_py(qb::aria_roles());
  m.attr("INTERACTABLE_SELECTOR") = text_to_py(qb::interactable_selector());
  m.attr("CAPTURED_ATTRIBUTES") = texts_to_py(qb::captured_attributes());
  m.attr("_XPATH_JS") = text_to_py(qb::xpath_js());
  m.attr("_CUSTOM_INPUT_SELECTOR") = text_to_py(qb::custom_input_selector());
  m.attr("_TEXT_TAGS") = texts_to_py(qb::text_tags());
  m.attr("TEXT_SELECTOR") = text_to_py(qb::text_selector());

  m.def(
      "_is_custom_input",
      [](nb::handle tag, nb::handle classes) {
        Converter c;
        qv::Text t = c.text_arg(tag, "tag");
        std::optional<qv::Text> cls;
        if (!classes.is_none()) cls = c.text_arg(classes, "classes");
        return qb::is_custom_input(t, cls);
      },
      nb::arg("tag").none(), nb::arg("classes").none(),
      "Return True if a non-native element looks like an editable field by class name.");

  nb::class_<PyDomParser>(m, "DOMParser",
                          "Queries the page DOM and returns structured, interactable element "
                          "descriptors.")
      .def(nb::init<nb::object>(), nb::arg("page").none())
      .def_rw("page", &PyDomParser::page)
      .def(
          "extract_interactable_elements",
          [](const PyDomParser& self) {
            Survey s(self);
            auto [elements, texts] = s.parser.extract_interactable_elements();
            return nb::make_tuple(list_to_py(elements), list_to_py(texts));
          },
          "Return all visible, interactable elements (buttons, inputs, links, selects, "
          "textareas).")
      .def(
          "extract_text_elements",
          [](const PyDomParser& self) { return list_to_py(Survey(self).parser.extract_text_elements()); },
          "Return all visible elements that carry readable text content.")
      .def(
          "_get_field_label",
          [](const PyDomParser& self, nb::handle handle) {
            Survey s(self);
            PyElement element(handle);
            return text_to_py(s.parser.get_field_label(element));
          },
          nb::arg("handle").none(), "Compute the accessible label for an input-like element.")
      .def(
          "_extract_custom_inputs",
          [](const PyDomParser& self) { return list_to_py(Survey(self).parser.extract_custom_inputs()); },
          "Extract non-native editable fields identified by class naming conventions.")
      .def(
          "_extract_cursor_pointer_elements",
          [](const PyDomParser& self) {
            return list_to_py(Survey(self).parser.extract_cursor_pointer_elements());
          },
          "Extract custom clickable elements identified by cursor:pointer CSS.")
      .def(
          "_collect_label_candidates",
          [](const PyDomParser& self) {
            return list_to_py(Survey(self).parser.collect_label_candidates());
          },
          "Extract heading, label, and short-text div/span elements for spatial label lookup.")
      .def(
          "_assign_spatial_labels",
          [](const PyDomParser&, nb::handle elements, nb::handle candidates) {
            Converter c;
            qv::ListPtr els = c.list_arg(elements, "elements");
            qv::ListPtr cands = c.list_arg(candidates, "candidates");
            // Each label goes into the caller's own dict as soon as it is found.
            nb::str key = text_to_py(U"_label");
            qb::assign_spatial_labels(*els, *cands, [&](std::size_t i, const qv::Value& label) {
              nb::handle element = PyList_GET_ITEM(elements.ptr(), static_cast<Py_ssize_t>(i));
              nb::object attrs = element[text_to_py(U"attributes")];
              attrs[key] = c.to_py(label);
            });
          },
          nb::arg("elements").none(), nb::arg("candidates").none(),
          "Attach the nearest above-element heading/label to each element as _label.")
      .def_static(
          "_dedup_text_elements",
          [](nb::handle elements) {
            Converter c;
            qv::ListPtr els = c.list_arg(elements, "elements");
            qv::ListPtr kept;
            {
              nb::gil_scoped_release release;
              kept = qb::dedup_text_elements(*els);
            }
            return nb::borrow<nb::list>(c.to_py(qv::Value(kept)));
          },
          nb::arg("elements").none(), "Eliminate container elements that only aggregate child text.")
      .def(
          "_save_snapshot",
          [](const PyDomParser& self, nb::handle elements, nb::handle text_elements) {
            Converter c;
            qv::ListPtr els = c.list_arg(elements, "elements");
            qv::ListPtr texts = c.list_arg(text_elements, "text_elements");
            Survey(self).parser.save_snapshot(*els, *texts);
          },
          nb::arg("elements").none(), nb::arg("text_elements").none(),
          "Save interactable and text elements to a timestamped JSON file in data/logs/.");
}
