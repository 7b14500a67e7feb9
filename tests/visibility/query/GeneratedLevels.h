// Large generator descriptions for the query's benchmark and tests: a maze
// of 16 x 16 rooms joined by offset doorways along a random spanning tree
// (plus a few more), whose rows reach three doorways, and an open grid of
// the same rooms with a wide doorway in every wall, grouped into coarse
// cells of one row of rooms each. Both hold `objects` small static boxes, each inside
// one room.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

namespace orrery::visquery::testlevels {

inline constexpr int kRoomsPerSide = 16;
inline constexpr double kRoomSize = 4.0;
inline constexpr double kRoomHeight = 3.0;

inline nlohmann::json RoomGrid(bool maze, int objects, uint32_t seed) {
  std::mt19937 rng(seed);
  const int n = kRoomsPerSide;
  auto room = [n](int i, int j) { return j * n + i; };
  nlohmann::json cells = nlohmann::json::array();
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      nlohmann::json c = {{"min", {i * kRoomSize, 0.0, j * kRoomSize}},
                          {"max", {(i + 1) * kRoomSize, kRoomHeight, (j + 1) * kRoomSize}}};
      if (!maze) c["coarse"] = j;  // each row of rooms one coarse cell (runs of the cell order)
      cells.push_back(c);
    }
  // Walls with doors: x walls between (i, j) and (i + 1, j), z walls
  // between (i, j) and (i, j + 1).
  std::vector<std::vector<bool>> xDoor(n, std::vector<bool>(n, !maze)), zDoor(n, std::vector<bool>(n, !maze));
  if (maze) {
    std::vector<bool> seen(n * n, false);
    std::vector<int> stack{0};
    seen[0] = true;
    while (!stack.empty()) {
      const int r = stack.back();
      const int i = r % n, j = r / n;
      int options[4], count = 0;
      if (i + 1 < n && !seen[room(i + 1, j)]) options[count++] = 0;
      if (i > 0 && !seen[room(i - 1, j)]) options[count++] = 1;
      if (j + 1 < n && !seen[room(i, j + 1)]) options[count++] = 2;
      if (j > 0 && !seen[room(i, j - 1)]) options[count++] = 3;
      if (count == 0) {
        stack.pop_back();
        continue;
      }
      const int o = options[rng() % count];
      int next = 0;
      if (o == 0) xDoor[i][j] = true, next = room(i + 1, j);
      if (o == 1) xDoor[i - 1][j] = true, next = room(i - 1, j);
      if (o == 2) zDoor[i][j] = true, next = room(i, j + 1);
      if (o == 3) zDoor[i][j - 1] = true, next = room(i, j - 1);
      seen[next] = true;
      stack.push_back(next);
    }
    for (int k = 0; k < n * n / 10; ++k) {
      const int i = rng() % (n - 1), j = rng() % (n - 1);
      (rng() % 2 ? xDoor : zDoor)[i][j] = true;
    }
  }
  nlohmann::json portals = nlohmann::json::array();
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Maze doorways sit near one end of their wall or the other, so that
      // no line of sight passes many of them; the grid's span the wall but
      // for its corner posts.
      const double off = (i + j) % 2 ? 0.3 : 2.7;
      const double lo = maze ? off : 0.1, hi = maze ? off + 1.0 : kRoomSize - 0.1;
      if (i + 1 < n && xDoor[i][j])
        portals.push_back({{"from", room(i, j)}, {"to", room(i + 1, j)}, {"axis", 0}, {"plane", (i + 1) * kRoomSize},
                           {"min", {0.0, j * kRoomSize + lo}}, {"max", {2.2, j * kRoomSize + hi}}});
      if (j + 1 < n && zDoor[i][j])
        portals.push_back({{"from", room(i, j)}, {"to", room(i, j + 1)}, {"axis", 2}, {"plane", (j + 1) * kRoomSize},
                           {"min", {i * kRoomSize + lo, 0.0}}, {"max", {i * kRoomSize + hi, 2.2}}});
    }
  nlohmann::json list = nlohmann::json::array();
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int k = 0; k < objects; ++k) {
    const int r = static_cast<int>(rng() % (n * n));
    const double x0 = (r % n) * kRoomSize, z0 = (r / n) * kRoomSize;
    const double size = 0.2 + 0.4 * u(rng);
    const double x = x0 + 0.1 + u(rng) * (kRoomSize - 0.2 - size), z = z0 + 0.1 + u(rng) * (kRoomSize - 0.2 - size);
    const double y = u(rng) * (kRoomHeight - size);
    list.push_back({{"min", {x, y, z}}, {"max", {x + size, y + size, z + size}}});
  }
  nlohmann::json d;
  d["tiles"] = {{{"min", {0.0, 0.0, 0.0}}, {"max", {n * kRoomSize, kRoomHeight, n * kRoomSize}}, {"fineCellBounds", true},
                 {"cells", cells}, {"portals", portals}}};
  d["objects"] = list;
  if (maze) d["maxPortals"] = 3;
  return d;
}

}  // namespace orrery::visquery::testlevels
