/*
 * Compiles a graph of typed operations into byte code for a stack machine, one component at a
 * time. Each needed pair of node and component becomes a dataflow value with links to its children
 * and parents. Conditionals then get the values that must be ready before their jump, and the code
 * is written by running a small list of actions per value. Building must finish before any code is
 * written, because the number of parents decides which values are kept in a temporary. The
 * context's pending seed, prefix block and marker are used up by one compile and cleared whether
 * it succeeds or fails.
 */
#include "procedural/linker/ValueCompiler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "procedural/linker/LinkWriterServices.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageIndex.h"

namespace orrery::linker {

namespace {

// Stands for no value in every index here. As a child it is an absent operand, which still takes
// its place on the stack as a zero.
constexpr int32_t kNull = -1;

// One component of one graph node. Values refer to each other by index into values_, since that
// vector moves its elements as it grows.
struct DataflowValue {
  uint32_t node = 0;
  uint32_t component = 0;
  std::vector<int32_t> children;
  std::vector<int32_t> parents;  // kNull: a use by the program's result
  // Stamp of the last branch marking in Hoist that reached this value; 0 means unmarked.
  uint32_t mark = 0;
  uint32_t visited = 0;
  // Space 3 slot holding the value once its code has been written; later uses load it instead of
  // computing it again.
  int32_t temp = kNull;
  // Set when all children are linked. Meeting a value that is still incomplete means the graph
  // refers back to itself.
  bool complete = false;
};

// One step of a value's code.
struct Action {
  enum Kind : uint8_t {
    kGen,          // generate value `a`
    kOp,           // opcode a
    kOp8,          // opcode a, 8-bit operand b
    kPlain16,      // opcode a, plain 16-bit operand b
    kRef16,        // opcode a, 16-bit reference of kind b to target c, placeholder d
    kConstant,     // constant of type a, word b
    kJump,         // jump opcode a, its position kept in slot b
    kLand,         // landing of the jump in slot a
    kSeedMarker,   // 33 or 34 by the marker, which is then cleared
    kNewSecondTemp,
    kLoadSecondTemp,
    kShared,       // the shared-value rule for value a
  };
  Kind kind;
  uint32_t a = 0, b = 0, c = 0, d = 0;
};

// Holds the state of a single compile. Nothing is reset between runs, so each program needs its
// own instance.
class ValueCompiler {
 public:
  // lookup_ has four entries per node, indexed node * 4 + component, so a component above 3 must
  // never reach it.
  ValueCompiler(DecodeContext& context, const ValueGraph& graph, bool prefix)
      : context_(context), graph_(graph), prefix_(prefix), lookup_(graph.nodes.size() * 4, kNull),
        secondTemp_(graph.nodes.size(), kNull) {}

  OutputBlock* Compile();
  const std::string& Failure() const { return failure_; }

 private:
  // Keeps the first reason only and returns false, so callers can fail and return in one
  // statement.
  bool Fail(const std::string& reason) {
    if (failure_.empty()) failure_ = reason;
    return false;
  }
  // Counts steps across building, hoisting and generation together. Hoisting walks a subtree again
  // for each conditional above it, so the work can outgrow the size of the graph.
  bool Spend() {
    if (++visits_ > kMaxValueCompileVisits) return Fail(kReasonCompileBudget);
    return true;
  }
  uint32_t Components(uint32_t node) const {
    return node < graph_.nodes.size() ? ValueTypeComponents(graph_.nodes[node].type) : 0;
  }
  uint32_t Operand(const ValueGraphNode& node, size_t k) const {
    return k < node.operands.size() ? node.operands[k] : kNoOperand;
  }
  // The (node, component) pairs a value's children are built from;
  // node = kNoOperand stands for a null child.
  bool ChildSpecs(uint32_t a, uint32_t c, std::vector<std::pair<uint32_t, uint32_t>>& specs);
  int32_t NewValue(uint32_t a, uint32_t c);
  bool Build(uint32_t a, uint32_t c, int32_t& out);
  bool Hoist(int32_t op);
  bool HoistWalk();
  bool Gen(int32_t root);
  void MakeActions(int32_t v, std::vector<Action>& actions);
  bool Run(std::vector<Action>& actions, size_t& next, uint32_t* slots, std::vector<int32_t>& pending);

  // Emission primitives.
  void Op(uint32_t opcode) { target_->PutU8(opcode); }
  // Pads with zero bytes until the length is odd, so the opcode that follows puts its 16-bit
  // operand at an even offset. At length 6 a zero goes to 6, the opcode to 7 and the operand to 8.
  // The IsBad test keeps the loop from spinning on a block that has failed.
  void Align16Operand() {
    while (target_->Length() % 2 == 0 && !target_->IsBad()) target_->PutU8(0);
  }
  // Same idea for a 32-bit operand: at length 5, zeros fill 5 and 6, the opcode sits at 7 and the
  // word starts at 8.
  void Op32(uint32_t opcode, uint32_t word) {
    while (target_->Length() % 4 != 3 && !target_->IsBad()) target_->PutU8(0);
    target_->PutU8(opcode);
    target_->PutU32(word);
  }
  void Constant(uint32_t type, uint32_t word);
  // Slots must fit a 16-bit operand, so 0xFFFF is the last one given out. Build has already moved
  // the counter past the space 3 slots the graph names itself.
  bool NewTemp(uint32_t& slot) {
    if (tempCounter_ > 0xFFFF) return Fail(kReasonTooManyTemporaries);
    slot = tempCounter_++;
    context_.writer->RecordSlotUse(3, slot);
    return true;
  }

  DecodeContext& context_;
  const ValueGraph& graph_;
  bool prefix_;
  bool usesRandom_ = false;
  uint32_t tempCounter_ = 0;
  std::vector<DataflowValue> values_;
  std::vector<int32_t> lookup_;
  // Per node, the slot of the second result of operation 46, written with component 0 and read by
  // component 1.
  std::vector<int32_t> secondTemp_;
  // Offset of a jump's opcode to the offset where it lands; read once the whole program is
  // written.
  std::map<uint32_t, uint32_t> landings_;
  std::vector<int32_t> results_;
  uint32_t markCounter_ = 0;
  uint32_t visitStamp_ = 1;
  uint64_t visits_ = 0;
  std::string failure_;
  OutputBlock* target_ = nullptr;
};

bool ValueCompiler::ChildSpecs(uint32_t a, uint32_t c, std::vector<std::pair<uint32_t, uint32_t>>& specs) {
  const ValueGraphNode& node = graph_.nodes[a];
  specs.clear();
  const uint32_t op = node.op;
  if (op == 10 || op == 11 || op == 12 || op == 25 || op >= 51) {
    return Fail(kReasonOperationWithoutValue + std::to_string(op));
  }
  // Source operation 1 loads a built-in value: a slot past them would read
  // whatever the value space holds there, or beyond it.
  if (op == 1 && node.value[0] + c >= kBuiltInValueSlots) return Fail(kReasonBuiltInSlot);
  switch (op) {
    case 0: case 1: case 2: case 3: case 4: case 5:
      break;
    // The condition is always component 0, while the branches follow c. Hoist and MakeActions rely
    // on this order: condition first, the two branches last.
    case 9:
      specs = {{Operand(node, 0), 0}, {Operand(node, 1), c}, {Operand(node, 2), c}};
      break;
    // Operands are laid end to end and c picks a place in the row. With operands of 2 and 1
    // components, c = 2 skips the first (before = 2) and takes component 0 of the second. A place
    // past the end becomes a null child.
    case 13: case 14: case 15: {
      uint32_t before = 0;
      bool covered = false;
      for (uint16_t operand : node.operands) {
        if (operand == kNoOperand) continue;
        const uint32_t count = Components(operand);
        if (c < before + count) {
          specs.push_back({operand, c - before});
          covered = true;
          break;
        }
        before += count;
      }
      if (!covered) specs.push_back({kNoOperand, 0});
      break;
    }
    // Two bits of value[0] per component name the source component. With 0x1B, components 0, 1, 2
    // and 3 read 3, 2, 1 and 0.
    case 16:
      specs = {{Operand(node, 0), (node.value[0] >> (2 * c)) & 3}};
      break;
    // A one-component operand beside a wider one is reused for every component; otherwise both
    // sides use c.
    case 20: {
      const uint32_t x = Operand(node, 0), y = Operand(node, 1);
      if (x != kNoOperand && y != kNoOperand && Components(x) > 1 && Components(y) == 1) {
        specs = {{x, c}, {y, 0}};
      } else if (x != kNoOperand && y != kNoOperand && Components(x) == 1 && Components(y) > 1) {
        specs = {{x, 0}, {y, c}};
      } else {
        specs = {{x, c}, {y, c}};
      }
      break;
    }
    // Operands are interleaved as x0, y0, x1, y1, which is the pairing MakeActions expects. The
    // sum does not depend on c.
    case 24: {
      const uint32_t x = Operand(node, 0), y = Operand(node, 1);
      if (x == kNoOperand) {
        specs = {{kNoOperand, 0}};
      } else {
        for (uint32_t k = 0; k < Components(x); ++k) {
          specs.push_back({x, k});
          specs.push_back({y, k});
        }
      }
      break;
    }
    case 45:
      specs = {{Operand(node, 0), 0}, {Operand(node, 0), 1}};
      break;
    // Both results come from one instruction. Component 1 therefore has component 0 of the same
    // node as its child, which ties it to the code that stores the second result.
    case 46:
      if (c != 1) {
        specs = {{Operand(node, 0), 0}, {Operand(node, 1), 0}};
      } else {
        specs = {{a, 0}};
      }
      break;
    case 47:
      specs = {{Operand(node, 0), c}, {Operand(node, 1), c}, {Operand(node, 2), 0}};
      break;
    default:
      if (op == 50) usesRandom_ = true;
      for (uint16_t operand : node.operands) specs.push_back({operand, c});
      break;
  }
  return true;
}

// The value enters lookup_ before its children exist, so a cycle finds it there incomplete.
// Growing values_ invalidates references into it; callers keep indices across this call.
int32_t ValueCompiler::NewValue(uint32_t a, uint32_t c) {
  const int32_t index = static_cast<int32_t>(values_.size());
  DataflowValue value;
  value.node = a;
  value.component = c;
  values_.push_back(std::move(value));
  lookup_[a * 4 + c] = index;
  return index;
}

// Links the value and everything beneath it depth first, on an explicit stack so that a deep graph
// cannot exhaust the native one. A component the node lacks gives kNull and counts as success.
bool ValueCompiler::Build(uint32_t a, uint32_t c, int32_t& out) {
  out = kNull;
  if (a >= graph_.nodes.size() || c > 3 || c >= Components(a)) return true;
  if (lookup_[a * 4 + c] != kNull) {
    out = lookup_[a * 4 + c];
    return values_[out].complete || Fail(kReasonSelfReference);
  }
  struct Frame {
    int32_t value;
    std::vector<std::pair<uint32_t, uint32_t>> specs;
    size_t next;
  };
  std::vector<Frame> stack;
  out = NewValue(a, c);
  stack.push_back({out, {}, 0});
  if (!ChildSpecs(a, c, stack.back().specs)) return false;
  while (!stack.empty()) {
    if (!Spend()) return false;
    Frame& frame = stack.back();
    if (frame.next == frame.specs.size()) {
      DataflowValue& value = values_[frame.value];
      value.complete = true;
      const ValueGraphNode& node = graph_.nodes[value.node];
      // Operations 5 and 8 name space 3 slots directly, the same space temporaries come from. With
      // value[0] = 6 and component 1, needed is 8, so slots 0 to 7 are left alone. The cap of
      // 0x10000 is just high enough to make NewTemp refuse.
      if (node.op == 5 || node.op == 8) {
        const uint64_t needed = uint64_t{node.value[0]} + value.component + 1;
        if (needed > tempCounter_) tempCounter_ = static_cast<uint32_t>(std::min<uint64_t>(needed, 0x10000));
      }
      stack.pop_back();
      continue;
    }
    // Copied, not referenced: the push at the end of the loop can move the frames.
    const auto [childNode, childComponent] = frame.specs[frame.next++];
    const int32_t parent = frame.value;
    // The null keeps its position in the list, since later code finds operands by index.
    if (childNode >= graph_.nodes.size() || childComponent > 3 || childComponent >= Components(childNode)) {
      values_[parent].children.push_back(kNull);
      continue;
    }
    int32_t child = lookup_[childNode * 4 + childComponent];
    // A parent is recorded once per use, not once per parent. For x * x the product is listed
    // twice, so x counts as shared: its first use stores a temporary and the second loads it.
    if (child != kNull) {
      if (!values_[child].complete) return Fail(kReasonSelfReference);
      values_[parent].children.push_back(child);
      values_[child].parents.push_back(parent);
      continue;
    }
    child = NewValue(childNode, childComponent);
    values_[parent].children.push_back(child);
    values_[child].parents.push_back(parent);
    std::vector<std::pair<uint32_t, uint32_t>> specs;
    if (!ChildSpecs(childNode, childComponent, specs)) return false;
    stack.push_back({child, std::move(specs), 0});
  }
  return true;
}

// Finds values that one branch computes but code outside that branch also reads, and inserts them
// between the condition and the branches. Children {c, t, e} with p collected become {c, p, t, e}.
// Without this, the path that skips the branch would leave p's temporary unwritten.
bool ValueCompiler::Hoist(int32_t op) {
  DataflowValue& conditional = values_[op];
  const size_t count = conditional.children.size();
  if (count < 2) return true;
  std::vector<int32_t> collected;
  for (size_t branchAt = count - 2; branchAt < count; ++branchAt) {
    const int32_t branch = values_[op].children[branchAt];
    if (branch == kNull) continue;
    // A fresh number per branch makes marks left by earlier walks count as unmarked, so they need
    // no clearing.
    const uint32_t mark = ++markCounter_;
    // Mark the branch's subtree, and the operation itself.
    std::vector<int32_t> stack{branch};
    while (!stack.empty()) {
      if (!Spend()) return false;
      const int32_t v = stack.back();
      stack.pop_back();
      if (values_[v].mark == mark) continue;
      values_[v].mark = mark;
      for (int32_t child : values_[v].children) {
        if (child != kNull && values_[child].mark != mark) stack.push_back(child);
      }
    }
    // The conditional is a parent of its own branch; unmarked, it would look like an outside use
    // and every branch would be collected.
    values_[op].mark = mark;
    // Walk it: a value also used from outside is collected (and its subtree
    // unmarked); any other is walked into, children first, then unmarked.
    struct Frame {
      int32_t value;
      size_t next;
    };
    std::vector<Frame> walk{{branch, 0}};
    bool entering = true;
    while (!walk.empty()) {
      if (!Spend()) return false;
      Frame& frame = walk.back();
      DataflowValue& value = values_[frame.value];
      if (entering) {
        entering = false;
        bool outside = false;
        for (int32_t parent : value.parents) {
          if (parent != kNull && values_[parent].mark != mark) outside = true;
        }
        if (outside) {
          collected.push_back(frame.value);
          // Computing the collected value before the jump also computes what lies beneath it, so
          // the subtree needs no collecting of its own.
          std::vector<int32_t> unmark{frame.value};
          while (!unmark.empty()) {
            if (!Spend()) return false;
            const int32_t u = unmark.back();
            unmark.pop_back();
            if (values_[u].mark != mark) continue;
            values_[u].mark = 0;
            for (int32_t child : values_[u].children) {
              if (child != kNull && values_[child].mark == mark) unmark.push_back(child);
            }
          }
          walk.pop_back();
          continue;
        }
      }
      if (frame.next < value.children.size()) {
        const int32_t child = value.children[frame.next++];
        if (child != kNull && values_[child].mark == mark) {
          walk.push_back({child, 0});
          entering = true;
        }
        continue;
      }
      // Unmarked only after its children were examined, because their test for outside parents
      // needs this mark still in place.
      value.mark = 0;
      walk.pop_back();
    }
  }
  // One value as both branches is needed on both paths: its only parent is
  // the conditional, so the walk above never collects it, and computed in
  // one branch only it would leave the other reading an unwritten
  // temporary. It is computed before the jump too.
  const int32_t first = values_[op].children[count - 2];
  // The conditional appears twice among this value's parents, so the shared rule gives it a
  // temporary that both branches can load.
  if (first != kNull && first == values_[op].children[count - 1]) collected.push_back(first);
  if (collected.empty()) return true;
  std::vector<int32_t>& children = values_[op].children;
  // Starting from the condition means that a collected value which is itself the condition is not
  // computed a second time.
  std::vector<int32_t> rebuilt{children[0]};
  // A collected value joins once. A branch itself may be collected (it is
  // also used outside the conditional): it is then computed before the jump
  // too, or the path that skips it would leave its temporary unwritten.
  for (int32_t v : collected) {
    bool present = false;
    for (int32_t c : rebuilt) present = present || c == v;
    if (!present) rebuilt.push_back(v);
  }
  rebuilt.push_back(children[count - 2]);
  rebuilt.push_back(children[count - 1]);
  children = std::move(rebuilt);
  return true;
}

bool ValueCompiler::HoistWalk() {
  // Depth first from each result component in order, each value once; a
  // conditional is hoisted before the walk goes into its (new) children.
  const uint32_t stamp = visitStamp_++;
  struct Frame {
    int32_t value;
    size_t next;
  };
  for (int32_t root : results_) {
    if (root == kNull || values_[root].visited == stamp) continue;
    std::vector<Frame> stack{{root, 0}};
    values_[root].visited = stamp;
    // Hoisting replaces the list of children, so it comes before the value's frame starts counting
    // through that list.
    if (graph_.nodes[values_[root].node].op == 9 && !Hoist(root)) return false;
    while (!stack.empty()) {
      if (!Spend()) return false;
      Frame& frame = stack.back();
      if (frame.next == values_[frame.value].children.size()) {
        stack.pop_back();
        continue;
      }
      const int32_t child = values_[frame.value].children[frame.next++];
      if (child == kNull || values_[child].visited == stamp) continue;
      values_[child].visited = stamp;
      if (graph_.nodes[values_[child].node].op == 9 && !Hoist(child)) return false;
      stack.push_back({child, 0});
    }
  }
  return true;
}

// Outside a prefix program integers are computed as floats, so their words are converted here:
// 0xFFFFFFFF becomes about 4294967296 for type 2 and -1 for the other integer types. A prefix
// keeps the raw word.
void ValueCompiler::Constant(uint32_t type, uint32_t word) {
  float value = 0;
  if (type == 1 || (type >= 4 && type <= 7)) {
    std::memcpy(&value, &word, 4);
  } else if (IsIntegerValueType(type)) {
    if (prefix_) {
      Op32(kOpPush32, word);
      return;
    }
    value = type == 2 ? static_cast<float>(word) : static_cast<float>(static_cast<int32_t>(word));
  } else {
    return;  // types without components
  }
  // Zero and one have opcodes without an operand, which saves the four-byte word and its padding.
  if (value == 0.0f) {
    Op(kOpZero);
  } else if (value == 1.0f) {
    Op(kOpOne);
  } else {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Op32(kOpPush32, bits);
  }
}

// Lists the steps for one use of a value. It is called just before that use is generated, so it
// sees any temporary set by earlier code. It also records inputs and slots as used.
void ValueCompiler::MakeActions(int32_t v, std::vector<Action>& actions) {
  actions.clear();
  auto gen = [&](int32_t child) { actions.push_back({Action::kGen, static_cast<uint32_t>(child), 0, 0, 0}); };
  auto op = [&](uint32_t opcode) { actions.push_back({Action::kOp, opcode, 0, 0, 0}); };
  auto op8 = [&](uint32_t opcode, uint32_t n) { actions.push_back({Action::kOp8, opcode, n, 0, 0}); };
  if (v == kNull) {
    op(kOpZero);
    return;
  }
  const DataflowValue& value = values_[v];
  if (value.temp != kNull) {
    actions.push_back({Action::kRef16, kOpLoad, kFixupSpace3, static_cast<uint32_t>(value.temp), 0});
    return;
  }
  const ValueGraphNode& node = graph_.nodes[value.node];
  const uint32_t c = value.component;
  const std::vector<int32_t>& ch = value.children;
  auto genAll = [&]() {
    for (int32_t child : ch) gen(child);
  };
  auto child = [&](size_t k) { return k < ch.size() ? ch[k] : kNull; };
  auto shared = [&]() { actions.push_back({Action::kShared, static_cast<uint32_t>(v), 0, 0, 0}); };
  const bool integer = IsIntegerValueType(node.type);
  switch (node.op) {
    case 0:
      actions.push_back({Action::kConstant, node.type, node.value[c], 0, 0});
      return;
    case 1: {
      // An override turns the input into a constant and returns before the use is recorded.
      // Components past the end of the override give 0.
      const std::vector<uint32_t>* override =
          node.value[0] == 0 ? context_.writer->InputOverrideValues(kReservedInputUid) : nullptr;
      if (override != nullptr) {
        actions.push_back({Action::kConstant, node.type, c < override->size() ? (*override)[c] : 0, 0, 0});
        return;
      }
      if (node.value[0] == 0) context_.writer->RecordInputUse(kReservedInputUid);
      actions.push_back({Action::kPlain16, kOpLoad, (node.value[0] + c) & 0xFFFF, 0, 0});
      return;
    }
    case 2: {
      uint32_t uid = node.value[0];
      if (context_.index != nullptr) {
        // The rename comes first, so both overrides and recorded uses go by the new uid.
        auto renamed = context_.index->inputRenames.find(uid);
        if (renamed != context_.index->inputRenames.end()) uid = renamed->second;
      }
      const std::vector<uint32_t>* override = context_.writer->InputOverrideValues(uid);
      if (override != nullptr) {
        actions.push_back({Action::kConstant, node.type, c < override->size() ? (*override)[c] : 0, 0, 0});
        return;
      }
      context_.writer->RecordInputUse(uid);
      // The integer load applies outside prefix programs only, matching how Constant treats
      // integers.
      actions.push_back({Action::kRef16, integer && !prefix_ ? uint32_t{kOpLoadInteger} : uint32_t{kOpLoad},
                         kFixupInput, uid, c});
      return;
    }
    // Operations 3, 4 and 5 load from spaces 1, 2 and 3. They return without the shared rule,
    // since repeating a load costs no temporary.
    case 3: case 4: case 5: {
      const uint32_t space = node.op - 2;
      const uint32_t slot = (node.value[0] + c) & 0xFFFF;
      context_.writer->RecordSlotUse(space, slot);
      actions.push_back({Action::kRef16, kOpLoad, kFixupSpace1 + space - 1, slot, 0});
      return;
    }
    // Stores to space 1, 2 or 3. The copy is what the store uses up, leaving the original on the
    // stack as the value.
    case 6: case 7: case 8: {
      const uint32_t space = node.op - 5;
      const uint32_t slot = (node.value[0] + c) & 0xFFFF;
      context_.writer->RecordSlotUse(space, slot);
      gen(child(0));
      op8(kOpCopy, 0);
      actions.push_back({Action::kRef16, kOpStore, kFixupSpace1 + space - 1, slot, 0});
      shared();
      return;
    }
    // The condition stays on the stack while hoisted values are computed and dropped; only their
    // temporaries matter. The last child follows the conditional jump directly, and the second to
    // last is the jump's landing. The second jump carries the first path past it, so either way
    // one value is left.
    case 9: {
      gen(child(0));
      for (size_t k = 1; k + 2 < ch.size(); ++k) {
        gen(ch[k]);
        op(kOpDrop);
      }
      actions.push_back({Action::kJump, kOpJumpIf, 0, 0, 0});
      gen(child(ch.size() - 1));
      actions.push_back({Action::kJump, kOpJump, 1, 0, 0});
      actions.push_back({Action::kLand, 0, 0, 0, 0});
      gen(child(ch.size() - 2));
      actions.push_back({Action::kLand, 1, 0, 0, 0});
      shared();
      return;
    }
    case 13: case 14: case 15: case 16:
      genAll();
      break;
    case 17:
      genAll();
      if (integer) op(kOpTruncate);
      break;
    // In a prefix program a sum becomes a chain of seedings: the first operand is seeded here, and
    // the second is left for the next seed opcode, at the latest the one that closes the program.
    case 18:
      if (prefix_) {
        gen(child(0));
        actions.push_back({Action::kSeedMarker, 0, 0, 0, 0});
        gen(child(1));
      } else {
        genAll();
        op(kOpAdd);
      }
      break;
    case 19: case 30: genAll(); op(kOpSubtract); break;
    case 20: genAll(); op(kOpMultiply); break;
    case 21:
      genAll();
      op(kOpDivide);
      if (integer) op(kOpTruncate);
      break;
    // Remainder as a - trunc(a / b) * b. For 7 and 3 the stack goes 7 3, then 7 3 7 3, 7 3 2.33, 7
    // 3 2, 7 6 and finally 1. Copy 1 takes the entry below the top, so two in a row duplicate the
    // pair.
    case 22:
      genAll();
      op8(kOpCopy, 1); op8(kOpCopy, 1); op(kOpDivide); op(kOpTruncate); op(kOpMultiply); op(kOpSubtract);
      break;
    case 23: genAll(); op(11); break;
    case 24:
      // Pairs of products summed; an absent first operand leaves its one
      // null child, which gives 0.
      for (size_t k = 0; k + 1 < ch.size(); k += 2) {
        gen(ch[k]);
        gen(ch[k + 1]);
        op(kOpMultiply);
        if (k > 0) op(kOpAdd);
      }
      if (ch.size() % 2 == 1) gen(ch.back());
      break;
    case 26: case 27: case 28: genAll(); op(13 + node.op - 26); break;
    case 29: genAll(); op(kOpSubtract); op(15); break;
    case 31: genAll(); op(kOpSubtract); op8(kOpCopy, 0); op(16); op(13); break;
    case 32: genAll(); op(kOpSubtract); op(16); break;
    case 33: genAll(); op(kOpSubtract); op(16); op(15); break;
    case 34: genAll(); op(kOpSubtract); op8(kOpCopy, 0); op(16); op(13); op(15); break;
    case 35: case 36: case 37: case 38: case 39: case 40: genAll(); op(20 + node.op - 35); break;
    case 41: case 42: case 43: genAll(); op(27 + node.op - 41); break;
    // Opcode 24's result is divided by opcode 23's to give q. The operand still lies underneath,
    // and a + (q - a) folds it away so that a single entry remains.
    case 44:
      gen(child(0));
      op8(kOpCopy, 0); op(24); op8(kOpCopy, 1); op(23); op(kOpDivide); op8(kOpCopy, 1); op(kOpSubtract); op(kOpAdd);
      break;
    case 45: genAll(); op(30); break;
    case 46:
      if (c != 1) {
        genAll();
        op(31);
        actions.push_back({Action::kNewSecondTemp, value.node, 0, 0, 0});
      } else {
        const int32_t first = child(0);
        // If component 0 has no temporary yet, it is generated purely for the second result it
        // stores, and its own result is dropped. If it has one, that store has already been
        // written.
        if (first != kNull && values_[first].temp == kNull) {
          gen(first);
          op(kOpDrop);
        }
        actions.push_back({Action::kLoadSecondTemp, value.node, 0, 0, 0});
      }
      break;
    // Interpolates as a + (b - a) * t. For 2, 6 and 0.25 the stack goes 2 6 2, 2 4, 2 4 0.25, 2 1
    // and then 3.
    case 47:
      gen(child(0)); gen(child(1)); op8(kOpCopy, 1); op(kOpSubtract); gen(child(2)); op(kOpMultiply); op(kOpAdd);
      break;
    // With d = a - b and s as opcode 16's result for d, this leaves a - d * s: a when s is 0, b
    // when s is 1. Operation 49 does the same from the other side, as a + (b - a) * s.
    case 48:
      gen(child(0)); op8(kOpCopy, 0); gen(child(1)); op(kOpSubtract); op8(kOpCopy, 0); op(16); op(kOpMultiply);
      op(kOpSubtract);
      break;
    case 49:
      genAll();
      op8(kOpCopy, 1); op(kOpSubtract); op8(kOpCopy, 0); op(16); op(kOpMultiply); op(kOpAdd);
      break;
    case 50: genAll(); op(19); break;
    default:  // the default row: every operand, then nothing of its own
      genAll();
      break;
  }
  shared();
}

bool ValueCompiler::Run(std::vector<Action>& actions, size_t& next, uint32_t* slots, std::vector<int32_t>& pending) {
  // Runs actions until one asks for a child's code (left in `pending`).
  while (next < actions.size()) {
    const Action& action = actions[next++];
    switch (action.kind) {
      // next has already moved on, so the caller can generate the child and resume this list right
      // after it.
      case Action::kGen:
        pending.push_back(static_cast<int32_t>(action.a));
        return true;
      case Action::kOp:
        Op(action.a);
        break;
      case Action::kOp8:
        Op(action.a);
        target_->PutU8(action.b);
        break;
      case Action::kPlain16:
        Align16Operand();
        Op(action.a);
        target_->PutU16(action.b);
        break;
      case Action::kRef16:
        Align16Operand();
        Op(action.a);
        target_->PutRef16(action.b, action.c, action.d);
        break;
      case Action::kConstant:
        Constant(action.a, action.b);
        break;
      // The opcode's own offset, taken after padding, identifies the jump: it is both the fixup's
      // target and the key in landings_.
      case Action::kJump: {
        Align16Operand();
        const uint32_t position = target_->Length();
        Op(action.a);
        target_->PutRef16(kFixupJump, position, 0);
        slots[action.b] = position;
        break;
      }
      // Taken before the next instruction pads itself, so a landing may fall on padding bytes.
      case Action::kLand:
        landings_[slots[action.a]] = target_->Length();
        break;
      case Action::kSeedMarker:
        Op(context_.prefixMarker ? kOpSeedMarked : kOpSeed);
        context_.prefixMarker = false;
        break;
      case Action::kNewSecondTemp: {
        uint32_t slot = 0;
        if (!NewTemp(slot)) return false;
        Align16Operand();
        Op(kOpStore);
        target_->PutRef16(kFixupSpace3, slot, 0);
        secondTemp_[action.a] = static_cast<int32_t>(slot);
        break;
      }
      case Action::kLoadSecondTemp:
        if (secondTemp_[action.a] == kNull) return Fail(kReasonSecondResultEarly);
        Align16Operand();
        Op(kOpLoad);
        target_->PutRef16(kFixupSpace3, static_cast<uint32_t>(secondTemp_[action.a]), 0);
        break;
      // More than one use, counting a use by the result, stores a copy and leaves the value on the
      // stack for the current use. temp is set only now, so uses generated later turn into loads.
      case Action::kShared: {
        DataflowValue& value = values_[action.a];
        if (value.parents.size() > 1) {
          uint32_t slot = 0;
          if (!NewTemp(slot)) return false;
          Op(kOpCopy);
          target_->PutU8(0);
          Align16Operand();
          Op(kOpStore);
          target_->PutRef16(kFixupSpace3, slot, 0);
          value.temp = static_cast<int32_t>(slot);
        }
        break;
      }
    }
  }
  return true;
}

// Generates a value and all it needs, each frame being a paused action list. Adding a frame can
// move the others, so the top one is fetched again on every turn.
bool ValueCompiler::Gen(int32_t root) {
  struct Frame {
    std::vector<Action> actions;
    size_t next = 0;
    uint32_t slots[2] = {0, 0};
  };
  std::vector<Frame> stack(1);
  MakeActions(root, stack.back().actions);
  std::vector<int32_t> pending;
  while (!stack.empty()) {
    if (!Spend()) return false;
    Frame& frame = stack.back();
    pending.clear();
    if (!Run(frame.actions, frame.next, frame.slots, pending)) return false;
    if (!pending.empty()) {
      stack.emplace_back();
      MakeActions(pending[0], stack.back().actions);
      continue;
    }
    stack.pop_back();
  }
  return failure_.empty();
}

// Returns the finished block, or null with the reason in Failure().
OutputBlock* ValueCompiler::Compile() {
  // 1. The target block and its prologue.
  if (context_.pendingPrefix != nullptr) {
    // The code continues a block begun earlier, and no seed prologue is written here.
    target_ = context_.pendingPrefix;
  } else {
    target_ = context_.writer->NewBlock();
    if (target_ == nullptr) {
      Fail(kReasonNoBlock);
      return nullptr;
    }
    if (context_.pendingSeed != 0 || context_.prefixMarker) {
      Op32(kOpPush32, context_.pendingSeed);
      Op(context_.prefixMarker ? kOpSeedMarked : kOpSeed);
    }
  }
  // 2. The result's components, each with a use by the result itself.
  if (!graph_.nodes.empty()) {
    // The last node is the program's result. An empty graph yields no values, only the closing
    // opcode.
    const uint32_t result = static_cast<uint32_t>(graph_.nodes.size() - 1);
    for (uint32_t i = 0; i < Components(result) && i < 4; ++i) {
      int32_t value = kNull;
      if (!Build(result, i, value)) return nullptr;
      // Added before any code is generated, so a result component that another value also reads
      // counts as shared.
      if (value != kNull) values_[value].parents.push_back(kNull);
      results_.push_back(value);
    }
  }
  // 3. Hoisting.
  if (!HoistWalk()) return nullptr;
  // 4-6. The code.
  if (!prefix_ && usesRandom_) Op(kOpRandomUse);
  for (int32_t value : results_) {
    if (!Gen(value)) return nullptr;
  }
  // A prefix ends by seeding instead of with kOpEnd, so that another program's code can follow in
  // the same block.
  if (prefix_) {
    Op(context_.prefixMarker ? kOpSeedMarked : kOpSeed);
  } else {
    Op(kOpEnd);
  }
  // The length covers the whole block, including any prefix it continues.
  if (target_->IsBad() || target_->Length() > kMaxValueProgramBytes) {
    Fail(kReasonProgramTooLong);
    return nullptr;
  }
  // 7. The jumps.
  target_->ResolveFixups(kFixupJump, [&](const BlockFixup& fixup, uint32_t) {
    // The operand becomes the distance from the jump's opcode: a jump at 21 that lands at 40 gets
    // 19.
    auto landing = landings_.find(static_cast<uint32_t>(fixup.target));
    return landing == landings_.end() ? 0u : landing->second - static_cast<uint32_t>(fixup.target);
  });
  return target_;
}

}  // namespace

// On return, context.failure is empty exactly when compilation succeeded; a null block comes with
// its reason.
OutputBlock* CompileValueProgram(DecodeContext& context, const ValueGraph& graph, bool prefix) {
  context.failure.clear();
  OutputBlock* block = nullptr;
  std::string failure;
  if (context.writer == nullptr) {
    failure = kReasonNoWriter;
  } else {
    ValueCompiler compiler(context, graph, prefix);
    block = compiler.Compile();
    if (block == nullptr) failure = compiler.Failure();
  }
  // 8. Nothing stays pending, whatever happened.
  context.pendingSeed = 0;
  context.pendingPrefix = nullptr;
  context.prefixMarker = false;
  context.failure = failure;
  return block;
}

// A graph that cannot be parsed clears the pending state as well, or the seed and marker would
// carry over into the next program.
OutputBlock* CompileValueFromStream(DecodeContext& context, uint64_t offset, bool prefix) {
  ValueGraph graph;
  std::string reason;
  if (!ParseValueGraph(context.dataBase, context.dataSize, offset, graph, reason)) {
    context.pendingSeed = 0;
    context.pendingPrefix = nullptr;
    context.prefixMarker = false;
    context.failure = reason;
    return nullptr;
  }
  return CompileValueProgram(context, graph, prefix);
}

// Wraps the float's bits in a one-node graph and takes the normal path, so a pending seed or
// prefix is used up by a constant as by any other program.
OutputBlock* CompileConstant(DecodeContext& context, float x) {
  ValueGraph graph;
  graph.nodes.resize(1);
  graph.nodes[0].op = 0;
  graph.nodes[0].type = 4;
  std::memcpy(&graph.nodes[0].value[0], &x, 4);
  return CompileValueProgram(context, graph, false);
}

}  // namespace orrery::linker
