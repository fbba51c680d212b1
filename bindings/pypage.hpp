// The survey's abstract page over a Python page object (Playwright's sync
// Page and its ElementHandles, or anything that answers the same calls),
// shared by the modules that survey. Playwright's sync API belongs to the
// thread that made it, so every page call runs on the caller's thread with
// the GIL held. A Python exception from a page call travels through the
// engine as qv::PageError holding the exception itself.
#pragma once

#include <nanobind/nanobind.h>

#include "browser/pagesurvey.hpp"
#include "record_caster.hpp"

namespace qvb::page {

namespace nb = nanobind;
namespace qb = qv::browser;

// Exceptions that are not Exception (KeyboardInterrupt, SystemExit) must
// never be taken for one element's failure.
[[noreturn]] inline void throw_page_error(nb::python_error& e) {
  bool abort = !e.matches(PyExc_Exception);
  std::string what = e.what();
  auto payload = std::make_shared<nb::python_error>(std::move(e));
  if (abort) throw qb::PageAbort(what, payload);
  throw qv::PageError(what, payload);
}

template <class F>
inline auto page_call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (nb::python_error& e) {
    throw_page_error(e);
  }
}

inline qv::Value to_value(nb::handle h) {
  Converter c;
  return c.from_py(h);
}

// A page answer that must be a text, or None.
inline std::optional<qv::Text> optional_text(nb::handle h) {
  if (h.is_none()) return std::nullopt;
  if (!PyUnicode_CheckExact(h.ptr())) qv::throw_expected("str", kind_name(h));
  return text_from_py(h);
}

inline bool truth(nb::handle h) {
  int r = PyObject_IsTrue(h.ptr());
  if (r < 0) throw nb::python_error();
  return r != 0;
}

class PyElement : public qb::ElementHandle {
 public:
  explicit PyElement(nb::handle h) : h_(nb::borrow(h)) {}
  nb::handle object() const { return h_; }

  bool is_visible() override {
    return page_call([&] { return truth(h_.attr("is_visible")()); });
  }
  bool is_enabled() override {
    return page_call([&] { return truth(h_.attr("is_enabled")()); });
  }
  std::optional<qv::Text> inner_text() override {
    nb::object r = page_call([&] { return h_.attr("inner_text")(); });
    return optional_text(r);
  }
  std::optional<qv::Text> get_attribute(qv::TextView name) override {
    nb::object r = page_call([&] { return h_.attr("get_attribute")(text_to_py(name)); });
    return optional_text(r);
  }
  qv::Value bounding_box() override {
    return to_value(page_call([&] { return h_.attr("bounding_box")(); }));
  }
  qv::Value evaluate(qv::TextView script) override {
    return to_value(page_call([&] { return h_.attr("evaluate")(text_to_py(script)); }));
  }

 private:
  nb::object h_;
};

class PyPage : public qb::Page {
 public:
  explicit PyPage(nb::handle p) : p_(p) {}

  std::vector<qb::HandlePtr> query_selector_all(qv::TextView selector) override {
    return page_call([&] {
      std::vector<qb::HandlePtr> out;
      nb::object found = p_.attr("query_selector_all")(text_to_py(selector));
      for (nb::handle h : found) out.push_back(std::make_shared<PyElement>(h));
      return out;
    });
  }
  qb::HandlePtr query_selector(qv::TextView selector) override {
    nb::object h = page_call([&] { return p_.attr("query_selector")(text_to_py(selector)); });
    if (h.is_none()) return nullptr;
    return std::make_shared<PyElement>(h);
  }
  qv::Value evaluate(qv::TextView script) override {
    return to_value(page_call([&] { return p_.attr("evaluate")(text_to_py(script)); }));
  }
  qv::Value eval_on_selector_all(qv::TextView selector, qv::TextView script) override {
    return to_value(page_call([&] {
      return p_.attr("eval_on_selector_all")(text_to_py(selector), text_to_py(script));
    }));
  }
  qv::Text url() override {
    nb::object u = page_call([&] { return p_.attr("url"); });
    if (!PyUnicode_CheckExact(u.ptr())) qv::throw_expected("str", kind_name(u));
    return text_from_py(u);
  }

 private:
  nb::handle p_;
};

// The settings are read from the Python module at each snapshot, so a
// change made after import (a test's monkeypatch) is seen.
class PyHost : public qb::Host {
 public:
  bool save_snapshots() override { return truth(settings().attr("SAVE_SNAPSHOTS")); }
  qv::Text log_path() override {
    nb::object p = nb::module_::import_("os").attr("fspath")(settings().attr("LOG_PATH"));
    if (!PyUnicode_CheckExact(p.ptr())) qv::throw_expected("str", kind_name(p));
    return text_from_py(p);
  }
  void print_line(qv::TextView line) override {
    nb::module_::import_("builtins").attr("print")(text_to_py(line));
  }

 private:
  static nb::module_ settings() { return nb::module_::import_("quelvar_web.settings"); }
};

// The survey mode: QUELVAR_SURVEY=reference asks the page element by
// element; anything else gathers the answers in one script (`one_script`:
// the documented fast path, or the agent's held one). Read at each survey,
// so a test can switch it.
inline qb::SurveyMode survey_mode(qb::SurveyMode one_script) {
  nb::object v = nb::module_::import_("os").attr("environ").attr("get")("QUELVAR_SURVEY");
  if (PyUnicode_Check(v.ptr()) && text_from_py(v) == U"reference") return qb::SurveyMode::reference;
  return one_script;
}

// A descriptor list as new Python dicts.
inline nb::list list_to_py(const qv::ListPtr& l) {
  Converter c;
  return nb::borrow<nb::list>(c.to_py(qv::Value(l)));
}

}  // namespace qvb::page
