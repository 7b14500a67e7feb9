// The cost of applying one pass of a material: 100,000 applications of the
// lit pass of a shader compiled from text (8 value properties read from the
// material's sheet, 2 texture stages, program stages with keyword variants,
// 2 keywords enabled) through the null device, against the same device calls
// made directly from a prepared list of already evaluated values.
// Each benchmark reports "per_apply"; their ratio is the pass application's
// overhead over the bare device calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {
namespace {

// Each benchmark iteration applies the pass this many times, and SetPerApplyCounter scales by the
// same constant, so both loops must use it.
constexpr int32_t kApplications = 100000;

// BM_PreparedDeviceCalls repeats these defaults as literals: the ambient, diffuse, specular and
// emission colours, the fog density 0.01 and the cutoff 0.5. A change to one of them here has to
// be made there too, or the two benchmarks stop passing the same values. Start() overrides tint
// and gloss by name.
constexpr const char* kShaderText = R"(shader "Bench/Lit Two Textures" {
  params {
    tint "Tint" color = (1, 1, 1, 1);
    ambient_color "Ambient" color = (0.2, 0.2, 0.2, 1);
    diffuse_color "Diffuse" color = (0.8, 0.8, 0.8, 1);
    specular_color "Specular" color = (1, 1, 1, 1);
    emission_color "Emission" color = (0, 0, 0, 1);
    gloss "Gloss" range(0, 1) = 0.5;
    cutoff "Cut-off" range(0, 1) = 0.5;
    fog_density "Fog density" float = 0.01;
    albedo "Albedo" texture 2d = "white";
    detail "Detail" texture 2d = "grey";
  }
  alternative {
    pass {
      lighting on;
      color tint;
      material { ambient ambient_color; diffuse diffuse_color; specular specular_color; emission emission_color; shininess gloss; }
      alpha_test greater cutoff;
      fog { mode exponential; density fog_density; }
      stage albedo { combine texture * primary x2, texture * primary; }
      stage detail { combine previous * texture x2, previous; }
      program geo {
        variant { text `!!GLSL plain`; }
        variant { text `!!GLSL lit`; keywords OMNI_LIGHTS; }
        variant { text `!!GLSL lit shadowed`; keywords OMNI_LIGHTS SHADE_FILTER; }
        variant { text `!!GLSL baked`; keywords BAKED_ONE_MAP; }
      }
    }
  }
})";

void SetPerApplyCounter(benchmark::State& state) {
  // The invariant rate multiplies the count by the iterations and divides by the elapsed time, and
  // kInvert turns that into seconds per application. With 10 iterations in 0.5 s, 1,000,000
  // applications give 2,000,000 a second, shown as 0.5 microseconds.
  state.counters["per_apply"] = benchmark::Counter(static_cast<double>(kApplications),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * kApplications);
}

struct World {
  RenderDevice* device = nullptr;
  ShaderAsset* shader = nullptr;
  MaterialAsset* material = nullptr;
};

// The function-local static runs the set-up once, on the first call, so both benchmarks share one
// device, shader and material whichever of them runs first. The null device is installed before
// the shader is compiled and the material created.
World& Start() {
  static World world = [] {
    World made;
    EnsureContentObjectModel();
    made.device = CreateNullRenderDevice();
    SetRenderDevice(made.device);
    InitializeShaderPropertyGlobals();
    GetDefaultShader();
    made.shader = ProduceObjectOfClass<ShaderAsset>();
    made.shader->SetTextAndCompile(kShaderText);
    made.material = MaterialAsset::CreateForShader(made.shader, 0);
    const float red[4] = {1, 0, 0, 1};
    // These two values replace the defaults of the shader text, which is why the prepared calls
    // pass the colour (1, 0, 0, 1) and the shininess 0.8 rather than white and 0.5.
    made.material->SetColor(MakePropertyNameId("tint"), red);
    made.material->SetFloat(MakePropertyNameId("gloss"), 0.8f);
    // The two enabled keywords are exactly those listed by the "lit shadowed" variant of the
    // program block.
    SetGlobalKeywordMask(KeywordBit(ShaderKeywordIndex("OMNI_LIGHTS")) |
                         KeywordBit(ShaderKeywordIndex("SHADE_FILTER")));
    return made;
  }();
  return world;
}

void BM_MaterialApplyPass(benchmark::State& state) {
  World& world = Start();
  // SkipWithError only marks the run as failed and does not leave the function, so the return is
  // needed to keep the loop from running.
  if (!world.shader->IsSupported()) {
    state.SkipWithError("the benchmark shader did not compile");
    return;
  }
  // The index is looked up once, outside the loop, so that the lookup is not counted as part of an
  // application.
  const int32_t subShader = world.shader->GetCompiled()->activeSubShader;
  for (auto _ : state) {
    for (int32_t i = 0; i < kApplications; ++i) benchmark::DoNotOptimize(world.material->ApplyPass(0, subShader, true));
  }
  SetPerApplyCounter(state);
}

// The same device calls, with every value evaluated beforehand.
void BM_PreparedDeviceCalls(benchmark::State& state) {
  World& world = Start();
  const ShaderPass* pass = world.shader->GetCompiled()->GetActiveSubShader()->GetPass(0);
  const MaterialPropertySheet* sheet = world.material->GetPropertySheet();
  RenderDevice* device = world.device;
  FogDesc fog = {};
  fog.mode = 2;
  fog.density = 0.01f;
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
  const float specular[4] = {1, 1, 1, 1};
  const float emission[4] = {0, 0, 0, 1};
  const float color[4] = {1, 0, 0, 1};
  // Every stage entry is null, so the call below hands the device an empty program list together
  // with the material's sheet.
  GpuProgram* programs[kProgramStageCount] = {};
  for (auto _ : state) {
    for (int32_t i = 0; i < kApplications; ++i) {
      device->ConfigureFog(&fog);
      device->SetGpuPrograms(programs, sheet);
      device->SetLightingState(true, false, 0);
      device->SetMaterial(ambient, diffuse, specular, emission, 0.8f);
      device->SetColor(color);
      // The 0.5 is the default of cutoff, which the shader text uses as the alpha test's
      // reference. The state blocks themselves come from the compiled pass, so they need no copy
      // here.
      device->SetBlendState(pass->blendState, 0.5f);
      device->SetDepthState(pass->depthState);
      device->SetRasterState(pass->rasterState);
      // The capability is asked again for each application, so the query counts towards the peer's
      // time as well.
      if (!device->IsCapabilityEnabled(2)) device->ApplyTextureCombiners(pass->stageState, sheet);
      benchmark::ClobberMemory();
    }
  }
  SetPerApplyCounter(state);
}

BENCHMARK(BM_MaterialApplyPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparedDeviceCalls)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
