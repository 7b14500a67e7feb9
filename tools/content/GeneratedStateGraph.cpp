/*
 * Turns the JSON description of a blend into a graph inside the asset, or hands a description of
 * the other kind to AuthorStateGraph. The blend path checks the whole description first and asks
 * for the graph only afterwards, so bad input sets the error and leaves the asset alone. It then
 * builds from the inside out: parameter table and default, blend tree, state, state machine,
 * layer. The records come from the asset's one arena; Fill copies plain values into them and Point
 * links them to one another.
 */
#include "GeneratedStateGraph.h"

#include "AuthoredStateGraph.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "animation/StateGraphAsset.h"
#include "animation/rig/HumanPose.h"
#include "animation/rig/RigParameters.h"
#include "animation/rig/StateGraphConstant.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

constexpr size_t kMaxBlendClips = 64;
// Leaves name clips by id; the state's clip table maps id kFirstClipId + i
// to the graph's clip i.
constexpr uint32_t kFirstClipId = 10;

template <class T>
void Fill(RigAllocator* arena, BlobArray<T>& array, const std::vector<T>& values) {
  array.Allocate(arena, static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) array[static_cast<uint32_t>(i)] = values[i];
}

// Records holding relocatable references are built in place, never copied.
template <class T>
void Point(RigAllocator* arena, RigPointerArray<T>& array, const std::vector<T*>& records) {
  // An empty list leaves a count of 0 and a null reference. Otherwise the count has to match the
  // block of references made below, since nothing in the block itself marks its end.
  array.count = static_cast<uint32_t>(records.size());
  array.elements.Set(nullptr);
  if (records.empty()) return;
  auto* pointers = static_cast<OffsetPointer<T>*>(arena->Allocate(sizeof(OffsetPointer<T>) * records.size(), 8));
  for (size_t i = 0; i < records.size(); ++i) {
    // The arena hands out bare memory, so each reference is constructed in the place where it will
    // stay before Set is called on it.
    new (pointers + i) OffsetPointer<T>();
    pointers[i].Set(records[i]);
  }
  array.elements.Set(pointers);
}

bool Refuse(LabeledString& error, const std::string& where, const char* what) {
  error = FormatString("%s.generated: %s", where.c_str(), what);
  return false;
}

}  // namespace

bool IsGeneratedStateGraphObject(const ObjectBase& object) { return object.GetClassId() == StateGraphAsset::kClassId; }

bool GenerateStateGraph(ObjectBase& object, const ContentJson& generated, const std::string& where,
                        LabeledString& error) {
  if (object.GetClassId() != StateGraphAsset::kClassId) return Refuse(error, where, "not a state graph");
  // The checks below fit a blend only, so the other kind has to branch off before them.
  if (IsAuthoredStateGraph(generated)) return AuthorStateGraph(object, generated, where, error);
  StateGraphAsset& asset = static_cast<StateGraphAsset&>(object);
  if (!generated.is_object()) return Refuse(error, where, "expected an object with a \"kind\"");
  // An unknown member is refused, not skipped: a misspelt "duration" would otherwise leave the
  // lengths at 1 second without a word.
  for (auto it = generated.begin(); it != generated.end(); ++it) {
    if (it.key() != "kind" && it.key() != "parameter" && it.key() != "thresholds" && it.key() != "durations") {
      return Refuse(error, where, "a blend takes only \"kind\", \"parameter\", \"thresholds\" and \"durations\"");
    }
  }
  const auto kind = generated.find("kind");
  if (kind == generated.end() || !kind->is_string() || *kind != "blend") {
    return Refuse(error, where, "a state graph's \"kind\" must be \"blend\" or \"states\"");
  }
  const auto parameter = generated.find("parameter");
  if (parameter == generated.end() || !parameter->is_string() || parameter->get_ref<const std::string&>().empty()) {
    return Refuse(error, where, "\"parameter\" must name the float the blend follows");
  }
  const auto thresholdsGiven = generated.find("thresholds");
  if (thresholdsGiven == generated.end() || !thresholdsGiven->is_array() || thresholdsGiven->empty() ||
      thresholdsGiven->size() > kMaxBlendClips) {
    return Refuse(error, where, "\"thresholds\" must list one number per clip (1 to 64)");
  }
  std::vector<float> thresholds;
  for (const ContentJson& value : *thresholdsGiven) {
    if (!value.is_number()) return Refuse(error, where, "a threshold must be a number");
    const double number = value.get<double>();
    // The bound of 1e30 keeps the narrowing to float well inside its range (about 3.4e38), so a
    // finite double cannot become infinity there.
    if (!std::isfinite(number) || std::fabs(number) > 1e30) return Refuse(error, where, "a threshold must be finite");
    const float threshold = static_cast<float>(number);
    // The comparison uses the narrowed values, so numbers that differ as doubles but meet as
    // floats are refused too: 1 and 1.00000001 both become 1.0f. Neighbouring thresholds therefore
    // have a gap above zero.
    if (!thresholds.empty() && !(threshold > thresholds.back())) {
      return Refuse(error, where, "thresholds must rise strictly");
    }
    thresholds.push_back(threshold);
  }
  // A clip's length in seconds, by which the blend times its cycle.
  std::vector<float> durations(thresholds.size(), 1.0f);
  if (const auto given = generated.find("durations"); given != generated.end()) {
    if (!given->is_array() || given->size() != thresholds.size()) {
      return Refuse(error, where, "\"durations\" must list one length per threshold");
    }
    for (size_t i = 0; i < durations.size(); ++i) {
      const ContentJson& value = (*given)[i];
      // Both comparisons are negated so that NaN, for which they are false, is refused as well.
      if (!value.is_number() || !(value.get<double>() > 0.0) || !(value.get<double>() <= 1e6)) {
        return Refuse(error, where, "a duration must be a number of seconds above 0");
      }
      durations[i] = static_cast<float>(value.get<double>());
    }
  }
  if (asset.Clips().size() != thresholds.size()) {
    return Refuse(error, where, "the graph's \"clips\" must list one clip per threshold");
  }

  const std::string& name = parameter->get_ref<const std::string&>();
  // This hash ties the parts together: the table entry, the root node and the name record at the
  // end must carry the same id, or the blend would not find its parameter.
  const uint32_t parameterId = NameCrc32(name.c_str());
  RigAllocator* arena = asset.GetGraphAllocator();
  StateGraphConstant* graph = asset.MutableGraph();
  if (graph == nullptr) return Refuse(error, where, "the graph could not be made");

  ParameterTable* table = AllocateRigRecord<ParameterTable>(arena);
  Fill(arena, table->descriptors, std::vector<ParameterEntry>{{static_cast<int32_t>(parameterId), 0, kParameterFloat, 0}});
  graph->parameters.Set(table);
  ParameterValueSet* defaults = AllocateRigRecord<ParameterValueSet>(arena);
  Fill(arena, defaults->floats, std::vector<float>{thresholds.front()});
  graph->defaultValues.Set(defaults);

  // The tree: node 0 blends leaves 1..n in a line.
  const uint32_t count = static_cast<uint32_t>(thresholds.size());
  BlendTreeConstant* tree = AllocateRigRecord<BlendTreeConstant>(arena);
  // One node more than there are clips. With three clips the root is node 0, its children are
  // nodes 1, 2 and 3, and those leaves carry the clip ids 10, 11 and 12.
  tree->nodes.Allocate(arena, count + 1);
  std::vector<uint32_t> children, clipIds;
  for (uint32_t i = 0; i < count; ++i) {
    children.push_back(i + 1);
    clipIds.push_back(kFirstClipId + i);
  }
  BlendTreeNode& root = tree->nodes[0];
  root.kind = kBlendNodeLinear;
  root.parameterId = parameterId;
  // The root plays no clip itself, which -1 marks; the leaves overwrite this field with their clip
  // ids.
  root.clipIndex = -1;
  Fill(arena, root.children, children);
  Fill(arena, root.thresholds, thresholds);
  for (uint32_t i = 0; i < count; ++i) {
    BlendTreeNode& leaf = tree->nodes[i + 1];
    leaf.clipIndex = static_cast<int32_t>(kFirstClipId + i);
    leaf.duration = durations[i];
  }
  // The tree refers to the same table record as the graph, not to a copy, so both describe one
  // parameter.
  tree->parameters.Set(table);

  StateConstant* state = AllocateRigRecord<StateConstant>(arena);
  state->speed = 1.0f;
  // The index counts into blendTrees, which gets its single tree a few lines below.
  Fill(arena, state->blendTreeIndices, std::vector<int32_t>{0});
  state->clipTables.Allocate(arena, 1);
  // The ids go in by clip order, so place i of the table holds kFirstClipId + i, the id that leaf
  // i + 1 asks for. Changing one side alone would make leaves play the wrong clip.
  Fill(arena, state->clipTables[0].clipIds, clipIds);
  state->clipTables[0].baseSlot = 0;
  Point(arena, state->blendTrees, std::vector<BlendTreeConstant*>{tree});

  StateMachineConstant* machine = AllocateRigRecord<StateMachineConstant>(arena);
  machine->motionSetCount = 1;
  Point(arena, machine->states, std::vector<StateConstant*>{state});
  Point(arena, graph->stateMachines, std::vector<StateMachineConstant*>{machine});

  LayerConstant* layer = AllocateRigRecord<LayerConstant>(arena);
  const HumanPoseMask all = HumanPoseMask::All();
  layer->humanMask[0] = all.words[0];
  layer->humanMask[1] = all.words[1];
  Point(arena, graph->layers, std::vector<LayerConstant*>{layer});

  // The parameter's text, for whoever reads the graph by name.
  asset.Names().push_back(StateGraphName{parameterId, name});
  return true;
}

}  // namespace orrery
