// The spatial tree over placed instances: when leaves split and when they
// cannot, the split axis and the side of the plane, inserts up to twice the
// leaf size, the billboard order per camera region, and, checked by walking
// the tree independently, bounds that enclose every instance's box and the
// prototype lists of the leaves; deep trees from geometrically spaced
// positions and instances the tree leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "TerrainTestSupport.h"
#include "core/objects/InstanceIdTable.h"
#include "mesh/MeshAsset.h"
#include "terrain/TerrainInstanceTree.h"

namespace orrery::terrain_test::terrain_instance_tree_tests {
namespace {

// Takes fractions of the terrain's size, which the fixture's placement turns into world units. The
// height defaults to 0, the terrain's base.
TerrainInstanceRecord At(float x, float z, int32_t prototype = 0, float y = 0.0f) {
  TerrainInstanceRecord record;
  record.position = Vector3(x, y, z);
  record.scaleXZ = 1.0f;
  record.scaleY = 1.0f;
  record.prototypeIndex = prototype;
  return record;
}

// Builds trees over a fixed placement and checks them with its own walk and its own box
// calculation, so a mistake in the tree's arithmetic is not repeated in the expected values.
class InstanceTreeTest : public TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    records_.resize(3);
    // Off-centre bounds of three sizes.
    records_[0].boundsCenter = Vector3(0.0f, 1.0f, 0.0f);
    records_[0].boundsExtent = Vector3(0.5f, 1.0f, 0.5f);
    records_[1].boundsCenter = Vector3(0.5f, 3.0f, -0.25f);
    records_[1].boundsExtent = Vector3(1.5f, 3.0f, 1.0f);
    records_[2].boundsCenter = Vector3(-1.0f, 2.0f, 0.0f);
    records_[2].boundsExtent = Vector3(2.0f, 2.0f, 2.0f);
    // The placement points at the vector and does not hold a copy, so records_ must outlive the
    // builds and inserts that use it.
    placement_.prototypes = &records_;
    // An origin away from zero exposes code that forgets to add it: x = 0.5 is world x = 10 + 0.5
    // x 1000 = 510.
    placement_.origin = Vector3(10.0f, -5.0f, 20.0f);
    placement_.size = Vector3(1000.0f, 100.0f, 1000.0f);
  }
  void TearDown() override {
    // The fixture owns the tree. A null root must be accepted here, since one test destroys its
    // tree early and clears root_.
    DestroyInstanceTree(root_);
    TerrainTest::TearDown();
  }
  // Destroys the previous tree before building the next one, so node pointers from an earlier
  // Build are invalid after this call.
  TerrainInstanceTreeNode* Build(const std::vector<TerrainInstanceRecord>& instances) {
    DestroyInstanceTree(root_);
    root_ = BuildInstanceTree(instances, placement_, kInstanceLeafSize);
    return root_;
  }
  // Collects the leaves with an explicit stack, so a deep tree cannot exhaust the call stack. On
  // the way it checks that an inner node has a right child as well and holds no instances itself.
  static std::vector<TerrainInstanceTreeNode*> Leaves(TerrainInstanceTreeNode* root) {
    std::vector<TerrainInstanceTreeNode*> leaves, pending = {root};
    while (!pending.empty()) {
      TerrainInstanceTreeNode* node = pending.back();
      pending.pop_back();
      if (node->IsLeaf()) {
        leaves.push_back(node);
      } else {
        EXPECT_NE(node->right, nullptr);
        EXPECT_TRUE(node->instances.empty());
        pending.push_back(node->left);
        pending.push_back(node->right);
      }
    }
    return leaves;
  }
  // Counts edges from the root, so a tree that is a single leaf has depth 0.
  static int32_t Depth(TerrainInstanceTreeNode* root) {
    int32_t deepest = 0;
    std::vector<std::pair<TerrainInstanceTreeNode*, int32_t>> pending = {{root, 0}};
    while (!pending.empty()) {
      auto [node, depth] = pending.back();
      pending.pop_back();
      deepest = std::max(deepest, depth);
      if (node->IsLeaf()) continue;
      pending.push_back({node->left, depth + 1});
      pending.push_back({node->right, depth + 1});
    }
    return deepest;
  }
  // The instance's box computed here from its record.
  MinMaxBox BoxOf(const TerrainInstanceRecord& instance) const {
    // The index is used unchecked, so the instance must name one of the three records. An instance
    // the tree should have left out must not reach this point.
    const TerrainInstancePrototypeRuntime& r = records_[static_cast<size_t>(instance.prototypeIndex)];
    const Vector3 p(10.0f + instance.position.x * 1000.0f, -5.0f + instance.position.y * 100.0f,
                    20.0f + instance.position.z * 1000.0f);
    const Vector3 s(instance.scaleXZ, instance.scaleY, instance.scaleXZ);
    Vector3 lo, hi;
    for (int axis = 0; axis < 3; ++axis) {
      const float c = axis == 0 ? r.boundsCenter.x : axis == 1 ? r.boundsCenter.y : r.boundsCenter.z;
      const float e = axis == 0 ? r.boundsExtent.x : axis == 1 ? r.boundsExtent.y : r.boundsExtent.z;
      const float sc = axis == 0 ? s.x : axis == 1 ? s.y : s.z;
      const float pc = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
      // The scale applies to the box's offset from the pivot, not just to its size. For prototype
      // 1 at world x = 510 with scale 1 the edges are 510 - 1 = 509 and 510 + 2 = 512. Taking min
      // and max keeps the box ordered if a negative scale swaps them.
      const float a = pc + (c - e) * sc, b = pc + (c + e) * sc;
      (axis == 0 ? lo.x : axis == 1 ? lo.y : lo.z) = std::min(a, b);
      (axis == 0 ? hi.x : axis == 1 ? hi.y : hi.z) = std::max(a, b);
    }
    return MinMaxBox(lo, hi);
  }
  // Every node's bounds hold the boxes of all instances below it; every
  // leaf lists its distinct prototypes ascending. Returns the instances.
  size_t CheckTree(TerrainInstanceTreeNode* root) const {
    size_t total = 0;
    struct Item {
      TerrainInstanceTreeNode* node;
      // Each pending node carries its path from the root, so a leaf's instances can be checked
      // against all the nodes above them and not just against the leaf.
      std::vector<const TerrainInstanceTreeNode*> ancestors;
    };
    std::vector<Item> pending = {{root, {}}};
    // Allows for rounding: neighbouring floats near 1000 lie about 0.00006 apart, and centre and
    // extent go through several operations.
    const float slack = 1e-3f;
    while (!pending.empty()) {
      Item item = pending.back();
      pending.pop_back();
      // Adds the node to its own path, so that a leaf's own bounds are checked too.
      item.ancestors.push_back(item.node);
      if (!item.node->IsLeaf()) {
        EXPECT_TRUE(item.node->prototypeIndices.empty());
        pending.push_back({item.node->left, item.ancestors});
        pending.push_back({item.node->right, item.ancestors});
        continue;
      }
      std::set<int32_t> distinct;
      for (const TerrainInstanceRecord& instance : item.node->instances) {
        distinct.insert(instance.prototypeIndex);
        const MinMaxBox box = BoxOf(instance);
        for (const TerrainInstanceTreeNode* holder : item.ancestors) {
          const Vector3 lo = holder->bounds.GetMin(), hi = holder->bounds.center + holder->bounds.extent;
          EXPECT_LE(lo.x, box.min.x + slack);
          EXPECT_LE(lo.y, box.min.y + slack);
          EXPECT_LE(lo.z, box.min.z + slack);
          EXPECT_GE(hi.x, box.max.x - slack);
          EXPECT_GE(hi.y, box.max.y - slack);
          EXPECT_GE(hi.z, box.max.z - slack);
        }
      }
      // std::set iterates in ascending order without duplicates, which is the form the leaf's list
      // must have.
      EXPECT_EQ(item.node->prototypeIndices, std::vector<int32_t>(distinct.begin(), distinct.end()));
      total += item.node->instances.size();
    }
    return total;
  }

  std::vector<TerrainInstancePrototypeRuntime> records_;
  InstanceTreePlacement placement_;
  TerrainInstanceTreeNode* root_ = nullptr;
};

// Spreads the instances evenly from x = 0 to just below 1 with a constant z. The z extent is zero,
// so x is the one axis that can separate them.
std::vector<TerrainInstanceRecord> AlongX(int32_t count) {
  std::vector<TerrainInstanceRecord> instances;
  for (int32_t i = 0; i < count; ++i) instances.push_back(At(static_cast<float>(i) / static_cast<float>(count), 0.5f));
  return instances;
}

TEST_F(InstanceTreeTest, FiveHundredAndOneInstancesAlongXGiveTwoLeavesAndFiveHundredOne) {
  // One more than the leaf size of 500, the smallest count that has to split.
  TerrainInstanceTreeNode* root = Build(AlongX(501));
  ASSERT_FALSE(root->IsLeaf());
  EXPECT_TRUE(root->left->IsLeaf());
  EXPECT_TRUE(root->right->IsLeaf());
  EXPECT_EQ(root->splitPlane.normal, Vector3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(root->left->instances.size() + root->right->instances.size(), 501u);
  // The positive side is the larger x.
  EXPECT_GT(root->left->instances.front().position.x, root->right->instances.front().position.x);
  // This replaces the tree above, so root must be reassigned. Exactly 500 instances still fit in
  // one leaf.
  root = Build(AlongX(500));
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->instances.size(), 500u);
  EXPECT_EQ(root->prototypeIndices, std::vector<int32_t>{0});
}

TEST_F(InstanceTreeTest, InstancesThatShareAPositionOrAnXZPositionNeverSplit) {
  // Ten times the leaf size, but no plane can separate identical positions. The build has to
  // accept an oversized leaf here instead of splitting forever.
  std::vector<TerrainInstanceRecord> same(5000, At(0.3f, 0.6f, 1));
  TerrainInstanceTreeNode* root = Build(same);
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->instances.size(), 5000u);
  std::vector<TerrainInstanceRecord> column;
  // These differ in height alone. The leaf stays whole because height is not considered when
  // splitting, and the three prototypes alternate to fill its list.
  for (int32_t i = 0; i < 3000; ++i) column.push_back(At(0.3f, 0.6f, i % 3, static_cast<float>(i) / 3000.0f));
  root = Build(column);
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->prototypeIndices, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(InstanceTreeTest, EqualXAndZExtentsSplitAlongZ) {
  std::vector<TerrainInstanceRecord> square;
  // The lowest bit of i picks x and the next one picks z, which puts 150 instances on each corner
  // of a square 600 world units wide on both axes.
  for (int32_t i = 0; i < 600; ++i) square.push_back(At(i % 2 == 0 ? 0.2f : 0.8f, (i / 2) % 2 == 0 ? 0.2f : 0.8f));
  TerrainInstanceTreeNode* root = Build(square);
  ASSERT_FALSE(root->IsLeaf());
  EXPECT_EQ(root->splitPlane.normal, Vector3(0.0f, 0.0f, 1.0f));
  // The plane is stored as normal and distance with dot(normal, p) + distance = 0. The middle of
  // the square lies at world z = 20 + 500 = 520, hence -520.
  EXPECT_FLOAT_EQ(root->splitPlane.distance, -(20.0f + 500.0f));
}

TEST_F(InstanceTreeTest, AnInstanceOnTheSplitPlaneGoesToTheNegativeChildInBuildAndInsert) {
  std::vector<TerrainInstanceRecord> instances(300, At(0.1f, 0.5f));
  // Resizing appends 300 copies at x = 0.9 and leaves the first 300 at x = 0.1. With the single
  // instance between them there are 601, enough to split.
  instances.resize(600, At(0.9f, 0.5f));
  instances.push_back(At(0.5f, 0.5f, 2));  // the point box's centre
  TerrainInstanceTreeNode* root = Build(instances);
  ASSERT_FALSE(root->IsLeaf());
  ASSERT_EQ(root->splitPlane.normal, Vector3(1.0f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(root->splitPlane.distance, -(10.0f + 500.0f));
  const auto has = [](const TerrainInstanceTreeNode* node, int32_t prototype) {
    return std::any_of(node->instances.begin(), node->instances.end(),
                       [prototype](const TerrainInstanceRecord& r) { return r.prototypeIndex == prototype; });
  };
  // The instance at world x = 510 gives 510 - 510 = 0. The positive side needs a value greater
  // than 0, so it belongs to right, the negative child.
  EXPECT_TRUE(has(root->right, 2));
  EXPECT_FALSE(has(root->left, 2));
  const size_t before = root->right->instances.size();
  // Inserting must use the same rule as building for a point on the plane. The z of 0.7 does not
  // matter, since the plane faces along x.
  EXPECT_TRUE(InsertInstance(*root, At(0.5f, 0.7f, 1), placement_, kInstanceLeafSize));
  EXPECT_EQ(root->right->instances.size(), before + 1);
  // Prototype 1 arrives last but has to be placed between 0 and 2, since the list stays sorted on
  // insertion.
  EXPECT_EQ(root->right->prototypeIndices, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(CheckTree(root), 602u);
}

TEST_F(InstanceTreeTest, ALeafTakesInsertsUpToTwiceTheLeafSizeThenAsksForARebuild) {
  TerrainInstanceTreeNode* root = Build(AlongX(500));
  // 500 built plus 499 inserted makes 999, one short of the limit of 2 x 500.
  for (int32_t i = 0; i < 499; ++i) ASSERT_TRUE(InsertInstance(*root, At(0.25f, 0.5f), placement_, kInstanceLeafSize));
  ASSERT_EQ(root->instances.size(), 999u);
  EXPECT_TRUE(InsertInstance(*root, At(0.25f, 0.75f, 2), placement_, kInstanceLeafSize));
  EXPECT_EQ(root->instances.size(), 1000u);
  EXPECT_TRUE(root->IsLeaf());
  // The refusal changes nothing: the instance is not stored, and false tells the caller to rebuild
  // the tree.
  EXPECT_FALSE(InsertInstance(*root, At(0.25f, 0.5f), placement_, kInstanceLeafSize));
  EXPECT_EQ(root->instances.size(), 1000u);
  EXPECT_EQ(CheckTree(root), 1000u);
}

TEST_F(InstanceTreeTest, AnInsertIntoAnEmptyTreeBoundsJustThatInstance) {
  // No instances still give a root node, an empty leaf, so callers can insert without a special
  // case.
  TerrainInstanceTreeNode* root = Build({});
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_TRUE(root->instances.empty());
  EXPECT_TRUE(InsertInstance(*root, At(0.5f, 0.5f, 1), placement_, kInstanceLeafSize));
  EXPECT_EQ(CheckTree(root), 1u);
  const MinMaxBox box = BoxOf(At(0.5f, 0.5f, 1));
  // The box runs from x = 509 and up to y = -5 + 6 = 1. If the new box were merged with an empty
  // one at the origin, the minimum would be pulled towards 0.
  EXPECT_NEAR(root->bounds.GetMin().x, box.min.x, 1e-3f);
  EXPECT_NEAR((root->bounds.center + root->bounds.extent).y, box.max.y, 1e-3f);
}

TEST_F(InstanceTreeTest, AnInsertDestroysTheLeafsBillboardMeshAndTheTreeDestroysTheRest) {
  TerrainInstanceTreeNode* root = Build(AlongX(501));
  // Makes a real mesh object and returns its id, so that its destruction can be seen by looking
  // the id up.
  const auto mesh = [this]() {
    auto* made = ProduceObjectOfClass<MeshAsset>();
    made->Reset();
    return made->GetInstanceId();
  };
  root->left->billboardMesh = mesh();
  // The state and the region get values other than their reset ones, so that the insert's reset
  // becomes visible.
  root->left->billboardState = 1;
  root->left->lastSortRegion = 3;
  root->right->billboardMesh = mesh();
  const InstanceId leftMesh = root->left->billboardMesh, rightMesh = root->right->billboardMesh;
  // x = 0.99 is on the positive side, so the instance goes into left. That leaf's mesh no longer
  // matches its instances and must go, while the sibling's stays.
  EXPECT_TRUE(InsertInstance(*root, At(0.99f, 0.5f), placement_, kInstanceLeafSize));
  EXPECT_EQ(FindLoadedObject(leftMesh), nullptr);
  EXPECT_EQ(root->left->billboardMesh, 0);
  EXPECT_EQ(root->left->billboardState, 0);
  EXPECT_EQ(root->left->lastSortRegion, -1);
  EXPECT_NE(FindLoadedObject(rightMesh), nullptr);
  DestroyInstanceTree(root_);
  // TearDown destroys root_ as well; without this it would receive the tree just destroyed.
  root_ = nullptr;
  EXPECT_EQ(FindLoadedObject(rightMesh), nullptr);
}

TEST_F(InstanceTreeTest, RegionFourKeepsInstanceOrderAndTheOthersSortAlongTheirDirection) {
  // A fixed seed gives the same sequence of random numbers on each run.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<TerrainInstanceRecord> instances;
  for (int32_t i = 0; i < 200; ++i) instances.push_back(At(unit(random), unit(random), 0, unit(random)));
  TerrainInstanceTreeNode* root = Build(instances);
  ASSERT_TRUE(root->IsLeaf());
  std::vector<uint16_t> indices;
  SortNodeBillboards(*root, 4, indices);
  ASSERT_EQ(indices.size(), 200u * 6u);
  for (uint16_t i = 0; i < 200; ++i) {
    // A billboard has four vertices and six indices forming two triangles. Instance 1 starts at
    // vertex 4 and gives 4, 5, 6 and 6, 5, 7.
    const uint16_t q = static_cast<uint16_t>(4 * i);
    const std::vector<uint16_t> quad(indices.begin() + 6 * i, indices.begin() + 6 * i + 6);
    EXPECT_EQ(quad, (std::vector<uint16_t>{q, static_cast<uint16_t>(q + 1), static_cast<uint16_t>(q + 2),
                                           static_cast<uint16_t>(q + 2), static_cast<uint16_t>(q + 1),
                                           static_cast<uint16_t>(q + 3)}));
  }
  EXPECT_EQ(root->lastSortRegion, 4);
  // The camera beyond the largest z (region 1): farthest (smallest z) first.
  // Beyond the smallest x and z (region 6): largest x + z first... each
  // region's order checked against the positions themselves.
  struct Expect {
    int32_t region;
    float dx, dz;  // toward the camera
  };
  // The regions form a 3 x 3 grid around the node's box: x rises within a row, and z falls from
  // row to row. The middle one, 4, has no direction and was checked above.
  for (const Expect& e : {Expect{0, -1, 1}, Expect{1, 0, 1}, Expect{2, 1, 1}, Expect{3, -1, 0}, Expect{5, 1, 0},
                          Expect{6, -1, -1}, Expect{7, 0, -1}, Expect{8, 1, -1}}) {
    SortNodeBillboards(*root, e.region, indices);
    std::set<uint16_t> seen;
    float previous = -std::numeric_limits<float>::infinity();
    for (size_t k = 0; k < 200; ++k) {
      // The first index of a quad is four times its instance's number, so the division recovers
      // the drawing order.
      const uint16_t instance = static_cast<uint16_t>(indices[6 * k] / 4);
      seen.insert(instance);
      const Vector3& p = root->instances[instance].position;
      // Projects the position onto the direction toward the camera. A smaller value is farther
      // away, so values that do not decrease mean the order runs from back to front.
      const float toward = p.x * e.dx + p.z * e.dz;
      EXPECT_GE(toward, previous - 1e-6f) << "region " << e.region;
      previous = toward;
    }
    // Ordering alone would also hold if an instance were drawn twice and another dropped; 200
    // distinct numbers rule that out.
    EXPECT_EQ(seen.size(), 200u);
  }
}

TEST_F(InstanceTreeTest, ASeededForestsBoundsEncloseEveryInstanceAndLeavesListTheirPrototypes) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<TerrainInstanceRecord> instances;
  for (int32_t i = 0; i < 20000; ++i) {
    // Clustered: a few dense groves and a thin spread.
    const float cx = i % 4 == 0 ? unit(random) : 0.3f + 0.01f * unit(random);
    // Two thirds of the instances are squeezed into a tenth of the z range, which gives leaves of
    // very different sizes. The prototypes cycle through all three records.
    TerrainInstanceRecord record = At(cx, unit(random) * (i % 3 == 0 ? 1.0f : 0.1f), (i * 7) % 3, unit(random));
    // Scales other than 1 move the off-centre boxes as well as resizing them, so the bounds must
    // scale the centre offset too.
    record.scaleXZ = 0.5f + unit(random);
    record.scaleY = 0.5f + 2.0f * unit(random);
    instances.push_back(record);
  }
  TerrainInstanceTreeNode* root = Build(instances);
  EXPECT_EQ(CheckTree(root), instances.size());
  // The limit holds here because the positions are spread out enough to be separated. Coinciding
  // positions may exceed it, as the test with 5000 equal ones shows.
  for (TerrainInstanceTreeNode* leaf : Leaves(root)) EXPECT_LE(leaf->instances.size(), 500u);
}

TEST_F(InstanceTreeTest, InstancesWithoutARecordOrAFiniteBoxAreLeftOut) {
  std::vector<TerrainInstanceRecord> instances = AlongX(10);
  // The records cover the indices 0 to 2, so 3 and -1 both fall outside. The two after them have
  // valid indices but a NaN position and an infinite scale, so their boxes are not finite.
  instances.push_back(At(0.5f, 0.5f, 3));
  instances.push_back(At(0.5f, 0.5f, -1));
  instances.push_back(At(std::numeric_limits<float>::quiet_NaN(), 0.5f));
  TerrainInstanceRecord huge = At(0.5f, 0.5f);
  huge.scaleY = std::numeric_limits<float>::infinity();
  instances.push_back(huge);
  TerrainInstanceTreeNode* root = Build(instances);
  EXPECT_EQ(CheckTree(root), 10u);
  // Returns true although the instance is not stored: false is kept for a full leaf, and
  // rebuilding would not help an instance that can never be placed.
  EXPECT_TRUE(InsertInstance(*root, At(0.5f, 0.5f, 7), placement_, kInstanceLeafSize));
  EXPECT_EQ(CheckTree(root), 10u);
  // With no records at all nothing is placed.
  std::vector<TerrainInstancePrototypeRuntime> none;
  // Points the placement at a local vector. That is fine for the build below, and TearDown
  // destroys the tree without using the placement.
  placement_.prototypes = &none;
  // 600 instances would normally split, but none has a record, so the root remains one empty leaf.
  root = Build(AlongX(600));
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_TRUE(root->instances.empty());
}

TEST_F(InstanceTreeTest, AHundredThousandGeometricallySpacedInstancesBuildAShallowEnoughTree) {
  std::vector<TerrainInstanceRecord> instances;
  for (int32_t i = 0; i < 100000; ++i) {
    // Positions crowding toward the corner: 2^-40 of the terrain at the end.
    const float x = std::pow(0.5f, static_cast<float>(i) * 0.0004f);
    // z is always half of x, so the points crowd along both axes at once. Near the end 1000 times
    // x is too small to change the origin's 10 in float, so the last positions share the same
    // world x.
    instances.push_back(At(x, x * 0.5f, i % 3));
  }
  TerrainInstanceTreeNode* root = Build(instances);
  EXPECT_EQ(CheckTree(root), instances.size());
  // Each split at least halves the point box on one axis, down to the
  // threshold on both: 2 x log2(1000 / threshold) levels at most.
  const int32_t bound = 2 * static_cast<int32_t>(std::ceil(std::log2(1000.0f / kInstanceSplitMinExtent)));
  EXPECT_LE(Depth(root), bound);
  // Keeps inserting into the crowded corner until a leaf is full. Whether or not that point is
  // reached, the instances built before must all still be there with correct bounds.
  for (int32_t i = 0; i < 1000; ++i)
    if (!InsertInstance(*root, At(std::pow(0.5f, 30.0f + i * 0.01f), 0.0f), placement_, kInstanceLeafSize)) break;
  EXPECT_GE(CheckTree(root), instances.size());
}

TEST(InstanceTreeGeometry, RegionsDistancesAndSides) {
  // Covers x from 8 to 12 and z from 17 to 23. Height is ignored by the region and the distance,
  // as the probes with y = 99 and y = 100 show.
  const CenterExtentBox box(Vector3(10.0f, 0.0f, 20.0f), Vector3(2.0f, 5.0f, 3.0f));
  // x: below 8, within [8, 12], above 12; z: above 23 gives 0, above 17 gives 3.
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(7, 0, 24)), 0);
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(10, 0, 24)), 1);
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(13, 0, 24)), 2);
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(7, 0, 20)), 3);
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(10, 99, 20)), 4);
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(13, 0, 20)), 5);
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(7, 0, 16)), 6);
  // z = 17 lies exactly on the lower edge. It is not above 17, so it belongs to the last row and
  // not to the middle one.
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(10, 0, 17)), 7);
  EXPECT_EQ(HorizontalRegionOfPoint(box, Vector3(13, 0, 16)), 8);
  EXPECT_EQ(HorizontalDistanceSqToBox(box, Vector3(10, 100, 20)), 0.0f);
  // The point is 15 - 12 = 3 past the box in x and 27 - 23 = 4 in z. The result stays squared, 9 +
  // 16 = 25, and no root is taken.
  EXPECT_FLOAT_EQ(HorizontalDistanceSqToBox(box, Vector3(15, -50, 27)), 9.0f + 16.0f);
  InstanceSplitPlane plane;
  plane.normal = Vector3(1, 0, 0);
  // The plane x = 5. The point 5.5 gives 0.5 and is on the positive side; 5.0 gives exactly 0 and
  // is not.
  plane.distance = -5.0f;
  EXPECT_TRUE(IsOnPositiveSide(plane, Vector3(5.5f, 0, 0)));
  EXPECT_FALSE(IsOnPositiveSide(plane, Vector3(5.0f, 0, 0)));
}

}  // namespace
}  // namespace orrery::terrain_test::terrain_instance_tree_tests
