// The one way the material side reaches the generator engine: a table of
// its entry points, filled at start-up with the stand-in's. Tests install a
// table of their own (a recording fake) with InstallGeneratorEntryPoints.
#pragma once

#include "procedural/generator/GeneratorEngine.h"

namespace orrery {

struct GeneratorEntryPoints {
  decltype(&generator::GeneratorContextCreate) contextCreate;
  decltype(&generator::GeneratorContextSetCallback) contextSetCallback;
  decltype(&generator::GeneratorContextRelease) contextRelease;
  decltype(&generator::GeneratorHandleCreate) handleCreate;
  decltype(&generator::GeneratorHandleRelease) handleRelease;
  decltype(&generator::GeneratorHandleGetInputUid) handleGetInputUid;
  decltype(&generator::GeneratorHandleSetInput) handleSetInput;
  decltype(&generator::GeneratorHandleQueueOutputs) handleQueueOutputs;
  decltype(&generator::GeneratorHandleRun) handleRun;
  decltype(&generator::GeneratorHandleFlush) handleFlush;
  decltype(&generator::GeneratorHandleSetOptions) handleSetOptions;
  decltype(&generator::GeneratorOutputGetDesc) outputGetDesc;
  decltype(&generator::GeneratorOutputGrab) outputGrab;
};

// The stand-in's entry points.
const GeneratorEntryPoints& StandInGeneratorEntryPoints();
// The table in use (the stand-in's until another is installed).
const GeneratorEntryPoints& Generator();
// Installs `table` (null: the stand-in's again); the table must outlive its
// use.
void InstallGeneratorEntryPoints(const GeneratorEntryPoints* table);

}  // namespace orrery
