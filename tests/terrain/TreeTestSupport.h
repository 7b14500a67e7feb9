// What the tree tests share: a GLSL tree shader whose atlas-rendering
// dependency paints the prototype's colour, a flat triangle mesh whose
// outline the tests compute themselves, and prefabs holding a mesh and a
// mesh renderer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/math/Bounds.h"
#include "core/math/Vector3.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshTypes.h"
#include "mesh/MeshRendererComponent.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery::terrain_test {

// An unlit, two-sided shader that paints `tint`, or under the tree renderer
// (tree_scale.w 1) its colour through its scales and bend matrix, as the
// built-in tree shaders do, with a program for desktop OpenGL and one for
// OpenGL ES 2; `dependency` names the shader listed under the
// atlas-rendering key.
inline std::string FlatTreeShaderText(const char* name, const char* dependency) {
  std::string text = std::string("shader \"") + name + "\" {\n  params {\n";
  text += "    tint \"Tint\" color = (1, 1, 1, 1);\n";
  text += "    cutoff \"Alpha cut-off\" range(0, 1) = 0.5;\n";
  text += "    alpha_scale \"Alpha scale\" float = 1;\n";
  text += "    tree_color \"Tree colour\" color = (1, 1, 1, 1);\n";
  text += "    tree_scale \"Tree scale\" vector = (1, 1, 1, 0);\n";
  text += "  }\n";
  if (dependency != nullptr) text += std::string("  depends_on \"atlas_render\" \"") + dependency + "\";\n";
  text += R"(  alternative {
    pass {
      cull off;
      program vtx {
        variant "gles2" {
          text `!!GLES
uniform highp vec4 tree_scale;
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
uniform mat4 tree_bend;
attribute vec4 orr_Vertex;
void main() {
  vec4 v = tree_scale.w < 0.5 ? orr_Vertex : tree_bend * vec4(orr_Vertex.xyz * tree_scale.xyz, 1.0);
  gl_Position = orr_MatrixMVP * v;
}
#endif
#ifdef FRAGMENT
uniform vec4 tint;
uniform vec4 tree_color;
void main() { gl_FragColor = vec4(tree_scale.w < 0.5 ? tint.rgb : tree_color.rgb, 1.0); }
#endif
`;
        }
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
uniform mat4 tree_bend;
uniform vec4 tree_scale;
#ifdef VERTEX
void main() {
  vec4 v = tree_scale.w < 0.5 ? gl_Vertex : tree_bend * vec4(gl_Vertex.xyz * tree_scale.xyz, 1.0);
  gl_Position = orr_MatrixMVP * v;
}
#endif
#ifdef FRAGMENT
uniform vec4 tint;
uniform vec4 tree_color;
void main() { gl_FragColor = vec4(tree_scale.w < 0.5 ? tint.rgb : tree_color.rgb, 1.0); }
#endif
`;
          inputs { vertex -> position; }
        }
      }
      program frg {
        variant "gles2" {
          text `!!GLES
uniform highp vec4 tree_scale;
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
uniform mat4 tree_bend;
attribute vec4 orr_Vertex;
void main() {
  vec4 v = tree_scale.w < 0.5 ? orr_Vertex : tree_bend * vec4(orr_Vertex.xyz * tree_scale.xyz, 1.0);
  gl_Position = orr_MatrixMVP * v;
}
#endif
#ifdef FRAGMENT
uniform vec4 tint;
uniform vec4 tree_color;
void main() { gl_FragColor = vec4(tree_scale.w < 0.5 ? tint.rgb : tree_color.rgb, 1.0); }
#endif
`;
        }
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
uniform mat4 tree_bend;
uniform vec4 tree_scale;
#ifdef VERTEX
void main() {
  vec4 v = tree_scale.w < 0.5 ? gl_Vertex : tree_bend * vec4(gl_Vertex.xyz * tree_scale.xyz, 1.0);
  gl_Position = orr_MatrixMVP * v;
}
#endif
#ifdef FRAGMENT
uniform vec4 tint;
uniform vec4 tree_color;
void main() { gl_FragColor = vec4(tree_scale.w < 0.5 ? tint.rgb : tree_color.rgb, 1.0); }
#endif
`;
        }
      }
    }
  }
}
)";
  return text;
}

// A flat triangle in the x-y plane, (x0, 0), (x1, 0), (xTop, height), whose
// bounds reach `reach` along x and z (set by hand: wider than the triangle).
inline MeshAsset* MakeTriangleMesh(float x0, float x1, float xTop, float height, float reach) {
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  mesh->Reset();
  mesh->SetName("Test tree");
  const Vector3 positions[3] = {Vector3(x0, 0.0f, 0.0f), Vector3(x1, 0.0f, 0.0f), Vector3(xTop, height, 0.0f)};
  mesh->SetVertices(positions, 3);
  const uint16_t indices[3] = {0, 1, 2};
  mesh->SetIndices(indices, 3, 0, kMeshTriangles, 17);
  mesh->SetLocalBounds(CenterExtentBox(Vector3(0.0f, 0.5f * height, 0.0f), Vector3(reach, 0.5f * height, reach)));
  return mesh;
}

// An entity with a mesh holder and a mesh renderer with the materials.
inline EntityObject* MakeTreePrefab(MeshAsset* mesh, const std::vector<MaterialAsset*>& materials) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* holder = ProduceObjectOfClass<MeshHolderComponent>();
  entity->AddComponentEntry(holder);
  holder->SetMeshObject(mesh);
  auto* renderer = ProduceObjectOfClass<MeshRendererComponent>();
  entity->AddComponentEntry(renderer);
  renderer->SetMaterialCount(static_cast<int32_t>(materials.size()));
  for (size_t i = 0; i < materials.size(); ++i)
    renderer->SetMaterialAt(static_cast<int32_t>(i), ObjectRef(materials[i]->GetInstanceId()));
  return entity;
}

}  // namespace orrery::terrain_test
