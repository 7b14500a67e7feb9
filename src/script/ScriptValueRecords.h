// The stored records of the engine's value types that script fields hold
// (Vector2 ... LayerMask), shared by the walk over script fields and the
// layouts of stored script fields.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/StoredNames.h"
#include "script/ScriptNames.h"

namespace orrery::fieldwalk {

// --- Stored records of the engine's value types --------------------------
// Each has the memory layout of the script struct (checked against the
// runtime's value size before use) and walks its fields by name.

struct Vector2Record {
  static constexpr const char* kStoredTypeName = kVector2TypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 8;
  float x = 0, y = 0;
  template <class A>
  void Transfer(A& a) {
    a.Transfer(x, "x");
    a.Transfer(y, "y");
  }
};

struct Vector3Record {
  static constexpr const char* kStoredTypeName = kVector3TypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 12;
  float x = 0, y = 0, z = 0;
  template <class A>
  void Transfer(A& a) {
    a.AddCurrentMetaFlags(kMetaVectorRecord);
    a.Transfer(x, "x");
    a.Transfer(y, "y");
    a.Transfer(z, "z");
  }
};

template <const char* const* TypeName>
struct Float4Record {
  static constexpr const char* kStoredTypeName = *TypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 16;
  float v[4] = {0, 0, 0, 0};
  template <class A>
  void Transfer(A& a) {
    a.Transfer(v[0], "x");
    a.Transfer(v[1], "y");
    a.Transfer(v[2], "z");
    a.Transfer(v[3], "w");
  }
};
inline constexpr const char* kVector4Name = kVector4TypeName;
inline constexpr const char* kQuaternionName = kQuaternionTypeName;
using Vector4Record = Float4Record<&kVector4Name>;
using QuaternionRecord = Float4Record<&kQuaternionName>;

struct RectRecord {
  static constexpr const char* kStoredTypeName = kRectTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 16;
  float x = 0, y = 0, width = 0, height = 0;
  template <class A>
  void Transfer(A& a) {
    a.Transfer(x, "x");
    a.Transfer(y, "y");
    a.Transfer(width, "width");
    a.Transfer(height, "height");
  }
};

struct ColorRecord {
  static constexpr const char* kStoredTypeName = kColorRGBATypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 16;
  float r = 0, g = 0, b = 0, a = 0;
  template <class A>
  void Transfer(A& t) {
    t.Transfer(r, "r");
    t.Transfer(g, "g");
    t.Transfer(b, "b");
    t.Transfer(a, "a");
  }
};

// Four bytes in memory order; no archive reverses them.
struct Color32Record {
  static constexpr const char* kStoredTypeName = kColorRGBA32TypeName;
  static constexpr uint32_t kMinimumStoredBytes = 4;
  uint8_t r = 0, g = 0, b = 0, a = 0;
  template <class A>
  void Transfer(A& t) {
    t.Transfer(r, "r");
    t.Transfer(g, "g");
    t.Transfer(b, "b");
    t.Transfer(a, "a");
  }
};

struct LayerMaskRecord {
  static constexpr const char* kStoredTypeName = kScriptLayerMaskTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 4;
  uint32_t bits = 0;
  template <class A>
  void Transfer(A& a) {
    a.Transfer(bits, "bits");
  }
};

struct RectOffsetRecord {
  static constexpr const char* kStoredTypeName = kScriptRectOffsetTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 16;
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  template <class A>
  void Transfer(A& a) {
    a.Transfer(left, "left");
    a.Transfer(right, "right");
    a.Transfer(top, "top");
    a.Transfer(bottom, "bottom");
  }
};

// Stored row by row (element names eRC), held in memory column by column
// as the script struct is: the copies in and out turn it.
struct MatrixRecord {
  static constexpr const char* kStoredTypeName = kMatrix4x4TypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 64;
  float rows[16] = {};
  template <class A>
  void Transfer(A& a) {
    static constexpr const char* kNames[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                               "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};
    for (int i = 0; i < 16; ++i) a.Transfer(rows[i], kNames[i]);
  }
  void FromColumns(const float* columns) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) rows[r * 4 + c] = columns[c * 4 + r];
  }
  void ToColumns(float* columns) const {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) columns[c * 4 + r] = rows[r * 4 + c];
  }
};

struct BoxRecord {
  static constexpr const char* kStoredTypeName = kCenterExtentBoxTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 24;
  Vector3Record center;
  Vector3Record extent;
  template <class A>
  void Transfer(A& a) {
    a.Transfer(center, "center");
    a.Transfer(extent, "extent");
  }
};

// Which engine value type a class is.
enum class ValueKind { kNone, kVector2, kVector3, kVector4, kQuaternion, kRect, kRectOffset, kMatrix, kBox, kColor,
                       kColor32, kLayerMask };

}  // namespace orrery::fieldwalk
