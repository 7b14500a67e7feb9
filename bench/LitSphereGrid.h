// The scene the rendering benchmarks share: 2,000 objects in a grid of 50 x 40
// in front of a camera at the origin, lit per vertex by one directional
// light, most of them spheres of 323 vertices (more than a dynamically
// batched mesh may have, so each is its own draw).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery::bench {

inline constexpr int32_t kGridObjectCount = 2000;
inline constexpr int32_t kGridColumns = 50;

// One material colour, lit per vertex.
inline constexpr const char* kLitSurfaceShaderText = R"(shader "Bench/Lit Surface" {
  params {
    surface_color "Surface colour" color = (0.8, 0.4, 0.2, 1);
  }
  alternative {
    pass {
      meta { lightpass = "per_vertex"; }
      lighting on;
      material { diffuse surface_color; ambient surface_color; }
    }
  }
})";

// Object i of the grid, all visible to a 60-degree camera at the origin.
inline Vector3 GridPosition(int32_t i) {
  return Vector3(static_cast<float>(i % kGridColumns) - 25.0f, static_cast<float>(i / kGridColumns) - 20.0f, 60.0f);
}

struct SphereData {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;
  std::vector<uint16_t> indices;
};

// A sphere of radius 0.4: 17 rings of 19 vertices.
inline SphereData MakeSphere() {
  constexpr int32_t kSegments = 18;
  constexpr int32_t kRings = 16;
  constexpr float kRadius = 0.4f;
  SphereData sphere;
  for (int32_t ring = 0; ring <= kRings; ++ring) {
    const float theta = 3.14159265f * static_cast<float>(ring) / kRings;
    for (int32_t segment = 0; segment <= kSegments; ++segment) {
      const float phi = 6.28318531f * static_cast<float>(segment) / kSegments;
      const Vector3 normal(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
      sphere.normals.push_back(normal);
      sphere.positions.push_back(normal * kRadius);
    }
  }
  for (int32_t ring = 0; ring < kRings; ++ring) {
    for (int32_t segment = 0; segment < kSegments; ++segment) {
      const auto a = static_cast<uint16_t>(ring * (kSegments + 1) + segment);
      const auto b = static_cast<uint16_t>(a + kSegments + 1);
      sphere.indices.insert(sphere.indices.end(), {a, static_cast<uint16_t>(a + 1), b, static_cast<uint16_t>(a + 1),
                                                   static_cast<uint16_t>(b + 1), b});
    }
  }
  return sphere;
}

inline MeshAsset* MakeSphereMesh(const SphereData& sphere) {
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  const auto vertexCount = static_cast<uint32_t>(sphere.positions.size());
  mesh->SetVertices(sphere.positions.data(), vertexCount);
  mesh->SetNormals(sphere.normals.data(), vertexCount);
  mesh->SetIndices(sphere.indices.data(), static_cast<uint32_t>(sphere.indices.size()), 0, kMeshTriangles,
                   MeshAsset::kIndices16Bit);
  return mesh;
}

// A mesh renderer of `mesh` and `material` at every grid position, enabled
// or not.
inline std::vector<MeshRendererComponent*> MakeGridOfRenderers(MeshAsset* mesh, MaterialAsset* material,
                                                               bool enabled) {
  std::vector<MeshRendererComponent*> renderers;
  for (int32_t i = 0; i < kGridObjectCount; ++i) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    orrery::testing::AttachNew<TransformComponent>(entity)->SetLocalPosition(GridPosition(i));
    entity->Activate();
    orrery::testing::AttachNew<MeshHolderComponent>(entity)->SetMeshObject(mesh);
    auto* renderer = orrery::testing::AttachNew<MeshRendererComponent>(entity);
    renderer->SetSingleMaterialSlot();
    renderer->SetMaterialAt(0, ObjectRef(material->GetInstanceId()));
    if (!enabled) renderer->SetEnabled(false);
    renderers.push_back(renderer);
  }
  return renderers;
}

}  // namespace orrery::bench
