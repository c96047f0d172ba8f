#include "triangulator_check.h"

#include <cstddef>

#include "triangulator_orientation.h"

namespace triangulation {
namespace {

// Sides seen once so far, each with its direction; a side met again in the
// other direction cancels its entry.
class OpenSides {
 public:
  OpenSides() : slots_(kFirstSlots, kEmpty), shift_(64 - kFirstSlotBits) {}

  // Cancels the side's reverse when open, else opens the side. False when
  // the side is open already: two rows on one side of it.
  bool pass(Side side) {
    const uint64_t entry = entryOf(side);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = home(entry);; slot = (slot + 1) & mask) {
      const uint64_t held = slots_[slot];
      if (held == kEmpty) {
        slots_[slot] = entry;
        if (++count_ * 2 > slots_.size()) grow();
        return true;
      }
      if ((held >> 1) == (entry >> 1)) {
        if (held == entry) return false;
        erase(slot);
        return true;
      }
    }
  }

  std::vector<Side> open() const {
    std::vector<Side> sides;
    sides.reserve(count_);
    for (const uint64_t held : slots_) {
      if (held == kEmpty) continue;
      const auto low = static_cast<int32_t>(held >> 33);
      const auto high = static_cast<int32_t>((held >> 1) & 0x7fffffffu);
      sides.push_back((held & 1) == 0 ? Side{low, high} : Side{high, low});
    }
    return sides;
  }

 private:
  static constexpr uint64_t kEmpty = 0;  // no entry is 0: its higher end is at least 1
  static constexpr int kFirstSlotBits = 6;
  static constexpr std::size_t kFirstSlots = std::size_t{1} << kFirstSlotBits;

  // The lower end, the higher end and whether the side runs downward, in
  // that order; positions are below 2^31.
  static uint64_t entryOf(Side side) {
    const auto from = static_cast<uint64_t>(side.from);
    const auto to = static_cast<uint64_t>(side.to);
    return from < to ? (from << 33) | (to << 1) : (to << 33) | (from << 1) | 1;
  }

  std::size_t home(uint64_t entry) const {
    return static_cast<std::size_t>(((entry >> 1) * 0x9e3779b97f4a7c15u) >> shift_);
  }

  // Backward shift: later entries of the probe run move up, so that no run
  // has a hole before its end.
  void erase(std::size_t slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask; slots_[next] != kEmpty; next = (next + 1) & mask) {
      const std::size_t start = home(slots_[next]);
      if (((next - start) & mask) >= ((next - hole) & mask)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = kEmpty;
    --count_;
  }

  void grow() {
    std::vector<uint64_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    --shift_;
    const std::size_t mask = slots_.size() - 1;
    for (const uint64_t held : old) {
      if (held == kEmpty) continue;
      std::size_t slot = home(held);
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
      slots_[slot] = held;
    }
  }

  std::vector<uint64_t> slots_;  // a power of two in size, at most half full
  std::size_t count_ = 0;
  int shift_;
};

// The sweep's order: by y, then x.
bool below(const Site& a, const Site& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

// Whether the sides form one closed path that turns clockwise all along
// (straight on at sites that lie on a side of the hull) and winds once: the
// boundary of a convex polygon, run through once. `next` has a place for
// every site, all -1, and is left dirty.
bool formConvexCycle(const Site* sites, const std::vector<Side>& sides, std::vector<int32_t>& next) {
  if (sides.empty()) return false;
  for (const Side& side : sides) {
    int32_t& out = next[static_cast<std::size_t>(side.from)];
    if (out != -1) return false;
    out = side.to;
  }
  // A path that turns one way throughout winds as often as it passes its
  // lowest point, that is as often as it turns from going down to going up.
  const int32_t start = sides.front().from;
  std::size_t lowest_turns = 0;
  int32_t u = start;
  int32_t v = next[static_cast<std::size_t>(start)];
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const int32_t w = next[static_cast<std::size_t>(v)];
    if (w < 0) return false;
    const Site& a = sites[u];
    const Site& b = sites[v];
    const Site& c = sites[w];
    const int turn = orientation(a.x, a.y, b.x, b.y, c.x, c.y);
    if (turn > 0) return false;
    if (turn == 0 && !(below(a, b) && below(b, c)) && !(below(c, b) && below(b, a))) return false;
    if (below(b, a) && below(b, c)) ++lowest_turns;
    // Back at the start before every side was run: a second loop remains.
    if (v == start && i + 1 != sides.size()) return false;
    u = v;
    v = w;
  }
  return u == start && lowest_turns == 1;
}

bool closesWith(const Site* sites, int32_t n, const std::vector<Side>& sides, int64_t row_count,
                std::vector<int32_t>& next) {
  const auto boundary = static_cast<int64_t>(sides.size());
  return row_count == 2 * static_cast<int64_t>(n) - 2 - boundary && formConvexCycle(sites, sides, next);
}

}  // namespace

bool closesConvexHull(const Site* sites, int32_t n, const std::vector<Side>& boundary, int64_t row_count) {
  if (n < 3) return row_count == 0 && boundary.empty();
  std::vector<int32_t> next(static_cast<std::size_t>(n), -1);
  if (closesWith(sites, n, boundary, row_count, next)) return true;
  // A side may stand in the boundary in both directions, from two edges of
  // the sweep between the same two sites, each reaching one vertex.
  OpenSides open;
  for (const Side& side : boundary) {
    if (!open.pass(side)) return false;
  }
  const std::vector<Side> sides = open.open();
  if (sides.size() == boundary.size()) return false;
  next.assign(next.size(), -1);
  return closesWith(sites, n, sides, row_count, next);
}

}  // namespace triangulation
