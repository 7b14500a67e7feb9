/*
 * Checks the "geometry" object of a mesh description and turns it into calls on the mesh's own
 * setters. Tuple lists are flattened into one reused buffer of floats, which is then handed over
 * as vectors, colours or matrices. The order is fixed: vertices, per-vertex channels, sub-meshes,
 * skin, bind poses, then recalculated normals and bounds. Helpers return false with the reason
 * already in the error, so a failure passes straight up. Edits reach the mesh while parsing goes
 * on, so after a false result the mesh can hold part of the description.
 */
#include "MeshGeometryDescription.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ContentErrorCapture.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"

namespace orrery {

namespace {

// A key read further down must also stand here, since the key check refuses unlisted ones before
// the mesh is touched.
const std::set<std::string> kGeometryKeys = {"positions", "normals", "tangents",  "uv0",       "uv1",
                                             "colors",    "subMeshes", "skin",    "bindPoses", "recalculateNormals"};

// The position of a name is its topology number, so the order must follow the MeshTopology values:
// "quads" gives 2.
const char* const kTopologyNames[kMeshTopologyCount] = {"triangles", "strip", "quads", "lines", "lineStrip", "points"};

// The constant false lets a caller report and leave in one statement.
bool Fail(LabeledString& error, const std::string& text) {
  error = FormatString("geometry: %s", text.c_str());
  return false;
}

// A list of fixed-size number tuples.
bool ReadTuples(const ContentJson& geometry, const char* key, size_t size, std::vector<float>& out, bool& present,
                LabeledString& error) {
  // Clearing first lets the caller reuse one vector for list after list. A missing key succeeds
  // with `present` false; an empty list succeeds with `present` true and no numbers, so its setter
  // still runs, with a count of 0.
  out.clear();
  present = false;
  auto it = geometry.find(key);
  if (it == geometry.end()) return true;
  present = true;
  if (!it->is_array()) return Fail(error, std::string("\"") + key + "\" must be a list");
  for (size_t i = 0; i < it->size(); ++i) {
    const ContentJson& tuple = (*it)[i];
    // The exact size keeps `out` a whole multiple of `size`, which the callers rely on when they
    // divide to get the item count.
    if (!tuple.is_array() || tuple.size() != size) {
      return Fail(error, std::string("\"") + key + "\" item " + std::to_string(i) + " must be " +
                             std::to_string(size) + " numbers");
    }
    for (const ContentJson& number : tuple) {
      if (!number.is_number()) return Fail(error, std::string("\"") + key + "\" holds something that is not a number");
      out.push_back(number.get<float>());
    }
  }
  return true;
}

// Takes a number or a name. A value such as 2.0 is neither a JSON integer nor a string, so it ends
// at the last error.
bool ReadTopology(const ContentJson& value, MeshTopology& topology, LabeledString& error) {
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    if (number < 0 || number >= kMeshTopologyCount) return Fail(error, "a topology number must be 0 to 5");
    topology = static_cast<MeshTopology>(number);
    return true;
  }
  if (value.is_string()) {
    for (int32_t i = 0; i < kMeshTopologyCount; ++i) {
      if (value.get_ref<const std::string&>() == kTopologyNames[i]) {
        topology = i;
        return true;
      }
    }
  }
  return Fail(error, "a topology is one of triangles, strip, quads, lines, lineStrip, points");
}

bool ApplySubMeshes(MeshAsset& mesh, const ContentJson& list, LabeledString& error) {
  if (!list.is_array()) return Fail(error, "\"subMeshes\" must be a list");
  // The count has to be in place before the loop, which addresses sub-meshes by their position in
  // the list.
  mesh.SetSubMeshCount(0);
  mesh.SetSubMeshCount(static_cast<uint32_t>(list.size()));
  for (size_t s = 0; s < list.size(); ++s) {
    const ContentJson& item = list[s];
    if (!item.is_object() || !item.contains("indices") || !item["indices"].is_array()) {
      return Fail(error, "sub-mesh " + std::to_string(s) + " needs \"indices\"");
    }
    MeshTopology topology = kMeshTriangles;
    if (item.contains("topology") && !ReadTopology(item["topology"], topology, error)) return false;
    std::vector<uint32_t> indices;
    for (const ContentJson& index : item["indices"]) {
      // The JSON library marks non-negative whole numbers as unsigned, so -1 and 1.5 both stop
      // here, and the limit keeps the cast to 32 bits lossless.
      if (!index.is_number_unsigned() || index.get<uint64_t>() > UINT32_MAX) {
        return Fail(error, "sub-mesh " + std::to_string(s) + " holds an index that is not a vertex number");
      }
      indices.push_back(static_cast<uint32_t>(index.get<uint64_t>()));
    }
    if (!mesh.SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(s), topology, 0)) {
      return Fail(error, "the mesh refuses the indices of sub-mesh " + std::to_string(s));
    }
  }
  return true;
}

bool ApplySkin(MeshAsset& mesh, const ContentJson& list, LabeledString& error) {
  if (!list.is_array()) return Fail(error, "\"skin\" must be a list");
  // Items may give fewer than four weights or bones; the slots left over keep the value the vector
  // created them with.
  std::vector<BoneInfluence> skin(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const ContentJson& item = list[i];
    if (!item.is_object() || !item.contains("weights") || !item.contains("bones") || !item["weights"].is_array() ||
        !item["bones"].is_array() || item["weights"].size() > 4 || item["bones"].size() > 4) {
      return Fail(error, "skin item " + std::to_string(i) + " needs up to 4 \"weights\" and \"bones\"");
    }
    for (size_t k = 0; k < item["weights"].size(); ++k) skin[i].weight[k] = item["weights"][k].get<float>();
    for (size_t k = 0; k < item["bones"].size(); ++k) {
      if (!item["bones"][k].is_number_integer()) return Fail(error, "a bone index must be an integer");
      skin[i].boneIndex[k] = item["bones"][k].get<int32_t>();
    }
  }
  if (!mesh.SetSkin(skin.data(), static_cast<uint32_t>(skin.size()))) return Fail(error, "the mesh refuses the skin");
  return true;
}

}  // namespace

bool ApplyMeshGeometry(ObjectBase& object, const ContentJson& geometry, LabeledString& error) {
  // This check is what makes the static_cast to MeshAsset below valid.
  if (object.GetClassId() != MeshAsset::kClassId) return Fail(error, "only a MeshAsset has geometry");
  if (!geometry.is_object()) return Fail(error, "must be an object");
  for (auto it = geometry.begin(); it != geometry.end(); ++it) {
    if (kGeometryKeys.count(it.key()) == 0) return Fail(error, "unknown key \"" + it.key() + "\"");
  }
  MeshAsset& mesh = static_cast<MeshAsset&>(object);
  // Has to exist before the first mesh call: the vertex and channel setters are called without
  // looking at a result, and their refusals are read from this capture at the end.
  ContentErrorCapture refusals;
  bool present = false;
  std::vector<float> values;

  if (!ReadTuples(geometry, "positions", 3, values, present, error)) return false;
  const uint32_t count = static_cast<uint32_t>(values.size() / 3);
  // The cast relies on Vector3 being three floats without padding, so that the flat list reads as
  // an array of points.
  if (present) mesh.SetVertices(reinterpret_cast<const Vector3*>(values.data()), count);
  // Ties a key to its tuple size and setter. The size must equal the number of floats in the
  // vector type the lambda casts to, or the count and the data would disagree.
  struct Channel {
    const char* key;
    size_t size;
    void (*apply)(MeshAsset&, const float*, uint32_t);
  };
  const Channel channels[] = {
      {"normals", 3, [](MeshAsset& m, const float* v, uint32_t n) { m.SetNormals(reinterpret_cast<const Vector3*>(v), n); }},
      {"tangents", 4, [](MeshAsset& m, const float* v, uint32_t n) { m.SetTangents(reinterpret_cast<const Vector4*>(v), n); }},
      {"uv0", 2, [](MeshAsset& m, const float* v, uint32_t n) { m.SetUV(0, reinterpret_cast<const Vector2*>(v), n); }},
      {"uv1", 2, [](MeshAsset& m, const float* v, uint32_t n) { m.SetUV(1, reinterpret_cast<const Vector2*>(v), n); }},
  };
  for (const Channel& channel : channels) {
    if (!ReadTuples(geometry, channel.key, channel.size, values, present, error)) return false;
    if (present) channel.apply(mesh, values.data(), static_cast<uint32_t>(values.size() / channel.size));
  }
  if (!ReadTuples(geometry, "colors", 4, values, present, error)) return false;
  if (present) {
    std::vector<ColorRGBA32> colors;
    for (size_t i = 0; i + 3 < values.size(); i += 4) {
      for (size_t k = 0; k < 4; ++k) {
        // Written as a negated range so that NaN fails too. Values are bytes, not fractions of
        // one: 127.9 is cut to 127, and 0.5 becomes 0.
        if (!(values[i + k] >= 0.0f && values[i + k] <= 255.0f)) return Fail(error, "colour bytes are 0 to 255");
      }
      colors.emplace_back(static_cast<uint8_t>(values[i]), static_cast<uint8_t>(values[i + 1]),
                          static_cast<uint8_t>(values[i + 2]), static_cast<uint8_t>(values[i + 3]));
    }
    mesh.SetColors32(colors.data(), static_cast<uint32_t>(colors.size()));
  }
  if (auto it = geometry.find("subMeshes"); it != geometry.end() && !ApplySubMeshes(mesh, *it, error)) return false;
  if (auto it = geometry.find("skin"); it != geometry.end() && !ApplySkin(mesh, *it, error)) return false;
  if (!ReadTuples(geometry, "bindPoses", 16, values, present, error)) return false;
  if (present) {
    std::vector<Matrix4x4> poses(values.size() / 16);
    for (size_t p = 0; p < poses.size(); ++p) {
      for (int row = 0; row < 4; ++row) {
        // The description gives rows, the matrix stores columns. The fourth number of a pose (row
        // 0, column 3) therefore lands in m[12].
        for (int column = 0; column < 4; ++column) poses[p].m[column * 4 + row] = values[p * 16 + row * 4 + column];
      }
    }
    mesh.SetBindPoses(poses.data(), static_cast<uint32_t>(poses.size()));
  }
  // Comes after the sub-meshes because the normals are computed from their triangles; when true,
  // it also runs after any given "normals" were set.
  if (auto it = geometry.find("recalculateNormals"); it != geometry.end()) {
    if (!it->is_boolean()) return Fail(error, "\"recalculateNormals\" must be true or false");
    if (it->get<bool>()) mesh.RecalculateNormals();
  }
  mesh.RecalculateBounds();
  // Refusals collected along the way turn the whole call into a failure, and the first one becomes
  // the message.
  if (refusals.Count() != 0) {
    error = FormatString("geometry: %s", refusals.First().CStr());
    return false;
  }
  return true;
}

}  // namespace orrery
