/*
 * Keeps one atomic pointer to the engine table in use, where null stands for the built-in table.
 */
#include "procedural/GeneratorEntryPoints.h"

#include <atomic>

namespace orrery {

namespace {

std::atomic<const GeneratorEntryPoints*> installed{nullptr};

}  // namespace

const GeneratorEntryPoints& StandInGeneratorEntryPoints() {
  using namespace generator;
  // The initialisers match the struct's fields by position, so both orders have to change
  // together.
  static const GeneratorEntryPoints table = {
      GeneratorContextCreate,     GeneratorContextSetCallback, GeneratorContextRelease, GeneratorHandleCreate,
      GeneratorHandleRelease,     GeneratorHandleGetInputUid,  GeneratorHandleSetInput, GeneratorHandleQueueOutputs,
      GeneratorHandleRun,         GeneratorHandleFlush,        GeneratorHandleSetOptions, GeneratorOutputGetDesc,
      GeneratorOutputGrab,
  };
  return table;
}

const GeneratorEntryPoints& Generator() {
  const GeneratorEntryPoints* table = installed.load(std::memory_order_acquire);
  return table != nullptr ? *table : StandInGeneratorEntryPoints();
}

// The release store pairs with the acquire load in Generator, so a reader sees a filled table.
void InstallGeneratorEntryPoints(const GeneratorEntryPoints* table) {
  installed.store(table, std::memory_order_release);
}

}  // namespace orrery
