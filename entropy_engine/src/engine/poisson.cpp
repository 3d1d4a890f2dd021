#include "entropy_engine/poisson.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "entropy_engine/float_trig.hpp"

namespace kavor::engine {
namespace {

// A cell of side d/sqrt(2) holds at most one point whose neighbours are all at
// least d away, so a 29 x 29 grid covers the unit square and a 5 x 5 window
// around a candidate's cell holds every point that could be too close.
constexpr float CELL_SIZE = 0.035355341f;
constexpr int GRID_SIDE = 29;
constexpr int GRID_MAX = GRID_SIDE - 1;
constexpr float TWO_PI_F = 6.2831855f;
constexpr int EMPTY = -1;

using Grid = std::array<int, GRID_SIDE * GRID_SIDE>;

// Column (from x) or row (from y) of a coordinate in [0, 1).
int cell_of(float coordinate) { return static_cast<int>(std::floor(coordinate / CELL_SIZE)); }

bool far_from_all(const Grid& grid, const std::vector<Point2>& points, Point2 c, int gx, int gy) {
  const int row_lo = std::max(gy - 2, 0);
  const int row_hi = std::min(gy + 2, GRID_MAX);
  const int col_lo = std::max(gx - 2, 0);
  const int col_hi = std::min(gx + 2, GRID_MAX);
  for (int row = row_lo; row <= row_hi; ++row) {
    for (int col = col_lo; col <= col_hi; ++col) {
      const int slot = grid[static_cast<std::size_t>(row * GRID_SIDE + col)];
      if (slot == EMPTY) {
        continue;
      }
      const Point2 q = points[static_cast<std::size_t>(slot)];
      const float dx = q.x - c.x;
      const float dy = q.y - c.y;
      const float sum = dx * dx + dy * dy;
      const float d = std::sqrt(sum);
      // A point exactly the minimum distance away is allowed.
      if (d < POOL_MIN_DIST) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<Point2> bridson_sample(KeyedStream& stream) {
  Grid grid;
  grid.fill(EMPTY);
  std::vector<Point2> points;
  points.reserve(POOL_POINT_LIMIT);
  std::vector<Point2> active;
  active.reserve(POOL_POINT_LIMIT);

  const auto accept = [&](Point2 c, int gx, int gy) {
    grid[static_cast<std::size_t>(gy * GRID_SIDE + gx)] = static_cast<int>(points.size());
    points.push_back(c);
    active.push_back(c);
  };

  const float u1 = stream.next_unit_f32();
  const float u2 = stream.next_unit_f32();
  accept(Point2{u1, u2}, cell_of(u1), cell_of(u2));

  while (points.size() < POOL_POINT_LIMIT && !active.empty()) {
    const std::size_t i = static_cast<std::size_t>(stream.next_u64() % active.size());
    const Point2 p = active[i];
    bool placed = false;
    for (std::uint32_t attempt = 0; attempt < POOL_ATTEMPTS && !placed; ++attempt) {
      // Both draws happen before any test, so a rejected candidate still
      // consumes two words.
      const float u = stream.next_unit_f32();
      const float r = u * POOL_MIN_DIST + POOL_MIN_DIST;
      const float v = stream.next_unit_f32();
      const float t = v * TWO_PI_F;
      const float cos_t = f32_cos(t);
      const float sin_t = f32_sin(t);
      const float rx = r * cos_t;
      const float ry = r * sin_t;
      const Point2 c{p.x + rx, p.y + ry};
      if (!(c.x >= 0.0f && c.x < POOL_WIDTH && c.y >= 0.0f && c.y < POOL_HEIGHT)) {
        continue;
      }
      const int gx = cell_of(c.x);
      const int gy = cell_of(c.y);
      if (!far_from_all(grid, points, c, gx, gy)) {
        continue;
      }
      accept(c, gx, gy);
      placed = true;
    }
    if (!placed) {
      // Retire p by moving the last active point into its place.
      active[i] = active.back();
      active.pop_back();
    }
  }
  return points;
}

}  // namespace kavor::engine
