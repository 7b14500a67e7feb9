/*
 * Gives the renderer layer functions that create, copy and destroy property blocks on the heap, so
 * a block made here is freed by the matching delete.
 */
#include "shader/properties/RendererPropertyBlockServices.h"

#include "render/RenderNodeData.h"
#include "shader/properties/PropertyValueBlock.h"

namespace orrery {

namespace {

PropertyValueBlock* CreateBlock() { return new PropertyValueBlock; }

PropertyValueBlock* CopyBlock(const PropertyValueBlock& source) {
  auto* block = new PropertyValueBlock;
  block->CopyFrom(source);
  return block;
}

void DestroyBlock(PropertyValueBlock* block) { delete block; }

}  // namespace

void InstallRendererPropertyBlockServices() {
  // Starts from the current table, so the services not set here keep their values.
  RendererShaderServices services = GetRendererShaderServices();
  services.createPropertyBlock = &CreateBlock;
  services.copyPropertyBlock = &CopyBlock;
  services.destroyPropertyBlock = &DestroyBlock;
  SetRendererShaderServices(services);
}

}  // namespace orrery
