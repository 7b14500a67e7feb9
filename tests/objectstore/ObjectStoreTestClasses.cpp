/*
 * Registers the stored classes of the object-store tests and gives two of them defaults that
 * differ from zero. A global test environment runs the registration before the first test, and
 * later calls return at once through a static flag. The object model has to be started before the
 * classes are registered.
 */
#include "ObjectStoreTestClasses.h"

#include <gtest/gtest.h>

#include "content/ContentToolStartup.h"
#include "core/objects/ClassRegistration.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/ObjectStoreFormat.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"

namespace orrery::store_test {

ORRERY_IMPLEMENT_TRANSFER(StoreTestThing)
ORRERY_IMPLEMENT_TRANSFER(StoreTestVariable)
ORRERY_IMPLEMENT_TRANSFER(StoreTestRenamed)
ORRERY_IMPLEMENT_TRANSFER(StoreTestEmpty)
ORRERY_IMPLEMENT_TRANSFER(StoreTestResolving)

void StoreTestThing::RegisterClass() { RegisterConcreteClass<StoreTestThing>(); }
void StoreTestVariable::RegisterClass() { RegisterConcreteClass<StoreTestVariable>(); }
void StoreTestRenamed::RegisterClass() { RegisterConcreteClass<StoreTestRenamed>(); }
void StoreTestEmpty::RegisterClass() { RegisterConcreteClass<StoreTestEmpty>(); }
void StoreTestResolving::RegisterClass() { RegisterConcreteClass<StoreTestResolving>(); }

void StoreTestThing::Reset() {
  count = 7;  // a default that differs from zero, so that a kept default shows
  speed = 0.5f;
}

void StoreTestRenamed::Reset() { added = 42; }

void EnsureStoreTestClasses() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a call made from within it returns instead of registering
  // twice.
  done = true;
  EnsureContentObjectModel();
  StoreTestThing::RegisterClass();
  StoreTestVariable::RegisterClass();
  StoreTestRenamed::RegisterClass();
  StoreTestEmpty::RegisterClass();
  StoreTestResolving::RegisterClass();
  // Lets stored data that still names the field "b" reach `renamedB`.
  NamedFieldReader::RegisterFieldNameAlias("StoreTestRenamed", "b", "renamedB");
}

std::vector<const uint8_t*> MemoryBlocksOf(const std::vector<uint8_t>& bytes) {
  return ObjectStoreMemoryBlocks(bytes);
}

namespace {

// GoogleTest takes ownership of the registered environment and deletes it, so nothing here does.
class StoreTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { EnsureStoreTestClasses(); }
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StoreTestEnvironment);

}  // namespace

}  // namespace orrery::store_test
