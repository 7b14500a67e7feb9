#include "procedural/JobManager.h"

#include <atomic>

#include "procedural/GeneratedMaterial.h"

namespace orrery {

namespace {

std::atomic<int32_t> processingMode{1};

}  // namespace

void JobManager::RemovePackage(GeneratorPackageAsset*) {}

void JobManager::RemoveMaterialOfTexture(GeneratedTexture*) {}

void JobManager::QueueInputChange(GeneratedMaterial* material, std::string_view name, const GeneratedInputValue& value) {
  if (material == nullptr || material->IsFailed()) return;
  material->SetInputValue(name, value);
}

void JobManager::RequestGenerationAndTrim(GeneratedMaterial*) {}

bool JobManager::IsMaterialBusy(const GeneratedMaterial*) { return false; }

void JobManager::CancelQueued() {}

int32_t JobManager::GetProcessingMode() { return processingMode.load(); }

void JobManager::SetProcessingMode(int32_t mode) { processingMode.store(mode); }

}  // namespace orrery
