/*
 * Checks the pool that hands out connections for the mixer and the pool that hands out runs of
 * history blocks. Each test builds its pool, calls Init first, then takes and returns items while
 * comparing pointers, counts and result codes. The engine's shared memory pool serves as the
 * measure for leaks: its current bytes are read before and after, so a test that checks them must
 * give back what it took in between. Connections are checked for reset state, list links and
 * levels of their own, and history runs for placement, clearing and refusal of pointers that start
 * no run.
 */
#include "audio/engine/mix/ConnectionPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/engine/io/AudioLock.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspConnection.h"

namespace orrery::connection_pool_tests {
namespace {

// Only the system's address is used by the pool.
AudioSystem* FakeSystem() {
  // Static storage gives each call the same non-null address, so two pools set up in one test
  // share one system.
  alignas(16) static unsigned char bytes[16];
  return reinterpret_cast<AudioSystem*>(bytes);
}

class ConnectionPoolTest : public ::testing::Test {
 protected:
  // Declared before the pool, so it is destroyed after it; Init is handed this lock's address.
  AudioLock lock;
  ConnectionPool pool;
};

TEST_F(ConnectionPoolTest, ChunksAreRoundedUpPastTheCount) {
  // The count is raised to the next multiple of 128, even when it already is one: 201 / 128 gives
  // 1, plus 1 gives 2 * 128 = 256, and 128 ends at 256 as well. A count of 0 or 4 gives 128.
  ASSERT_EQ(pool.Init(FakeSystem(), &lock, 201, 2, 2), kAudioOk);
  EXPECT_EQ(pool.GetConnectionsPerChunk(), 256);
  ConnectionPool other;
  ASSERT_EQ(other.Init(FakeSystem(), &lock, 128, 2, 2), kAudioOk);
  EXPECT_EQ(other.GetConnectionsPerChunk(), 256);
}

TEST_F(ConnectionPoolTest, The257thGetAddsASecondChunk) {
  ASSERT_EQ(pool.Init(FakeSystem(), &lock, 201, 2, 2), kAudioOk);
  std::vector<DspConnection*> taken;
  for (int i = 0; i < 256; ++i) {
    DspConnection* c = nullptr;
    ASSERT_EQ(pool.Get(&c, true), kAudioOk);
    taken.push_back(c);
  }
  // The first chunk holds exactly the 256 connections taken so far, so growth must wait for the
  // next Get. After it, two chunks hold 512, of which 257 are used and 255 free.
  EXPECT_EQ(pool.GetChunkCount(), 1);
  DspConnection* c = nullptr;
  ASSERT_EQ(pool.Get(&c, true), kAudioOk);
  EXPECT_EQ(pool.GetChunkCount(), 2);
  EXPECT_EQ(pool.GetUsedCount(), 257);
  EXPECT_EQ(pool.GetFreeCount(), 255);
}

TEST_F(ConnectionPoolTest, GetWithoutSystemOrOutGivesTheirCodes) {
  DspConnection* c = nullptr;
  // The out pointer is valid here, so the code can only come from the absent Init. Once Init has
  // run, a null out pointer gets a different code.
  EXPECT_EQ(pool.Get(&c, false), kAudioNotInitialised);
  ASSERT_EQ(pool.Init(FakeSystem(), &lock, 0, 2, 2), kAudioOk);
  EXPECT_EQ(pool.Get(nullptr, false), kAudioInvalidArgument);
  EXPECT_EQ(pool.Release(nullptr, false), kAudioInvalidArgument);
}

struct InitCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores,
  // and must be unique in its suite.
  const char* name;
  int32_t count;
  int32_t rows;
  int32_t columns;
};

class ConnectionPoolInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(ConnectionPoolInit, RefusesCountsBeforeAllocating) {
  const InitCase& c = GetParam();
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  ConnectionPool pool;
  // A refused Init must leave no trace: the engine pool's bytes stay as they were and a later Get
  // still reports an uninitialised pool.
  EXPECT_EQ(pool.Init(FakeSystem(), nullptr, c.count, c.rows, c.columns), kAudioInvalidArgument);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
  DspConnection* connection = nullptr;
  EXPECT_EQ(pool.Get(&connection, false), kAudioNotInitialised);
}

// Seventeen is one past the largest shape used here, 16 by 16. Zero rows are refused although a
// count of zero is accepted elsewhere.
INSTANTIATE_TEST_SUITE_P(Counts, ConnectionPoolInit,
                         ::testing::Values(InitCase{"NegativeCount", -1, 2, 2}, InitCase{"HugeCount", 1 << 30, 2, 2},
                                         InitCase{"SeventeenRows", 10, 17, 2}, InitCase{"NoRows", 10, 0, 2},
                                         InitCase{"SeventeenColumns", 10, 2, 17}),
                         [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectionPoolTest, HandsOutResetConnectionsOwningTheirEntries) {
  ASSERT_EQ(pool.Init(FakeSystem(), &lock, 4, 2, 6), kAudioOk);
  DspConnection* c = nullptr;
  ASSERT_EQ(pool.Get(&c, true), kAudioOk);
  EXPECT_EQ(c->outputSide.owner, c);
  EXPECT_EQ(c->inputSide.owner, c);
  EXPECT_EQ(c->GetRows(), 2);
  EXPECT_EQ(c->GetColumns(), 6);
  EXPECT_FALSE(c->AreLevelsSet());
  // Two rows of six, row after row, so 12 lands in target (1, 5), the entry read again after the
  // reset.
  const float levels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  c->SetLevels(levels, 6);
  c->SetScale(0.5f);
  ASSERT_EQ(pool.Release(c, true), kAudioOk);
  DspConnection* again = nullptr;
  ASSERT_EQ(pool.Get(&again, true), kAudioOk);
  // Getting the same connection back matters: the default values below then come from a reset and
  // not from a connection that was never used.
  EXPECT_EQ(again, c);
  EXPECT_EQ(again->GetScale(), 1.0f);
  EXPECT_EQ(again->GetTarget(1, 5), 0.0f);
  EXPECT_FALSE(again->AreLevelsSet());
}

TEST_F(ConnectionPoolTest, ReleaseUnlinksFromBothNodesLists) {
  ASSERT_EQ(pool.Init(FakeSystem(), &lock, 4, 2, 2), kAudioOk);
  DspConnectionLink inputsOfNode;  // a node's input list
  inputsOfNode.MakeEmpty();
  DspConnection* a = nullptr;
  DspConnection* b = nullptr;
  ASSERT_EQ(pool.Get(&a, false), kAudioOk);
  ASSERT_EQ(pool.Get(&b, false), kAudioOk);
  // Appends each entry at the tail of a circular list whose head is inputsOfNode. The new entry's
  // own links are set first, because inputsOfNode.prev must still name the old tail when it is
  // read.
  for (DspConnection* c : {a, b}) {
    DspConnectionLink& e = c->outputSide;
    e.prev = inputsOfNode.prev;
    e.next = &inputsOfNode;
    inputsOfNode.prev->next = &e;
    inputsOfNode.prev = &e;
  }
  ASSERT_EQ(pool.Release(a, false), kAudioOk);
  // With a gone, b is the only entry, so the head points to it in both directions. Release also
  // clears the owner that Get had set.
  EXPECT_EQ(inputsOfNode.next, &b->outputSide);
  EXPECT_EQ(inputsOfNode.prev, &b->outputSide);
  EXPECT_TRUE(a->outputSide.IsEmpty());
  EXPECT_EQ(a->outputSide.owner, nullptr);
  EXPECT_EQ(a->GetInputNode(), nullptr);
}

TEST_F(ConnectionPoolTest, ReleasingTwiceOrAForeignConnectionGives37) {
  ASSERT_EQ(pool.Init(FakeSystem(), &lock, 4, 2, 2), kAudioOk);
  DspConnection* c = nullptr;
  ASSERT_EQ(pool.Get(&c, true), kAudioOk);
  ASSERT_EQ(pool.Release(c, true), kAudioOk);
  EXPECT_EQ(pool.Release(c, true), kAudioInvalidArgument);
  // The refused second release must not count the connection again: 128 stay free, not 129.
  EXPECT_EQ(pool.GetFreeCount(), 128);
  DspConnection foreign;
  EXPECT_EQ(pool.Release(&foreign, true), kAudioInvalidArgument);
  ConnectionPool other;
  ASSERT_EQ(other.Init(FakeSystem(), &lock, 4, 2, 2), kAudioOk);
  DspConnection* fromOther = nullptr;
  ASSERT_EQ(other.Get(&fromOther, true), kAudioOk);
  // Both pools share a system and a lock, so neither of these can be what tells their connections
  // apart.
  EXPECT_EQ(pool.Release(fromOther, true), kAudioInvalidArgument);
}

struct ShapeCase {
  const char* name;
  int32_t rows;
  int32_t columns;
};

class ConnectionPoolShapes : public ::testing::TestWithParam<ShapeCase> {};

// Every connection of a chunk keeps its own levels: the storage is sized for
// the shape and no two matrices overlap.
TEST_P(ConnectionPoolShapes, MatricesNeverOverlap) {
  const ShapeCase& s = GetParam();
  ConnectionPool pool;
  ASSERT_EQ(pool.Init(FakeSystem(), nullptr, 0, s.rows, s.columns), kAudioOk);
  std::vector<DspConnection*> all;
  for (int i = 0; i < 128; ++i) {
    DspConnection* c = nullptr;
    ASSERT_EQ(pool.Get(&c, false), kAudioOk);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
    // The matrix has at least as many columns as rows, so an 8 by 2 request gives 8 columns and 64
    // levels per connection.
    const int32_t columns = c->GetColumns();
    std::vector<float> levels(static_cast<size_t>(s.rows) * columns, static_cast<float>(i + 1));
    ASSERT_EQ(c->SetLevels(levels.data(), columns), kAudioOk);
    // Brings the current levels to their targets, so that both sets can be compared below.
    c->FinishRamp();
    all.push_back(c);
  }
  // Runs only after all 128 matrices are written; a later write into an earlier matrix would show
  // as a wrong number.
  for (int i = 0; i < 128; ++i)
    for (int r = 0; r < s.rows; ++r)
      for (int k = 0; k < all[i]->GetColumns(); ++k) {
        ASSERT_EQ(all[i]->GetTarget(r, k), static_cast<float>(i + 1));
        ASSERT_EQ(all[i]->GetCurrent(r, k), static_cast<float>(i + 1));
      }
  EXPECT_EQ(pool.GetChunkCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConnectionPoolShapes,
                         ::testing::Values(ShapeCase{"Mono", 1, 1}, ShapeCase{"StereoFromMono", 2, 1},
                                         ShapeCase{"StereoFromEight", 2, 8}, ShapeCase{"EightFromTwo", 8, 2},
                                         ShapeCase{"Sixteen", 16, 16}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectionPoolTest, AllChunkSlotsTakenGives33) {
  ASSERT_EQ(pool.Init(FakeSystem(), &lock, 0, 1, 1), kAudioOk);
  DspConnection* c = nullptr;
  // A count of 0 gives chunks of 128, so this loop fills every chunk slot exactly. The next Get
  // fails and also overwrites c with null.
  for (int i = 0; i < kConnectionPoolChunks * 128; ++i) ASSERT_EQ(pool.Get(&c, false), kAudioOk);
  EXPECT_EQ(pool.GetChunkCount(), kConnectionPoolChunks);
  EXPECT_EQ(pool.Get(&c, false), kAudioExhausted);
  EXPECT_EQ(c, nullptr);
}

TEST_F(ConnectionPoolTest, ReportsEveryChunkAndFreesAll) {
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  ASSERT_EQ(pool.Init(FakeSystem(), &lock, 0, 2, 6), kAudioOk);
  MemoryUsageTracker one;
  pool.GetMemoryUsed(&one);
  // One chunk as Init allocates it, before any Get: the connections, 16 more bytes, the pool
  // nodes, and three floats for each of the 2 * 6 levels of 128 connections, which is 4608 floats.
  const int64_t chunk = static_cast<int64_t>(128 * sizeof(DspConnection) + 16 + 128 * sizeof(ConnectionPoolNode) +
                                             6 * 128 * 2 * 3 * sizeof(float));
  EXPECT_EQ(one.Sum(kMemoryTypeConnections, 0), chunk);
  DspConnection* c = nullptr;
  // One more than a chunk holds, so a second chunk of the same size is added.
  for (int i = 0; i < 129; ++i) pool.Get(&c, false);
  MemoryUsageTracker two;
  pool.GetMemoryUsed(&two);
  EXPECT_EQ(two.GetTotal(), 2 * chunk);
  // Gives back both chunks although 129 connections are still out; their pointers must not be used
  // afterwards.
  pool.ReleaseAll();
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

class HistoryPoolTest : public ::testing::Test {
 protected:
  HistoryBufferPool history;
};

TEST_F(HistoryPoolTest, FirstFitSkipsARunTooShort) {
  ASSERT_EQ(history.Init(5, 1), kAudioOk);
  void* b[3] = {};
  for (void*& p : b) ASSERT_EQ(history.Alloc(&p, 1), kAudioOk);
  EXPECT_EQ(b[0], history.GetBlock(0));
  EXPECT_EQ(b[2], history.GetBlock(2));
  ASSERT_EQ(history.Free(b[1]), kAudioOk);
  // Blocks 0 and 2 are held and block 1 is free alone, so a run of two first fits at blocks 3 and
  // 4.
  void* two = nullptr;
  ASSERT_EQ(history.Alloc(&two, 2), kAudioOk);
  EXPECT_EQ(two, history.GetBlock(3));
}

TEST_F(HistoryPoolTest, RunsComeBackCleared) {
  ASSERT_EQ(history.Init(2, 2), kAudioOk);
  void* p = nullptr;
  ASSERT_EQ(history.Alloc(&p, 3), kAudioOk);
  // Dirties the whole run, so zeros found after the second Alloc prove that it was cleared.
  std::memset(p, 0x5a, 3 * kHistoryBlockBytes);
  ASSERT_EQ(history.Free(p), kAudioOk);
  void* q = nullptr;
  ASSERT_EQ(history.Alloc(&q, 3), kAudioOk);
  EXPECT_EQ(q, p);
  const unsigned char* bytes = static_cast<const unsigned char*>(q);
  // Steps of 4099 bytes sample the run instead of reading every byte.
  for (int k = 0; k < 3 * kHistoryBlockBytes; k += 4099) ASSERT_EQ(bytes[k], 0) << k;
}

TEST_F(HistoryPoolTest, FullOrEmptyPoolServesFromTheEnginePool) {
  // With 0 buffers there are no blocks at all; with 1 the only block is taken first. Either way
  // the request for two must be met from the engine pool, and Free must return it there.
  for (int32_t buffers : {0, 1}) {
    HistoryBufferPool pool;
    ASSERT_EQ(pool.Init(buffers, 1), kAudioOk);
    void* own = nullptr;
    if (buffers == 1) {
      ASSERT_EQ(pool.Alloc(&own, 1), kAudioOk);
    }
    const uint64_t before = GetEnginePool().GetCurrentBytes();
    void* p = nullptr;
    ASSERT_EQ(pool.Alloc(&p, 2), kAudioOk);
    EXPECT_FALSE(pool.Contains(p));
    EXPECT_GT(GetEnginePool().GetCurrentBytes(), before + 2 * kHistoryBlockBytes - 1);
    ASSERT_EQ(pool.Free(p), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
  }
}

TEST_F(HistoryPoolTest, ForeignPointerGoesBackToTheEnginePool) {
  ASSERT_EQ(history.Init(2, 1), kAudioOk);
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  void* p = GetEnginePool().Alloc(100, __FILE__, __LINE__, kMemoryTypeHistory, false);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(history.Free(p), kAudioOk);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

TEST_F(HistoryPoolTest, PointersThatAreNoRunGive33AndFreeNothing) {
  ASSERT_EQ(history.Init(4, 1), kAudioOk);
  void* p = nullptr;
  ASSERT_EQ(history.Alloc(&p, 2), kAudioOk);
  unsigned char* bytes = static_cast<unsigned char*>(p);
  EXPECT_EQ(history.Free(bytes + 8), kAudioExhausted);                  // not a block start
  EXPECT_EQ(history.Free(bytes + kHistoryBlockBytes), kAudioExhausted);  // middle of the run
  EXPECT_EQ(history.Free(history.GetBlock(3)), kAudioExhausted);         // a free block
  void* q = nullptr;
  ASSERT_EQ(history.Alloc(&q, 2), kAudioOk);
  // Had one of the refused calls freed the first run, this request could have landed at block 0;
  // it gets blocks 2 and 3 instead.
  EXPECT_EQ(q, history.GetBlock(2));  // the first run is still held
  EXPECT_EQ(history.Free(p), kAudioOk);
  EXPECT_EQ(history.Free(p), kAudioExhausted);  // twice
}

TEST_F(HistoryPoolTest, RefusesBadArguments) {
  EXPECT_EQ(history.Init(-1, 2), kAudioInvalidArgument);
  EXPECT_EQ(history.Init(1 << 20, 16), kAudioInvalidArgument);
  // Neither refused Init leaves blocks behind.
  EXPECT_EQ(history.GetBlockCount(), 0);
  void* p = nullptr;
  EXPECT_EQ(history.Alloc(nullptr, 1), kAudioInvalidArgument);
  EXPECT_EQ(history.Alloc(&p, 0), kAudioInvalidArgument);
  EXPECT_EQ(history.Alloc(&p, -3), kAudioInvalidArgument);
}

TEST_F(HistoryPoolTest, ReportsOncePerPass) {
  ASSERT_EQ(history.Init(2, 3), kAudioOk);
  MemoryUsageTracker tracker;
  history.GetMemoryUsed(&tracker);
  history.GetMemoryUsed(&tracker);
  const int64_t once = tracker.Sum(kMemoryTypeHistory, 0);
  // Two buffers of three make six blocks, each with at least 8 bytes on top of its contents.
  EXPECT_GE(once, 6 * kHistoryBlockBytes + 6 * 8);
  // A null tracker begins a new pass. The two calls before it count once together, and the call
  // after it counts again, which makes 2 * once.
  history.GetMemoryUsed(nullptr);
  history.GetMemoryUsed(&tracker);
  EXPECT_EQ(tracker.Sum(kMemoryTypeHistory, 0), 2 * once);
}

}  // namespace
}  // namespace orrery::connection_pool_tests
