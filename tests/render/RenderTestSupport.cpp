/*
 * Starts the object model for the render tests, reads stored objects back from bytes built in
 * memory, and makes and destroys a test's entities. Startup is reached both from SetUp and from
 * LoadStoredObject, so either may come first. The fixture holds the entities, while two file-level
 * lists hold the loaded objects and the files behind them. TearDown empties both, entities first,
 * then checks that the shared renderer scene is empty.
 */
#include "RenderTestSupport.h"

#include <memory>

#include "app/wiring/PlayerClassEntries.h"
#include "content/ContentBuilder.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/NameLists.h"
#include "core/threads/ThreadIds.h"
#include "core/archive/NamedFieldReader.h"
#include "render/RendererScene.h"
#include "render/camera/CameraServices.h"
#include "render/screen/CameraCullResults.h"

namespace orrery::render_test {

namespace {

int32_t HandleWillDraw(ObjectBase* receiver, int32_t, MessageArgument*) {
  auto* renderer = static_cast<TestRenderer*>(receiver);
  ++renderer->willDrawMessages;
  if (renderer->onWillDraw) {
    // The action runs from a copy, so a test may replace or clear onWillDraw from inside it
    // without destroying the function being run.
    std::function<void()> action = renderer->onWillDraw;
    action();
  }
  return 1;
}

void InitTestRendererClass() {
  RegisterMessageHandler(kTestRendererClassId, kRendererWillDrawMessage, &HandleWillDraw, kMessageArgumentNone);
}

}  // namespace

void TestRenderer::RegisterClass() { RegisterConcreteClass<TestRenderer>(); }

void EnsureRenderTestSetup() {
  static bool started = false;
  if (started) return;
  // Set before the work starts, so a call made while startup is running returns instead of
  // starting over.
  started = true;
  SetMainThreadId(GetCurrentThreadId());
  InstallPlayerClassEntrySources();
  RegisterAllClasses();
  // The test class is added before the tables are built and the hooks run, so that it takes part
  // in both.
  GetClassInitTable().Add(kTestRendererClassId, &TestRenderer::RegisterClass, &InitTestRendererClass, nullptr,
                          nullptr);
  BuildObjectModelTables();
  RunClassInitHooks();
  RunClassPostDeviceHooks();
  BuildMessageDispatchTable();
  if (!HasInstanceIdMap()) CreateInstanceIdMap();
  NamedFieldReader::RegisterPrimitiveConverters();
  TransformComponent::InitializeClass();
  EnsureContentObjectModel();
}

namespace {

// Keeps the bytes beside the file opened on pointers into them, so `bytes` must not be resized
// after opening. `file` is declared last and is therefore destroyed first.
struct StoredFile {
  std::vector<uint8_t> bytes;
  ObjectStoreFile file;
};
std::vector<std::unique_ptr<StoredFile>> gStoredFiles;
std::vector<ObjectBase*> gStoredObjects;

}  // namespace

ObjectBase* LoadStoredObject(const std::string& description, const StoredForm& form, int32_t localId,
                             bool* readByName, bool verify) {
  EnsureRenderTestSetup();
  ContentBuildOverrides overrides;
  overrides.bigEndian = form.bigEndian ? 1 : 0;
  overrides.writeLayouts = form.layouts ? 1 : 0;
  overrides.verify = verify;
  auto stored = std::make_unique<StoredFile>();
  LabeledString error;
  if (!BuildObjectStoreBytesFromText(description, overrides, stored->bytes, error)) {
    ADD_FAILURE() << form.name << ": " << error.CStr();
    return nullptr;
  }
  std::vector<const uint8_t*> blocks;
  // Collects block starts without copying. The last block may be short, so the total size is
  // passed along too: two and a half blocks of bytes give three pointers.
  for (size_t offset = 0; offset < stored->bytes.size(); offset += kObjectStoreMemoryBlockSize)
    blocks.push_back(stored->bytes.data() + offset);
  if (!stored->file.OpenFromMemory("render-test.assets", blocks, static_cast<uint32_t>(stored->bytes.size()), 0,
                                   0)) {
    ADD_FAILURE() << form.name << ": the built file does not open";
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  // A read that reports success but yields no object counts as a failure too. On these early
  // returns the file is dropped and `readByName` is left unwritten.
  if (!stored->file.ReadObject(localId, 0, false, true, layout, converted, object) || object == nullptr) {
    ADD_FAILURE() << form.name << ": object " << localId << " was not read";
    return nullptr;
  }
  if (readByName != nullptr) *readByName = converted;
  gStoredFiles.push_back(std::move(stored));
  gStoredObjects.push_back(object);
  return object;
}

void FreeStoredObjects() {
  for (ObjectBase* object : gStoredObjects) DestroyObjectAndFree(object);
  gStoredObjects.clear();
  gStoredFiles.clear();
}

void RenderTest::SetUp() { EnsureRenderTestSetup(); }

void RenderTest::TearDown() {
  for (auto it = entities_.rbegin(); it != entities_.rend(); ++it) {
    EntityObject* entity = *it;
    // The pointers are gathered first, so that destroying components cannot disturb the walk by
    // index.
    std::vector<ComponentBase*> components;
    for (int32_t i = 0; i < entity->GetComponentCount(); ++i)
      if (ComponentBase* component = entity->GetComponentAt(i)) components.push_back(component);
    for (ComponentBase* component : components) DestroyObjectAndFree(component);
    DestroyObjectAndFree(entity);
  }
  entities_.clear();
  FreeStoredObjects();
  // Handles renderers still waiting for entry, so that a leftover one shows up in the count below.
  ProcessPendingSceneRenderers();
  RendererScene& scene = GetRendererScene();
  EXPECT_EQ(scene.GetEntryCount(), 0) << "a renderer outlived its test in the scene";
  scene.ClearTransientNodes();
  ClearCameraRegistry();
}

EntityObject* RenderTest::MakeEntity(const char* name, const Vector3& position, bool active) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  auto* transform = Attach<TransformComponent>(entity);
  transform->SetLocalPosition(position);
  entities_.push_back(entity);
  if (active) entity->Activate();
  return entity;
}

TransformComponent* RenderTest::TransformOf(EntityObject* entity) {
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId));
}

TestRenderer* RenderTest::MakeRenderer(const char* name, const Vector3& position, float halfSize, int32_t layer) {
  // Made inactive so that the layer and bounds are set before activation queues the renderer. The
  // box takes half sizes: 2 spans -2 to 2 on an axis.
  EntityObject* entity = MakeEntity(name, position, false);
  entity->SetLayer(static_cast<uint32_t>(layer));
  auto* renderer = Attach<TestRenderer>(entity);
  renderer->bounds = CenterExtentBox(Vector3(), Vector3(halfSize, halfSize, halfSize));
  entity->Activate();
  ProcessPendingSceneRenderers();
  return renderer;
}

void RenderTest::Destroy(EntityObject* entity) {
  for (auto it = entities_.begin(); it != entities_.end(); ++it) {
    if (*it != entity) continue;
    // Taken off the list first, or TearDown would destroy the entity a second time. The iterator
    // is invalid from here on, hence the return below.
    entities_.erase(it);
    std::vector<ComponentBase*> components;
    for (int32_t i = 0; i < entity->GetComponentCount(); ++i)
      if (ComponentBase* component = entity->GetComponentAt(i)) components.push_back(component);
    for (ComponentBase* component : components) DestroyObjectAndFree(component);
    DestroyObjectAndFree(entity);
    return;
  }
}

}  // namespace orrery::render_test
