// Render queue entries and their orders: tables of entries and the order
// their sort items (or the deferred entries) must come out in; the entry
// lists a camera builds from its cull results.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <map>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/loop/RenderLoopServices.h"
#include "render/loop/RenderQueueEntry.h"
#include "render/screen/CameraCullResults.h"

namespace orrery::render_test {
namespace {

// One entry of a table: objects named by small numbers (the table's
// materials and shaders are objects made in that order, so a larger number
// has a larger instance id).
struct EntrySpec {
  // Signed, and the leading sort key: queue 1000 comes out before 2000 whatever the other fields
  // hold. The braces in the tables fill these fields by position, so reordering the fields changes
  // what each row means.
  int16_t queue;
  uint16_t lightmap;
  int32_t batchKey;
  // Goes into the entry's materialIndex, the material slot.
  uint16_t slot;
  // Number of a token from 0 to 9. Larger numbers would run into the tokens used for materials.
  int shader;
  // Also 0 to 9, but shifted by 10 when it is looked up, so shader 1 and material 1 are two
  // different objects.
  int material;
  // Distances are negated: a larger value is nearer, so -4 is nearer than -25. Near to far
  // therefore means descending values and far to near ascending ones.
  float distance;
};

// An item: its entry, pass, and whether it is the entry's first pass.
struct ItemSpec {
  // Index into the entries of the same case. Several items may name one entry, one for each of its
  // passes.
  int entry;
  // Stored in the low bits of the item's flags, so it has to stay small enough not to reach the
  // bits above it.
  int pass;
  // Independent of the pass number: ShaderThenMaterialThenPass marks pass 1 of an entry as first
  // as well, so that only the pass number is left to separate its two items.
  bool first;
};

// Picks the sort function under test, and with it which of the two first-pass bits the items get.
enum class Order { kForwardOpaque, kForwardTransparent, kVertexLitOpaque, kVertexLitTransparent };

// One row of the sort table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores only.
struct SortCase {
  const char* name;
  Order order;
  std::vector<EntrySpec> entries;
  std::vector<ItemSpec> items;
  // Item indices in the order they must come out.
  std::vector<int> expected;
};

// Runs one row of the table: the numbers in the row become entries and items, the chosen sort runs
// on the items, and the tags they carry are read back as the resulting order.
class RenderQueueSort : public RenderTest, public ::testing::WithParamInterface<SortCase> {
 protected:
  // Objects ordered by instance id (compared as signed numbers).
  ObjectBase* Token(int number) {
    // Made on first use and kept for the rest of the test, so the same number gives the same
    // object in every entry.
    if (tokens_.empty()) {
      // Twenty objects: numbers 0 to 9 serve as shaders and 10 to 19 as materials.
      for (int i = 0; i < 20; ++i) tokens_.push_back(MakeEntity("token"));
      // Sorting makes a token's number its rank by instance id, whatever ids the new objects were
      // given. Without it, rows that expect shader 0 before shader 1 would depend on how ids are
      // handed out.
      std::sort(tokens_.begin(), tokens_.end(),
                [](EntityObject* a, EntityObject* b) { return a->GetInstanceId() < b->GetInstanceId(); });
    }
    // No range check: the number must be below 20.
    return tokens_[static_cast<size_t>(number)];
  }
  std::vector<EntityObject*> tokens_;
};

TEST_P(RenderQueueSort, ItemsComeOutInTheOrdersKeys) {
  const SortCase& c = GetParam();
  std::vector<RenderQueueEntry> entries;
  for (const EntrySpec& spec : c.entries) {
    RenderQueueEntry entry;
    entry.queue = spec.queue;
    entry.lightmapIndex = spec.lightmap;
    entry.batchKey = spec.batchKey;
    entry.materialIndex = spec.slot;
    entry.shader = Token(spec.shader);
    // The offset of 10 keeps materials apart from shaders. It does not change how materials rank
    // among themselves.
    entry.material = Token(10 + spec.material);
    entry.sortDistance = spec.distance;
    entries.push_back(entry);
  }
  std::vector<RenderQueueSortItem> items;
  // Forward and vertex-lit sorts each have their own first-pass bit, so the item must carry the
  // one that belongs to the order being tested.
  const bool vertexLit = c.order == Order::kVertexLitOpaque || c.order == Order::kVertexLitTransparent;
  for (const ItemSpec& spec : c.items) {
    RenderQueueSortItem item;
    item.entryIndex = spec.entry;
    // Pass number in the low bits, first-pass bit above it. An item that is not a first pass
    // carries the pass number alone.
    item.flags = static_cast<uint32_t>(spec.pass) |
                 (spec.first ? (vertexLit ? kVertexLitFirstPassBit : kForwardFirstPassBit) : 0u);
    items.push_back(item);
  }
  // Items carry their own index through the sort in the upper flag bits.
  for (size_t i = 0; i < items.size(); ++i) items[i].flags |= static_cast<uint32_t>(i) << 26;
  const uint32_t count = static_cast<uint32_t>(items.size());
  switch (c.order) {
    case Order::kForwardOpaque: SortForwardOpaqueItems(entries.data(), items.data(), count); break;
    case Order::kForwardTransparent: SortForwardTransparentItems(entries.data(), items.data(), count); break;
    case Order::kVertexLitOpaque: SortVertexLitOpaqueItems(entries.data(), items.data(), count); break;
    case Order::kVertexLitTransparent: SortVertexLitTransparentItems(entries.data(), items.data(), count); break;
  }
  std::vector<int> order;
  // Shifting back drops the pass number and the first-pass bit and leaves the item's original
  // index.
  for (const RenderQueueSortItem& item : items) order.push_back(static_cast<int>(item.flags >> 26));
  EXPECT_EQ(order, c.expected);
}

// Each row lists entries as queue, lightmap, batch key, slot, shader, material, distance, then
// items as entry, pass, first. In FirstPassesOfAQueueBeforeAnySecondPass, entry 0 is near (-1) and
// entry 1 far (-9), each with two passes. The expected 0, 2, 1, 3 puts both first passes ahead of
// both second passes, and near before far within each group. Keys a row does not aim at are mostly
// equal, so that the key it is named for decides.
const SortCase kSortCases[] = {
    {"QueueFirst", Order::kForwardOpaque,
     {{2000, 0, 0, 0, 0, 0, 0}, {1000, 0, 0, 0, 0, 0, 0}, {2500, 0, 0, 0, 0, 0, 0}},
     {{0, 0, true}, {1, 0, true}, {2, 0, true}},
     {1, 0, 2}},
    {"FirstPassesOfAQueueBeforeAnySecondPass", Order::kForwardOpaque,
     {{2000, 0, 0, 0, 0, 0, -1}, {2000, 0, 0, 0, 0, 0, -9}},
     {{0, 0, true}, {0, 1, false}, {1, 0, true}, {1, 1, false}},
     {0, 2, 1, 3}},
    {"LightmapAscendingThenBatchKeyDescending", Order::kForwardOpaque,
     {{2000, 3, 0, 0, 0, 0, 0}, {2000, 1, 5, 0, 0, 0, 0}, {2000, 1, 9, 0, 0, 0, 0}},
     {{0, 0, true}, {1, 0, true}, {2, 0, true}},
     {2, 1, 0}},
    {"SlotOnlyWithoutBatchKeys", Order::kForwardOpaque,
     {{2000, 0, 0, 2, 0, 0, 0}, {2000, 0, 0, 1, 1, 1, 0}},
     {{0, 0, true}, {1, 0, true}},
     {1, 0}},
    {"EqualBatchKeysOrderByShaderNotSlot", Order::kForwardOpaque,
     {{2000, 0, 7, 0, 2, 0, 0}, {2000, 0, 7, 1, 1, 0, 0}},
     {{0, 0, true}, {1, 0, true}},
     {1, 0}},
    {"ShaderThenMaterialThenPass", Order::kForwardOpaque,
     {{2000, 0, 0, 0, 1, 2, 0}, {2000, 0, 0, 0, 1, 1, 0}, {2000, 0, 0, 0, 0, 3, 0}},
     {{0, 0, true}, {1, 1, true}, {1, 0, true}, {2, 0, true}},
     {3, 2, 1, 0}},
    {"NearToFarThenCreationOrder", Order::kForwardOpaque,
     {{2000, 0, 0, 0, 0, 0, -25}, {2000, 0, 0, 0, 0, 0, -4}, {2000, 0, 0, 0, 0, 0, -4}},
     {{0, 0, true}, {1, 0, true}, {2, 0, true}},
     {1, 2, 0}},
    {"TransparentFarToNear", Order::kForwardTransparent,
     {{3000, 0, 0, 0, 0, 0, -4}, {3000, 0, 0, 0, 0, 0, -25}, {2600, 0, 0, 0, 0, 0, -1}},
     {{0, 0, true}, {1, 0, true}, {2, 0, true}},
     {2, 1, 0}},
    {"TransparentAtOneDistanceByTheFollowingKeys", Order::kForwardTransparent,
     {{3000, 2, 0, 0, 0, 0, -4}, {3000, 1, 0, 0, 0, 0, -4}, {3000, 1, 0, 0, 0, 0, -4}},
     {{0, 0, true}, {2, 0, true}, {1, 0, true}, {1, 1, false}},
     {2, 1, 0, 3}},
    {"VertexLitBatchKeysAscendingWithoutShaderKey", Order::kVertexLitOpaque,
     {{2000, 0, 9, 0, 0, 1, 0}, {2000, 0, 5, 0, 0, 1, 0}, {2000, 0, 5, 0, 3, 0, 0}},
     {{0, 0, true}, {1, 0, true}, {2, 0, true}},
     {2, 1, 0}},
    {"VertexLitTransparentFarToNear", Order::kVertexLitTransparent,
     {{3000, 0, 0, 0, 0, 0, -4}, {3000, 0, 0, 0, 0, 0, -9}},
     {{0, 0, true}, {1, 0, true}},
     {1, 0}},
    // An object at the camera's own position has the distance minus zero;
    // it ties with zero, and the creation order decides.
    {"MinusZeroTiesWithZeroNearToFar", Order::kForwardOpaque,
     {{2000, 0, 0, 0, 0, 0, -0.0f}, {2000, 0, 0, 0, 0, 0, 0.0f}},
     {{0, 0, true}, {1, 0, true}},
     {0, 1}},
    {"MinusZeroTiesWithZeroFarToNear", Order::kVertexLitTransparent,
     {{3000, 0, 0, 0, 0, 0, 0.0f}, {3000, 0, 0, 0, 0, 0, -0.0f}},
     {{0, 0, true}, {1, 0, true}},
     {0, 1}},
};

// The row's own name replaces the running number that the test library would otherwise append, so
// a failure points at its row.
INSTANTIATE_TEST_SUITE_P(Orders, RenderQueueSort, ::testing::ValuesIn(kSortCases),
                         [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

// Unlike the item sorts, this one moves the entries themselves. Entry 3 leads by its queue of
// 1000, and entry 0 comes last by its lightmap of 1. Entries 1 and 2 agree in lightmap and batch
// key, so distance decides: -1 is nearer than -8, giving 3, 2, 1, 0.
TEST(RenderQueueDeferred, EntriesSortByQueueLightmapBatchKeyMaterialAndDistance) {
  std::vector<RenderQueueEntry> entries(4);
  entries[0].queue = 2000;
  entries[0].lightmapIndex = 1;
  entries[1].queue = 2000;
  entries[1].lightmapIndex = 0;
  entries[1].batchKey = 3;
  entries[2].queue = 2000;
  entries[2].lightmapIndex = 0;
  entries[2].batchKey = 3;
  entries[2].sortDistance = -1.0f;
  entries[3].queue = 1000;
  // The entries change places in the array, so each one notes its starting position in a field
  // that is read back after the sort.
  for (size_t i = 0; i < entries.size(); ++i) entries[i].subsetIndex = static_cast<uint16_t>(i);
  entries[1].sortDistance = -8.0f;
  SortDeferredEntries(entries.data(), static_cast<uint32_t>(entries.size()));
  std::vector<int> order;
  for (const RenderQueueEntry& entry : entries) order.push_back(entry.subsetIndex);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
}

// Here only the index array is reordered and the entries stay where they are. Of the distances -9,
// -1 and -4 the nearest is -1, then -4, then -9, which gives the indices 1, 2, 0.
TEST(RenderQueueShadowReceivers, IndicesSortNearToFar) {
  std::vector<RenderQueueEntry> entries(3);
  entries[0].sortDistance = -9.0f;
  entries[1].sortDistance = -1.0f;
  entries[2].sortDistance = -4.0f;
  int32_t indices[3] = {0, 1, 2};
  SortShadowReceivers(entries.data(), indices, 3);
  EXPECT_EQ(std::vector<int32_t>(indices, indices + 3), (std::vector<int32_t>{1, 2, 0}));
}

// --- Entry lists from cull results ---

std::map<InstanceId, int32_t>& Queues() {
  // Maps the instance id of each test material to its render queue. It is static because the
  // service lambdas capture nothing and need to reach it from outside the fixture. It outlives a
  // single test, so TearDown empties it.
  static std::map<InstanceId, int32_t> queues;
  return queues;
}

// Replaces the render loop services with ones that answer from Queues(), so that a test decides by
// itself which ids are materials and which queue each has. The camera made here supplies the
// queues under test.
class CameraRenderQueueEntries : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // Must be read before the replacement below, otherwise TearDown would put the test's own
    // services back.
    saved_ = GetRenderLoopServices();
    RenderLoopServices services;
    services.resolveMaterial = [](InstanceId id) -> ObjectBase* {
      ObjectRef reference(id);
      // An id counts as a material only if Material() registered it. Any other id gives null even
      // when its object exists, which is how the tests produce a slot that fails to resolve.
      return Queues().count(id) != 0 ? reference.Resolve() : nullptr;
    };
    // With no default material, a slot that fails to resolve has nothing to fall back on and gives
    // no entry.
    services.defaultMaterial = [] { return static_cast<ObjectBase*>(nullptr); };
    // The index operator would add an unknown id with queue 0, and resolveMaterial would then
    // accept that id. Only objects that came from Material() should reach this lambda.
    services.materialRenderQueue = [](ObjectBase* m) { return Queues()[m->GetInstanceId()]; };
    SetRenderLoopServices(services);
    camera_ = Attach<CameraComponent>(MakeEntity("Eye"));
  }
  // Undoes SetUp in reverse: the services go back first, while the base fixture is still set up,
  // so later tests do not see these lambdas.
  void TearDown() override {
    SetRenderLoopServices(saved_);
    Queues().clear();
    RenderTest::TearDown();
  }
  // Makes a plain entity stand for a material. Its entry in Queues() is what makes it resolve and
  // gives it a queue.
  ObjectBase* Material(int32_t queue) {
    EntityObject* material = MakeEntity("material");
    Queues()[material->GetInstanceId()] = queue;
    return material;
  }

  // The services found in place at SetUp, put back in TearDown.
  RenderLoopServices saved_;
  CameraComponent* camera_ = nullptr;
};

// The three slots sit around the limit: queue 2500 is still opaque, 2501 is the first transparent
// one and 1000 is plainly opaque. Two opaque entries and one transparent entry must result.
TEST_F(CameraRenderQueueEntries, EverySlotGivesAnEntryAndQueuesAbove2500AreTransparent) {
  TestRenderer* renderer = MakeRenderer("three slots", {0, 0, 5});
  renderer->SetMaterialCount(3);
  renderer->SetMaterialAt(0, ObjectRef(Material(2500)->GetInstanceId()));
  renderer->SetMaterialAt(1, ObjectRef(Material(2501)->GetInstanceId()));
  renderer->SetMaterialAt(2, ObjectRef(Material(1000)->GetInstanceId()));
  VisibleNodeRecord record;
  record.CopyFromNode(renderer->GetNode());
  // Entries are built from the record, and through this pointer the record leads back to the
  // renderer's node.
  record.node = &renderer->GetNode();
  CameraRenderQueues& queues = camera_->GetRenderQueues();
  queues.BeginRender(false);
  queues.AddEntriesForNode(record);
  ASSERT_EQ(queues.GetOpaqueEntries().Size(), 2u);
  ASSERT_EQ(queues.GetTransparentEntries().Size(), 1u);
  // No sort has run yet, so the opaque entries stand in slot order: slot 0 with queue 2500 comes
  // before slot 2 with queue 1000.
  EXPECT_EQ(queues.GetOpaqueEntries()[0].materialIndex, 0);
  EXPECT_EQ(queues.GetOpaqueEntries()[1].materialIndex, 2);
  EXPECT_EQ(queues.GetTransparentEntries()[0].queue, 2501);
  for (const RenderQueueEntry& entry : queues.GetOpaqueEntries()) {
    EXPECT_EQ(entry.subsetIndex, entry.materialIndex);
    // An entry points at the record it was built from, not at the scene node. The record must
    // therefore stay alive and in place for as long as its entries are used.
    EXPECT_EQ(entry.node, &record);
  }
  // A node of zero scale on one axis gives no entry; an unresolved slot
  // without a default material neither.
  record.inverseScale = std::numeric_limits<float>::infinity();
  // Starting the render again has to drop the three entries of the first walk, otherwise the total
  // below could not be zero.
  queues.BeginRender(false);
  queues.AddEntriesForNode(record);
  EXPECT_EQ(queues.GetOpaqueEntries().Size() + queues.GetTransparentEntries().Size(), 0u);
}

// The slots are walked as a, a, b, a, missing, missing. The second a reuses the first result, b
// ends that run, and the next a is resolved afresh, which makes two lookups for a and one for b. A
// failed lookup is not kept, so missing is looked up twice although its two slots are neighbours.
TEST_F(CameraRenderQueueEntries, AWalkOverCullResultsResolvesEachRunOfOneMaterialOnceAndEveryFailureAgain) {
  // Static so that the lambda below can count without capturing anything.
  static std::map<InstanceId, int32_t> resolutions;
  // The map survives the test body, so a repeated run in the same process would otherwise add to
  // the old counts.
  resolutions.clear();
  // Starts from the fixture's services and replaces only the material lookup, so the other answers
  // stay as SetUp made them. TearDown puts the original set back.
  RenderLoopServices services = GetRenderLoopServices();
  services.resolveMaterial = [](InstanceId id) -> ObjectBase* {
    ++resolutions[id];
    ObjectRef reference(id);
    return Queues().count(id) != 0 ? reference.Resolve() : nullptr;
  };
  SetRenderLoopServices(services);
  const InstanceId a = Material(2000)->GetInstanceId();
  const InstanceId b = Material(3000)->GetInstanceId();
  // A live object that is not in Queues(), so its lookup gives null although the id itself is
  // valid.
  const InstanceId missing = MakeEntity("not a material")->GetInstanceId();
  // One inner list per renderer. The a that opens the third list and the missing that opens the
  // fourth show what happens at the border between two nodes.
  const std::vector<std::vector<InstanceId>> slots = {{a, a}, {b}, {a, missing}, {missing}};
  CullResults results;
  for (const std::vector<InstanceId>& ids : slots) {
    TestRenderer* renderer = MakeRenderer("slots", {0, 0, 5});
    renderer->SetMaterialCount(static_cast<int32_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) renderer->SetMaterialAt(static_cast<int32_t>(i), ObjectRef(ids[i]));
    VisibleNodeRecord record;
    record.CopyFromNode(renderer->GetNode());
    record.node = &renderer->GetNode();
    ASSERT_TRUE(results.PushBack(record));
  }
  CameraRenderQueues& queues = camera_->GetRenderQueues();
  queues.BeginRender(false);
  queues.AddEntriesForNodes(results);
  std::vector<std::pair<InstanceId, int32_t>> opaque;
  for (const RenderQueueEntry& entry : queues.GetOpaqueEntries()) {
    opaque.emplace_back(entry.material->GetInstanceId(), entry.queue);
  }
  // Two entries from the first renderer and one from the third. The missing slots leave no trace,
  // and b is in the transparent list because its queue of 3000 is above 2500.
  EXPECT_EQ(opaque, (std::vector<std::pair<InstanceId, int32_t>>{{a, 2000}, {a, 2000}, {a, 2000}}));
  ASSERT_EQ(queues.GetTransparentEntries().Size(), 1u);
  EXPECT_EQ(queues.GetTransparentEntries()[0].material->GetInstanceId(), b);
  EXPECT_EQ(queues.GetTransparentEntries()[0].queue, 3000);
  EXPECT_EQ(resolutions[a], 2);
  EXPECT_EQ(resolutions[b], 1);
  EXPECT_EQ(resolutions[missing], 2);
}

// The renderer is five units ahead of the camera. By distance the sort value is the negated
// square, -25, and by view depth it is -5, the same as the depth itself. Each rule is set before
// the BeginRender that starts its step.
TEST_F(CameraRenderQueueEntries, SortDistancesByDistanceOrByViewDepth) {
  TestRenderer* renderer = MakeRenderer("ahead", {0, 0, 5});
  VisibleNodeRecord record;
  record.CopyFromNode(renderer->GetNode());
  CameraRenderQueues& queues = camera_->GetRenderQueues();
  // Both are outputs of the call. Starting at zero, they would miss the expected values if the
  // call left them unwritten.
  float viewDepth = 0.0f;
  float sortValue = 0.0f;
  camera_->SetTransparentSortRule(kSortByDistance);
  queues.BeginRender(false);
  queues.SortDistanceForNode(record, viewDepth, sortValue);
  EXPECT_NEAR(viewDepth, -5.0f, 1e-4f);
  // The squared value gets a wider tolerance than the depth, since squaring also enlarges the
  // rounding error.
  EXPECT_NEAR(sortValue, -25.0f, 1e-3f);
  camera_->SetTransparentSortRule(kSortByViewDepth);
  queues.BeginRender(false);
  queues.SortDistanceForNode(record, viewDepth, sortValue);
  EXPECT_NEAR(sortValue, -5.0f, 1e-4f);
  // By projection: an orthographic camera sorts by view depth.
  camera_->SetTransparentSortRule(kSortByProjection);
  // Under this rule the projection makes the choice, so the camera is made orthographic before
  // BeginRender. The choice itself is checked here, not a distance.
  camera_->SetOrthographic(true);
  queues.BeginRender(false);
  EXPECT_TRUE(queues.SortsByViewDepth());
}

}  // namespace
}  // namespace orrery::render_test

namespace orrery::render_test {
namespace {

// The sorts pack the keys into integers: over random entries they give the
// order of the key-by-key comparisons.
class RenderQueuePackedSort : public RenderTest {};

// Checks each sorted list with the matching comparison: no item may belong before its left
// neighbour. The value tables are small on purpose, so that many entries tie on the early keys and
// the later ones get to decide.
TEST_F(RenderQueuePackedSort, EveryOrderMatchesItsComparison) {
  std::vector<EntityObject*> objects;
  for (int i = 0; i < 4; ++i) objects.push_back(MakeEntity("object"));
  // A fixed seed, so that the generator gives the same sequence on each run.
  std::mt19937 random(11);
  // Gives a number from 0 to n - 1. With n of zero the remainder is undefined, so callers pass at
  // least 1.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  using Sort = void (*)(const RenderQueueEntry*, RenderQueueSortItem*, uint32_t);
  using Before = bool (*)(const RenderQueueEntry*, const RenderQueueSortItem&, const RenderQueueSortItem&);
  // Each sort stands beside the comparison that defines its order. The pairs must match, since the
  // loop below checks one against the other.
  const std::pair<Sort, Before> orders[] = {{&SortForwardOpaqueItems, &ForwardOpaqueBefore},
                                            {&SortForwardTransparentItems, &ForwardTransparentBefore},
                                            {&SortVertexLitOpaqueItems, &VertexLitOpaqueBefore},
                                            {&SortVertexLitTransparentItems, &VertexLitTransparentBefore}};
  // Short lists and long ones, given in shuffled order.
  for (int round = 0; round < 60; ++round) {
    // Every third round is long: rounds 2, 5, 8 and so on use 700 entries, the others 40.
    const int count = round % 3 == 2 ? 700 : 40;
    std::vector<RenderQueueEntry> entries(static_cast<size_t>(count));
    for (RenderQueueEntry& e : entries) {
      // The value 2000 is listed twice, so about half of the entries share one queue. The -10
      // checks that a negative queue still ranks below the positive ones once it is packed into an
      // integer.
      e.queue = static_cast<int16_t>(std::array<int, 4>{-10, 2000, 2000, 3000}[static_cast<size_t>(pick(4))]);
      e.lightmapIndex = static_cast<uint16_t>(std::array<int, 3>{0, 1, 255}[static_cast<size_t>(pick(3))]);
      // Zero is listed twice so that entries without a batch key are common, and -3 covers the
      // sign of the key.
      e.batchKey = std::array<int, 4>{0, 0, 7, -3}[static_cast<size_t>(pick(4))];
      e.materialIndex = static_cast<uint16_t>(pick(3));
      e.shader = objects[static_cast<size_t>(pick(4))];
      e.material = objects[static_cast<size_t>(pick(4))];
      // Covers both signs, zero and a large magnitude, since a float's bits taken as an integer do
      // not rank negative values in numeric order.
      e.sortDistance = std::array<float, 5>{-1.0f, -4.5f, 0.0f, 3.0f, -1e6f}[static_cast<size_t>(pick(5))];
      // In long lists about half of the entries get one of 100000 distances, from 0 down to about
      // -37000, so that many different keys occur beside the ties. Short lists skip the extra draw
      // altogether.
      if (count > 40 && pick(2) == 0) e.sortDistance = -static_cast<float>(pick(100000)) * 0.37f;
    }
    std::vector<RenderQueueSortItem> items;
    for (int32_t i = 0; i < count; ++i) {
      // Two independent bits: the lower one decides the forward first-pass flag and the upper one
      // the vertex-lit flag, so an item may have either, both or neither.
      const uint32_t bits = static_cast<uint32_t>(pick(4));
      items.push_back({i, static_cast<uint32_t>(pick(3)) | ((bits & 1) != 0 ? kForwardFirstPassBit : 0u) |
                              ((bits & 2) != 0 ? kVertexLitFirstPassBit : 0u)});
    }
    std::shuffle(items.begin(), items.end(), random);
    for (const auto& [sort, before] : orders) {
      // Each order sorts its own copy, so all four start from the same shuffled list.
      std::vector<RenderQueueSortItem> sorted = items;
      sort(entries.data(), sorted.data(), static_cast<uint32_t>(sorted.size()));
      for (size_t i = 1; i < sorted.size(); ++i) {
        // Asks whether the right item belongs before the left one. Ties answer false in both
        // directions and pass. As the order is transitive, checking neighbours is enough for the
        // whole list.
        ASSERT_FALSE(before(entries.data(), sorted[i], sorted[i - 1])) << "round " << round << " position " << i;
      }
    }
  }
}

}  // namespace
}  // namespace orrery::render_test

namespace orrery::render_test {
namespace {

// Lists as a frame of few materials makes them (one queue, items in entry
// order, keys differing in a few bytes) are sorted as plain digits: the
// order is still exactly that of the key-by-key comparisons, for lists of
// every size around the point where the digit sort takes over, and for
// items of two passes per entry.
class RenderQueueDigitSort : public RenderTest, public ::testing::WithParamInterface<int> {};

// Stricter than the neighbour check of the packed sort: the result must match, item for item, a
// std::sort that uses the comparison.
TEST_P(RenderQueueDigitSort, ListsOfFewKeysComeOutInTheComparisonsOrder) {
  std::vector<EntityObject*> objects;
  for (int i = 0; i < 3; ++i) objects.push_back(MakeEntity("object"));
  // The list size is also the seed, so each size has its own repeatable data.
  std::mt19937 random(static_cast<uint32_t>(GetParam()));
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  using Sort = void (*)(const RenderQueueEntry*, RenderQueueSortItem*, uint32_t);
  using Before = bool (*)(const RenderQueueEntry*, const RenderQueueSortItem&, const RenderQueueSortItem&);
  const std::pair<Sort, Before> orders[] = {{&SortForwardOpaqueItems, &ForwardOpaqueBefore},
                                            {&SortForwardTransparentItems, &ForwardTransparentBefore},
                                            {&SortVertexLitOpaqueItems, &VertexLitOpaqueBefore},
                                            {&SortVertexLitTransparentItems, &VertexLitTransparentBefore}};
  // Counts entries, not items. Every fifth entry adds a second item, so 10 entries give 12 items
  // and 64 entries give 77.
  const int count = GetParam();
  std::vector<RenderQueueEntry> entries(static_cast<size_t>(count));
  for (RenderQueueEntry& e : entries) {
    // Queue and shader are the same throughout and only two materials occur, so the keys differ in
    // few places.
    e.queue = 2000;
    e.shader = objects[0];
    e.material = objects[static_cast<size_t>(1 + pick(2))];
    // Distances with ties among them, as objects of a grid have.
    e.sortDistance = -static_cast<float>(pick(count / 4 + 1)) * 1.25f;
  }
  std::vector<RenderQueueSortItem> items;
  for (int32_t i = 0; i < count; ++i) {
    // Entries 0, 5, 10 and so on have two passes. Both of their items carry the several-passes
    // bits, but only pass 0 carries the first-pass bits.
    const bool two = i % 5 == 0;
    items.push_back({i, (two ? kForwardSeveralPassesBit | kVertexLitSeveralPassesBit : 0u) | kForwardFirstPassBit |
                            kVertexLitFirstPassBit});
    if (two) items.push_back({i, 1u | kForwardSeveralPassesBit | kVertexLitSeveralPassesBit});
  }
  for (const auto& [sort, before] : orders) {
    std::vector<RenderQueueSortItem> sorted = items;
    sort(entries.data(), sorted.data(), static_cast<uint32_t>(sorted.size()));
    std::vector<RenderQueueSortItem> expected = items;
    // std::sort is not stable, so two items that tie could come out either way round. The exact
    // match below relies on the comparison telling any two items of the list apart.
    std::sort(expected.begin(), expected.end(),
              [&](const RenderQueueSortItem& a, const RenderQueueSortItem& b) { return before(entries.data(), a, b); });
    ASSERT_EQ(sorted.size(), expected.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      ASSERT_EQ(sorted[i].entryIndex, expected[i].entryIndex) << "position " << i;
      // The entry index alone cannot tell the two passes of one entry apart, but the flags can.
      ASSERT_EQ(sorted[i].flags, expected[i].flags) << "position " << i;
    }
  }
}

// The sizes crowd around 64 and add a few far to either side.
INSTANTIATE_TEST_SUITE_P(Sizes, RenderQueueDigitSort, ::testing::Values(10, 60, 63, 64, 65, 300, 2000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Items" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace orrery::render_test

namespace orrery::render_test {
namespace {

// A list sorted again with the order of its last sort kept: whatever
// changed between the two sorts (nothing, distances, a material, the
// items' order, the list's length), the second sort gives the order of the
// key-by-key comparisons over the new keys.
struct KeptOrderCase {
  const char* name;
  // Called once between the two sorts, on copies that belong to the order being tested. It is a
  // plain function pointer, so the lambdas in the table cannot capture and get all they need as
  // arguments.
  void (*change)(std::vector<RenderQueueEntry>& entries, std::vector<RenderQueueSortItem>& items,
                 const std::vector<EntityObject*>& objects);
};

class RenderQueueKeptOrder : public RenderTest, public ::testing::WithParamInterface<KeptOrderCase> {};

// Sorts the list, applies the case's change, and sorts again with the same memory. Both results
// are compared with a plain std::sort over the current keys, so whatever the memory holds from the
// first sort must not show in the second.
TEST_P(RenderQueueKeptOrder, SecondSortGivesTheComparisonsOrder) {
  std::vector<EntityObject*> objects;
  for (int i = 0; i < 3; ++i) objects.push_back(MakeEntity("object"));
  std::mt19937 random(5);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  using KeptSort = void (*)(const RenderQueueEntry*, RenderQueueSortItem*, uint32_t, RenderQueueSortMemory&);
  using Before = bool (*)(const RenderQueueEntry*, const RenderQueueSortItem&, const RenderQueueSortItem&);
  // The sort functions are overloaded, and the pointer type selects the version that takes the
  // memory.
  const std::pair<KeptSort, Before> orders[] = {{&SortForwardOpaqueItems, &ForwardOpaqueBefore},
                                                {&SortForwardTransparentItems, &ForwardTransparentBefore},
                                                {&SortVertexLitOpaqueItems, &VertexLitOpaqueBefore},
                                                {&SortVertexLitTransparentItems, &VertexLitTransparentBefore}};
  // Above and below the length where the digit sort takes over.
  for (const int count : {40, 150}) {
    std::vector<RenderQueueEntry> entries(static_cast<size_t>(count));
    for (RenderQueueEntry& e : entries) {
      // About a quarter of the entries lie in a second queue, so the kept order spans more than
      // one queue.
      e.queue = pick(4) == 0 ? 2450 : 2000;
      e.shader = objects[0];
      e.material = objects[static_cast<size_t>(1 + pick(2))];
      e.sortDistance = -static_cast<float>(pick(count)) * 0.75f;
    }
    std::vector<RenderQueueSortItem> items;
    for (int32_t i = 0; i < count; ++i) {
      // Entries 3, 10, 17 and so on have two passes, which makes 46 items from 40 entries and 171
      // from 150.
      const bool two = i % 7 == 3;
      items.push_back({i, (two ? kForwardSeveralPassesBit | kVertexLitSeveralPassesBit : 0u) | kForwardFirstPassBit |
                              kVertexLitFirstPassBit});
      if (two) items.push_back({i, 1u | kForwardSeveralPassesBit | kVertexLitSeveralPassesBit});
    }
    for (const auto& [sort, before] : orders) {
      // Copied for each order, so a change made for one sort does not reach the next.
      std::vector<RenderQueueEntry> frameEntries = entries;
      std::vector<RenderQueueSortItem> frameItems = items;
      // Lives across both frames but is made new for each order. Declared inside the frame loop,
      // it would be empty at the second sort and the test would prove nothing about a kept order.
      RenderQueueSortMemory memory;
      for (int frame = 0; frame < 2; ++frame) {
        if (frame == 1) GetParam().change(frameEntries, frameItems, objects);
        // The input of the second sort is the list in its original item order, not the result of
        // the first sort. Only the memory carries anything over.
        std::vector<RenderQueueSortItem> sorted = frameItems;
        sort(frameEntries.data(), sorted.data(), static_cast<uint32_t>(sorted.size()), memory);
        std::vector<RenderQueueSortItem> expected = frameItems;
        std::sort(expected.begin(), expected.end(), [&](const RenderQueueSortItem& a, const RenderQueueSortItem& b) {
          return before(frameEntries.data(), a, b);
        });
        ASSERT_EQ(sorted.size(), expected.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
          ASSERT_EQ(sorted[i].entryIndex, expected[i].entryIndex) << count << " items, frame " << frame << ", at " << i;
          ASSERT_EQ(sorted[i].flags, expected[i].flags) << count << " items, frame " << frame << ", at " << i;
        }
      }
    }
  }
}

// Each change aims at something a kept order might wrongly take as unchanged. The indices used in
// them fit the shorter list of 40 entries as well.
const KeptOrderCase kKeptOrderCases[] = {
    {"NothingChanges", [](std::vector<RenderQueueEntry>&, std::vector<RenderQueueSortItem>&,
                          const std::vector<EntityObject*>&) {}},
    {"TwoObjectsTradeDistances",
     [](std::vector<RenderQueueEntry>& entries, std::vector<RenderQueueSortItem>&, const std::vector<EntityObject*>&) {
       // With 40 entries, numbers 2 and 37 trade places. The next line then gives entry 5 the
       // distance entry 2 has just received, which adds a tie.
       std::swap(entries[2].sortDistance, entries[entries.size() - 3].sortDistance);
       entries[5].sortDistance = entries[2].sortDistance;
     }},
    {"OneObjectComesNearest",
     [](std::vector<RenderQueueEntry>& entries, std::vector<RenderQueueSortItem>&, const std::vector<EntityObject*>&) {
       // All other distances are zero or below, so 10 makes this entry the nearest of the list.
       entries[entries.size() / 2].sortDistance = 10.0f;
     }},
    {"AMaterialChanges",
     [](std::vector<RenderQueueEntry>& entries, std::vector<RenderQueueSortItem>&,
        const std::vector<EntityObject*>& objects) {
       // Picks whichever of the two materials the entry does not have, so the case changes
       // something whatever the random draw gave.
       entries[1].material = entries[1].material == objects[1] ? objects[2] : objects[1];
     }},
    {"AnObjectMovesToAnotherQueue",
     [](std::vector<RenderQueueEntry>& entries, std::vector<RenderQueueSortItem>&, const std::vector<EntityObject*>&) {
       // Queue 1000 is lower than the other two in use, so the last entry has to move to the
       // front.
       entries[entries.size() - 1].queue = 1000;
     }},
    {"ItemsComeInAnotherOrder",
     [](std::vector<RenderQueueEntry>&, std::vector<RenderQueueSortItem>& items, const std::vector<EntityObject*>&) {
       // Keys stay the same and only the input positions change, so an order remembered as
       // positions no longer fits the items.
       std::reverse(items.begin(), items.end());
     }},
    {"TheListLosesAnItem",
     [](std::vector<RenderQueueEntry>&, std::vector<RenderQueueSortItem>& items, const std::vector<EntityObject*>&) {
       // One item fewer than the memory saw before. With 40 entries, 45 items follow a sort of 46.
       items.erase(items.begin() + static_cast<std::ptrdiff_t>(items.size() / 3));
     }},
    {"TheSameLengthOtherEntries",
     [](std::vector<RenderQueueEntry>& entries, std::vector<RenderQueueSortItem>&, const std::vector<EntityObject*>&) {
       // Neither the items nor their number change, but each index now names another entry, so
       // matching items alone do not prove that the keys are the same.
       std::reverse(entries.begin(), entries.end());
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, RenderQueueKeptOrder, ::testing::ValuesIn(kKeptOrderCases),
                         [](const ::testing::TestParamInfo<KeptOrderCase>& info) { return info.param.name; });

// Neighbours of one material and pass that differ only in distance are the
// usual run of a sorted list, checked by distance alone; one whose lightmap,
// batch key or material slot changed between two sorts is put where the
// comparisons put it.
TEST_F(RenderTest, AKeptSortOfOneMaterialSeesALightmapBatchKeyOrSlotChange) {
  EntityObject* shader = MakeEntity("shader");
  // One shader and one material for all entries, so that until the change nothing but distance
  // separates them.
  EntityObject* material = MakeEntity("material");
  using KeptSort = void (*)(const RenderQueueEntry*, RenderQueueSortItem*, uint32_t, RenderQueueSortMemory&);
  using Before = bool (*)(const RenderQueueEntry*, const RenderQueueSortItem&, const RenderQueueSortItem&);
  const std::pair<KeptSort, Before> orders[] = {{&SortForwardOpaqueItems, &ForwardOpaqueBefore},
                                                {&SortForwardTransparentItems, &ForwardTransparentBefore},
                                                {&SortVertexLitOpaqueItems, &VertexLitOpaqueBefore},
                                                {&SortVertexLitTransparentItems, &VertexLitTransparentBefore}};
  // Each change touches one field and leaves distance, shader and material alone. A check that
  // looked only at those three would miss it.
  const std::pair<const char*, void (*)(RenderQueueEntry&)> changes[] = {
      {"lightmap", [](RenderQueueEntry& e) { e.lightmapIndex = 1; }},
      {"batch key", [](RenderQueueEntry& e) { e.batchKey = 7; }},
      {"material slot", [](RenderQueueEntry& e) { e.materialIndex = 1; }}};
  for (const auto& [what, change] : changes) {
    for (const auto& [sort, before] : orders) {
      // Made anew for each pair of change and order, because the change is written straight into
      // the entries.
      std::vector<RenderQueueEntry> entries(40);
      std::vector<RenderQueueSortItem> items;
      for (int32_t i = 0; i < 40; ++i) {
        entries[static_cast<size_t>(i)].queue = 2000;
        entries[static_cast<size_t>(i)].shader = shader;
        entries[static_cast<size_t>(i)].material = material;
        // All distances differ and fall with the index, from 0 down to -19.5, so entry 0 is the
        // nearest.
        entries[static_cast<size_t>(i)].sortDistance = -0.5f * static_cast<float>(i);
        items.push_back({i, kForwardFirstPassBit | kVertexLitFirstPassBit});
      }
      RenderQueueSortMemory memory;
      for (int frame = 0; frame < 2; ++frame) {
        // Entry 17 has neighbours on both sides in the kept order, so the change falls inside a
        // run and not at its edge.
        if (frame == 1) change(entries[17]);
        std::vector<RenderQueueSortItem> sorted = items;
        sort(entries.data(), sorted.data(), static_cast<uint32_t>(sorted.size()), memory);
        std::vector<RenderQueueSortItem> expected = items;
        std::sort(expected.begin(), expected.end(), [&](const RenderQueueSortItem& a, const RenderQueueSortItem& b) {
          return before(entries.data(), a, b);
        });
        for (size_t i = 0; i < sorted.size(); ++i) {
          // Each entry has exactly one item here, so the entry index is enough to identify it.
          ASSERT_EQ(sorted[i].entryIndex, expected[i].entryIndex) << what << ", frame " << frame << ", at " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orrery::render_test

namespace orrery::render_test {
namespace {

// Distances the comparisons cannot order among themselves (not-a-number of
// both signs, infinities, both zeros): a list sorted again with its last
// sort kept comes out exactly as a sort without a kept order gives it,
// also when a not-a-number distance has moved to another object since.
TEST_F(RenderQueuePackedSort, AKeptSortOfUnorderableDistancesIsTheSortsOwnOrder) {
  std::vector<EntityObject*> objects;
  for (int i = 0; i < 2; ++i) objects.push_back(MakeEntity("object"));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Nine values with one exact tie, -2.5 twice. The two zeros compare equal as floats although
  // their bits differ.
  const float distances[] = {nan, -nan, inf, -inf, 0.0f, -0.0f, -2.5f, -2.5f, -7.0f};
  using KeptSort = void (*)(const RenderQueueEntry*, RenderQueueSortItem*, uint32_t, RenderQueueSortMemory&);
  using Sort = void (*)(const RenderQueueEntry*, RenderQueueSortItem*, uint32_t);
  // The same name stands twice in each pair, but the pointer types select different overloads: the
  // left one takes the memory and the right one does not.
  const std::pair<KeptSort, Sort> orders[] = {
      {&SortForwardOpaqueItems, &SortForwardOpaqueItems},
      {&SortForwardTransparentItems, &SortForwardTransparentItems},
      {&SortVertexLitOpaqueItems, &SortVertexLitOpaqueItems},
      {&SortVertexLitTransparentItems, &SortVertexLitTransparentItems}};
  // Nine entries use each distance once and ninety use each ten times.
  for (const int count : {9, 90}) {
    std::vector<RenderQueueEntry> entries(static_cast<size_t>(count));
    std::vector<RenderQueueSortItem> items;
    for (int32_t i = 0; i < count; ++i) {
      RenderQueueEntry& e = entries[static_cast<size_t>(i)];
      e.queue = 2000;
      e.shader = objects[0];
      // Entries 0 and 1 alone have the second material: neighbours in
      // every order.
      e.material = objects[static_cast<size_t>(i < 2 ? 1 : 0)];
      // 7 and 9 share no factor, so nine entries in a row visit all nine distances: entry 0 takes
      // number 0, entry 1 number 7, entry 2 number 5 and so on. Entry 0 is thus not-a-number and
      // entry 1 is -2.5.
      e.sortDistance = distances[static_cast<size_t>(i * 7 % 9)];
      items.push_back({i, kForwardFirstPassBit | kVertexLitFirstPassBit});
    }
    for (const auto& [keptSort, sort] : orders) {
      std::vector<RenderQueueEntry> frameEntries = entries;
      RenderQueueSortMemory memory;
      // Frame 0 fills the memory, frame 1 sorts unchanged data and frame 2 sorts after the swap.
      for (int frame = 0; frame < 3; ++frame) {
        // Entry 0 holds a not-a-number distance and entry 1 a plain one.
        if (frame == 2) std::swap(frameEntries[0].sortDistance, frameEntries[1].sortDistance);
        std::vector<RenderQueueSortItem> expected = items;
        // The sort without memory supplies the expected order, not std::sort with a comparison:
        // not-a-number values break the strict weak ordering std::sort requires, and its behaviour
        // would then be undefined.
        sort(frameEntries.data(), expected.data(), static_cast<uint32_t>(expected.size()));
        std::vector<RenderQueueSortItem> sorted = items;
        keptSort(frameEntries.data(), sorted.data(), static_cast<uint32_t>(sorted.size()), memory);
        ASSERT_EQ(sorted.size(), expected.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
          ASSERT_EQ(sorted[i].entryIndex, expected[i].entryIndex) << count << " items, frame " << frame << ", at " << i;
        }
      }
    }
  }
}

}  // namespace
// A camera that sees nothing sorts empty lists every frame; they come with
// no item storage, and the kept lists of a new camera have none either.
TEST(RenderQueueKeptSort, EmptyListsSortFrameAfterFrameWithoutItemStorage) {
  using KeptSort = void (*)(const RenderQueueEntry*, RenderQueueSortItem*, uint32_t, RenderQueueSortMemory&);
  const KeptSort orders[] = {&SortForwardOpaqueItems, &SortForwardTransparentItems, &SortVertexLitOpaqueItems,
                             &SortVertexLitTransparentItems};
  for (const KeptSort sort : orders) {
    // One memory per sort function, kept through the empty frames and the final list alike.
    RenderQueueSortMemory memory;
    // With a count of zero both pointers are null, so the sort must not read through either.
    // Repeating it covers a new memory as well as one that has only seen empty lists.
    for (int frame = 0; frame < 3; ++frame) sort(nullptr, nullptr, 0, memory);
    // The memory still serves a list that has items.
    RenderQueueEntry entries[2] = {};
    entries[0].queue = 2000;
    entries[1].queue = 1000;
    // The items carry both first-pass bits, so the same pair serves the forward and the vertex-lit
    // sorts.
    RenderQueueSortItem items[2] = {{0, kForwardFirstPassBit | kVertexLitFirstPassBit},
                                    {1, kForwardFirstPassBit | kVertexLitFirstPassBit}};
    sort(entries, items, 2, memory);
    // Entry 1 has the lower queue, 1000 against 2000, and the queue leads in all four orders, so
    // one expectation fits them all.
    EXPECT_EQ(items[0].entryIndex, 1);
    EXPECT_EQ(items[1].entryIndex, 0);
  }
}

}  // namespace orrery::render_test
