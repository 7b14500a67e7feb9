/*
 * Turns a JSON description of layers, states, blends and transitions into the runtime records of a
 * state graph asset, allocated from that asset's own graph allocator. Parameters are read first,
 * because blends, conditions and each blend tree refer to them; then each layer gathers its blends
 * and state names before it builds states, so that references may point forward. A state's motion
 * is expanded into a flat blend tree, and each clip leaf of that tree takes one slot in a new clip
 * list. The readers share one convention: false means that the error already holds the path and
 * the reason, and the caller just passes it on. The finished graph is validated before the new
 * clip list replaces the asset's old one.
 */
#include "AuthoredStateGraph.h"

#include <cmath>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "animation/StateGraphAsset.h"
#include "animation/rig/HumanPose.h"
#include "animation/rig/RigParameters.h"
#include "animation/rig/StateGraphConstant.h"
#include "animation/rig/StateGraphValidation.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// Limits that keep the work a description can ask for in proportion to it.
constexpr size_t kMaxParameters = 256;
constexpr size_t kMaxLayers = 32;
constexpr size_t kMaxStates = 256;
// Applies to each state's own "transitions" list and, separately, to a layer's "anyState" list.
constexpr size_t kMaxTransitions = 64;
constexpr size_t kMaxConditions = 16;
constexpr size_t kMaxBlends = 256;
constexpr size_t kMaxBlendChildren = 64;
constexpr size_t kMaxClips = 1024;
constexpr uint32_t kMaxTreeNodes = 1024;
constexpr uint32_t kMaxGraphSlots = 8192;
// All states' trees together: a short description must not make a huge
// graph by sharing blends between many states.
constexpr uint32_t kMaxGraphNodes = 65536;
constexpr size_t kMaxJointMask = 1024;
// Leaves name clips by id; a state's clip table maps id kFirstClipId + n to
// its n-th leaf.
constexpr uint32_t kFirstClipId = 10;
// Far below the largest finite float (about 3.4e38), so a double that passes this bound stays
// finite when it is narrowed to float.
constexpr double kLargest = 1e30;

// Builds the path used in error messages. With where "x.generated", list "layers" and index 0 it
// gives "x.generated.layers[0]", and nested calls extend that to
// "x.generated.layers[0].states[2]".
std::string At(const std::string& where, const char* list, size_t index) {
  return FormatString("%s.%s[%zu]", where.c_str(), list, index).CStr();
}

// The result is false in every case, so a caller can report and leave in one statement: return
// Refuse(...).
bool Refuse(LabeledString& error, const std::string& where, const std::string& what) {
  error = FormatString("%s: %s", where.c_str(), what.c_str());
  return false;
}

// Rejects any member that is not in the list, so a misspelled optional key is reported instead of
// silently falling back to its default. It has to run before the other readers of an item, since
// it is also the check that the item is an object at all. A new key must be added to the list at
// its call site.
bool OnlyKeys(const ContentJson& item, std::initializer_list<const char*> keys, const std::string& where,
              LabeledString& error) {
  if (!item.is_object()) return Refuse(error, where, "expected an object");
  for (auto it = item.begin(); it != item.end(); ++it) {
    bool known = false;
    for (const char* key : keys) known = known || it.key() == key;
    if (!known) return Refuse(error, where, "unknown member \"" + it.key() + "\"");
  }
  return true;
}

// A missing optional list yields a shared empty array, so callers can loop over the result without
// a null check. Otherwise the pointer leads into the item itself and is good only while the
// description lives. A required list must also hold at least one entry, whereas an optional one
// may be given empty.
bool ReadList(const ContentJson& item, const char* key, size_t most, bool required, const ContentJson*& list,
              const std::string& where, LabeledString& error) {
  static const ContentJson kEmpty = ContentJson::array();
  list = &kEmpty;
  const auto it = item.find(key);
  if (it == item.end()) {
    if (required) return Refuse(error, where, FormatString("\"%s\" is missing", key).CStr());
    return true;
  }
  if (!it->is_array()) return Refuse(error, where, FormatString("\"%s\" must be a list", key).CStr());
  if (it->size() > most) return Refuse(error, where, FormatString("\"%s\" lists more than %zu", key, most).CStr());
  if (required && it->empty()) return Refuse(error, where, FormatString("\"%s\" is empty", key).CStr());
  list = &*it;
  return true;
}

// An absent optional name leaves the output as the caller set it. Since a name that is given has
// at least one character, callers that start from an empty string can read "still empty" as "not
// given".
bool ReadName(const ContentJson& item, const char* key, bool required, std::string& name, const std::string& where,
              LabeledString& error) {
  const auto it = item.find(key);
  if (it == item.end()) {
    if (required) return Refuse(error, where, FormatString("\"%s\" is missing", key).CStr());
    return true;
  }
  if (!it->is_string() || it->get_ref<const std::string&>().empty() || it->get_ref<const std::string&>().size() > 256) {
    return Refuse(error, where, FormatString("\"%s\" must be a name of 1 to 256 characters", key).CStr());
  }
  name = it->get<std::string>();
  return true;
}

// A missing key is a success that leaves the value untouched, so the caller must store the default
// beforehand. Both bounds are inclusive and are tested on the double, before precision is lost in
// the cast.
bool ReadNumber(const ContentJson& item, const char* key, double low, double high, float& value,
                const std::string& where, LabeledString& error) {
  const auto it = item.find(key);
  if (it == item.end()) return true;
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < low || it->get<double>() > high) {
    return Refuse(error, where, FormatString("\"%s\" must be a number from %g to %g", key, low, high).CStr());
  }
  value = static_cast<float>(it->get<double>());
  return true;
}

// As with numbers, a missing key keeps the caller's initial value. Only true and false are taken;
// 0 and 1 are refused.
bool ReadFlag(const ContentJson& item, const char* key, bool& value, const std::string& where, LabeledString& error) {
  const auto it = item.find(key);
  if (it == item.end()) return true;
  if (!it->is_boolean()) return Refuse(error, where, FormatString("\"%s\" must be true or false", key).CStr());
  value = it->get<bool>();
  return true;
}

// Copies plain values into an arena array, element by element. False means that the allocation
// failed, which callers report through OutOfMemory.
template <class T>
bool Fill(RigAllocator* arena, BlobArray<T>& array, const std::vector<T>& values) {
  if (!array.Allocate(arena, static_cast<uint32_t>(values.size()))) return false;
  for (size_t i = 0; i < values.size(); ++i) array[static_cast<uint32_t>(i)] = values[i];
  return true;
}

// Records holding relocatable references are built in place, never copied.
template <class T>
bool Point(RigAllocator* arena, RigPointerArray<T>& array, const std::vector<T*>& records) {
  // The array is made empty first and gets its count only once all the pointers are set, so a
  // failed allocation leaves an empty array and not a count without elements.
  array.count = 0;
  array.elements.Set(nullptr);
  if (records.empty()) return true;
  auto* pointers = static_cast<OffsetPointer<T>*>(arena->Allocate(sizeof(OffsetPointer<T>) * records.size(), 8));
  if (pointers == nullptr) return false;
  for (size_t i = 0; i < records.size(); ++i) {
    // Each pointer is constructed and set at its final address, because the arena hands out raw
    // memory and a relocatable reference must not be moved after it is set.
    new (pointers + i) OffsetPointer<T>();
    pointers[i].Set(records[i]);
  }
  array.count = static_cast<uint32_t>(records.size());
  array.elements.Set(pointers);
  return true;
}

// A declared parameter as the later readers need it. Records in the graph keep only the id, the
// CRC-32 of the name; the name serves lookups and messages, and the type decides which blends and
// tests may use the parameter.
struct Parameter {
  std::string name;
  uint32_t id = 0;
  int32_t type = kParameterFloat;
};

// A motion: a clip of the described list, or a blend of the layer.
struct Motion {
  // Selects what the index counts: false means the asset's original clip list, true means the
  // blends of the layer being read. A blend index therefore has no meaning in another layer.
  bool isBlend = false;
  uint32_t index = 0;
};

// One entry of a blend. Which fields matter depends on the parent's kind: the threshold for
// linear, x and y for planar, the parameter id for direct. The reverse flag is set for clips
// alone.
struct BlendChild {
  Motion motion;
  float threshold = 0.0f;
  float x = 0.0f, y = 0.0f;
  uint32_t parameterId = 0;
  bool reverse = false;
};

struct Blend {
  std::string name;
  uint32_t kind = kBlendNodeLinear;
  uint32_t parameterId = 0, secondParameterId = 0;
  std::vector<BlendChild> children;
};

// Holds the state of one build and is meant for a single call of Build. Names and records go into
// the asset as they are read, so after a failure the asset may be partly filled and should not be
// used as a finished graph.
class GraphAuthor {
 public:
  GraphAuthor(StateGraphAsset& asset, const std::string& where, LabeledString& error)
      : asset_(asset), arena_(asset.GetGraphAllocator()), where_(where), error_(error) {}

  bool Build(const ContentJson& generated);

 private:
  bool Fail(const std::string& where, const std::string& what) { return Refuse(error_, where, what); }
  bool OutOfMemory() { return Fail(where_, "the graph could not be made"); }
  // Lists an id once, under the first name that came with it. States, tags, layers, parameters and
  // transitions share this table, so a tag spelled like a state adds no second entry.
  void AddName(uint32_t id, const std::string& name) {
    if (nameIds_.emplace(id, name).second) asset_.Names().push_back(StateGraphName{id, name});
  }
  bool ReadParameters(const ContentJson& list);
  const Parameter* FindParameter(const ContentJson& item, const char* key, bool required, const std::string& where);
  bool ReadMotion(const ContentJson& item, const std::map<std::string, uint32_t>& blends, Motion& motion,
                  const std::string& where);
  bool ReadBlends(const ContentJson& list, std::vector<Blend>& blends, const std::string& where);
  bool CheckAcyclic(const std::vector<Blend>& blends, const std::string& where);
  BlendTreeConstant* BuildTree(const std::vector<Blend>& blends, const Motion& root, std::vector<uint32_t>& leafClips,
                               const std::string& where);
  bool ReadTransition(const ContentJson& item, const std::map<std::string, uint32_t>& states,
                      const std::string& fromName, TransitionConstant*& made, const std::string& where);
  bool ReadLayer(const ContentJson& item, size_t index, LayerConstant*& layer, StateMachineConstant*& machine);

  StateGraphAsset& asset_;
  RigAllocator* arena_;
  // A reference, not a copy: the string passed to the constructor must outlive this object.
  const std::string& where_;
  LabeledString& error_;
  std::vector<Parameter> parameters_;
  // Set by ReadParameters and then shared by every blend tree, which is why parameters must be
  // read before any layer.
  ParameterTable* table_ = nullptr;
  // Seconds per clip, indexed like palette_.
  std::vector<float> durations_;
  // The clips as the description indexes them, copied from the asset before its list is replaced.
  std::vector<ObjectRef> palette_;
  // The clip list the asset ends up with: one entry for each leaf of each state's tree, in build
  // order, so a clip played in three places appears three times.
  std::vector<ObjectRef> slots_;
  std::map<uint32_t, std::string> nameIds_;
  // Running total over all states. It is checked after each tree, and a tree adds at most
  // kMaxTreeNodes, so it cannot overflow.
  uint32_t graphNodes_ = 0;
};

bool GraphAuthor::ReadParameters(const ContentJson& list) {
  std::vector<ParameterEntry> entries;
  std::vector<uint8_t> bools;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string where = At(where_, "parameters", i);
    const ContentJson& item = list[i];
    if (!OnlyKeys(item, {"name", "type", "default"}, where, error_)) return false;
    Parameter parameter;
    if (!ReadName(item, "name", true, parameter.name, where, error_)) return false;
    parameter.id = NameCrc32(parameter.name.c_str());
    // Compares ids and not names, because blends and conditions refer to a parameter by id alone.
    // Two different names with the same CRC-32 could not be told apart later, so they are refused
    // here with a message of their own.
    for (const Parameter& other : parameters_) {
      if (other.id == parameter.id) {
        return Fail(where, other.name == parameter.name ? "the name \"" + other.name + "\" is given twice"
                                                        : "the name's id equals that of \"" + other.name + "\"");
      }
    }
    const auto type = item.find("type");
    const std::string typeName = type != item.end() && type->is_string() ? type->get<std::string>() : "";
    const auto given = item.find("default");
    int32_t valueIndex = 0;
    if (typeName == "float") {
      parameter.type = kParameterFloat;
      float value = 0.0f;
      if (!ReadNumber(item, "default", -kLargest, kLargest, value, where, error_)) return false;
      valueIndex = static_cast<int32_t>(floats.size());
      floats.push_back(value);
    } else if (typeName == "int") {
      parameter.type = kParameterInt;
      // The value is fetched as 64 bits so that its range can be tested before it is narrowed:
      // 3000000000 is refused instead of wrapping to a negative number. A default written as 1.0
      // is refused too, since JSON parsing makes it a floating-point value.
      if (given != item.end() && (!given->is_number_integer() || given->get<int64_t>() < INT32_MIN ||
                                  given->get<int64_t>() > INT32_MAX)) {
        return Fail(where, "\"default\" of an int must be a 32-bit integer");
      }
      valueIndex = static_cast<int32_t>(ints.size());
      ints.push_back(given != item.end() ? static_cast<int32_t>(given->get<int64_t>()) : 0);
    } else if (typeName == "bool") {
      parameter.type = kParameterBool;
      bool value = false;
      if (!ReadFlag(item, "default", value, where, error_)) return false;
      valueIndex = static_cast<int32_t>(bools.size());
      bools.push_back(value ? 1 : 0);
    } else {
      return Fail(where, "\"type\" must be \"float\", \"int\" or \"bool\"");
    }
    // The last member indexes the array of the parameter's own type, not one common array.
    // Parameters declared as float, bool, float get the indices 0, 0 and 1: two entries in floats
    // and one in bools.
    entries.push_back(ParameterEntry{static_cast<int32_t>(parameter.id), 0, parameter.type, valueIndex});
    AddName(parameter.id, parameter.name);
    parameters_.push_back(std::move(parameter));
  }
  // The table and the default values are made even when no parameters are described, so BuildTree
  // has a table to point at in every graph.
  table_ = AllocateRigRecord<ParameterTable>(arena_);
  ParameterValueSet* defaults = AllocateRigRecord<ParameterValueSet>(arena_);
  StateGraphConstant* graph = asset_.MutableGraph();
  if (table_ == nullptr || defaults == nullptr || graph == nullptr || !Fill(arena_, table_->descriptors, entries) ||
      !Fill(arena_, defaults->bools, bools) || !Fill(arena_, defaults->ints, ints) ||
      !Fill(arena_, defaults->floats, floats)) {
    return OutOfMemory();
  }
  graph->parameters.Set(table_);
  graph->defaultValues.Set(defaults);
  return true;
}

// Returns null for a failure, with the error set, but also for an absent optional name, without an
// error. The callers here all pass required as true, so for them null means failure. The pointer
// leads into parameters_, which no longer grows once ReadParameters is done.
const Parameter* GraphAuthor::FindParameter(const ContentJson& item, const char* key, bool required,
                                            const std::string& where) {
  std::string name;
  if (!ReadName(item, key, required, name, where, error_)) return nullptr;
  if (name.empty()) return nullptr;
  for (const Parameter& parameter : parameters_) {
    if (parameter.name == name) return &parameter;
  }
  Fail(where, "no parameter is named \"" + name + "\"");
  return nullptr;
}

bool GraphAuthor::ReadMotion(const ContentJson& item, const std::map<std::string, uint32_t>& blends, Motion& motion,
                             const std::string& where) {
  const auto clip = item.find("clip");
  const auto blend = item.find("blend");
  // The two sides are equal when both keys are missing or both are present; either way the motion
  // is not clearly one thing, and it is refused.
  if ((clip == item.end()) == (blend == item.end())) return Fail(where, "give either \"clip\" or \"blend\"");
  if (clip != item.end()) {
    // Valid indices run from 0 to one less than the clip count, so an asset without clips refuses
    // any "clip". BuildTree and ReadLayer index durations_ and palette_ with this number without
    // checking again.
    if (!clip->is_number_integer() || clip->get<int64_t>() < 0 ||
        clip->get<int64_t>() >= static_cast<int64_t>(palette_.size())) {
      return Fail(where, FormatString("\"clip\" must index the graph's %zu clips", palette_.size()).CStr());
    }
    motion = Motion{false, static_cast<uint32_t>(clip->get<int64_t>())};
    return true;
  }
  if (!blend->is_string()) return Fail(where, "\"blend\" must name a blend");
  const auto found = blends.find(blend->get<std::string>());
  if (found == blends.end()) return Fail(where, "no blend of this layer is named \"" + blend->get<std::string>() + "\"");
  motion = Motion{true, found->second};
  return true;
}

// Works in two passes. The first registers every name, so that in the second a child can name a
// blend listed further down. A blend's index is its place in the list, which the tree builder and
// the map made in ReadLayer rely on.
bool GraphAuthor::ReadBlends(const ContentJson& list, std::vector<Blend>& blends, const std::string& where) {
  std::map<std::string, uint32_t> byName;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = At(where, "blends", i);
    Blend blend;
    if (!OnlyKeys(list[i], {"name", "kind", "parameter", "secondParameter", "children"}, at, error_) ||
        !ReadName(list[i], "name", true, blend.name, at, error_)) {
      return false;
    }
    if (!byName.emplace(blend.name, static_cast<uint32_t>(i)).second) {
      return Fail(at, "the name \"" + blend.name + "\" is given twice");
    }
    blends.push_back(std::move(blend));
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = At(where, "blends", i);
    const ContentJson& item = list[i];
    // This reference stays good because the second pass adds no blends, only children inside them.
    Blend& blend = blends[i];
    const auto kind = item.find("kind");
    const std::string kindName = kind != item.end() && kind->is_string() ? kind->get<std::string>() : "";
    if (kindName == "linear") {
      blend.kind = kBlendNodeLinear;
    } else if (kindName == "planar") {
      blend.kind = kBlendNodePlanar;
    } else if (kindName == "direct") {
      blend.kind = kBlendNodeDirect;
    } else {
      return Fail(at, "\"kind\" must be \"linear\", \"planar\" or \"direct\"");
    }
    if (blend.kind != kBlendNodeDirect) {
      const Parameter* parameter = FindParameter(item, "parameter", true, at);
      if (parameter == nullptr) return false;
      if (parameter->type != kParameterFloat) return Fail(at, "a blend follows a float parameter");
      blend.parameterId = parameter->id;
    }
    if (blend.kind == kBlendNodePlanar) {
      const Parameter* parameter = FindParameter(item, "secondParameter", true, at);
      if (parameter == nullptr) return false;
      if (parameter->type != kParameterFloat) return Fail(at, "a blend follows a float parameter");
      blend.secondParameterId = parameter->id;
    } else if (item.contains("secondParameter")) {
      return Fail(at, "only a planar blend has a \"secondParameter\"");
    }
    const ContentJson* children = nullptr;
    if (!ReadList(item, "children", kMaxBlendChildren, true, children, at, error_)) return false;
    for (size_t c = 0; c < children->size(); ++c) {
      const std::string childAt = At(at, "children", c);
      const ContentJson& child = (*children)[c];
      if (!OnlyKeys(child, {"clip", "blend", "threshold", "position", "parameter", "reverse"}, childAt, error_)) {
        return false;
      }
      BlendChild made;
      if (!ReadMotion(child, byName, made.motion, childAt) || !ReadFlag(child, "reverse", made.reverse, childAt, error_)) {
        return false;
      }
      // Reversal is stored as a negative duration on a leaf node, and a blend's node is given no
      // duration that could carry it.
      if (made.reverse && made.motion.isBlend) return Fail(childAt, "only a clip plays in \"reverse\"");
      if (blend.kind == kBlendNodeLinear) {
        if (!child.contains("threshold")) return Fail(childAt, "a child of a linear blend needs a \"threshold\"");
        if (!ReadNumber(child, "threshold", -kLargest, kLargest, made.threshold, childAt, error_)) return false;
        // Equal neighbours are allowed, only a fall is not: 0, 1, 1 passes, while 0, 2, 1 is
        // refused at the third child. The comparison uses the values after narrowing to float, the
        // ones the graph will hold.
        if (!blend.children.empty() && made.threshold < blend.children.back().threshold) {
          return Fail(childAt, "thresholds must not fall from one child to the next");
        }
      } else if (blend.kind == kBlendNodePlanar) {
        // Read by hand since ReadNumber looks values up by key, not by place in an array. The
        // bounds are the same as those for thresholds, so both casts below stay finite.
        const auto position = child.find("position");
        if (position == child.end() || !position->is_array() || position->size() != 2 || !(*position)[0].is_number() ||
            !(*position)[1].is_number() || !std::isfinite((*position)[0].get<double>()) ||
            !std::isfinite((*position)[1].get<double>()) || std::fabs((*position)[0].get<double>()) > kLargest ||
            std::fabs((*position)[1].get<double>()) > kLargest) {
          return Fail(childAt, "a child of a planar blend needs a \"position\" of two finite numbers");
        }
        made.x = static_cast<float>((*position)[0].get<double>());
        made.y = static_cast<float>((*position)[1].get<double>());
      } else {
        const Parameter* parameter = FindParameter(child, "parameter", true, childAt);
        if (parameter == nullptr) return false;
        if (parameter->type != kParameterFloat) return Fail(childAt, "a child's weight is a float parameter");
        made.parameterId = parameter->id;
      }
      if (blend.kind != kBlendNodeLinear && child.contains("threshold")) {
        return Fail(childAt, "only a child of a linear blend has a \"threshold\"");
      }
      blend.children.push_back(made);
    }
  }
  // Has to wait until every blend has its children, since a loop can run through blends anywhere
  // in the list. Blends that no state uses are checked as well.
  return CheckAcyclic(blends, where);
}

// Blends that lead back to themselves, found with an explicit stack (the
// nesting is the description's, so it never costs a call frame a level).
bool GraphAuthor::CheckAcyclic(const std::vector<Blend>& blends, const std::string& where) {
  // Open means on the current path, done means fully explored. Reaching an open blend is a loop:
  // with 0 leading to 1 and 1 back to 0, blend 0 is still open when 1 is scanned. Reaching a done
  // blend is mere sharing: if 1 and 2 both use 3, the second visit skips it.
  enum : uint8_t { kUnseen, kOpen, kDone };
  std::vector<uint8_t> marks(blends.size(), kUnseen);
  struct Frame {
    uint32_t blend;
    size_t next;
  };
  std::vector<Frame> stack;
  for (uint32_t start = 0; start < blends.size(); ++start) {
    if (marks[start] != kUnseen) continue;
    stack.push_back({start, 0});
    marks[start] = kOpen;
    while (!stack.empty()) {
      Frame& top = stack.back();
      const Blend& blend = blends[top.blend];
      if (top.next == blend.children.size()) {
        marks[top.blend] = kDone;
        stack.pop_back();
        continue;
      }
      // The position is advanced before anything is pushed, because push_back may move the stack
      // and leave the reference to the top frame dangling. When the child is finished, the loop
      // resumes here at the next one.
      const Motion& motion = blend.children[top.next++].motion;
      if (!motion.isBlend) continue;
      if (marks[motion.index] == kOpen) {
        return Fail(At(where, "blends", motion.index),
                    "the blend \"" + blends[motion.index].name + "\" leads back to itself");
      }
      if (marks[motion.index] == kUnseen) {
        marks[motion.index] = kOpen;
        stack.push_back({motion.index, 0});
      }
    }
  }
  return true;
}

// The state's tree, breadth first from its motion, so that every node's
// children come after it; a blend used twice is copied each time.
BlendTreeConstant* GraphAuthor::BuildTree(const std::vector<Blend>& blends, const Motion& root,
                                          std::vector<uint32_t>& leafClips, const std::string& where) {
  // The list grows while it is walked, hence the loop by index. A root blend of clip A, blend B
  // (clips C and D) and clip E gives the order root, A, B, E, C, D, so the root's children are
  // nodes 1, 2, 3 and those of B are 4 and 5.
  std::vector<Motion> order{root};
  for (size_t n = 0; n < order.size(); ++n) {
    if (!order[n].isBlend) continue;
    for (const BlendChild& child : blends[order[n].index].children) {
      // Tested before each push, so the root counts towards the limit. This also bounds the growth
      // when blends share blends: a chain where each level uses the next one twice doubles at
      // every level.
      if (order.size() >= kMaxTreeNodes) {
        Fail(where, FormatString("the state's blends make more than %u nodes", kMaxTreeNodes).CStr());
        return nullptr;
      }
      order.push_back(child.motion);
    }
  }
  graphNodes_ += static_cast<uint32_t>(order.size());
  if (graphNodes_ > kMaxGraphNodes) {
    Fail(where, FormatString("the graph's blends make more than %u nodes in all", kMaxGraphNodes).CStr());
    return nullptr;
  }
  BlendTreeConstant* tree = AllocateRigRecord<BlendTreeConstant>(arena_);
  if (tree == nullptr || !tree->nodes.Allocate(arena_, static_cast<uint32_t>(order.size()))) {
    OutOfMemory();
    return nullptr;
  }
  tree->parameters.Set(table_);
  // Replays the numbering of the first walk. Both loops visit nodes and children in the same
  // order, so a running counter is enough to find each child's node; changing the order in one
  // loop alone would link the wrong nodes.
  uint32_t nextChild = 1;
  // The reverse flag of each node, known from its parent's child entry.
  std::vector<uint8_t> reverse(order.size(), 0);
  for (uint32_t n = 0; n < order.size(); ++n) {
    BlendTreeNode& node = tree->nodes[n];
    if (!order[n].isBlend) {
      // Leaves are numbered as they are met in breadth-first order. In the tree root, A, B, E, C,
      // D the clips A, E, C, D get the ids 10, 11, 12, 13, and ReadLayer builds the state's clip
      // table in that same order from leafClips.
      node.clipIndex = static_cast<int32_t>(kFirstClipId + leafClips.size());
      const float duration = durations_[order[n].index];
      // The sign carries the direction: a clip of 2 seconds played in reverse is stored as -2. The
      // root is never reversed, since a state's "motion" accepts no such key.
      node.duration = reverse[n] != 0 ? -duration : duration;
      leafClips.push_back(order[n].index);
      continue;
    }
    const Blend& blend = blends[order[n].index];
    node.kind = blend.kind;
    node.parameterId = blend.parameterId;
    node.secondParameterId = blend.secondParameterId;
    // Marks a node that blends its children and plays no clip itself.
    node.clipIndex = -1;
    std::vector<uint32_t> children;
    std::vector<float> thresholds;
    std::vector<uint32_t> childParameters;
    for (const BlendChild& child : blend.children) {
      reverse[nextChild] = child.reverse ? 1 : 0;
      children.push_back(nextChild++);
      if (blend.kind == kBlendNodeLinear) thresholds.push_back(child.threshold);
      // Planar positions share the thresholds array as x, y pairs, so three children give six
      // numbers.
      if (blend.kind == kBlendNodePlanar) {
        thresholds.push_back(child.x);
        thresholds.push_back(child.y);
      }
      if (blend.kind == kBlendNodeDirect) childParameters.push_back(child.parameterId);
    }
    if (!Fill(arena_, node.children, children) || !Fill(arena_, node.thresholds, thresholds) ||
        !Fill(arena_, node.childParameterIds, childParameters)) {
      OutOfMemory();
      return nullptr;
    }
  }
  return tree;
}

bool GraphAuthor::ReadTransition(const ContentJson& item, const std::map<std::string, uint32_t>& states,
                                 const std::string& fromName, TransitionConstant*& made, const std::string& where) {
  if (!OnlyKeys(item, {"name", "to", "when", "exitTime", "duration", "offset", "interruptible"}, where, error_)) {
    return false;
  }
  std::string to, name;
  if (!ReadName(item, "to", true, to, where, error_) || !ReadName(item, "name", false, name, where, error_)) return false;
  // Only states of the same layer can be reached, and the record stores the state's index within
  // that layer. The map must already hold all the states, including those not yet built. A state
  // may lead to itself.
  const auto destination = states.find(to);
  if (destination == states.end()) return Fail(where, "no state of this layer is named \"" + to + "\"");
  const ContentJson* when = nullptr;
  if (!ReadList(item, "when", kMaxConditions, false, when, where, error_)) return false;
  std::vector<TransitionCondition> conditions;
  for (size_t c = 0; c < when->size(); ++c) {
    const std::string at = At(where, "when", c);
    const ContentJson& condition = (*when)[c];
    if (!OnlyKeys(condition, {"parameter", "test", "value"}, at, error_)) return false;
    const Parameter* parameter = FindParameter(condition, "parameter", true, at);
    if (parameter == nullptr) return false;
    const auto test = condition.find("test");
    const std::string testName = test != condition.end() && test->is_string() ? test->get<std::string>() : "";
    TransitionCondition made{};
    made.parameterId = parameter->id;
    bool needsValue = true;
    // Pairs each test with the parameter types it makes sense for: true and false with bool, above
    // and below with float or int, equals and notEquals with int alone, so a float cannot be
    // tested for exact equality.
    if (testName == "true" || testName == "false") {
      if (parameter->type != kParameterBool) return Fail(at, "\"" + testName + "\" tests a bool parameter");
      made.mode = testName == "true" ? kConditionIf : kConditionIfNot;
      needsValue = false;
    } else if (testName == "above" || testName == "below") {
      if (parameter->type == kParameterBool) return Fail(at, "\"" + testName + "\" tests a float or int parameter");
      made.mode = testName == "above" ? kConditionGreater : kConditionLess;
    } else if (testName == "equals" || testName == "notEquals") {
      if (parameter->type != kParameterInt) return Fail(at, "\"" + testName + "\" tests an int parameter");
      made.mode = testName == "equals" ? kConditionEquals : kConditionNotEqual;
    } else {
      return Fail(at, "\"test\" must be \"true\", \"false\", \"above\", \"below\", \"equals\" or \"notEquals\"");
    }
    // Presence is checked here because ReadNumber accepts a missing key without complaint, which
    // would leave the threshold at 0 unnoticed.
    if (needsValue && !condition.contains("value")) return Fail(at, "\"" + testName + "\" needs a \"value\"");
    if (!needsValue && condition.contains("value")) return Fail(at, "\"" + testName + "\" takes no \"value\"");
    if (!ReadNumber(condition, "value", -kLargest, kLargest, made.threshold, at, error_)) return false;
    conditions.push_back(made);
  }
  // The exit time is not a field of the transition but one more condition, placed after those of
  // "when". It also counts as the condition that every transition must have.
  if (item.contains("exitTime")) {
    TransitionCondition exit{};
    exit.mode = kConditionExitTime;
    if (!ReadNumber(item, "exitTime", 0.0, 1e6, exit.exitTime, where, error_)) return false;
    conditions.push_back(exit);
  }
  if (conditions.empty()) return Fail(where, "a transition needs a condition (\"when\") or an \"exitTime\"");
  made = AllocateRigRecord<TransitionConstant>(arena_);
  if (made == nullptr || !Fill(arena_, made->conditions, conditions)) return OutOfMemory();
  made->destinationState = destination->second;
  // Defaults go in before the reads, since ReadNumber leaves a field alone when its key is
  // missing: a quarter as the duration, no offset.
  made->duration = 0.25f;
  made->offset = 0.0f;
  if (!ReadNumber(item, "duration", 0.0, 1e6, made->duration, where, error_) ||
      !ReadNumber(item, "offset", 0.0, 1e6, made->offset, where, error_)) {
    return false;
  }
  bool interruptible = false;
  if (!ReadFlag(item, "interruptible", interruptible, where, error_)) return false;
  // The description states the opposite of the stored field, so a transition without the key is
  // atomic.
  made->atomic = interruptible ? 0 : 1;
  // An unnamed transition is named after its ends, such as "Idle -> Run", or "any -> Run" from the
  // any-state list, which passes an empty source name. Two unnamed transitions between the same
  // states therefore share one id.
  if (name.empty()) name = (fromName.empty() ? std::string("any") : fromName) + " -> " + to;
  made->firstId = NameCrc32(name.c_str());
  AddName(made->firstId, name);
  return true;
}

// Reads in the order its parts depend on each other: blends, then all state names, then the states
// with their transitions. Any-state transitions come last and need only the names. The layer and
// its machine are returned separately, because Build stores them in two arrays.
bool GraphAuthor::ReadLayer(const ContentJson& item, size_t index, LayerConstant*& layer,
                            StateMachineConstant*& machine) {
  const std::string where = At(where_, "layers", index);
  if (!OnlyKeys(item,
                {"name", "blend", "goalPass", "defaultState", "states", "anyState", "blends", "mask", "bodyParts"},
                where, error_)) {
    return false;
  }
  std::string name;
  if (!ReadName(item, "name", true, name, where, error_)) return false;
  layer = AllocateRigRecord<LayerConstant>(arena_);
  machine = AllocateRigRecord<StateMachineConstant>(arena_);
  if (layer == nullptr || machine == nullptr) return OutOfMemory();
  // Build appends one layer and one machine per description entry, so both sit at the same index.
  // Keep the two lists in step if either ever gains or skips an entry.
  layer->stateMachineIndex = static_cast<uint32_t>(index);
  layer->motionSetIndex = 0;
  layer->nameId = NameCrc32(name.c_str());
  AddName(layer->nameId, name);
  if (const auto blend = item.find("blend"); blend != item.end()) {
    if (!blend->is_string() || (*blend != "override" && *blend != "additive")) {
      return Fail(where, "\"blend\" must be \"override\" or \"additive\"");
    }
    layer->blendMode = *blend == "additive" ? kLayerAdditive : kLayerOverride;
  }
  bool goalPass = true;
  if (!ReadFlag(item, "goalPass", goalPass, where, error_)) return false;
  layer->ikPass = goalPass ? 1 : 0;

  // Which parts of a human pose the layer sets.
  HumanPoseMask parts = HumanPoseMask::All();
  if (const auto given = item.find("bodyParts"); given != item.end()) {
    if (!given->is_array() || given->size() > 4) return Fail(where, "\"bodyParts\" must list up to four parts");
    // A given list starts from an empty mask, so it names exactly what the layer sets and an empty
    // list sets no part. Without the key the full mask from above stays.
    parts = HumanPoseMask{};
    for (const ContentJson& part : *given) {
      const std::string text = part.is_string() ? part.get<std::string>() : "";
      if (text == "root") {
        parts.Set(HumanPoseMask::kRootBit);
      } else if (text == "body") {
        // The body part covers 52 consecutive value bits; goals and hands below cover four and two
        // bits in the same way. The bounds must match the layout of HumanPoseMask.
        for (int v = 0; v < 52; ++v) parts.Set(HumanPoseMask::kFirstValueBit + v);
      } else if (text == "goals") {
        for (int g = 0; g < 4; ++g) parts.Set(HumanPoseMask::kFirstGoalBit + g);
      } else if (text == "hands") {
        parts.Set(HumanPoseMask::kFirstHandBit);
        parts.Set(HumanPoseMask::kFirstHandBit + 1);
      } else {
        return Fail(where, "a body part is \"root\", \"body\", \"goals\" or \"hands\"");
      }
    }
  }
  layer->humanMask[0] = parts.words[0];
  layer->humanMask[1] = parts.words[1];

  const ContentJson* mask = nullptr;
  if (!ReadList(item, "mask", kMaxJointMask, false, mask, where, error_)) return false;
  // With no "mask", or an empty one, the layer's joint mask reference is left unset and no record
  // is made.
  if (!mask->empty()) {
    std::vector<StoredJointMaskEntry> entries;
    for (size_t m = 0; m < mask->size(); ++m) {
      const std::string at = At(where, "mask", m);
      std::string joint;
      StoredJointMaskEntry entry;
      // A joint listed without a "weight" counts in full.
      entry.weight = 1.0f;
      if (!OnlyKeys((*mask)[m], {"joint", "weight"}, at, error_) ||
          !ReadName((*mask)[m], "joint", true, joint, at, error_) ||
          !ReadNumber((*mask)[m], "weight", 0.0, 1.0, entry.weight, at, error_)) {
        return false;
      }
      entry.jointId = NameCrc32(joint.c_str());
      entries.push_back(entry);
    }
    StoredJointMask* stored = AllocateRigRecord<StoredJointMask>(arena_);
    if (stored == nullptr || !Fill(arena_, stored->entries, entries)) return OutOfMemory();
    layer->jointMask.Set(stored);
  }

  std::vector<Blend> blends;
  const ContentJson* blendList = nullptr;
  if (!ReadList(item, "blends", kMaxBlends, false, blendList, where, error_) ||
      !ReadBlends(*blendList, blends, where)) {
    return false;
  }
  std::map<std::string, uint32_t> blendNames;
  for (uint32_t b = 0; b < blends.size(); ++b) blendNames.emplace(blends[b].name, b);

  const ContentJson* stateList = nullptr;
  if (!ReadList(item, "states", kMaxStates, true, stateList, where, error_)) return false;
  std::map<std::string, uint32_t> stateNames;
  // Only names and keys are checked in this pass, so that a transition of the first state can lead
  // to the last one. The index stored is also the state's place in the machine, as the second pass
  // builds the states in the same order.
  for (size_t s = 0; s < stateList->size(); ++s) {
    const std::string at = At(where, "states", s);
    std::string stateName;
    if (!OnlyKeys((*stateList)[s], {"name", "tag", "motion", "speed", "limbPass", "transitions"}, at, error_) ||
        !ReadName((*stateList)[s], "name", true, stateName, at, error_)) {
      return false;
    }
    if (!stateNames.emplace(stateName, static_cast<uint32_t>(s)).second) {
      return Fail(at, "the name \"" + stateName + "\" is given twice");
    }
  }
  std::string defaultName;
  if (!ReadName(item, "defaultState", false, defaultName, where, error_)) return false;
  if (!defaultName.empty()) {
    const auto found = stateNames.find(defaultName);
    if (found == stateNames.end()) return Fail(where, "no state of this layer is named \"" + defaultName + "\"");
    machine->defaultState = found->second;
  }

  std::vector<StateConstant*> states;
  uint32_t baseSlot = 0;
  for (size_t s = 0; s < stateList->size(); ++s) {
    const std::string at = At(where, "states", s);
    const ContentJson& stateItem = (*stateList)[s];
    // Reading the name without a check is sound only because the first pass has refused any state
    // lacking a valid "name"; the constant operator[] must not be used with a missing key.
    const std::string stateName = stateItem["name"].get<std::string>();
    StateConstant* state = AllocateRigRecord<StateConstant>(arena_);
    if (state == nullptr) return OutOfMemory();
    state->firstId = NameCrc32(stateName.c_str());
    AddName(state->firstId, stateName);
    std::string tag;
    if (!ReadName(stateItem, "tag", false, tag, at, error_)) return false;
    if (!tag.empty()) {
      state->secondId = NameCrc32(tag.c_str());
      AddName(state->secondId, tag);
    }
    state->speed = 1.0f;
    // A negative speed is accepted, and 1 stands when the key is missing.
    if (!ReadNumber(stateItem, "speed", -1e6, 1e6, state->speed, at, error_)) return false;
    bool limbPass = true;
    if (!ReadFlag(stateItem, "limbPass", limbPass, at, error_)) return false;
    state->limbPass = limbPass ? 1 : 0;

    std::vector<uint32_t> leafClips;
    std::vector<BlendTreeConstant*> trees;
    // A state may go without a motion, by leaving the key out or giving null. It then has no tree
    // and no leaves, but its records are still filled in below.
    if (const auto motion = stateItem.find("motion"); motion != stateItem.end() && !motion->is_null()) {
      Motion root;
      const std::string motionAt = at + ".motion";
      if (!OnlyKeys(*motion, {"clip", "blend"}, motionAt, error_) || !ReadMotion(*motion, blendNames, root, motionAt)) {
        return false;
      }
      BlendTreeConstant* tree = BuildTree(blends, root, leafClips, motionAt);
      if (tree == nullptr) return false;
      trees.push_back(tree);
    }
    if (uint64_t{baseSlot} + leafClips.size() + slots_.size() > kMaxGraphSlots) {
      return Fail(at, FormatString("the graph plays more than %u clips in all", kMaxGraphSlots).CStr());
    }
    // Clip ids restart at kFirstClipId for every state, as each has its own table. The id at place
    // c and the slot pushed with it belong to the same leaf.
    std::vector<uint32_t> clipIds;
    for (uint32_t c = 0; c < leafClips.size(); ++c) {
      clipIds.push_back(kFirstClipId + c);
      slots_.push_back(palette_[leafClips[c]]);
    }
    // There is a single motion set, so there is one tree index and one clip table. The index is 0
    // for the state's only tree, or -1 when it has none. The layer's motionSetIndex of 0 and the
    // machine's motionSetCount of 1 go with this.
    if (!Fill(arena_, state->blendTreeIndices, std::vector<int32_t>{trees.empty() ? -1 : 0}) ||
        !state->clipTables.Allocate(arena_, 1) || !Fill(arena_, state->clipTables[0].clipIds, clipIds) ||
        !Point(arena_, state->blendTrees, trees)) {
      return OutOfMemory();
    }
    // Counts the leaves of the layer's earlier states: states with 3, 0 and 2 leaves get the bases
    // 0, 3 and 3.
    state->clipTables[0].baseSlot = baseSlot;
    baseSlot += static_cast<uint32_t>(leafClips.size());

    const ContentJson* transitionList = nullptr;
    if (!ReadList(stateItem, "transitions", kMaxTransitions, false, transitionList, at, error_)) return false;
    std::vector<TransitionConstant*> transitions;
    for (size_t t = 0; t < transitionList->size(); ++t) {
      TransitionConstant* transition = nullptr;
      if (!ReadTransition((*transitionList)[t], stateNames, stateName, transition, At(at, "transitions", t))) {
        return false;
      }
      transitions.push_back(transition);
    }
    if (!Point(arena_, state->transitions, transitions)) return OutOfMemory();
    states.push_back(state);
  }
  const ContentJson* anyList = nullptr;
  if (!ReadList(item, "anyState", kMaxTransitions, false, anyList, where, error_)) return false;
  std::vector<TransitionConstant*> any;
  for (size_t t = 0; t < anyList->size(); ++t) {
    TransitionConstant* transition = nullptr;
    // The empty source name makes ReadTransition use "any" in the names it generates.
    if (!ReadTransition((*anyList)[t], stateNames, "", transition, At(where, "anyState", t))) return false;
    any.push_back(transition);
  }
  machine->motionSetCount = 1;
  if (!Point(arena_, machine->states, states) || !Point(arena_, machine->anyStateTransitions, any)) {
    return OutOfMemory();
  }
  return true;
}

// Runs the whole build in a fixed order: clips and durations, parameters, layers, validation, and
// last the swap of the clip list. Each step uses what the earlier ones stored in the members.
bool GraphAuthor::Build(const ContentJson& generated) {
  if (!OnlyKeys(generated, {"kind", "parameters", "layers", "durations"}, where_, error_)) return false;
  StateGraphConstant* graph = asset_.MutableGraph();
  if (graph == nullptr) return OutOfMemory();
  // Layers already present in the asset would be overwritten by the ones built here, so a
  // description may give them in one way only.
  if (graph->layers.count != 0 || graph->stateMachines.count != 0) {
    return Fail(where_, "the graph's fields already describe layers");
  }
  palette_ = asset_.Clips();
  if (palette_.size() > kMaxClips) return Fail(where_, FormatString("more than %zu clips", kMaxClips).CStr());
  // Every clip counts as one second long unless "durations" says otherwise.
  durations_.assign(palette_.size(), 1.0f);
  const ContentJson* durations = nullptr;
  if (!ReadList(generated, "durations", kMaxClips, false, durations, where_, error_)) return false;
  // The key itself is tested, not whether the list is empty: leaving it out keeps the defaults,
  // but an empty list given for a graph with clips is an error. A partial list is refused as well.
  if (generated.contains("durations") && durations->size() != palette_.size()) {
    return Fail(where_, "\"durations\" must list one length per clip of the graph's \"clips\"");
  }
  for (size_t i = 0; i < durations->size(); ++i) {
    const ContentJson& value = (*durations)[i];
    // Written as negated comparisons so that a NaN, for which every comparison is false, would be
    // refused too. Zero is refused, and the upper bound is a million seconds.
    if (!value.is_number() || !(value.get<double>() > 0.0) || !(value.get<double>() <= 1e6)) {
      return Fail(At(where_, "durations", i), "a duration must be a number of seconds above 0");
    }
    durations_[i] = static_cast<float>(value.get<double>());
  }
  const ContentJson* parameters = nullptr;
  if (!ReadList(generated, "parameters", kMaxParameters, false, parameters, where_, error_) ||
      !ReadParameters(*parameters)) {
    return false;
  }
  const ContentJson* layers = nullptr;
  if (!ReadList(generated, "layers", kMaxLayers, true, layers, where_, error_)) return false;
  std::vector<LayerConstant*> layerRecords;
  std::vector<StateMachineConstant*> machines;
  std::map<std::string, size_t> layerNames;
  for (size_t l = 0; l < layers->size(); ++l) {
    LayerConstant* layer = nullptr;
    StateMachineConstant* machine = nullptr;
    if (!ReadLayer((*layers)[l], l, layer, machine)) return false;
    // ReadLayer has already made sure that the name exists and is a string, so it is read without
    // a check. Layer names must differ, while states in different layers may share a name.
    const std::string name = (*layers)[l]["name"].get<std::string>();
    if (!layerNames.emplace(name, l).second) {
      return Fail(At(where_, "layers", l), "the name \"" + name + "\" is given twice");
    }
    layerRecords.push_back(layer);
    machines.push_back(machine);
  }
  if (!Point(arena_, graph->layers, layerRecords) || !Point(arena_, graph->stateMachines, machines)) {
    return OutOfMemory();
  }
  // What the runtime checks when it reads the graph, checked here too, so
  // that a graph the player would refuse is never written.
  if (const char* problem = ValidateStateGraph(*graph)) return Fail(where_, problem);
  // Comes last because the description's clip numbers refer to the old list. With clips A and B
  // and two states that both play A, the new list is A, A, and B is gone since nothing plays it.
  // If any earlier step fails, the asset keeps its old list.
  asset_.Clips() = slots_;
  return true;
}

}  // namespace

// Only tells whether the description is of this kind and reports no error. A value that is no
// object, or has no "kind" string, simply belongs to someone else; the contents are checked later
// by Build.
bool IsAuthoredStateGraph(const ContentJson& generated) {
  if (!generated.is_object()) return false;
  const auto kind = generated.find("kind");
  return kind != generated.end() && kind->is_string() && *kind == "states";
}

bool AuthorStateGraph(ObjectBase& object, const ContentJson& generated, const std::string& where,
                      LabeledString& error) {
  // A local that outlives the author below, which keeps a reference to it.
  const std::string at = where + ".generated";
  // The class id must be checked before the static_cast below, which does no check of its own.
  if (object.GetClassId() != StateGraphAsset::kClassId) return Refuse(error, at, "not a state graph");
  GraphAuthor author(static_cast<StateGraphAsset&>(object), at, error);
  return author.Build(generated);
}

}  // namespace orrery
