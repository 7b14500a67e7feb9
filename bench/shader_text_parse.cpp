// Parsing a large shader definition (about 200 KB, a few hundred passes
// with render settings, texture stages and program variants) into its parse
// tree and destroying the tree, against the scanner alone over the same
// text, the part of the work that no parser can avoid. Both report the text
// bytes per second; the goal is a parse no slower than three times the
// scanner alone.
#include <benchmark/benchmark.h>

#include <string>

#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderScanner.h"

namespace orrery {
namespace {

constexpr int kAlternatives = 4;
constexpr int kPassesPerAlternative = 75;

std::string Pass(int index) {
  const std::string n = std::to_string(index);
  return R"(
  pass {
    pass_name "pass_)" + n + R"(";
    depth_test less_equal; cull back;
    blend src_alpha one_minus_src_alpha, one zero;
    inputs { vertex -> position; normal -> normal; }
    stage albedo { combine texture * primary x2, texture; constant_color tint; }
    program vtx { variant "opengl gles2" {
      text `uniform mat4 orr_MatrixMVP; attribute vec4 position;
        void main() { gl_Position = orr_MatrixMVP * position; }`;
      matrix orr_MatrixMVP : 0; keywords BASE OMNI_LIGHTS; } }
    program frg { variant "opengl gles2" {
      text `uniform vec4 tint; void main() { gl_FragColor = tint; }`;
      texture 2d albedo; vector tint : 0; float gloss : 1; } }
  })";
}

const std::string& LargeDefinition() {
  static const std::string text = [] {
    std::string out = "shader \"Bench/Large\" {\n  params {\n";
    for (int i = 0; i < 24; ++i) {
      const std::string n = std::to_string(i);
      out += "    tint" + n + " \"Tint " + n + "\" color = (1, 0.5, 0.25, 1);\n";
      out += "    map" + n + " \"Map " + n + "\" texture 2d = \"white\" { uv_matrix map" + n + "_matrix; };\n";
    }
    out += "  }\n";
    for (int a = 0; a < kAlternatives; ++a) {
      out += "  alternative {\n    meta { order = \"surfaces\"; }\n    detail_level " + std::to_string(100 * a) + ";\n";
      for (int p = 0; p < kPassesPerAlternative; ++p) out += Pass(a * kPassesPerAlternative + p);
      out += "\n  }\n";
    }
    out += "  fallback \"Bench/Small\";\n}\n";
    return out;
  }();
  return text;
}

void BM_ParseAndDestroy(benchmark::State& state) {
  const std::string& text = LargeDefinition();
  for (auto _ : state) {
    ShaderCompileErrorList errors;
    ShaderParseTree* tree = ParseShaderDefinition(text.data(), static_cast<int32_t>(text.size()), 0, &errors);
    if (tree == nullptr || !errors.Empty()) {
      state.SkipWithError("the benchmark definition does not parse");
      break;
    }
    benchmark::DoNotOptimize(tree);
    DestroyShaderParseTree(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["text_kb"] = static_cast<double>(text.size()) / 1024.0;
  state.counters["passes"] = kAlternatives * kPassesPerAlternative;
}
BENCHMARK(BM_ParseAndDestroy)->Unit(benchmark::kMillisecond);

// The peer: the same text through the scanner only (copy, every token,
// clean-up).
void BM_ScannerAlone(benchmark::State& state) {
  const std::string& text = LargeDefinition();
  int64_t tokens = 0;
  for (auto _ : state) {
    ShaderCompileErrorList errors;
    ShaderScanner scanner;
    scanner.Start(text.data(), static_cast<int32_t>(text.size()), &errors);
    ShaderSemanticValue value;
    while (scanner.NextShaderToken(&value) != 0) ++tokens;
    scanner.Finish();
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScannerAlone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
