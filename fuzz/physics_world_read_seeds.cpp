// Writes the seed corpus of the physics_world_read fuzz target: the world's
// own layout record and stored bytes, in both byte orders, for default
// settings and for settings that differ from every default.
//
// Usage: physics_world_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "LayoutRecordInput.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"

using namespace orrery;

namespace {

// The stored bytes in the file's byte order: a swapped file holds every
// 4-byte word reversed, which is what the swapped reader undoes (the
// world's fields are all 4 bytes wide except the one byte, which the swap
// leaves alone).
std::vector<uint8_t> SeedOf(PhysicsWorld& world, uint8_t options) {
  const bool swapped = (options & 1) != 0;
  FieldLayoutNode layout;
  BuildObjectFieldLayout(world, layout, 0);
  std::vector<uint8_t> bytes =
      fuzz::StoredBytes(0, [&](BinaryObjectWriter& writer) { world.TransferWrite(writer); });
  if (swapped) {
    // gravity (3), reference (2), five floats, the count: 11 words; then
    // the byte and its padding; then the matrix's count and words.
    for (size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
      if (offset == 44) continue;  // the byte of queriesHitTriggers and its padding
      std::swap(bytes[offset], bytes[offset + 3]);
      std::swap(bytes[offset + 1], bytes[offset + 2]);
    }
  }
  return fuzz::LayoutRecordSeed(options, layout, swapped, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  SetMainThreadId(GetCurrentThreadId());
  InstallPhysicsClassEntries();
  RegisterAllClasses();
  BuildObjectModelTables();
  RunClassInitHooks();
  if (!HasInstanceIdMap()) CreateInstanceIdMap();

  auto* world = ProduceObjectOfClass<PhysicsWorld>();
  world->Reset();
  bool ok = fuzz::WriteSeedFile(folder + "/defaults_little", SeedOf(*world, 0x0C));
  ok = fuzz::WriteSeedFile(folder + "/defaults_big", SeedOf(*world, 0x05)) && ok;
  world->SetGravity(Vector3(0.5f, -20.0f, 1.0f));
  world->SetBounceThreshold(0.5f);
  world->SetSleepVelocity(0.4f);
  world->SetMaxAngularVelocity(40.0f);
  world->SetSolverIterationCount(20);
  world->SetLayerCollision(2, 9, true);
  world->SetQueriesHitTriggers(false);
  ok = fuzz::WriteSeedFile(folder + "/changed_little", SeedOf(*world, 0x08)) && ok;
  ok = fuzz::WriteSeedFile(folder + "/changed_big", SeedOf(*world, 0x01)) && ok;
  DestroyObjectAndFree(world);
  return ok ? 0 : 1;
}
