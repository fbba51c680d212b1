/*
 * Converts between Python objects and the engine's qv values, and turns engine exceptions into
 * Python ones. A Converter is one conversion session. from_py records each list and dict it
 * converts, so a repeated object becomes one shared value. to_py on the same Converter hands back
 * the caller's original object for any value it built. Objects outside the JSON-like types pass
 * through as Foreign tokens that the Converter keeps alive and returns as the same object.
 * register_errors must run before any engine call so that engine exceptions surface as Python's
 * TypeError, ValueError, KeyError, OSError or the page's own exception.
 */
#include "record_caster.hpp"

#include <cerrno>

#include "common/errors.hpp"

namespace qvb {

// The PyUnicode macros do not check their argument, so callers first check for an exact str. The
// string's canonical storage is read directly, and each code unit is widened into the text.
qv::Text text_from_py(nb::handle h) {
  PyObject* o = h.ptr();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
  const void* data = PyUnicode_DATA(o);
  // (each kind widened in one pass, into a text made at its size)
  switch (PyUnicode_KIND(o)) {
    case PyUnicode_1BYTE_KIND: {
      const auto* p = static_cast<const Py_UCS1*>(data);
      return qv::Text(p, p + n);
    }
    case PyUnicode_2BYTE_KIND: {
      const auto* p = static_cast<const Py_UCS2*>(data);
      return qv::Text(p, p + n);
    }
    // Any kind other than 1 or 2 bytes is read as 4-byte code points.
    default: {
      const auto* p = static_cast<const Py_UCS4*>(data);
      return qv::Text(p, p + n);
    }
  }
}

// The text's units are handed over as 4-byte code points, and Python chooses the narrowest storage
// that fits them.
nb::str text_to_py(qv::TextView t) {
  PyObject* o = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, t.data(),
                                          static_cast<Py_ssize_t>(t.size()));
  if (!o) throw nb::python_error();
  return nb::steal<nb::str>(o);
}

std::string kind_name(nb::handle h) { return Py_TYPE(h.ptr())->tp_name; }

// This runs only when a cycle was seen. Clearing the items of every converted list and record
// breaks the shared ownership loops, so that, for example, a dict containing itself does not keep
// its Record alive forever.
Converter::~Converter() {
  if (!cyclic_) return;
  // Break reference cycles among the records and lists we created.
  for (auto& kv : records_in_) kv.second->items.clear();
  for (auto& kv : lists_in_) kv.second->items.clear();
}

qv::Value Converter::from_py(nb::handle h) { return convert(h, 0); }

// Types are tested by exact identity, so subclasses of int, float, str, list or dict fall through
// to Foreign.
qv::Value Converter::convert(nb::handle h, int depth) {
  PyObject* o = h.ptr();
  if (o == Py_None) return qv::Value();
  if (o == Py_True) return qv::Value(true);
  if (o == Py_False) return qv::Value(false);
  PyTypeObject* t = Py_TYPE(o);
  if (t == &PyLong_Type) {
    int overflow = 0;
    // Values that fit a long long stay Int. Larger ones keep their exact decimal digits and an
    // approximate double: 2**64 keeps "18446744073709551616" with approx 1.8446744073709552e19,
    // while 10**400 overflows the double, the error is cleared, and approx stays +HUGE_VAL.
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow) return qv::Value(static_cast<std::int64_t>(v));
    qv::BigInt big;
    nb::object s = nb::steal(PyObject_Str(o));
    if (!s.is_valid()) throw nb::python_error();
    const char* digits = PyUnicode_AsUTF8(s.ptr());
    if (!digits) throw nb::python_error();
    big.decimal = digits;
    big.approx = overflow > 0 ? HUGE_VAL : -HUGE_VAL;
    double d = PyLong_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) PyErr_Clear();
    else big.approx = d;
    return qv::Value(std::move(big));
  }
  if (t == &PyFloat_Type) return qv::Value(PyFloat_AS_DOUBLE(o));
  if (t == &PyUnicode_Type) return qv::Value(text_from_py(h));
  if (t == &PyList_Type || t == &PyDict_Type) {
    if (t == &PyList_Type) {
      // A list met again becomes the same shared value. If it is still on stack_ (its own
      // ancestor), the structure is cyclic. The same list appearing twice side by side is shared
      // but not cyclic.
      if (auto it = lists_in_.find(o); it != lists_in_.end()) {
        for (PyObject* s : stack_)
          if (s == o) cyclic_ = true;
        return qv::Value(it->second);
      }
    } else if (auto it = records_in_.find(o); it != records_in_.end()) {
      for (PyObject* s : stack_)
        if (s == o) cyclic_ = true;
      return qv::Value(it->second);
    }
    if (depth >= kMaxDepth)
      throw qv::ValueError("nesting too deep: more than " + std::to_string(kMaxDepth) +
                           " levels of lists and dicts");
    stack_.push_back(o);
    // The guard pops stack_ even when a nested conversion throws.
    struct Pop {
      std::vector<PyObject*>& s;
      ~Pop() { s.pop_back(); }
    } pop{stack_};
    if (t == &PyList_Type) {
      auto list = qv::make_list();
      // The list is registered before its children are converted, so a child that refers back to
      // it finds it instead of recursing forever.
      lists_in_.emplace(o, list);
      // The strong reference keeps the object alive for the session, so its address, the key of
      // lists_in_, cannot be reused by another object.
      origin_.emplace(list.get(), nb::borrow(h));
      // The list may change size under us only through our own callbacks,
      // which never run Python code; read the length each step regardless.
      list->items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(o)));
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
        list->items.push_back(convert(PyList_GET_ITEM(o, i), depth + 1));
      return qv::Value(list);
    }
    auto rec = qv::make_record();
    records_in_.emplace(o, rec);
    origin_.emplace(rec.get(), nb::borrow(h));
    rec->items.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o, &pos, &k, &v)) {
      // Only exact-str keys are kept; entries with any other key are dropped silently.
      if (Py_TYPE(k) != &PyUnicode_Type) continue;
      rec->items.emplace_back(qv::Key::known(text_from_py(k)), convert(v, depth + 1));
    }
    return qv::Value(rec);
  }
  // The object is kept alive under its address, which is also the Foreign token that build looks
  // up later.
  keep_.emplace(o, nb::borrow(h));
  return qv::Value(qv::Foreign{kind_name(h), o});
}

nb::object Converter::to_py(const qv::Value& v) {
  // Building thousands of dicts would run the cycle collector over and over
  // while none of them can be garbage yet; it runs once afterwards.
  struct NoCollection {
    // PyGC_Disable returns whether collection was enabled, so the guard re-enables it only if it
    // was on before.
    int was = PyGC_Disable();
    ~NoCollection() {
      if (was) PyGC_Enable();
    }
  } no_collection;
  return build(v);
}

nb::str Converter::key_to_py(qv::TextView key) {
  // Records repeat a handful of short keys: one str each, hashed once.
  if (key.size() > 24) return text_to_py(key);
  for (const auto& [text, str] : keys_)
    if (text == key) return str;
  nb::str made = text_to_py(key);
  if (keys_.size() < 64) keys_.emplace_back(key, made);
  return made;
}

nb::object Converter::build(const qv::Value& v) {
  switch (v.kind()) {
    case qv::Kind::Null: return nb::none();
    case qv::Kind::Bool: return nb::bool_(v.as_bool());
    case qv::Kind::Int: return nb::int_(v.as_int64());
    case qv::Kind::BigInt: {
      PyObject* o = PyLong_FromString(v.as_big_int().decimal.c_str(), nullptr, 10);
      if (!o) throw nb::python_error();
      return nb::steal(o);
    }
    case qv::Kind::Real: return nb::float_(v.as_real());
    case qv::Kind::Text: return text_to_py(v.as_text());
    case qv::Kind::List: {
      const qv::List* l = v.as_list().get();
      // A list this Converter made from a Python list returns that original object as it is, not
      // rebuilt from the value.
      if (auto it = origin_.find(l); it != origin_.end()) return it->second;
      nb::object out = nb::steal(PyList_New(static_cast<Py_ssize_t>(l->items.size())));
      if (!out.is_valid()) throw nb::python_error();
      for (std::size_t i = 0; i < l->items.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), build(l->items[i]).release().ptr());
      return out;
    }
    case qv::Kind::Record: {
      const qv::Record* r = v.as_record().get();
      if (auto it = origin_.find(r); it != origin_.end()) return it->second;
      nb::dict out;
      for (const auto& kv : r->items) {
        nb::str key = key_to_py(kv.first);
        nb::object value = build(kv.second);
        // PyDict_SetItem does not steal references. A key repeated in a record keeps its last
        // value.
        if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
      }
      return out;
    }
    case qv::Kind::Foreign: {
      const void* token = v.as_foreign().token;
      // A Foreign token that this Converter did not create comes back as None.
      if (auto it = keep_.find(token); it != keep_.end()) return it->second;
      return nb::none();
    }
  }
  return nb::none();
}

qv::ListPtr Converter::list_arg(nb::handle h, const char* name) {
  // Only an exact list passes; a list subclass is rejected with the argument's name.
  if (Py_TYPE(h.ptr()) != &PyList_Type) qv::throw_argument_type(name, "list", kind_name(h));
  return from_py(h).as_list();
}

qv::ListPtr Converter::optional_list_arg(nb::handle h, const char* name) {
  if (h.is_none()) return nullptr;
  return list_arg(h, name);
}

qv::RecordPtr Converter::record_arg(nb::handle h, const char* name) {
  if (Py_TYPE(h.ptr()) != &PyDict_Type) qv::throw_argument_type(name, "dict", kind_name(h));
  return from_py(h).as_record();
}

qv::Text Converter::text_arg(nb::handle h, const char* name) {
  if (Py_TYPE(h.ptr()) != &PyUnicode_Type) qv::throw_argument_type(name, "str", kind_name(h));
  return text_from_py(h);
}

void register_errors() {
  // Exceptions that match none of the catches escape the lambda, which nanobind takes as not
  // handled here and passes on to its other translators.
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const qv::PageError& e) {
      if (e.payload) {
        // The payload is the original Python exception (see the page binding).
        auto* err = static_cast<nb::python_error*>(e.payload.get());
        // This sets the stored Python exception as the current error, so Python sees the very
        // exception object that the page call raised.
        err->restore();
      } else {
        PyErr_SetString(PyExc_RuntimeError, e.what());
      }
    } catch (const qv::TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const qv::ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const qv::KeyError& e) {
      nb::str key = text_to_py(e.key);
      PyErr_SetObject(PyExc_KeyError, key.ptr());
    } catch (const qv::OSError& e) {
      // Calling OSError with an errno lets Python pick the matching subclass, such as
      // FileNotFoundError, and that subclass's type is what gets raised. If the call fails, its
      // own error stays set.
      nb::object exc = nb::steal(PyObject_CallFunction(
          PyExc_OSError, "isO", e.errnum, std::strerror(e.errnum),
          nb::str(e.filename.c_str(), e.filename.size()).ptr()));
      if (exc.is_valid()) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    }
  });
}

}  // namespace qvb
