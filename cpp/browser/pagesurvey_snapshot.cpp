// Snapshot files: the page's URL and both descriptor lists, written in the
// layout of Python's json.dumps(data, indent=2) so the files read the same
// whichever side wrote them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "browser/pagesurvey.hpp"
#include "common/text.hpp"

namespace qv::browser {

namespace {

void put_hex4(std::string& out, unsigned v) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

void put_string(std::string& out, TextView s) {
  out += '"';
  for (char32_t c : s) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
          unsigned v = static_cast<unsigned>(c) - 0x10000;
          put_hex4(out, 0xD800 | (v >> 10));
          put_hex4(out, 0xDC00 | (v & 0x3FF));
        } else {
          put_hex4(out, static_cast<unsigned>(c));
        }
    }
  }
  out += '"';
}

// Accumulates JSON text in `out`; `level` is the indent depth at two spaces per level, and the
// open-container stack lets nesting detect a value that contains itself.
class JsonWriter {
 public:
  std::string out;

  // Each kind maps to its JSON form; a Foreign value cannot be written, so it throws TypeError
  // before anything reaches a file.
  void value(const Value& v, int level) {
    switch (v.kind()) {
      case Kind::Null: out += "null"; return;
      case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
      case Kind::Int: out += std::to_string(v.as_int64()); return;
      case Kind::BigInt: out += v.as_big_int().decimal; return;
      case Kind::Real: out += json_float(v.as_real()); return;
      case Kind::Text: put_string(out, v.as_text()); return;
      case Kind::List: list(*v.as_list(), level); return;
      case Kind::Record: record(*v.as_record(), level); return;
      case Kind::Foreign:
        throw TypeError("Object of type " + v.kind_name() + " is not JSON serializable");
    }
  }

  // An empty list is written as "[]" on one line and never enters the open stack. Otherwise each
  // item sits on its own line at level+1, the comma comes before the newline, and the bracket
  // closes at `level`: [1, 2] at level 0 gives "[\n  1,\n  2\n]".
  void list(const List& l, int level) {
    if (l.empty()) {
      out += "[]";
      return;
    }
    enter(&l);
    out += '[';
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (i) out += ',';
      newline(level + 1);
      value(l[i], level + 1);
    }
    newline(level);
    out += ']';
    leave();
  }

  // Same layout as list(), with each key quoted and followed by ": ". Items are written in the
  // record's own order, so the output keeps insertion order.
  void record(const Record& r, int level) {
    if (r.empty()) {
      out += "{}";
      return;
    }
    enter(&r);
    out += '{';
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      if (i) out += ',';
      newline(level + 1);
      put_string(out, r.items[i].first);
      out += ": ";
      value(r.items[i].second, level + 1);
    }
    newline(level);
    out += '}';
    leave();
  }

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(2 * level), ' ');
  }

 private:
  // NaN and infinities are written as the bare words JSON readers in Python accept by default;
  // every other value uses float_repr.
  static std::string json_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return float_repr(d);
  }
  // A linear scan of the containers currently being written. The same container met again while
  // still open means a cycle and throws ValueError. Because leave() pops it, the same container
  // appearing twice side by side is allowed.
  void enter(const void* container) {
    for (const void* open : open_)
      if (open == container) throw ValueError("Circular reference detected");
    open_.push_back(container);
  }
  void leave() { open_.pop_back(); }

  std::vector<const void*> open_;
};

// os.path.split for POSIX paths.
std::pair<std::string, std::string> split_path(const std::string& p) {
  // Splits after the last slash, then strips trailing slashes from the head unless the head is
  // only slashes: "a/b/" gives ("a/b", ""), "/x" gives ("/", "x"), and "x" gives ("", "x").
  std::size_t i = p.rfind('/');
  i = i == std::string::npos ? 0 : i + 1;
  std::string head = p.substr(0, i), tail = p.substr(i);
  if (!head.empty() && head.find_first_not_of('/') != std::string::npos)
    head.erase(head.find_last_not_of('/') + 1);
  return {head, tail};
}

// stat follows links, and any failure, whatever its errno, counts as absent.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Python's repr of a float. The shortest round-trip digits come from to_chars in scientific form,
// and decpt = exponent + 1 chooses the layout. 1e16 has decpt 17 and gives "1e+16". 123.0 has
// digits "123" and decpt 3 = n, so it gives "123.0". 0.001 has decpt -2 and gives "0.001". 1e-05
// has decpt -4 and gives "1e-05". 1.5 has decpt 1 < n = 2 and gives "1.5". Zero gives "0.0", and
// negative zero gives "-0.0".
std::string float_repr(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // [-]d[.ddd]e(+|-)xx, shortest round trip
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  int exponent = std::stoi(sci.substr(e + 1));
  int decpt = exponent + 1;
  int n = static_cast<int>(digits.size());

  std::string out = negative ? "-" : "";
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char ebuf[16];
    // The exponent always has a sign and at least two digits, as in "e+16" or "e-05".
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decpt), '0');
    out += digits;
  } else if (decpt >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(decpt - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(decpt));
    out += '.';
    out.append(digits, static_cast<std::size_t>(decpt));
  }
  return out;
}

std::string to_json(const Value& value) {
  JsonWriter w;
  w.value(value, 0);
  return w.out;
}

Text url_slug(TextView url) {
  Text slug = text::replace_all(url, U"://", U"_");
  slug = text::replace_char(slug, U'/', U'_');
  if (slug.size() > 60) slug.resize(60);
  return slug;
}

// Fifteen digits and an underscore, ordered from year down to second, so file names sort by time;
// buf has room for them.
std::string timestamp(const std::tm& t) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &t);
  return buf;
}

// An absolute name ignores dir, and no slash is doubled when dir already ends in one or is empty.
std::string join_path(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Creates the path and any missing parents, parents first. A trailing slash leaves tail empty, so
// the head is split again. A parent that appears meanwhile (EEXIST) is accepted, and a final mkdir
// that fails on an existing directory is not an error. Any other failure throws OSError.
void make_directories(const std::string& path) {
  auto [head, tail] = split_path(path);
  if (tail.empty()) std::tie(head, tail) = split_path(head);
  if (!head.empty() && !tail.empty() && !exists(head)) {
    try {
      make_directories(head);
    } catch (const OSError& e) {
      if (e.errnum != EEXIST) throw;
    }
    if (tail == ".") return;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    // errno is saved before is_dir, whose stat call may overwrite it.
    int err = errno;
    if (!is_dir(path)) throw OSError(err, path);
  }
}

// Creates or truncates the file (mode 0666 before the umask) and loops because write may take only
// part of the buffer; EINTR retries. An error from close is also reported.
void write_file(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw OSError(errno, path);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw OSError(err, path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw OSError(errno, path);
}

// The setting is read on each call, and when it is off no directory or file is touched. The name
// is timestamp_slug.json inside the log directory, which is created as needed.
void DomParser::save_snapshot(const List& elements, const List& text_elements) {
  if (!host_.save_snapshots()) return;
  std::string dir = to_utf8(host_.log_path());
  make_directories(dir);
  std::string name = timestamp(host_.local_now()) + "_" + to_utf8(url_slug(page_.url())) + ".json";
  std::string path = join_path(dir, name);

  // Serialised before the file is opened, so a value that cannot be written
  // leaves no half-written file behind.
  JsonWriter w;
  // The top-level object is written by hand so its keys keep the fixed order url, elements,
  // text_elements, with values at level 1 to match the indent=2 layout.
  w.out += "{";
  w.newline(1);
  w.out += "\"url\": ";
  w.value(Value(page_.url()), 1);
  w.out += ",";
  w.newline(1);
  w.out += "\"elements\": ";
  w.list(elements, 1);
  w.out += ",";
  w.newline(1);
  w.out += "\"text_elements\": ";
  w.list(text_elements, 1);
  w.newline(0);
  w.out += "}";
  write_file(path, w.out);
  // Reported only after write_file returns, so a printed path always names a complete file.
  host_.print_line(U"  [DOM snapshot saved \u2192 " + from_utf8(path) + U"]");
}

}  // namespace qv::browser
