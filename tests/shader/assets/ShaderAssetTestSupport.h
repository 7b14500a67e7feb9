// Shared set-up of the shader-asset tests: the object model with every
// class the player registers, the shader property globals, a recording
// device of the null kind that stays installed for the whole test program,
// and shader objects made directly (the way the compiler makes them).
#pragma once

#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/language/TextureDefaultDecl.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery::shader_test {

inline testing::RecordingRenderDevice& Device() {
  static testing::RecordingRenderDevice* device = new testing::RecordingRenderDevice(kRendererNull);
  return *device;
}

// Once per process.
inline void StartShaderWorld() {
  EnsureContentObjectModel();
  // Other tests of the program release the globals when they end.
  if (GetGlobalPropertySheet() == nullptr) InitializeShaderPropertyGlobals();
  GetGraphicsCapabilities().fixedFunctionPasses = 1;
  SetRenderDevice(&Device());
}

inline int32_t Id(const char* name) { return MakePropertyNameId(name); }

// A shader object with: colour "tint" (0.5, 0.5, 0.5, 1), vector "wind"
// (1, 2, 3, 4), float "gloss" 0.25, texture "albedo"; one sub-shader with
// one pass, in the given queue.
inline ShaderObject* MakeShaderObject(const char* queue = nullptr, const char* lightMode = nullptr) {
  ShaderObject* shader = new ShaderObject;
  MaterialPropertySheet* sheet = new MaterialPropertySheet;
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  sheet->MarkColorProperty(Id("tint"));
  sheet->SetVector(Id("tint"), grey);
  const float wind[4] = {1, 2, 3, 4};
  sheet->SetVector(Id("wind"), wind);
  sheet->SetFloat(Id("gloss"), 0.25f);
  TextureDefaultDecl declaration;
  declaration.defaultTextureName = LabeledString("white");
  TextureEntry entry;
  entry.binding = new TexturePropertyBinding;
  entry.binding->ConstructFromDeclaration(declaration);
  sheet->AddTextureEntry(Id("albedo"), entry);
  shader->defaultProperties = sheet;
  SubShader* subShader = new SubShader;
  ShaderPass* pass = new ShaderPass;
  pass->color.vectorPropertyId = Id("tint");
  if (lightMode != nullptr) pass->tags[ShaderTagId("lightpass")] = ShaderTagId(lightMode);
  pass->IsSupported(sheet);
  subShader->AppendPass(pass);
  subShader->passCount = 1;
  if (queue != nullptr) subShader->tags[ShaderTagId("order")] = ShaderTagId(queue);
  shader->subShaders.push_back(subShader);
  return shader;
}

inline ShaderAsset* MakeShaderAsset(const char* name, ShaderObject* compiled) {
  StartShaderWorld();
  ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>();
  shader->SetName(name);
  shader->SetShaderName(name);
  shader->AdoptCompiled(compiled);
  return shader;
}

}  // namespace orrery::shader_test
