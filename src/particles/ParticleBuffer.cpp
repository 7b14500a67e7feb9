/*
 * Stores particles as parallel streams, one per attribute, where the same index in each stream
 * belongs to one particle. The rotation axis, angular velocity and custom streams are optional:
 * methods touch them only when their flag or customCount says they are on, since an unused stream
 * need not have the particle count as its size. Space comes from Resize, or from MakeView over a
 * block measured by ViewBlockBytes; AppendFrom and FromRecords only write into slots that exist. A
 * new attribute has to be added to each of the methods that walk the streams.
 */
#include "particles/ParticleBuffer.h"

#include <cstring>
#include <utility>

#include "particles/ParticleNames.h"

namespace orrery {

namespace {

template <class T>
bool ReserveStream(GrowableArray<T>& stream, uint32_t n) {
  // A count within the capacity succeeds without asking for memory, which is why shrinking cannot
  // fail.
  return n <= stream.Capacity() || stream.Reserve(n);
}

// Sizes a stream to n, filling new elements with `fill`.
template <class T>
bool SizeStream(GrowableArray<T>& stream, uint32_t n, const T& fill) {
  if (!ReserveStream(stream, n)) return false;
  const uint32_t old = stream.Size();
  stream.Resize(n);
  // Elements below the old size keep their values; callers that want the whole stream filled first
  // resize it to 0.
  for (uint32_t i = old; i < n; ++i) stream[i] = fill;
  return true;
}

template <class T>
void CopyElements(GrowableArray<T>& to, uint32_t at, const GrowableArray<T>& from, uint32_t count) {
  // Copies raw bytes, so T must be trivially copyable, the target must already have room and the
  // ranges must not overlap. A count of 0 is skipped because memcpy must not be given a null
  // pointer, even for no bytes.
  if (count != 0) std::memcpy(to.Data() + at, from.Data(), static_cast<size_t>(count) * sizeof(T));
}

template <class T>
void FillElements(GrowableArray<T>& to, uint32_t at, uint32_t count, const T& value) {
  for (uint32_t i = 0; i < count; ++i) to[at + i] = value;
}

// Takes the next n elements from the block and moves the caller's cursor past them without
// padding: 10 elements of 12 bytes move it by 120. The elements carved here need 4-byte alignment
// at most, so a block aligned to 4 bytes serves them all.
template <class T>
T* Carve(uint8_t*& cursor, uint32_t n) {
  T* start = reinterpret_cast<T*>(cursor);
  cursor += static_cast<size_t>(n) * sizeof(T);
  return start;
}

inline Vector3 VectorOf(const float v[3]) { return Vector3(v[0], v[1], v[2]); }
inline void StoreVector(float out[3], const Vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

ParticleBuffer::ParticleBuffer()
    : position(kLabelParticles),
      velocity(kLabelParticles),
      animatedVelocity(kLabelParticles),
      rotationAxis(kLabelParticles),
      rotation(kLabelParticles),
      angularVelocity(kLabelParticles),
      size(kLabelParticles),
      color(kLabelParticles),
      randomSeed(kLabelParticles),
      lifetime(kLabelParticles),
      startLifetime(kLabelParticles),
      custom{GrowableArray<float>(kLabelParticles), GrowableArray<float>(kLabelParticles)} {}

bool ParticleBuffer::Resize(uint32_t n) {
  // Every stream's storage first, so that a failure leaves the sizes alone.
  bool reserved = ReserveStream(position, n) && ReserveStream(velocity, n) && ReserveStream(animatedVelocity, n) &&
                  ReserveStream(rotation, n) && ReserveStream(size, n) && ReserveStream(color, n) &&
                  ReserveStream(randomSeed, n) && ReserveStream(lifetime, n) && ReserveStream(startLifetime, n);
  if (reserved && hasRotationAxis) reserved = ReserveStream(rotationAxis, n);
  if (reserved && hasAngularVelocity) reserved = ReserveStream(angularVelocity, n);
  for (int32_t k = 0; reserved && k < customCount; ++k) reserved = ReserveStream(custom[k], n);
  if (!reserved) return false;
  // From here on the sizes fit the reserved storage, so the streams change together. No values are
  // written for added particles; the caller sets them, as AppendOne does.
  position.Resize(n);
  velocity.Resize(n);
  animatedVelocity.Resize(n);
  rotation.Resize(n);
  size.Resize(n);
  color.Resize(n);
  randomSeed.Resize(n);
  lifetime.Resize(n);
  startLifetime.Resize(n);
  if (hasRotationAxis) rotationAxis.Resize(n);
  if (hasAngularVelocity) angularVelocity.Resize(n);
  for (int32_t k = 0; k < customCount; ++k) custom[k].Resize(n);
  return true;
}

// Both indices must be below the count. The source stays in place and the count is unchanged, so
// Remove and KillParticle deal with the leftover last particle themselves.
void ParticleBuffer::CopyParticle(uint32_t destination, uint32_t source) {
  position[destination] = position[source];
  velocity[destination] = velocity[source];
  animatedVelocity[destination] = animatedVelocity[source];
  if (hasRotationAxis) rotationAxis[destination] = rotationAxis[source];
  rotation[destination] = rotation[source];
  if (hasAngularVelocity) angularVelocity[destination] = angularVelocity[source];
  size[destination] = size[source];
  color[destination] = color[source];
  randomSeed[destination] = randomSeed[source];
  lifetime[destination] = lifetime[source];
  startLifetime[destination] = startLifetime[source];
  for (int32_t k = 0; k < customCount; ++k) custom[k][destination] = custom[k][source];
}

// Exchanges the whole particle, optional streams included, since a stream left out would give its
// values to the wrong particle.
void ParticleBuffer::SwapParticles(uint32_t a, uint32_t b) {
  std::swap(position[a], position[b]);
  std::swap(velocity[a], velocity[b]);
  std::swap(animatedVelocity[a], animatedVelocity[b]);
  if (hasRotationAxis) std::swap(rotationAxis[a], rotationAxis[b]);
  std::swap(rotation[a], rotation[b]);
  if (hasAngularVelocity) std::swap(angularVelocity[a], angularVelocity[b]);
  std::swap(size[a], size[b]);
  std::swap(color[a], color[b]);
  std::swap(randomSeed[a], randomSeed[b]);
  std::swap(lifetime[a], lifetime[b]);
  std::swap(startLifetime[a], startLifetime[b]);
  for (int32_t k = 0; k < customCount; ++k) std::swap(custom[k][a], custom[k][b]);
}

void ParticleBuffer::Remove(uint32_t i) {
  const uint32_t count = Count();
  if (i >= count) return;
  // The last particle fills the gap, so order is not kept: removing 1 of 0 to 3 puts particle 3 in
  // slot 1. A loop that goes forward must therefore look at the same index again.
  CopyParticle(i, count - 1);
  (void)Resize(count - 1);
}

bool ParticleBuffer::AppendFrom(const ParticleBuffer& other, uint32_t at, bool withAxis, bool withCustomValues) {
  const uint32_t n = other.Count();
  if (n == 0) return true;
  // Subtracting avoids the wrap that at + n could have in 32 bits. With 10 particles and at 4
  // there are 6 slots, so 7 particles are refused before anything is written.
  if (at > Count() || n > Count() - at) return false;
  CopyElements(position, at, other.position, n);
  CopyElements(velocity, at, other.velocity, n);
  CopyElements(animatedVelocity, at, other.animatedVelocity, n);
  CopyElements(rotation, at, other.rotation, n);
  CopyElements(size, at, other.size, n);
  CopyElements(color, at, other.color, n);
  CopyElements(randomSeed, at, other.randomSeed, n);
  CopyElements(lifetime, at, other.lifetime, n);
  CopyElements(startLifetime, at, other.startLifetime, n);
  if (hasAngularVelocity) {
    if (other.hasAngularVelocity) {
      CopyElements(angularVelocity, at, other.angularVelocity, n);
    } else {
      // The slots may hold old values, so a stream the source lacks is filled with its neutral
      // value rather than skipped.
      FillElements(angularVelocity, at, n, 0.0f);
    }
  }
  // When withAxis is false the axis slots are left as they were, and the caller has to fill them;
  // withCustomValues works the same way below.
  if (withAxis && hasRotationAxis) {
    if (other.hasRotationAxis) {
      CopyElements(rotationAxis, at, other.rotationAxis, n);
    } else {
      FillElements(rotationAxis, at, n, ForwardAxisVector);
    }
  }
  if (withCustomValues) {
    for (int32_t k = 0; k < customCount; ++k) {
      if (k < other.customCount) {
        CopyElements(custom[k], at, other.custom[k], n);
      } else {
        FillElements(custom[k], at, n, 0.0f);
      }
    }
  }
  return true;
}

bool ParticleBuffer::AppendOne(const ParticleAttributeRecord& record) {
  const uint32_t i = Count();
  // A failed Resize leaves the sizes alone, so the buffer still holds the particles it had.
  if (!Resize(i + 1)) return false;
  position[i] = VectorOf(record.position);
  velocity[i] = VectorOf(record.velocity);
  // A particle added here starts without animated velocity and with custom values of 0; the
  // record's own values for these are not used, unlike in FromRecords.
  animatedVelocity[i] = Vector3::Zero();
  lifetime[i] = record.lifetime;
  startLifetime[i] = record.startLifetime;
  size[i] = record.size;
  rotation[i] = record.rotation;
  if (hasAngularVelocity) angularVelocity[i] = record.angularVelocity;
  color[i] = record.color;
  randomSeed[i] = record.randomSeed;
  if (hasRotationAxis) rotationAxis[i] = VectorOf(record.rotationAxis);
  for (int32_t k = 0; k < customCount; ++k) custom[k][i] = 0.0f;
  return true;
}

bool ParticleBuffer::EnableRotationAxis() {
  // Emptying the stream first makes SizeStream fill it for all particles, so values from an
  // earlier use do not come back.
  rotationAxis.Resize(0);
  if (!SizeStream(rotationAxis, Count(), ForwardAxisVector)) return false;
  // Set only after the stream has its full size, because the other methods index it as soon as the
  // flag is true.
  hasRotationAxis = true;
  return true;
}

bool ParticleBuffer::EnableAngularVelocity() {
  angularVelocity.Resize(0);
  if (!SizeStream(angularVelocity, Count(), 0.0f)) return false;
  hasAngularVelocity = true;
  return true;
}

bool ParticleBuffer::SetCustomCount(int32_t k) {
  if (k < 0) k = 0;
  if (k > kMaxCustomStreams) k = kMaxCustomStreams;
  for (int32_t stream = customCount; stream < k; ++stream) {
    custom[stream].Resize(0);
    if (!SizeStream(custom[stream], Count(), 0.0f)) return false;
    // Raised one stream at a time, so a failure leaves only sized streams counted: going from 0 to
    // 2 with the second failing leaves 1.
    customCount = stream + 1;
  }
  // Lowering the count only hides streams; their old values are cleared by the Resize(0) above if
  // the count rises again.
  customCount = k;
  return true;
}

size_t ParticleBuffer::ViewBlockBytes(uint32_t n, bool withAxis, bool withAngularVelocity, int32_t customStreams) {
  // Counts 4-byte words per particle: 15 without options, so 100 particles take 6000 bytes. With
  // axis, angular velocity and one custom stream it is 20 words, or 8000 bytes.
  size_t words = 3 * 3 + 6;  // three vectors; rotation, size, colour, seed, lifetime, start lifetime
  if (withAngularVelocity) words += 1;
  if (withAxis) words += 3;
  if (customStreams > 0) words += static_cast<size_t>(customStreams > kMaxCustomStreams ? kMaxCustomStreams : customStreams);
  return words * 4 * static_cast<size_t>(n);
}

// The flags and customCount must already match the arguments given to ViewBlockBytes; a stream
// switched on but not counted would run past the end of the block.
void ParticleBuffer::MakeView(void* block, uint32_t n) {
  uint8_t* cursor = static_cast<uint8_t*>(block);
  position.AssignExternal(Carve<Vector3>(cursor, n), n);
  velocity.AssignExternal(Carve<Vector3>(cursor, n), n);
  animatedVelocity.AssignExternal(Carve<Vector3>(cursor, n), n);
  rotation.AssignExternal(Carve<float>(cursor, n), n);
  if (hasAngularVelocity) angularVelocity.AssignExternal(Carve<float>(cursor, n), n);
  size.AssignExternal(Carve<float>(cursor, n), n);
  color.AssignExternal(Carve<ColorRGBA32>(cursor, n), n);
  randomSeed.AssignExternal(Carve<uint32_t>(cursor, n), n);
  lifetime.AssignExternal(Carve<float>(cursor, n), n);
  startLifetime.AssignExternal(Carve<float>(cursor, n), n);
  if (hasRotationAxis) rotationAxis.AssignExternal(Carve<Vector3>(cursor, n), n);
  for (int32_t k = 0; k < customCount; ++k) custom[k].AssignExternal(Carve<float>(cursor, n), n);
}

void ParticleBuffer::ToRecords(ParticleAttributeRecord* records, uint32_t n) const {
  // Limits n to the particles present, so records beyond that count are not written.
  if (n > Count()) n = Count();
  for (uint32_t i = 0; i < n; ++i) {
    ParticleAttributeRecord& record = records[i];
    StoreVector(record.position, position[i]);
    StoreVector(record.velocity, velocity[i]);
    StoreVector(record.animatedVelocity, animatedVelocity[i]);
    StoreVector(record.rotationAxis, hasRotationAxis ? rotationAxis[i] : ForwardAxisVector);
    record.rotation = rotation[i];
    if (hasAngularVelocity) record.angularVelocity = angularVelocity[i];
    record.size = size[i];
    record.color = color[i];
    record.randomSeed = randomSeed[i];
    record.lifetime = lifetime[i];
    record.startLifetime = startLifetime[i];
    // Fills the unused custom slots with 0 too, so the record holds no leftover values there.
    for (int32_t k = 0; k < kMaxCustomStreams; ++k) record.custom[k] = k < customCount ? custom[k][i] : 0.0f;
  }
}

void ParticleBuffer::FromRecords(const ParticleAttributeRecord* records, uint32_t n) {
  // Does not grow the buffer: records beyond the current count are ignored, so the caller resizes
  // first.
  if (n > Count()) n = Count();
  for (uint32_t i = 0; i < n; ++i) {
    const ParticleAttributeRecord& record = records[i];
    position[i] = VectorOf(record.position);
    velocity[i] = VectorOf(record.velocity);
    animatedVelocity[i] = VectorOf(record.animatedVelocity);
    if (hasRotationAxis) rotationAxis[i] = VectorOf(record.rotationAxis);
    rotation[i] = record.rotation;
    if (hasAngularVelocity) angularVelocity[i] = record.angularVelocity;
    size[i] = record.size;
    color[i] = record.color;
    randomSeed[i] = record.randomSeed;
    lifetime[i] = record.lifetime;
    startLifetime[i] = record.startLifetime;
    // Stops at customCount, unlike ToRecords, because the streams above it may have no elements to
    // write to.
    for (int32_t k = 0; k < customCount; ++k) custom[k][i] = record.custom[k];
  }
}

// Swaps entries a and b in up to three parallel key arrays, keeping each entry's keys together; a
// null pointer marks an array not in use.
void SwapSortEntries(uint32_t* keys[3], uint32_t a, uint32_t b) {
  for (int k = 0; k < 3; ++k)
    if (keys[k] != nullptr) std::swap(keys[k][a], keys[k][b]);
}

}  // namespace orrery
