// The GUI's three built-in shaders, read from the source tree's shader
// folder and registered under their built-in names, as the player's
// built-in resources provide them. For the GUI benchmarks, which run
// without the built-in resources file; each defines
// ORRERY_BENCH_SHADER_FOLDER.
#pragma once

#include <cstdlib>
#include <string>

#include "content/ContentTextFiles.h"
#include "core/objects/ProduceObject.h"
#include "gui/GuiDrawing.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"

namespace orrery::bench {

inline void LoadBenchShader(const char* file, const char* name) {
  std::string text;
  LabeledString error;
  if (!ReadExpandedTextFile(file, ORRERY_BENCH_SHADER_FOLDER, text, error)) std::abort();
  auto* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
  shader->Reset();
  shader->SetName(name);
  shader->SetText(text.c_str());
  shader->AfterLoad(kAfterLoadCreatedAtRuntime);
  GetShaderNameRegistry()->SetEntry(shader->GetInstanceId(), name);
}

inline void LoadGuiShaders() {
  LoadBenchShader("interface-clipped-texture.shader", kGuiTextureShaderName);
  LoadBenchShader("interface-clipped-text.shader", kGuiTextShaderName);
  LoadBenchShader("interface-clipped-rectangle.shader", kGuiScriptShaderName);
}

}  // namespace orrery::bench
