// A MaterialPropertySheet holds the values that shader programs read when
// they draw: floats, four-float vectors (colours are vectors), matrices and
// float arrays, textures with their sampling transforms, and device buffer
// handles, each keyed by property id. Lookups go: the sheet in hand, the
// GlobalPropertySheet, the device's built-in values, a default; they report
// where the value came from (PropertySource).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>

#include "core/memory/GrowableArray.h"
#include "render/device/DeviceShaderServices.h"

namespace orrery {

class BindableTexture;
class MaterialAsset;
class TexturePropertyBinding;

struct PropertyVector {
  float v[4];
};

// A texture property: its binding (owned) and its two companion vectors,
// each either in the sheet's vector map or a device built-in vector.
struct TextureEntry {
  TexturePropertyBinding* binding = nullptr;
  float* scaleOffset = nullptr;
  float* texelSize = nullptr;
};

class MaterialPropertySheet {
 public:
  struct MatrixSlot {
    int32_t offset;
    int32_t count;
  };

  MaterialPropertySheet();
  // Copies every value; texture entries get new bindings whose companions
  // point into the copy's own vector map.
  MaterialPropertySheet(const MaterialPropertySheet& other);
  MaterialPropertySheet& operator=(const MaterialPropertySheet&) = delete;
  virtual ~MaterialPropertySheet();

  // Reference counting: 1 at construction; the caller that brings it to 0
  // destroys the sheet.
  void Retain() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void Release();
  int32_t GetRefCount() const { return refCount_.load(std::memory_order_relaxed); }

  // Setters insert when absent and overwrite when present.
  void SetFloat(int32_t id, float value);
  void SetVector(int32_t id, const float value[4]);
  void SetVectorValues(int32_t id, float x, float y, float z, float w);
  // Component 0-3; other numbers are ignored.
  void SetVectorComponent(int32_t id, int32_t component, float value);
  void SetMatrix(int32_t id, int32_t count, const float* values);
  void SetBuffer(int32_t id, int32_t handle);
  void MarkColorProperty(int32_t id);

  float GetFloat(int32_t id) const;
  const float* GetVector(int32_t id) const;
  int32_t GetBuffer(int32_t id) const;
  const float* FindMatrix(int32_t id, int32_t* count) const;
  const float* FindFloat(int32_t id) const;
  const float* FindVector(int32_t id) const;
  const int32_t* FindBuffer(int32_t id) const;
  TexturePropertyBinding* GetTextureBinding(int32_t id) const;
  TextureEntry* GetTextureEntry(int32_t id);
  const TextureEntry* GetTextureEntry(int32_t id) const;
  bool IsColorProperty(int32_t id) const;
  bool HasProperty(int32_t id) const;

  // This sheet's floats and vectors (those of `start`) interpolated towards
  // `end` (zero where `end` lacks them).
  void Lerp(const MaterialPropertySheet& start, const MaterialPropertySheet& end, float t);

  // Texture properties.
  TextureEntry* FindOrCreateTextureEntry(int32_t id);
  void EnsureCompanionVectors(int32_t id, TextureEntry& entry);
  // Stores the entry (taking its binding) with its companions; values, when
  // given, are the scale-offset and texel-size companions' initial values.
  TextureEntry* AddTextureEntry(int32_t id, const TextureEntry& entry, const float* scaleOffset = nullptr,
                                const float* texelSize = nullptr);
  TexturePropertyBinding* SetTexture(int32_t id, BindableTexture* texture);
  TexturePropertyBinding* SetTextureFromDeviceId(int32_t id, int32_t deviceTextureId, int32_t width, int32_t height,
                                                 float texelWidth, float texelHeight, float uvScaleX,
                                                 float uvScaleY);
  TexturePropertyBinding* SetTextureWithTransform(int32_t id, BindableTexture* texture, float scaleX, float scaleY,
                                                  float offsetX, float offsetY, float pivotX, float pivotY,
                                                  float rotation);
  void SetTextureOffset(int32_t id, float x, float y);
  void SetTextureScale(int32_t id, float x, float y);
  void SetTextureRotation(int32_t id, float degrees);
  void SetTextureTransformParam(int32_t id, int32_t index, float value);

  // Grows whenever a float or vector entry is added, so that whoever kept
  // where a lookup found (or did not find) a value can tell it still holds.
  uint32_t GetLayoutVersion() const { return layoutVersion_; }

  MaterialAsset* GetOwner() const { return owner_; }
  void SetOwner(MaterialAsset* owner) { owner_ = owner; }

  const std::map<int32_t, float>& Floats() const { return floats_; }
  const std::map<int32_t, PropertyVector>& Vectors() const { return vectors_; }
  const std::map<int32_t, MatrixSlot>& Matrices() const { return matrices_; }
  const std::map<int32_t, TextureEntry>& Textures() const { return textures_; }
  const GrowableArray<float>& FloatBuffer() const { return floatBuffer_; }

 private:
  // Appends n floats to the float buffer; returns the offset of the slot.
  int32_t AppendFloatSlot(int32_t n, const float* values);
  void FinishTextureSet(TextureEntry& entry);

  std::atomic<int32_t> refCount_{1};
  std::map<int32_t, float> floats_;
  std::map<int32_t, PropertyVector> vectors_;
  std::map<int32_t, MatrixSlot> matrices_;
  GrowableArray<float> floatBuffer_;
  std::map<int32_t, TextureEntry> textures_;
  std::set<int32_t> colors_;
  std::map<int32_t, int32_t> buffers_;
  MaterialAsset* owner_ = nullptr;
  uint32_t layoutVersion_ = 0;
};

// Lookups of any sheet (null = an empty sheet); never return null.
const float* LookupFloatProperty(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source);
const float* LookupVectorProperty(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source);
const float* LookupMatrixProperty(const MaterialPropertySheet* sheet, int32_t id, int32_t wanted, int32_t* count,
                                  PropertySource* source);
const int32_t* LookupBufferProperty(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source);

// The one global sheet, made by InitializeShaderPropertyGlobals (null
// before). Inline, because every replayed pass checks it.
namespace sheet_state {
inline MaterialPropertySheet* globalSheet = nullptr;
}  // namespace sheet_state
inline MaterialPropertySheet* GetGlobalPropertySheet() { return sheet_state::globalSheet; }
// Sets the maximum shader LOD, creates the global sheet and the default
// texture bindings, and installs the shader services of the device layer. A
// second call does nothing.
void InitializeShaderPropertyGlobals();
// Releases the global sheet and the default bindings (engine clean-up).
void ReleaseShaderPropertyGlobals();
int32_t GetGlobalMaximumShaderLod();
void SetGlobalMaximumShaderLod(int32_t lod);

// Marks a material changed when a binding's UV scale or mip bias changes;
// installed by the material asset.
void SetMaterialChangedHook(void (*hook)(MaterialAsset* material));
void NotifyMaterialChanged(MaterialAsset* material);

}  // namespace orrery
