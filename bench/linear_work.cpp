// Work that content shapes and that must grow in step with it: converting
// the strips of an old stored mesh with many sub-meshes, converting a pass
// whose texture stages name many properties, and collecting the components
// of a wide hierarchy, and filling a property value block one value at a
// time. Each runs at two sizes, n and 8n, against a peer
// that does the plain work of the same size (a copy of the indices, a walk
// over the stage list, a walk over the child list, a vector of floats); the
// time per item of ours must stay flat from n to 8n, as the peer's does.
// Items per second count sub-meshes, stages, children and values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "script/ScriptObjectQueries.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/PropertyValueBlock.h"
#include "shader/runtime/ShaderObject.h"
#include "shader/runtime/ShaderTreeConversion.h"

using namespace orrery;

namespace {

constexpr int64_t kSmall = 2000;
constexpr int64_t kLarge = 8 * kSmall;

// --- Strips of many sub-meshes ---

// n sub-meshes, each a strip of six indices over a shared quad pair.
MeshAsset* MakeStripMesh(int64_t n) {
  EnsureContentObjectModel();
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  const Vector3 positions[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}};
  mesh->SetVertices(positions, 6);
  mesh->SetSubMeshCount(static_cast<uint32_t>(n));
  const uint16_t strip[6] = {0, 1, 2, 3, 4, 5};
  for (int64_t s = 0; s < n; ++s) {
    mesh->SetIndices(strip, 6, static_cast<uint32_t>(s), kMeshTriangleStrip, MeshAsset::kIndices16Bit);
  }
  return mesh;
}

void BM_StripsToTriangles(benchmark::State& state) {
  const int64_t n = state.range(0);
  MeshAsset* source = MakeStripMesh(n);
  MeshAsset* copy = ProduceObjectOfClass<MeshAsset>();
  for (auto _ : state) {
    state.PauseTiming();
    copy->CopyTransformedFrom(*source, Matrix4x4::Identity());
    state.ResumeTiming();
    copy->StripsToTriangles();
    benchmark::DoNotOptimize(copy->GetIndexCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
  DestroyObjectAndFree(copy);
  DestroyObjectAndFree(source);
}
BENCHMARK(BM_StripsToTriangles)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// The peer: the strip indices of every sub-mesh turned into triangles in a
// plain vector.
void BM_StripsToTrianglesPeer(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<uint16_t> strips(static_cast<size_t>(n) * 6, 1);
  std::vector<uint16_t> triangles;
  for (auto _ : state) {
    triangles.clear();
    for (int64_t s = 0; s < n; ++s) {
      const uint16_t* strip = strips.data() + s * 6;
      for (int i = 0; i + 2 < 6; ++i) {
        const bool odd = (i & 1) != 0;
        triangles.insert(triangles.end(), {strip[odd ? i + 1 : i], strip[odd ? i : i + 1], strip[i + 2]});
      }
    }
    benchmark::DoNotOptimize(triangles.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StripsToTrianglesPeer)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// --- A pass of many texture stages ---

// One pass of n stages, each naming its own constant-colour property; the
// names are registered first, as a text loaded after others finds them.
std::string ManyStageText(int64_t n) {
  std::string text = "shader \"Bench/Stages\" { alternative { pass {\n";
  for (int64_t i = 0; i < n; ++i) {
    const std::string name = "stage_colour_" + std::to_string(i);
    MakePropertyNameId(name.c_str());
    text += "  stage surface_map { combine texture * constant; constant_color " + name + "; }\n";
  }
  return text + "} } }\n";
}

void BM_ManyStagePassConversion(benchmark::State& state) {
  const int64_t n = state.range(0);
  EnsureContentObjectModel();
  const std::string text = ManyStageText(n);
  ShaderCompileErrorList errors;
  ShaderParseTree* tree = ParseShaderDefinition(text.data(), static_cast<int32_t>(text.size()), 0, &errors);
  if (tree == nullptr) {
    state.SkipWithError("the benchmark text does not parse");
    return;
  }
  std::vector<ObjectRef> dependencies;
  for (auto _ : state) {
    ShaderObject* shader = BuildShaderObject(*tree, dependencies, true, &errors);
    benchmark::DoNotOptimize(shader);
    delete shader;
  }
  DestroyShaderParseTree(tree);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ManyStagePassConversion)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// The peer: the stages' property ids read once each.
void BM_ManyStagePassConversionPeer(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = static_cast<int32_t>(i);
  for (auto _ : state) {
    std::vector<int32_t> copy;
    copy.reserve(ids.size());
    for (int32_t id : ids) copy.push_back(id);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ManyStagePassConversionPeer)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// --- Components of a wide hierarchy ---

struct WideHierarchy {
  EntityObject* root = nullptr;
  std::vector<EntityObject*> children;
};

WideHierarchy MakeWideHierarchy(int64_t n) {
  EnsureContentObjectModel();
  WideHierarchy h;
  h.root = ProduceObjectOfClass<EntityObject>();
  auto* rootTransform = testing::AttachNew<TransformComponent>(h.root);
  h.root->Activate();
  for (int64_t i = 0; i < n; ++i) {
    EntityObject* child = ProduceObjectOfClass<EntityObject>();
    auto* transform = testing::AttachNew<TransformComponent>(child);
    transform->SetParent(rootTransform, 0);
    child->Activate();
    h.children.push_back(child);
  }
  return h;
}

void BM_ComponentsInChildren(benchmark::State& state) {
  const int64_t n = state.range(0);
  WideHierarchy h = MakeWideHierarchy(n);
  std::vector<ObjectBase*> found;
  for (auto _ : state) {
    found.clear();
    CollectComponentsOfClassInChildren(h.root, true, TransformComponent::kClassId, found);
    benchmark::DoNotOptimize(found.size());
  }
  if (found.size() != static_cast<size_t>(n) + 1) state.SkipWithError("not every transform was found");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComponentsInChildren)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// The peer: the same transforms read straight from the child list.
void BM_ComponentsInChildrenPeer(benchmark::State& state) {
  const int64_t n = state.range(0);
  WideHierarchy h = MakeWideHierarchy(n);
  std::vector<ObjectBase*> found;
  for (auto _ : state) {
    found.clear();
    found.push_back(h.root->FindComponentExactClass(TransformComponent::kClassId));
    for (EntityObject* child : h.children) found.push_back(child->FindComponentExactClass(TransformComponent::kClassId));
    benchmark::DoNotOptimize(found.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComponentsInChildrenPeer)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// --- A property value block filled one value at a time ---

// A million single floats at the large size: the block's float storage must
// grow by doubling, so the cost per value stays flat.
constexpr int64_t kBlockSmall = 125000;
constexpr int64_t kBlockLarge = 8 * kBlockSmall;

void BM_PropertyBlockAdds(benchmark::State& state) {
  const int64_t n = state.range(0);
  const PropertyNameId id = PropertyNameId::FromIndex(7);
  for (auto _ : state) {
    PropertyValueBlock block;
    for (int64_t i = 0; i < n; ++i) block.AddFloat(id, static_cast<float>(i));
    benchmark::DoNotOptimize(block.GetFloatCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PropertyBlockAdds)->Arg(kBlockSmall)->Arg(kBlockLarge)->Unit(benchmark::kMillisecond);

// The peer: the same values and entries appended to two plain vectors.
void BM_PropertyBlockAddsPeer(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::vector<PropertyValueEntry> entries;
    std::vector<float> floats;
    for (int64_t i = 0; i < n; ++i) {
      entries.push_back({7, 1, 1, 1, static_cast<int32_t>(floats.size())});
      floats.push_back(static_cast<float>(i));
    }
    benchmark::DoNotOptimize(floats.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PropertyBlockAddsPeer)->Arg(kBlockSmall)->Arg(kBlockLarge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

