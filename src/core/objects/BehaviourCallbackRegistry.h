// The per-frame call lists of behaviours. A behaviour that wants a call at a
// fixed point of the frame enters a node of its own into one of four
// process-wide registries (on AttachToManager) and unlinks it again (on
// DetachFromManager); the frame tick runs each registry at its point of the
// frame, so per-frame work never scans all objects.
//
// A registry keeps, per order key, an active and a pending list. Nodes are
// added to the pending list and join the active list at the start of the
// next run; a run visits the keys in ascending order (built-in behaviours use
// -1, script behaviours their script's execution order) and, within a key,
// the behaviours in the order they were added. A node removed during a run
// is not called afterwards in that run.
//
// Main thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace orrery {

class BehaviourBase;

struct BehaviourCallbackNode;

// One list of a registry: the nodes in call order, kept in one array so that
// a run walks memory in order. A node that leaves leaves a hole, closed up at
// the start of a later run.
struct BehaviourCallbackSlots {
  std::vector<BehaviourCallbackNode*> nodes;
  size_t holes = 0;
};

// A node embedded in a behaviour, one per registry the behaviour's class
// uses. A node is in at most one list at a time; it knows its slot there.
struct BehaviourCallbackNode {
  BehaviourBase* owner = nullptr;
  BehaviourCallbackSlots* list = nullptr;
  size_t index = 0;

  BehaviourCallbackNode() = default;
  explicit BehaviourCallbackNode(BehaviourBase* ownerBehaviour) : owner(ownerBehaviour) {}
  // A behaviour destroyed while registered leaves no dangling entry behind.
  ~BehaviourCallbackNode() { Unlink(); }
  BehaviourCallbackNode(const BehaviourCallbackNode&) = delete;
  BehaviourCallbackNode& operator=(const BehaviourCallbackNode&) = delete;

  bool IsLinked() const { return list != nullptr; }
  // Unlinking an unlinked node does nothing.
  void Unlink() {
    if (list == nullptr) return;
    list->nodes[index] = nullptr;
    list->holes += 1;
    list = nullptr;
  }
};

// The built-in behaviour classes register with this key.
inline constexpr int32_t kBuiltInBehaviourOrderKey = -1;

class BehaviourCallbackRegistry {
 public:
  // The per-frame operation a registry calls.
  using TickFunction = void (BehaviourBase::*)();

  explicit BehaviourCallbackRegistry(TickFunction tick) : tick_(tick) {}
  // Frees every list; the nodes are unlinked, not destroyed.
  virtual ~BehaviourCallbackRegistry();
  BehaviourCallbackRegistry(const BehaviourCallbackRegistry&) = delete;
  BehaviourCallbackRegistry& operator=(const BehaviourCallbackRegistry&) = delete;

  // Enters the node at the end of the key's pending list (unlinking it from
  // any list first); the key's lists are created on first use.
  void Add(BehaviourCallbackNode& node, int32_t key);
  // Unlinks the node, whichever list holds it.
  static void Remove(BehaviourCallbackNode& node) { node.Unlink(); }
  // Moves the pending nodes to the end of their active lists, then calls the
  // per-frame operation of every active node, keys in ascending order.
  virtual void Run();

  // Nodes in all lists (tests and statistics).
  int32_t CountNodes() const;

 private:
  struct KeyLists {
    BehaviourCallbackSlots active;
    BehaviourCallbackSlots pending;
  };
  static void Append(BehaviourCallbackSlots& list, BehaviourCallbackNode& node);
  // Closes the holes, keeping the order.
  static void Compact(BehaviourCallbackSlots& list);
  static void Release(BehaviourCallbackSlots& list);

  TickFunction tick_;
  std::map<int32_t, KeyLists> lists_;
  int32_t running_ = 0;  // runs in progress (a tick may run a registry)
};

// The four process-wide registries (null before the behaviour class's init
// hook has run and after its clean-up hook).
BehaviourCallbackRegistry* GetUpdateRegistry();           // once per frame: TickFrame
BehaviourCallbackRegistry* GetFixedUpdateRegistry();      // once per fixed step: TickFixed
BehaviourCallbackRegistry* GetLateUpdateRegistry();       // once per frame, after the particles: TickLate
BehaviourCallbackRegistry* GetPreRenderUpdateRegistry();  // before rendering: TickFrame

// The behaviour class's init and clean-up hooks.
void CreateBehaviourRegistries();
void DestroyBehaviourRegistries();

}  // namespace orrery
