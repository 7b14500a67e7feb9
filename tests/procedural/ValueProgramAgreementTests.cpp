// Value programs compiled by the linker and run by the generator's value
// machine agree with a direct evaluation of the same graphs, written here
// from the table of source operations in docs/procedural-generator.md (not
// from the machine's code): exactly for integer results, within float
// rounding otherwise (relative 1e-4 of the value, at least 1e-4).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "procedural/generator/ValueMachine.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/ValueCompiler.h"
#include "procedural/linker/ValueGraph.h"
#include "procedural/linker/ValueTestSupport.h"

namespace orrery::linker::value_program_agreement_tests {
namespace {

using test::Bits;
using test::FloatOf;
using test::GraphMaker;
using test::RecordingWriter;
using test::TestSpace;

// The test's value space: two float inputs of up to four components, an
// integer input, built-in slots, spaces 1 to 3 at bases of its own.
struct World {
  // Words by slot: 0 to 15 built-in, 16 to 31 four inputs of four words each, then the three
  // spaces from 40, 100 and 120. The 200 words cover them all.
  TestSpace space;
  std::map<uint32_t, uint32_t> inputTypes;
  // Raw words by input uid that take the place of the input's slots. The compiler gets the same
  // map through the writer, so both sides must see the same values.
  std::map<uint32_t, std::vector<uint32_t>> overrides;
  World() {
    space.words.assign(200, 0);
    // Quarter steps from -1 to 2.75; slot 5, for example, holds 0.25.
    for (uint32_t i = 0; i < 16; ++i) space.words[i] = Bits(0.25f * static_cast<float>(i) - 1.0f);
    space.inputIndex = {{101, 16}, {102, 20}, {103, 24}, {104, 28}};
    inputTypes = {{101, 7}, {102, 7}, {103, 11}, {104, 7}};
    const float a[4] = {1.5f, -0.75f, 2.0f, 0.5f}, b[4] = {-1.25f, 3.0f, 0.25f, -2.0f};
    for (int k = 0; k < 4; ++k) {
      space.words[16 + k] = Bits(a[k]);
      space.words[20 + k] = Bits(b[k]);
      // Gives -7, -2, 3 and 8. The negative ones tell truncation towards zero apart from rounding
      // down.
      space.words[24 + k] = static_cast<uint32_t>(static_cast<int32_t>(k * 5 - 7));
      space.words[28 + k] = Bits(0.5f * static_cast<float>(k));
    }
    // Differs from the 0, 0.5, 1 and 1.5 in the input's own slots, so a program that read the
    // slots instead of the override would disagree.
    overrides[104] = {Bits(4.0f), Bits(-3.0f), Bits(0.5f), Bits(1.0f)};
    // The distance to the next base is the room each space has: 60 words for space 1 and 20 for
    // space 2. The seeded graphs rely on the first figure when they limit their stores.
    space.base[1] = 40;
    space.base[2] = 100;
    space.base[3] = 120;
    // Space 2 starts with 0.5 to 7.5 in its first eight words, while spaces 1 and 3 start as
    // zeros.
    for (uint32_t i = 0; i < 8; ++i) space.words[100 + i] = Bits(0.5f + static_cast<float>(i));
  }
};

// --- The direct evaluation -----------------------------------------------------

struct Evaluator {
  // Held by reference, so the graph and the world must outlive the evaluator.
  const ValueGraph& graph;
  const World& world;
  // Filled as a side effect of Eval, so it holds only the stores that the evaluated result
  // reached.
  std::map<uint32_t, double> stores;  // slot of the test's space -> value stored

  uint32_t Components(uint32_t n) const { return n < graph.nodes.size() ? ValueTypeComponents(graph.nodes[n].type) : 0; }
  // Type 2 is read as unsigned and the other integer types as signed: the word 0xFFFFFFFB under
  // type 11 is -5. A double holds any 32-bit integer exactly.
  static double Typed(uint32_t type, uint32_t word) {
    if (type == 2) return static_cast<double>(word);
    if (IsIntegerValueType(type)) return static_cast<double>(static_cast<int32_t>(word));
    return FloatOf(word);
  }
  // Component c of operand `n`, with the scalar rule: a one-component
  // operand gives its one component for every c.
  double Operand(uint32_t n, uint32_t c) {
    // An operand that is absent counts as zero in every component, which is how a dot product
    // lacking its first operand comes to 0.
    if (n >= graph.nodes.size()) return 0;
    const uint32_t count = Components(n);
    if (count == 0) return 0;
    return Eval(n, count == 1 ? 0 : c);
  }
  // Evaluates one component by recursion and keeps no results, so a shared node is worked out
  // again for each use. It ends only because operands name earlier nodes; a cycle would recurse
  // without end.
  double Eval(uint32_t n, uint32_t c) {
    if (n >= graph.nodes.size() || c >= Components(n)) return 0;
    const ValueGraphNode& node = graph.nodes[n];
    // 0xFFFF marks a missing operand. A list that is too short gives the same mark, so both cases
    // end up as zero.
    auto op = [&](size_t k) -> uint32_t { return k < node.operands.size() ? node.operands[k] : 0xFFFF; };
    auto a = [&]() { return Operand(op(0), c); };
    auto b = [&]() { return Operand(op(1), c); };
    // Taken from the node's own type and not from its operands, so a conversion to integers
    // truncates float input.
    const bool integer = IsIntegerValueType(node.type);
    switch (node.op) {
      case 0: return Typed(node.type, node.value[c]);
      case 1: {
        // Slot 0 can be replaced by an override under the reserved uid. World sets none there, so
        // the ReservedInput case falls through to the slots and reads -1 and -0.75.
        if (node.value[0] == 0) {
          auto o = world.overrides.find(kReservedInputUid);
          if (o != world.overrides.end()) return Typed(node.type, o->second[c]);
        }
        return FloatOf(world.space.words[node.value[0] + c]);
      }
      case 2: {
        // An override wins over the slots, so the index lookup below is only made for inputs
        // without one; it throws if the uid has no slot.
        auto o = world.overrides.find(node.value[0]);
        if (o != world.overrides.end()) return Typed(node.type, o->second[c]);
        const uint32_t word = world.space.words[world.space.inputIndex.at(node.value[0]) + c];
        return integer ? static_cast<double>(static_cast<int32_t>(word)) : FloatOf(word);
      }
      case 3: case 4: case 5:
        // Operations 3, 4 and 5 load from spaces 1, 2 and 3. Operation 4 at offset 2 reads word
        // 102, which is 2.5. Loads see the world's initial words and not `stores`, so a graph must
        // not read back a slot it has written.
        return FloatOf(world.space.words[world.space.base[node.op - 2] + node.value[0] + c]);
      case 6: case 7: case 8: {
        // A store also yields the value it stored, so stores can be chained. Operations 6, 7 and 8
        // write spaces 1, 2 and 3; operation 8 at offset 9 starts at word 129.
        const double v = a();
        stores[world.space.base[node.op - 5] + node.value[0] + c] = v;
        return v;
      }
      // Component 0 of the condition decides for all components, and only the chosen branch is
      // evaluated. A store inside the other branch is therefore not recorded or compared.
      case 9: return Operand(op(0), 0) != 0 ? Operand(op(1), c) : Operand(op(2), c);
      case 13: case 14: case 15: {
        // Counts the components of the operands already passed, so c - before is the place within
        // the current one. With a two-component operand, a gap and a scalar, component 2 is the
        // scalar and component 3 falls off the end as zero.
        uint32_t before = 0;
        for (uint16_t o : node.operands) {
          if (o == 0xFFFF) continue;
          if (c < before + Components(o)) return Eval(o, c - before);
          before += Components(o);
        }
        return 0;
      }
      // Two bits per component, lowest first: 0b00011011 picks 3, 2, 1, 0 and so reverses the
      // operand. Eval is used and not Operand, so a pick beyond the operand's components is zero
      // and a scalar is not repeated.
      case 16: return Eval(op(0), (node.value[0] >> (2 * c)) & 3);
      case 17: return integer ? std::trunc(a()) : a();
      case 18: return a() + b();
      case 19: case 30: return a() - b();
      case 20: return a() * b();
      // Integer division drops the fraction towards zero: -7 / 2 is -3, not -4.
      case 21: return integer ? std::trunc(a() / b()) : a() / b();
      // The remainder takes the sign of the dividend: -7 by 2 gives -7 - 2 * -3 = -1.
      case 22: return a() - b() * std::trunc(a() / b());
      case 23: return -a();
      case 24: {
        double sum = 0;
        // The first operand sets how many products are summed, and a scalar second operand is
        // repeated. For A and B the sum is -1.875 - 2.25 + 0.5 - 1 = -4.625.
        for (uint32_t k = 0; k < Components(op(0)); ++k) sum += Eval(op(0), k) * Operand(op(1), k);
        return sum;
      }
      case 26: return a() != 0 && b() == 0 ? 1 : 0;
      case 27: return a() != 0 && b() != 0 ? 1 : 0;
      case 28: return a() == 0 ? 1 : 0;
      case 29: return a() == b() ? 1 : 0;
      case 31: return a() < b() ? 1 : 0;
      case 32: return a() > b() ? 1 : 0;
      case 33: return a() <= b() ? 1 : 0;
      case 34: return a() >= b() ? 1 : 0;
      case 35: return std::floor(a());
      case 36: return std::trunc(a());
      // The root is taken of the magnitude, so -0.75 gives about 0.866 and not NaN.
      case 37: return std::sqrt(std::fabs(a()));
      case 38: return std::cos(a());
      case 39: return std::sin(a());
      case 40: return std::fabs(a());
      case 41: return std::atan2(a(), b());
      case 42: return std::min(1.0, std::max(0.0, a()));
      // The weight is taken per component here, while operation 47 applies the weight's first
      // component to all.
      case 43: return a() + (b() - a()) * Operand(op(2), c);
      case 44: return std::tan(a());
      case 45: return std::hypot(Eval(op(0), 0), Eval(op(0), 1));
      // Makes a sorted pair from two first components, smaller one first: 1.5 and -1.25 give -1.25
      // and 1.5.
      case 46: return c == 1 ? std::max(Eval(op(0), 0), Eval(op(1), 0)) : std::min(Eval(op(0), 0), Eval(op(1), 0));
      case 47: return a() + (b() - a()) * Operand(op(2), 0);
      case 48: return std::min(a(), b());
      case 49: return std::max(a(), b());
      // Measured from the floor, so a negative value still gives a positive fraction: -0.75
      // becomes 0.25.
      case 50: return a() - std::floor(a());
      // An operation without a case fails the test instead of passing quietly as zero.
      default: ADD_FAILURE() << "operation " << node.op << " has no meaning"; return 0;
    }
  }
};

// Text for a failure message: one line per node with its operands and first value word, then the
// program's bytes in decimal. Being streamed into an expectation, it is built only when that
// fails.
std::string Dump(const ValueGraph& graph, const std::vector<uint8_t>& program) {
  std::string text = "\n";
  for (size_t n = 0; n < graph.nodes.size(); ++n) {
    text += std::to_string(n) + ": op " + std::to_string(graph.nodes[n].op) + " type " +
            std::to_string(graph.nodes[n].type) + " (";
    for (uint16_t o : graph.nodes[n].operands) text += std::to_string(o) + " ";
    text += ") " + std::to_string(graph.nodes[n].value[0]) + "\n";
  }
  for (uint8_t b : program) text += std::to_string(b) + " ";
  return text;
}

// Compiles, resolves with the world's bases, runs, and compares with the
// direct evaluation.
void ExpectAgreement(const ValueGraph& graph, const World& worldIn, const std::string& what) {
  World world = worldIn;
  RecordingWriter writer;
  // Without this the compiler would not learn of the overrides that the direct evaluation applies,
  // and graphs reading input 104 would disagree.
  writer.overrides = world.overrides;
  DecodeContext context;
  context.writer = &writer;
  OutputBlock* block = CompileValueProgram(context, graph, false);
  ASSERT_NE(block, nullptr) << what << ": " << context.failure;
  const std::vector<uint8_t> program = test::ResolveProgram(*block, world.space);
  // The machine runs on a copy. Its stores must not reach world.space, which the evaluator reads
  // afterwards as the state before the run.
  std::vector<uint32_t> space = world.space.words;
  uint32_t seed = 0;
  std::vector<uint32_t> results;
  std::string reason;
  ASSERT_TRUE(generator::RunValueProgram(program.data(), program.size(), space, seed, results, reason))
      << what << ": " << reason;
  Evaluator evaluator{graph, world, {}};
  // The last node is the graph's result, so a graph needs at least one node and its maker must add
  // the node under test last.
  const uint32_t last = static_cast<uint32_t>(graph.nodes.size() - 1);
  const uint32_t count = ValueTypeComponents(graph.nodes[last].type);
  ASSERT_EQ(results.size(), count) << what;
  const bool integer = IsIntegerValueType(graph.nodes[last].type);
  for (uint32_t c = 0; c < count; ++c) {
    const double expected = evaluator.Eval(last, c);
    // Results arrive as float bits even for integer types. That is why the exact comparison below
    // needs integers small enough for a float to hold.
    const double got = FloatOf(results[c]);
    if (integer) {
      EXPECT_EQ(got, expected) << what << " component " << c << Dump(graph, program);
    } else {
      // The allowance grows with the value but has a floor: 1e-4 for anything up to 1 in size,
      // about 4.6e-4 for -4.625.
      EXPECT_NEAR(got, expected, 1e-4 * std::max(1.0, std::fabs(expected))) << what << " component " << c;
    }
  }
  // Must follow the loop above, because evaluating the components is what fills `stores`. The
  // slots are looked up in the copy the machine wrote to.
  for (const auto& [slot, value] : evaluator.stores) {
    EXPECT_NEAR(FloatOf(space[slot]), value, 1e-4 * std::max(1.0, std::fabs(value))) << what << " slot " << slot;
  }
}

// --- Every source operation, by hand --------------------------------------------

struct OperationCase {
  const char* name;
  // Adds the case's nodes to an empty graph. The node added last is the one compared.
  void (*make)(GraphMaker&);
};

class EveryOperation : public ::testing::TestWithParam<OperationCase> {};

TEST_P(EveryOperation, AgreesWithTheDirectEvaluation) {
  GraphMaker g;
  GetParam().make(g);
  ExpectAgreement(g.graph, World(), GetParam().name);
}

// Operands: A and B are float inputs (four components), N an integer input,
// O an overridden input.
uint16_t A(GraphMaker& g, uint32_t type = 7) { return g.Input(type, 101); }
// A narrower type reads only the leading components: type 5 gives -1.25 and 3, type 4 just -1.25.
uint16_t B(GraphMaker& g, uint32_t type = 7) { return g.Input(type, 102); }

// The operation is a template argument so that Binary<18> is a plain function and fits the table's
// function pointer; a lambda capturing the number would not.
template <uint32_t kOp>
void Binary(GraphMaker& g) {
  const uint16_t a = A(g), b = B(g);
  g.Node(kOp, 7, {a, b});
}
template <uint32_t kOp>
void Unary(GraphMaker& g) {
  g.Node(kOp, 7, {A(g)});
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryOperation,
    ::testing::Values(
        OperationCase{"Constant", [](GraphMaker& g) { g.Constant(7, {0.0f, 1.0f, 2.5f, -3.0f}); }},
        OperationCase{"ConstantFlag", [](GraphMaker& g) { g.Node(0, 1, {}, {0x3F800000}); }},
        OperationCase{"IntegerConstants", [](GraphMaker& g) { g.IntConstant(11, {0, 1, -5, 70000}); }},
        OperationCase{"UnsignedConstant", [](GraphMaker& g) { g.IntConstant(2, {3000000}); }},
        OperationCase{"BuiltIn", [](GraphMaker& g) { g.Node(1, 6, {}, {5}); }},
        OperationCase{"ReservedInput", [](GraphMaker& g) { g.Node(1, 5, {}, {0}); }},
        OperationCase{"Input", [](GraphMaker& g) { A(g); }},
        OperationCase{"IntegerInput", [](GraphMaker& g) { g.Input(11, 103); }},
        OperationCase{"OverriddenInput", [](GraphMaker& g) { g.Input(7, 104); }},
        OperationCase{"SpaceLoads", [](GraphMaker& g) {
          // The offsets differ per space, so a mixed-up base shows. Spaces 1 and 3 hold zeros here
          // and space 2 supplies 2.5 and 3.5, which is also the sum.
          const uint16_t x = g.Node(3, 5, {}, {1}), y = g.Node(4, 5, {}, {2}), z = g.Node(5, 5, {}, {0});
          const uint16_t s = g.Node(18, 5, {x, y});
          g.Node(18, 5, {s, z});
        }},
        OperationCase{"SpaceStores", [](GraphMaker& g) {
          const uint16_t a = A(g, 5);
          // Each store takes the previous store's result, so the one value lands at words 43, 100
          // and 129 and all three are reached from the last node.
          const uint16_t s1 = g.Node(6, 5, {a}, {3});
          const uint16_t s2 = g.Node(7, 5, {s1}, {0});
          g.Node(8, 5, {s2}, {9});
        }},
        OperationCase{"Select", [](GraphMaker& g) {
          // 1.5 > -1.25 holds, so this case takes A; the next one asks for less and takes B.
          const uint16_t cond = g.Node(32, 4, {g.Input(4, 101), g.Input(4, 102)});
          g.Node(9, 7, {cond, A(g), B(g)});
        }},
        OperationCase{"SelectOtherWay", [](GraphMaker& g) {
          const uint16_t cond = g.Node(31, 4, {g.Input(4, 101), g.Input(4, 102)});
          g.Node(9, 7, {cond, A(g), B(g)});
        }},
        OperationCase{"Concatenate", [](GraphMaker& g) {
          const uint16_t a = A(g, 5), b = g.Input(4, 102);
          g.Node(13, 7, {a, 0xFFFF, b});
        }},
        OperationCase{"ConcatenateShort", [](GraphMaker& g) { g.Node(14, 7, {g.Input(4, 101)}); }},
        OperationCase{"Swizzle", [](GraphMaker& g) { g.Node(16, 7, {A(g)}, {0b00011011}); }},
        OperationCase{"Convert", [](GraphMaker& g) { g.Node(17, 11, {A(g)}); }},
        OperationCase{"Add", Binary<18>}, OperationCase{"Subtract", Binary<19>},
        OperationCase{"SubtractOther", Binary<30>}, OperationCase{"Multiply", Binary<20>},
        OperationCase{"MultiplyByScalar", [](GraphMaker& g) { g.Node(20, 7, {A(g), g.Input(4, 102)}); }},
        OperationCase{"ScalarTimesVector", [](GraphMaker& g) { g.Node(20, 7, {g.Input(4, 102), A(g)}); }},
        OperationCase{"Divide", Binary<21>},
        OperationCase{"IntegerDivide", [](GraphMaker& g) {
          // -7, -2, 3, 8 by 2, -3, 4, 5 gives -3, 0, 0, 1, covering both signs on either side.
          g.Node(21, 11, {g.Input(11, 103), g.IntConstant(11, {2, -3, 4, 5})});
        }},
        OperationCase{"Remainder", Binary<22>},
        OperationCase{"IntegerRemainder", [](GraphMaker& g) {
          // The same operands leave -1, -2, 3 and 3.
          g.Node(22, 11, {g.Input(11, 103), g.IntConstant(11, {2, -3, 4, 5})});
        }},
        OperationCase{"Negate", Unary<23>},
        OperationCase{"Dot", [](GraphMaker& g) { g.Node(24, 4, {A(g), B(g)}); }},
        OperationCase{"DotWithoutOperand", [](GraphMaker& g) { g.Node(24, 4, {0xFFFF, B(g)}); }},
        OperationCase{"AndNot", [](GraphMaker& g) {
          // The four components run through the truth table; only 1 with 0 gives 1.
          g.Node(26, 7, {g.Constant(7, {1, 1, 0, 0}), g.Constant(7, {0, 1, 0, 1})});
        }},
        OperationCase{"And", [](GraphMaker& g) {
          g.Node(27, 7, {g.Constant(7, {1, 1, 0, 0}), g.Constant(7, {0, 1, 0, 1})});
        }},
        OperationCase{"Not", [](GraphMaker& g) { g.Node(28, 7, {g.Constant(7, {1, 0, -2, 0})}); }},
        OperationCase{"Equal", [](GraphMaker& g) {
          g.Node(29, 7, {g.Constant(7, {1, 2, 3, 4}), g.Constant(7, {1, 0, 3, 5})});
        }},
        OperationCase{"Less", Binary<31>}, OperationCase{"Greater", Binary<32>},
        OperationCase{"LessOrEqual", [](GraphMaker& g) {
          g.Node(33, 7, {g.Constant(7, {1, 2, 3, 4}), g.Constant(7, {1, 0, 3, 5})});
        }},
        OperationCase{"GreaterOrEqual", [](GraphMaker& g) {
          g.Node(34, 7, {g.Constant(7, {1, 2, 3, 4}), g.Constant(7, {1, 0, 3, 5})});
        }},
        OperationCase{"Floor", Unary<35>}, OperationCase{"Truncate", Unary<36>},
        OperationCase{"SquareRoot", Unary<37>}, OperationCase{"Cosine", Unary<38>},
        OperationCase{"Sine", Unary<39>}, OperationCase{"Absolute", Unary<40>},
        OperationCase{"ArcTangent", Binary<41>}, OperationCase{"Saturate", Unary<42>},
        OperationCase{"Mix", [](GraphMaker& g) { g.Node(43, 7, {A(g), B(g), g.Input(7, 104)}); }},
        OperationCase{"Tangent", Unary<44>},
        OperationCase{"Length", [](GraphMaker& g) { g.Node(45, 4, {A(g, 5)}); }},
        OperationCase{"Pair", [](GraphMaker& g) { g.Node(46, 5, {g.Input(4, 101), g.Input(4, 102)}); }},
        OperationCase{"PairSecondOnly", [](GraphMaker& g) {
          const uint16_t pair = g.Node(46, 5, {g.Input(4, 101), g.Input(4, 102)});
          // Uses only the larger half of the pair, 1.5, so the smaller half is computed for
          // nothing or left out.
          g.Node(16, 4, {pair}, {1});
        }},
        OperationCase{"Lerp", [](GraphMaker& g) { g.Node(47, 7, {A(g), B(g), g.Constant(4, {0.25f})}); }},
        OperationCase{"Minimum", Binary<48>}, OperationCase{"Maximum", Binary<49>},
        OperationCase{"Fraction", Unary<50>}),
    [](const ::testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

// A branch that is also used outside its conditional, on the path that
// skips it: the value must have been computed before the jump.
TEST(ValueProgramAgreement, ABranchUsedOutsideIsComputedOnBothPaths) {
  for (float condition : {0.0f, 1.0f}) {
    GraphMaker g;
    const uint16_t cond = g.Constant(4, {condition});
    const uint16_t x = g.Input(4, 101);
    const uint16_t negated = g.Node(23, 4, {x});
    const uint16_t select = g.Node(9, 4, {cond, negated, g.Constant(4, {2.0f})});
    // The second use of `negated` lies outside the conditional. With x at 1.5 the sum is 2 - 1.5 =
    // 0.5 when the condition is false and -1.5 - 1.5 = -3 when it is true.
    g.Node(18, 4, {select, negated});
    ExpectAgreement(g.graph, World(), condition == 0 ? "condition false" : "condition true");
  }
}

// One value as both branches of a conditional, on either path.
TEST(ValueProgramAgreement, OneValueAsBothBranches) {
  for (float condition : {0.0f, 1.0f}) {
    GraphMaker g;
    const uint16_t cond = g.Constant(4, {condition});
    const uint16_t negated = g.Node(23, 4, {g.Input(4, 101)});
    // Either path must give -1.5, since the node is needed whichever way the jump goes.
    g.Node(9, 4, {cond, negated, negated});
    ExpectAgreement(g.graph, World(), condition == 0 ? "condition false" : "condition true");
  }
}

// Variable spaces written by one program and read back by the next.
TEST(ValueProgramAgreement, SpacesWrittenAndReadBack) {
  World world;
  GraphMaker writer;
  // Three products stored at offset 2 of space 2, that is in words 102 to 104.
  writer.Node(7, 6, {writer.Node(20, 6, {A(writer, 6), B(writer, 6)})}, {2});
  RecordingWriter links;
  links.overrides = world.overrides;
  DecodeContext context;
  context.writer = &links;
  OutputBlock* block = CompileValueProgram(context, writer.graph, false);
  ASSERT_NE(block, nullptr);
  std::vector<uint8_t> program = test::ResolveProgram(*block, world.space);
  uint32_t seed = 0;
  std::vector<uint32_t> results;
  std::string reason;
  // Runs on the world's own words, unlike ExpectAgreement, so that the stored products are still
  // there for the second program.
  ASSERT_TRUE(generator::RunValueProgram(program.data(), program.size(), world.space.words, seed, results, reason));
  GraphMaker reader;
  // A dot product with ones adds up the three loaded values: -1.875 - 2.25 + 0.5 = -3.625.
  reader.Node(24, 4, {reader.Node(4, 6, {}, {2}), reader.Constant(6, {1, 1, 1})});
  // Read back: the sum of the products the first program stored.
  ExpectAgreement(reader.graph, world, "read back");
  const float a[3] = {1.5f, -0.75f, 2.0f}, b[3] = {-1.25f, 3.0f, 0.25f};
  // The words are also checked directly, as the read-back alone would agree on whatever they held.
  EXPECT_FLOAT_EQ(FloatOf(world.space.words[world.space.base[2] + 2]), a[0] * b[0]);
  EXPECT_FLOAT_EQ(FloatOf(world.space.words[world.space.base[2] + 4]), a[2] * b[2]);
}

// --- Graphs from a seeded generator ---------------------------------------------

struct RandomGraphs {
  uint32_t state;
  // Stores made so far; each claims four slots of space 1. It lives as long as the object, so a
  // fresh object per graph starts from slot 0 again.
  uint32_t stores_ = 0;
  // Spreads neighbouring seeds apart. The unsigned arithmetic wraps, so a seed gives the same
  // graph on each run.
  explicit RandomGraphs(uint32_t seed) : state(seed * 747796405u + 2891336453u) {}
  // Gives a number below n, which must not be zero. The low eight bits are dropped because they
  // repeat with short periods in a generator of this kind.
  uint32_t Next(uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  }

  // Float graphs: nodes of 1 to 4 components, with nested conditionals and
  // shared sub-expressions (operands picked among the earlier nodes).
  ValueGraph Float(uint32_t size) {
    GraphMaker g;
    std::vector<std::vector<uint16_t>> bySize(5);  // nodes by component count
    auto add = [&](uint16_t node, uint32_t n) { bySize[n].push_back(node); return node; };
    const uint32_t sizeType[5] = {0, 4, 5, 6, 7};
    // Every size gets starting nodes before the loop, so a pick has something to choose from and
    // does not take a remainder by zero.
    for (uint32_t n = 1; n <= 4; ++n) {
      add(g.Input(sizeType[n], Next(2) ? 101 : 104), n);
      std::vector<float> values;
      // Quarter steps from -2 to 2.
      for (uint32_t k = 0; k < n; ++k) values.push_back(static_cast<float>(Next(17)) / 4.0f - 2.0f);
      add(g.Constant(sizeType[n], values), n);
      // The offset is at most 3 and the width at most 4, so loads stay within the eight words that
      // World fills.
      add(g.Node(4, sizeType[n], {}, {Next(4)}), n);  // space 2, read only
    }
    add(g.Node(1, 4, {}, {Next(16)}), 1);
    // Chooses among nodes already made, which keeps the graph free of cycles and lets
    // sub-expressions be shared.
    auto pick = [&](uint32_t n) { return bySize[n][Next(static_cast<uint32_t>(bySize[n].size()))]; };
    uint16_t last = 0;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t n = 1 + Next(4);
      const uint32_t t = sizeType[n];
      switch (Next(12)) {
        case 0: last = g.Node(18, t, {pick(n), pick(n)}); break;
        case 1: last = g.Node(19, t, {pick(n), pick(n)}); break;
        case 2: last = g.Node(20, t, {pick(n), pick(1)}); break;
        case 3: last = g.Node(23, t, {pick(n)}); break;
        // The comparison is not added to the lists, so it serves as this conditional's condition
        // only.
        case 4: last = g.Node(9, t, {g.Node(32, 4, {pick(1), pick(1)}), pick(n), pick(n)}); break;
        case 5: last = g.Node(47, t, {pick(n), pick(n), pick(1)}); break;
        case 6: last = g.Node(48, t, {pick(n), pick(n)}); break;
        case 7: last = g.Node(49, t, {pick(n), pick(n)}); break;
        case 8: last = g.Node(40, t, {pick(n)}); break;
        case 9: last = g.Node(16, t, {pick(4)}, {Next(256)}); break;
        // A dot product is a scalar whatever n is, so it is filed under size 1 and skips the
        // common add, which would list it as having n components.
        case 10: last = g.Node(24, 4, {pick(n), pick(n)}); add(last, 1); continue;
        case 11:
          // Space 1, written only, each store to slots of its own (the order
          // of two stores to one slot is the program's, not the graph's).
          if (stores_ * 4 + 4 > 56) {
            last = g.Node(18, t, {pick(n), pick(n)});
          } else {
            last = g.Node(6, t, {pick(n)}, {4 * stores_++});
          }
          break;
      }
      add(last, n);
    }
    return g.graph;
  }

  // Integer graphs: whole numbers through adding, subtracting, multiplying,
  // dividing and remainders by non-zero constants, negation and selection.
  ValueGraph Integer(uint32_t size) {
    GraphMaker g;
    // Indexed by component count, so entry 0 stays empty; integer graphs use one or two
    // components.
    std::vector<std::vector<uint16_t>> bySize(3);
    const uint32_t sizeType[3] = {0, 8, 9};
    for (uint32_t n = 1; n <= 2; ++n) {
      bySize[n].push_back(g.Node(2, sizeType[n], {}, {103}));
      // The first component is between -10 and 10. A one-component node uses only that and ignores
      // the 3.
      bySize[n].push_back(g.IntConstant(sizeType[n], {static_cast<int32_t>(Next(21)) - 10, 3}));
    }
    auto pick = [&](uint32_t n) { return bySize[n][Next(static_cast<uint32_t>(bySize[n].size()))]; };
    // The first component is 1 to 5 and the second -1 to -5, so neither is zero and both signs are
    // divided by. These constants are not listed for picking.
    auto divisor = [&](uint32_t n) {
      return g.IntConstant(sizeType[n], {static_cast<int32_t>(1 + Next(5)), -static_cast<int32_t>(1 + Next(5))});
    };
    uint16_t last = 0;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t n = 1 + Next(2);
      const uint32_t t = sizeType[n];
      switch (Next(8)) {
        case 0: last = g.Node(18, t, {pick(n), pick(n)}); break;
        case 1: last = g.Node(19, t, {pick(n), pick(n)}); break;
        // The second operand is a scalar, applied to both components. Products can feed later
        // products, which is why the graphs are kept short.
        case 2: last = g.Node(20, t, {pick(n), pick(1)}); break;
        case 3: last = g.Node(21, t, {pick(n), divisor(n)}); break;
        case 4: last = g.Node(22, t, {pick(n), divisor(n)}); break;
        case 5: last = g.Node(23, t, {pick(n)}); break;
        case 6: last = g.Node(9, t, {g.Node(32, 8, {pick(1), pick(1)}), pick(n), pick(n)}); break;
        case 7: last = g.Node(48, t, {pick(n), pick(n)}); break;
      }
      bySize[n].push_back(last);
    }
    return g.graph;
  }
};

TEST(ValueProgramAgreement, SeededFloatGraphs) {
  // Sizes run from 4 to 43 steps, beyond the starting nodes. The seed in the message is enough to
  // rebuild a failing graph.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomGraphs random(seed);
    ExpectAgreement(random.Float(4 + seed % 40), World(), "float graph " + std::to_string(seed));
  }
}

TEST(ValueProgramAgreement, SeededIntegerGraphs) {
  // At most 14 steps here, against 43 for floats, to limit how far repeated products can grow.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomGraphs random(seed);
    // Keep the magnitudes far below 2^24, where floats hold integers exactly.
    ValueGraph graph = random.Integer(3 + seed % 12);
    ExpectAgreement(graph, World(), "integer graph " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace orrery::linker::value_program_agreement_tests
