// The level-of-detail tree: the selection's edge cases, its properties
// checked by the test's own computation over seeded camera positions (the
// drawn nodes tile the terrain, pass the error test where their parents
// fail it, border no patch more than one level coarser after balancing,
// carry the neighbour flags of their neighbours), the meshes it makes and
// keeps, the render nodes it submits, and hostile selection values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TerrainShaderSupport.h"
#include "TerrainTestSupport.h"
#include "core/objects/AttachNew.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/RendererScene.h"
#include "render/camera/TransientRenderNode.h"
#include "shader/assets/MaterialAsset.h"
#include "terrain/PatchIndexBuilder.h"
#include "terrain/TerrainLodTree.h"

namespace orrery::terrain_lod_tree_tests {
namespace {

using terrain_test::TestShaders;

// Other meshes may be alive in the process, so tests take this count before they start and compare
// the difference.
int32_t CountMeshes() { return FindObjectIdsOfClass(MeshAsset::kClassId, nullptr, false); }

// A splat shader with the tag the material set looks for (four layers).
std::string TaggedShader(const char* name) {
  // The same source serves each shader the material set needs and only the name changes. The value
  // 4 of layers_per_pass makes six layers take two passes.
  return std::string("shader \"") + name +
         "\" {\n  params { albedo \"Base\" texture 2d = \"white\"; layer_weights \"W\" texture 2d = \"black\";"
         " layer0 \"L\" texture 2d = \"black\"; }\n  alternative { meta { order = \"surfaces\"; layers_per_pass = "
         "\"4\"; } pass { color (1, 1, 1, 1); } }\n}\n";
}

// The test's own view of a tree: node lookups, the error test and the
// covering drawn node, computed from the public node records.
struct TreeModel {
  const TerrainLodTree* tree;
  int32_t levels() const { return tree->GetLevels(); }
  // Level 0 is the finest. With 3 levels above it the sides are 8, 4, 2 and 1, so the level equal
  // to levels() is the single root.
  int32_t Side(int32_t level) const { return 1 << (levels() - level); }
  // Nodes are stored level by level from the finest, each level row by row. With 3 levels, level 1
  // starts at 64, level 2 at 80, and the root is node 84 of 85, which is why tests read it with
  // back().
  int32_t Index(int32_t x, int32_t y, int32_t level) const {
    int32_t offset = 0;
    for (int32_t k = 0; k < level; ++k) offset += Side(k) * Side(k);
    return offset + y * Side(level) + x;
  }
  // There is no range check, so x and y must lie inside the side of the level.
  const TerrainLodNode& At(int32_t x, int32_t y, int32_t level) const {
    return tree->GetNodes()[static_cast<size_t>(Index(x, y, level))];
  }
  // The drawn node over level-0 patch (x, y), or null.
  const TerrainLodNode* Covering(int32_t x, int32_t y) const {
    for (int32_t level = 0; level <= levels(); ++level) {
      // Shifting by the level gives the ancestor that holds the patch: patch (5, 2) belongs to
      // node (2, 1) at level 1.
      const TerrainLodNode& node = At(x >> level, y >> level, level);
      if (node.state == kLodDrawn) return &node;
    }
    return nullptr;
  }
};

// Squared distance from a point to the nearest point of a box, and 0 for a point inside it.
double DistanceSq(const Vector3& p, const CenterExtentBox& box) {
  double sum = 0.0;
  const double pc[3] = {p.x, p.y, p.z};
  const double c[3] = {box.center.x, box.center.y, box.center.z};
  const double e[3] = {box.extent.x, box.extent.y, box.extent.z};
  for (int i = 0; i < 3; ++i) {
    // Per axis only the part beyond the half size counts. A point 5 from the centre of a box of
    // extent 2 is 3 outside and adds 9.
    const double outside = std::max(std::fabs(pc[i] - c[i]) - e[i], 0.0);
    sum += outside * outside;
  }
  return sum;
}

// C from the camera's values, computed here in double.
double ErrorScale(double height, double fov, double pixelError) {
  // Dividing by 360 and not 180 gives half the field of view in radians. For height 64, 60 degrees
  // and a pixel error of 4 the scale is about 13.86, so a node with error 1 passes from beyond
  // 13.86 units.
  return height / (2.0 * pixelError * std::tan(fov * M_PI / 360.0));
}

// Passing means the node is good enough to draw. The comparison is strict, so a distance of
// exactly C times the error fails, and so does a camera inside the box. Squaring both sides avoids
// a square root.
bool PassesErrorTest(const TerrainLodNode& node, const Vector3& camera, double c) {
  const double threshold = c * node.error;
  return threshold * threshold < DistanceSq(camera, node.bounds);
}

class TerrainLodTreeTest : public terrain_test::TerrainTest {
 protected:
  // The trees go first, while the terrains they name still exist, and the base class tears down
  // last. Nodes still in the scene's list go before the shaders.
  void TearDown() override {
    trees_.clear();
    DestroyTransientNodes(GetRendererScene().GetTransientNodes(), 0);
    shaders_.reset();
    TerrainTest::TearDown();
  }
  // A rough terrain of the resolution: seeded heights in [base, base + span].
  TerrainDataAsset* RoughTerrain(int32_t resolution, uint32_t seed, float base = 0.2f, float span = 0.5f,
                                 const Vector3& size = Vector3(256.0f, 40.0f, 256.0f)) {
    TerrainDataAsset* terrain = Terrain(resolution);
    Heightfield& heightfield = terrain->GetHeightfield();
    heightfield.SetSize(size);
    // A fixed seed gives the same terrain on each run, so the counts and selections the tests
    // compare are repeatable.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(base, base + span);
    const int32_t w = heightfield.GetWidth(), h = heightfield.GetHeight();
    // The waves use up to 0.8 of the span and the random part up to 0.2, so together they stay
    // within the promised range. The waves give coarse levels real detail to lose, and the noise
    // gives the fine levels some.
    std::vector<float> heights(static_cast<size_t>(w * h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        heights[static_cast<size_t>(y * w + x)] =
            base + span * 0.5f * (1.0f + std::sin(0.07f * x * (1 + seed % 3)) * std::cos(0.05f * y)) * 0.8f +
            0.2f * span * (value(random) - base) / span;
    // With false as the last argument the errors are ready at once. The test of pending errors
    // passes true and gets infinite errors until they are computed.
    heightfield.SetHeights(0, 0, w, h, heights.data(), false);
    return terrain;
  }
  // The fixture owns the tree, so the returned pointer is good until trees_ is cleared. The tree
  // is given the terrain's instance id and no pointer, so the terrain may be destroyed or resized
  // while the tree lives.
  TerrainLodTree* Tree(TerrainDataAsset* terrain, const Vector3& position = Vector3(0, 0, 0)) {
    trees_.push_back(std::make_unique<TerrainLodTree>(terrain->GetInstanceId(), position, -1));
    return trees_.back().get();
  }
  // Only tests that look at the materials of the submitted nodes need these three shaders.
  void UseTaggedShaders() {
    shaders_ = std::make_unique<TestShaders>();
    shaders_->Add(TaggedShader("Terrain/Layer Base"), "Terrain/Layer Base");
    shaders_->Add(TaggedShader("Terrain/Layer Pass"), "Terrain/Layer Pass");
    shaders_->Add(TaggedShader("Terrain/Base Map"), "Terrain/Base Map");
  }
  static TerrainLodView View(const Vector3& position, float height = 64.0f, float fov = 60.0f) {
    TerrainLodView view;
    view.position = position;
    view.viewportHeight = height;
    view.fieldOfView = fov;
    return view;
  }
  // A negative level counts drawn nodes of all levels. Comparing that with the count for one level
  // shows whether a selection is uniform.
  static int32_t CountDrawn(const TerrainLodTree& tree, int32_t level = -1) {
    int32_t count = 0;
    for (const TerrainLodNode& node : tree.GetNodes())
      count += node.state == kLodDrawn && (level < 0 || node.level == level) ? 1 : 0;
    return count;
  }
  // Render with a null camera adds to this shared list, so the count is right only if the previous
  // frame was ended.
  static uint32_t SubmittedNodes() { return GetRendererScene().GetTransientNodes().Size(); }
  // Stands in for the end of a frame by emptying the scene's list. A camera's own list is not
  // touched.
  static void EndFrame() { DestroyTransientNodes(GetRendererScene().GetTransientNodes(), 0); }

  std::vector<std::unique_ptr<TerrainLodTree>> trees_;
  std::unique_ptr<TestShaders> shaders_;
};

// ---------------------------------------------------------------- edges

TEST_F(TerrainLodTreeTest, ACameraInsideTheRootSplitsDownToTheFinestLevel) {
  // 129 samples make 128 intervals and so 8 patches of 16 a side, which halve three times down to
  // one root.
  TerrainLodTree* tree = Tree(RoughTerrain(129, 1));
  ASSERT_EQ(tree->GetLevels(), 3);
  const Vector3 inside(128.0f, 20.0f, 128.0f);
  // So small a pixel error makes the scale about 55,000, and no node passes the error test from
  // inside the terrain. Only the finest level allowed stops the splitting: 64 nodes at level 0, 16
  // at level 1, and the root alone at level 3.
  tree->UpdateLod(View(inside), 0, 0.001f, 1000.0f);
  EXPECT_EQ(CountDrawn(*tree), 64);
  EXPECT_EQ(CountDrawn(*tree, 0), 64);
  tree->UpdateLod(View(inside), 1, 0.001f, 1000.0f);
  EXPECT_EQ(CountDrawn(*tree, 1), 16);
  EXPECT_EQ(CountDrawn(*tree), 16);
  tree->UpdateLod(View(inside), 3, 0.001f, 1000.0f);
  EXPECT_EQ(CountDrawn(*tree), 1);
  EXPECT_EQ(tree->GetNodes().back().state, kLodDrawn);
}

TEST_F(TerrainLodTreeTest, ADistanceExactlyCTimesTheErrorSplits) {
  // One spike at an odd sample: no coarse level holds it, so the root's
  // error is its height exactly.
  TerrainDataAsset* terrain = Terrain(33);
  // The samples are 1 unit apart and a height of 1 means 8 units, so the spike written at (1, 1)
  // is 8 units high.
  terrain->GetHeightfield().SetSize(Vector3(32.0f, 8.0f, 32.0f));
  const float one = 1.0f;
  terrain->GetHeightfield().SetHeights(1, 1, 1, 1, &one, false);
  TerrainLodTree* tree = Tree(terrain);
  // 33 samples give 2 x 2 patches under one root, so the root either splits into the finest level
  // or is drawn.
  ASSERT_EQ(tree->GetLevels(), 1);
  const TerrainLodNode& root = tree->GetNodes().back();
  ASSERT_EQ(root.error, 8.0f);
  // Its bounds hold its own (coarse) samples only: all at height 0.
  ASSERT_EQ(root.bounds.center.y + root.bounds.extent.y, 0.0f);
  // C = 2 / (2 x 1 x tan 45 degrees) = 1.
  tree->UpdateLod(View(Vector3(8.0f, 8.0f, 8.0f), 2.0f, 90.0f), 0, 1.0f, 100.0f);
  ASSERT_FLOAT_EQ(tree->GetErrorScale(), 1.0f);
  // The camera is 8 above the flat top of the box and the limit is 1 * 8, so 64 < 64 is false and
  // the root splits.
  EXPECT_EQ(root.state, kLodSplit);
  tree->UpdateLod(View(Vector3(8.0f, 8.5f, 8.0f), 2.0f, 90.0f), 0, 1.0f, 100.0f);
  // At 8.5 the squared distance is 72.25, more than 64, and the root is good enough.
  EXPECT_EQ(root.state, kLodDrawn);
}

TEST_F(TerrainLodTreeTest, APixelErrorOfZeroSelectsTheFinestLevelEverywhere) {
  TerrainLodTree* tree = Tree(RoughTerrain(129, 2));
  // From so far away a positive pixel error could be met by coarse nodes. With 0 no distance is
  // enough, and the nodes stop at the finest level asked for, here 1.
  tree->UpdateLod(View(Vector3(-5000.0f, 3000.0f, -5000.0f)), 1, 0.0f, 100.0f);
  EXPECT_EQ(CountDrawn(*tree, 1), 16);
  EXPECT_EQ(CountDrawn(*tree), 16);
}

TEST_F(TerrainLodTreeTest, TheViewportHeightScalesTheErrorTest) {
  TerrainLodTree* tree = Tree(RoughTerrain(257, 3));
  const Vector3 camera(-60.0f, 60.0f, 40.0f);
  // 96 x 64 and 64 x 96 targets: only the height counts.
  tree->UpdateLod(View(camera, 64.0f), 0, 4.0f, 100.0f);
  std::vector<int32_t> wide;
  for (const TerrainLodNode& node : tree->GetNodes()) wide.push_back(node.state);
  const double wideScale = tree->GetErrorScale();
  tree->UpdateLod(View(camera, 96.0f), 0, 4.0f, 100.0f);
  std::vector<int32_t> tall;
  for (const TerrainLodNode& node : tree->GetNodes()) tall.push_back(node.state);
  // The scale grows with the height, from about 13.86 at 64 to about 20.78 at 96, so from the same
  // place the taller target needs finer nodes.
  EXPECT_NE(wide, tall);
  EXPECT_NEAR(wideScale, ErrorScale(64.0, 60.0, 4.0), 1e-3);
  EXPECT_NEAR(tree->GetErrorScale(), ErrorScale(96.0, 60.0, 4.0), 1e-3);
  EXPECT_GT(CountDrawn(*tree, 0), 0);
}

// The screen size the camera services report while a test runs.
int32_t gScreenWidth = 96, gScreenHeight = 64;
// The services take a plain function pointer, which cannot capture a test's variables, so the size
// is passed through globals that the test changes between selections.
bool TestScreenSize(int32_t& width, int32_t& height) {
  width = gScreenWidth;
  height = gScreenHeight;
  return true;
}

TEST_F(TerrainLodTreeTest, ACameraGivesItsViewportHeightFieldOfViewAndPosition) {
  TerrainLodTree* tree = Tree(RoughTerrain(257, 3));
  // The camera services are global. The copy is changed in one entry only and the saved set is put
  // back at the end.
  const CameraServices saved = GetCameraServices();
  CameraServices services = saved;
  services.screenSize = &TestScreenSize;
  SetCameraServices(services);
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* transform = orrery::testing::AttachNew<TransformComponent>(entity);
  auto* camera = orrery::testing::AttachNew<CameraComponent>(entity);
  transform->SetWorldPosition(Vector3(-60.0f, 60.0f, 40.0f));
  camera->SetFieldOfView(50.0f);
  // A copy of the node states is needed, because the next UpdateLod overwrites them in place.
  const auto states = [&]() {
    std::vector<int32_t> out;
    for (const TerrainLodNode& node : tree->GetNodes()) out.push_back(node.state);
    return out;
  };
  gScreenWidth = 96, gScreenHeight = 64;
  tree->UpdateLod(*camera, 0, 4.0f, 100.0f);
  // The expected scale uses the camera's own 50 degrees, so a selection made with some default
  // angle would fail here.
  EXPECT_NEAR(tree->GetErrorScale(), ErrorScale(64.0, 50.0, 4.0), 1e-3);
  const std::vector<int32_t> wide = states();
  // The same selection as the camera's values given directly.
  tree->UpdateLod(View(Vector3(-60.0f, 60.0f, 40.0f), 64.0f, 50.0f), 0, 4.0f, 100.0f);
  EXPECT_EQ(states(), wide);
  // Swapping width and height keeps the area the same, so only a change that follows the height
  // can explain a new selection.
  gScreenWidth = 64, gScreenHeight = 96;
  tree->UpdateLod(*camera, 0, 4.0f, 100.0f);
  EXPECT_NEAR(tree->GetErrorScale(), ErrorScale(96.0, 50.0, 4.0), 1e-3);
  EXPECT_NE(states(), wide);
  // An orthographic camera takes the same formula.
  const std::vector<int32_t> tall = states();
  camera->SetOrthographic(true);
  tree->UpdateLod(*camera, 0, 4.0f, 100.0f);
  EXPECT_EQ(states(), tall);
  SetCameraServices(saved);
  terrain_test::DestroyEntity(entity);
}

TEST_F(TerrainLodTreeTest, FlushThenRenderWithoutSelectingDrawsNothing) {
  TerrainLodTree* tree = Tree(RoughTerrain(65, 4));
  const int32_t start = CountMeshes();
  tree->UpdateLod(View(Vector3(10.0f, 30.0f, 10.0f)), 0, 1.0f, 1000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  EXPECT_GT(SubmittedNodes(), 0u);
  EndFrame();
  // Flushing destroys the patch meshes and also sets the states back to inactive, so a Render
  // without a new selection has nothing to draw and no mesh to make.
  tree->Flush();
  EXPECT_EQ(CountMeshes(), start);
  tree->Render(nullptr, 0, true, nullptr);
  EXPECT_EQ(SubmittedNodes(), 0u);
  for (const TerrainLodNode& node : tree->GetNodes()) {
    EXPECT_EQ(node.mesh, nullptr);
    EXPECT_EQ(node.state, kLodInactive);
  }
}

// ------------------------------------------------------------ properties

struct Block {
  const char* name;
  int32_t side;  // terrains a side
};

class LodProperties : public TerrainLodTreeTest, public ::testing::WithParamInterface<Block> {
 protected:
  // side x side linked terrains of different heights, 256 units each.
  void MakeBlock() {
    // Neighbouring terrains start at heights of 0.1 and 0.3 in turn and have different seeds, so
    // their selections differ along the seams and balancing has work to do.
    const int32_t side = GetParam().side;
    for (int32_t j = 0; j < side; ++j)
      for (int32_t i = 0; i < side; ++i) {
        TerrainDataAsset* terrain =
            RoughTerrain(129, 10 + static_cast<uint32_t>(j * side + i), 0.1f + 0.2f * ((i + j) % 2), 0.4f);
        block_.push_back(Tree(terrain, Vector3(256.0f * i, 0.0f, 256.0f * j)));
      }
    // Linking takes a second pass because all the trees must exist first. The arguments are the
    // neighbours at lower x, higher z, higher x and lower z, with null at the block's border.
    for (int32_t j = 0; j < side; ++j)
      for (int32_t i = 0; i < side; ++i)
        block_[static_cast<size_t>(j * side + i)]->SetNeighbours(
            i > 0 ? At(i - 1, j) : nullptr, j + 1 < side ? At(i, j + 1) : nullptr,
            i + 1 < side ? At(i + 1, j) : nullptr, j > 0 ? At(i, j - 1) : nullptr);
  }
  // Gives null outside the block, so the checks can step across any border and treat it as having
  // no neighbour.
  TerrainLodTree* At(int32_t i, int32_t j) {
    const int32_t side = GetParam().side;
    if (i < 0 || j < 0 || i >= side || j >= side) return nullptr;
    return block_[static_cast<size_t>(j * side + i)];
  }
  // The drawn node covering level-0 patch (x, y) of the block's grid of
  // patches (crossing into the terrain that holds it), or null outside.
  const TerrainLodNode* CoveringInBlock(int32_t x, int32_t y) {
    const int32_t per = 8;  // level-0 patches a terrain side
    // Negative values are turned away before the division, since -1 / 8 is 0 in C++ and would find
    // the first terrain in place of nothing.
    if (x < 0 || y < 0) return nullptr;
    TerrainLodTree* tree = At(x / per, y / per);
    if (tree == nullptr) return nullptr;
    return TreeModel{tree}.Covering(x % per, y % per);
  }
  std::vector<TerrainLodTree*> block_;
};

// Each round runs a whole frame on the block and checks it after each stage: selection, balancing,
// then rendering. The expected results are worked out from the public node records and the
// distances alone.
TEST_P(LodProperties, SelectionTilesPassesTheErrorTestAndBalances) {
  MakeBlock();
  const int32_t side = GetParam().side;
  std::mt19937 random(77);
  std::uniform_real_distribution<float> across(-100.0f, 256.0f * side + 100.0f);
  std::uniform_real_distribution<float> up(5.0f, 150.0f);
  std::uniform_real_distribution<float> errors(0.5f, 8.0f);
  for (int round = 0; round < 12; ++round) {
    const Vector3 camera(across(random), up(random), across(random));
    const float pixelError = errors(random);
    // One round in four stops at level 1, so the limit on the finest level is tested together with
    // the error test.
    const int32_t finest = round % 4 == 3 ? 1 : 0;
    for (TerrainLodTree* tree : block_) tree->UpdateLod(View(camera, 64.0f), finest, pixelError, 200.0f);
    const double c = ErrorScale(64.0, 60.0, pixelError);
    for (TerrainLodTree* tree : block_) {
      const TreeModel model{tree};
      // Every level-0 patch has exactly one drawn ancestor or self.
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
          int drawn = 0;
          for (int32_t level = 0; level <= model.levels(); ++level)
            drawn += model.At(x >> level, y >> level, level).state == kLodDrawn ? 1 : 0;
          ASSERT_EQ(drawn, 1) << "round " << round << " patch " << x << "," << y;
        }
      for (const TerrainLodNode& node : tree->GetNodes()) {
        if (node.state != kLodDrawn) continue;
        // A drawn node is either good enough for the camera or as fine as allowed.
        EXPECT_TRUE(node.level == finest || PassesErrorTest(node, camera, c)) << "round " << round;
        if (node.level < model.levels()) {
          const TerrainLodNode& parent = model.At(node.x / 2, node.y / 2, node.level + 1);
          // The parent must have been split for a reason: it failed the error test and was still
          // above the finest level. A drawn node under a parent that would do is detail wasted.
          EXPECT_FALSE(PassesErrorTest(parent, camera, c) || parent.level <= finest) << "round " << round;
        }
        // Near nodes are those closer than the 200 units passed as the base map distance, measured
        // to the box and not to its centre.
        EXPECT_EQ(node.near != 0, DistanceSq(camera, node.bounds) < 200.0 * 200.0);
      }
    }
    // Balancing looks into the linked trees, so all of them must have made their selection first.
    for (TerrainLodTree* tree : block_) tree->EnforceNeighbourLevels();
    for (int32_t t = 0; t < side * side; ++t) {
      const int32_t ti = t % side, tj = t / side;
      const TreeModel model{block_[static_cast<size_t>(t)]};
      for (const TerrainLodNode& node : block_[static_cast<size_t>(t)]->GetNodes()) {
        if (node.state != kLodDrawn) continue;
        // Along each edge, every level-0 patch just outside is covered by a
        // drawn node at most one level coarser.
        const int32_t span = 1 << node.level;
        // These are patch coordinates over the whole block. In the terrain at column 1, a level 2
        // node with x = 1 starts at 8 + 1 * 4 = 12.
        const int32_t x0 = ti * 8 + node.x * span, y0 = tj * 8 + node.y * span;
        for (int32_t k = 0; k < span; ++k) {
          const int32_t outside[4][2] = {{x0 - 1, y0 + k}, {x0 + span, y0 + k}, {x0 + k, y0 + span}, {x0 + k, y0 - 1}};
          for (const auto& p : outside) {
            // Null means the block ends there, and a border without a neighbour sets no limit.
            const TerrainLodNode* other = CoveringInBlock(p[0], p[1]);
            if (other != nullptr) {
              EXPECT_LE(other->level, node.level + 1) << "round " << round;
            }
          }
        }
      }
      // Tiling still holds after balancing.
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
          int drawn = 0;
          for (int32_t level = 0; level <= model.levels(); ++level)
            drawn += model.At(x >> level, y >> level, level).state == kLodDrawn ? 1 : 0;
          ASSERT_EQ(drawn, 1);
        }
    }
    // The neighbour flags and meshes checked below are those of the rendered frame, so Render
    // comes after balancing has settled the states.
    for (TerrainLodTree* tree : block_) tree->Render(nullptr, 0, false, nullptr);
    for (int32_t t = 0; t < side * side; ++t) {
      const int32_t ti = t % side, tj = t / side;
      const TreeModel model{block_[static_cast<size_t>(t)]};
      for (const TerrainLodNode& node : block_[static_cast<size_t>(t)]->GetNodes()) {
        if (node.state != kLodDrawn) continue;
        // A bit is clear exactly where the same-level neighbour exists and
        // is inactive (a coarser node covers that side).
        const int32_t dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, 1, -1};
        int32_t expected = 0;
        for (int32_t i = 0; i < 4; ++i) {
          int32_t nx = node.x + dx[i], ny = node.y + dy[i];
          const int32_t per = model.Side(node.level);
          int32_t ni = ti, nj = tj;
          // One step past a terrain's edge is the opposite edge of the linked terrain at the same
          // level, so x = -1 becomes the last column of the terrain before.
          if (nx < 0) { --ni; nx = per - 1; }
          if (nx >= per) { ++ni; nx = 0; }
          if (ny < 0) { --nj; ny = per - 1; }
          if (ny >= per) { ++nj; ny = 0; }
          TerrainLodTree* neighbourTree = At(ni, nj);
          const bool inactive =
              neighbourTree != nullptr && TreeModel{neighbourTree}.At(nx, ny, node.level).state == kLodInactive;
          // At the block's border there is nothing to fit to, so the bit stays set. A node with no
          // coarser neighbour on any side has the value 15.
          if (!inactive) expected |= 1 << i;
        }
        EXPECT_EQ(node.neighbourFlags, expected) << "round " << round << " node " << node.x << "," << node.y << "@"
                                                 << node.level;
        ASSERT_NE(node.mesh, nullptr);
        // The mesh must use the indices made for exactly these flags. The index count stands for
        // the variant.
        EXPECT_EQ(node.mesh->GetSubMesh(0).indexCount,
                  static_cast<uint32_t>(PatchIndexBuilder::GetVariant(expected).indices.size()));
      }
    }
    EndFrame();
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, LodProperties, ::testing::Values(Block{"OneTerrain", 1}, Block{"TwoByTwo", 2}),
                         [](const ::testing::TestParamInfo<Block>& info) { return info.param.name; });

TEST_F(TerrainLodTreeTest, BalancingSplitsACoarseNeighbourTwoLevelsUpAlsoInALinkedTerrain) {
  TerrainLodTree* west = Tree(RoughTerrain(129, 20));
  TerrainLodTree* east = Tree(RoughTerrain(129, 21), Vector3(256.0f, 0, 0));
  west->SetNeighbours(nullptr, nullptr, east, nullptr);
  east->SetNeighbours(west, nullptr, nullptr, nullptr);
  // Right at the seam, low: the west terrain finest near the seam, the east
  // one (selected with no need for detail) left at its root.
  const Vector3 camera(250.0f, 25.0f, 128.0f);
  west->UpdateLod(View(camera, 64.0f), 0, 0.01f, 1000.0f);
  // With the finest level at 3 the east terrain stays one undivided root, three levels coarser
  // than the west side of the seam.
  east->UpdateLod(View(camera, 64.0f), 3, 1.0f, 1000.0f);
  ASSERT_EQ(east->GetNodes().back().state, kLodDrawn);
  // Only the west tree is asked to balance, yet it has to split nodes in the tree linked to it.
  west->EnforceNeighbourLevels();
  // The east terrain's patches along the seam are now at most one level
  // coarser than the west's finest there (level 0): level 1.
  const TreeModel model{east};
  // Column 0 of the east terrain is the side that touches the west one.
  for (int32_t y = 0; y < 8; ++y) {
    const TerrainLodNode* covering = model.Covering(0, y);
    ASSERT_NE(covering, nullptr);
    EXPECT_LE(covering->level, 1) << y;
  }
  // The root can no longer be drawn once patches beneath it are, or the ground would be covered
  // twice.
  EXPECT_EQ(east->GetNodes().back().state, kLodSplit);
}

TEST_F(TerrainLodTreeTest, AFourByFourBlockBalancesFromOneCorner) {
  std::vector<TerrainLodTree*> block;
  // 65 samples give 4 patches a side and 2 levels above them, so the block is a grid of 16 x 16
  // finest patches.
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 4; ++i) block.push_back(Tree(RoughTerrain(65, 30 + j * 4 + i), Vector3(128.0f * i, 0, 128.0f * j)));
  const auto at = [&](int32_t i, int32_t j) -> TerrainLodTree* {
    return i < 0 || j < 0 || i > 3 || j > 3 ? nullptr : block[static_cast<size_t>(j * 4 + i)];
  };
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 4; ++i) at(i, j)->SetNeighbours(at(i - 1, j), at(i, j + 1), at(i + 1, j), at(i, j - 1));
  const Vector3 corner(1.0f, 5.0f, 1.0f);
  at(0, 0)->UpdateLod(View(corner, 64.0f), 0, 0.0f, 1000.0f);
  // All the other terrains stay at their root, so detail exists in one corner terrain only.
  for (int32_t t = 1; t < 16; ++t) block[static_cast<size_t>(t)]->UpdateLod(View(corner, 64.0f), 2, 1.0f, 1000.0f);
  // This is the only balancing call, so the splits have to spread from one terrain to the next
  // through the links until no edge differs by more than one level.
  at(0, 0)->EnforceNeighbourLevels();
  // Checked independently: for each terrain the covering levels of level-0
  // patches differ by at most one between edge neighbours, across seams.
  const auto covering = [&](int32_t gx, int32_t gy) -> int32_t {
    TerrainLodTree* tree = at(gx / 4, gy / 4);
    if (gx < 0 || gy < 0 || tree == nullptr) return -1;
    // The result -1 means outside the block, and -2 means that no drawn node covers the patch,
    // which the check on the current patch rejects.
    const TerrainLodNode* node = TreeModel{tree}.Covering(gx % 4, gy % 4);
    return node != nullptr ? node->level : -2;
  };
  for (int32_t gy = 0; gy < 16; ++gy)
    for (int32_t gx = 0; gx < 16; ++gx) {
      const int32_t here = covering(gx, gy);
      ASSERT_GE(here, 0);
      // Looking only towards higher x and higher z compares each pair of neighbours once.
      for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{0, 1}}) {
        const int32_t there = covering(gx + ox, gy + oy);
        if (there >= 0) {
          EXPECT_LE(std::abs(here - there), 1) << gx << "," << gy;
        }
      }
    }
  // Balancing may only split. Merging the fine corner would also even out the levels, but it would
  // lose the detail the camera asked for.
  EXPECT_EQ(covering(0, 0), 0);
}

// ------------------------------------------------------ meshes and nodes

TEST_F(TerrainLodTreeTest, MeshesAreMadeOnlyForPatchesThatBecomeDrawnAndKept) {
  TerrainLodTree* tree = Tree(RoughTerrain(129, 5));
  const int32_t before = CountMeshes();
  Vector3 camera(30.0f, 20.0f, 30.0f);
  tree->UpdateLod(View(camera), 0, 2.0f, 1000.0f);
  tree->EnforceNeighbourLevels();
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  const int32_t drawn = CountDrawn(*tree);
  EXPECT_EQ(CountMeshes() - before, drawn);
  // The tree's own counter and the number of live meshes have to agree, so no mesh is made and
  // thrown away within the frame.
  EXPECT_EQ(tree->meshesCreated, drawn);
  // A still camera makes nothing more.
  for (int frame = 0; frame < 3; ++frame) {
    tree->UpdateLod(View(camera), 0, 2.0f, 1000.0f);
    tree->EnforceNeighbourLevels();
    tree->Render(nullptr, 0, true, nullptr);
    EndFrame();
  }
  EXPECT_EQ(tree->meshesCreated, drawn);
  EXPECT_EQ(tree->meshesDestroyed, 0);
  // A moving one makes and destroys exactly the changed patches' meshes.
  std::vector<MeshAsset*> meshes;
  // Meshes and states are copied before the camera moves, because both are overwritten in the node
  // records.
  for (const TerrainLodNode& node : tree->GetNodes()) meshes.push_back(node.mesh);
  std::vector<int32_t> states;
  for (const TerrainLodNode& node : tree->GetNodes()) states.push_back(node.state);
  camera = Vector3(220.0f, 20.0f, 200.0f);
  tree->UpdateLod(View(camera), 0, 2.0f, 1000.0f);
  tree->EnforceNeighbourLevels();
  int64_t appeared = 0, went = 0;
  for (size_t i = 0; i < states.size(); ++i) {
    const bool was = states[i] == kLodDrawn, is = tree->GetNodes()[i].state == kLodDrawn;
    appeared += !was && is ? 1 : 0;
    went += was && !is ? 1 : 0;
  }
  // Without this the test could pass on a move that changes nothing.
  ASSERT_GT(appeared, 0);
  // The counters run on for the life of the tree, so a frame is measured by the difference.
  const int64_t created = tree->meshesCreated, destroyed = tree->meshesDestroyed;
  // Meshes are made and destroyed here and not during selection or balancing, which is why the
  // counters were read just before.
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  EXPECT_EQ(tree->meshesCreated - created, appeared);
  EXPECT_EQ(tree->meshesDestroyed - destroyed, went);
  EXPECT_EQ(CountMeshes() - before, CountDrawn(*tree));
  // Patches drawn in both frames kept their meshes.
  for (size_t i = 0; i < states.size(); ++i)
    if (states[i] == kLodDrawn && tree->GetNodes()[i].state == kLodDrawn) {
      EXPECT_EQ(tree->GetNodes()[i].mesh, meshes[i]);
    }
}

// The triangles at a patch's edge depend on its neighbours, but its vertices do not, so a change
// of flags needs other indices and not another mesh.
TEST_F(TerrainLodTreeTest, ChangedNeighbourFlagsOnlySwapTheIndexVariant) {
  TerrainLodTree* tree = Tree(RoughTerrain(257, 6));
  int swapped = 0;
  // A null mesh and flags of -1 stand for a patch that was not drawn in the frame before, so only
  // patches drawn twice in a row are compared.
  std::vector<MeshAsset*> meshes(tree->GetNodes().size(), nullptr);
  std::vector<int32_t> flags(tree->GetNodes().size(), -1);
  for (int frame = 0; frame < 24; ++frame) {
    // The camera crosses the terrain in steps of 10 and 4 units, small enough for many patches to
    // stay drawn while their neighbours change level.
    const Vector3 camera(20.0f + 10.0f * frame, 25.0f, 30.0f + 4.0f * frame);
    tree->UpdateLod(View(camera), 0, 1.5f, 1000.0f);
    tree->EnforceNeighbourLevels();
    tree->Render(nullptr, 0, true, nullptr);
    EndFrame();
    for (size_t i = 0; i < meshes.size(); ++i) {
      const TerrainLodNode& node = tree->GetNodes()[i];
      if (node.state == kLodDrawn && meshes[i] != nullptr) {
        // Drawn in both frames: the same mesh, with the variant of its flags.
        EXPECT_EQ(node.mesh, meshes[i]);
        if (node.neighbourFlags != flags[i]) ++swapped;
        EXPECT_EQ(node.mesh->GetSubMesh(0).indexCount,
                  static_cast<uint32_t>(PatchIndexBuilder::GetVariant(node.neighbourFlags).indices.size()));
      }
      meshes[i] = node.state == kLodDrawn ? node.mesh : nullptr;
      flags[i] = node.state == kLodDrawn ? node.neighbourFlags : -1;
    }
  }
  // Shows that flags did change on patches that stayed drawn, so the comparisons above were put to
  // use.
  EXPECT_GT(swapped, 0);
}

TEST_F(TerrainLodTreeTest, PendingErrorsRefillVerticesAndKeepMeshes) {
  TerrainDataAsset* terrain = RoughTerrain(65, 7);
  TerrainLodTree* tree = Tree(terrain);
  const Vector3 camera(32.0f, 60.0f, 32.0f);
  // A pixel error of 0 draws the finest level everywhere, so patch (0, 0) at level 0 has a mesh
  // whatever the heights are.
  tree->UpdateLod(View(camera), 0, 0.0f, 1000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  const TreeModel model{tree};
  MeshAsset* mesh = model.At(0, 0, 0).mesh;
  ASSERT_NE(mesh, nullptr);
  const float raised = 0.9f;
  // The last argument delays the error computation. The heights change at once, and the errors of
  // the touched patches are infinite until ApplyDelayedLod has run.
  ASSERT_TRUE(terrain->GetHeightfield().SetHeights(4, 4, 1, 1, &raised, true));
  tree->RefreshErrors();
  ASSERT_TRUE(std::isinf(model.At(0, 0, 0).error));
  tree->UpdateLod(View(camera), 0, 0.0f, 1000.0f);
  const int64_t created = tree->meshesCreated;
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  EXPECT_EQ(model.At(0, 0, 0).mesh, mesh);
  EXPECT_EQ(tree->meshesCreated, created);
  // The infinite error tells Render that the vertices are out of date. The mesh is filled again in
  // place, so the pointer and the count of created meshes stay the same.
  EXPECT_GT(tree->meshesRefilled, 0);
  // Vertex (4, 4) of patch (0, 0) at level 0 holds the new height.
  const uint8_t* positions = mesh->GetChannelPointer(kChannelPosition);
  Vector3 p;
  // Vertices are numbered 17 * column + row within a patch, so sample (4, 4) is vertex 72. The
  // position is copied out because the channel is raw bytes with its own stride.
  std::memcpy(&p, positions + static_cast<size_t>(17 * 4 + 4) * mesh->GetChannelStride(kChannelPosition), sizeof(p));
  EXPECT_NEAR(p.y, terrain->GetHeightfield().GetHeight(4, 4), 1e-4f);
  // After the delayed errors are computed and copied, nothing is refilled.
  std::vector<int32_t> changed;
  // The heightfield computes the errors, but the tree keeps its own copy, so RefreshErrors must
  // follow before a selection can use them.
  terrain->GetHeightfield().ApplyDelayedLod(changed);
  tree->RefreshErrors();
  for (const TerrainLodNode& node : tree->GetNodes()) EXPECT_FALSE(std::isinf(node.error));
  const int64_t refilled = tree->meshesRefilled;
  tree->UpdateLod(View(camera), 0, 0.0f, 1000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  EXPECT_EQ(tree->meshesRefilled, refilled);
  // And the selection follows the computed errors again: as a tree made
  // now selects.
  TerrainLodTree* fresh = Tree(terrain);
  const TerrainLodView coarse = View(Vector3(-40.0f, 50.0f, 20.0f));
  tree->UpdateLod(coarse, 0, 2.0f, 1000.0f);
  fresh->UpdateLod(coarse, 0, 2.0f, 1000.0f);
  // The fresh tree read the computed errors when it was made, so equal states and errors show that
  // nothing of the pending state is left in the old one.
  for (size_t i = 0; i < tree->GetNodes().size(); ++i) {
    EXPECT_EQ(tree->GetNodes()[i].state, fresh->GetNodes()[i].state) << i;
    EXPECT_EQ(tree->GetNodes()[i].error, fresh->GetNodes()[i].error) << i;
  }
}

TEST_F(TerrainLodTreeTest, BoundsFollowTheSizeAndRefreshFollowsTheResolution) {
  TerrainDataAsset* terrain = RoughTerrain(65, 8);
  const Vector3 position(100.0f, -5.0f, 40.0f);
  TerrainLodTree* tree = Tree(terrain, position);
  terrain->GetHeightfield().SetSize(Vector3(640.0f, 90.0f, 320.0f));
  // A change of size keeps the grid and moves only the boxes. The tree stores them in world space,
  // which is the heightfield's patch box plus the terrain's position.
  tree->RefreshBounds();
  for (const TerrainLodNode& node : tree->GetNodes()) {
    CenterExtentBox expected = terrain->GetHeightfield().GetPatchBounds(node.x, node.y, node.level);
    EXPECT_FLOAT_EQ(node.bounds.center.x, expected.center.x + position.x);
    EXPECT_FLOAT_EQ(node.bounds.center.y, expected.center.y + position.y);
    EXPECT_FLOAT_EQ(node.bounds.center.z, expected.center.z + position.z);
    EXPECT_FLOAT_EQ(node.bounds.extent.x, expected.extent.x);
    EXPECT_FLOAT_EQ(node.bounds.extent.z, expected.extent.z);
  }
  terrain->GetHeightfield().SetResolution(129);
  // A new resolution changes the number of nodes and levels, which refreshing the bounds alone
  // could not follow: 65 samples have 2 levels above the patches and 129 have 3.
  tree->Refresh();
  EXPECT_EQ(tree->GetLevels(), 3);
  EXPECT_EQ(static_cast<int32_t>(tree->GetNodes().size()), terrain->GetHeightfield().GetPatchCount());
}

TEST_F(TerrainLodTreeTest, AResolutionChangeWithoutRefreshIsFollowed) {
  TerrainDataAsset* terrain = RoughTerrain(65, 9);
  TerrainLodTree* tree = Tree(terrain);
  tree->UpdateLod(View(Vector3(20.0f, 30.0f, 20.0f)), 0, 1.0f, 1000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  terrain->GetHeightfield().SetResolution(257);
  // The tree is not told of the change. UpdateLod has to notice that its grid no longer fits the
  // heightfield and rebuild it: 257 samples give 16 patches a side and 4 levels above them.
  tree->UpdateLod(View(Vector3(20.0f, 30.0f, 20.0f)), 0, 1.0f, 1000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  EXPECT_EQ(tree->GetLevels(), 4);
  EXPECT_EQ(static_cast<int32_t>(tree->GetNodes().size()), terrain->GetHeightfield().GetPatchCount());
  // The old grid's patches also changed shape without a selection between:
  terrain->GetHeightfield().SetResolution(33);
  // The selection was made for another grid, so its patches may lie outside the new one. Render
  // submits nothing until the next selection.
  tree->Render(nullptr, 0, true, nullptr);
  EXPECT_EQ(SubmittedNodes(), 0u);
  EndFrame();
}

TEST_F(TerrainLodTreeTest, DestroyAndFlushLeaveNoPatchMeshAndFlushReleasesTheMaterials) {
  TerrainLodTree* tree = Tree(RoughTerrain(65, 11));
  const int32_t before = CountMeshes();
  // Materials are counted as objects as well, since the tree's own count could reach 0 while the
  // objects live on.
  const int32_t materialsBefore = FindObjectIdsOfClass(MaterialAsset::kClassId, nullptr, false);
  tree->UpdateLod(View(Vector3(20.0f, 30.0f, 20.0f)), 0, 1.0f, 1000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  EXPECT_GT(CountMeshes(), before);
  EXPECT_GT(tree->GetMaterials().CountLiveMaterials(), 0);
  tree->Flush();
  EXPECT_EQ(CountMeshes(), before);
  EXPECT_EQ(tree->GetMaterials().CountLiveMaterials(), 0);
  EXPECT_EQ(FindObjectIdsOfClass(MaterialAsset::kClassId, nullptr, false), materialsBefore);
  // A flushed tree can be used again: it makes its meshes and materials anew, and this time
  // destroying the tree has to release them.
  tree->UpdateLod(View(Vector3(20.0f, 30.0f, 20.0f)), 0, 1.0f, 1000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
  trees_.clear();
  EXPECT_EQ(CountMeshes(), before);
  EXPECT_EQ(FindObjectIdsOfClass(MaterialAsset::kClassId, nullptr, false), materialsBefore);
}

TEST_F(TerrainLodTreeTest, FillPatchMeshWritesTheSamplesOfItsLevel) {
  TerrainDataAsset* terrain = RoughTerrain(129, 12);
  TerrainLodTree* tree = Tree(terrain);
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  owned_.push_back(mesh);
  mesh->Reset();
  const Heightfield& heightfield = terrain->GetHeightfield();
  // Patch (1, 0) at level 1 takes every second sample and starts at sample 32 in x and 0 in z. It
  // is off the origin and above the finest level, so both the start and the step are tested.
  tree->FillPatchMesh(heightfield, *mesh, 1, 0, 1);
  // A patch has 17 x 17 vertices at any level, and coarser levels only place them further apart.
  ASSERT_EQ(mesh->GetVertexCount(), 289u);
  const Vector3 scale = heightfield.GetScale();
  for (int32_t i = 0; i < 17; i += 4)
    for (int32_t j = 0; j < 17; j += 3) {
      // The x index is the outer one. For i = 4 and j = 3 the vertex is 71 and its sample is (40,
      // 6).
      const size_t v = static_cast<size_t>(17 * i + j);
      const int32_t sx = 2 * (16 + i), sy = 2 * j;
      Vector3 p, n;
      float uv[2];
      std::memcpy(&p, mesh->GetChannelPointer(kChannelPosition) + v * mesh->GetChannelStride(kChannelPosition), 12);
      std::memcpy(&n, mesh->GetChannelPointer(kChannelNormal) + v * mesh->GetChannelStride(kChannelNormal), 12);
      std::memcpy(uv, mesh->GetChannelPointer(kChannelTexCoord0) + v * mesh->GetChannelStride(kChannelTexCoord0), 8);
      EXPECT_FLOAT_EQ(p.x, sx * scale.x);
      EXPECT_FLOAT_EQ(p.z, sy * scale.z);
      EXPECT_FLOAT_EQ(p.y, heightfield.GetHeight(sx, sy));
      const Vector3 expected = heightfield.GetNormalAtSample(sx, sy);
      EXPECT_NEAR(n.x, expected.x, 1e-5f);
      EXPECT_NEAR(n.y, expected.y, 1e-5f);
      // Texture coordinates run over the whole terrain and not over the patch, so sample 40 of 128
      // intervals has u = 0.3125.
      EXPECT_FLOAT_EQ(uv[0], sx / 128.0f);
      EXPECT_FLOAT_EQ(uv[1], sy / 128.0f);
    }
  const CenterExtentBox bounds = heightfield.GetPatchBounds(1, 0, 1);
  EXPECT_FLOAT_EQ(mesh->GetLocalBounds().center.x, bounds.center.x);
  EXPECT_FLOAT_EQ(mesh->GetLocalBounds().extent.y, bounds.extent.y);
}

TEST_F(TerrainLodTreeTest, BorderNormalsAgreeAcrossTheSeamOfLinkedTerrains) {
  // One ramp rising along x over two terrains: the west ends where the
  // east begins.
  TerrainDataAsset* westData = Terrain(33);
  TerrainDataAsset* eastData = Terrain(33);
  for (TerrainDataAsset* data : {westData, eastData}) data->GetHeightfield().SetSize(Vector3(32, 64, 32));
  std::vector<float> west(33 * 33), east(33 * 33);
  for (int32_t y = 0; y < 33; ++y)
    for (int32_t x = 0; x < 33; ++x) {
      // Column 32 of the west terrain and column 0 of the east one both hold 0.32, so the surface
      // itself has no step at the seam and only the normals are in question.
      west[static_cast<size_t>(y * 33 + x)] = 0.01f * x;
      east[static_cast<size_t>(y * 33 + x)] = 0.01f * (x + 32);
    }
  westData->GetHeightfield().SetHeights(0, 0, 33, 33, west.data(), false);
  eastData->GetHeightfield().SetHeights(0, 0, 33, 33, east.data(), false);
  TerrainLodTree* westTree = Tree(westData);
  TerrainLodTree* eastTree = Tree(eastData, Vector3(32, 0, 0));
  // Both directions are linked, as each tree has to look across the seam for the slope beyond its
  // own last sample.
  westTree->SetNeighbours(nullptr, nullptr, eastTree, nullptr);
  eastTree->SetNeighbours(westTree, nullptr, nullptr, nullptr);
  auto* westMesh = ProduceObjectOfClass<MeshAsset>();
  auto* eastMesh = ProduceObjectOfClass<MeshAsset>();
  owned_.push_back(westMesh);
  owned_.push_back(eastMesh);
  westMesh->Reset();
  eastMesh->Reset();
  // This is the last patch of the west terrain along x and the first of the east one, so they
  // share the seam as an edge.
  westTree->FillPatchMesh(westData->GetHeightfield(), *westMesh, 1, 0, 0);
  eastTree->FillPatchMesh(eastData->GetHeightfield(), *eastMesh, 0, 0, 0);
  for (int32_t j = 0; j < 17; ++j) {
    Vector3 a, b;
    // Vertices 272 to 288 are the last column of the west patch, and vertices 0 to 16 the first
    // column of the east patch.
    std::memcpy(&a, westMesh->GetChannelPointer(kChannelNormal) + (17 * 16 + j) * westMesh->GetChannelStride(kChannelNormal), 12);
    std::memcpy(&b, eastMesh->GetChannelPointer(kChannelNormal) + j * eastMesh->GetChannelStride(kChannelNormal), 12);
    EXPECT_NEAR(a.x, b.x, 1e-4f) << j;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << j;
    // The ramp rises 0.64 units for each unit of x, which gives a normal with x near -0.54.
    EXPECT_LT(a.x, -0.1f);  // the slope is seen on both sides, not flattened
  }
}

TEST_F(TerrainLodTreeTest, NearPatchesSubmitOneNodePerPassAndFarOnesTheBaseMap) {
  UseTaggedShaders();
  TerrainDataAsset* terrain = RoughTerrain(65, 13);
  // Six layers at four a pass need two splat passes, so a near patch is submitted twice.
  std::vector<TerrainLayerRecord> layers(6);
  terrain->GetLayerSet().SetWeightMapSize(16);
  terrain->GetLayerSet().SetBaseMapSize(16);
  terrain->GetLayerSet().SetLayers(layers);
  TerrainLodTree* tree = Tree(terrain, Vector3(0, 0, 0));
  tree->lightmapIndex = 7;
  // The finest level is 2, the root of this terrain, so exactly one patch is drawn. The camera is
  // less than 500 units above it, well within the distance of 10000.
  tree->UpdateLod(View(Vector3(128.0f, 500.0f, 128.0f)), 2, 1.0f, 10000.0f);
  tree->Render(nullptr, 5, false, nullptr);
  ASSERT_EQ(SubmittedNodes(), 2u);  // the root, near: two splat passes
  GrowableArray<TransientRenderNode*>& nodes = GetRendererScene().GetTransientNodes();
  int32_t count = 0;
  // Asks the material set for its passes to compare with. The nodes must carry these materials in
  // the same order, since each pass adds the next layers.
  MaterialAsset* const* passes = tree->GetMaterials().BuildSplatPasses(nullptr, count);
  ASSERT_EQ(count, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(nodes[i]->material, passes[i]);
    EXPECT_EQ(nodes[i]->nodeLayer, 5);
    EXPECT_EQ(nodes[i]->castShadows, 0);
    EXPECT_EQ(nodes[i]->receiveShadows, 1);
    EXPECT_EQ(nodes[i]->GetLightmapIndex(), 7);
    EXPECT_EQ(nodes[i]->mesh, tree->GetNodes().back().mesh);
  }
  EndFrame();
  // Nothing changes but the distance, now 10, so the same patch is far and takes the base map in a
  // single node.
  tree->UpdateLod(View(Vector3(128.0f, 500.0f, 128.0f)), 2, 1.0f, 10.0f);
  tree->Render(nullptr, 5, true, nullptr);
  ASSERT_EQ(SubmittedNodes(), 1u);
  // The reference taken earlier is to the scene's live list, so after EndFrame and a new Render
  // its first entry is the new node.
  EXPECT_EQ(nodes[0]->material, tree->GetMaterials().GetBaseMapMaterial(nullptr));
  EXPECT_EQ(nodes[0]->castShadows, 1);
  EndFrame();
  // Given a camera, the nodes go to that camera's own list.
  auto* entity = ProduceObjectOfClass<EntityObject>();
  orrery::testing::AttachNew<TransformComponent>(entity);
  auto* camera = orrery::testing::AttachNew<CameraComponent>(entity);
  tree->Render(camera, 5, true, nullptr);
  EXPECT_EQ(SubmittedNodes(), 0u);
  EXPECT_EQ(camera->GetTransientNodes().Size(), 1u);
  // EndFrame empties only the scene's list, so the camera's list is emptied by hand before its
  // entity is destroyed.
  DestroyTransientNodes(camera->GetTransientNodes(), 0);
  terrain_test::DestroyEntity(entity);
}

// ------------------------------------------------------------ bad input

struct HostileCase {
  const char* name;
  float pixelError;
  float height;
  float fov;
  float baseMapDistance;
  int32_t finest;
  int32_t expectDrawnLevel;  // -1: any; else every drawn node at this level
  bool expectNear;
};

class HostileSelection : public TerrainLodTreeTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileSelection, GivesADefinedSelection) {
  const HostileCase& c = GetParam();
  TerrainLodTree* tree = Tree(RoughTerrain(129, 14));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  (void)nan;
  // The camera is well outside the terrain, so a result at the finest level comes from the value
  // under test and not from a camera inside a box.
  tree->UpdateLod(View(Vector3(-300.0f, 200.0f, -300.0f), c.height, c.fov), c.finest, c.pixelError,
                  c.baseMapDistance);
  int32_t drawn = 0;
  const TreeModel model{tree};
  // Whatever the values, the ground must stay covered without a hole.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_NE(model.Covering(x, y), nullptr);
  for (const TerrainLodNode& node : tree->GetNodes()) {
    if (node.state != kLodDrawn) continue;
    ++drawn;
    if (c.expectDrawnLevel >= 0) {
      EXPECT_EQ(node.level, c.expectDrawnLevel);
    }
    EXPECT_EQ(node.near != 0, c.expectNear);
  }
  EXPECT_GT(drawn, 0);
  // The later stages run as well, because a strange selection might only do harm when it is
  // balanced or drawn.
  tree->EnforceNeighbourLevels();
  tree->Render(nullptr, 0, true, nullptr);
  EndFrame();
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A pixel error that is zero, negative or NaN gives the finest level allowed, and so does a field
// of view of 0. A height of 0 or NaN, or an angle of 180 degrees, leaves the root. The finest
// level is held between 0 and the root's level, so 99 gives 3. A NaN or negative base map distance
// makes no patch near.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSelection,
    ::testing::Values(HostileCase{"ZeroPixelError", 0.0f, 64, 60, 5000, 0, 0, true},
                      HostileCase{"NegativePixelError", -3.0f, 64, 60, 5000, 0, 0, true},
                      HostileCase{"NaNPixelError", kNaN, 64, 60, 5000, 1, 1, true},
                      HostileCase{"FinestBelowZero", 0.0f, 64, 60, 5000, -4, 0, true},
                      HostileCase{"FinestPastTheLevels", 1.0f, 64, 60, 5000, 99, 3, true},
                      HostileCase{"ViewportWithoutHeight", 1.0f, 0, 60, 5000, 0, 3, true},
                      HostileCase{"NaNViewport", 1.0f, kNaN, 60, 5000, 0, 3, true},
                      HostileCase{"FieldOfViewZero", 1.0f, 64, 0, 5000, 0, 0, true},
                      HostileCase{"FieldOfView180", 1.0f, 64, 180, 5000, 0, 3, true},
                      HostileCase{"NaNBaseMapDistance", 1.0f, 64, 60, kNaN, 0, -1, false},
                      HostileCase{"NegativeBaseMapDistance", 1.0f, 64, 60, -50, 0, -1, false},
                      HostileCase{"InfiniteBaseMapDistance", 1.0f, 64, 60, kInf, 0, -1, true}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST_F(TerrainLodTreeTest, ADestroyedTreeLeavesNoLinkBehind) {
  TerrainLodTree* west = Tree(RoughTerrain(33, 15));
  // This tree is kept out of trees_ so that the test can destroy it while its neighbour lives.
  auto east = std::make_unique<TerrainLodTree>(RoughTerrain(33, 16)->GetInstanceId(), Vector3(64, 0, 0), -1);
  west->SetNeighbours(nullptr, nullptr, east.get(), nullptr);
  east->SetNeighbours(west, nullptr, nullptr, nullptr);
  // Slot 1 is higher x, the same order as the neighbour flags, although SetNeighbours takes that
  // neighbour as its third argument.
  ASSERT_NE(west->GetNeighbour(1), nullptr);
  east.reset();
  // Destroying a tree clears the link held by its neighbour too.
  EXPECT_EQ(west->GetNeighbour(1), nullptr);
  // Lookups and balancing over the old link find nothing (no dangling read).
  west->UpdateLod(View(Vector3(60, 10, 10)), 0, 0.0f, 100.0f);
  west->EnforceNeighbourLevels();
  west->Render(nullptr, 0, true, nullptr);
  // At level 0 this terrain has 2 patches a side, so x = 4 could be reached only through a link.
  EXPECT_EQ(west->FindNode(4, 0, 0), nullptr);
  EndFrame();
}

TEST_F(TerrainLodTreeTest, ADestroyedTerrainDrawsNothing) {
  TerrainDataAsset* terrain = RoughTerrain(33, 17);
  TerrainLodTree* tree = Tree(terrain);
  tree->UpdateLod(View(Vector3(10, 10, 10)), 0, 1.0f, 100.0f);
  // The fixture's list must forget the terrain before it is destroyed here, or teardown would free
  // it a second time.
  owned_.erase(std::find(owned_.begin(), owned_.end(), terrain));
  DestroyObjectAndFree(terrain);
  // The selection from before is still in the tree, but Render looks the terrain up by its id,
  // finds nothing and submits nothing.
  tree->Render(nullptr, 0, true, nullptr);
  EXPECT_EQ(SubmittedNodes(), 0u);
  // A new selection without a terrain must end quietly as well, and so must balancing.
  tree->UpdateLod(View(Vector3(10, 10, 10)), 0, 1.0f, 100.0f);
  tree->EnforceNeighbourLevels();
  tree->Render(nullptr, 0, true, nullptr);
  EXPECT_EQ(SubmittedNodes(), 0u);
}

TEST_F(TerrainLodTreeTest, SelfLinksAndLoopsEndEveryLookupAndBalance) {
  TerrainLodTree* a = Tree(RoughTerrain(65, 18));
  TerrainLodTree* b = Tree(RoughTerrain(65, 19));
  // Each terrain is its own neighbour on some sides and the other's on the rest, so following
  // links never reaches a border.
  a->SetNeighbours(a, a, b, b);
  b->SetNeighbours(a, a, a, b);
  for (TerrainLodTree* tree : {a, b}) tree->UpdateLod(View(Vector3(1, 5, 1)), 0, 0.0f, 100.0f);
  // Tree b is selected again at its root, so balancing has two levels of difference to remove and
  // meets the same nodes again by way of the loops.
  b->UpdateLod(View(Vector3(1, 5, 1)), 2, 1.0f, 100.0f);
  a->EnforceNeighbourLevels();
  b->EnforceNeighbourLevels();
  // Column -1 and column 4 both lie outside the 4 patches a side, so each lookup has to pass
  // through a link and must still come to an end with a node.
  EXPECT_NE(a->FindNode(-1, 0, 0), nullptr);
  EXPECT_NE(a->FindNode(4, 4, 0), nullptr);
  a->Render(nullptr, 0, true, nullptr);
  b->Render(nullptr, 0, true, nullptr);
  EndFrame();
}

}  // namespace
}  // namespace orrery::terrain_lod_tree_tests
