// Stored forms of the math records that settings managers and components
// keep: the math types carry no transfer walk of their own, so each is
// handed to the archive through a view that walks its fields (Vector2: x, y;
// Vector4: x, y, z, w; ColorRGBA: r, g, b, a; Rect: x, y, width, height; all
// 32-bit floats) under the record's stored type name.
#pragma once

#include "core/archive/ArchiveFlags.h"
#include "core/math/Color.h"
#include "core/math/Quaternion.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/math/Vector4.h"
#include "core/archive/StoredNames.h"

namespace orrery {

struct StoredVector2View {
  static constexpr const char* kStoredTypeName = kVector2TypeName;
  Vector2* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value->x, "x");
    transfer.Transfer(value->y, "y");
  }
};

// Three-float vectors and quaternions mark their own layout node as a
// vector record (kMetaVectorRecord) before their components.
struct StoredVector3Record {
  static constexpr const char* kStoredTypeName = kVector3TypeName;
  Vector3* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.AddCurrentMetaFlags(kMetaVectorRecord);
    transfer.Transfer(value->x, "x");
    transfer.Transfer(value->y, "y");
    transfer.Transfer(value->z, "z");
  }
};

// The four words are moved as they are by the binary kinds (a float load
// and store keeps every bit pattern, signalling NaNs included).
struct StoredQuaternionRecord {
  static constexpr const char* kStoredTypeName = kQuaternionTypeName;
  Quaternion* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.AddCurrentMetaFlags(kMetaVectorRecord);
    transfer.Transfer(value->x, "x");
    transfer.Transfer(value->y, "y");
    transfer.Transfer(value->z, "z");
    transfer.Transfer(value->w, "w");
  }
};

struct StoredVector4View {
  static constexpr const char* kStoredTypeName = kVector4TypeName;
  float* value;  // four floats

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value[0], "x");
    transfer.Transfer(value[1], "y");
    transfer.Transfer(value[2], "z");
    transfer.Transfer(value[3], "w");
  }
};

struct StoredColorView {
  static constexpr const char* kStoredTypeName = kColorRGBATypeName;
  ColorRGBA* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value->r, "r");
    transfer.Transfer(value->g, "g");
    transfer.Transfer(value->b, "b");
    transfer.Transfer(value->a, "a");
  }
};

struct StoredRectView {
  static constexpr const char* kStoredTypeName = kRectTypeName;
  Rect* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value->x, "x");
    transfer.Transfer(value->y, "y");
    transfer.Transfer(value->width, "width");
    transfer.Transfer(value->height, "height");
  }
};

}  // namespace orrery
