// The cached local-to-world matrix and the matrix queries built on it.
#include <vector>

#include "core/math/VectorFunctions.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

// The kind alone picks the build, so localScaleKind_ has to be kept in step with localScale_: a
// real scale still marked unit would drop out of the matrix.
uint8_t TransformComponent::GetLocalMatrix(Matrix4x4& out) const {
  if (localScaleKind_ != kScaleKindUnit) {
    out.SetTRS(localPosition_, localRotation_, localScale_);
  } else {
    out.SetTR(localPosition_, localRotation_);
  }
  return localScaleKind_;
}

// Mirroring is a parity over the whole chain, so the bit is cleared and then toggled by each
// mirrored level up to the root: a 6 with two mirrored levels goes to 2, 6 and back to 2. Bits 1
// and 2 may both remain set, which the callers settle with FinishScaleKind.
uint8_t TransformComponent::FoldMirroredScaleKind(uint8_t kind) const {
  kind = static_cast<uint8_t>(kind & ~kScaleKindMirrored);
  for (const TransformComponent* level = this; level != nullptr; level = level->GetParent())
    kind = FoldScaleKinds(kind, level->localScaleKind_);
  return kind;
}

// Climbs to the nearest ancestor with a valid cache, then fills the caches back down to this
// transform, so the collected levels become valid too. This transform's own valid mark is not
// consulted.
uint8_t TransformComponent::RebuildWorldMatrix(Matrix4x4& out) {
  // The stale part of the chain, this transform first; the last slot is
  // kept for the valid (or slowly computed) ancestor above it.
  TransformComponent* chain[kWorldMatrixChainCapacity];
  int32_t count = 0;
  chain[count++] = this;
  TransformComponent* above = nullptr;
  uint8_t kind = 0;
  for (TransformComponent* parent = GetParent(); parent != nullptr; parent = parent->GetParent()) {
    if (parent->worldMatrixValid_ != 0) {
      above = parent;
      break;
    }
    // The array is full for a very deep stale run. The slow walk needs no array and leaves its
    // result in the parent's own cache, which the loop below reads through above, so the matrix
    // handed back here is ignored.
    if (count == kWorldMatrixChainCapacity - 1) {
      Matrix4x4 unused;
      kind = parent->ComputeWorldMatrixSlow(unused);
      above = parent;
      break;
    }
    chain[count++] = parent;
  }
  // Highest level first, because each product reads the finished cache of the level above it. With
  // no level above, the local matrix is already the world matrix.
  for (int32_t i = count - 1; i >= 0; --i) {
    TransformComponent* level = chain[i];
    const TransformComponent* up = i == count - 1 ? above : chain[i + 1];
    Matrix4x4 local;
    level->GetLocalMatrix(local);
    if (up != nullptr) {
      MultiplyMatrix4x4Dispatched(up->worldMatrixCache_, local, level->worldMatrixCache_);
      kind = static_cast<uint8_t>(kind | up->worldScaleKind_ | level->localScaleKind_);
    } else {
      CopyMatrix4x4(local, level->worldMatrixCache_);
      kind = static_cast<uint8_t>(kind | level->localScaleKind_);
    }
    // The or-ed mirrored bit only says that some level mirrors; whether the
    // mirrorings cancel needs the exact fold.
    if ((kind & kScaleKindMirrored) != 0) kind = level->FoldMirroredScaleKind(kind);
    // A uniform level (1) over a non-uniform one (2) gives 3 when or-ed, which is stored as 2.
    kind = FinishScaleKind(kind);
    level->worldScaleKind_ = kind;
    level->worldMatrixValid_ = 1;
    // Every stale ancestor up to the first valid one is rebuilt here (or by
    // the slow walk), so every mark that claimed this cache stale goes.
    level->staleQuietSubtree_ = 0;
  }
  CopyMatrix4x4(worldMatrixCache_, out);
  return worldScaleKind_;
}

// Accumulates the product in out, each ancestor multiplied on the left, until a valid cache
// supplies the rest of the chain. Only this transform's cache is filled; the stale ancestors
// passed on the way stay stale.
uint8_t TransformComponent::ComputeWorldMatrixSlow(Matrix4x4& out) {
  if (worldMatrixValid_ != 0) {
    CopyMatrix4x4(worldMatrixCache_, out);
    return worldScaleKind_;
  }
  GetLocalMatrix(out);
  uint8_t kind = localScaleKind_;
  staleQuietSubtree_ = 0;
  for (TransformComponent* parent = GetParent(); parent != nullptr; parent = parent->GetParent()) {
    if (parent->worldMatrixValid_ != 0) {
      MultiplyMatrix4x4Dispatched(parent->worldMatrixCache_, out, out);
      kind = static_cast<uint8_t>(kind | parent->worldScaleKind_);
      break;
    }
    // Stays stale, but its subtree now holds a valid cache.
    parent->staleQuietSubtree_ = 0;
    Matrix4x4 local;
    parent->GetLocalMatrix(local);
    MultiplyMatrix4x4Dispatched(local, out, out);
    kind = static_cast<uint8_t>(kind | parent->localScaleKind_);
  }
  // The cache receives the folded and finished kind, while the returned one remains the plain or
  // of what was walked.
  uint8_t stored = kind;
  if ((stored & kScaleKindMirrored) != 0) stored = FoldMirroredScaleKind(stored);
  worldScaleKind_ = FinishScaleKind(stored);
  CopyMatrix4x4(out, worldMatrixCache_);
  worldMatrixValid_ = 1;
  return kind;
}

// Composes the chain from local values without reading or filling the matrix caches here. Without
// a non-uniform level the scale stays inside outMatrix and is also reported as one factor;
// otherwise outMatrix becomes rigid and outScaleMatrix takes the scale and shear.
uint8_t TransformComponent::ComputeWorldMatrixAndScaleFlags(Matrix4x4& outMatrix, Matrix4x4& outScaleMatrix,
                                                            float& outUniformScale) const {
  GetLocalMatrix(outMatrix);
  uint8_t kind = localScaleKind_;
  float uniformScale = localScale_.x;
  for (const TransformComponent* parent = GetParent(); parent != nullptr; parent = parent->GetParent()) {
    Matrix4x4 local;
    parent->GetLocalMatrix(local);
    MultiplyMatrix4x4Dispatched(local, outMatrix, outMatrix);
    kind = FoldScaleKinds(kind, parent->localScaleKind_);
    // The x factor can stand for all three because the product is only handed out when no level is
    // non-uniform: 2 under 3 reports 6.
    uniformScale *= parent->localScale_.x;
  }
  kind = FinishScaleKind(kind);
  if ((kind & kScaleKindNonUniform) == 0) {
    outScaleMatrix.SetIdentity();
    outUniformScale = uniformScale;
    return kind;
  }
  Vector3 position;
  Quaternion rotation;
  GetWorldPositionAndRotation(position, rotation);
  Matrix4x4 inverseRigid;
  inverseRigid.SetInverseTR(position, rotation);
  // Taking the rigid part off the left of the full matrix leaves scale and shear, so outMatrix
  // must still hold the full product here and is overwritten only afterwards.
  MultiplyMatrix4x4Dispatched(inverseRigid, outMatrix, outScaleMatrix);
  outScaleMatrix[12] = outScaleMatrix[13] = outScaleMatrix[14] = 0.0f;
  outMatrix.SetTR(position, rotation);
  outUniformScale = 1.0f;
  return kind;
}

uint8_t TransformComponent::GetWorldScaleShearMatrix(Matrix4x4& out) {
  Matrix4x4 world;
  const uint8_t kind = GetWorldMatrix(world);
  // Uniform scale also goes through the split here, so only a chain without any scale gets the
  // identity.
  if ((kind & (kScaleKindUniform | kScaleKindNonUniform)) == 0) {
    out.SetIdentity();
    return kind;
  }
  Vector3 position;
  Quaternion rotation;
  GetWorldPositionAndRotation(position, rotation);
  Matrix4x4 inverseRigid;
  inverseRigid.SetInverseTR(position, rotation);
  MultiplyMatrix4x4Dispatched(inverseRigid, world, out);
  out[12] = out[13] = out[14] = 0.0f;
  return kind;
}

uint8_t TransformComponent::GetWorldTRMatrix(Matrix4x4& out) const {
  Vector3 position;
  Quaternion rotation;
  const uint8_t kind = GetWorldPositionRotationAndScaleKind(position, rotation);
  out.SetTR(position, rotation);
  return kind;
}

void TransformComponent::GetLocalToWorldMatrixNoScale(Matrix4x4& out) const {
  Vector3 position;
  Quaternion rotation;
  GetWorldPositionAndRotation(position, rotation);
  out.SetTR(position, rotation);
}

void TransformComponent::GetWorldToLocalMatrixNoScale(Matrix4x4& out) const {
  Vector3 position;
  Quaternion rotation;
  GetWorldPositionAndRotation(position, rotation);
  out.SetInverseTR(position, rotation);
}

// The inverse of parent times child is the child's inverse times the parent's, hence the walk from
// the root downwards.
void TransformComponent::GetWorldToLocalMatrix(Matrix4x4& out) const {
  // The root's inverse first; each level below multiplies its own inverse
  // on the left.
  std::vector<const TransformComponent*> chain;
  CollectChain(chain);
  for (size_t i = chain.size(); i-- > 0;) {
    const TransformComponent* level = chain[i];
    Matrix4x4 inverse;
    inverse.SetInverseTR(level->localPosition_, level->localRotation_);
    if (level->localScaleKind_ != kScaleKindUnit) {
      Matrix4x4 inverseScale;
      inverseScale.SetScale(ReciprocalVector3Safe(level->localScale_));
      // Scale is applied first in the local matrix, so its inverse has to come last, on the left
      // of the rigid inverse.
      MultiplyMatrix4x4Dispatched(inverseScale, inverse, inverse);
    }
    // The first pass has no earlier product in out to multiply with.
    if (i + 1 == chain.size()) {
      CopyMatrix4x4(inverse, out);
    } else {
      MultiplyMatrix4x4Dispatched(inverse, out, out);
    }
  }
}

}  // namespace orrery
