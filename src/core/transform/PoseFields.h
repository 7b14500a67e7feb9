// The stored forms of the pose values a transform keeps: a Vector3 and a
// Quaternion that describe their own fields to the archive kinds (three or
// four 32-bit floats under their math type names). They are the plain math
// values with a transfer walk added, so the transform holds them in place of
// the plain types and every field-layout node points into the transform.
#pragma once

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/StoredNames.h"

namespace orrery {

struct Vector3Field : Vector3 {
  static constexpr const char* kStoredTypeName = kVector3TypeName;

  constexpr Vector3Field() = default;
  constexpr Vector3Field(const Vector3& value) : Vector3(value) {}  // NOLINT: a plain value converts freely
  constexpr Vector3Field& operator=(const Vector3& value) {
    Vector3::operator=(value);
    return *this;
  }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.AddCurrentMetaFlags(kMetaVectorRecord);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
  }
};

struct QuaternionField : Quaternion {
  static constexpr const char* kStoredTypeName = kQuaternionTypeName;

  constexpr QuaternionField() = default;
  constexpr QuaternionField(const Quaternion& value) : Quaternion(value) {}  // NOLINT
  constexpr QuaternionField& operator=(const Quaternion& value) {
    Quaternion::operator=(value);
    return *this;
  }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.AddCurrentMetaFlags(kMetaVectorRecord);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(w, "w");
  }
};

static_assert(sizeof(Vector3Field) == 12 && sizeof(QuaternionField) == 16, "pose fields are packed floats");

}  // namespace orrery
