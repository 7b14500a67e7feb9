// The property patches of a recorded command buffer: where, in the recorded
// bytes, a value lies that was taken from a property which can change
// between replays (the global sheet, the device's built-in values, or a
// default that a later global value replaces). Every replay resolves these
// values again on the thread that uses the device and writes them over the
// recorded ones, so a kept recording draws with the values of the moment.
//
// Values are looked up again by property id, never through a pointer kept
// from the recording: a sheet's storage moves when it grows, and the lookup
// by id gives the same answer for values the material's own sheet did not
// hold (a change of that sheet drops the material's recordings anyway).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery {

class MaterialPropertySheet;
struct ResolvedValueRefLists;

enum PropertyPatchKind : int32_t {
  kPatchFloat = 0,
  kPatchVector = 1,
  kPatchMatrix = 2,  // the resolved-block form: a count word and 16 floats
  kPatchTexture = 3, // a whole 80-byte device texture record
  kPatchInteger = 4,
  kPatchKindCount = 5,
};

struct PropertyPatch {
  int32_t id;
  int32_t argument;  // matrix: the floats the parameter wants; texture: the dimension asked for
  uint32_t offset;   // of the value in the recorded bytes
  // Textures: the sheet the binding was found through. A texture's device
  // id can change without any sheet changing (a texture loaded or made
  // again), so every texture record is resolved again at replay, through
  // the same sheet; a recording is replayed only while that sheet lives
  // (its material drops its recordings when the sheet goes).
  const MaterialPropertySheet* sheet = nullptr;
};

class PropertyPatchList {
 public:
  // Bytes of one value of the kind.
  static uint32_t ValueSize(PropertyPatchKind kind);

  void Add(PropertyPatchKind kind, int32_t id, int32_t argument, uint32_t offset,
           const MaterialPropertySheet* sheet = nullptr) {
    lists_[kind].push_back({id, argument, offset, sheet});
  }
  // The value references a resolution registered, their offsets moved by
  // `base` (the position of the resolved bytes in the recording). Texture
  // references are left to the caller, which patches every texture record.
  void AddResolved(const ResolvedValueRefLists& refs, uint32_t base);
  // The patches of a buffer played inside this recording: its values were
  // written, in its order, into an item at `valuesOffset` of this recording,
  // so each becomes a patch of this recording at its place in that item.
  void AddPlayedValues(const PropertyPatchList& played, uint32_t valuesOffset);

  const std::vector<PropertyPatch>& Get(PropertyPatchKind kind) const { return lists_[kind]; }
  bool IsEmpty() const;
  size_t Count() const;
  // Bytes of all current values, in the order float, vector, matrix,
  // texture, integer.
  uint32_t ValueBytes() const;
  // Empties the lists, keeping their storage.
  void Clear();
  // Room for `count` patches of the kind without taking storage.
  void Reserve(PropertyPatchKind kind, size_t count) { lists_[kind].reserve(count); }

  // Resolves every value now and writes them, in order, to `out`
  // (ValueBytes() bytes).
  void WriteCurrentValues(uint8_t* out) const;
  // Stores values written by WriteCurrentValues at their offsets in
  // `bytes`; a value that would fall outside `size` is skipped. False when
  // `valueBytes` is not what this list writes.
  bool StoreValues(const uint8_t* values, uint32_t valueBytes, uint8_t* bytes, uint32_t size) const;

 private:
  std::vector<PropertyPatch> lists_[kPatchKindCount];
};

}  // namespace orrery
