// Wrapper removal among text descriptors without comparing every pair.
//
// A descriptor without direct text is dropped when some other, strictly
// smaller descriptor overlaps it and its text occurs in the wrapper's. Only
// overlapping boxes matter, so the boxes go into a uniform grid of cells
// the size of a typical box: a wrapper is compared only with the boxes that
// share a grid cell with it. Boxes that cover many cells, and boxes with
// coordinates that are not finite, are kept aside and tried by every box
// larger than they are; a box that is not finite is compared with
// everything. The grid only narrows the candidates, the test itself is the
// exact one, so the result is the same as comparing all pairs.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "browser/pagesurvey.hpp"

namespace qv::browser {

namespace {

struct Box {
  const Record* rec;
  // The descriptor's text; read at its first comparison where it is not
  // a text.
  mutable const Text* text;
  double x, y, w, h, area;
  bool finite;
  bool direct;  // has_direct_text
  // Closed extent on each axis (a negative size flips it).
  double lo_x, hi_x, lo_y, hi_y;
};

// Strict overlap: boxes that only touch do not overlap.
bool overlaps(const Box& a, const Box& b) {
  return a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y;
}

// What the removal reads of a descriptor, in one visit: on a large page
// the descriptors are far apart in memory, and each visit is a miss.
Box read_box(const Record& desc) {
  const Record& r = *desc.at(U"bounding_box").record();
  Box b{};
  b.rec = &desc;
  b.direct = get_truthy(desc, U"has_direct_text", false);
  // (a text that is missing or of another kind fails where it is compared)
  if (const Value* t = desc.find(U"text"); t && t->is_text()) b.text = &t->as_text();
  b.x = r.at(U"x").number();
  b.y = r.at(U"y").number();
  b.w = r.at(U"width").number();
  b.h = r.at(U"height").number();
  b.area = b.w * b.h;
  double rx = b.x + b.w, by = b.y + b.h;
  b.finite = std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(rx) && std::isfinite(by);
  b.lo_x = std::min(b.x, rx);
  b.hi_x = std::max(b.x, rx);
  b.lo_y = std::min(b.y, by);
  b.hi_y = std::max(b.y, by);
  return b;
}

class Grid {
 public:
  static constexpr std::size_t kMaxCells = 64;

  explicit Grid(const std::vector<Box>& boxes) : boxes_(boxes) {
    bool any = false;
    std::vector<double> widths, heights;
    for (const Box& b : boxes_) {
      if (!b.finite) continue;
      if (!any) {
        min_x_ = b.lo_x, max_x_ = b.hi_x, min_y_ = b.lo_y, max_y_ = b.hi_y;
        any = true;
      }
      min_x_ = std::min(min_x_, b.lo_x), max_x_ = std::max(max_x_, b.hi_x);
      min_y_ = std::min(min_y_, b.lo_y), max_y_ = std::max(max_y_, b.hi_y);
      if (b.hi_x > b.lo_x) widths.push_back(b.hi_x - b.lo_x);
      if (b.hi_y > b.lo_y) heights.push_back(b.hi_y - b.lo_y);
    }
    size_cells(widths, heights);
    // The cells' boxes in one array, each cell's in index order: counted
    // first, then placed, rather than a list of its own for every cell.
    auto gridded = [&](const Box& b) { return b.finite && span(b) <= kMaxCells; };
    start_.assign(nx_ * ny_ + 1, 0);
    for (const Box& b : boxes_)
      if (gridded(b)) for_cells(b, [&](std::size_t c) { ++start_[c + 1]; });
    for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    in_cells_.resize(start_.back());
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
      const Box& b = boxes_[i];
      if (!gridded(b)) {
        always_.push_back(i);
        continue;
      }
      for_cells(b, [&](std::size_t c) { in_cells_[next[c]++] = i; });
    }
    // Only a strictly smaller box can make a box a wrapper: the boxes kept
    // aside are tried smallest first, and no further than the asking box's
    // area (an area that is not a number is never smaller: last).
    std::stable_sort(always_.begin(), always_.end(), [&](std::uint32_t a, std::uint32_t b) {
      double x = boxes_[a].area, y = boxes_[b].area;
      if (std::isnan(y)) return !std::isnan(x);
      return x < y;
    });
    stamp_.assign(boxes_.size(), 0);
  }

  // Calls `f(index)` once for every box that may overlap `b` and be
  // strictly smaller, stopping as soon as `f` answers true; returns whether
  // it did.
  template <class F>
  bool any_near(const Box& b, F&& f) {
    if (!b.finite) {
      for (std::uint32_t i = 0; i < boxes_.size(); ++i)
        if (f(i)) return true;
      return false;
    }
    ++round_;
    for (std::uint32_t i : always_) {
      if (!(boxes_[i].area < b.area)) break;
      if (f(i)) return true;
    }
    bool hit = false;
    for_cells(b, [&](std::size_t c) {
      if (hit) return;
      for (std::size_t k = start_[c]; k < start_[c + 1]; ++k) {
        const std::uint32_t i = in_cells_[k];
        if (stamp_[i] == round_) continue;
        stamp_[i] = round_;
        if (f(i)) {
          hit = true;
          return;
        }
      }
    });
    return hit;
  }

 private:
  // Cells the size of a typical box (the median width and height), so a
  // box meets the few boxes around it whatever the page's shape (a long
  // column of full-width rows, a wide table); coarser when that would make
  // more than four cells a box.
  void size_cells(std::vector<double>& widths, std::vector<double>& heights) {
    auto median = [](std::vector<double>& v, double whole) {
      if (v.empty()) return whole;
      auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
      std::nth_element(v.begin(), mid, v.end());
      return *mid;
    };
    const double w = max_x_ - min_x_, h = max_y_ - min_y_;
    cell_w_ = median(widths, w);
    cell_h_ = median(heights, h);
    const double limit = 4.0 * static_cast<double>(boxes_.size()) + 16.0;
    // Cells along an axis; one where the extent or the size is no use.
    auto count = [](double extent, double size) {
      if (!(size > 0) || !std::isfinite(extent)) return 1.0;
      double c = std::floor(extent / size) + 1;
      return c < 1e9 ? c : 1e9;
    };
    double cells = count(w, cell_w_) * count(h, cell_h_);
    if (cells > limit) {
      const double grow = std::sqrt(cells / limit);
      cell_w_ *= grow;
      cell_h_ *= grow;
      // Rounding may leave one row or column too many; widen until it fits.
      while (count(w, cell_w_) * count(h, cell_h_) > limit) cell_w_ *= 1.5, cell_h_ *= 1.5;
    }
    nx_ = static_cast<std::size_t>(count(w, cell_w_));
    ny_ = static_cast<std::size_t>(count(h, cell_h_));
  }

  // Cell index of a coordinate; floor of a monotone map, so a point inside
  // two boxes falls in a cell both of them cover. An extent that overflows
  // to infinity, with cells as wide, gives inf / inf: not a number, and
  // such an axis has one cell anyway.
  static std::size_t cell(double v, double lo, double size, std::size_t n) {
    if (!(size > 0)) return 0;
    double c = std::floor((v - lo) / size);
    if (!(c >= 0)) return 0;
    if (c >= static_cast<double>(n)) return n - 1;
    return static_cast<std::size_t>(c);
  }
  std::size_t span(const Box& b) const {
    std::size_t x = cell(b.hi_x, min_x_, cell_w_, nx_) - cell(b.lo_x, min_x_, cell_w_, nx_) + 1;
    std::size_t y = cell(b.hi_y, min_y_, cell_h_, ny_) - cell(b.lo_y, min_y_, cell_h_, ny_) + 1;
    return x * y;
  }
  template <class F>
  void for_cells(const Box& b, F&& f) const {
    std::size_t x0 = cell(b.lo_x, min_x_, cell_w_, nx_), x1 = cell(b.hi_x, min_x_, cell_w_, nx_);
    std::size_t y0 = cell(b.lo_y, min_y_, cell_h_, ny_), y1 = cell(b.hi_y, min_y_, cell_h_, ny_);
    for (std::size_t y = y0; y <= y1; ++y)
      for (std::size_t x = x0; x <= x1; ++x) f(y * nx_ + x);
  }

  const std::vector<Box>& boxes_;
  double min_x_ = 0, max_x_ = 0, min_y_ = 0, max_y_ = 0, cell_w_ = 0, cell_h_ = 0;
  std::size_t nx_ = 1, ny_ = 1;
  // Cell c holds in_cells_[start_[c]] up to in_cells_[start_[c + 1]].
  std::vector<std::size_t> start_;
  std::vector<std::uint32_t> in_cells_;
  std::vector<std::uint32_t> always_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t round_ = 0;
};

}  // namespace

ListPtr dedup_text_elements(const List& elements) {
  auto out = make_list();
  bool any_wrapper = false;
  for (const Value& v : elements.items) {
    const Record& r = *v.record();  // (a TypeError for any non-record comes first)
    if (!any_wrapper && !get_truthy(r, U"has_direct_text", false)) any_wrapper = true;
  }
  if (!any_wrapper || elements.size() < 2) {
    out->items = elements.items;
    return out;
  }

  std::vector<Box> boxes;
  boxes.reserve(elements.size());
  for (const Value& v : elements.items) boxes.push_back(read_box(*v.record()));
  Grid grid(boxes);

  auto text_of = [](const Box& b) -> const Text& {
    if (!b.text) b.text = &b.rec->at(U"text").text();
    return *b.text;
  };
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].direct) {
      out->push_back(elements[i]);
      continue;
    }
    const Box& d = boxes[i];
    bool dominated = grid.any_near(d, [&](std::uint32_t j) {
      const Box& o = boxes[j];
      if (o.rec == d.rec || !(o.area < d.area) || !overlaps(d, o)) return false;
      return text_of(d).find(text_of(o)) != Text::npos;
    });
    if (!dominated) out->push_back(elements[i]);
  }
  return out;
}

}  // namespace qv::browser
