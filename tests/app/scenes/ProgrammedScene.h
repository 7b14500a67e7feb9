// The render scene with its cube drawn by a program pass of its shader
// definition (the programmed scene), under the level's exponential fog or
// without fog: what the OpenGL ES and the Winelib player's scene tests
// build their data folders from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"

namespace orrery::test {

// A shader whose only alternative is a program pass, with a variant for
// desktop OpenGL and one for OpenGL ES 2 that draw the same: the tint,
// darker towards one corner of each face. The ES one writes its colour in
// two steps inside a branch, which the fog must cover too.
inline constexpr const char* kProgrammedShader = R"(shader "Test/Programmed" {
  params { tint "Tint" color = (1, 1, 1, 1); }
  alternative {
    pass {
      program vtx {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform vec4 tint;
void main() { gl_FragColor = vec4(tint.rgb * (0.5 + 0.5 * v_uv.x * v_uv.y), 1.0); }
#endif
`;
          inputs { vertex -> position; texcoord -> texcoord0; }
        }
        variant "gles2" {
          text `!!GLES
varying vec2 v_uv;
#ifdef VERTEX
uniform mat4 orr_ModelViewProjectionMatrix;
attribute vec4 orr_Vertex;
attribute vec2 orr_TexCoord0;
void main() { v_uv = orr_TexCoord0; gl_Position = orr_ModelViewProjectionMatrix * orr_Vertex; }
#endif
#ifdef FRAGMENT
uniform vec4 tint;
void main() {
  if (v_uv.x >= 0.0) { gl_FragColor = vec4(tint.rgb, 0.25); }
  gl_FragColor.rgb *= 0.5 + 0.5 * v_uv.x * v_uv.y;
  gl_FragColor.a = 1.0;
}
#endif
`;
        }
      }
      program frg {
        variant "opengl" { text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform vec4 tint;
void main() { gl_FragColor = vec4(tint.rgb * (0.5 + 0.5 * v_uv.x * v_uv.y), 1.0); }
#endif
`; }
        variant "gles2" { text `!!GLES
varying vec2 v_uv;
#ifdef VERTEX
uniform mat4 orr_ModelViewProjectionMatrix;
attribute vec4 orr_Vertex;
attribute vec2 orr_TexCoord0;
void main() { v_uv = orr_TexCoord0; gl_Position = orr_ModelViewProjectionMatrix * orr_Vertex; }
#endif
#ifdef FRAGMENT
uniform vec4 tint;
void main() {
  if (v_uv.x >= 0.0) { gl_FragColor = vec4(tint.rgb, 0.25); }
  gl_FragColor.rgb *= 0.5 + 0.5 * v_uv.x * v_uv.y;
  gl_FragColor.a = 1.0;
}
#endif
`; }
      }
    }
  }
})";

// The programmed shader with further variants (each a whole `variant`
// item) put first in its vertex and its fragment block.
inline std::string ProgrammedShaderText(const std::string& vertexVariants = {},
                                        const std::string& fragmentVariants = {}) {
  std::string text = kProgrammedShader;
  const std::string vtx = "      program vtx {\n";
  const std::string frg = "      program frg {\n";
  text.insert(text.find(vtx) + vtx.size(), vertexVariants);
  text.insert(text.find(frg) + frg.size(), fragmentVariants);
  return text;
}

// The level's fog: its mode (0 none, 1 linear, 2 exponential, 3 squared
// exponential), density and linear range, in the fog colour (0.3, 0.5, 0.9).
struct ProgrammedSceneFog {
  int32_t mode = 2;
  float density = 0.12f;
  float start = 0.0f;
  float end = 0.0f;
};

// Writes the render scene's level with the cube wearing `shaderText`
// (tinted (0.9, 0.6, 0.3)) under the fog into the data folder; the first
// call also places the scene's global managers, the sample's assets and the
// script runtime.
inline ::testing::AssertionResult BuildProgrammedScene(const std::string& data, const ProgrammedSceneFog& fog,
                                                       const std::string& shaderText) {
  using Json = nlohmann::ordered_json;
  std::ifstream in(ORRERY_TEST_RENDER_SCENE_LEVEL_DESCRIPTION);
  Json scene = Json::parse(in);
  for (Json& object : scene["objects"]) {
    if (object["localId"] == 4020) {
      object["fields"]["shader"] = {{"localId", 4021}};
      object["fields"]["savedProperties"] =
          Json::parse(R"({"colors": [{"name": "tint", "value": {"r": 0.9, "g": 0.6, "b": 0.3, "a": 1}}]})");
    }
    if (object["localId"] == 101 && fog.mode != 0) {
      object["fields"] = Json::parse(R"({"fogEnabled": 1, "fogColor": {"r": 0.3, "g": 0.5, "b": 0.9, "a": 1}})");
      object["fields"]["fogMode"] = fog.mode;
      object["fields"]["fogDensity"] = fog.density;
      if (fog.mode == 1) {
        object["fields"]["fogStartDistance"] = fog.start;
        object["fields"]["fogEndDistance"] = fog.end;
      }
    }
  }
  scene["objects"].push_back(
      {{"localId", 4021}, {"class", "ShaderAsset"}, {"fields", {{"name", "Programmed"}, {"text", shaderText}}}});
  std::filesystem::create_directories(data);
  const ::testing::AssertionResult built = WriteBuiltFile(scene, data + "/" + kFirstContentFileName);
  if (!built) return built;
  if (std::filesystem::exists(data + "/" + kGlobalManagersFileName)) return ::testing::AssertionSuccess();
  std::filesystem::copy_file(ORRERY_TEST_RENDER_SCENE, data + "/" + kGlobalManagersFileName);
  std::filesystem::copy_file(kSampleData + "/assets0", data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);
  return ::testing::AssertionSuccess();
}

// The same under the level's exponential fog (density 0.12) or without
// fog.
inline ::testing::AssertionResult BuildProgrammedScene(const std::string& data, bool fog,
                                                       const std::string& shaderText) {
  ProgrammedSceneFog chosen;
  if (!fog) chosen.mode = 0;
  return BuildProgrammedScene(data, chosen, shaderText);
}

}  // namespace orrery::test
