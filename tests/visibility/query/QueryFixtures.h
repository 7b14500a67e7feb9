// A level for the query's tests: a generator description made into baked
// data, a query block over it with an attached result block, and cameras
// built in double precision (tests/visibility/query/QueryTestCameras.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/VisibilityDataGenerator.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/QueryTestCameras.h"
#include "visibility/query/VisibilityQuery.h"

namespace orrery::visquery::testlevels {

inline nlohmann::json LoadDescription(const std::string& name) {
  std::ifstream file(std::string(ORRERY_VISIBILITY_FIXTURES) + "/" + name + ".json");
  return nlohmann::json::parse(file);
}

struct Level {
  nlohmann::json description;
  std::vector<uint8_t> bytes;
  BakedVisibilityData* data = nullptr;
  // Both blocks deliberately start 8 bytes past a 16-byte boundary: the
  // query and its result must find their own alignment.
  std::vector<uint8_t> queryStorage = std::vector<uint8_t>(kVisibilityQueryBytes + 32);
  std::vector<uint8_t> resultStorage = std::vector<uint8_t>(kQueryResultBlockBytes + 32);
  void* queryBlock = nullptr;
  void* resultBlock = nullptr;
  VisibilityQuery* query = nullptr;
  std::vector<uint32_t> gateBits;
  std::vector<int32_t> items;
  VisibleIndexList list;

  ~Level() { DestroyBakedVisibilityData(data, nullptr); }
  bool Build(const nlohmann::json& d, std::string* error) {
    description = d;
    if (!content::GenerateVisibilityContainer(d, false, &bytes, error)) return false;
    const char* reason = nullptr;
    data = CreateBakedVisibilityData(bytes.data(), bytes.size(), nullptr, &reason);
    if (data == nullptr) {
      *error = reason != nullptr ? reason : "refused";
      return false;
    }
    return Attach();
  }
  bool BuildFromBytes(const std::vector<uint8_t>& raw) {
    bytes = raw;
    data = CreateBakedVisibilityData(bytes.data(), bytes.size(), nullptr, nullptr);
    return data != nullptr && Attach();
  }
  bool Attach() {
    queryBlock = Misaligned(queryStorage.data());
    resultBlock = Misaligned(resultStorage.data());
    query = ConstructVisibilityQuery(queryBlock, data);
    InitQueryResult(resultBlock);
    AttachQueryResult(query, resultBlock);
    gateBits.assign(GetGateBitBytes(data) / 4 + 1, 0xFFFFFFFFu);
    items.assign(static_cast<size_t>(GetObjectCount(data)) + 1, -7);
    list.items = items.data();
    list.capacity = GetObjectCount(data) > 0 ? GetObjectCount(data) : 1;
    list.count = 0;
    return query != nullptr;
  }
  static void* Misaligned(uint8_t* p) {
    const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15};
    return reinterpret_cast<void*>(a + 8);
  }
  // The block as the query may read it (the tests that change a field).
  uint8_t* Mutable() { return const_cast<uint8_t*>(ContainerBytes(data)); }
  std::vector<int32_t> Listed() const { return std::vector<int32_t>(list.items, list.items + list.count); }
  int32_t Run(uint32_t flags, const QueryCamera& camera) { return RunVisibilityQuery(query, flags, &list, camera); }
};

inline std::unique_ptr<Level> MakeLevel(const std::string& name) {
  auto level = std::make_unique<Level>();
  std::string error;
  if (!level->Build(LoadDescription(name), &error)) return nullptr;
  return level;
}

// A perspective camera at `eye` looking at `target`.
struct Camera {
  testcams::TestCamera test;
  QueryCamera query;
};
inline Camera MakeCamera(const double eye[3], const double target[3], double fov = 90.0, double aspect = 1.5,
                         double nearPlane = 0.05, double farPlane = 200.0) {
  Camera c;
  c.test.worldToClip = testcams::Multiply(testcams::Perspective(fov, aspect, nearPlane, farPlane),
                                          testcams::LookAt(eye, target));
  testcams::FinishCamera(&c.test, eye, nullptr, 0);
  InitQueryCamera(&c.query);
  SetQueryCameraMatrix(&c.query, c.test.matrix, c.test.position);
  return c;
}
inline Camera LookFrom(double ex, double ey, double ez, double tx, double ty, double tz, double fov = 90.0) {
  const double eye[3] = {ex, ey, ez}, target[3] = {tx, ty, tz};
  return MakeCamera(eye, target, fov);
}

struct Box {
  double min[3], max[3];
};
inline Box BoxOf(const nlohmann::json& j) {
  Box b;
  for (int k = 0; k < 3; ++k) {
    b.min[k] = j["min"][k].get<double>();
    b.max[k] = j["max"][k].get<double>();
  }
  return b;
}

// Clip coordinates of a world point by the camera's double matrix
// (column-major, OpenGL depth range).
inline void ClipOf(const testcams::Matrix& m, const double p[3], double clip[4]) {
  for (int r = 0; r < 4; ++r)
    clip[r] = testcams::At(m, r, 0) * p[0] + testcams::At(m, r, 1) * p[1] + testcams::At(m, r, 2) * p[2] +
              testcams::At(m, r, 3);
}

// 1: the box is inside the view volume by a margin (its centre); -1: every
// corner lies beyond one clip plane by a margin; 0: too close to tell.
inline int FrustumClass(const testcams::Matrix& m, const Box& b, double margin = 1e-3) {
  const double centre[3] = {(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2};
  double c[4];
  ClipOf(m, centre, c);
  if (c[3] > margin && std::fabs(c[0]) < c[3] * (1 - margin) && std::fabs(c[1]) < c[3] * (1 - margin) &&
      std::fabs(c[2]) < c[3] * (1 - margin))
    return 1;
  for (int plane = 0; plane < 6; ++plane) {
    bool allOut = true;
    for (int corner = 0; corner < 8 && allOut; ++corner) {
      const double p[3] = {(corner & 1) ? b.max[0] : b.min[0], (corner & 2) ? b.max[1] : b.min[1],
                           (corner & 4) ? b.max[2] : b.min[2]};
      ClipOf(m, p, c);
      const int axis = plane / 2;
      const double v = (plane % 2 == 0) ? c[3] + c[axis] : c[3] - c[axis];
      allOut = v < -margin;
    }
    if (allOut) return -1;
  }
  return 0;
}

}  // namespace orrery::visquery::testlevels
