/*
 * Tests how nodes are linked into reader and input lists, how each gets a depth and a buffer, how
 * edits are queued and later flushed, and how a block of sound is pulled through the links. One
 * fixture owns the locks, the connection pool, the graph, an event log and the nodes. A typical
 * test links nodes with a Connect or Queue call, may place the top one with SetDepth(0), and then
 * reads the nodes' fields directly. What the graph reports through its callback lands in the event
 * log, so a refusal can be matched to its code and nodes. The pull tests hang a probe on a unit's
 * user data, which records what the read callback was given.
 */
#include "audio/engine/mix/DspGraph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orrery::dsp_graph_tests {
namespace {

// Only the system's address is used by the connection pool.
AudioSystem* FakeSystem() {
  // No AudioSystem is ever constructed here. The static storage gives an aligned address that
  // stays valid for the whole run, and nothing may use it as a real system.
  alignas(16) static unsigned char bytes[16];
  return reinterpret_cast<AudioSystem*>(bytes);
}

// The arguments of one callback from the graph. The node pointers are borrowed and are compared by
// address.
struct Event {
  int32_t code;
  DspNode* node;
  DspNode* other;
};

// The owner is the fixture's event vector, handed over in Build. Events pile up until a test
// clears them, so a test that counts them clears the log just before the step it watches.
void RecordEvent(void* owner, int32_t code, DspNode* node, DspNode* other) {
  static_cast<std::vector<Event>*>(owner)->push_back(Event{code, node, other});
}

// Counts its runs in the int the node's user data points at.
AudioResult CountingHook(DspNode* node) {
  ++*static_cast<int*>(node->description.userData);
  return kAudioOk;
}

// Derived fixtures reuse Make and InputsOf; one that needs a larger pool overrides SetUp and calls
// Build with its own sizes.
class DspGraphTest : public ::testing::Test {
 protected:
  // Room for 256 connections, with level matrices of up to 4 by 4 channels. A test that links more
  // nodes than that has to build a larger pool.
  void SetUp() override { Build(256, 4); }
  // Nodes a test left linked give back their links and private buffers
  // before the graph and the pool go.
  void TearDown() override {
    // This also runs after a failed ASSERT has left a test early, so it can't count on any test
    // having cleaned up after itself.
    for (std::unique_ptr<DspNode>& node : nodes) {
      // A node that no longer names this graph has nothing to hand back to it and is passed over.
      if (node->graph != &graph) continue;
      node->DisconnectAll(true, true, false);
      // The raw pointer goes back to the graph, not the aligned address in currentBuffer. This
      // must happen while the graph is still alive.
      if (node->privateBuffer != nullptr) graph.FreeBuffer(node->privateBuffer);
      node->privateBuffer = nullptr;
      node->DisableHistory();
    }
  }
  // The pool is set up before the graph, which keeps a pointer to it. The callback comes last,
  // once both calls have succeeded.
  void Build(int32_t connections, int32_t matrixChannels) {
    ASSERT_EQ(pool.Init(FakeSystem(), &connectionLock, connections, matrixChannels, matrixChannels), kAudioOk);
    // Stereo out, six-channel inputs, 480-frame blocks: buffers of 6 x 480 floats.
    ASSERT_EQ(graph.Init(&pool, &mixerLock, &requestLock, 2, 6, 480), kAudioOk);
    graph.SetEventCallback(&RecordEvent, &events);
  }
  // The kind is written to the node and to its description because SetDescription, which would set
  // both, is not called. The vector holds pointers, so a node's address stays the same while the
  // vector grows. The node belongs to the fixture, and tests must not delete it.
  DspNode* Make(int32_t kind = kDspNodeEffect) {
    nodes.push_back(std::make_unique<DspNode>());
    DspNode* node = nodes.back().get();
    node->nodeClass = kind;
    node->description.nodeClass = kind;
    graph.Adopt(node);
    return node;
  }
  // Inputs of a node, by address, in list order.
  static std::vector<DspNode*> InputsOf(DspNode* node) {
    std::vector<DspNode*> out;
    int32_t count = 0;
    node->GetNumInputs(&count, false);
    for (int32_t i = 0; i < count; ++i) {
      // Starts as null for each slot, so a lookup that writes nothing shows up as a null entry in
      // the comparison instead of repeating the input before it.
      DspNode* input = nullptr;
      node->GetInput(i, &input, nullptr, false);
      out.push_back(input);
    }
    return out;
  }

  // Members are destroyed in reverse order: the nodes first, then the events, the graph and the
  // pool, and the locks last. The graph and the pool hold pointers to the locks, so the locks have
  // to stay declared above them.
  AudioLock mixerLock;
  AudioLock requestLock;
  AudioLock connectionLock;
  ConnectionPool pool;
  DspGraph graph;
  std::vector<Event> events;
  std::vector<std::unique_ptr<DspNode>> nodes;
};

using V = std::vector<DspNode*>;

TEST_F(DspGraphTest, ConnectLinksBothListsInOrderWithIdentityLevels) {
  DspNode* r = Make();
  DspNode* a = Make();
  DspNode* b = Make();
  DspConnection* ca = nullptr;
  ASSERT_EQ(r->Connect(a, true, nullptr, &ca, true), kAudioOk);
  ASSERT_EQ(r->Connect(b, true, nullptr, nullptr, true), kAudioOk);
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
  EXPECT_EQ(InputsOf(r), (V{a, b}));
  EXPECT_EQ(a->outputCount, 1);
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->GetInputNode(), a);
  EXPECT_EQ(ca->GetOutputNode(), r);
  // A new connection passes stereo through unchanged. IsIdentity answers yes with kAudioOk rather
  // than with a bool.
  EXPECT_EQ(ca->IsIdentity(2, 2), kAudioOk);
  DspNode* reader = nullptr;
  ASSERT_EQ(a->GetOutput(0, &reader, nullptr, true), kAudioOk);
  EXPECT_EQ(reader, r);
}

TEST_F(DspGraphTest, KindRulesRefuseHeadAsInputAndSecondReaderOfGeneratorInput) {
  DspNode* head = Make(kDspNodeHead);
  DspNode* r = Make();
  EXPECT_EQ(r->Connect(head, false, nullptr, nullptr, true), kAudioRefused);
  EXPECT_EQ(r->Connect(nullptr, false, nullptr, nullptr, true), kAudioInvalidArgument);
  DspNode* generatorReader = Make(kDspNodeGenerator);
  DspNode* x = Make();
  ASSERT_EQ(r->Connect(x, false, nullptr, nullptr, true), kAudioOk);
  // x already feeds r, so a generator may not become its second reader. The refusal has to leave
  // the link between r and x alone.
  EXPECT_EQ(generatorReader->Connect(x, false, nullptr, nullptr, true), kAudioRefused);
  EXPECT_EQ(r->inputCount, 1);
}

TEST_F(DspGraphTest, LoopCheckRefusesSelfDirectAndIndirectLoopsWithCode4) {
  DspNode* r = Make();
  DspNode* a = Make();
  DspNode* b = Make();
  ASSERT_EQ(r->Connect(a, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(a->Connect(b, true, nullptr, nullptr, true), kAudioOk);
  // With r reading a and a reading b, the cases are a reading itself, a reading its own reader r,
  // b reading r two links away, and b reading a one link away.
  struct Case {
    DspNode* reader;
    DspNode* input;
  } cases[] = {{a, a}, {a, r}, {b, r}, {b, a}};
  for (const Case& c : cases) {
    events.clear();
    // Taken before the attempt, to show that a refused link leaves the reader's input list at its
    // old length.
    const int32_t before = c.reader->inputCount;
    EXPECT_EQ(c.reader->Connect(c.input, true, nullptr, nullptr, true), kAudioRefused);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kDspGraphEventLoop);
    EXPECT_EQ(events[0].node, c.reader);
    EXPECT_EQ(events[0].other, c.input);
    EXPECT_EQ(c.reader->inputCount, before);
  }
  // Without the check the loop is made.
  events.clear();
  // The second argument of Connect turns the loop check on. With false, nothing stops b from
  // closing the circle r, a, b, r.
  EXPECT_EQ(b->Connect(r, false, nullptr, nullptr, true), kAudioOk);
  EXPECT_EQ(InputsOf(b), (V{r}));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(r->IsUpstream(b, true), kAudioOk);
  // b reaches a only through the new link: b reads r, and r reads a.
  EXPECT_EQ(b->IsUpstream(a, true), kAudioOk);
}

TEST_F(DspGraphTest, DepthsUpTo127GetBuffersAndDepth128IsRefusedWithCode5WhileTheLinkStays) {
  std::vector<DspNode*> chain;
  chain.push_back(Make());
  ASSERT_EQ(chain[0]->SetDepth(0), kAudioOk);
  // Node i hangs below node i - 1, so it gets depth i. The last round, i = 128, goes one past the
  // deepest level, and there Connect still returns kAudioOk because only the placement is refused.
  for (int i = 1; i <= 128; ++i) {
    chain.push_back(Make());
    // Cleared in every round, so the single event checked after the loop comes from the last link
    // alone.
    events.clear();
    ASSERT_EQ(chain[i - 1]->Connect(chain[i], false, nullptr, nullptr, true), kAudioOk) << i;
    if (i < 128) {
      EXPECT_EQ(chain[i]->depth, i);
      EXPECT_TRUE(events.empty());
    }
  }
  for (int d = 0; d < 128; ++d) {
    ASSERT_NE(graph.GetDepthBuffer(d), nullptr) << d;
    // Each level's buffer starts on a 16-byte boundary, and a node with one reader writes straight
    // into the buffer of its level.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(graph.GetDepthBuffer(d)) % 16, 0u);
    EXPECT_EQ(chain[d]->currentBuffer, graph.GetDepthBuffer(d)) << d;
  }
  // A depth of -1 marks a node that has not been placed. It is linked all the same, as the input
  // list of node 127 shows.
  EXPECT_EQ(chain[128]->depth, -1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kDspGraphEventTooDeep);
  EXPECT_EQ(events[0].node, chain[128]);
  EXPECT_EQ(events[0].other, nullptr);
  EXPECT_EQ(InputsOf(chain[127]), (V{chain[128]}));
  EXPECT_EQ(chain[127]->SetDepth(128), kAudioRefused);
}

TEST_F(DspGraphTest, ANodeWithTwoReadersUsesAPrivateBufferUntilOneLeaves) {
  DspNode* head = Make();
  DspNode* left = Make();
  DspNode* right = Make();
  DspNode* shared = Make();
  // Placing the head first means that each later Connect places the new input at once: left and
  // right at depth 1, shared at depth 2.
  ASSERT_EQ(head->SetDepth(0), kAudioOk);
  ASSERT_EQ(head->Connect(left, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(head->Connect(right, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(left->Connect(shared, false, nullptr, nullptr, true), kAudioOk);
  EXPECT_EQ(shared->privateBuffer, nullptr);
  EXPECT_EQ(shared->currentBuffer, graph.GetDepthBuffer(2));
  ASSERT_EQ(right->Connect(shared, false, nullptr, nullptr, true), kAudioOk);
  // With a second reader the block must outlast the first read, and the buffer of level 2 can't
  // promise that, since other nodes at that depth write to it too. The node therefore gets a
  // buffer of its own.
  ASSERT_NE(shared->privateBuffer, nullptr);
  // The allocation itself need not be aligned. The node works on the aligned address inside it and
  // keeps the raw pointer for freeing.
  EXPECT_EQ(shared->currentBuffer, DspGraph::Align(shared->privateBuffer));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(shared->currentBuffer) % 16, 0u);
  // Back to one reader, shared gives up the private buffer and returns to the one of its level.
  ASSERT_EQ(right->Disconnect(shared, nullptr, true), kAudioOk);
  EXPECT_EQ(shared->privateBuffer, nullptr);
  EXPECT_EQ(shared->currentBuffer, graph.GetDepthBuffer(2));
  EXPECT_EQ(shared->outputCount, 1);
}

TEST_F(DspGraphTest, ANodeReadAtDepths2And5KeepsDepth6WhenTheShallowReaderComesLater) {
  std::vector<DspNode*> chain{Make()};
  ASSERT_EQ(chain[0]->SetDepth(0), kAudioOk);
  for (int i = 1; i <= 5; ++i) {
    chain.push_back(Make());
    ASSERT_EQ(chain[i - 1]->Connect(chain[i], false, nullptr, nullptr, true), kAudioOk);
  }
  DspNode* source = Make();
  DspNode* above = Make();
  // Neither node is placed yet. Linking source below chain[5] then places both, so a placement has
  // to travel on to the nodes upstream.
  ASSERT_EQ(source->Connect(above, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(chain[5]->Connect(source, false, nullptr, nullptr, true), kAudioOk);
  EXPECT_EQ(source->depth, 6);
  EXPECT_EQ(above->depth, 7);
  // Read from chain[2] alone, source would sit at depth 3. The deepest reader decides: 5 + 1 = 6,
  // which keeps above at 7. Moving source up would put it in a level buffer that the chain below
  // chain[2] still uses.
  ASSERT_EQ(chain[2]->Connect(source, false, nullptr, nullptr, true), kAudioOk);
  EXPECT_EQ(source->depth, 6);
  EXPECT_EQ(above->depth, 7);
}

TEST_F(DspGraphTest, GetInputAndOutputIndexRules) {
  DspNode* r = Make();
  DspNode* x = Make();
  DspNode* found = nullptr;
  // An empty list answers kAudioExhausted even for index 0. Once there is an entry, an index
  // outside the list is kAudioInvalidArgument instead, so callers can tell the two apart.
  EXPECT_EQ(r->GetInput(0, &found, nullptr, true), kAudioExhausted);
  EXPECT_EQ(x->GetOutput(0, &found, nullptr, true), kAudioExhausted);
  ASSERT_EQ(r->Connect(x, false, nullptr, nullptr, true), kAudioOk);
  EXPECT_EQ(r->GetInput(1, &found, nullptr, true), kAudioInvalidArgument);
  EXPECT_EQ(r->GetInput(-1, &found, nullptr, true), kAudioInvalidArgument);
  EXPECT_EQ(x->GetOutput(1, &found, nullptr, true), kAudioInvalidArgument);
  EXPECT_EQ(r->GetInput(0, &found, nullptr, true), kAudioOk);
  EXPECT_EQ(found, x);
}

TEST_F(DspGraphTest, DisconnectRules) {
  DspNode* r = Make();
  DspNode* x = Make();
  DspNode* y = Make();
  EXPECT_EQ(r->Disconnect(x, nullptr, true), kAudioNoSuchConnection);
  DspConnection* c = nullptr;
  ASSERT_EQ(r->Connect(x, false, nullptr, &c, true), kAudioOk);
  EXPECT_EQ(r->Disconnect(y, nullptr, true), kAudioNoSuchConnection);
  // The count of connections taken from the pool. Unlinking has to return the connection as well
  // as shorten both lists.
  const int32_t used = pool.GetUsedCount();
  ASSERT_EQ(r->Disconnect(x, c, true), kAudioOk);
  EXPECT_EQ(pool.GetUsedCount(), used - 1);
  EXPECT_EQ(r->inputCount, 0);
  EXPECT_EQ(x->outputCount, 0);
  // A connection that is no longer live is accepted.
  EXPECT_EQ(r->Disconnect(x, c, true), kAudioOk);
  // Everything: inputs and readers.
  DspNode* w = Make();
  ASSERT_EQ(r->Connect(x, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(r->Connect(y, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(w->Connect(r, false, nullptr, nullptr, true), kAudioOk);
  // With neither a node nor a connection named, r drops its two inputs and its one reader. The
  // three links go back to the pool, which is then empty.
  ASSERT_EQ(r->Disconnect(nullptr, nullptr, true), kAudioOk);
  EXPECT_EQ(r->inputCount, 0);
  EXPECT_EQ(r->outputCount, 0);
  EXPECT_EQ(w->inputCount, 0);
  EXPECT_EQ(pool.GetUsedCount(), 0);
}

TEST_F(DspGraphTest, InsertInputPutsAUnitBetweenAReaderAndItsInput) {
  DspNode* r = Make();
  DspNode* a = Make();
  DspNode* b = Make();
  DspNode* u = Make();
  ASSERT_EQ(r->Connect(a, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(r->Connect(b, false, nullptr, nullptr, true), kAudioOk);
  // Slot 1 holds b. The new unit takes over that slot, and b becomes the input of the unit.
  ASSERT_EQ(r->InsertInput(u, 1, false, nullptr, true), kAudioOk);
  EXPECT_EQ(InputsOf(r), (V{a, u}));
  EXPECT_EQ(InputsOf(u), (V{b}));
  // A slot past the end only adds the unit.
  DspNode* lone = Make();
  ASSERT_EQ(r->InsertInput(lone, 5, false, nullptr, true), kAudioOk);
  EXPECT_EQ(InputsOf(r), (V{a, u, lone}));
  EXPECT_TRUE(InputsOf(lone).empty());
}

TEST_F(DspGraphTest, InsertInputWithKeepChainMovesAWholeChainOfUnits) {
  DspNode* r = Make();
  DspNode* x = Make();
  DspNode* top = Make();
  DspNode* bottom = Make();
  DspNode* under = Make();  // not a chain unit: cut off
  DspNode* oldReader = Make();
  // The mark decides how far the moved chain reaches: it takes in top and bottom and ends before
  // under, which has no mark.
  top->flags |= kDspNodeChainUnit;
  bottom->flags |= kDspNodeChainUnit;
  ASSERT_EQ(top->Connect(bottom, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(bottom->Connect(under, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(oldReader->Connect(top, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(r->Connect(x, false, nullptr, nullptr, true), kAudioOk);
  // Slot 0 of r holds x. The chain first loses its old reader and the unmarked node below it; then
  // top takes the slot and x moves under bottom, giving r, top, bottom, x.
  ASSERT_EQ(r->InsertInput(top, 0, true, nullptr, true), kAudioOk);
  EXPECT_EQ(InputsOf(r), (V{top}));
  EXPECT_EQ(InputsOf(top), (V{bottom}));
  EXPECT_EQ(InputsOf(bottom), (V{x}));
  EXPECT_EQ(under->outputCount, 0);
  EXPECT_EQ(oldReader->inputCount, 0);
}

TEST_F(DspGraphTest, InsertAfterPutsAUnitBetweenANodeAndOneReader) {
  DspNode* w1 = Make();
  DspNode* w2 = Make();
  DspNode* x = Make();
  DspNode* u = Make();
  ASSERT_EQ(w1->Connect(x, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(w2->Connect(x, false, nullptr, nullptr, true), kAudioOk);
  // The index counts the readers of x in the order they were linked, so 1 means w2. The link to w1
  // is left as it was.
  ASSERT_EQ(x->InsertAfter(u, 1, true), kAudioOk);
  EXPECT_EQ(InputsOf(w1), (V{x}));
  EXPECT_EQ(InputsOf(w2), (V{u}));
  EXPECT_EQ(InputsOf(u), (V{x}));
  // x still has two readers, w1 and now u, so index 2 is one past the end.
  EXPECT_EQ(x->InsertAfter(Make(), 2, true), kAudioInvalidArgument);
}

TEST_F(DspGraphTest, RemoveFromChainCases) {
  DspNode* w = Make();
  DspNode* a = Make();
  DspNode* u = Make();
  ASSERT_EQ(w->Connect(a, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(w->InsertInput(u, 0, false, nullptr, true), kAudioOk);
  // Both marks are set by hand, so that the check below can see them go.
  u->flags |= kDspNodeChainUnit | kDspNodeActive;
  // With one input and one reader, the unit is cut out and its neighbours are joined: w reads a
  // directly again.
  ASSERT_EQ(u->RemoveFromChain(true), kAudioOk);
  EXPECT_EQ(InputsOf(w), (V{a}));
  EXPECT_EQ(u->inputCount + u->outputCount, 0);
  EXPECT_EQ(u->flags & (kDspNodeChainUnit | kDspNodeActive), 0u);
  // An unlinked chain unit is left alone.
  DspNode* alone = Make();
  alone->flags |= kDspNodeChainUnit;
  ASSERT_EQ(alone->RemoveFromChain(true), kAudioOk);
  // The mark staying on shows that a unit without any links is returned as it was, not processed
  // and stripped.
  EXPECT_NE(alone->flags & kDspNodeChainUnit, 0u);
  // A chain unit with two inputs loses the mark and every link.
  DspNode* two = Make();
  two->flags |= kDspNodeChainUnit;
  ASSERT_EQ(two->Connect(Make(), false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(two->Connect(Make(), false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(w->Connect(two, false, nullptr, nullptr, true), kAudioOk);
  // With two inputs there is no single node to join to w in the unit's place, so w keeps just its
  // older input a.
  ASSERT_EQ(two->Remove(), kAudioOk);
  EXPECT_EQ(two->flags & kDspNodeChainUnit, 0u);
  EXPECT_EQ(two->inputCount + two->outputCount, 0);
  EXPECT_EQ(InputsOf(w), (V{a}));
  // A plain node is disconnected from everything.
  ASSERT_EQ(a->RemoveFromChain(true), kAudioOk);
  EXPECT_EQ(w->inputCount, 0);
}

TEST_F(DspGraphTest, LongChainsAreWalkedWithoutOneCallFramePerNode) {
  // The fixture's pool is too small for this chain. It is replaced in place, so its address stays
  // the same, and this must come before any node is linked, because the old connections vanish
  // with the old pool.
  pool.~ConnectionPool();
  new (&pool) ConnectionPool();
  Build(60000, 1);
  // 50000 nodes need 49999 links, which fits the 60000 built above. One matrix channel per
  // connection keeps that pool small.
  const int kLength = 50000;
  std::vector<DspNode*> chain{Make()};
  for (int i = 1; i < kLength; ++i) {
    chain.push_back(Make());
    ASSERT_EQ(chain[i - 1]->Connect(chain[i], false, nullptr, nullptr, false), kAudioOk);
  }
  // The walk has to go from the top to the very end. With one call frame per node, 50000 nested
  // calls could exhaust the thread's stack.
  EXPECT_EQ(chain[0]->IsUpstream(chain[kLength - 1], true), kAudioOk);
  // The same pair the other way round. IsUpstream answers no with kAudioInvalidArgument.
  EXPECT_EQ(chain[kLength - 1]->IsUpstream(chain[0], true), kAudioInvalidArgument);
  ASSERT_EQ(chain[0]->SetTickStamp(77), kAudioOk);
  EXPECT_EQ(chain[kLength - 1]->lastTick, 77u);
  // Placing the top stops at depth 127 below it.
  ASSERT_EQ(chain[0]->SetDepth(0), kAudioOk);
  EXPECT_EQ(chain[127]->depth, 127);
  EXPECT_EQ(chain[128]->depth, -1);
  ASSERT_EQ(chain[0]->DisconnectAll(true, true, true), kAudioOk);
}

TEST_F(DspGraphTest, PlacingALadderOfSharedNodesVisitsEachRungOnce) {
  // Each rung is read by both nodes of the rung above: 2^60 paths from the
  // top, which a walk that revisits placed nodes would never finish.
  DspNode* top = Make();
  std::vector<DspNode*> rung{top};
  // The first rung takes 2 links and each of the other 59 takes 4, so 2 + 236 = 238 connections
  // fit into the fixture's 256.
  for (int level = 0; level < 60; ++level) {
    DspNode* left = Make();
    DspNode* right = Make();
    for (DspNode* reader : rung) {
      ASSERT_EQ(reader->Connect(left, false, nullptr, nullptr, false), kAudioOk);
      ASSERT_EQ(reader->Connect(right, false, nullptr, nullptr, false), kAudioOk);
    }
    rung = {left, right};
  }
  // Nothing has a depth until this call, so this one walk places the whole ladder. Level 60 of the
  // ladder ends up at depth 60.
  ASSERT_EQ(top->SetDepth(0), kAudioOk);
  EXPECT_EQ(rung[0]->depth, 60);
  EXPECT_EQ(rung[1]->depth, 60);
}

// A column of `readers` nodes, each reading the next, that all read one
// shared node, which reads `leaves` nodes of its own. Placed from the top,
// the shared node deepens once for every reader.
struct Column {
  // The readers from the top down: the first is the one to place at depth 0, and the last is the
  // deepest.
  std::vector<DspNode*> readers;
  DspNode* shared = nullptr;
  // How many links the column has in all. The tests allow one placement for each of them and one
  // more for the top.
  int64_t links = 0;
};

class DspDepthCostTest : public DspGraphTest, public ::testing::WithParamInterface<std::pair<int, int>> {
 protected:
  // The largest shape, 120 readers over 1000 leaves, needs 1239 links. The growth test puts
  // columns of 63 and 511 links into one graph.
  void SetUp() override { Build(4096, 2); }
  Column MakeColumn(int readers, int leaves) {
    Column c;
    c.shared = Make();
    for (int i = 0; i < readers; ++i) c.readers.push_back(Make());
    // Nothing is placed yet: links made now walk nothing.
    for (int i = 0; i < readers; ++i) {
      // The shared node is linked before the next reader, so a walk that takes inputs in order
      // meets it at depth 1 first and finds it one level deeper at each further reader. This is
      // the order that would make a careless walk place the leaves again and again.
      EXPECT_EQ(c.readers[i]->Connect(c.shared, false, nullptr, nullptr, false), kAudioOk);
      if (i + 1 < readers) {
        EXPECT_EQ(c.readers[i]->Connect(c.readers[i + 1], false, nullptr, nullptr, false), kAudioOk);
      }
    }
    for (int i = 0; i < leaves; ++i)
      EXPECT_EQ(c.shared->Connect(Make(), false, nullptr, nullptr, false), kAudioOk);
    // Each reader has a link to the shared node, all but the last have one to the next reader, and
    // then come the leaves. Two readers over one leaf make 2 + 1 + 1 = 4.
    c.links = 2 * readers - 1 + leaves;
    return c;
  }
};

TEST_P(DspDepthCostTest, PlacingAColumnOverASharedNodePlacesEachNodeOnce) {
  const auto [readers, leaves] = GetParam();
  Column c = MakeColumn(readers, leaves);
  // The graph counts placements over its whole life, so the cost of one SetDepth is a difference.
  // For 100 readers over 400 leaves the allowance is 599 + 1 = 600, where placing the leaves anew
  // for each reader would take 40000.
  const uint64_t before = graph.GetPlacementCount();
  ASSERT_EQ(c.readers[0]->SetDepth(0), kAudioOk);
  const uint64_t placements = graph.GetPlacementCount() - before;
  // One placement per link and one for the top, whatever the shape.
  EXPECT_LE(placements, static_cast<uint64_t>(c.links + 1));
  // The last reader sits at readers - 1, so the shared node is one below it and its leaves one
  // lower still. The largest shape reaches depth 121, which stays inside the limit of 127, so no
  // event may appear.
  EXPECT_EQ(c.shared->depth, readers);
  EXPECT_EQ(c.readers.back()->depth, readers - 1);
  DspNode* leaf = nullptr;
  ASSERT_EQ(c.shared->GetInput(leaves - 1, &leaf, nullptr, false), kAudioOk);
  EXPECT_EQ(leaf->depth, readers + 1);
  EXPECT_EQ(leaf->currentBuffer, graph.GetDepthBuffer(readers + 1));
  // Even the smallest shape has two readers on the shared node, so it needs a private buffer.
  EXPECT_NE(c.shared->privateBuffer, nullptr);
  EXPECT_TRUE(events.empty());
}

// The cost grows with the node count, never with readers x leaves.
TEST_F(DspDepthCostTest, PlacementsGrowInStepWithTheNodeCount) {
  uint64_t counts[2] = {};
  int i = 0;
  // Both columns live in the same graph; the second is placed on its own, and the first is not
  // touched again.
  for (int scale : {1, 8}) {
    Column c = MakeColumn(12 * scale, 40 * scale);
    const uint64_t before = graph.GetPlacementCount();
    ASSERT_EQ(c.readers[0]->SetDepth(0), kAudioOk);
    counts[i++] = graph.GetPlacementCount() - before;
  }
  // The node count grows from 53 to 417, a factor of about 8, and the bound of 12 leaves some
  // slack above that. A cost of readers times leaves would grow 64 times, from 480 to 30720.
  EXPECT_LE(static_cast<double>(counts[1]) / static_cast<double>(counts[0]), 12.0)
      << counts[0] << " then " << counts[1];
}

INSTANTIATE_TEST_SUITE_P(Shapes, DspDepthCostTest,
                         ::testing::Values(std::make_pair(2, 1), std::make_pair(10, 100), std::make_pair(100, 400),
                                         std::make_pair(120, 1000)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                           // Names a case after its shape, such as 10Readers100Leaves. GoogleTest
                           // accepts only letters, digits and underscores here and needs the names
                           // to be unique.
                           return std::to_string(info.param.first) + "Readers" + std::to_string(info.param.second) +
                                  "Leaves";
                         });

TEST_F(DspGraphTest, AConnectionInsideALoopStillPlacesEveryNodeWithinTheDepthLimit) {
  // Linked without the loop check: a -> b -> c -> a under the top.
  DspNode* top = Make();
  DspNode* a = Make();
  DspNode* b = Make();
  DspNode* c = Make();
  ASSERT_EQ(top->Connect(a, false, nullptr, nullptr, false), kAudioOk);
  ASSERT_EQ(a->Connect(b, false, nullptr, nullptr, false), kAudioOk);
  ASSERT_EQ(b->Connect(c, false, nullptr, nullptr, false), kAudioOk);
  ASSERT_EQ(c->Connect(a, false, nullptr, nullptr, false), kAudioOk);
  // Each trip round the loop asks for greater depths, so there is no final answer to settle on.
  // The depth limit is what ends the walk: it refuses the next level and reports it as too deep,
  // while the nodes keep valid depths.
  ASSERT_EQ(top->SetDepth(0), kAudioOk);
  for (DspNode* n : {a, b, c}) {
    EXPECT_GE(n->depth, 1);
    EXPECT_LT(n->depth, kDspGraphDepths);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().code, kDspGraphEventTooDeep);
  // Undoes the circle by hand: first the top lets go, then the link that closed the loop is cut.
  ASSERT_EQ(top->DisconnectAll(true, true, false), kAudioOk);
  ASSERT_EQ(c->Disconnect(a, nullptr, false), kAudioOk);
}

TEST_F(DspGraphTest, TickStampReachesEveryUpstreamNodeOnceThroughDiamonds) {
  DspNode* r = Make();
  DspNode* a = Make();
  DspNode* b = Make();
  DspNode* shared = Make();
  DspNode* unrelated = Make();
  ASSERT_EQ(r->Connect(a, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(r->Connect(b, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(a->Connect(shared, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(b->Connect(shared, false, nullptr, nullptr, true), kAudioOk);
  // The shared node can be reached through a and through b. The unrelated node has no link to r
  // and must keep its stamp of 0.
  ASSERT_EQ(r->SetTickStamp(9), kAudioOk);
  for (DspNode* n : {r, a, b, shared}) EXPECT_EQ(n->lastTick, 9u);
  EXPECT_EQ(unrelated->lastTick, 0u);
}

// One kind and channel count with the result SetDescription must give. The name becomes the end of
// the test's name.
struct DescriptionCase {
  const char* name;
  int32_t kind;
  int32_t channels;
  AudioResult expected;
};

class DspDescriptionTest : public DspGraphTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(DspDescriptionTest, KindChannelRules) {
  const DescriptionCase& k = GetParam();
  DspNode* node = Make();
  // Three marks with different fates: a successful change of description clears the active and
  // chain marks but leaves the bypass mark standing.
  node->flags = kDspNodeActive | kDspNodeChainUnit | kDspNodeBypass;
  // A value other than the starting 0, so the test can tell a reset stamp from one that a refused
  // description left alone.
  node->lastTick = 12;
  DspDescription d;
  std::snprintf(d.name, sizeof(d.name), "%s", "probe unit");
  d.nodeClass = k.kind;
  d.channels = k.channels;
  ASSERT_EQ(node->SetDescription(&d), k.expected);
  if (k.expected == kAudioOk) {
    EXPECT_STREQ(node->description.name, "probe unit");
    EXPECT_EQ(node->nodeClass, k.kind);
    EXPECT_EQ(node->lastTick, 0u);
    EXPECT_EQ(node->flags, kDspNodeBypass);
  } else {
    EXPECT_EQ(node->lastTick, 12u);
  }
}

// The fixture's graph takes six-channel inputs.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DspDescriptionTest,
    ::testing::Values(DescriptionCase{"UserSix", kDspNodeEffect, 6, kAudioOk},
                    DescriptionCase{"UserSeven", kDspNodeEffect, 7, kAudioTooManyChannels},
                    DescriptionCase{"UserNegative", kDspNodeEffect, -1, kAudioInvalidArgument},
                    DescriptionCase{"HostZero", kDspNodeCodecHostA, 0, kAudioInvalidArgument},
                    DescriptionCase{"HostTwo", kDspNodeCodecHostC, 2, kAudioOk},
                    DescriptionCase{"HeadSixteen", kDspNodeHead, 16, kAudioOk},
                    DescriptionCase{"InternalZero", kDspNodeInternal, 0, kAudioOk},
                    DescriptionCase{"GeneratorZero", kDspNodeGenerator, 0, kAudioOk},
                    DescriptionCase{"GeneratorTwo", kDspNodeGenerator, 2, kAudioInvalidArgument},
                    DescriptionCase{"UnknownKind", 9, 0, kAudioInvalidArgument}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

TEST_F(DspGraphTest, ANullDescriptionIsRefused) { EXPECT_EQ(Make()->SetDescription(nullptr), kAudioInvalidArgument); }

// ---------------------------------------------------------------- unit-facing operations

struct ParameterLog {
  // The index -1 is no valid parameter, so it still being there means the callback did not run.
  int32_t index = -1;
  float value = 0.0f;
  std::vector<uint32_t> positions;
};

// Records the value as it reaches the callback, which is after the node has clamped it.
AudioResult LogSetParameter(DspNode* node, int32_t index, float value) {
  ParameterLog* log = static_cast<ParameterLog*>(node->description.userData);
  log->index = index;
  log->value = value;
  return kAudioOk;
}

// Writes through both pointers without checking them, and puts 20 bytes into the text. Whoever
// calls it has to supply a value and a buffer of at least that size.
AudioResult LongTextGetParameter(DspNode*, int32_t index, float* value, char* text) {
  *value = 0.25f * static_cast<float>(index);
  std::memcpy(text, "0123456789abcdefXYZ", 20);  // longer than the 16 kept
  return kAudioOk;
}

// One list for all nodes, so the order of calls across nodes is kept. It has to point at a live
// vector before LogPosition can run, and the test sets it back to null when done.
std::vector<std::pair<DspNode*, uint32_t>>* gPositions = nullptr;
AudioResult LogPosition(DspNode* node, uint32_t position) {
  gPositions->push_back({node, position});
  return kAudioOk;
}

// The second entry's name fills all 16 characters with no terminator.
const DspParameterDescriptor* TwoParameters() {
  // Static because the nodes store a pointer to the table and not a copy. The second entry also
  // has a null description, for the test of GetParameterInfo.
  static DspParameterDescriptor table[2] = {
      {-1.0f, 1.0f, 0.0f, "balance", "units", "how far to one side"},
      {0.0f, 10.0f, 5.0f, "", "", nullptr},
  };
  std::memcpy(table[1].name, "sixteen chars ab", 16);
  return table;
}

class DspUnitTest : public DspGraphTest {
 protected:
  // Fills in the description directly, without SetDescription and its checks. The user data points
  // at the fixture's log, so units made in one test share it.
  DspNode* MakeUnit() {
    DspNode* node = Make();
    node->description.parameterCount = 2;
    node->description.parameters = TwoParameters();
    node->description.setParameter = &LogSetParameter;
    node->description.getParameter = &LongTextGetParameter;
    node->description.userData = &log;
    return node;
  }
  ParameterLog log;
};

TEST_F(DspUnitTest, SetParameterChecksTheIndexAndClampsTheValue) {
  DspNode* unit = MakeUnit();
  // Parameter 0 runs from -1 to 1 and parameter 1 from 0 to 10, so -3 arrives as -1 and 11 as 10.
  // Indexes 2 and -1 lie outside the two entries.
  struct Case {
    int32_t index;
    float value;
    AudioResult expected;
    float seen;
  } cases[] = {{0, 0.5f, kAudioOk, 0.5f},  {0, -3.0f, kAudioOk, -1.0f}, {1, 11.0f, kAudioOk, 10.0f},
               {2, 1.0f, kAudioInvalidArgument, 0.0f}, {-1, 1.0f, kAudioInvalidArgument, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    log = ParameterLog{};
    EXPECT_EQ(unit->SetParameter(c.index, c.value), c.expected);
    if (c.expected == kAudioOk) {
      EXPECT_EQ(log.index, c.index);
      EXPECT_FLOAT_EQ(log.value, c.seen);
    } else {
      // A bad index has to be refused before the callback is reached.
      EXPECT_EQ(log.index, -1);
    }
  }
  unit->description.setParameter = nullptr;
  EXPECT_EQ(unit->SetParameter(0, 0.0f), kAudioNotSupported);
  // MakeUnit sets no reset callback, and a missing callback is reported as not supported rather
  // than as success.
  EXPECT_EQ(unit->Reset(), kAudioNotSupported);
}

TEST_F(DspUnitTest, GetParameterKeepsAtMostSixteenCharactersOfText) {
  DspNode* unit = MakeUnit();
  float value = -1.0f;
  char text[40];
  ASSERT_EQ(unit->GetParameter(1, &value, text, sizeof(text)), kAudioOk);
  EXPECT_FLOAT_EQ(value, 0.25f);
  EXPECT_STREQ(text, "0123456789abcdef");
  char small[5];
  // The callback writes a value and 20 bytes of text regardless, yet the caller passes a null
  // value and five bytes. The node must therefore give the callback storage of its own and copy
  // out what fits: four characters and a terminator.
  ASSERT_EQ(unit->GetParameter(0, nullptr, small, sizeof(small)), kAudioOk);
  EXPECT_STREQ(small, "0123");
  EXPECT_EQ(unit->GetParameter(2, &value, text, sizeof(text)), kAudioInvalidArgument);
  int32_t count = 0;
  ASSERT_EQ(unit->GetNumParameters(&count), kAudioOk);
  EXPECT_EQ(count, 2);
}

TEST_F(DspUnitTest, GetParameterInfoCopiesNamesAndBoundsTheDescription) {
  DspNode* unit = MakeUnit();
  // Names and labels need 17 bytes, sixteen characters and a terminator. The description is cut to
  // the size passed with it: eight bytes hold the seven characters of "how far".
  char name[17], label[17], about[8];
  float lo = 0.0f, hi = 0.0f;
  ASSERT_EQ(unit->GetParameterInfo(0, name, label, about, sizeof(about), &lo, &hi), kAudioOk);
  EXPECT_STREQ(name, "balance");
  EXPECT_STREQ(label, "units");
  EXPECT_STREQ(about, "how far");
  EXPECT_FLOAT_EQ(lo, -1.0f);
  EXPECT_FLOAT_EQ(hi, 1.0f);
  ASSERT_EQ(unit->GetParameterInfo(1, name, label, about, sizeof(about), &lo, &hi), kAudioOk);
  // The stored name has no terminator, so the node has to stop after sixteen characters and add
  // one.
  EXPECT_STREQ(name, "sixteen chars ab");
  // The null description of this entry comes back as an empty string.
  EXPECT_STREQ(about, "");
  EXPECT_EQ(unit->GetParameterInfo(2, name, label, about, sizeof(about), &lo, &hi), kAudioInvalidArgument);
}

TEST_F(DspUnitTest, DefaultsAreClampedExceptTheFrequency) {
  DspNode* unit = MakeUnit();
  float frequency = 0.0f, volume = 0.0f, pan = 0.0f;
  int32_t priority = 0;
  ASSERT_EQ(unit->GetDefaults(&frequency, &volume, &pan, &priority), kAudioOk);
  EXPECT_FLOAT_EQ(frequency, kDspDefaultFrequency);
  EXPECT_FLOAT_EQ(volume, 1.0f);
  EXPECT_EQ(priority, 128);
  // Each value but the frequency lies outside its range: volume 1.5 becomes 1, pan -4 becomes the
  // lowest pan and priority 300 becomes 256. The second call tries the other ends, where volume
  // and priority stop at 0 and pan at 1.
  ASSERT_EQ(unit->SetDefaults(96000.5f, 1.5f, -4.0f, 300), kAudioOk);
  ASSERT_EQ(unit->GetDefaults(&frequency, &volume, &pan, &priority), kAudioOk);
  EXPECT_FLOAT_EQ(frequency, 96000.5f);
  EXPECT_FLOAT_EQ(volume, 1.0f);
  EXPECT_FLOAT_EQ(pan, kDspPanLowest);
  EXPECT_EQ(priority, 256);
  ASSERT_EQ(unit->SetDefaults(22050.0f, -0.5f, 3.0f, -2), kAudioOk);
  ASSERT_EQ(unit->GetDefaults(&frequency, &volume, &pan, &priority), kAudioOk);
  EXPECT_FLOAT_EQ(volume, 0.0f);
  EXPECT_FLOAT_EQ(pan, 1.0f);
  EXPECT_EQ(priority, 0);
  uint32_t aux = 0;
  ASSERT_EQ(unit->SetAuxValue(0xABCD1234u), kAudioOk);
  ASSERT_EQ(unit->GetAuxValue(&aux), kAudioOk);
  EXPECT_EQ(aux, 0xABCD1234u);
}

TEST_F(DspUnitTest, SetPositionTellsEveryUpstreamUnitOnceBeforeTheNodeItself) {
  std::vector<std::pair<DspNode*, uint32_t>> seen;
  gPositions = &seen;
  DspNode* r = Make();
  DspNode* a = Make();
  DspNode* b = Make();
  DspNode* shared = Make();
  for (DspNode* n : {r, a, b, shared}) n->description.setPosition = &LogPosition;
  ASSERT_EQ(r->Connect(a, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(r->Connect(b, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(a->Connect(shared, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(b->Connect(shared, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(r->SetPosition(4410, true), kAudioOk);
  using P = std::pair<DspNode*, uint32_t>;
  // Inputs are told before their readers. The walk goes through a to shared first, then tells a; b
  // finds shared already told, and r comes last.
  EXPECT_EQ(seen, (std::vector<P>{{shared, 4410}, {a, 4410}, {b, 4410}, {r, 4410}}));
  seen.clear();
  // With false the call stays at the node itself, and nothing upstream hears of it.
  ASSERT_EQ(r->SetPosition(7, false), kAudioOk);
  EXPECT_EQ(seen, (std::vector<P>{{r, 7}}));
  gPositions = nullptr;
}

// The code of channel i from the ten meter bytes.
uint32_t PeakCode(const DspNode* node, int32_t channel) {
  uint32_t code = 0;
  for (int32_t bit = 0; bit < 5; ++bit) {
    // The bits run from the end of the array towards its start, five for each channel. Channel 3
    // has bits 15 to 19: bit 15 is the top bit of byte 8, and bits 16 to 19 are the low bits of
    // byte 7.
    const int32_t k = 5 * channel + bit;
    if (node->peakCodes[9 - k / 8] & (1u << (k % 8))) code |= 1u << bit;
  }
  return code;
}

TEST_F(DspUnitTest, MeasurePeaksPacksFiveBitCodesPerChannel) {
  DspNode* node = Make();
  DspNode* other = Make();
  // Four channels, three frames; peaks 1.0 (negative), silence, 0.1, 0.0005.
  const float block[] = {0.2f, 0.0f, 0.05f, 0.0f, -1.0f, 0.0f, -0.1f, 0.0005f, 0.5f, 0.0f, 0.0f, 0.0f};
  ASSERT_EQ(node->MeasurePeaks(block, 3, 4, nullptr), kAudioOk);
  EXPECT_EQ(node->peakChannels, 4);
  // The samples of channel 0 are 0.2, -1.0 and 0.5. The peak is taken by magnitude, so the
  // negative one decides and gives the highest code.
  EXPECT_EQ(PeakCode(node, 0), 31u);
  EXPECT_EQ(PeakCode(node, 1), 0u);
  EXPECT_EQ(PeakCode(node, 2), 20u);  // -20 dB: (61 - 20) / 2
  EXPECT_EQ(PeakCode(node, 3), 0u);   // below the floor
  // Channel 0's code sits in the last byte's low bits.
  EXPECT_EQ(node->peakCodes[9] & 0x1F, 31);
  // Sixteen channels fill the ten bytes; the target gets them.
  std::vector<float> loud(16 * 2, 1.0f);
  // With a target given, the codes and the channel count are written to that node. Sixteen
  // channels of five bits make 80 bits, exactly the ten bytes.
  ASSERT_EQ(node->MeasurePeaks(loud.data(), 2, 16, other), kAudioOk);
  for (uint8_t byte : other->peakCodes) EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(other->peakChannels, 16);
  // Seventeen channels would need 85 bits, more than the meter holds.
  EXPECT_EQ(node->MeasurePeaks(loud.data(), 2, 17, nullptr), kAudioInvalidArgument);
  // A null block clears the meter, so no old peaks stay on show.
  ASSERT_EQ(node->MeasurePeaks(nullptr, 2, 4, nullptr), kAudioOk);
  EXPECT_EQ(node->peakChannels, 0);
  for (uint8_t byte : node->peakCodes) EXPECT_EQ(byte, 0);
}

// ---------------------------------------------------------------- deferred edits

TEST_F(DspGraphTest, EveryEditKindQueuedFromAnotherThreadRunsInQueueOrderOnFlush) {
  DspNode* r = Make();
  DspNode* a = Make();
  DspNode* b = Make();
  DspNode* c = Make();
  DspNode* u = Make();
  DspNode* after = Make();
  DspNode* hooked = Make();
  DspNode* freed = Make();
  DspNode* freedInput = Make();
  int hookRuns = 0;
  hooked->description.userData = &hookRuns;
  hooked->description.applyDeferred = &CountingHook;
  ASSERT_EQ(freed->Connect(freedInput, false, nullptr, nullptr, true), kAudioOk);
  // Filled in when the queued request runs, not when it is queued, so the variable has to stay
  // alive until the flush.
  DspConnection* ca = nullptr;
  // The requests are queued on a thread of their own, which is joined before anything is checked.
  // The number after each line is the kind of the request.
  std::thread editor([&] {
    EXPECT_EQ(r->QueueAddInput(a, false, nullptr, &ca), kAudioOk);           // 0
    EXPECT_EQ(r->QueueAddInput(b, true, nullptr, nullptr), kAudioOk);        // 1
    // Queueing succeeds because the loop check runs at the flush. The caller learns of the refusal
    // only through the loop event.
    EXPECT_EQ(r->QueueAddInput(r, true, nullptr, nullptr), kAudioOk);        // 1, a loop: refused
    EXPECT_EQ(b->QueueAddInput(c, false, nullptr, nullptr), kAudioOk);       // 0
    EXPECT_EQ(r->QueueDisconnectFrom(a, nullptr), kAudioOk);                 // 2
    EXPECT_EQ(b->QueueDisconnectAll(true, false), kAudioOk);                 // 3
    EXPECT_EQ(r->QueueAddInput(c, false, nullptr, nullptr), kAudioOk);       // 0
    EXPECT_EQ(c->QueueInsertAfter(after, 0), kAudioOk);                      // 9
    EXPECT_EQ(r->QueueInsert(u, 0, false, nullptr), kAudioOk);               // 6
    EXPECT_EQ(graph.Queue(hooked, nullptr, nullptr, kDspEditRunHook, 0), kAudioOk);  // 8
    EXPECT_EQ(freed->Release(true), kAudioOk);                               // 10
    EXPECT_EQ(a->QueueDisconnectAll(false, true), kAudioOk);                 // 4 (nothing left)
    EXPECT_EQ(after->QueueDisconnectAll(true, true), kAudioOk);              // 5
  });
  editor.join();
  EXPECT_EQ(graph.CountPending(), 13);
  // These marks are set while the request is still waiting. A node with a pending disconnect is
  // already left out of a pull, well before its links are gone.
  EXPECT_NE(a->flags & kDspNodeDisconnectPending, 0u);
  EXPECT_NE(u->flags & kDspNodeChainUnit, 0u);
  EXPECT_EQ(r->inputCount, 0);  // nothing ran yet
  events.clear();
  ASSERT_EQ(graph.Flush(true, nullptr), kAudioOk);
  EXPECT_EQ(graph.CountPending(), 0);
  // All requests are back on the free list, including the one whose link was refused.
  EXPECT_EQ(graph.CountFree(), kDspGraphRequests);
  // The pointer was filled in when r took a as its input, but a later request in the same flush
  // cut that link again. It may be compared with null and not used.
  ASSERT_NE(ca, nullptr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kDspGraphEventLoop);
  // r read a and b, let go of a, then read c; kind 3 cut c from b; after
  // went between c and r, u in at slot 0 above b; kind 5 then cut after
  // from both sides.
  EXPECT_EQ(InputsOf(r), (V{u}));
  EXPECT_EQ(c->outputCount, 0);
  EXPECT_EQ(InputsOf(u), (V{b}));
  EXPECT_EQ(InputsOf(b), V{});
  EXPECT_EQ(after->inputCount + after->outputCount, 0);
  // Queueing had set the chain mark; after the flush the unit is active as well, so a pull will
  // read it.
  EXPECT_EQ(u->flags & (kDspNodeChainUnit | kDspNodeActive), kDspNodeChainUnit | kDspNodeActive);
  EXPECT_EQ(a->flags & kDspNodeDisconnectPending, 0u);
  EXPECT_EQ(after->flags & kDspNodeDisconnectPending, 0u);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(freed->inputCount, 0);
  EXPECT_EQ(freedInput->outputCount, 0);
}

TEST_F(DspGraphTest, FlushForANodeRunsOnlyWhenARequestConcernsIt) {
  DspNode* r = Make();
  DspNode* a = Make();
  DspNode* bystander = Make();
  ASSERT_EQ(r->QueueAddInput(a, false, nullptr, nullptr), kAudioOk);
  // The pending request names r and a. A flush on behalf of an unrelated node must leave it
  // waiting, while one for a runs it.
  ASSERT_EQ(graph.Flush(true, bystander), kAudioOk);
  EXPECT_EQ(graph.CountPending(), 1);
  ASSERT_EQ(graph.Flush(true, a), kAudioOk);
  EXPECT_EQ(graph.CountPending(), 0);
  EXPECT_EQ(InputsOf(r), (V{a}));
  // A disconnect-all request concerns the nodes linked to its node.
  ASSERT_EQ(r->QueueDisconnectAll(true, false), kAudioOk);
  // The new request names r alone, but it would cut the link to a. It therefore concerns a as
  // well, and still not the bystander.
  ASSERT_EQ(graph.Flush(true, bystander), kAudioOk);
  EXPECT_EQ(graph.CountPending(), 1);
  int32_t count = -1;
  ASSERT_EQ(a->GetNumOutputs(&count, true), kAudioOk);  // flushes for a
  EXPECT_EQ(count, 0);
  EXPECT_EQ(graph.CountPending(), 0);
}

TEST_F(DspGraphTest, AFullFreeListFlushesBeforeQueueing) {
  DspNode* hooked = Make();
  int hookRuns = 0;
  hooked->description.userData = &hookRuns;
  hooked->description.applyDeferred = &CountingHook;
  for (int i = 0; i < kDspGraphRequests; ++i)
    ASSERT_EQ(graph.Queue(hooked, nullptr, nullptr, kDspEditRunHook, 0), kAudioOk);
  EXPECT_EQ(graph.CountFree(), 0);
  EXPECT_EQ(hookRuns, 0);
  // No free request is left, so the graph first runs all the waiting ones and then queues this
  // one. That gives kDspGraphRequests hook runs and one request pending.
  ASSERT_EQ(graph.Queue(hooked, nullptr, nullptr, kDspEditRunHook, 0), kAudioOk);
  EXPECT_EQ(hookRuns, kDspGraphRequests);
  EXPECT_EQ(graph.CountPending(), 1);
}

// Tells the hook which graph to flush. It is set for the length of one test only.
DspGraph* gReentered = nullptr;
AudioResult FlushAgain(DspNode* node) {
  ++*static_cast<int*>(node->description.userData);
  return gReentered->Flush(true, nullptr);
}

TEST_F(DspGraphTest, AFlushStartedInsideAFlushDoesNothing) {
  DspNode* hooked = Make();
  DspNode* r = Make();
  DspNode* a = Make();
  int hookRuns = 0;
  hooked->description.userData = &hookRuns;
  hooked->description.applyDeferred = &FlushAgain;
  gReentered = &graph;
  // The hook is queued ahead of the new input, so that request is still waiting when the inner
  // flush starts. The inner flush must leave it to the outer one, and the hook must not run a
  // second time.
  ASSERT_EQ(graph.Queue(hooked, nullptr, nullptr, kDspEditRunHook, 0), kAudioOk);
  ASSERT_EQ(r->QueueAddInput(a, false, nullptr, nullptr), kAudioOk);
  ASSERT_EQ(graph.Flush(true, nullptr), kAudioOk);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(InputsOf(r), (V{a}));
  EXPECT_EQ(graph.CountPending(), 0);
  gReentered = nullptr;
}

TEST_F(DspGraphTest, ConcurrentEditorsAndAMixerThreadKeepTheLockOrder) {
  // The head is placed at depth 0, so the links that come and go below it also move nodes in and
  // out of a level while the mixer thread runs.
  DspNode* head = Make();
  ASSERT_EQ(head->SetDepth(0), kAudioOk);
  // Editor t queues its edits for source t and makes direct ones with source t + 2. No two editors
  // share a source, so each call can be expected to succeed whatever the other thread does.
  std::vector<DspNode*> sources;
  for (int i = 0; i < 4; ++i) sources.push_back(Make());
  const int kRounds = 200;
  // Plays the mixer's part: it holds the mixer lock while it flushes and stamps. If an editor took
  // the same locks in the opposite order, the test would hang instead of failing a check.
  std::thread mixer([&] {
    for (int i = 0; i < kRounds * 2; ++i) {
      mixerLock.Enter();
      // The lock is already held here, and the call passes false where the flushes made without it
      // pass true.
      graph.Flush(false, nullptr);
      head->SetTickStamp(static_cast<uint32_t>(i));
      mixerLock.Leave();
    }
  });
  std::vector<std::thread> editors;
  for (int t = 0; t < 2; ++t) {
    editors.emplace_back([&, t] {
      DspNode* mine = sources[static_cast<size_t>(t)];
      DspNode* direct = sources[static_cast<size_t>(t + 2)];
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(head->QueueAddInput(mine, true, nullptr, nullptr), kAudioOk);
        EXPECT_EQ(head->QueueDisconnectFrom(mine, nullptr), kAudioOk);
        EXPECT_EQ(head->Connect(direct, true, nullptr, nullptr, true), kAudioOk);
        int32_t count = 0;
        // Asking for the count with true runs pending requests on the editor's thread as well, so
        // flushes start from both sides.
        EXPECT_EQ(head->GetNumInputs(&count, true), kAudioOk);
        EXPECT_EQ(head->Disconnect(direct, nullptr, true), kAudioOk);
      }
    });
  }
  for (std::thread& e : editors) e.join();
  mixer.join();
  // Requests from the last rounds may still be waiting after the threads have ended. Only after
  // this flush do the counts have to be zero.
  ASSERT_EQ(graph.Flush(true, nullptr), kAudioOk);
  EXPECT_EQ(head->inputCount, 0);
  EXPECT_EQ(pool.GetUsedCount(), 0);
}

// ---------------------------------------------------------------- the pull

// What a test unit saw and what it writes: a source writes base + frame +
// 100 x channel, a gain unit (gain != 0) writes gain x its input.
struct UnitProbe {
  float base = 0.0f;
  float gain = 0.0f;
  int reads = 0;
  // Stays set once any read has been given the same block for input and output.
  bool sawAlias = false;
  // Speaks for the latest read alone, as lastInput does.
  bool inputWasZero = true;
  int32_t channels = 0;
  std::vector<float> lastInput;
};

AudioResult ProbeRead(DspNode* node, float* in, float* out, uint32_t length, int32_t inChannels,
                      int32_t outChannels) {
  UnitProbe* p = static_cast<UnitProbe*>(node->description.userData);
  ++p->reads;
  p->sawAlias = p->sawAlias || in == out;
  p->channels = outChannels;
  // The input is copied before any output is written, so the record would be right even if both
  // were the same block.
  p->lastInput.assign(in, in + static_cast<size_t>(length) * static_cast<size_t>(inChannels));
  p->inputWasZero = true;
  for (float v : p->lastInput) p->inputWasZero = p->inputWasZero && v == 0.0f;
  for (uint32_t f = 0; f < length; ++f)
    for (int32_t c = 0; c < outChannels; ++c) {
      const size_t i = static_cast<size_t>(f) * static_cast<size_t>(outChannels) + static_cast<size_t>(c);
      // The gain branch uses one index for both blocks, so it is right only when the input has as
      // many channels as the output.
      out[i] = p->gain != 0.0f ? p->gain * in[i] : p->base + static_cast<float>(f) + 100.0f * static_cast<float>(c);
    }
  return kAudioOk;
}

class DspPullTest : public DspGraphTest {
 protected:
  // A channel count of 0 lets the unit follow the mix, and any other count is fixed. The active
  // mark is needed, because inactive inputs are not read.
  DspNode* MakeUnit(UnitProbe* probe, int32_t channels = 0) {
    DspNode* node = Make();
    node->description.read = &ProbeRead;
    node->description.userData = probe;
    node->description.channels = channels;
    node->flags |= kDspNodeActive;
    return node;
  }
  // A node without a read callback: it hands on the mix of its inputs unchanged.
  DspNode* MakePlain() {
    DspNode* node = Make();
    node->flags |= kDspNodeActive;
    return node;
  }
  // The same formula as the source branch of ProbeRead; the two have to change together.
  static float SourceSample(const UnitProbe& p, uint32_t frame, int32_t channel) {
    return p.base + static_cast<float>(frame) + 100.0f * static_cast<float>(channel);
  }
};

TEST_F(DspPullTest, ANodeReadTwiceInOneTickReturnsItsCachedBlock) {
  UnitProbe source;
  source.base = 3.0f;
  DspNode* head = MakePlain();
  DspNode* left = MakePlain();
  DspNode* right = MakePlain();
  DspNode* shared = MakeUnit(&source);
  ASSERT_EQ(head->SetDepth(0), kAudioOk);
  ASSERT_EQ(head->Connect(left, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(head->Connect(right, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(left->Connect(shared, false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(right->Connect(shared, false, nullptr, nullptr, true), kAudioOk);
  // A new tick number makes the cached block stale, so the source is read once per tick although
  // two nodes ask for it.
  for (uint32_t tick = 1; tick <= 2; ++tick) {
    float* block = nullptr;
    int32_t channels = 0;
    uint32_t frames = 300;
    ASSERT_EQ(head->ReadAndMixInputs(&block, &channels, &frames, 2, 2, tick), kAudioOk);
    EXPECT_EQ(source.reads, static_cast<int>(tick));
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(frames, 300u);
    ASSERT_NE(block, nullptr);
    // The block arrives through left and through right, and the head adds them. Frame 37 of
    // channel 1 is 3 + 37 + 100 = 140, so the head shows 280.
    for (uint32_t f = 0; f < frames; f += 37)
      for (int32_t c = 0; c < 2; ++c) EXPECT_FLOAT_EQ(block[f * 2 + static_cast<uint32_t>(c)], 2.0f * SourceSample(source, f, c));
    // Read once more in the same tick: the cached block, no new read.
    float* again = nullptr;
    // With the same tick the node returns the block it already has, in its own buffer.
    ASSERT_EQ(shared->ReadAndMixInputs(&again, &channels, &frames, 2, 2, tick), kAudioOk);
    EXPECT_EQ(again, shared->currentBuffer);
    EXPECT_EQ(source.reads, static_cast<int>(tick));
  }
}

TEST_F(DspPullTest, InactiveSkippedAndDisconnectPendingInputsAreNotRead) {
  struct Case {
    const char* name;
    uint32_t clear;
    uint32_t set;
  } cases[] = {{"inactive", kDspNodeActive, 0}, {"skip", 0, kDspNodeSkip}, {"pending", 0, kDspNodeDisconnectPending}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    UnitProbe probe;
    DspNode* reader = MakePlain();
    DspNode* input = MakeUnit(&probe);
    ASSERT_EQ(reader->SetDepth(0), kAudioOk);
    ASSERT_EQ(reader->Connect(input, false, nullptr, nullptr, true), kAudioOk);
    // Each case changes one mark on an otherwise readable input, so that mark alone has to keep it
    // from being read.
    input->flags = (input->flags & ~k.clear) | k.set;
    // An impossible address, so the null check below passes only if the call really writes null.
    float* block = reinterpret_cast<float*>(1);
    int32_t channels = -1;
    uint32_t frames = 64;
    ASSERT_EQ(reader->ReadAndMixInputs(&block, &channels, &frames, 2, 2, 5), kAudioOk);
    EXPECT_EQ(probe.reads, 0);
    EXPECT_EQ(block, nullptr);
    // With its one input left out, the reader has no signal either, and both nodes are marked
    // idle.
    EXPECT_NE(reader->flags & kDspNodeIdle, 0u);
    EXPECT_NE(input->flags & kDspNodeIdle, 0u);
  }
}

TEST_F(DspPullTest, TheUnitReadsACopyWhenItsInputsWereMixedIntoItsOwnBlock) {
  UnitProbe a, b, gain;
  a.base = 1.0f;
  b.base = 10.0f;
  gain.gain = 0.5f;
  DspNode* unit = MakeUnit(&gain);
  ASSERT_EQ(unit->SetDepth(0), kAudioOk);
  // Two inputs force a real mix into the unit's own block. That block also takes the output, so
  // the unit has to be given a copy, or it would write over samples it has yet to read.
  ASSERT_EQ(unit->Connect(MakeUnit(&a), false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(unit->Connect(MakeUnit(&b), false, nullptr, nullptr, true), kAudioOk);
  float* block = nullptr;
  int32_t channels = 0;
  uint32_t frames = 100;
  ASSERT_EQ(unit->ReadAndMixInputs(&block, &channels, &frames, 2, 2, 1), kAudioOk);
  EXPECT_FALSE(gain.sawAlias);
  ASSERT_EQ(block, unit->currentBuffer);
  ASSERT_EQ(channels, 2);
  for (uint32_t f = 0; f < frames; f += 11)
    for (int32_t c = 0; c < 2; ++c) {
      // For frame 11 of channel 0 the inputs are 1 + 11 = 12 and 10 + 11 = 21. The unit sees 33
      // and writes 16.5.
      const float sum = SourceSample(a, f, c) + SourceSample(b, f, c);
      EXPECT_FLOAT_EQ(gain.lastInput[f * 2 + static_cast<uint32_t>(c)], sum);
      EXPECT_FLOAT_EQ(block[f * 2 + static_cast<uint32_t>(c)], 0.5f * sum);
    }
  // A unit with no signal below it gets a cleared block, never its own.
  UnitProbe lonely;
  lonely.gain = 2.0f;
  DspNode* alone = MakeUnit(&lonely);
  ASSERT_EQ(alone->SetDepth(3), kAudioOk);
  ASSERT_EQ(alone->ReadAndMixInputs(&block, &channels, &frames, 2, 2, 1), kAudioOk);
  EXPECT_FALSE(lonely.sawAlias);
  EXPECT_TRUE(lonely.inputWasZero);
}

TEST_F(DspPullTest, ASinglePassThroughInputIsHandedOnWithoutACopy) {
  UnitProbe source;
  source.base = 2.0f;
  DspNode* reader = MakePlain();
  DspNode* input = MakeUnit(&source);
  ASSERT_EQ(reader->SetDepth(0), kAudioOk);
  DspConnection* c = nullptr;
  ASSERT_EQ(reader->Connect(input, false, nullptr, &c, true), kAudioOk);
  float* block = nullptr;
  int32_t channels = 0;
  uint32_t frames = 64;
  ASSERT_EQ(reader->ReadAndMixInputs(&block, &channels, &frames, 2, 2, 1), kAudioOk);
  // The connection changes nothing and there is no second input to add, so the reader returns the
  // input's block. Callers must not assume that the block they get belongs to the node they asked.
  EXPECT_EQ(block, input->currentBuffer);
  EXPECT_NE(block, reader->currentBuffer);
  // A scale below 1 mixes into the reader's own block.
  ASSERT_EQ(c->SetScale(0.5f), kAudioOk);
  // Ends the ramp towards the new scale at once, so the whole next block is at 0.5. Frame 10 of
  // channel 1 is 2 + 10 + 100 = 112 and comes out as 56.
  c->FinishRamp();
  // The tick moves on to 2; with the old one the nodes could answer from their cached blocks.
  ASSERT_EQ(reader->ReadAndMixInputs(&block, &channels, &frames, 2, 2, 2), kAudioOk);
  EXPECT_EQ(block, reader->currentBuffer);
  EXPECT_FLOAT_EQ(block[2 * 10 + 1], 0.5f * SourceSample(source, 10, 1));
}

TEST_F(DspPullTest, AFixedChannelUnitGetsAClearedInputOfItsOwnCount) {
  UnitProbe source, fixed;
  source.base = 7.0f;
  DspNode* unit = MakeUnit(&fixed, 1);
  DspNode* input = MakeUnit(&source);
  ASSERT_EQ(unit->SetDepth(0), kAudioOk);
  ASSERT_EQ(unit->Connect(input, false, nullptr, nullptr, true), kAudioOk);
  float* block = nullptr;
  int32_t channels = 0;
  uint32_t frames = 50;
  ASSERT_EQ(unit->ReadAndMixInputs(&block, &channels, &frames, 2, 2, 1), kAudioOk);
  // The input is still pulled, although its signal does not reach the unit. The unit sees zeros,
  // laid out for its own single channel: 50 frames make 50 floats.
  EXPECT_EQ(source.reads, 1);
  EXPECT_EQ(fixed.channels, 1);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(fixed.lastInput.size(), 50u);
  EXPECT_TRUE(fixed.inputWasZero);
  EXPECT_FALSE(fixed.sawAlias);
}

TEST_F(DspPullTest, FrameCountsAreCutToTheBlockAndChannelCountsBeyondTheBuffersRefused) {
  UnitProbe source;
  DspNode* node = MakeUnit(&source);
  ASSERT_EQ(node->SetDepth(0), kAudioOk);
  float* block = nullptr;
  int32_t channels = 0;
  uint32_t frames = 5000;
  ASSERT_EQ(node->ReadAndMixInputs(&block, &channels, &frames, 2, 2, 1), kAudioOk);
  // The frame count goes in and out. The graph was built for blocks of 480, so a caller has to use
  // the returned number and not the one it asked for.
  EXPECT_EQ(frames, 480u);
  // The buffers are sized for six input channels, so a seventh would not fit.
  EXPECT_EQ(node->ReadAndMixInputs(&block, &channels, &frames, 2, 7, 2), kAudioInvalidArgument);
  EXPECT_EQ(node->ReadAndMixInputs(&block, &channels, &frames, 2, 0, 2), kAudioInvalidArgument);
}

TEST_F(DspPullTest, InputsLinkedBelowTheDeepestLevelAreNotPulled) {
  // 127 plain nodes below the top reach the deepest level; a source linked
  // one further is left unread, so the pull never nests deeper than that.
  std::vector<DspNode*> chain{MakePlain()};
  ASSERT_EQ(chain[0]->SetDepth(0), kAudioOk);
  for (int i = 1; i < kDspGraphDepths; ++i) {
    chain.push_back(MakePlain());
    ASSERT_EQ(chain[static_cast<size_t>(i - 1)]->Connect(chain.back(), false, nullptr, nullptr, true), kAudioOk);
  }
  UnitProbe deep, reachable;
  // This source would be at depth 128 and is linked without being placed. The one below chain[126]
  // gets depth 127, the deepest allowed, and is read.
  ASSERT_EQ(chain.back()->Connect(MakeUnit(&deep), false, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(chain[126]->Connect(MakeUnit(&reachable), false, nullptr, nullptr, true), kAudioOk);
  float* block = nullptr;
  int32_t channels = 0;
  uint32_t frames = 32;
  ASSERT_EQ(chain[0]->ReadAndMixInputs(&block, &channels, &frames, 2, 2, 1), kAudioOk);
  EXPECT_EQ(deep.reads, 0);
  EXPECT_EQ(reachable.reads, 1);
}

TEST_F(DspPullTest, TheHistoryRingKeeps16384FramesAndWraps) {
  UnitProbe source;
  DspNode* node = MakeUnit(&source);
  ASSERT_EQ(node->SetDepth(0), kAudioOk);
  ASSERT_EQ(node->SetHistory(true), kAudioOk);
  const uint32_t kBlocks = 35;  // 16800 frames of 480
  for (uint32_t i = 0; i < kBlocks; ++i) {
    // Each block has its own thousand, so a sample in the ring tells which block and frame it came
    // from.
    source.base = 1000.0f * static_cast<float>(i);
    float* block = nullptr;
    int32_t channels = 0;
    uint32_t frames = 480;
    ASSERT_EQ(node->ReadAndMixInputs(&block, &channels, &frames, 2, 2, i + 1), kAudioOk);
  }
  // 35 blocks are 16800 frames, 416 more than the ring's 16384. The next write goes to frame 416,
  // and frames 0 to 415 have been overwritten.
  EXPECT_EQ(node->historyWrite, (kBlocks * 480) % kDspHistoryFrames);
  // Frame 16384 of the stream (block 34, frame 64) landed on ring frame 0;
  // ring frame 416 still holds stream frame 416 (block 0, frame 416).
  EXPECT_FLOAT_EQ(node->history[0], 34000.0f + 64.0f);
  EXPECT_FLOAT_EQ(node->history[1], 34000.0f + 64.0f + 100.0f);
  EXPECT_FLOAT_EQ(node->history[416 * 2], 416.0f);
  // Block 34 starts at stream frame 16320, so its frame 63 is stream frame 16383 and fills the
  // last place before the wrap.
  EXPECT_FLOAT_EQ(node->history[16383 * 2 + 1], 34000.0f + 63.0f + 100.0f);  // stream frame 16383
  ASSERT_EQ(node->SetHistory(false), kAudioOk);
  EXPECT_EQ(node->history, nullptr);
}

}  // namespace
}  // namespace orrery::dsp_graph_tests
