// The physics world's stored settings from arbitrary bytes: one option byte
// (bit 0 byte-swapped, bits 2-3 the block size), one field-layout record,
// then the world's stored bytes. The world is read by name with the parsed
// layout and through the binary reader of the byte order; each read is
// followed by the world's after-load step (the settings reach the engine
// and the main scene) and a fixed step of a scene holding a falling box,
// whose pose must stay finite whatever the settings were.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "LayoutRecordInput.h"
#include "core/archive/PageProviders.h"
#include "core/math/FiniteValues.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

using namespace orrery;

namespace {

// The world's settings applied, then one fixed step of a falling box.
void StepWith(PhysicsWorld& world) {
  world.AfterLoad(kAfterLoadDefault);
  SimScene* scene = GetMainScene();
  if (scene == nullptr) return;
  SimBodyDesc body;
  body.mass = 1.0f;
  body.angularVelocity = Vector3(50.0f, 0.0f, 3.0f);
  SimActorDesc desc;
  desc.body = &body;
  desc.globalPose.position = Vector3(0.0f, 2.0f, 0.0f);
  desc.shapes.push_back(SimShapeDesc{});
  SimActor* actor = scene->CreateActor(desc);
  world.FixedStep();
  if (actor != nullptr) {
    if (!IsFinite(actor->GetGlobalPosition()) || !IsFinite(actor->GetAngularVelocity())) __builtin_trap();
    scene->ReleaseActor(actor);
  }
}

PhysicsWorld* NewWorld() {
  auto* world = ProduceObjectOfClass<PhysicsWorld>();
  if (world == nullptr) __builtin_trap();
  world->Reset();
  SetManagerByIndex(kManagerSlotPhysics, world);
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetMainThreadId(GetCurrentThreadId());
  InstallPhysicsClassEntries();
  RegisterAllClasses();
  BuildObjectModelTables();
  RunClassInitHooks();
  if (!HasInstanceIdMap()) CreateInstanceIdMap();
  NamedFieldReader::RegisterPrimitiveConverters();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  fuzz::LayoutRecordInput input;
  if (!input.Read(data, size, kFieldLayoutCurrentFormat)) return 0;
  const bool swapped = input.swapped;
  const uint32_t flags = swapped ? kArchiveSwapped : 0;
  const FieldLayoutNode& layout = input.layout;
  const uint32_t objectSize = input.objectSize;
  MemoryBlockPageSource source = input.Source();

  {
    PhysicsWorld* world = NewWorld();
    NamedFieldReader reader;
    reader.Init(&layout, 0, objectSize, flags);
    reader.Open(source);
    ReadObjectByName(*world, reader);
    reader.Close();
    StepWith(*world);
    DestroyObjectAndFree(world);
  }
  {
    PhysicsWorld* world = NewWorld();
    if (swapped) {
      SwappedBinaryObjectReader reader(flags);
      reader.Open(source, 0, objectSize);
      world->TransferReadSwapped(reader);
      reader.Close();
    } else {
      BinaryObjectReader reader(flags);
      reader.Open(source, 0, objectSize);
      world->TransferRead(reader);
      reader.Close();
    }
    StepWith(*world);
    DestroyObjectAndFree(world);
  }
  return 0;
}
