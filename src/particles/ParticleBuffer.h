// ParticleBuffer: the particles of one effect as parallel streams, one array
// per attribute, so that each module pass walks only what it uses. The
// rotation axis, the angular velocity and the two custom values are present
// only once something asks for them. Particle order means nothing: a
// removal moves the last particle into the gap.
//
// A buffer may also be a view of n particles inside one block its caller
// owns (MakeView): it never frees that block, and copies a stream out into
// storage of its own only when it must grow past n.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"

namespace orrery {

// The script-side record of one particle: 21 little-endian 32-bit words.
struct ParticleAttributeRecord {
  float position[3];
  float velocity[3];
  float animatedVelocity[3];
  float rotationAxis[3];
  float rotation;
  float angularVelocity;
  float size;
  ColorRGBA32 color;
  uint32_t randomSeed;
  float lifetime;
  float startLifetime;
  float custom[2];
};
inline constexpr size_t ParticleRecordSize = 84;
static_assert(sizeof(ParticleAttributeRecord) == ParticleRecordSize, "the particle record is 21 words");
static_assert(offsetof(ParticleAttributeRecord, rotation) == 48 && offsetof(ParticleAttributeRecord, color) == 60 &&
                  offsetof(ParticleAttributeRecord, custom) == 76,
              "the particle record keeps its word order");

inline constexpr int32_t kMaxCustomStreams = 2;

class ParticleBuffer {
 public:
  ParticleBuffer();
  ParticleBuffer(const ParticleBuffer&) = delete;
  ParticleBuffer& operator=(const ParticleBuffer&) = delete;

  uint32_t Count() const { return position.Size(); }

  // Every present stream gets n elements; a stream whose capacity is below
  // n grows to exactly n. Shrinking frees nothing. False (sizes unchanged)
  // when storage could not be had.
  bool Resize(uint32_t n);
  void Clear() { (void)Resize(0); }

  void CopyParticle(uint32_t destination, uint32_t source);
  void SwapParticles(uint32_t a, uint32_t b);
  // The last particle moves into slot i and the count shrinks by one;
  // nothing for an index outside the buffer.
  void Remove(uint32_t i);

  // Copies every particle of `other` to [at, at + other.Count()) of this
  // buffer, which the caller has sized: the fixed streams always, the
  // angular velocity when this buffer has it, the rotation axis when
  // `withAxis` is set and this buffer has it, this buffer's custom streams
  // when `withCustomValues` is set. A stream the source lacks gives its
  // default (0, or the forward axis). False (nothing copied) when the range
  // does not fit.
  bool AppendFrom(const ParticleBuffer& other, uint32_t at, bool withAxis, bool withCustomValues);
  // Grows by one particle filled from the record (animated velocity and the
  // custom values 0; the optional streams only when present).
  bool AppendOne(const ParticleAttributeRecord& record);

  // Adds the optional streams, sized to the count: the axis filled with the
  // forward axis, the angular velocity and the custom values with 0.
  bool EnableRotationAxis();
  bool EnableAngularVelocity();
  // Custom streams up to k (0..2) are made; a lower k only lowers the count.
  bool SetCustomCount(int32_t k);

  // Bytes a view of n particles takes with the given optional streams.
  static size_t ViewBlockBytes(uint32_t n, bool withAxis, bool withAngularVelocity, int32_t customCount);
  // Makes this buffer (with its current optional streams) a view of n
  // particles in `block` (ViewBlockBytes long, 4-byte aligned), laid out
  // stream after stream: position, velocity, animated velocity, rotation,
  // angular velocity, size, colour, seed, lifetime, start lifetime, axis,
  // custom values.
  void MakeView(void* block, uint32_t n);

  // Copy between the first n particles and records; the caller enables the
  // axis and both custom streams first. The angular velocity word is
  // written out only when the stream exists and read in only then.
  void ToRecords(ParticleAttributeRecord* records, uint32_t n) const;
  void FromRecords(const ParticleAttributeRecord* records, uint32_t n);

  GrowableArray<Vector3> position;
  GrowableArray<Vector3> velocity;
  GrowableArray<Vector3> animatedVelocity;
  GrowableArray<Vector3> rotationAxis;
  GrowableArray<float> rotation;
  GrowableArray<float> angularVelocity;
  GrowableArray<float> size;
  GrowableArray<ColorRGBA32> color;
  GrowableArray<uint32_t> randomSeed;
  GrowableArray<float> lifetime;
  GrowableArray<float> startLifetime;
  GrowableArray<float> custom[kMaxCustomStreams];

  bool hasRotationAxis = false;
  bool hasAngularVelocity = false;
  int32_t customCount = 0;
};

// Exchanges entries a and b of the three parallel arrays of a sort table
// (the third may be null).
void SwapSortEntries(uint32_t* keys[3], uint32_t a, uint32_t b);

}  // namespace orrery
