// The record caster over Python object graphs drawn from the fuzzer's bytes,
// with CPython embedded in the fuzzer (no browser, no extension module).
//
// Each input builds one graph: None, bools, ints (small, 64-bit edges,
// beyond 64 bits, beyond Python's decimal digit limit), floats (NaN with any
// payload, infinities, -0.0), texts of any code points (lone surrogates
// too), bytes, tuples, sets, subclasses of dict/list/int/str/float, plain
// objects, lists and dicts (non-str keys among the str ones), shared
// references to objects built earlier, containers holding themselves or an
// ancestor, and chains of lists and dicts around the nesting limit. Then:
//
// - from_py must succeed, or raise the engine's ValueError exactly where the
//   nesting goes deeper than kMaxDepth (decided in Python, by levels);
// - the Value mirrors the graph: kinds as promised, one Record/List per
//   dict/list, and to_py gives back the very objects (containers and
//   foreign values) and equal scalars (floats bit for bit);
// - an acyclic graph copied into new Records/Lists converts to new dicts
//   and lists equal to the graph with non-str keys dropped, order kept,
//   each held once;
// - the argument helpers give the object's value or the exact TypeError;
// - texts round trip code point by code point;
// - dicts and lists that Python code drops while the converter lives still
//   come back whole, and new ones made at their addresses convert anew;
// - no reference is kept or stolen, and no Python error is left pending.
//
// Python runs with the plain malloc allocator so AddressSanitizer sees every
// Python object: a reference stolen or dropped twice is a use after free.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fuzz/fuzz_values.hpp"
#include "record_caster.hpp"

namespace nb = nanobind;
using qvb::Converter;

#ifndef QV_PYTHON_HOME
#error "QV_PYTHON_HOME: the prefix of the Python whose library this links"
#endif

// The interpreter keeps objects for good (interned strings, type caches,
// free lists), some reachable only through memory LeakSanitizer does not
// scan. Leaks allocated through libpython are the reference-count check's
// business; C++ allocations (records and lists a cycle would keep alive)
// are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython\n"; }

namespace {

#define CHECK QV_FUZZ_CHECK

// Helpers defined in Python once, at start-up.
const char kSetup[] = R"PY(
import collections, struct

LIMIT = 200
HEAPTYPE = 1 << 9

class D(dict): pass
class L(list): pass
class I(int): pass
class S(str): pass
class F(float): pass
class Obj: pass
class Slotted:
    __slots__ = ('a',)
# A kind whose name is longer than a message keeps.
Long = type('\u00d6' * 150 + 'x' * 60, (list,), {})
OD = collections.OrderedDict

def type_name(o):
    # CPython's tp_name: a class made in Python by its bare name, a built-in
    # one outside builtins by its dotted name.
    t = type(o)
    if t.__flags__ & HEAPTYPE or t.__module__ == 'builtins':
        return t.__name__
    return t.__module__ + '.' + t.__name__

def arg_message(name, expected, o):
    return (f"Argument '{name[:200]}' has incorrect type "
            f"(expected {expected}, got {type_name(o)[:200]})")

def from_codes(codes):
    return ''.join(map(chr, codes))

def is_container(o):
    return type(o) is list or type(o) is dict

def seen_by_caster(o):
    if type(o) is list:
        return o
    return [v for k, v in o.items() if type(k) is str]

def ref(o):
    if type(o) is list:
        return [ref(c) for c in o]
    if type(o) is dict:
        return {k: ref(v) for k, v in o.items() if type(k) is str}
    return o

def analyse(x):
    """(must_fail, must_pass, long_int, ref or None, ids of x's containers)

    must_fail: some list/dict is only reachable more than LIMIT levels down.
    must_pass: no chain of distinct lists/dicts can pass LIMIT levels.
    long_int: an int too long for str() is in reach.
    """
    long_int = False
    def scalar(o):
        nonlocal long_int
        if type(o) is int and not long_int:
            try:
                str(o)
            except ValueError:
                long_int = True
    nodes = {}
    deepest = 0
    frontier = []
    if is_container(x):
        nodes[id(x)] = x
        frontier = [x]
    else:
        scalar(x)
    while frontier:
        deepest += 1
        nxt = []
        for o in frontier:
            for c in seen_by_caster(o):
                if is_container(c):
                    if id(c) not in nodes:
                        nodes[id(c)] = c
                        nxt.append(c)
                else:
                    scalar(c)
        frontier = nxt
    # Longest chain, when there is no cycle.
    acyclic = True
    below = {}
    state = {}
    if is_container(x):
        state[id(x)] = 1
        stack = [(x, iter(seen_by_caster(x)))]
        while stack:
            o, it = stack[-1]
            for c in it:
                if not is_container(c):
                    continue
                s = state.get(id(c))
                if s == 1:
                    acyclic = False
                elif s is None:
                    state[id(c)] = 1
                    stack.append((c, iter(seen_by_caster(c))))
                    break
            else:
                stack.pop()
                state[id(o)] = 2
                below[id(o)] = 1 + max((below.get(id(c), 0) for c in seen_by_caster(o)
                                        if is_container(c)), default=0)
    longest = below.get(id(x), 0)
    must_fail = deepest > LIMIT
    must_pass = len(nodes) <= LIMIT or (acyclic and longest <= LIMIT)
    r = ref(x) if acyclic and must_pass and not long_int else None
    return must_fail, must_pass, long_int, r, set(nodes)

def same(a, b, forbidden):
    """a is b's equal in kinds, values, key order and float bits, with
    new lists and dicts, not x's."""
    t = type(a)
    if t is not type(b):
        return False
    if t is float:
        return struct.pack('<d', a) == struct.pack('<d', b)
    if t is list or t is dict:
        if id(a) in forbidden or len(a) != len(b):
            return False
        if t is list:
            return all(same(p, q, forbidden) for p, q in zip(a, b))
        return (list(a) == list(b) and all(type(k) is str for k in a)
                and all(same(a[k], b[k], forbidden) for k in a))
    if t is int or t is str or t is bool or a is None:
        return a == b
    return a is b
)PY";

struct Helpers {
  PyObject *D, *L, *I, *S, *F, *Obj, *Slotted, *Long, *OD;
  PyObject *type_name, *arg_message, *from_codes, *analyse, *same;
  PyObject *int64_min, *int64_max;
};
Helpers py;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "recordcaster_fuzz: %s\n", what);
  if (PyErr_Occurred()) PyErr_Print();
  std::abort();
}

nb::object own(PyObject* o) {
  if (!o) die("a Python call failed");
  return nb::steal(o);
}

nb::object call(PyObject* fn, std::initializer_list<nb::handle> args) {
  nb::object t = own(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t i = 0;
  for (nb::handle a : args) PyTuple_SET_ITEM(t.ptr(), i++, nb::borrow(a).release().ptr());
  return own(PyObject_Call(fn, t.ptr(), nullptr));
}

bool truth(nb::handle h) {
  int r = PyObject_IsTrue(h.ptr());
  if (r < 0) die("truth");
  return r;
}

bool equal(nb::handle a, nb::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (r < 0) die("compare");
  return r;
}

std::string utf8(nb::handle s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!p) die("utf8");
  return std::string(p, static_cast<std::size_t>(n));
}

std::string kind_of(nb::handle o) { return utf8(call(py.type_name, {o})); }

bool exact(nb::handle o, PyTypeObject* t) { return Py_TYPE(o.ptr()) == t; }

// ---- the graph ----------------------------------------------------------

char32_t code_point(FuzzedDataProvider& f) {
  switch (f.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return f.ConsumeIntegralInRange<char32_t>(0x20, 0x7E);
    case 1: return f.ConsumeIntegralInRange<char32_t>(0, 0xFF);
    case 2: return f.ConsumeIntegralInRange<char32_t>(0xD7F0, 0xE010);  // surrogates
    case 3: return f.PickValueInArray<char32_t>({0, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF,
                                                 0x10000, 0x10FFFF, 0x1F600});
    case 4: return f.ConsumeIntegralInRange<char32_t>(0x100, 0xFFFF);
    default: return f.ConsumeIntegralInRange<char32_t>(0, 0x10FFFF);
  }
}

std::u32string code_points(FuzzedDataProvider& f, std::size_t max) {
  std::u32string t;
  std::size_t n = f.ConsumeIntegralInRange<std::size_t>(0, max);
  for (std::size_t i = 0; i < n && f.remaining_bytes(); ++i) t += code_point(f);
  return t;
}

class Graph {
 public:
  explicit Graph(FuzzedDataProvider& f) : f_(f) {}

  // Every object built, each held here too (for the reference counts).
  std::vector<nb::object> made;

  nb::object any(int depth) {
    if (--budget_ < 0 || depth > 6 || !f_.remaining_bytes()) return keep(leaf());
    switch (f_.ConsumeIntegralInRange<int>(0, 13)) {
      case 0:
      case 1:
      case 2: return keep(leaf());
      case 3:
      case 4: return list(depth);
      case 5:
      case 6: return dict(depth);
      case 7: return foreign(depth);
      case 8:
      case 9:
        if (!built_.empty()) return nb::borrow(built_[f_.ConsumeIntegralInRange<std::size_t>(0, built_.size() - 1)]);
        return keep(leaf());
      case 10: return chain();
      default: return keep(leaf());
    }
  }

 private:
  nb::object keep(nb::object o) {
    made.push_back(o);
    built_.push_back(o);
    return o;
  }

  nb::object text() {
    if (f_.ConsumeIntegralInRange<int>(0, 3) == 0) {
      static const char32_t* const kKeys[] = {U"", U"a", U"text", U"\xE9", U"\xD800", U"\U0001F600\xDC00"};
      std::u32string k = f_.PickValueInArray(kKeys);
      return own(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, k.data(), static_cast<Py_ssize_t>(k.size())));
    }
    std::u32string t = code_points(f_, f_.ConsumeBool() ? 6 : 40);
    return own(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, t.data(), static_cast<Py_ssize_t>(t.size())));
  }

  nb::object integer() {
    switch (f_.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: return own(PyLong_FromLong(f_.ConsumeIntegralInRange<long>(-300, 300)));
      case 1: return own(PyLong_FromLongLong(f_.ConsumeIntegral<long long>()));
      case 2: {
        const char* edge = f_.PickValueInArray<const char*>(
            {"9223372036854775807", "9223372036854775808", "-9223372036854775808",
             "-9223372036854775809", "18446744073709551615", "18446744073709551616",
             "-18446744073709551616", "0"});
        return own(PyLong_FromString(edge, nullptr, 10));
      }
      case 3:
      case 4: {
        // Beyond 64 bits: up to 80 random digits.
        std::string digits = f_.ConsumeBool() ? "-" : "";
        std::size_t n = f_.ConsumeIntegralInRange<std::size_t>(1, 80);
        for (std::size_t i = 0; i < n; ++i) digits += static_cast<char>('0' + f_.ConsumeIntegralInRange<int>(0, 9));
        return own(PyLong_FromString(digits.c_str(), nullptr, 10));
      }
      default: {
        // Around Python's limit on decimal digits (4300): 10**k + d.
        long k = f_.PickValueInArray<long>({4299, 4300, 4301, 6000});
        nb::object p = own(PyNumber_Power(own(PyLong_FromLong(10)).ptr(), own(PyLong_FromLong(k)).ptr(), Py_None));
        nb::object d = own(PyLong_FromLong(f_.ConsumeIntegralInRange<long>(-1, 1)));
        nb::object out = own(PyNumber_Add(p.ptr(), d.ptr()));
        if (f_.ConsumeBool()) out = own(PyNumber_Negative(out.ptr()));
        return out;
      }
    }
  }

  nb::object real() {
    double d;
    switch (f_.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: {
        std::uint64_t bits = f_.ConsumeIntegral<std::uint64_t>();
        std::memcpy(&d, &bits, sizeof d);
        break;
      }
      case 1: {
        std::uint64_t bits = f_.PickValueInArray<std::uint64_t>(
            {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull,
             0x7FFFFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
             0x8000000000000000ull, 0x0000000000000001ull, 0x7FEFFFFFFFFFFFFFull});
        std::memcpy(&d, &bits, sizeof d);
        break;
      }
      default: d = f_.ConsumeFloatingPointInRange<double>(-1e6, 1e6);
    }
    return own(PyFloat_FromDouble(d));
  }

  nb::object leaf() {
    switch (f_.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: return nb::none();
      case 1: return nb::bool_(f_.ConsumeBool());
      case 2:
      case 3: return integer();
      case 4: return real();
      default: return text();
    }
  }

  nb::object hashable() {
    switch (f_.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: return nb::none();
      case 1: return integer();
      case 2: return real();
      case 3: return call(py.S, {text()});
      case 4: {
        nb::object t = own(PyTuple_New(2));
        PyTuple_SET_ITEM(t.ptr(), 0, integer().release().ptr());
        PyTuple_SET_ITEM(t.ptr(), 1, text().release().ptr());
        return t;
      }
      default: return text();
    }
  }

  nb::object key() {
    if (f_.ConsumeIntegralInRange<int>(0, 3)) return text();
    return hashable();
  }

  std::size_t count() { return f_.ConsumeIntegralInRange<std::size_t>(0, f_.ConsumeBool() ? 3 : 8); }

  nb::object list(int depth) {
    nb::object l = keep(own(PyList_New(0)));
    std::size_t n = count();
    for (std::size_t i = 0; i < n; ++i)
      if (PyList_Append(l.ptr(), any(depth + 1).ptr())) die("append");
    if (f_.ConsumeIntegralInRange<int>(0, 15) == 0 && PyList_Append(l.ptr(), l.ptr())) die("append");
    return l;
  }

  nb::object dict(int depth) {
    nb::object d = keep(own(PyDict_New()));
    std::size_t n = count();
    for (std::size_t i = 0; i < n; ++i) {
      nb::object k = key();
      if (PyDict_SetItem(d.ptr(), k.ptr(), any(depth + 1).ptr())) die("setitem");
    }
    if (f_.ConsumeIntegralInRange<int>(0, 15) == 0 && PyDict_SetItem(d.ptr(), key().ptr(), d.ptr()))
      die("setitem");
    return d;
  }

  nb::object items(int depth) {
    nb::object l = own(PyList_New(0));
    std::size_t n = count();
    for (std::size_t i = 0; i < n; ++i)
      if (PyList_Append(l.ptr(), any(depth + 1).ptr())) die("append");
    return l;
  }

  nb::object foreign(int depth) {
    switch (f_.ConsumeIntegralInRange<int>(0, 13)) {
      case 0: {
        std::vector<std::uint8_t> b = f_.ConsumeBytes<std::uint8_t>(f_.ConsumeIntegralInRange<std::size_t>(0, 8));
        return keep(own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()),
                                                  static_cast<Py_ssize_t>(b.size()))));
      }
      case 1: return keep(own(PyList_AsTuple(items(depth).ptr())));
      case 2:
      case 3: {
        nb::object s = own(f_.ConsumeBool() ? PySet_New(nullptr) : PyFrozenSet_New(nullptr));
        std::size_t n = count();
        for (std::size_t i = 0; i < n; ++i)
          if (PySet_Add(s.ptr(), hashable().ptr())) die("set add");
        return keep(s);
      }
      case 4: {
        nb::object d = call(py.D, {});
        keep(d);  // may be met again inside itself
        std::size_t n = count();
        for (std::size_t i = 0; i < n; ++i)
          if (PyObject_SetItem(d.ptr(), key().ptr(), any(depth + 1).ptr())) die("setitem");
        return d;
      }
      case 5: return keep(call(py.L, {items(depth)}));
      case 6: return keep(call(py.Long, {items(depth)}));
      case 7: return keep(call(py.I, {integer()}));
      case 8: return keep(call(py.S, {text()}));
      case 9: return keep(call(py.F, {real()}));
      case 10: return keep(call(py.OD, {}));
      case 11: return keep(call(py.Slotted, {}));
      default: return keep(call(py.Obj, {}));
    }
  }

  // Lists and dicts nested around the limit, sometimes with a tuple in the
  // way (the caster does not look inside it).
  nb::object chain() {
    std::size_t n = f_.ConsumeBool() ? f_.ConsumeIntegralInRange<std::size_t>(195, 205)
                                     : f_.ConsumeIntegralInRange<std::size_t>(1, 400);
    std::uint8_t pattern = f_.ConsumeIntegral<std::uint8_t>();
    std::size_t tuple_at = f_.ConsumeIntegralInRange<std::size_t>(0, 1000);
    nb::object inner = leaf();
    for (std::size_t i = 0; i < n; ++i) {
      if (i == tuple_at) {
        nb::object t = own(PyTuple_New(1));
        PyTuple_SET_ITEM(t.ptr(), 0, inner.release().ptr());
        inner = t;
      } else if (pattern >> (i % 8) & 1) {
        nb::object d = own(PyDict_New());
        if (PyDict_SetItemString(d.ptr(), "k", inner.ptr())) die("setitem");
        inner = d;
      } else {
        nb::object l = own(PyList_New(1));
        PyList_SET_ITEM(l.ptr(), 0, inner.release().ptr());
        inner = l;
      }
    }
    return keep(inner);
  }

  FuzzedDataProvider& f_;
  std::vector<nb::handle> built_;  // held by `made`
  int budget_ = 120;
};

// ---- calls and their allowed errors ----------------------------------------

enum class Out { ok, too_deep, type_error, long_int };

// One call: only the engine's ValueError (nesting), TypeError (argument
// helpers) and Python's ValueError for an int too long to write in decimal
// may leave it, and no Python error may be left pending after any of them.
template <class F>
Out guarded(F&& f, std::string* message = nullptr) {
  Out out = Out::ok;
  try {
    f();
  } catch (const qv::ValueError& e) {
    out = Out::too_deep;
    CHECK(std::strstr(e.what(), "nesting too deep"));
  } catch (const qv::TypeError& e) {
    out = Out::type_error;
    if (message) *message = e.what();
  } catch (nb::python_error& e) {
    CHECK(e.matches(PyExc_ValueError));
    out = Out::long_int;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    std::abort();
  }
  CHECK(!PyErr_Occurred());
  return out;
}

struct Analysis {
  bool must_fail, must_pass, long_int;
  nb::object ref;        // None when no comparison is possible
  nb::object forbidden;  // ids of the input's containers
};

Analysis analyse(nb::handle x) {
  nb::object r = call(py.analyse, {x});
  auto item = [&](Py_ssize_t i) { return nb::borrow(PyTuple_GET_ITEM(r.ptr(), i)); };
  return {truth(item(0)), truth(item(1)), truth(item(2)), item(3), item(4)};
}

// What the outcome of converting an object analysed as `a` may be. A
// converter that already converted something may remember a deep container
// from a shallower path, so only a fresh one must fail.
void check_outcome(Out out, const Analysis& a, bool fresh) {
  if (out == Out::too_deep) CHECK(!a.must_pass);
  if (out == Out::long_int) CHECK(a.long_int);
  if (fresh && a.must_fail) CHECK(out == Out::too_deep || (a.long_int && out == Out::long_int));
  if (a.must_pass && !a.long_int) CHECK(out == Out::ok);
}

// Objects the whole interpreter shares (None, small ints, one-character
// strs, ...): their counts move whenever Python code runs anywhere.
bool interpreter_owned(PyObject* o) {
  if (o == Py_None || o == Py_True || o == Py_False) return true;
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(o, &overflow);
    return !overflow && v >= -5 && v <= 256;
  }
  if (PyUnicode_CheckExact(o))
    return PyUnicode_GET_LENGTH(o) == 0 || (PyUnicode_GET_LENGTH(o) == 1 && PyUnicode_READ_CHAR(o, 0) < 256);
  if (PyBytes_CheckExact(o)) return PyBytes_GET_SIZE(o) <= 1;
  if (PyTuple_CheckExact(o)) return PyTuple_GET_SIZE(o) == 0;
  return false;
}

// Reference counts of what the input built, so a reference kept or stolen
// shows.
struct RefCounts {
  std::vector<std::pair<PyObject*, Py_ssize_t>> counts;
  explicit RefCounts(const std::vector<nb::object>& objs) {
    for (const nb::object& o : objs)
      if (!interpreter_owned(o.ptr())) counts.emplace_back(o.ptr(), Py_REFCNT(o.ptr()));
  }
  void check() const {
    for (const auto& [o, n] : counts) {
      if (Py_REFCNT(o) != n) {
        PyObject_Print(o, stderr, 0);
        std::fprintf(stderr, "\nreference count of a %s: %zd before, %zd after\n", Py_TYPE(o)->tp_name,
                     n, Py_REFCNT(o));
        std::abort();
      }
    }
  }
};

// ---- the Value against the object it came from ------------------------------

class Mirror {
 public:
  explicit Mirror(Converter& c) : c_(c) {}

  void walk(const qv::Value& v, nb::handle o) {
    std::string tn = kind_of(o);
    CHECK(qvb::kind_name(o) == tn);
    CHECK(v.kind_name() == tn);
    nb::object back = c_.to_py(v);
    CHECK(!PyErr_Occurred());
    PyObject* p = o.ptr();
    if (p == Py_None) { CHECK(v.is_null() && back.is_none()); return; }
    if (p == Py_True || p == Py_False)
      { CHECK(v.is_bool() && v.as_bool() == (p == Py_True) && back.ptr() == p); return; }
    if (exact(o, &PyLong_Type)) {
      bool fits = truth(own(PyObject_RichCompare(p, py.int64_min, Py_GE))) &&
                  truth(own(PyObject_RichCompare(p, py.int64_max, Py_LE)));
      CHECK(v.kind() == (fits ? qv::Kind::Int : qv::Kind::BigInt));
      if (!fits) {
        const qv::BigInt& big = v.as_big_int();
        CHECK(big.decimal == utf8(own(PyObject_Str(p))));
        // The nearest double, or an infinity of the int's sign.
        double near = PyLong_AsDouble(p);
        if (near == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();
          near = big.decimal[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        }
        CHECK(big.approx == near);
      }
      { CHECK(exact(back, &PyLong_Type) && equal(back, o)); return; }
    }
    if (exact(o, &PyFloat_Type)) {
      double d = PyFloat_AS_DOUBLE(p);
      CHECK(v.is_real() && std::memcmp(&d, &std::get<double>(v.v), sizeof d) == 0);
      CHECK(exact(back, &PyFloat_Type));
      double b = PyFloat_AS_DOUBLE(back.ptr());
      { CHECK(std::memcmp(&d, &b, sizeof d) == 0); return; }
    }
    if (exact(o, &PyUnicode_Type))
      { CHECK(v.is_text() && exact(back, &PyUnicode_Type) && equal(back, o) &&
                   v.as_text().size() == static_cast<std::size_t>(PyUnicode_GET_LENGTH(p))); return; }
    if (exact(o, &PyList_Type) || exact(o, &PyDict_Type)) {
      CHECK(back.ptr() == p);
      const void* made = v.is_list() ? static_cast<const void*>(v.as_list().get())
                         : v.is_record() ? static_cast<const void*>(v.as_record().get())
                                         : nullptr;
      CHECK(made && v.is_list() == exact(o, &PyList_Type));
      // One Record/List per object, one object per Record/List.
      auto [at, fresh] = seen_.emplace(p, made);
      CHECK(at->second == made);
      auto [back_at, back_fresh] = owner_.emplace(made, p);
      CHECK(back_at->second == p && back_fresh == fresh);
      if (!fresh) return;
      if (v.is_list()) {
        const qv::List& l = *v.as_list();
        CHECK(l.size() == static_cast<std::size_t>(PyList_GET_SIZE(p)));
        for (std::size_t i = 0; i < l.size(); ++i) walk(l[i], PyList_GET_ITEM(p, static_cast<Py_ssize_t>(i)));
        return;
      }
      const qv::Record& r = *v.as_record();
      std::size_t i = 0;
      Py_ssize_t pos = 0;
      PyObject *k, *val;
      while (PyDict_Next(p, &pos, &k, &val)) {
        if (!exact(k, &PyUnicode_Type)) continue;
        CHECK(i < r.size());
        CHECK(equal(qvb::text_to_py(r.items[i].first), k));
        walk(r.items[i].second, val);
        ++i;
      }
      { CHECK(i == r.size()); return; }
    }
    // Anything else: foreign, and the very object back.
    CHECK(v.kind() == qv::Kind::Foreign && back.ptr() == p);
  }

 private:
  Converter& c_;
  std::unordered_map<PyObject*, const void*> seen_;
  std::unordered_map<const void*, PyObject*> owner_;
};

// The dicts and lists to_py made for new records: each held once, by its
// parent (or the caller), so none leaks.
void check_new_containers(nb::handle o) {
  PyObject* p = o.ptr();
  if (!exact(o, &PyList_Type) && !exact(o, &PyDict_Type)) return;
  CHECK(Py_REFCNT(p) == 1);
  if (exact(o, &PyList_Type)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(p); ++i) check_new_containers(PyList_GET_ITEM(p, i));
    return;
  }
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(p, &pos, &k, &v)) check_new_containers(v);
}

// New Records and Lists throughout (the graph is acyclic here).
qv::Value copy(const qv::Value& v) {
  if (v.is_list()) {
    auto l = qv::make_list();
    for (const qv::Value& item : v.as_list()->items) l->push_back(copy(item));
    return qv::Value(l);
  }
  if (v.is_record()) {
    auto r = qv::make_record();
    for (const auto& [k, item] : v.as_record()->items) r->items.emplace_back(k, copy(item));
    return qv::Value(r);
  }
  return v;
}

void check_conversion(Graph& g, nb::handle x) {
  Analysis a = analyse(x);
  RefCounts counts(g.made);
  {
    Converter c;
    qv::Value v;
    Out out = guarded([&] { v = c.from_py(x); });
    CHECK(out != Out::type_error);
    check_outcome(out, a, true);
    if (out == Out::ok) {
      Mirror(c).walk(v, x);
      if (!a.ref.is_none()) {
        nb::object rebuilt = c.to_py(copy(v));
        CHECK(!PyErr_Occurred());
        CHECK(truth(call(py.same, {rebuilt, a.ref, a.forbidden})));
        check_new_containers(rebuilt);
      }
    }
  }
  counts.check();
}

// Python code may run while a converter lives (a binding calling back into
// Python): it can drop the last reference to a dict or list the call has
// converted and make new ones, likely at the same addresses. What came from
// the old ones still converts back to them, and the new ones convert anew.
void check_callback_drops(Graph& g, FuzzedDataProvider& f, nb::handle x) {
  RefCounts counts(g.made);
  {
    std::size_t n = f.ConsumeIntegralInRange<std::size_t>(1, 8);
    nb::object outer = own(PyList_New(0));
    for (std::size_t i = 0; i < n; ++i) {
      nb::object mark = own(PyLong_FromSize_t(i));
      nb::object item;
      if (f.ConsumeBool()) {
        item = own(PyDict_New());
        if (PyDict_SetItemString(item.ptr(), "i", mark.ptr()) || PyDict_SetItemString(item.ptr(), "x", x.ptr()))
          die("setitem");
      } else {
        item = own(PyList_New(0));
        if (PyList_Append(item.ptr(), mark.ptr()) || PyList_Append(item.ptr(), x.ptr())) die("append");
      }
      if (PyList_Append(outer.ptr(), item.ptr())) die("append");
    }
    Converter c;
    qv::Value v;
    if (guarded([&] { v = c.from_py(outer); }) != Out::ok) return;  // x too deep
    // The callback.
    if (PyList_SetSlice(outer.ptr(), 0, PY_SSIZE_T_MAX, nullptr)) die("clear");
    outer.reset();
    std::vector<nb::object> fresh;
    for (std::size_t i = 0; i < n; ++i) {
      fresh.push_back(own(PyDict_New()));
      fresh.push_back(own(PyList_New(0)));
    }
    const qv::List& items = *v.as_list();
    CHECK(items.size() == n);
    for (std::size_t i = 0; i < n; ++i) {
      nb::object back = c.to_py(items[i]);
      CHECK(!PyErr_Occurred());
      PyObject* mark = nullptr;
      if (items[i].is_record()) {
        CHECK(exact(back, &PyDict_Type));
        mark = PyDict_GetItemString(back.ptr(), "i");
      } else {
        CHECK(exact(back, &PyList_Type) && PyList_GET_SIZE(back.ptr()) == 2);
        mark = PyList_GET_ITEM(back.ptr(), 0);
      }
      CHECK(mark && PyLong_CheckExact(mark) && PyLong_AsSize_t(mark) == i);
    }
    for (const nb::object& o : fresh) {
      qv::Value fv = c.from_py(o);
      Mirror(c).walk(fv, o);
      CHECK(fv.is_record() ? fv.as_record()->empty() : fv.as_list()->empty());
    }
  }
  counts.check();
}

// ---- the argument helpers ---------------------------------------------------

void check_helpers(Graph& g, FuzzedDataProvider& f, nb::handle x) {
  static const std::string kLongName = [] {
    std::string s;
    for (int i = 0; i < 205; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  const char* names[] = {"elements", "", kLongName.c_str()};
  const char* expected[] = {"list", "dict", "str", "list"};

  std::vector<nb::object> objs{nb::borrow(x), nb::none()};
  std::size_t extra = f.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < extra && !g.made.empty(); ++i)
    objs.push_back(g.made[f.ConsumeIntegralInRange<std::size_t>(0, g.made.size() - 1)]);
  std::vector<Analysis> analyses;
  for (const nb::object& o : objs) analyses.push_back(analyse(o));
  RefCounts counts(g.made);

  {
    auto c = std::make_unique<Converter>();
    bool fresh = true;
    std::unordered_map<PyObject*, const void*> got;  // first result for each object
    for (int call_no = 0; call_no < 6 && f.remaining_bytes(); ++call_no) {
      std::size_t which = f.ConsumeIntegralInRange<std::size_t>(0, objs.size() - 1);
      nb::handle o = objs[which];
      int helper = f.ConsumeIntegralInRange<int>(0, 3);
      const char* name = f.PickValueInArray(names);
      const void* result = nullptr;
      qv::Text text;
      std::string message;
      Out out = guarded(
          [&] {
            switch (helper) {
              case 0: result = c->list_arg(o, name).get(); break;
              case 1: result = c->record_arg(o, name).get(); break;
              case 2: text = c->text_arg(o, name); break;
              default: result = c->optional_list_arg(o, name).get(); break;
            }
          },
          &message);
      PyTypeObject* want = helper == 1 ? &PyDict_Type : helper == 2 ? &PyUnicode_Type : &PyList_Type;
      bool kind_ok = exact(o, want) || (helper == 3 && o.is_none());
      if (!kind_ok) {
        CHECK(out == Out::type_error);
        nb::str py_name = nb::steal<nb::str>(PyUnicode_FromString(name));
        nb::str py_expected = nb::steal<nb::str>(PyUnicode_FromString(expected[helper]));
        CHECK(message == utf8(call(py.arg_message, {py_name, py_expected, o})));
        continue;
      }
      CHECK(out != Out::type_error);
      check_outcome(out, analyses[which], fresh);
      if (out != Out::ok) {
        // A binding call ends with its error: the next call converts anew.
        c = std::make_unique<Converter>();
        fresh = true;
        got.clear();
        continue;
      }
      fresh = false;
      if (helper == 2) {
        CHECK(equal(qvb::text_to_py(text), o));
        continue;
      }
      if (o.is_none()) {
        CHECK(helper == 3 && result == nullptr);
        continue;
      }
      CHECK(result != nullptr);
      qv::Value v = helper == 1 ? qv::Value(c->record_arg(o, name)) : qv::Value(c->list_arg(o, name));
      CHECK(!PyErr_Occurred());
      // Asked again, the same Record/List; back in Python, the same object.
      CHECK((v.is_list() ? static_cast<const void*>(v.as_list().get()) : v.as_record().get()) == result);
      CHECK(c->to_py(v).ptr() == o.ptr());
      auto [at, first] = got.emplace(o.ptr(), result);
      CHECK(at->second == result);
      for (const auto& [other, r] : got) CHECK(other == o.ptr() || r != result);
    }
  }
  counts.check();
}

// ---- texts ------------------------------------------------------------------

void check_text(FuzzedDataProvider& f) {
  std::u32string codes = code_points(f, 48);
  // The str made by Python itself, one chr() at a time.
  nb::object list = own(PyList_New(0));
  for (char32_t c : codes)
    if (PyList_Append(list.ptr(), own(PyLong_FromUnsignedLong(c)).ptr())) die("append");
  nb::object s = call(py.from_codes, {list});
  nb::object sub = call(py.S, {s});
  for (nb::handle h : {nb::handle(s), nb::handle(sub)}) {
    qv::Text t = qvb::text_from_py(h);
    CHECK(t == codes);
  }
  nb::str back = qvb::text_to_py(codes);
  CHECK(exact(back, &PyUnicode_Type));
  CHECK(PyUnicode_GET_LENGTH(back.ptr()) == static_cast<Py_ssize_t>(codes.size()));
  for (std::size_t i = 0; i < codes.size(); ++i)
    CHECK(PyUnicode_READ_CHAR(back.ptr(), static_cast<Py_ssize_t>(i)) == codes[i]);
  // Equal to Python's own str, so usable as a dict key beside it.
  CHECK(equal(back, s) && PyObject_Hash(back.ptr()) == PyObject_Hash(s.ptr()));
  CHECK(!PyErr_Occurred());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PyPreConfig pre;
  PyPreConfig_InitIsolatedConfig(&pre);
  pre.allocator = PYMEM_ALLOCATOR_MALLOC;
  if (PyStatus_Exception(Py_PreInitialize(&pre))) die("pre-initialisation failed");
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  // The standard library of the Python built against, wherever the fuzzer runs.
  if (PyStatus_Exception(PyConfig_SetBytesString(&config, &config.home, QV_PYTHON_HOME)))
    die("home");
  config.site_import = 0;
  config.write_bytecode = 0;
  config.install_signal_handlers = 0;  // libFuzzer's own handlers stay
  config.use_hash_seed = 1;            // an input replays as it ran
  config.hash_seed = 0;
  PyStatus st = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(st)) die(st.err_msg ? st.err_msg : "initialisation failed");

  PyObject* main = PyImport_AddModule("__main__");
  if (!main) die("__main__");
  PyObject* ns = PyModule_GetDict(main);
  PyObject* r = PyRun_String(kSetup, Py_file_input, ns, ns);
  if (!r) die("setup code");
  Py_DECREF(r);
  auto get = [&](const char* name) {
    PyObject* o = PyDict_GetItemString(ns, name);
    if (!o) die(name);
    Py_INCREF(o);
    return o;
  };
  py = {get("D"), get("L"), get("I"), get("S"), get("F"), get("Obj"), get("Slotted"),
        get("Long"), get("OD"), get("type_name"), get("arg_message"), get("from_codes"),
        get("analyse"), get("same"), PyLong_FromLongLong(INT64_MIN), PyLong_FromLongLong(INT64_MAX)};
  // The GIL stays with this thread, which runs every input.
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider f(data, size);
  {
    Graph g(f);
    nb::object x = g.any(0);
    check_conversion(g, x);
    check_helpers(g, f, x);
    if (f.ConsumeIntegralInRange<int>(0, 3) == 0) check_callback_drops(g, f, x);
    // Cycles go now, not at some later input's collection: libFuzzer takes
    // memory freed later for a leak and checks the whole heap.
    for (const nb::object& o : g.made) {
      if (PyDict_Check(o.ptr())) PyDict_Clear(o.ptr());
      else if (PyList_Check(o.ptr()) && PyList_SetSlice(o.ptr(), 0, PY_SSIZE_T_MAX, nullptr)) die("clear");
      else if (PySet_Check(o.ptr()) && PySet_Clear(o.ptr())) die("clear");
    }
  }
  check_text(f);
  CHECK(!PyErr_Occurred());
  return 0;
}
