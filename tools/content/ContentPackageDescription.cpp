/*
 * Turns a JSON description of a material package into the package's bytes. BuildDescribedPackage
 * first lays out the `data` pieces and remembers their offsets, then reads the records, whose
 * words may name those offsets, and last hands the filled PackageDescription to
 * BuildMaterialPackage. Word is the common reader for single values; Words applies it to a list,
 * and Graph uses both for value graphs. The order matters, because a piece can be named only after
 * it has been laid out. Reading stops at the first problem.
 */
#include "content/ContentPackageDescription.h"

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "content/MaterialPackageBuilder.h"
#include "content/StoredValueCodec.h"
#include "core/text/FormatString.h"

namespace orrery::content {

namespace {

// Returns false in every case, so a caller can set the error and leave in one statement. A `where`
// of "data[2]" gives "package.data[2]: words must be numbers".
bool Fail(LabeledString& error, const std::string& where, const char* what) {
  error = FormatString("package.%s: %s", where.c_str(), what);
  return false;
}

// Takes whole numbers from INT32_MIN to UINT32_MAX and leaves `out` alone on failure. A negative
// number keeps its two's complement bits, so -1 becomes 0xFFFFFFFF. The unsigned test comes first
// because the library also counts unsigned values as integers, and one above INT64_MAX would not
// fit the signed read.
bool Number(const ContentJson& value, uint32_t& out) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v < INT32_MIN || v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }
  return false;
}

bool Word(const ContentJson& value, const std::vector<uint32_t>& pieces, uint32_t& out) {
  if (Number(value, out)) return true;
  if (!value.is_object()) return false;
  // The float's bits are copied, not its value: 0.25 becomes the word 0x3E800000. Number takes
  // whole numbers only, so a fraction has to use this form.
  if (auto f = value.find("float"); f != value.end() && f->is_number()) {
    const float v = f->get<float>();
    std::memcpy(&out, &v, 4);
    return true;
  }
  if (auto p = value.find("piece"); p != value.end()) {
    uint32_t index = 0;
    // `pieces` holds only what has been laid out so far, so within `data` a piece can name earlier
    // pieces but neither itself nor a later one.
    if (!Number(*p, index) || index >= pieces.size()) return false;
    out = pieces[index];
    return true;
  }
  if (auto h = value.find("header"); h != value.end() && h->is_array() && h->size() == 4) {
    uint32_t v[4];
    for (size_t k = 0; k < 4; ++k) {
      if (!Number((*h)[k], v[k])) return false;
    }
    out = NodeHeaderWord(v[0], v[1], v[2], v[3]);
    return true;
  }
  return false;
}

// Appends to `out` without clearing it; on failure the words before the bad item stay in it.
bool Words(const ContentJson& list, const std::vector<uint32_t>& pieces, std::vector<uint32_t>& out) {
  if (!list.is_array()) return false;
  for (const ContentJson& item : list) {
    uint32_t word = 0;
    if (!Word(item, pieces, word)) return false;
    out.push_back(word);
  }
  return true;
}

bool Graph(const ContentJson& json, ValueGraphDescription& graph) {
  auto nodes = json.find("nodes");
  if (nodes == json.end() || !nodes->is_array()) return false;
  for (const ContentJson& n : *nodes) {
    ValueGraphNodeDescription node;
    if (!n.is_object() || !Number(n.value("op", ContentJson(0)), node.op) ||
        !Number(n.value("type", ContentJson(0)), node.type)) {
      return false;
    }
    if (auto v = n.find("value"); v != n.end()) {
      if (!v->is_array() || v->size() > 4) return false;
      for (size_t k = 0; k < v->size(); ++k) {
        // The empty list passed for the pieces makes {"piece": n} fail inside a value graph, both
        // here and in the operands; numbers, floats and headers still work.
        if (!Word((*v)[k], {}, node.value[k])) return false;
      }
    }
    if (auto o = n.find("operands"); o != n.end() && !Words(*o, {}, node.operands)) return false;
    graph.nodes.push_back(node);
  }
  graph.startAtOddWord = json.value("startAtOddWord", false);
  return true;
}

}  // namespace

bool BuildDescribedPackage(const ContentJson& package, std::vector<uint8_t>& bytes, LabeledString& error) {
  if (!package.is_object()) return Fail(error, "", "must be an object");
  PackageDescription description;
  PackageDataWriter data;
  // Written before the loop and not entered in `pieces`, so piece 0 is the first entry of the
  // description's `data`, not this word.
  data.Words({0});
  std::vector<uint32_t> pieces;
  if (auto list = package.find("data"); list != package.end()) {
    if (!list->is_array()) return Fail(error, "data", "must be a list");
    for (size_t i = 0; i < list->size(); ++i) {
      const ContentJson& piece = (*list)[i];
      const std::string where = "data[" + std::to_string(i) + "]";
      std::vector<uint32_t> words;
      // Each branch that succeeds adds exactly one offset, which keeps pieces[n] in step with
      // data[n]. The keys are tried in this order and the first one found decides: a piece with
      // both words and bytes is read as words.
      if (auto w = piece.find("words"); w != piece.end()) {
        if (!Words(*w, pieces, words)) return Fail(error, where, "words must be numbers");
        pieces.push_back(data.Words(words));
      } else if (auto h = piece.find("halves"); h != piece.end()) {
        if (!Words(*h, pieces, words)) return Fail(error, where, "halves must be numbers");
        pieces.push_back(data.Halves(words));
      } else if (auto b = piece.find("bytes"); b != piece.end()) {
        std::vector<uint8_t> raw;
        if (!b->is_string() || !HexToBytes(b->get<std::string>(), raw)) return Fail(error, where, "bytes must be hex");
        pieces.push_back(data.Bytes(raw));
      } else if (auto c = piece.find("constant"); c != piece.end() && c->is_number()) {
        pieces.push_back(data.Constant(c->get<float>()));
      } else if (auto g = piece.find("valueGraph"); g != piece.end()) {
        ValueGraphDescription graph;
        if (!Graph(*g, graph)) return Fail(error, where, "a value graph lists nodes of op, type, value, operands");
        uint32_t at = 0;
        std::string why;
        if (!data.ValueGraph(graph, at, why)) return Fail(error, where, why.c_str());
        pieces.push_back(at);
      } else {
        return Fail(error, where, "a piece is words, halves, bytes, a constant or a value graph");
      }
    }
  }
  auto records = package.find("records");
  if (records == package.end() || !records->is_array()) return Fail(error, "records", "must be a list");
  for (size_t r = 0; r < records->size(); ++r) {
    const ContentJson& rj = (*records)[r];
    const std::string where = "records[" + std::to_string(r) + "]";
    PackageIndexDescription record;
    if (auto u = rj.find("outputUids"); u != rj.end() && !Words(*u, pieces, record.outputUids)) {
      return Fail(error, where, "outputUids must be numbers");
    }
    if (auto in = rj.find("inputs"); in != rj.end()) {
      if (!in->is_array()) return Fail(error, where, "inputs must be a list");
      for (const ContentJson& i : *in) {
        PackageInputDescription input;
        // An absent type or uid counts as 0. Other members an input may carry, such as its name,
        // are passed over here and read by DescribePackageInputs.
        if (!i.is_object() || !Number(i.value("type", ContentJson(0)), input.typeWord) ||
            !Number(i.value("uid", ContentJson(0)), input.uid)) {
          return Fail(error, where, "an input has a type and a uid");
        }
        record.inputs.push_back(input);
      }
    }
    auto graphs = rj.find("graphs");
    if (graphs == rj.end() || !graphs->is_array()) return Fail(error, where, "graphs must be a list");
    for (const ContentJson& gj : *graphs) {
      PackageGraphDescription graph;
      auto nodes = gj.find("nodes");
      if (nodes == gj.end() || !nodes->is_array()) return Fail(error, where, "a graph lists its nodes");
      for (const ContentJson& n : *nodes) {
        std::vector<uint32_t> words;
        // All data has been laid out by now, so {"piece": n} in a node may name whichever piece it
        // needs.
        if (!Words(n, pieces, words)) return Fail(error, where, "a node is a list of words");
        graph.nodeRecords.push_back(words);
      }
      if (auto outs = gj.find("outputs"); outs != gj.end()) {
        if (!outs->is_array()) return Fail(error, where, "outputs must be a list");
        for (const ContentJson& o : *outs) {
          PackageGraphOutputDescription output;
          if (!o.is_object() || !Number(o.value("flag", ContentJson(0)), output.flag) ||
              !Number(o.value("format", ContentJson(0)), output.format) ||
              !Number(o.value("node", ContentJson(0)), output.nodeIndex)) {
            return Fail(error, where, "an output has a flag, a format and a node");
          }
          graph.outputs.push_back(output);
        }
      }
      if (auto d = gj.find("inputDefaults"); d != gj.end() && !Words(*d, pieces, graph.inputDefaults)) {
        return Fail(error, where, "inputDefaults must be words");
      }
      record.graphs.push_back(graph);
    }
    description.records.push_back(record);
  }
  description.data = data.bytes;
  std::string why;
  if (!BuildMaterialPackage(description, bytes, nullptr, why)) return Fail(error, "", why.c_str());
  return true;
}

}  // namespace orrery::content
