// Spatial labels: the text nearest above an unlabelled control.
//
// For one element the rule scans every candidate. The survey asks it for
// every control of the page, so there the elements are visited from the top
// down while the candidates enter in the order of their bottom edges: the
// nearest candidate above an element is then the last one entered that
// overlaps it horizontally, which two small trees over the candidates' x
// coordinates answer in logarithmic time. Whatever the trees cannot read
// exactly (coordinates that are not finite, negative widths) goes through
// the scan, so the labels are the scan's on every page.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "browser/pagesurvey.hpp"

namespace qv::browser {

namespace {

// The edges of an element that still wants a spatial label; nullopt when it
// has a label already or no box.
struct Unlabelled {
  double left, width, top;
};

std::optional<Unlabelled> unlabelled(const Record& element) {
  const Record* attrs = get_record(element, U"attributes");
  if (attrs) {
    if (const Value* label = attrs->find(U"_label"); label && label->truthy()) return std::nullopt;
  }
  const Value* boxv = element.find(U"bounding_box");
  if (!boxv || !boxv->truthy()) return std::nullopt;
  const Record& box = *boxv->record();
  double left = box.at(U"x").number();
  double width = box.at(U"width").number();
  double top = box.at(U"y").number();
  return Unlabelled{left, width, top};
}

// A candidate's numbers read once: record lookups by key would dominate.
struct Edges {
  double x, bottom, right;
  const Value* text;
};

// All candidates' edges, or nullopt when one of them lacks a number the
// full rule would meet (then the rule runs on the records, so its errors
// come exactly where they would).
std::optional<std::vector<Edges>> candidate_edges(const List& candidates) {
  std::vector<Edges> out;
  out.reserve(candidates.size());
  try {
    for (const Value& cv : candidates.items) {
      const Record& c = *cv.record();
      const Record& cbox = *c.at(U"bounding_box").record();
      double cx = cbox.at(U"x").number();
      double bottom = cbox.at(U"y").number() + cbox.at(U"height").number();
      out.push_back({cx, bottom, cx + cbox.at(U"width").number(), &c.at(U"text")});
    }
  } catch (const Error&) {
    return std::nullopt;
  }
  return out;
}

bool above_and_overlapping(const Edges& c, const Unlabelled& e) {
  return !(c.bottom > e.top) && c.x <= e.left + e.width && c.right >= e.left;
}

// The rule itself: the first of the nearest qualifying candidates, scanned.
const Value* nearest_by_scan(const Unlabelled& e, const std::vector<Edges>& edges) {
  const Value* best = nullptr;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const Edges& c : edges) {
    if (!above_and_overlapping(c, e)) continue;
    double distance = e.top - c.bottom;
    if (distance < best_distance) {
      best = c.text;
      best_distance = distance;
    }
  }
  return best;
}

// Maximum over positions of an array of -1s, by a bottom-up segment tree:
// raise one position or a range, read one position or a range.
class MaxTree {
 public:
  explicit MaxTree(std::size_t n) : n_(n), t_(2 * n, -1) {}
  void raise_at(std::size_t p, long v) {
    for (p += n_; p > 0; p >>= 1) t_[p] = std::max(t_[p], v);
  }
  // Positions [l, r).
  long max_over(std::size_t l, std::size_t r) const {
    long out = -1;
    for (l += n_, r += n_; l < r; l >>= 1, r >>= 1) {
      if (l & 1) out = std::max(out, t_[l++]);
      if (r & 1) out = std::max(out, t_[--r]);
    }
    return out;
  }
  // Positions [l, r), read back with max_at.
  void raise_over(std::size_t l, std::size_t r, long v) {
    for (l += n_, r += n_; l < r; l >>= 1, r >>= 1) {
      if (l & 1) t_[l] = std::max(t_[l], v), ++l;
      if (r & 1) --r, t_[r] = std::max(t_[r], v);
    }
  }
  long max_at(std::size_t p) const {
    long out = -1;
    for (p += n_; p > 0; p >>= 1) out = std::max(out, t_[p]);
    return out;
  }

 private:
  std::size_t n_;
  std::vector<long> t_;
};

// The scan's answer for every element at once, for candidates whose edges
// are all finite with x <= right.
class Sweep {
 public:
  explicit Sweep(const std::vector<Edges>& edges) : edges_(edges) {
    order_.resize(edges.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return edges[a].bottom < edges[b].bottom; });
    for (const Edges& c : edges) xs_.push_back(c.x), xs_.push_back(c.right);
    std::sort(xs_.begin(), xs_.end());
    xs_.erase(std::unique(xs_.begin(), xs_.end()), xs_.end());
  }

  static bool fits(const std::vector<Edges>& edges) {
    return std::all_of(edges.begin(), edges.end(), [](const Edges& c) {
      return std::isfinite(c.x) && std::isfinite(c.right) && std::isfinite(c.bottom) && c.x <= c.right;
    });
  }

  // The label of each element (nullptr for none); `wants` are visited from
  // the top down.
  std::vector<const Value*> labels(const std::vector<std::optional<Unlabelled>>& wants) {
    std::vector<const Value*> out(wants.size(), nullptr);
    std::vector<std::size_t> visit;
    for (std::size_t i = 0; i < wants.size(); ++i) {
      if (!wants[i]) continue;
      const Unlabelled& e = *wants[i];
      const double right = e.left + e.width;
      if (std::isfinite(e.top) && std::isfinite(e.left) && std::isfinite(right) && e.left <= right)
        visit.push_back(i);
      else
        out[i] = nearest_by_scan(e, edges_);
    }
    std::stable_sort(visit.begin(), visit.end(),
                     [&](std::size_t a, std::size_t b) { return wants[a]->top < wants[b]->top; });
    // Spanning: a candidate covers the doubled positions of its edges and
    // the gaps between (2k is coordinate k, 2k + 1 the gap after it).
    // Starting: a candidate sits at the position of its left edge.
    MaxTree spanning(2 * xs_.size() + 1), starting(xs_.size() + 1);
    std::size_t entered = 0;
    for (std::size_t i : visit) {
      const Unlabelled& e = *wants[i];
      for (; entered < order_.size() && !(edges_[order_[entered]].bottom > e.top); ++entered) {
        const Edges& c = edges_[order_[entered]];
        std::size_t lo = index_of(c.x), hi = index_of(c.right);
        spanning.raise_over(2 * lo, 2 * hi + 1, static_cast<long>(entered));
        starting.raise_at(lo, static_cast<long>(entered));
      }
      // Overlapping: spanning the left edge, or starting within (left, right].
      long last = -1;
      auto at = std::lower_bound(xs_.begin(), xs_.end(), e.left);
      if (at != xs_.end()) {
        std::size_t k = static_cast<std::size_t>(at - xs_.begin());
        if (*at == e.left) last = spanning.max_at(2 * k);
        else if (k > 0) last = spanning.max_at(2 * k - 1);
      }
      std::size_t from = static_cast<std::size_t>(std::upper_bound(xs_.begin(), xs_.end(), e.left) - xs_.begin());
      std::size_t to = static_cast<std::size_t>(std::upper_bound(xs_.begin(), xs_.end(), e.left + e.width) - xs_.begin());
      if (from < to) last = std::max(last, starting.max_over(from, to));
      if (last < 0) continue;
      out[i] = first_of_nearest(e, static_cast<std::size_t>(last));
    }
    return out;
  }

 private:
  std::size_t index_of(double x) const {
    return static_cast<std::size_t>(std::lower_bound(xs_.begin(), xs_.end(), x) - xs_.begin());
  }

  // The nearest is the candidate entered `last`; the scan takes the first
  // in page order among all at the same distance, which entered just
  // before it (a lower bottom that rounds to the same distance included).
  const Value* first_of_nearest(const Unlabelled& e, std::size_t last) const {
    const double nearest = e.top - edges_[order_[last]].bottom;
    std::size_t best = order_[last];
    for (std::size_t p = last; p-- > 0;) {
      const std::size_t c = order_[p];
      if (e.top - edges_[c].bottom != nearest) break;
      if (c < best && above_and_overlapping(edges_[c], e)) best = c;
    }
    return edges_[best].text;
  }

  const std::vector<Edges>& edges_;
  std::vector<std::size_t> order_;
  std::vector<double> xs_;
};

}  // namespace

const Value* spatial_label(const Record& element, const List& candidates) {
  std::optional<Unlabelled> e = unlabelled(element);
  if (!e) return nullptr;
  const auto [left, width, top] = *e;

  const Value* best = nullptr;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const Value& cv : candidates.items) {
    const Record& c = *cv.record();
    const Record& cbox = *c.at(U"bounding_box").record();
    double cx = cbox.at(U"x").number();
    double bottom = cbox.at(U"y").number() + cbox.at(U"height").number();
    if (bottom > top) continue;
    double right = cx + cbox.at(U"width").number();
    if (cx <= left + width && right >= left) {
      double distance = top - bottom;
      if (distance < best_distance) {
        best = &c.at(U"text");
        best_distance = distance;
      }
    }
  }
  return best && best->truthy() ? best : nullptr;
}

void assign_spatial_labels(const List& elements, const List& candidates,
                           const std::function<void(std::size_t, const Value&)>& stored) {
  // (nothing to label: a page of texts alone need not read its candidates)
  if (elements.empty()) return;
  std::optional<std::vector<Edges>> edges = candidate_edges(candidates);
  if (!edges) {
    // A candidate without its numbers: the rule on the records, element by
    // element, so its error comes where it would.
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const RecordPtr& e = elements[i].record();
      const Value* label = spatial_label(*e, candidates);
      if (!label) continue;
      Value copy = *label;
      e->at(U"attributes").record()->set(U"_label", copy);
      if (stored) stored(i, copy);
    }
    return;
  }
  // What each element wants, up to the first that cannot say (its error is
  // raised after the labels before it are stored, as element by element).
  std::vector<std::optional<Unlabelled>> wants;
  wants.reserve(elements.size());
  std::exception_ptr failed;
  try {
    for (const Value& v : elements.items) wants.push_back(unlabelled(*v.record()));
  } catch (const Error&) {
    failed = std::current_exception();
  }
  std::vector<const Value*> found(wants.size(), nullptr);
  if (Sweep::fits(*edges)) {
    found = Sweep(*edges).labels(wants);
  } else {
    for (std::size_t i = 0; i < wants.size(); ++i)
      if (wants[i]) found[i] = nearest_by_scan(*wants[i], *edges);
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Value* label = found[i];
    if (!label || !label->truthy()) continue;
    const RecordPtr& e = elements[i].record();
    // The same record listed twice is labelled once, by its first place.
    const Record* attrs = get_record(*e, U"attributes");
    if (const Value* had = attrs ? attrs->find(U"_label") : nullptr; had && had->truthy()) continue;
    Value copy = *label;
    e->at(U"attributes").record()->set(U"_label", copy);
    if (stored) stored(i, copy);
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace qv::browser
