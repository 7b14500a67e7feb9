// The query against an oracle that owes nothing to the baked bytes: from the
// generator's scene description, one ray per pixel of a 96 x 64 view is cast
// in double precision through the described cells (walls wherever no open
// portal covers a cell's face, closed gates blocking theirs) and collects the
// object it hits first. Every object the oracle sees must be listed by each
// stage; what each stage lists beyond that (its over-report) is measured and
// bounded, and for the walk it must stay below what a plain frustum test
// lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "visibility/query/QueryFixtures.h"
#include "visibility/query/SceneOracle.h"

namespace orrery::visquery::visibility_oracle_tests {
namespace {

using testlevels::Box;
using testlevels::BoxOf;
using testlevels::Level;

using namespace oracle;

struct OracleCase;
void PrintTo(const OracleCase& c, std::ostream* os);
struct OracleCase {
  const char* name;
  const char* fixture;
  bool doorShut;
  // Over-report bounds (listed / seen over the path) for the walk, the
  // precomputed stage and both together; 0 = not bounded here.
  double walkBound, precomputedBound, bothBound;
  // Nothing the frustum keeps can be hidden (one open room whose outside
  // object the walk appends as the frustum does): the walk may equal it.
  bool walkMayEqualFrustum;
  // The walk hands over to the coarse cells, whose depth is their tile's:
  // moving boxes then get no more than the frustum test.
  bool movingMayEqualFrustum;
};

// The oracle needs rows that hold everything a cell can see, and a shared
// leaf whose triangle lies on the wall between its two cells: fixtures that
// cut their rows short (maxPortals, rows given by hand) or tilt the triangle
// to test the data's reading get those parts replaced here.
// The maze keeps its rows' limit of three doorways: its offset doorways let
// no line of sight through more.
nlohmann::json OracleDescription(const char* fixture) {
  nlohmann::json d = testlevels::LoadDescription(fixture);
  if (std::string(fixture) != "maze") d.erase("maxPortals");
  for (auto& tile : d["tiles"]) {
    tile.erase("rows");
    // Each cell's own far depth (a tile without fine-cell bounds writes its
    // whole tile's).
    tile["fineCellBounds"] = true;
    if (tile.contains("splitLeaves"))
      for (auto& split : tile["splitLeaves"]) {
        // Cells 0 (below) and 1 (above) of split_leaf meet at y = 2.5; the
        // triangle's normal points up, to cell 1.
        split["triangles"] = {{0, 2.5, 0, 0, 2.5, 10, 5, 2.5, 0}};
      }
  }
  return d;
}

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class OracleAlongAPath : public ::testing::TestWithParam<OracleCase> {};

constexpr int kViewWidth = 96, kViewHeight = 64;
constexpr double kMargin = 0.02;
constexpr double kNear = 0.05;

TEST_P(OracleAlongAPath, EveryStageListsWhatTheOracleSees) {
  const OracleCase& oc = GetParam();
  auto level = std::make_unique<Level>();
  std::string error;
  ASSERT_TRUE(level->Build(OracleDescription(oc.fixture), &error)) << error;
  Scene scene = SceneOf(level->description);
  if (oc.doorShut) {
    for (size_t g = 0; g < scene.gateOpen.size(); ++g) scene.gateOpen[g] = false;
    std::fill(level->gateBits.begin(), level->gateBits.end(), 0u);
  }
  SetQueryGateBits(level->query, level->gateBits.data());
  std::mt19937 rng(2024);
  const uint32_t stages[4] = {kTraversePortals, kUsePrecomputedSets, kUsePrecomputedSets | kTraversePortals, kSampleRays};
  const char* stageNames[4] = {"walk", "precomputed", "both", "rays"};
  double listedSum[5] = {0, 0, 0, 0, 0}, seenSum = 0, raySeenSum = 0;
  double movingSeen = 0, movingPassed = 0, movingInFrustum = 0;
  int cameras = 0, gridChecked = 0;
  bool rowsLeaveOutSomething = false;
  for (int attempt = 0; attempt < 400 && cameras < 50; ++attempt) {
    const SceneCell& cell = scene.cells[rng() % scene.cells.size()];
    double eye[3], target[3];
    for (int k = 0; k < 3; ++k) {
      const double inset = std::min(0.1, (cell.box.max[k] - cell.box.min[k]) / 4);
      eye[k] = std::uniform_real_distribution<double>(cell.box.min[k] + inset, cell.box.max[k] - inset)(rng);
    }
    const double angle = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
    target[0] = eye[0] + std::cos(angle);
    target[1] = eye[1] + std::uniform_real_distribution<double>(-0.2, 0.2)(rng);
    target[2] = eye[2] + std::sin(angle);
    const int start = CellOfPoint(scene, eye);
    if (start < 0) continue;
    const auto cam = testlevels::MakeCamera(eye, target, 75.0, 1.5, kNear, 200.0);
    testcams::Matrix inverse;
    ASSERT_TRUE(testcams::Invert(cam.test.worldToClip, &inverse));
    ++cameras;

    // Moving boxes of our own near the camera's cells.
    std::vector<Box> moving;
    for (int m = 0; m < 40; ++m) {
      const SceneCell& in = scene.cells[rng() % scene.cells.size()];
      Box b;
      for (int k = 0; k < 3; ++k) {
        const double size = std::min(0.3, (in.box.max[k] - in.box.min[k]) / 3);
        b.min[k] = std::uniform_real_distribution<double>(in.box.min[k], in.box.max[k] - size)(rng);
        b.max[k] = b.min[k] + size;
      }
      moving.push_back(b);
    }
    std::set<int> seen, movingSeenHere, oracleCells;
    for (int py = 0; py < kViewHeight; ++py)
      for (int px = 0; px < kViewWidth; ++px) {
        double d[3];
        DirectionThrough(inverse, eye, (px + 0.5) / kViewWidth * 2 - 1, (py + 0.5) / kViewHeight * 2 - 1, d);
        const OracleRay r = Cast(scene, eye, d, start, scene.objects, kMargin, kNear * 2);
        if (r.firstObject >= 0) seen.insert(r.firstObject);
        for (int c : r.cells) oracleCells.insert(scene.cells[c].global);
        const OracleRay mr = Cast(scene, eye, d, start, moving, kMargin, kNear * 2);
        if (mr.firstObject >= 0) movingSeenHere.insert(mr.firstObject);
      }
    // The oracle through the query's own 64 x 64 sample points.
    std::set<int> raySeen;
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j) {
        double d[3];
        DirectionThrough(inverse, eye, (j + 0.5) / 32.0 - 1, (i + 0.5) / 32.0 - 1, d);
        const OracleRay r = Cast(scene, eye, d, start, scene.objects, kMargin, kNear * 2);
        if (r.firstObject >= 0) raySeen.insert(r.firstObject);
      }
    seenSum += seen.size();
    raySeenSum += raySeen.size();

    for (int s = 0; s < 4; ++s) {
      std::vector<int32_t> entered;
      SetCellEntryObserver(level->query, [](void* user, int32_t lvl, int32_t global) {
        static_cast<std::vector<int32_t>*>(user)->push_back(lvl * 1000000 + global);
      }, &entered);
      ASSERT_EQ(level->Run(stages[s], cam.query), kQuerySucceeded) << stageNames[s];
      SetCellEntryObserver(level->query, nullptr, nullptr);
      const std::vector<int32_t> listed = level->Listed();
      const std::set<int32_t> listedSet(listed.begin(), listed.end());
      ASSERT_EQ(listedSet.size(), listed.size());
      listedSum[s] += listed.size();
      const std::set<int>& must = stages[s] == kSampleRays ? raySeen : seen;
      for (int o : must) {
        EXPECT_TRUE(listedSet.count(o)) << oc.name << " " << stageNames[s] << ": object " << o << " seen from "
                                        << eye[0] << " " << eye[1] << " " << eye[2] << " towards " << target[0]
                                        << " " << target[2];
      }
      if (stages[s] == kTraversePortals) {
        // Moving boxes the oracle sees pass the depth form.
        for (int m : movingSeenHere) {
          const float lo[3] = {float(moving[m].min[0]), float(moving[m].min[1]), float(moving[m].min[2])};
          const float hi[3] = {float(moving[m].max[0]), float(moving[m].max[1]), float(moving[m].max[2])};
          EXPECT_EQ(IsBoxVisible(level->resultBlock, lo, hi), 1) << oc.name << " moving box " << m;
        }
        movingSeen += movingSeenHere.size();
        for (const Box& b : moving) {
          const float lo[3] = {float(b.min[0]), float(b.min[1]), float(b.min[2])};
          const float hi[3] = {float(b.max[0]), float(b.max[1]), float(b.max[2])};
          movingPassed += IsBoxVisible(level->resultBlock, lo, hi);
          const float lo4[4] = {lo[0], lo[1], lo[2], 1}, hi4[4] = {hi[0], hi[1], hi[2], 1};
          movingInFrustum += BoxInsideClipPlanes(cam.test.view, lo4, hi4) ? 1 : 0;
        }
        // The cells entered (fine level) lie within a flood fill of the
        // portal graph and include every cell an oracle ray passed through
        // when the walk never handed over.
        const bool handedOver = std::any_of(entered.begin(), entered.end(), [](int32_t c) { return c >= 1000000; });
        std::set<int> fill{scene.cells[start].global};
        std::vector<int> stack{start};
        while (!stack.empty()) {
          const int c = stack.back();
          stack.pop_back();
          for (const ScenePortal& p : scene.portals) {
            int other = -1;
            double side = 0;
            if (p.fromCell == c) {
              other = p.toCell;
            } else if (p.toCell == c) {
              other = p.fromCell;
            }
            if (other < 0 || (p.gate >= 0 && !scene.gateOpen[p.gate])) continue;
            // Facing the camera: the camera on this cell's side of the plane.
            const Box& here = scene.cells[c].box;
            side = here.max[p.axis] == p.plane ? eye[p.axis] - p.plane : p.plane - eye[p.axis];
            if (p.gate < 0 && side > 1e-3) continue;
            if (fill.insert(scene.cells[other].global).second) stack.push_back(other);
          }
        }
        for (int32_t c : entered) {
          if (c < 1000000) {
            EXPECT_TRUE(fill.count(c)) << oc.name << " entered cell " << c << " outside the flood fill";
          }
        }
        if (!handedOver) {
          for (int c : oracleCells) {
            EXPECT_TRUE(std::count(entered.begin(), entered.end(), c)) << oc.name << " never entered cell " << c;
          }
        }
      }
    }
    // Where the tile carries a moving-object grid: the seen boxes pass the
    // grid form of a precomputed-only query too.
    ASSERT_EQ(level->Run(kUsePrecomputedSets, cam.query), kQuerySucceeded);
    if (QueryResultInBlock(level->resultBlock)->grid.nx > 0) {
      for (int m : movingSeenHere) {
        const float lo[3] = {float(moving[m].min[0]), float(moving[m].min[1]), float(moving[m].min[2])};
        const float hi[3] = {float(moving[m].max[0]), float(moving[m].max[1]), float(moving[m].max[2])};
        EXPECT_EQ(IsBoxVisible(level->resultBlock, lo, hi), 1) << oc.name << " grid form, moving box " << m;
        ++gridChecked;
      }
    }
    // The frustum's list, for comparison.
    ASSERT_EQ(level->Run(0, cam.query), kQuerySucceeded);
    listedSum[4] += level->list.count;
    ASSERT_EQ(level->Run(kUsePrecomputedSets, cam.query), kQuerySucceeded);
    {
      std::vector<int32_t> pre = level->Listed();
      ASSERT_EQ(level->Run(0, cam.query), kQuerySucceeded);
      if (pre.size() < static_cast<size_t>(level->list.count)) rowsLeaveOutSomething = true;
    }
  }
  ASSERT_GE(cameras, 50);
  ASSERT_GT(seenSum, 0);
  const double frustumRatio = listedSum[4] / seenSum;
  std::printf("[ ratios ] %-24s seen %5.0f  walk %.3f  precomputed %.3f  both %.3f  rays %.3f (of %0.f ray-seen)  "
              "frustum %.3f  moving boxes passed/seen %.3f (frustum %.3f)\n",
              oc.name, seenSum, listedSum[0] / seenSum, listedSum[1] / seenSum, listedSum[2] / seenSum,
              raySeenSum > 0 ? listedSum[3] / raySeenSum : 0.0, raySeenSum, frustumRatio,
              movingSeen > 0 ? movingPassed / movingSeen : 0.0, movingSeen > 0 ? movingInFrustum / movingSeen : 0.0);
  // Moving boxes: the depth form passes no more than the frustum does, and
  // fewer wherever walls hide something.
  EXPECT_LE(movingPassed, movingInFrustum);
  EXPECT_LT(movingPassed / movingSeen, 3.0);
  if (std::string(oc.fixture) == "compressed_grid") {
    EXPECT_GT(gridChecked, 20);
  }
  if (!oc.walkMayEqualFrustum && !oc.movingMayEqualFrustum) {
    EXPECT_LT(movingPassed, movingInFrustum);
  }
  EXPECT_LT(listedSum[0] / seenSum, oc.walkBound);
  if (oc.walkMayEqualFrustum) {
    EXPECT_LE(listedSum[0] / seenSum, frustumRatio);
  } else {
    EXPECT_LT(listedSum[0] / seenSum, frustumRatio) << "the walk lists no less than the frustum";
  }
  if (oc.precomputedBound > 0) {
    EXPECT_LT(listedSum[1] / seenSum, oc.precomputedBound);
  }
  if (oc.bothBound > 0) {
    EXPECT_LT(listedSum[2] / seenSum, oc.bothBound);
  }
  if (rowsLeaveOutSomething) {
    EXPECT_LT(listedSum[1] / seenSum, frustumRatio);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OracleAlongAPath,
    ::testing::Values(OracleCase{"OneRoom", "one_room", false, 1.5, 1.5, 1.5, true, true},
                      OracleCase{"TwoRoomsDoorOpen", "two_rooms_door", false, 1.6, 1.6, 1.6, true, true},
                      OracleCase{"TwoRoomsDoorShut", "two_rooms_door", true, 1.2, 1.7, 1.2, false, false},
                      OracleCase{"OpenGrid", "open_grid", false, 4.5, 6.0, 4.5, false, true},
                      OracleCase{"Maze", "maze", false, 2.0, 6.0, 2.0, false, false},
                      OracleCase{"TwoTiles", "two_tiles_external", false, 1.5, 2.5, 1.5, false, false},
                      OracleCase{"SplitLeaf", "split_leaf", false, 2.2, 2.5, 2.2, false, false},
                      OracleCase{"CorridorWithGrid", "compressed_grid", false, 2.3, 2.6, 2.3, false, false},
                      OracleCase{"Corridor", "compressed_rows", false, 2.3, 2.6, 2.0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::visquery::visibility_oracle_tests
