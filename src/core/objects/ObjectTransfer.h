// How a stored class describes its fields once for all six archive kinds.
//
// In the class body:
//   ORRERY_DECLARE_TRANSFER(ClassName)
// declares
//   template <class TransferFunction> void Transfer(TransferFunction& transfer);
// (which calls Super::Transfer first, then hands each field over with
// transfer.Transfer(field, "fieldName", metaFlags), calling transfer.Align()
// after runs of byte fields) and the six virtual transfer operations.
//
// In the class's .cpp file, after the template's definition:
//   ORRERY_IMPLEMENT_TRANSFER(ClassName)
// defines each operation as a call of Transfer with that archive kind.
#pragma once

#include "core/objects/ObjectBase.h"
#include "core/archive/ArchiveKinds.h"

#define ORRERY_DECLARE_TRANSFER(ClassName)                                  \
 public:                                                                    \
  template <class TransferFunction>                                         \
  void Transfer(TransferFunction& transfer);                                \
  void TransferNamedRead(::orrery::NamedFieldReader& archive) override;     \
  void TransferReadSwapped(::orrery::SwappedBinaryObjectReader& archive) override; \
  void TransferFieldLayout(::orrery::FieldLayoutBuilder& archive) override; \
  void TransferRemap(::orrery::ReferenceRemapper& archive) override;        \
  void TransferRead(::orrery::BinaryObjectReader& archive) override;        \
  void TransferWrite(::orrery::BinaryObjectWriter& archive) override;

#define ORRERY_IMPLEMENT_TRANSFER(ClassName)                                                              \
  void ClassName::TransferNamedRead(::orrery::NamedFieldReader& archive) { Transfer(archive); }          \
  void ClassName::TransferReadSwapped(::orrery::SwappedBinaryObjectReader& archive) { Transfer(archive); } \
  void ClassName::TransferFieldLayout(::orrery::FieldLayoutBuilder& archive) { Transfer(archive); }      \
  void ClassName::TransferRemap(::orrery::ReferenceRemapper& archive) { Transfer(archive); }             \
  void ClassName::TransferRead(::orrery::BinaryObjectReader& archive) { Transfer(archive); }             \
  void ClassName::TransferWrite(::orrery::BinaryObjectWriter& archive) { Transfer(archive); }
