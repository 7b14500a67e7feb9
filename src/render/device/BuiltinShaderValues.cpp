/*
 * Holds the process-wide table of built-in values and resolves tagged property ids to entries in
 * it. A lookup strips the tag bits and checks the remaining index against the array it reads; the
 * tag itself is not checked.
 */
#include "render/device/BuiltinShaderValues.h"

#include <cstring>

namespace orrery {

void BuiltinShaderValues::Reset() {
  ResetValues();
  // Only clears the pointers; the bindings are not deleted here, so their owner must free them
  // first.
  for (TexturePropertyBinding*& texture : textures) texture = nullptr;
}

void BuiltinShaderValues::ResetValues() {
  std::memset(vectors, 0, sizeof(vectors));
  std::memset(matrices, 0, sizeof(matrices));
  for (int i = 8; i <= 11; ++i) vectors[i][0] = 1.0f;
  std::memset(inverseUniformScale, 0, sizeof(inverseUniformScale));
}

BuiltinShaderValues& ProcessBuiltinShaderValues() {
  // The initialiser runs once even with concurrent first callers, and Reset finishes before any of
  // them gets the table.
  static BuiltinShaderValues* values = [] {
    auto* table = new BuiltinShaderValues();  // never freed: sheets may point into it until exit
    table->Reset();
    return table;
  }();
  return *values;
}

const float* BuiltinShaderValues::FindVector(int32_t id) const {
  // Masking clears bits 30-31, so the index can't be negative and one upper check is enough:
  // 0x40000008 gives vector 8, 0x40000076 gives 118 and so null.
  const int32_t index = BuiltinPropertyIndex(id);
  return index < kBuiltinVectorCount ? vectors[index] : nullptr;
}

const float* BuiltinShaderValues::FindMatrix(int32_t id) const {
  const int32_t index = BuiltinPropertyIndex(id);
  return index < kBuiltinMatrixCount ? matrices[index] : nullptr;
}

TexturePropertyBinding* BuiltinShaderValues::FindTexture(int32_t id) const {
  const int32_t index = BuiltinPropertyIndex(id);
  return index < kBuiltinTextureCount ? textures[index] : nullptr;
}

void BuiltinParamBindingTable::Reset() {
  for (BuiltinParamBinding& entry : entries) {
    entry.registerIndex = -1;
    entry.rows = 0;
    entry.columns = 0;
    entry.constantBuffer = -1;
  }
}

}  // namespace orrery
