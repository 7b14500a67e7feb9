/*
 * Holds the process-wide tag and layer names in one state object that is built on first use and
 * never freed. ResetNameLists empties the tables and registers the built-in names through the same
 * two functions that add further names, so after a reset the built-ins claim their entries first.
 * The lookups only read this state and hand out references into it or to one shared empty name. A
 * reference from GetTagName to a stored name therefore dies at the next reset.
 */
#include "core/objects/NameLists.h"

#include <map>

#include "core/log/Log.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ManagerBase.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// The is_transparent tag lets find() take a string_view directly, so a lookup builds no
// LabeledString.
struct ViewLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

struct NameListState {
  std::map<LabeledString, int32_t, ViewLess> tagByName;
  std::map<uint32_t, LabeledString> nameByTag;
  std::map<LabeledString, int32_t, ViewLess> layerByName;
  LabeledString layerNames[kLayerNameCount];
};

NameListState& State() {
  static auto* state = new NameListState();
  return *state;
}

const LabeledString& EmptyName() {
  static const auto* empty = new LabeledString(kLabelString);
  return *empty;
}

struct BuiltInTag {
  const char* name;
  int32_t value;
};
// Registered in this order.
constexpr BuiltInTag kBuiltInTags[] = {{"Untagged", 0},   {"SpawnPoint", 1},  {"FinishLine", 2}, {"EditorOnly", 3},
                                       {"MainCamera", 5}, {"GameController", 7}, {"Player", 6}};

struct BuiltInLayer {
  int32_t layer;
  const char* name;
};
constexpr BuiltInLayer kBuiltInLayers[] = {
    {0, "Default"}, {1, "TransparentEffects"}, {2, "IgnoreRaycasts"}, {4, "Water"}};

InstanceId ManagerInstanceId() {
  // Names can be registered while no manager exists; the log entry then carries id 0.
  const ManagerBase* manager = GetManagerByIndex(kManagerSlotNameLists);
  return manager != nullptr ? manager->GetInstanceId() : 0;
}

void LogDuplicate(const char* lead, std::string_view name) {
  // A string_view need not end in a zero byte, so the length is passed along with the pointer.
  LabeledString text = FormatString("%s \"%.*s\" is already registered", lead, static_cast<int>(name.size()),
                                    name.data());
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportLog, ManagerInstanceId());
}

}  // namespace

void ResetNameLists() {
  NameListState& state = State();
  state.tagByName.clear();
  state.nameByTag.clear();
  state.layerByName.clear();
  // The slots must be emptied too, because RegisterLayer fills a slot only while it is empty.
  for (LabeledString& name : state.layerNames) name.Clear();
  for (const BuiltInTag& tag : kBuiltInTags) RegisterTag(tag.name, tag.value);
  for (const BuiltInLayer& layer : kBuiltInLayers) RegisterLayer(layer.layer, layer.name);
}

void RegisterTag(std::string_view name, int32_t value) {
  NameListState& state = State();
  // The two maps are filled independently and the first entry wins in each. Registering "Player"
  // with 9 after a reset logs a duplicate and leaves the name at 6, yet value 9 still gains the
  // name "Player".
  auto [it, inserted] = state.tagByName.emplace(LabeledString(name, kLabelString), value);
  (void)it;
  if (!inserted && !name.empty()) LogDuplicate("The tag name", name);
  auto [valueIt, valueInserted] =
      state.nameByTag.emplace(static_cast<uint32_t>(value), LabeledString(name, kLabelString));
  (void)valueIt;
  if (!valueInserted) LogDuplicate("A second name for a tag value,", name);
}

void RegisterLayer(int32_t layer, std::string_view name) {
  NameListState& state = State();
  auto [it, inserted] = state.layerByName.emplace(LabeledString(name, kLabelString), layer);
  (void)it;
  if (!inserted && !name.empty()) LogDuplicate("The layer name", name);
  if (layer < 0 || layer >= kLayerNameCount) return;
  LabeledString& slot = state.layerNames[layer];
  // Emptiness marks a free slot, so registering an empty name leaves the slot open for a later
  // one.
  if (slot.Empty()) {
    slot.Assign(name);
  } else {
    LogDuplicate("A second name for a layer,", name);
  }
}

int32_t FindTagByName(std::string_view name) {
  const NameListState& state = State();
  auto it = state.tagByName.find(name);
  return it != state.tagByName.end() ? it->second : -1;
}

const LabeledString& GetTagName(uint32_t value) {
  const NameListState& state = State();
  auto it = state.nameByTag.find(value);
  return it != state.nameByTag.end() ? it->second : EmptyName();
}

int32_t FindLayerByName(std::string_view name) {
  const NameListState& state = State();
  auto it = state.layerByName.find(name);
  return it != state.layerByName.end() ? it->second : -1;
}

const LabeledString& GetLayerName(uint32_t layer) {
  // The parameter is unsigned, so a negative layer converted by the caller becomes a huge number
  // and is caught here as well.
  if (layer >= static_cast<uint32_t>(kLayerNameCount)) {
    ReportError("A layer number must be below 32", 0, __FILE__, __LINE__, kReportError);
    return EmptyName();
  }
  return State().layerNames[layer];
}

std::vector<LabeledString> GetUserTagNames() {
  std::vector<LabeledString> names;
  const NameListState& state = State();
  // The map is ordered by value, so the walk starts past the built-in tags and stops after 30000.
  // With values 0, 7, 20000 and 20001 registered, it yields two names.
  for (auto it = state.nameByTag.lower_bound(kFirstUserTag);
       it != state.nameByTag.end() && it->first <= static_cast<uint32_t>(kLastUserTag); ++it)
    names.push_back(it->second);
  return names;
}

}  // namespace orrery
