// The object model as the render tests see it: the player's classes (the
// render pipeline's among them) plus a test renderer, started once per
// process; entities with transforms, renderers and cameras made and
// destroyed per test; and the helpers that move stored objects through the
// archive kinds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "render/RendererBase.h"

namespace orrery::render_test {

inline constexpr int32_t kTestRendererClassId = 219;  // a hole of the class list, inside the derivation matrix

// A renderer whose local bounds the test sets; it records its updates and
// draws, and runs an action when it is sent the will-draw message.
class TestRenderer : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(TestRenderer, RendererBase, 219)
 public:
  TestRenderer(AllocationLabel label, ObjectCreationMode mode) : RendererBase(label, mode, kRenderNodeMeshRenderer) {}

  void UpdateLocalBounds() override {
    ++localBoundsUpdates;
    GetNode().localBounds = bounds;
  }
  void RenderSubset(int32_t subsetIndex, const PassChannelSet*) override { drawnSubsets.push_back(subsetIndex); }

  CenterExtentBox bounds{Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f)};
  int localBoundsUpdates = 0;
  std::vector<int32_t> drawnSubsets;
  int willDrawMessages = 0;
  std::function<void()> onWillDraw;
};

// Starts the object model once (idempotent).
void EnsureRenderTestSetup();

// One way content can store an object: byte order and whether the file
// carries field layouts (with layouts the reader takes each object raw when
// its stored layout is the class's own, by name otherwise).
struct StoredForm {
  const char* name;
  bool bigEndian;
  bool layouts;
};
inline constexpr StoredForm kStoredForms[] = {
    {"LittleEndianWithLayouts", false, true},
    {"BigEndianWithLayouts", true, true},
    {"LittleEndianRaw", false, false},
    {"BigEndianRaw", true, false},
};

// Builds the content description in the form and reads the object of
// `localId` back through the program's object-store reader. The object (and
// its file) live until FreeStoredObjects; null when it could not be built
// or read (the error is added to the test's failures).
// `verify` false writes objects the program's reader would refuse or
// repair (bad content).
ObjectBase* LoadStoredObject(const std::string& description, const StoredForm& form, int32_t localId,
                             bool* readByName = nullptr, bool verify = true);
void FreeStoredObjects();

// Entities made by a test, destroyed with their components at its end.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  EntityObject* MakeEntity(const char* name, const Vector3& position = Vector3(), bool active = true);
  TransformComponent* TransformOf(EntityObject* entity);
  template <class T>
  T* Attach(EntityObject* entity) {
    return orrery::testing::AttachNew<T>(entity);
  }
  // An active entity at `position` with a test renderer of the given local
  // half size, already in the scene.
  TestRenderer* MakeRenderer(const char* name, const Vector3& position, float halfSize = 0.5f, int32_t layer = 0);
  void Destroy(EntityObject* entity);

  std::vector<EntityObject*> entities_;
};

}  // namespace orrery::render_test
