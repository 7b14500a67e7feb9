// The constant buffers of the Direct3D 11 device's programs: one CPU
// shadow per distinct (property-name id, byte size), written only when a
// value changes, uploaded at most once per draw for the buffers some
// stage's current program uses, and bound through a table of what each
// stage's slots hold. Direct3D is reached through a backend the device
// gives (the tests give a recording one), so everything else is plain.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::d3d11 {

inline constexpr int32_t kConstantBufferStages = 6;  // 1 vertex, 2 pixel, 3 geometry, 4 hull, 5 domain
inline constexpr int32_t kConstantBufferSlots = 16;
// Direct3D's largest constant buffer.
inline constexpr uint32_t kConstantBufferMostBytes = 65536;

class ConstantBufferBackend {
 public:
  virtual ~ConstantBufferBackend() = default;
  // A default-usage constant buffer of `size` bytes (null when refused).
  virtual void* CreateBuffer(int32_t nameId, uint32_t size) = 0;
  virtual void UpdateBuffer(void* buffer, const uint8_t* data, uint32_t size) = 0;
  virtual void BindBuffer(int32_t stage, int32_t slot, void* buffer) = 0;
  virtual void ReleaseBuffer(void* buffer) = 0;
};

class ConstantBufferSet {
 public:
  explicit ConstantBufferSet(ConstantBufferBackend* backend) : backend_(backend) {}
  ~ConstantBufferSet() { Clear(); }
  ConstantBufferSet(const ConstantBufferSet&) = delete;
  ConstantBufferSet& operator=(const ConstantBufferSet&) = delete;

  // The buffer of (nameId, size), made when new; keyed on the whole id and
  // the whole size, so that names sharing their low bits and the largest
  // size stay distinct. -1 for a size of 0 or above 65,536 bytes.
  int32_t Register(int32_t nameId, uint32_t size);
  // The buffer of the key, or -1; a slot >= 0 is recorded for the stage
  // and the stage's bit set.
  int32_t Find(int32_t nameId, int32_t stage, int32_t slot, uint32_t size);
  void ClearStage(int32_t stage);
  // Copies and dirties only when the bytes differ. False (nothing written)
  // when offset and size do not lie inside the buffer.
  bool SetValue(int32_t index, uint32_t offset, const void* data, uint32_t size);
  // The same into the first buffer registered with this name.
  bool SetValueByName(int32_t nameId, uint32_t offset, const void* data, uint32_t size);
  // Dirty shadows of buffers some stage uses go up once; each used buffer
  // is bound at its stages' slots unless the slot holds it already.
  void Upload();
  // Forgets what the slots hold (the context's bindings were reset).
  void ForgetApplied();
  void Clear();

  // What the device and the tests read.
  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  uint32_t SizeOf(int32_t index) const { return Valid(index) ? records_[index].size : 0; }
  int32_t NameOf(int32_t index) const { return Valid(index) ? records_[index].nameId : 0; }
  bool IsDirty(int32_t index) const { return Valid(index) && records_[index].dirty; }
  uint32_t StageMask(int32_t index) const { return Valid(index) ? records_[index].stageMask : 0; }
  int32_t SlotOf(int32_t index, int32_t stage) const {
    return Valid(index) && stage > 0 && stage < kConstantBufferStages ? records_[index].slots[stage] : -1;
  }
  const uint8_t* Shadow(int32_t index) const { return Valid(index) ? records_[index].shadow.data() : nullptr; }
  void* ApiBuffer(int32_t index) const { return Valid(index) ? records_[index].buffer : nullptr; }

 private:
  struct Record {
    int32_t nameId = 0;
    uint32_t size = 0;
    int32_t slots[kConstantBufferStages] = {-1, -1, -1, -1, -1, -1};
    uint32_t stageMask = 0;
    bool dirty = true;
    std::vector<uint8_t> shadow;
    void* buffer = nullptr;
  };
  bool Valid(int32_t index) const { return index >= 0 && index < static_cast<int32_t>(records_.size()); }
  int32_t IndexOf(int32_t nameId, uint32_t size) const;

  ConstantBufferBackend* backend_;
  std::vector<Record> records_;
  void* applied_[kConstantBufferStages][kConstantBufferSlots] = {};
};

// The fog values programs read (constant buffer 11, and the fixed-function
// block): the colour, then {density x the mode's exponent constant,
// density x K2, -scale, end x scale}. The patched pixel program raises 2
// to the power of minus (x z) for mode 2 and minus (x z) squared for mode
// 3, so x carries log2(e) for mode 2 and its square root for mode 3, which
// makes both equal e^-(density z) and e^-(density z)^2. The scale is
// 1 / (end - start) in linear mode when the distance is above kFogEpsilon,
// else 0.
inline constexpr float kFogExponentK1 = 1.44269504f;  // log2(e)
inline constexpr float kFogExponentK2 = 1.20112241f;  // sqrt(log2(e))
inline constexpr float kFogEpsilon = 1.0e-4f;
void ComputeFogConstants(int32_t mode, const float colour[4], float start, float end, float density, float out[8]);

// The built-in matrices (column-major float[16], as the device stores
// them).
struct BuiltInMatrices {
  float modelViewProjection[16];
  float modelView[16];
  float world[16];
  float inverseScaledWorld[16];
  float transposedModelView[16];
  float inverseTransposedModelView[16];
};
// model-view = view x world; the inverse scaled world inverts the world
// with its upper 3 x 3 part scaled by s as an affine matrix; the
// inverse-transposed model-view is the general inverse with its upper
// 3 x 3 part scaled by the length of the world's first column, transposed.
void ComputeBuiltInMatrices(const float world[16], const float view[16], const float deviceProjection[16],
                            float scale, BuiltInMatrices* out);

}  // namespace orrery::d3d11
