/*
 * Fills a material's input records from the description of the package it refers to.
 * FillInputsFromPackages finds that package among the objects, builds its bytes and passes both to
 * DescribePackageInputs, which links the bytes, reads the linked stream and joins two sources by
 * uid: names, values and bounds come from the description, an input's place and affected outputs
 * from the stream. InputsOfNodes traces inputs through value slots, programs and node
 * dependencies. The linker reports through a callback into the thread's `linkMessages`, which
 * LinkAlone clears at the start and DescribePackageInputs reads on failure.
 */
#include "content/ContentPackageInputs.h"

#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "content/ContentPackageDescription.h"
#include "core/text/FormatString.h"
#include "procedural/ProceduralNames.h"
#include "procedural/generator/GeneratorConstants.h"
#include "procedural/generator/StandInStream.h"
#include "procedural/generator/ValueMachine.h"
#include "procedural/linker/Linker.h"
#include "procedural/linker/LinkerHandle.h"

namespace orrery::content {

namespace {

using namespace procedural_names;

bool Fail(LabeledString& error, const std::string& where, const char* what) {
  error = FormatString("%s: %s", where.c_str(), what);
  return false;
}

// The linker's messages of the current link (the tool links on one thread).
thread_local std::string linkMessages;
// Texts are strung together in case one link sends several. The null test is needed because
// appending a null pointer to a std::string is undefined.
void KeepMessage(linker::LinkerHandle*, int32_t, const char* text) {
  if (text != nullptr) linkMessages += text;
}

// Links the package alone (every output kept) into `stream`.
bool LinkAlone(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& stream) {
  linker::LinkerContext* context = nullptr;
  linker::LinkerHandle* handle = nullptr;
  linkMessages.clear();
  if (linker::LinkerContextCreate(&context, 0x10001, 19) != 0) return false;
  // The cast hides KeepMessage's signature from the compiler, so its parameters must be kept in
  // step by hand with what the linker passes for this slot.
  linker::LinkerContextSetCallback(context, linker::kMessageSlot, reinterpret_cast<linker::LinkerCallback>(&KeepMessage));
  bool linked = false;
  if (linker::LinkerHandleCreate(&handle, context) == 0) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const int32_t pushed = linker::LinkerHandlePushPackage(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const int32_t status = pushed != 0 ? pushed : linker::LinkerHandleLink(handle, &data, &size);
    if (status == 0) {
      stream.assign(data, data + size);
      linked = true;
    } else {
      if (pushed != 0 && handle->CurrentLinker() != nullptr) {
        for (const linker::LinkMessage& message : handle->CurrentLinker()->Messages().messages) {
          linkMessages += message.text + "; ";
        }
      }
      linkMessages += FormatString("(%s status %d)", pushed != 0 ? "push" : "link", status).CStr();
    }
    linker::LinkerHandleRelease(handle);
  }
  linker::LinkerContextRelease(context);
  return linked;
}

// For every node of the stream, the inputs (by stream input index) its
// image depends on.
std::vector<std::set<uint32_t>> InputsOfNodes(const generator::LinkedStream& stream) {
  const size_t nodes = stream.nodes.size();
  std::vector<std::set<uint32_t>> reads(nodes);
  std::map<uint32_t, std::set<uint32_t>> slotInputs;  // value slot -> inputs its value comes from
  for (uint32_t i = 0; i < stream.inputs.size(); ++i) {
    const generator::StreamInput& input = stream.inputs[i];
    // An input covers one slot per component: valueIndex 4 with 3 components marks slots 4, 5 and
    // 6. These are the starting sets that the programs below pass on.
    for (uint32_t k = 0; k < input.components; ++k) slotInputs[input.valueIndex + k].insert(i);
  }
  for (uint32_t i = 0; i < stream.inputs.size(); ++i) {
    const generator::StreamInput& input = stream.inputs[i];
    for (uint32_t user : input.users) {
      if (user < nodes) reads[user].insert(i);
    }
  }
  // Programs in the order a run evaluates them: node by node, each node's
  // own program before its parameters'. A store passes on what the program
  // read, so a later program loading that slot depends on it too.
  std::vector<uint32_t> loads, stores;
  for (size_t n = 0; n < nodes; ++n) {
    const generator::StreamNode& node = stream.nodes[n];
    std::vector<generator::StreamProgram> programs;
    if (node.nodeProgram.size != 0) programs.push_back(node.nodeProgram);
    for (const generator::StreamParam& param : node.params) {
      if (param.mode == 2 && param.program.size != 0) programs.push_back(param.program);
    }
    for (const generator::StreamProgram& program : programs) {
      loads.clear();
      stores.clear();
      // Skips a program that does not lie wholly inside the stream. Testing the offset first keeps
      // the subtraction from going below zero, and no sum is formed that could overflow: with 100
      // bytes, offset 90 and size 20, 20 is more than the 10 left.
      if (program.offset > stream.size || program.size > stream.size - program.offset) continue;
      generator::ValueProgramSlots(stream.bytes + program.offset, program.size, loads, stores);
      // Gathered from all loads before the stores are applied, then added to every slot the
      // program stores, without matching single loads to single stores. If a program loads slots
      // fed by inputs 0 and 2 and stores slot 9, slot 9 gains both and keeps what it had.
      std::set<uint32_t> read;
      for (uint32_t slot : loads) {
        auto found = slotInputs.find(slot);
        if (found != slotInputs.end()) read.insert(found->second.begin(), found->second.end());
      }
      reads[n].insert(read.begin(), read.end());
      for (uint32_t slot : stores) slotInputs[slot].insert(read.begin(), read.end());
    }
  }
  // Through the nodes each depends on (every dependency is an earlier node).
  for (size_t n = 0; n < nodes; ++n) {
    // One pass is enough because earlier sets are already complete: if node 2 depends on 1 and 1
    // on 0, node 1 has taken in node 0's inputs before node 2 copies them.
    for (uint32_t dependency : stream.nodes[n].dependencies) {
      if (dependency < n) reads[n].insert(reads[dependency].begin(), reads[dependency].end());
    }
  }
  return reads;
}

bool Float(const ContentJson& value, float& out) {
  if (!value.is_number()) return false;
  out = value.get<float>();
  return true;
}

}  // namespace

// `bytes` must have been built from this same `package`, since the uids of the two are matched.
// `inputs` is replaced at the start, and after a failure it may hold the records finished so far.
bool DescribePackageInputs(const ContentJson& package, const std::vector<uint8_t>& bytes, ContentJson& inputs,
                           LabeledString& error) {
  inputs = ContentJson::array();
  std::vector<uint8_t> linked;
  if (!LinkAlone(bytes, linked)) return Fail(error, "package", ("does not link: " + linkMessages).c_str());
  generator::LinkedStream stream;
  std::string reason;
  if (!generator::ReadLinkedStream(linked.data(), linked.size(), stream, reason, generator::kMaxNodeSideLog2)) {
    return Fail(error, "package", ("its linked stream is refused: " + reason).c_str());
  }
  const std::vector<std::set<uint32_t>> reads = InputsOfNodes(stream);
  auto records = package.find("records");
  if (records == package.end() || !records->is_array()) return Fail(error, "package.records", "must be a list");
  std::set<uint32_t> seen;
  for (size_t r = 0; r < records->size(); ++r) {
    const ContentJson& record = (*records)[r];
    auto list = record.find("inputs");
    if (list == record.end()) continue;
    if (!list->is_array()) return Fail(error, "package.records", "inputs must be a list");
    for (size_t i = 0; i < list->size(); ++i) {
      const ContentJson& described = (*list)[i];
      const std::string where = FormatString("package.records[%zu].inputs[%zu]", r, i).CStr();
      const uint32_t uid = described.value("uid", 0u);
      const uint32_t type = described.value("type", 0u);
      // `seen` spans all records of the package, so for a uid listed twice the first description
      // wins and the later one is not even checked.
      if (!seen.insert(uid).second) continue;  // one record per uid
      // Type 0x13 gives kind 3. The low four bits can also give 11 to 15, which the next test
      // refuses, so such a type needs its kind spelled out.
      int32_t kind = described.value("kind", static_cast<int32_t>(type & 0xF));
      if (kind < 0 || kind > 10) return Fail(error, where, "kind must be 0 to 10");
      ContentJson input = ContentJson::object();
      input[kInputNameField] = described.value("name", FormatString("input%u", uid).CStr());
      input[kInputLabelField] = described.value("label", std::string());
      auto choices = described.find("choices");
      const bool hasChoices = choices != described.end() && choices->is_array() && !choices->empty();
      input[kInputWidgetField] = described.value("widget", hasChoices ? 7 : kind == 5 ? 8 : 1);
      input[kInputKindField] = kind;
      input[kInputUidField] = uid;
      if (auto value = described.find("value"); value != described.end()) {
        if (!value->is_array() || value->size() > 4) return Fail(error, where, "value is a list of up to 4 numbers");
        // Only the components given are written: a value of [0.5, 0.25] sets the first two fields
        // and leaves the others out of the record.
        for (size_t k = 0; k < value->size(); ++k) {
          float v = 0;
          if (!Float((*value)[k], v)) return Fail(error, where, "value is a list of up to 4 numbers");
          input[kInputValueFields[k]] = v;
        }
      }
      for (const char* bound : {kInputMinimumField, kInputMaximumField, kInputExtraField}) {
        if (auto v = described.find(bound); v != described.end()) {
          float f = 0;
          if (!Float(*v, f)) return Fail(error, where, "bounds and extra are numbers");
          input[bound] = f;
        }
      }
      uint32_t flags = 0x8;  // sent again after loading
      if (described.value("clamp", false)) flags |= 0x10;
      input[kInputFlagsField] = flags;
      if (hasChoices) {
        ContentJson stored = ContentJson::array();
        for (const ContentJson& choice : *choices) {
          if (!choice.is_object() || !choice.contains("value")) return Fail(error, where, "a choice has a value");
          stored.push_back({{kChoiceValueField, choice.value("value", 0)},
                            {kChoiceTextField, choice.value("text", std::string())}});
        }
        input[kInputChoicesField] = stored;
      }
      // Its place in the package linked alone, and what it affects there.
      int64_t index = -1;
      for (size_t s = 0; s < stream.inputs.size(); ++s) {
        if (stream.inputs[s].uid == uid) {
          index = static_cast<int64_t>(s);
          break;
        }
      }
      std::set<uint32_t> affected;
      if (index >= 0) {
        for (const generator::StreamOutput& output : stream.outputs) {
          // With the input at place 1, an output is affected when the set of its node contains 1.
          // Collecting in a std::set drops repeated uids and puts them in ascending order.
          if (output.node < reads.size() && reads[output.node].count(static_cast<uint32_t>(index)) != 0) {
            affected.insert(output.uid);
          }
        }
      }
      // An input the linked stream does not hold gets 0xFFFFFFFF here and an empty list of
      // affected outputs; this is not an error.
      input[kInputEngineIndexField] = index >= 0 ? static_cast<uint32_t>(index) : 0xFFFFFFFFu;
      input[kInputAffectedField] = ContentJson(std::vector<uint32_t>(affected.begin(), affected.end()));
      inputs.push_back(std::move(input));
    }
  }
  return true;
}

// A value that is not an array is left as it is and counts as success. Objects are changed in
// place one by one, so those before a failing one are already filled.
bool FillInputsFromPackages(ContentJson& objects, LabeledString& error) {
  if (!objects.is_array()) return true;
  for (size_t i = 0; i < objects.size(); ++i) {
    ContentJson& object = objects[i];
    if (!object.is_object()) continue;
    auto ask = object.find("inputsFromPackage");
    if (ask == object.end()) continue;
    const std::string where = FormatString("objects[%zu]", i).CStr();
    // Read before the erase below, which makes `ask` invalid. With false the member is still
    // removed and the object otherwise left alone.
    const bool wanted = ask->is_boolean() && ask->get<bool>();
    if (!ask->is_boolean()) return Fail(error, where, "\"inputsFromPackage\" must be true or false");
    object.erase("inputsFromPackage");
    if (!wanted) continue;
    // Creates a null member when "fields" is missing, which the next test then refuses.
    ContentJson& fields = object["fields"];
    if (!fields.is_object()) return Fail(error, where, "a material filled from its package needs its fields");
    if (fields.contains(kInputsField)) return Fail(error, where, "give either \"inputs\" or \"inputsFromPackage\"");
    auto ref = fields.find(kPackageRefField);
    if (ref == fields.end() || !ref->is_object() || !ref->contains("localId")) {
      return Fail(error, where, "\"inputsFromPackage\" needs a packageRef naming an object of this file");
    }
    const ContentJson localId = (*ref)["localId"];
    const ContentJson* package = nullptr;
    for (const ContentJson& other : objects) {
      // The whole list is searched, so the package may stand before or after the material. The ids
      // are compared as JSON values: the number 3000 does not match the string "3000".
      if (other.is_object() && other.value("localId", ContentJson()) == localId && other.contains("package")) {
        package = &other["package"];
        break;
      }
    }
    if (package == nullptr) {
      return Fail(error, where, "\"inputsFromPackage\": the packageRef names no object described with \"package\"");
    }
    std::vector<uint8_t> bytes;
    LabeledString why;
    // The inner reason is nested in this object's error, as in "objects[2]: package.data[0]: words
    // must be numbers".
    if (!BuildDescribedPackage(*package, bytes, why)) return Fail(error, where, why.CStr());
    ContentJson inputs;
    if (!DescribePackageInputs(*package, bytes, inputs, why)) return Fail(error, where, why.CStr());
    fields[kInputsField] = std::move(inputs);
  }
  return true;
}

}  // namespace orrery::content
