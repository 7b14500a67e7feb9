// State-machine evaluation: blend-tree weights (linear, planar, direct,
// nested), transition conditions of every kind, exit times, interruption
// rules and the cross-fade, on tables of cases with expected weights.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/RigGraphBuilder.h"
#include "animation/RigTestAllocator.h"
#include "animation/rig/StateMachine.h"

namespace orrery::rig_state_machine_tests {
namespace {

using Spec = GraphBuilder::NodeSpec;

// Table entries and conditions both name a parameter by this hash, so each test must go through it
// on both sides for a lookup to match.
uint32_t Id(const char* name) { return NameCrc32(name); }
// The index counts within the parameter's own value type, not within the table, so a bool and an
// int may both have index 0. The hash is cast because the entry stores it as a signed number.
ParameterEntry Entry(const char* name, int32_t type, int32_t index) {
  return {static_cast<int32_t>(Id(name)), 0, type, index};
}

// ---------------------------------------------------------------------------
// One-dimensional weights

struct WeightCase {
  std::string name;
  std::vector<float> thresholds;
  float x;
  // One weight per threshold, in the same order; the test indexes it by child without checking its
  // length.
  std::vector<float> expected;
};

class RigBlendTreeWeight : public ::testing::TestWithParam<WeightCase> {};

TEST_P(RigBlendTreeWeight, GivesTheExpectedWeightsSummingToOne) {
  const WeightCase& c = GetParam();
  const uint32_t n = static_cast<uint32_t>(c.thresholds.size());
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    // Each child's weight is computed on its own from the whole threshold array, so nothing
    // normalises the results afterwards. The sum check below is what shows that the separate calls
    // agree with each other.
    const float w = BlendTreeWeight(c.thresholds.data(), n, i, c.x);
    EXPECT_TRUE(std::isfinite(w));
    EXPECT_NEAR(w, c.expected[i], 1e-6) << "child " << i;
    sum += w;
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6);
}

// Between two thresholds the weight is split linearly: with {-1, 0, 2} and x = 1, x lies halfway
// from 0 to 2, so both get 0.5. Where thresholds are equal, the last of them wins at their exact
// value, the first shares with the lower neighbour and the last with the upper one. A single child
// gets 1 wherever x lies.
INSTANTIATE_TEST_SUITE_P(
    Cases, RigBlendTreeWeight,
    ::testing::Values(WeightCase{"QuarterWay", {0, 1}, 0.25f, {0.75f, 0.25f}},
                      WeightCase{"AtFirst", {0, 1}, 0.0f, {1, 0}},
                      WeightCase{"AtLast", {0, 1}, 1.0f, {0, 1}},
                      WeightCase{"ThreeChildrenMiddle", {-1, 0, 2}, 1.0f, {0, 0.5f, 0.5f}},
                      WeightCase{"EqualPairAtTheirValue", {0, 1, 1, 2}, 1.0f, {0, 0, 1, 0}},
                      WeightCase{"EqualPairBelow", {0, 1, 1, 2}, 0.5f, {0.5f, 0.5f, 0, 0}},
                      WeightCase{"EqualPairAbove", {0, 1, 1, 2}, 1.5f, {0, 0, 0.5f, 0.5f}},
                      WeightCase{"AllEqual", {1, 1, 1}, 1.0f, {0, 0, 1}},
                      WeightCase{"SingleChild", {3}, 7.0f, {1}}),
    [](const ::testing::TestParamInfo<WeightCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Trees

struct RigBlendTreeEvaluate : ::testing::Test {
  // The builder must stay declared before the table, whose initialiser uses it.
  GraphBuilder g;
  RecordingRigAllocator allocator;
  // The output points straight into this vector, so it must not be resized once SetUp has run.
  std::vector<BlendOutputEntry> entries = std::vector<BlendOutputEntry>(8);
  BlendOutput output;
  // Scratch space for the evaluation, passed as a bare pointer with no size. The largest tree here
  // has six nodes; raise the 16 before adding a tree that has more.
  std::vector<float> nodeWeights = std::vector<float>(16);
  // The indices 0 to 4 are the positions that Set writes, so the two must change together.
  ParameterTable* table = g.Table({Entry("x", kParameterFloat, 0), Entry("y", kParameterFloat, 1),
                                   Entry("a", kParameterFloat, 2), Entry("b", kParameterFloat, 3),
                                   Entry("c", kParameterFloat, 4)});
  ParameterValueSet* values = nullptr;

  void SetUp() override {
    output.entries = entries.data();
    output.capacity = 8;
    values = ParameterValueSetCreate(table, allocator);
  }
  void TearDown() override { ParameterValueSetFree(values, allocator); }
  // All five values are written each time, so a parameter left out of the call goes back to 0 and
  // does not keep its value from the previous case.
  void Set(float x, float y = 0, float a = 0, float b = 0, float c = 0) {
    float* f = values->floats.Data();
    f[0] = x, f[1] = y, f[2] = a, f[3] = b, f[4] = c;
  }
  // The weight the output gives each clip (0 when absent).
  float WeightOf(int32_t clip) const {
    float w = 0.0f;
    // A clip of -1 ends the list early; a full list has no such mark, hence the capacity test as
    // well. Weights are added up because a clip may be listed more than once.
    for (uint32_t e = 0; e < output.capacity && output.entries[e].clip != -1; ++e) {
      if (output.entries[e].clip == clip) w += output.entries[e].weight;
    }
    return w;
  }
  // Tests evaluate repeatedly into the same output and rely on each call replacing the earlier
  // entries and duration.
  void Evaluate(const BlendTreeConstant& tree) { BlendTreeEvaluate(tree, values, output, nodeWeights.data()); }
};

TEST_F(RigBlendTreeEvaluate, LinearTreeWeightsClipsAndAccumulatesDuration) {
  // Child numbers are positions in this node list, with the root at 0. Clip 11 has a negative
  // duration: it counts as 3 seconds in the blend and marks the clip as reversed.
  BlendTreeConstant* tree = g.Tree({GraphBuilder::Inner(kBlendNodeLinear, Id("x"), {1, 2, 3}, {0, 0.5f, 1}),
                                    GraphBuilder::Leaf(10, 2.0f), GraphBuilder::Leaf(11, -3.0f),
                                    GraphBuilder::Leaf(12, 4.0f)},
                                   table);
  // The duration is the weighted sum of the absolute clip durations: x = 0.75 lies halfway between
  // 0.5 and 1, giving 0.5 x 3 + 0.5 x 4 = 3.5. Values outside the thresholds, such as 2 and -5,
  // give the end child the full weight.
  struct Case {
    float x, w10, w11, w12, duration;
  } cases[] = {{0.75f, 0, 0.5f, 0.5f, 3.5f}, {0.0f, 1, 0, 0, 2}, {0.25f, 0.5f, 0.5f, 0, 2.5f},
               {2.0f, 0, 0, 1, 4},           {-5.0f, 1, 0, 0, 2}};
  for (const Case& c : cases) {
    Set(c.x);
    Evaluate(*tree);
    EXPECT_NEAR(WeightOf(10), c.w10, 1e-6) << c.x;
    EXPECT_NEAR(WeightOf(11), c.w11, 1e-6) << c.x;
    EXPECT_NEAR(WeightOf(12), c.w12, 1e-6) << c.x;
    EXPECT_NEAR(output.duration, c.duration, 1e-5) << c.x;
  }
  // Exactly on the middle threshold only clip 11 has weight. It must then be the first entry with
  // the end mark right behind it, which shows that leaves of weight 0 are not written at all.
  Set(0.5f);
  Evaluate(*tree);
  ASSERT_EQ(output.entries[0].clip, 11);
  EXPECT_EQ(output.entries[0].reverse, 1);
  EXPECT_EQ(output.entries[1].clip, -1);
}

TEST_F(RigBlendTreeEvaluate, NestedTreesMultiplyWeights) {
  // Root by x over [inner by y over clips 1, 2] and clip 3.
  BlendTreeConstant* tree = g.Tree({GraphBuilder::Inner(kBlendNodeLinear, Id("x"), {1, 2}, {0, 1}),
                                    GraphBuilder::Inner(kBlendNodeLinear, Id("y"), {3, 4}, {0, 1}),
                                    GraphBuilder::Leaf(3, 1.0f), GraphBuilder::Leaf(1, 1.0f),
                                    GraphBuilder::Leaf(2, 1.0f)},
                                   table);
  // x = 0.25 gives the inner tree 0.75 and clip 3 the remaining 0.25. y = 0.5 then halves the
  // inner share, so clips 1 and 2 get 0.75 x 0.5 = 0.375 each.
  Set(0.25f, 0.5f);
  Evaluate(*tree);
  EXPECT_NEAR(WeightOf(1), 0.375f, 1e-6);
  EXPECT_NEAR(WeightOf(2), 0.375f, 1e-6);
  EXPECT_NEAR(WeightOf(3), 0.25f, 1e-6);
  // At most two neighbouring children of a linear node have weight at once; here those are the
  // inner tree with two clips and the leaf with one, so 3.
  EXPECT_EQ(BlendTreeClipCount(*tree), 3u);
}

TEST_F(RigBlendTreeEvaluate, PlanarTreeGivesGradientBandWeightsThatSumToOne) {
  // The ten numbers are x, y pairs, one per child: the centre, then right, left, up and down at
  // distance 1. Clips are numbered 0 to 4 in the same order, so the loop below can use one counter
  // for both the clip and its expected weight.
  BlendTreeConstant* tree =
      g.Tree({GraphBuilder::Inner(kBlendNodePlanar, Id("x"), {1, 2, 3, 4, 5}, {0, 0, 1, 0, -1, 0, 0, 1, 0, -1}, Id("y")),
              GraphBuilder::Leaf(0, 1), GraphBuilder::Leaf(1, 1), GraphBuilder::Leaf(2, 1), GraphBuilder::Leaf(3, 1),
              GraphBuilder::Leaf(4, 1)},
             table);
  // At (0, -0.25) the point is a quarter of the way from the centre to the lower child, giving
  // 0.75 and 0.25. At (5, 0), far beyond the right child, that child takes everything and nothing
  // is extrapolated.
  struct Case {
    float x, y;
    float w[5];
  } cases[] = {
      {0, 0, {1, 0, 0, 0, 0}},       {1, 0, {0, 1, 0, 0, 0}},         {0.5f, 0, {0.5f, 0.5f, 0, 0, 0}},
      {0, -0.25f, {0.75f, 0, 0, 0, 0.25f}}, {5, 0, {0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Set(c.x, c.y);
    Evaluate(*tree);
    float sum = 0;
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(WeightOf(k), c.w[k], 1e-5) << c.x << "," << c.y << " clip " << k;
      sum += WeightOf(k);
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5);
  }
  // Unlike a linear node, a planar one can give weight to all its children at once, so each of
  // them counts.
  EXPECT_EQ(BlendTreeClipCount(*tree), 5u);
}

TEST_F(RigBlendTreeEvaluate, PlanarTreesWithCoincidentPointsNeverDivideByZero) {
  // Two children at one position and a third: the pair's mutual band is
  // skipped; far away every band is 0 and the nearest child takes it all.
  BlendTreeConstant* tree = g.Tree({GraphBuilder::Inner(kBlendNodePlanar, Id("x"), {1, 2, 3}, {0, 0, 0, 0, 1, 0}, Id("y")),
                                    GraphBuilder::Leaf(0, 1), GraphBuilder::Leaf(1, 1), GraphBuilder::Leaf(2, 1)},
                                   table);
  // With y fixed at 2 none of the samples falls on a child. The checks leave open how the two
  // coincident children share their weight and demand only a finite total of 1.
  for (float x : {0.0f, 0.5f, 1.0f, -3.0f, 40.0f}) {
    Set(x, 2.0f);
    Evaluate(*tree);
    const float sum = WeightOf(0) + WeightOf(1) + WeightOf(2);
    // One NaN or infinite weight is enough to spoil the sum, so testing the sum covers all three
    // clips.
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_NEAR(sum, 1.0f, 1e-5) << x;
  }
}

TEST_F(RigBlendTreeEvaluate, DirectTreeTakesEachChildsOwnParameterClampedToZeroToOne) {
  // A direct node has no blend parameter and no thresholds; in their place it gets one parameter
  // hash per child, in child order.
  BlendTreeConstant* tree = g.Tree({GraphBuilder::Inner(kBlendNodeDirect, 0, {1, 2, 3}, {}, 0, {Id("a"), Id("b"), Id("c")}),
                                    GraphBuilder::Leaf(0, 2), GraphBuilder::Leaf(1, 2), GraphBuilder::Leaf(2, 2)},
                                   table);
  Set(0, 0, 0.3f, 1.5f, -1.0f);
  Evaluate(*tree);
  EXPECT_NEAR(WeightOf(0), 0.3f, 1e-6);
  EXPECT_NEAR(WeightOf(1), 1.0f, 1e-6);
  EXPECT_NEAR(WeightOf(2), 0.0f, 1e-6);
  // Direct weights are clamped one by one but not normalised: they add up to 1.3 here, and the
  // duration follows as 0.3 x 2 + 1 x 2 = 2.6.
  EXPECT_NEAR(output.duration, 2.6f, 1e-5);
  // All zero: no leaves, and the duration is 1, not 0.
  Set(0, 0, 0, 0, 0);
  Evaluate(*tree);
  EXPECT_EQ(output.entries[0].clip, -1);
  // A state's time advances by delta over duration, so a duration of 0 would make that division
  // blow up.
  EXPECT_EQ(output.duration, 1.0f);
  // The count is a bound taken from the tree's shape, so it stays 3 although no leaf has weight at
  // this moment.
  EXPECT_EQ(BlendTreeClipCount(*tree), 3u);
}

TEST_F(RigBlendTreeEvaluate, ClipCountsAndCapacity) {
  EXPECT_EQ(BlendTreeClipCount(*g.Tree({GraphBuilder::Leaf(4, 1)}, table)), 1u);
  // Three leaves but a count of 2, since a linear node blends no more than two neighbours at a
  // time.
  EXPECT_EQ(BlendTreeClipCount(*g.Tree({GraphBuilder::Inner(kBlendNodeLinear, Id("x"), {1, 2, 3}, {0, 1, 2}),
                                        GraphBuilder::Leaf(0, 1), GraphBuilder::Leaf(1, 1), GraphBuilder::Leaf(2, 1)},
                                       table)),
            2u);
  EXPECT_EQ(BlendTreeClipCount(*g.Tree({}, table)), 0u);
  BlendTreeConstant* empty = g.Tree({}, table);
  // A tree without nodes can still be evaluated and reports the same duration of 1 as a tree whose
  // weights are all 0.
  Evaluate(*empty);
  EXPECT_EQ(output.duration, 1.0f);
  StateGraphConstant* graph = g.New<StateGraphConstant>();
  // A graph with nothing filled in still reports room for two clips.
  EXPECT_EQ(StateGraphClipCapacity(*graph), 2u);
}

// ---------------------------------------------------------------------------
// Conditions

struct ConditionCase {
  std::string name;
  // A plain integer, so that cases can pass values that are no valid mode, such as 0 and 9.
  int32_t mode;
  const char* parameter;
  float threshold;
  bool expected;
};

class RigTransitionCondition : public ::testing::TestWithParam<ConditionCase> {
 protected:
  GraphBuilder g;
  RecordingRigAllocator allocator;
};

TEST_P(RigTransitionCondition, FiresAsTheModeAndParameterKindSay) {
  const ConditionCase& c = GetParam();
  // Two bools, and one each of the other kinds, so a case can aim any mode at a parameter of the
  // wrong kind. "absent" is deliberately not in the table.
  ParameterTable* table = g.Table({Entry("on", kParameterBool, 0), Entry("off", kParameterBool, 1),
                                   Entry("count", kParameterInt, 0), Entry("speed", kParameterFloat, 0),
                                   Entry("aim", kParameterVector, 0)});
  ParameterValueSet* values = ParameterValueSetCreate(table, allocator);
  // Only "on" is written. "off" keeps the value it was created with, which the cases need to be
  // false.
  values->bools.Data()[0] = 1;
  values->ints.Data()[0] = 3;
  values->floats.Data()[0] = 0.5f;
  // Every component is well above the threshold of 0, so the expected result of false can come
  // only from the parameter's kind, not from its value.
  values->vectors.Data()[0] = SimdFloat4(9, 9, 9, 9);
  TransitionConstant* t = g.Transition(0, 1.0f, {{c.mode, Id(c.parameter), c.threshold, 0.0f}});
  TransitionResult result;
  // The two numbers are the current and the previous state time, in that order. They matter only
  // to exit-time conditions, which these cases do not use.
  TransitionTest(*t, ConditionInput{values, 0.2f, 0.1f}, result, table);
  EXPECT_EQ(result.fired != 0, c.expected);
  ParameterValueSetFree(values, allocator);
}

// Greater and less are strict, so 0.5 against 0.5 and 3 against 3 both fail. A mode applied to the
// wrong kind is false even where the numbers would agree: a bool of 1 is not greater than -1, and
// a float of 0.5 does not equal 0.5, because equality is for ints. Unknown modes and missing
// parameters are false too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RigTransitionCondition,
    ::testing::Values(
        ConditionCase{"IfTrue", kConditionIf, "on", 0, true}, ConditionCase{"IfFalse", kConditionIf, "off", 0, false},
        ConditionCase{"IfNotFalse", kConditionIfNot, "off", 0, true},
        ConditionCase{"IfNotTrue", kConditionIfNot, "on", 0, false},
        ConditionCase{"IfOnAFloat", kConditionIf, "speed", 0, false},
        ConditionCase{"GreaterFloat", kConditionGreater, "speed", 0.4f, true},
        ConditionCase{"GreaterFloatEqual", kConditionGreater, "speed", 0.5f, false},
        ConditionCase{"GreaterInt", kConditionGreater, "count", 2.5f, true},
        ConditionCase{"LessFloat", kConditionLess, "speed", 0.6f, true},
        ConditionCase{"LessInt", kConditionLess, "count", 3.0f, false},
        ConditionCase{"GreaterOnABool", kConditionGreater, "on", -1.0f, false},
        ConditionCase{"GreaterOnAVector", kConditionGreater, "aim", 0.0f, false},
        ConditionCase{"EqualsInt", kConditionEquals, "count", 3.0f, true},
        ConditionCase{"EqualsIntOther", kConditionEquals, "count", 2.0f, false},
        ConditionCase{"EqualsOnAFloat", kConditionEquals, "speed", 0.5f, false},
        ConditionCase{"NotEqualInt", kConditionNotEqual, "count", 2.0f, true},
        ConditionCase{"NotEqualIntSame", kConditionNotEqual, "count", 3.0f, false},
        ConditionCase{"UnknownMode", 9, "on", 0, false}, ConditionCase{"ModeZero", 0, "on", 0, false},
        ConditionCase{"MissingParameter", kConditionIf, "absent", 0, false}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return info.param.name; });

TEST(RigTransitionTest, AllConditionsMustHoldAndNoConditionsNeverFires) {
  GraphBuilder g;
  RecordingRigAllocator allocator;
  ParameterTable* table = g.Table({Entry("on", kParameterBool, 0), Entry("count", kParameterInt, 0)});
  ParameterValueSet* values = ParameterValueSetCreate(table, allocator);
  values->bools.Data()[0] = 1;
  values->ints.Data()[0] = 1;
  // One result serves all the calls. The last check expects 0 after a call that left 1, so it also
  // proves that fired is written when a test fails, not just when it succeeds.
  TransitionResult result;
  const ConditionInput input{values, 0.2f, 0.1f};
  // An empty list would count as "all conditions hold" in a plain loop; the rule here is the
  // opposite, or such a transition would fire on each update.
  TransitionTest(*g.Transition(0, 1, {}), input, result, table);
  EXPECT_EQ(result.fired, 0);
  // The first condition holds but count is 1, not 2, so the pair as a whole must fail.
  TransitionTest(*g.Transition(0, 1, {{kConditionIf, Id("on"), 0, 0}, {kConditionEquals, Id("count"), 2, 0}}), input,
                 result, table);
  EXPECT_EQ(result.fired, 0);
  TransitionTest(*g.Transition(0, 1, {{kConditionIf, Id("on"), 0, 0}, {kConditionEquals, Id("count"), 1, 0}}), input,
                 result, table);
  EXPECT_EQ(result.fired, 1);
  // Without a parameter table nothing but exit times can fire.
  TransitionTest(*g.Transition(0, 1, {{kConditionIf, Id("on"), 0, 0}}), input, result, nullptr);
  EXPECT_EQ(result.fired, 0);
  ParameterValueSetFree(values, allocator);
}

struct ExitCase {
  std::string name;
  // Times and the exit time are in state lengths, so 2.8 means 80 percent through the third loop.
  // The duration is the transition's, in the same unit.
  float previous, time, exit, duration;
  bool fired;
  // The position is how far into the cross-fade the transition already is when it fires, from 0 to
  // 1; start is the destination's time at that moment.
  float position, start;
};

class RigExitTime : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RigExitTime, FiresWhenTheTimeCrossesTheExitTime) {
  const ExitCase& c = GetParam();
  GraphBuilder g;
  // The last argument makes the destination start at 0.25, plus whatever time has passed since the
  // exit.
  TransitionConstant* t = g.Transition(0, c.duration, {{kConditionExitTime, 0, 0, c.exit}}, 0, 0.25f);
  TransitionResult result;
  // Exit times read neither parameter values nor the table, so both may be null here.
  TransitionTest(*t, ConditionInput{nullptr, c.time, c.previous}, result, nullptr);
  EXPECT_EQ(result.fired != 0, c.fired);
  // In cases that do not fire, the expected position and start are mere fillers and go unchecked.
  if (c.fired) {
    EXPECT_NEAR(result.position, c.position, 1e-5);
    EXPECT_NEAR(result.destinationStartTime, c.start, 1e-5);
    // Guards the zero-duration case, where dividing the overshoot by the duration would not give a
    // finite number.
    EXPECT_TRUE(std::isfinite(result.position));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RigExitTime,
    ::testing::Values(ExitCase{"Crossed", 0.5f, 0.8f, 0.75f, 0.5f, true, 0.1f, 0.3f},
                      ExitCase{"NotYet", 0.5f, 0.7f, 0.75f, 0.5f, false, 0, 0},
                      ExitCase{"StartsOnIt", 0.75f, 0.8f, 0.75f, 0.5f, false, 0, 0},
                      ExitCase{"EndsOnIt", 0.7f, 0.75f, 0.75f, 0.5f, true, 0.0f, 0.25f},
                      ExitCase{"WrapLate", 0.9f, 1.1f, 0.95f, 0.5f, true, 0.3f, 0.4f},
                      ExitCase{"WrapEarly", 0.9f, 1.1f, 0.05f, 0.5f, true, 0.1f, 0.3f},
                      ExitCase{"LaterLoop", 2.5f, 2.8f, 0.75f, 0.5f, true, 0.1f, 0.3f},
                      ExitCase{"ZeroDuration", 0.5f, 0.8f, 0.75f, 0.0f, true, 1.0f, 0.3f}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Layer update

// Four states A, B, C, D, each one clip (ids 100..103) of duration 2 in
// slots 0..3. A -> B on "go" (duration 0.5); A -> D on "other"; any-state
// transitions: 0 to C on "x0", 1 to B on "x1", 2 to A on "x2" (atomic when
// asked).
struct RigLayerUpdate : ::testing::Test {
  GraphBuilder g;
  RecordingRigAllocator allocator;
  ParameterTable* table = nullptr;
  StateMachineConstant* machine = nullptr;
  StateMachineMemory* memory = nullptr;
  BlendWorkspace* blend = nullptr;
  TransitionWorkspace* transitions = nullptr;
  ParameterValueSet* values = nullptr;
  StateMachineInput input;

  // Each test calls this itself, before any Step, because the atomic flag and the speed of state A
  // vary between tests.
  void Build(uint8_t atomicAny2 = 0, float speedA = 1.0f) {
    // The indices given here are the numbers that tests pass to SetFlag: 0 go, 1 x0, 2 x1, 3 x2, 4
    // other.
    table = g.Table({Entry("go", kParameterBool, 0), Entry("x0", kParameterBool, 1), Entry("x1", kParameterBool, 2),
                     Entry("x2", kParameterBool, 3), Entry("other", kParameterBool, 4)});
    machine = g.New<StateMachineConstant>();
    machine->motionSetCount = 1;
    std::vector<StateConstant*> states;
    for (int s = 0; s < 4; ++s) {
      // A single leaf reads no parameter, so the tree needs no table.
      BlendTreeConstant* tree = g.Tree({GraphBuilder::Leaf(100 + s, 2.0f)}, nullptr);
      states.push_back(g.State(tree, {static_cast<uint32_t>(100 + s)}, static_cast<uint32_t>(s), s == 0 ? speedA : 1.0f));
    }
    // The order is part of the tests: a transition's place in this list is both its id in the
    // memory and its priority when interrupting.
    g.Fill(states[0]->transitions, std::vector<TransitionConstant*>{g.Transition(1, 0.5f, {{kConditionIf, Id("go"), 0, 0}}),
                                                                    g.Transition(3, 0.5f, {{kConditionIf, Id("other"), 0, 0}})});
    g.Fill(machine->states, states);
    // These are identified by kAnyStateTransitionIdBase plus their place in the list, which keeps
    // them apart from a state's own transitions.
    g.Fill(machine->anyStateTransitions,
           std::vector<TransitionConstant*>{g.Transition(2, 0.5f, {{kConditionIf, Id("x0"), 0, 0}}),
                                            g.Transition(1, 0.5f, {{kConditionIf, Id("x1"), 0, 0}}),
                                            g.Transition(0, 0.5f, {{kConditionIf, Id("x2"), 0, 0}}, atomicAny2)});
    const uint32_t m = 2;
    memory = StateMachineMemoryCreate(*machine, allocator);
    blend = BlendWorkspaceCreate(*machine, m, allocator);
    transitions = TransitionWorkspaceCreate(*machine, m, allocator);
    values = ParameterValueSetCreate(table, allocator);
    ASSERT_TRUE(memory && blend && transitions && values);
    // Conditions find their parameters through this table; without it no flag could start a
    // transition.
    memory->parameters.Set(table);
    input.values = values;
  }
  // The builder's constants are not freed here, only the four records made with the allocator. The
  // live count is read after the last free, so a leak in any of these tests fails that test.
  void TearDown() override {
    StateMachineMemoryFree(memory, allocator);
    BlendWorkspaceFree(blend, allocator);
    TransitionWorkspaceFree(transitions, allocator);
    ParameterValueSetFree(values, allocator);
    EXPECT_EQ(allocator.Live(), 0u);
    EXPECT_EQ(allocator.Unannounced(), 0u);
  }
  // Clears all five flags first, so at most one is ever on: raising x0 also drops go, and passing
  // false clears everything whatever the index.
  void SetFlag(int index, bool on) {
    for (int i = 0; i < 5; ++i) values->bools.Data()[i] = 0;
    values->bools.Data()[index] = on ? 1 : 0;
  }
  // Memory, workspaces and input carry over from step to step. A given time set on the input
  // therefore stays in force until a test resets it.
  void Step(float dt) {
    input.deltaTime = dt;
    StateMachineLayerUpdate(*machine, input, *transitions, *memory, *blend);
  }
  // Half 0 belongs to the current state and half 1 to the destination; the 0 at the end picks the
  // only motion set.
  const ClipList& List(int half) const { return transitions->halves[half].clipLists[0]; }
};

TEST_F(RigLayerUpdate, TheCurrentStateAdvancesByDeltaOverDuration) {
  Build(0, -2.0f);
  Step(0.5f);
  EXPECT_EQ(memory->currentState, 0);
  EXPECT_NEAR(memory->State(0)->time, 0.5f, 1e-6);  // |speed| 2 x 0.5 / 2
  EXPECT_NEAR(memory->State(0)->duration, 2.0f, 1e-6);
  ASSERT_EQ(List(0).count, 1u);
  EXPECT_EQ(List(0).slots[0], 0);
  EXPECT_EQ(List(0).weights[0], 1.0f);
  EXPECT_EQ(List(0).reverse[0], 1);  // negative speed
  EXPECT_EQ(memory->motionSetWeights.Get()[0], 1.0f);
  // A given time replaces the advance.
  input.timeGiven = 1;
  input.givenTime = 0.3f;
  Step(0.5f);
  EXPECT_NEAR(transitions->halves[0].time, 0.3f, 1e-6);
  // The previous time is worked back from the given one by delta over duration, 0.3 - 0.5 / 2 =
  // 0.05. The speed of -2 plays no part in it.
  EXPECT_NEAR(transitions->halves[0].previousTime, 0.05f, 1e-6);
}

TEST_F(RigLayerUpdate, ATransitionCrossFadesAndEndsInTheDestination) {
  Build();
  SetFlag(0, true);  // go
  Step(0.1f);
  EXPECT_EQ(memory->inTransition, 1);
  EXPECT_EQ(memory->nextState, 1);
  EXPECT_EQ(memory->transitionId, 0);
  EXPECT_EQ(memory->interrupted, 0);
  // The step that starts a transition leaves the cross-fade at 0, though the destination's clips
  // are already listed in half 1.
  EXPECT_EQ(transitions->crossFade, 0.0f);
  ASSERT_EQ(List(1).count, 1u);
  EXPECT_EQ(List(1).slots[0], 1);
  // A running transition no longer depends on the condition that started it, so the steps below
  // must finish it with the flag off.
  SetFlag(0, false);
  // Each step moves the position by dt / (0.5 x 2).
  struct Expect {
    float dt, crossFade;
    int32_t current;
  } steps[] = {{0.25f, 0.25f, 0}, {0.5f, 0.75f, 0}, {0.5f, 0.0f, 1}};
  // The steps build on one another: 0.25, then 0.75, then 1.25, which passes 1. That last step
  // ends the transition, makes B the current state and brings the cross-fade back to 0.
  for (const Expect& e : steps) {
    Step(e.dt);
    EXPECT_NEAR(transitions->crossFade, e.crossFade, 1e-5);
    EXPECT_EQ(memory->currentState, e.current);
  }
  EXPECT_EQ(memory->inTransition, 0);
  ASSERT_EQ(List(0).count, 1u);
  EXPECT_EQ(List(0).slots[0], 1);  // the halves swapped
}

TEST_F(RigLayerUpdate, AnyStateTransitionsInterruptAStateTransition) {
  Build();
  SetFlag(0, true);
  Step(0.1f);
  // This also turns go off, but the transition to B is already running, so only the interruption
  // can change the destination.
  SetFlag(1, true);  // x0: any-state 0 to C
  Step(0.1f);
  EXPECT_EQ(memory->nextState, 2);
  EXPECT_EQ(memory->transitionId, kAnyStateTransitionIdBase);
  // Set to 1 here, whereas a transition started from rest leaves it at 0.
  EXPECT_EQ(memory->interrupted, 1);
}

TEST_F(RigLayerUpdate, ARunningAnyStateTransitionIsInterruptedOnlyByEarlierOnes) {
  Build();
  // Its destination is A, which is also the current state, so a state may cross-fade into itself.
  SetFlag(3, true);  // x2: any-state 2
  Step(0.1f);
  ASSERT_EQ(memory->transitionId, kAnyStateTransitionIdBase + 2);
  // The state's own transitions are not tested.
  SetFlag(0, true);
  // A step of 0.01 moves the position by only 0.01, so the running transition cannot end by itself
  // and be mistaken for an interrupted one.
  Step(0.01f);
  EXPECT_EQ(memory->transitionId, kAnyStateTransitionIdBase + 2);
  // Place 1 comes before the running place 2, so this one may take over.
  SetFlag(2, true);  // x1: any-state 1
  Step(0.01f);
  EXPECT_EQ(memory->transitionId, kAnyStateTransitionIdBase + 1);
  EXPECT_EQ(memory->nextState, 1);
}

TEST_F(RigLayerUpdate, ARunningStateTransitionIsInterruptedOnlyByEarlierStateTransitions) {
  Build();
  SetFlag(4, true);  // other: A's transition 1 to D
  Step(0.1f);
  ASSERT_EQ(memory->transitionId, 1);
  // Both transitions belong to A; go stands first in its list and so displaces the later one.
  SetFlag(0, true);  // go: A's transition 0
  Step(0.01f);
  EXPECT_EQ(memory->transitionId, 0);
  EXPECT_EQ(memory->nextState, 1);
}

TEST_F(RigLayerUpdate, AnAtomicTransitionIsNeverInterrupted) {
  Build(1);
  SetFlag(3, true);
  Step(0.1f);
  // Confirms that the lock is in force first; otherwise the checks below would not show why the
  // transition survived.
  ASSERT_EQ(RunningTransitionLocked(*machine, *memory), 1);
  // x0 is the first any-state transition and would displace the third one if that were not atomic.
  SetFlag(1, true);
  Step(0.01f);
  EXPECT_EQ(memory->transitionId, kAnyStateTransitionIdBase + 2);
  EXPECT_EQ(memory->nextState, 0);
}

TEST(RigStateMachineLayer, AMachineWithoutStatesZeroesItsMotionSetWeights) {
  GraphBuilder g;
  RecordingRigAllocator allocator;
  StateMachineConstant* machine = g.New<StateMachineConstant>();
  machine->motionSetCount = 2;
  StateMachineMemory* memory = StateMachineMemoryCreate(*machine, allocator);
  BlendWorkspace* blend = BlendWorkspaceCreate(*machine, 2, allocator);
  TransitionWorkspace* transitions = TransitionWorkspaceCreate(*machine, 2, allocator);
  // A value other than 0 is planted so that the zeroes below can only come from the update.
  memory->motionSetWeights.Get()[0] = 5.0f;
  // The input is left at its defaults, with no values or table set up, since there is no state
  // whose conditions could read them.
  StateMachineLayerUpdate(*machine, StateMachineInput{}, *transitions, *memory, *blend);
  EXPECT_EQ(memory->motionSetWeights.Get()[0], 0.0f);
  EXPECT_EQ(memory->motionSetWeights.Get()[1], 0.0f);
  StateMachineMemoryFree(memory, allocator);
  BlendWorkspaceFree(blend, allocator);
  TransitionWorkspaceFree(transitions, allocator);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(RigStateMachineRecords, FailedAllocationsLeaveNothingBehind) {
  GraphBuilder g;
  StateMachineConstant* machine = g.New<StateMachineConstant>();
  machine->motionSetCount = 1;
  BlendTreeConstant* tree = g.Tree({GraphBuilder::Leaf(1, 1.0f)}, g.Table({Entry("x", kParameterFloat, 0)}));
  g.Fill(machine->states, std::vector<StateConstant*>{g.State(tree, {1}, 0), g.State(tree, {1}, 1)});
  // Each round moves the failure point one allocation further, through the three creations in
  // turn. The allocator is new each time so that the counts start from 0.
  for (int64_t failAfter = 0; failAfter < 12; ++failAfter) {
    RecordingRigAllocator allocator;
    allocator.FailAfter(failAfter);
    StateMachineMemory* memory = StateMachineMemoryCreate(*machine, allocator);
    BlendWorkspace* blend = BlendWorkspaceCreate(*machine, 2, allocator);
    TransitionWorkspace* transitions = TransitionWorkspaceCreate(*machine, 2, allocator);
    // Each free gets whatever its create returned, even when an allocation failed on the way. The
    // checks then cover both directions: nothing still held, and nothing freed that should not
    // have been.
    StateMachineMemoryFree(memory, allocator);
    BlendWorkspaceFree(blend, allocator);
    TransitionWorkspaceFree(transitions, allocator);
    EXPECT_EQ(allocator.Live(), 0u) << failAfter;
    EXPECT_EQ(allocator.BadFrees(), 0u) << failAfter;
  }
}

}  // namespace
}  // namespace orrery::rig_state_machine_tests
