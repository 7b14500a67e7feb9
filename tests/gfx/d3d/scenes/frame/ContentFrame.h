// A frame of content for the Direct3D pixel tests, drawn through the render
// loop (a camera's cull and render, its render path and both passes) so
// that the same code draws it on every device: a camera looking along +z, a
// directional light tilted down, and two untextured cubes, one drawn by a
// fixed-function lit pass and one by a program pass whose shader has an
// OpenGL and a Direct3D 9 variant. The objects are made through the object
// model (entities, transforms, components, meshes, materials from shader
// texts) as the OpenGL render tests make theirs; a third cube above them
// is drawn by a pass of texture-combiner stages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery {

class CameraComponent;
class EntityObject;
class MaterialAsset;
class RenderTargetTexture;

namespace test {

// Starts the object model with the classes of the libraries below the
// shell (render, mesh, shader and texture layers, as the player's class
// entries install them), for programs that cannot link the shell; a
// program that links the content tool starts its object model instead.
void StartObjectModelBelowTheShell();
// The services the frame's drawing needs once an object model is started:
// message dispatch, transform class, shader property globals, the render
// loop's material and mesh services, and the frame's ambient colour. The
// hooks are installed again on every call (a test that put other hooks in
// place in between gets the frame's back).
void InstallContentFrameServices();

// The frame's values, which the tests compute the expected colours from.
inline constexpr float kContentFrameAmbient[3] = {0.2f, 0.2f, 0.2f};
inline constexpr float kContentFrameLightColour[3] = {1.0f, 0.9f, 0.8f};
// The light's tilt about x, in degrees (its forward axis, +z, turned down).
inline constexpr float kContentFrameLightPitch = 60.0f;
inline constexpr float kContentFrameSurfaceColour[3] = {0.8f, 0.4f, 0.2f};
inline constexpr float kContentFrameTint[3] = {0.2f, 0.5f, 0.9f};
inline constexpr float kContentFrameBackground[3] = {0.0f, 0.0f, 40.0f / 255.0f};
inline constexpr float kContentFrameFieldOfView = 60.0f;
// The cubes' centres (unit cubes; the program cube turned 30 degrees about
// y) and the camera's place (the origin, looking along +z).
inline constexpr float kLitCubeCentre[3] = {-1.2f, 0.0f, 5.0f};
inline constexpr float kProgramCubeCentre[3] = {1.2f, 0.0f, 5.0f};
// A third cube above them, unlit, drawn by a fixed-function pass of two
// texture stages: the first texture times the stage's constant colour
// twice, then the second texture added. Both textures are of one colour
// (RGBA bytes).
inline constexpr float kCombinedCubeCentre[3] = {0.0f, 1.3f, 5.0f};
inline constexpr uint8_t kContentFrameFirstTexel[4] = {100, 50, 20, 255};
inline constexpr uint8_t kContentFrameSecondTexel[4] = {40, 60, 80, 255};
inline constexpr float kContentFrameStageConstant[3] = {0.5f, 0.8f, 1.0f};

// The frame's kinds: the mixed frame above, and a frame drawn by programs
// alone (for a device without the fixed-function model): the program cube,
// a cube at the lit cube's place lit by its program (per vertex, in world
// space: the surface colour times the ambient colour plus the cosine
// towards the light), and at the combined cube's place a cube textured
// through a sampler and blended over the background by the texture's
// alpha; below them a fourth cube shows, through the textured program
// without blending, a render texture that a second camera drew first (it
// looks at the tinted cube from close by, so the texture is its tint).
enum class ContentFrameKind { kMixed, kProgramsOnly };
inline constexpr float kMirrorCubeCentre[3] = {0.0f, -1.3f, 5.0f};
inline constexpr int32_t kMirrorTextureSide = 8;
inline constexpr float kContentFrameLightDirection[3] = {0.0f, 0.8660254f, -0.5f};  // towards the light
inline constexpr uint8_t kContentFrameBlendTexel[4] = {240, 200, 40, 128};

// The program-only frame's Direct3D 11 programs as HLSL for Wine's
// D3DCompile (matrices arrive as rows: mul(v, M) is M v), and the program
// texts (tag and bytecode letters) the Winelib tests make from them and
// give before Build; without them the shaders have no Direct3D 11
// variant.
inline constexpr const char* kFrameTintVertexHlsl =
    "cbuffer FrameObject : register(b0) { float4x4 orr_MatrixMVP; };\n"
    "float4 main(float4 position : POSITION) : SV_Position { return mul(position, orr_MatrixMVP); }\n";
inline constexpr const char* kFrameTintPixelHlsl =
    "cbuffer FrameSurface : register(b0) { float4 tint; };\n"
    "float4 main(float4 position : SV_Position) : SV_Target { return tint; }\n";
inline constexpr const char* kFrameLitVertexHlsl =
    "cbuffer FrameObject : register(b0) { float4x4 orr_MatrixMVP; float4x4 orr_ObjectToWorld;\n"
    "  float4 surface_color; float4 light_direction; float4 ambient_color; };\n"
    "struct Out { float4 position : SV_Position; float4 shade : COLOR0; };\n"
    "Out main(float4 position : POSITION, float3 normal : NORMAL) {\n"
    "  Out o; o.position = mul(position, orr_MatrixMVP);\n"
    "  float3 n = normalize(mul(float4(normal, 0), orr_ObjectToWorld).xyz);\n"
    "  o.shade = surface_color * (ambient_color + saturate(dot(n, light_direction.xyz))); return o; }\n";
inline constexpr const char* kFrameLitPixelHlsl =
    "float4 main(float4 position : SV_Position, float4 shade : COLOR0) : SV_Target { return shade; }\n";
inline constexpr const char* kFrameTexturedVertexHlsl =
    "cbuffer FrameObject : register(b0) { float4x4 orr_MatrixMVP; };\n"
    "struct Out { float4 position : SV_Position; float2 uv : TEXCOORD0; };\n"
    "Out main(float4 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  Out o; o.position = mul(position, orr_MatrixMVP); o.uv = uv; return o; }\n";
inline constexpr const char* kFrameTexturedPixelHlsl =
    "Texture2D albedo : register(t0); SamplerState albedoSampler : register(s0);\n"
    "float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {\n"
    "  return albedo.Sample(albedoSampler, uv); }\n";
struct ContentFrameD3D11Programs {
  std::string tintVertex, tintPixel, litVertex, litPixel, texturedVertex, texturedPixel;
};
void SetContentFrameD3D11Programs(const ContentFrameD3D11Programs& programs);

class ContentFrame {
 public:
  ContentFrame() = default;
  ContentFrame(const ContentFrame&) = delete;
  ContentFrame& operator=(const ContentFrame&) = delete;
  ~ContentFrame() { Destroy(); }

  // Makes the scene for a width x height picture; with a target texture
  // the camera draws into it, else into the device's screen. False when a
  // piece could not be made. The shaders are compiled for the current
  // device, which must exist.
  bool Build(int32_t width, int32_t height, bool intoTargetTexture, ContentFrameKind kind = ContentFrameKind::kMixed);
  // One frame on the current device: BeginFrame, the camera's cull and
  // render, EndFrame.
  void Render();
  RenderTargetTexture* Target() const { return target_; }
  // Destroys every object made (before the device goes).
  void Destroy();

 private:
  EntityObject* Entity(const char* name, const float position[3], float pitchDegrees, float yawDegrees);

  std::vector<EntityObject*> entities_;
  std::vector<MaterialAsset*> materials_;
  std::vector<int32_t> owned_;  // instance ids of meshes and textures
  CameraComponent* camera_ = nullptr;
  RenderTargetTexture* target_ = nullptr;
  // The program-only frame's second camera and its render texture.
  CameraComponent* mirrorCamera_ = nullptr;
  RenderTargetTexture* mirror_ = nullptr;
};

}  // namespace test
}  // namespace orrery
