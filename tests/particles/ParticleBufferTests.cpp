// The particle buffer: removal, optional streams, appending, views over a
// caller's block (no frees, no allocations while they fit) and the 84-byte
// script record, word by word.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleNames.h"

namespace orrery::particle_buffer_tests {
namespace {

// Particle i gets values derived from i in every present stream.
void FillParticles(ParticleBuffer& buffer, uint32_t n, float base = 0.0f) {
  // Callers enable the optional streams first, because Resize sizes the streams that are present
  // and the loop fills just those. A failed assertion here leaves this helper, not the calling
  // test.
  ASSERT_TRUE(buffer.Resize(n));
  for (uint32_t i = 0; i < n; ++i) {
    const float f = base + static_cast<float>(i);
    buffer.position[i] = Vector3(f, f + 0.1f, f + 0.2f);
    buffer.velocity[i] = Vector3(-f, 1.0f, 2.0f);
    buffer.animatedVelocity[i] = Vector3(0.5f * f, 0.0f, 0.0f);
    buffer.rotation[i] = f * 10.0f;
    buffer.size[i] = 1.0f + f;
    buffer.color[i] = ColorRGBA32(static_cast<uint8_t>(i), 2, 3, 4);
    // The seed ignores base, so it names a particle by its index exactly: index 2 has 1002 in any
    // buffer filled here.
    buffer.randomSeed[i] = 1000u + i;
    buffer.lifetime[i] = 5.0f - f;
    buffer.startLifetime[i] = 6.0f;
    // The index sits in y, so a moved particle can be recognised by its axis.
    if (buffer.hasRotationAxis) buffer.rotationAxis[i] = Vector3(0.0f, f, 1.0f);
    if (buffer.hasAngularVelocity) buffer.angularVelocity[i] = 0.25f * f;
    // Stream and particle both show in the value: custom stream 1 of particle 2 holds 100 * 2 + 2
    // = 202.
    for (int32_t k = 0; k < buffer.customCount; ++k) buffer.custom[k][i] = 100.0f * (k + 1) + f;
  }
}

TEST(ParticleBuffer, RemovingTheLastParticleOnlyShrinks) {
  ParticleBuffer buffer;
  FillParticles(buffer, 3);
  buffer.Remove(2);
  ASSERT_EQ(buffer.Count(), 2u);
  EXPECT_EQ(buffer.randomSeed[0], 1000u);
  EXPECT_EQ(buffer.randomSeed[1], 1001u);
  buffer.Remove(7);  // outside: nothing
  EXPECT_EQ(buffer.Count(), 2u);
}

TEST(ParticleBuffer, RemovingTheFirstOfThreeMovesTheLastIntoItsSlot) {
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.EnableRotationAxis());
  ASSERT_TRUE(buffer.EnableAngularVelocity());
  ASSERT_TRUE(buffer.SetCustomCount(2));
  FillParticles(buffer, 3);
  // Removal fills the hole with the last particle instead of shifting, so order is not kept: seeds
  // 1000, 1001, 1002 become 1002, 1001.
  buffer.Remove(0);
  ASSERT_EQ(buffer.Count(), 2u);
  EXPECT_EQ(buffer.randomSeed[0], 1002u);
  EXPECT_EQ(buffer.position[0].x, 2.0f);
  EXPECT_EQ(buffer.rotationAxis[0].y, 2.0f);
  // Particle 2 was filled with 0.25 * 2 = 0.5, so the optional streams must move together with the
  // fixed ones.
  EXPECT_EQ(buffer.angularVelocity[0], 0.5f);
  EXPECT_EQ(buffer.custom[1][0], 202.0f);
  EXPECT_EQ(buffer.randomSeed[1], 1001u);
  // The streams must shrink in step, or one index would no longer mean the same particle in each
  // of them.
  for (auto* stream : {&buffer.rotation, &buffer.size, &buffer.lifetime, &buffer.custom[0]})
    EXPECT_EQ(stream->Size(), 2u);
}

TEST(ParticleBuffer, CustomStreamsAreZeroFilledAndFollowLaterResizes) {
  ParticleBuffer buffer;
  // customCount is still 0 here, so the fill writes no custom values and the zeros checked below
  // come from SetCustomCount.
  FillParticles(buffer, 10);
  ASSERT_TRUE(buffer.SetCustomCount(2));
  EXPECT_EQ(buffer.customCount, 2);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(buffer.custom[k].Size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(buffer.custom[k][i], 0.0f);
  }
  ASSERT_TRUE(buffer.Resize(12));
  EXPECT_EQ(buffer.custom[0].Size(), 12u);
  EXPECT_EQ(buffer.custom[1].Size(), 12u);
  EXPECT_EQ(buffer.rotationAxis.Size(), 0u);  // absent streams are left alone
  // A lower count only lowers the count.
  ASSERT_TRUE(buffer.SetCustomCount(1));
  EXPECT_EQ(buffer.customCount, 1);
  // The dropped stream keeps its 12 elements, so whether a custom stream is in use has to be read
  // from customCount, not from its size.
  EXPECT_EQ(buffer.custom[1].Size(), 12u);
}

TEST(ParticleBuffer, OptionalStreamsStartWithTheirDefaults) {
  ParticleBuffer buffer;
  // Filling comes before enabling, so the values below are the ones the Enable calls give to
  // particles that already exist.
  FillParticles(buffer, 4);
  ASSERT_TRUE(buffer.EnableRotationAxis());
  ASSERT_TRUE(buffer.EnableAngularVelocity());
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(buffer.rotationAxis[i].z, ForwardAxisVector.z);
    EXPECT_EQ(buffer.rotationAxis[i].x, ForwardAxisVector.x);
    EXPECT_EQ(buffer.angularVelocity[i], 0.0f);
  }
}

TEST(ParticleBuffer, AppendFromWithoutTheAxisLeavesTheAxisStreamUntouched) {
  ParticleBuffer target;
  ASSERT_TRUE(target.EnableRotationAxis());
  ASSERT_TRUE(target.SetCustomCount(1));
  FillParticles(target, 2);
  ParticleBuffer source;
  ASSERT_TRUE(source.EnableRotationAxis());
  ASSERT_TRUE(source.SetCustomCount(1));
  // Base 50 sets the source apart from the target: its axis y values are 50, 51, 52 and its custom
  // values 150, 151, 152.
  FillParticles(source, 3, 50.0f);
  // AppendFrom writes into slots that already exist, so the target is grown first: 2 kept
  // particles plus 3 from the source.
  ASSERT_TRUE(target.Resize(5));
  const Vector3 marker(7.0f, 8.0f, 9.0f);
  for (uint32_t i = 2; i < 5; ++i) {
    target.rotationAxis[i] = marker;
    target.custom[0][i] = -1.0f;
  }
  // Start slot 2, with both optional copies switched off. The marker and the -1 must survive while
  // the fixed streams are overwritten.
  ASSERT_TRUE(target.AppendFrom(source, 2, false, false));
  for (uint32_t i = 2; i < 5; ++i) {
    EXPECT_EQ(target.randomSeed[i], source.randomSeed[i - 2]);
    EXPECT_EQ(target.position[i].x, source.position[i - 2].x);
    EXPECT_EQ(target.rotationAxis[i].x, marker.x);
    EXPECT_EQ(target.custom[0][i], -1.0f);
  }
  // The same range again with both copies on: slot 3 takes source particle 1 (axis y 51) and slot
  // 4 takes source particle 2 (custom 152).
  ASSERT_TRUE(target.AppendFrom(source, 2, true, true));
  EXPECT_EQ(target.rotationAxis[3].y, 51.0f);
  EXPECT_EQ(target.custom[0][4], 152.0f);
  // A range past the end copies nothing.
  EXPECT_FALSE(target.AppendFrom(source, 3, true, true));
}

TEST(ParticleBuffer, AViewFreesNothingAndShrinksWithoutAllocating) {
  if (kSystemMallocBuild) GTEST_SKIP() << "every block is the C runtime's in this build";
  AllocatorBase* heap = GetMemoryManager().GetAllocatorForLabel(kLabelParticles);
  ASSERT_NE(heap, nullptr);
  const uint32_t n = 16;
  ParticleBuffer prototype;
  ASSERT_TRUE(prototype.EnableAngularVelocity());
  ASSERT_TRUE(prototype.SetCustomCount(1));
  // Words per particle: nine for the three vectors, six for the one-word streams, one for angular
  // velocity and one custom, 17 in all. Sixteen particles take 1088 bytes.
  const size_t bytes = ParticleBuffer::ViewBlockBytes(n, false, true, 1);
  EXPECT_EQ(bytes, static_cast<size_t>(n) * 4 * (9 + 6 + 1 + 1));
  std::vector<uint32_t> block(bytes / 4, 0xDEADBEEFu);
  // Counted before the view exists, so a block that the view itself takes or frees shows up as a
  // difference.
  const int32_t before = heap->GetAllocationCount();
  {
    ParticleBuffer view;
    ASSERT_TRUE(view.EnableAngularVelocity());
    ASSERT_TRUE(view.SetCustomCount(1));
    // The optional streams are set up before this call, and they match the ones ViewBlockBytes was
    // asked about, since together they decide how the block is divided. The block is declared
    // outside the scope and outlives the view.
    view.MakeView(block.data(), n);
    EXPECT_EQ(view.Count(), n);
    EXPECT_FALSE(view.position.OwnsStorage());
    // Streams lie one after another in the block.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(view.velocity.Data()) - reinterpret_cast<uint8_t*>(view.position.Data()),
              12 * n);
    // Rotation and angular velocity lie before size, 4 * n bytes each, which gives 128 bytes for
    // 16 particles.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(view.size.Data()) - reinterpret_cast<uint8_t*>(view.rotation.Data()), 8 * n);
    // This slot lies at byte 576 + 128 + 128 + 12 = 844 of the block, which is word 211.
    view.randomSeed[3] = 77u;
    ASSERT_TRUE(view.Resize(n));
    ASSERT_TRUE(view.Resize(5));
    // Particle 4 moves into slot 0, so slot 3 and its seed stay where they are for the last check.
    view.Remove(0);
    EXPECT_EQ(view.Count(), 4u);
    EXPECT_EQ(heap->GetAllocationCount(), before);
  }
  // The view is destroyed by now, so an unchanged count also covers its destructor.
  EXPECT_EQ(heap->GetAllocationCount(), before);
  // The view wrote into the caller's block.
  EXPECT_EQ(block[(12 * n * 3 + 4 * n * 2 + 4 * n * 2 + 4 * 3) / 4], 77u);
}

TEST(ParticleBuffer, AViewGrowingPastItsBlockCopiesIntoItsOwnStorage) {
  const uint32_t n = 4;
  std::vector<uint32_t> block(ParticleBuffer::ViewBlockBytes(n, false, false, 0) / 4, 0u);
  ParticleBuffer view;
  view.MakeView(block.data(), n);
  for (uint32_t i = 0; i < n; ++i) view.randomSeed[i] = 10u + i;
  // Seven particles cannot fit a block sized for four, so the streams must allocate and carry the
  // first four values over.
  ASSERT_TRUE(view.Resize(n + 3));
  EXPECT_TRUE(view.randomSeed.OwnsStorage());
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(view.randomSeed[i], 10u + i);
}

TEST(ParticleBuffer, RecordsHoldEveryFieldAtItsOffset) {
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.EnableRotationAxis());
  ASSERT_TRUE(buffer.EnableAngularVelocity());
  ASSERT_TRUE(buffer.SetCustomCount(2));
  FillParticles(buffer, 2);
  std::vector<ParticleAttributeRecord> records(2);
  buffer.ToRecords(records.data(), 2);
  // Particle 1 is examined because many fields of particle 0 are zero and could not be told apart.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&records[1]);
  // Reading raw bytes at fixed offsets pins the layout itself, so reordering the struct's members
  // makes the test fail even if the code still compiles.
  auto wordAt = [&](size_t offset) {
    float value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
  };
  EXPECT_EQ(ParticleRecordSize, 84u);
  EXPECT_EQ(wordAt(0), 1.0f);    // position x
  EXPECT_EQ(wordAt(8), 1.2f);    // position z
  EXPECT_EQ(wordAt(12), -1.0f);  // velocity x
  EXPECT_EQ(wordAt(24), 0.5f);   // animated velocity x
  EXPECT_EQ(wordAt(40), 1.0f);   // axis y
  EXPECT_EQ(wordAt(48), 10.0f);  // rotation
  EXPECT_EQ(wordAt(52), 0.25f);  // angular velocity
  EXPECT_EQ(wordAt(56), 2.0f);   // size
  EXPECT_EQ(bytes[60], 1);       // colour r, then g, b, a
  EXPECT_EQ(bytes[61], 2);
  EXPECT_EQ(bytes[63], 4);
  uint32_t seed;
  // The seed is copied as an integer, since wordAt would read its bits as a float.
  std::memcpy(&seed, bytes + 64, 4);
  EXPECT_EQ(seed, 1001u);
  EXPECT_EQ(wordAt(68), 4.0f);    // remaining lifetime
  EXPECT_EQ(wordAt(72), 6.0f);    // start lifetime
  EXPECT_EQ(wordAt(76), 101.0f);  // custom 0
  EXPECT_EQ(wordAt(80), 201.0f);  // custom 1

  // Back in, into a buffer without angular velocity: its word is ignored.
  ParticleBuffer other;
  ASSERT_TRUE(other.EnableRotationAxis());
  ASSERT_TRUE(other.SetCustomCount(2));
  // The buffer gets its two slots before FromRecords fills them.
  ASSERT_TRUE(other.Resize(2));
  other.FromRecords(records.data(), 2);
  EXPECT_EQ(other.randomSeed[1], 1001u);
  EXPECT_EQ(other.custom[1][1], 201.0f);
  EXPECT_EQ(other.rotationAxis[1].y, 1.0f);
  EXPECT_EQ(other.angularVelocity.Size(), 0u);
  // And out of it: the record's angular-velocity word stays as it was.
  ParticleAttributeRecord record;
  // A known pattern in each byte makes a word that ToRecords skips recognisable afterwards.
  std::memset(static_cast<void*>(&record), 0xAB, sizeof(record));
  // The buffer holds two particles but one record is asked for, so just particle 0, with seed
  // 1000, is written.
  other.ToRecords(&record, 1);
  uint32_t untouched;
  std::memcpy(&untouched, reinterpret_cast<uint8_t*>(&record) + 52, 4);
  EXPECT_EQ(untouched, 0xABABABABu);
  EXPECT_EQ(record.randomSeed, 1000u);
}

}  // namespace
}  // namespace orrery::particle_buffer_tests
