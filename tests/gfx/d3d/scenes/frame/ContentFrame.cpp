/*
 * Builds a small scene of coloured cubes from shader texts, a shared cube mesh and one-colour
 * textures, draws it through cameras, and takes it apart again. A process first starts an object
 * model and installs the services, then gives any Direct3D 11 program texts, since Build reads
 * them while it composes its shaders. Build records what it makes in member lists, and Destroy
 * frees from those lists, so a Build that stops halfway can still be cleaned up. Render draws one
 * frame, with the second camera's picture made before the main camera samples it.
 */
#include "ContentFrame.h"

#include <cmath>
#include <string>

#include "core/archive/NamedFieldReader.h"
#include "core/math/Quaternion.h"
#include "core/objects/AttachNew.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "mesh/MeshServices.h"
#include "render/RenderClassEntries.h"
#include "render/RendererBase.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/CameraServices.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "texture/TextureClassEntries.h"

namespace orrery::test {
namespace {

// A lit surface of one colour: the fixed-function pass, lit per vertex.
constexpr const char* kLitShaderText = R"(shader "Test/Frame lit surface" {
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

// One tint through programs: GLSL for desktop OpenGL, vertex and pixel
// shader assembly for Direct3D 9 with the transposed model-view-projection
// at c0-c3 and the tint at pixel register c0.
#define ORRERY_FRAME_GLSL                                \
  "!!GLSL\n"                                             \
  "uniform mat4 orr_MatrixMVP;\n"                        \
  "uniform vec4 tint;\n"                                 \
  "#ifdef VERTEX\n"                                      \
  "void main() { gl_Position = orr_MatrixMVP * gl_Vertex; }\n" \
  "#endif\n"                                             \
  "#ifdef FRAGMENT\n"                                    \
  "void main() { gl_FragColor = tint; }\n"               \
  "#endif\n"
// The same GLSL text goes into both stages, where VERTEX or FRAGMENT picks the half in use.
// ProgramShaderText searches this text for the two "program" lines with their six leading spaces,
// so changing their indentation or spelling means changing those searches too.
constexpr const char* kProgramShaderText =
    "shader \"Test/Frame program surface\" {\n"
    "  params {\n"
    "    tint \"Tint\" color = (0.2, 0.5, 0.9, 1);\n"
    "  }\n"
    "  alternative {\n"
    "    pass {\n"
    "      program vtx {\n"
    "        variant \"opengl\" { text `" ORRERY_FRAME_GLSL "`; }\n"
    "        variant \"direct3d9\" {\n"
    "          text `vs_2_0\n"
    "dcl_position v0\n"
    "m4x4 oPos, v0, c0\n"
    "`;\n"
    "          matrix orr_MatrixMVP : 0;\n"
    "        }\n"
    "      }\n"
    "      program frg {\n"
    "        variant \"opengl\" { text `" ORRERY_FRAME_GLSL "`; }\n"
    "        variant \"direct3d9\" {\n"
    "          text `ps_2_0\n"
    "mov oC0, c0\n"
    "`;\n"
    "          vector tint : 0;\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";
#undef ORRERY_FRAME_GLSL

// One set of texts for the whole process, made on first use with its strings empty. The shader
// text functions read it at the moment they run, so a later change does not reach materials
// already built.
ContentFrameD3D11Programs& D3D11Programs() {
  static ContentFrameD3D11Programs programs;
  return programs;
}

// A Direct3D 11 variant of a stage (nothing without its program text):
// the text and the declarations of its parameters.
std::string D3D11Variant(const std::string& text, const std::string& declarations) {
  // An empty result can be joined into a shader text as it stands: the stage then simply has no
  // Direct3D 11 variant and keeps its others.
  if (text.empty()) return "";
  return "        variant \"direct3d11\" { text `" + text + "`; " + declarations + " }\n";
}

// The tint shader with a Direct3D 11 variant when one is given.
std::string ProgramShaderText() {
  // Adds the variants by splicing them into a copy of the constant text, directly after the
  // opening line of each program block.
  const ContentFrameD3D11Programs& d3d11 = D3D11Programs();
  std::string text = kProgramShaderText;
  // The variants go in as a pair: with just one of the two texts given, neither is added.
  if (d3d11.tintVertex.empty() || d3d11.tintPixel.empty()) return text;
  // The buffer is 64 bytes because it holds one 4 x 4 float matrix (16 x 4 bytes) at offset 0, the
  // same layout as the cbuffer FrameObject in kFrameTintVertexHlsl.
  const std::string vertex = D3D11Variant(d3d11.tintVertex,
                                          "constant_buffer FrameObject[64]; matrix orr_MatrixMVP : 0; "
                                          "constant_buffer_slot FrameObject : 0;");
  // Here the buffer is one float4, 4 x 4 = 16 bytes, as FrameSurface is declared in
  // kFrameTintPixelHlsl.
  const std::string pixel = D3D11Variant(d3d11.tintPixel,
                                         "constant_buffer FrameSurface[16]; vector tint : 0; "
                                         "constant_buffer_slot FrameSurface : 0;");
  // The position found plus the marker's length is the offset just behind the opening line. The
  // result of find is not tested, so the marker has to be present in the text.
  const size_t vtx = text.find("      program vtx {\n") + std::string("      program vtx {\n").size();
  text.insert(vtx, vertex);
  // This search must follow the first insertion, which moves the fragment block back by
  // vertex.size() characters; an offset taken earlier would point into the wrong place.
  const size_t frg = text.find("      program frg {\n") + std::string("      program frg {\n").size();
  text.insert(frg, pixel);
  return text;
}

// A surface lit by its program per vertex, in world space.
#define ORRERY_LIT_GLSL                                                                       \
  "!!GLSL\n"                                                                                  \
  "uniform mat4 orr_MatrixMVP;\n"                                                             \
  "uniform mat4 orr_ObjectToWorld;\n"                                                         \
  "uniform vec4 surface_color;\n"                                                             \
  "uniform vec4 light_direction;\n"                                                           \
  "uniform vec4 ambient_color;\n"                                                             \
  "varying vec4 shade;\n"                                                                     \
  "#ifdef VERTEX\n"                                                                           \
  "void main() { gl_Position = orr_MatrixMVP * gl_Vertex;\n"                                  \
  "  vec3 n = normalize((orr_ObjectToWorld * vec4(gl_Normal, 0.0)).xyz);\n"                   \
  "  shade = surface_color * (ambient_color + clamp(dot(n, light_direction.xyz), 0.0, 1.0)); }\n" \
  "#endif\n"                                                                                  \
  "#ifdef FRAGMENT\n"                                                                         \
  "void main() { gl_FragColor = shade; }\n"                                                   \
  "#endif\n"
std::string LitProgramShaderText() {
  // The Direct3D 11 vertex buffer follows the cbuffer in kFrameLitVertexHlsl: matrices at 0 and
  // 64, then float4 values at 128, 144 and 160, so 160 + 16 = 176 bytes. A field added or moved
  // there needs the same change here. The pixel stage declares no parameters because the shade
  // reaches it already computed. Unlike in ProgramShaderText, each stage's text is tested by
  // itself.
  const ContentFrameD3D11Programs& d3d11 = D3D11Programs();
  return std::string("shader \"Test/Frame lit program surface\" {\n"
                     "  params {\n"
                     "    surface_color \"Surface colour\" color = (0.8, 0.4, 0.2, 1);\n"
                     "    light_direction \"Towards the light\" vector = (0, 0.8660254, -0.5, 0);\n"
                     "    ambient_color \"Ambient\" color = (0.2, 0.2, 0.2, 1);\n"
                     "  }\n"
                     "  alternative {\n"
                     "    pass {\n"
                     "      program vtx {\n"
                     "        variant \"opengl\" { text `" ORRERY_LIT_GLSL "`;\n"
                     "          inputs { vertex -> position; normal -> normal; } }\n") +
         (d3d11.litVertex.empty()
              ? std::string()
              : "        variant \"direct3d11\" { text `" + d3d11.litVertex +
                    "`; inputs { vertex -> position; normal -> normal; }\n"
                    "          constant_buffer FrameObject[176]; matrix orr_MatrixMVP : 0; matrix orr_ObjectToWorld : 64;\n"
                    "          vector surface_color : 128; vector light_direction : 144; vector ambient_color : 160;\n"
                    "          constant_buffer_slot FrameObject : 0; }\n") +
         "      }\n"
         "      program frg {\n"
         "        variant \"opengl\" { text `" ORRERY_LIT_GLSL "`; }\n" +
         D3D11Variant(d3d11.litPixel, "") +
         "      }\n"
         "    }\n"
         "  }\n"
         "}\n";
}
#undef ORRERY_LIT_GLSL

// A surface textured through a sampler and blended by the texture's alpha.
#define ORRERY_TEXTURED_GLSL                                           \
  "!!GLSL\n"                                                           \
  "uniform mat4 orr_MatrixMVP;\n"                                      \
  "uniform sampler2D albedo;\n"                                        \
  "varying vec2 uv;\n"                                                 \
  "#ifdef VERTEX\n"                                                    \
  "void main() { gl_Position = orr_MatrixMVP * gl_Vertex; uv = gl_MultiTexCoord0.xy; }\n" \
  "#endif\n"                                                           \
  "#ifdef FRAGMENT\n"                                                  \
  "void main() { gl_FragColor = texture2D(albedo, uv); }\n"            \
  "#endif\n"
std::string TexturedProgramShaderText(bool blended) {
  // The flag changes two things together, the shader's name and the presence of the blend line. A
  // programs-only frame uses both forms at once: the blended one for the combined cube, the other
  // for the cube that shows the render texture.
  const ContentFrameD3D11Programs& d3d11 = D3D11Programs();
  return std::string(blended ? "shader \"Test/Frame textured program surface\" {\n"
                             : "shader \"Test/Frame shown texture surface\" {\n") +
         "  params {\n"
         "    albedo \"Albedo\" texture 2d = \"white\";\n"
         "  }\n"
         "  alternative {\n"
         "    pass {\n" +
         (blended ? "      blend src_alpha one_minus_src_alpha;\n" : "") +
         "      program vtx {\n"
         "        variant \"opengl\" { text `" ORRERY_TEXTURED_GLSL "`;\n"
         "          inputs { vertex -> position; texcoord -> texcoord0; } }\n" +
         (d3d11.texturedVertex.empty()
              ? std::string()
              : "        variant \"direct3d11\" { text `" + d3d11.texturedVertex +
                    "`; inputs { vertex -> position; texcoord -> texcoord0; }\n"
                    "          constant_buffer FrameObject[64]; matrix orr_MatrixMVP : 0;\n"
                    "          constant_buffer_slot FrameObject : 0; }\n") +
         "      }\n"
         "      program frg {\n"
         "        variant \"opengl\" { text `" ORRERY_TEXTURED_GLSL "`; }\n" +
         D3D11Variant(d3d11.texturedPixel, "texture 2d albedo : 0;") +
         "      }\n"
         "    }\n"
         "  }\n"
         "}\n";
}
#undef ORRERY_TEXTURED_GLSL

// Two texture stages, unlit: the first texture times the constant colour
// twice, then the second texture added (alpha the first texture's).
constexpr const char* kCombinedShaderText = R"(shader "Test/Frame combined surface" {
  params {
    albedo "Albedo" texture 2d = "white";
    detail "Detail" texture 2d = "white";
    shade "Shade" color = (0.5, 0.8, 1, 1);
  }
  alternative {
    pass {
      stage albedo { combine texture * constant x2, texture; constant_color shade; }
      stage detail { combine previous add texture, previous; }
    }
  }
})";

// A 2 x 2 texture of one colour, uploaded.
ImageTexture* MakeTexture(const char* name, const uint8_t (&texel)[4]) {
  // The caller takes over the texture and has to record its instance id in owned_, or Destroy will
  // not find it. On failure the half-made object is destroyed here and null comes back.
  auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  texture->Reset();
  texture->SetName(name);
  if (!texture->InitTexture(2, 2, kFormatRGBA32, 0, 1)) {
    DestroyObjectAndFree(texture);
    return nullptr;
  }
  const ColorRGBA32 pixel(texel[0], texel[1], texel[2], texel[3]);
  // Four entries match the 2 x 2 size given to InitTexture. With all texels alike, the sampled
  // colour does not depend on the texture coordinates or on filtering.
  const ColorRGBA32 pixels[4] = {pixel, pixel, pixel, pixel};
  texture->SetPixels32(0, pixels, 4);
  texture->Apply(false, false);
  return texture;
}

// Has the form of a callback: InstallContentFrameServices stores its address in the render loop's
// services. In a programs-only frame Build also hands the same constants to the lit shader as
// ambient_color, so both kinds share one ambient value.
ColorRGBA FrameAmbient() {
  return ColorRGBA{kContentFrameAmbient[0], kContentFrameAmbient[1], kContentFrameAmbient[2], 1.0f};
}

// A turn of `yaw` degrees about y after a tilt of `pitch` degrees about x
// (positive tilts the forward axis, +z, down).
Quaternion Orientation(float pitchDegrees, float yawDegrees) {
  // Dividing by 360 instead of 180 gives half the angle in radians, which is what a quaternion's
  // sine and cosine take. For the light, pitch 60 and yaw 0 give hp = 30 degrees, so x = 0.5, w =
  // 0.866 and y and z are zero. That turns +z into (0, -0.866, 0.5), the opposite of
  // kContentFrameLightDirection.
  const double hp = pitchDegrees * M_PI / 360.0, hy = yawDegrees * M_PI / 360.0;
  // These four terms are the product of the yaw quaternion and the pitch quaternion, in that
  // order. Swapping the factors would flip the sign of z and yaw the object before tilting it.
  const double x = std::cos(hy) * std::sin(hp), y = std::sin(hy) * std::cos(hp);
  const double z = -std::sin(hy) * std::sin(hp), w = std::cos(hy) * std::cos(hp);
  return Quaternion(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w));
}

// A unit cube around the origin, each face with its own four vertices and
// normal.
MeshAsset* MakeCube() {
  // Makes 6 faces x 4 corners = 24 vertices and 6 x 6 = 36 indices. Corners are not shared between
  // faces, because a shared one could carry just a single normal and texture coordinate. The
  // caller owns the mesh; null means the indices were refused.
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  mesh->SetName("Frame cube");
  std::vector<Vector3> positions, normals;
  std::vector<uint16_t> indices;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = -1; side <= 1; side += 2) {
      // The face's first vertex number: 0, 4, 8 and so on up to 20. The highest index is therefore
      // 23, well inside 16 bits.
      const uint16_t first = static_cast<uint16_t>(positions.size());
      for (int corner = 0; corner < 4; ++corner) {
        float v[3];
        v[axis] = 0.5f * static_cast<float>(side);
        // Corners 0 to 3 go round the face as (-,-), (+,-), (+,+), (-,+) in the two axes after
        // `axis`, wrapping past z to x. For axis 2 and side -1, the face towards the camera,
        // corner 1 is (0.5, -0.5, -0.5).
        v[(axis + 1) % 3] = (corner == 1 || corner == 2) ? 0.5f : -0.5f;
        v[(axis + 2) % 3] = corner >= 2 ? 0.5f : -0.5f;
        positions.emplace_back(v[0], v[1], v[2]);
        float n[3] = {0, 0, 0};
        n[axis] = static_cast<float>(side);
        normals.emplace_back(n[0], n[1], n[2]);
      }
      // Front faces wind clockwise seen from outside: the corners run
      // clockwise from outside on the positive side, the other way on the
      // negative side.
      static constexpr uint16_t kOrders[2][6] = {{0, 2, 1, 0, 3, 2}, {0, 1, 2, 0, 2, 3}};
      // Both orders cut the face along the diagonal from corner 0 to corner 2 and differ in
      // direction alone. The third face, axis 1 and side -1, has first = 8 and gets 8, 10, 9 and
      // 8, 11, 10.
      for (uint16_t i : kOrders[side > 0 ? 1 : 0]) indices.push_back(static_cast<uint16_t>(first + i));
    }
  }
  mesh->SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
  mesh->SetNormals(normals.data(), static_cast<uint32_t>(normals.size()));
  // Each face's corners span the texture.
  std::vector<Vector2> uvs;
  for (size_t i = 0; i < positions.size(); ++i) {
    // The remainder gives back the corner number because each face added exactly four vertices in
    // order. The conditions match those for the positions, so corners 0 to 3 get (0,0), (1,0),
    // (1,1) and (0,1).
    const int corner = static_cast<int>(i % 4);
    uvs.emplace_back((corner == 1 || corner == 2) ? 1.0f : 0.0f, corner >= 2 ? 1.0f : 0.0f);
  }
  mesh->SetUV(0, uvs.data(), static_cast<uint32_t>(uvs.size()));
  mesh->SetSubMeshCount(1);
  if (!mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, kMeshTriangles,
                        MeshAsset::kIndices16Bit)) {
    DestroyObjectAndFree(mesh);
    return nullptr;
  }
  return mesh;
}

}  // namespace

void StartObjectModelBelowTheShell() {
  // The work is done once a process; later calls return at once, whatever has happened to the
  // object model in between.
  static bool started = false;
  if (started) return;
  started = true;
  // Registered classes mean that something else has already started the object model, so this part
  // is skipped. Otherwise the calling thread becomes the main thread, and the layers' class
  // entries are installed before RegisterAllClasses and the steps that build on it.
  if (GetClassRegistry().GetRegisteredClassCount() == 0) {
    SetMainThreadId(GetCurrentThreadId());
    InstallRenderClassEntries();
    InstallMeshClassEntries();
    InstallMeshRendererClassEntries();
    InstallShaderAssetClassEntries();
    InstallTextureClassEntries();
    RegisterAllClasses();
    BuildObjectModelTables();
    RunClassInitHooks();
  }
  // Tested apart from the class count, so a missing instance id map is also made when the classes
  // were registered elsewhere.
  if (!HasInstanceIdMap()) CreateInstanceIdMap();
  NamedFieldReader::RegisterPrimitiveConverters();
}

void InstallContentFrameServices() {
  // The tables are built once a process; the hooks are installed on every
  // call, because a device test's tear-down puts the defaults back into
  // hooks it installed its own over (the shader property lookups among
  // them: left at the defaults every sheet reads empty, and the frame draws
  // black).
  static bool built = false;
  if (!built) {
    built = true;
    BuildMessageDispatchTable();
    TransformComponent::InitializeClass();
  }
  InitializeShaderPropertyGlobals();
  InstallRenderLoopMaterialServices();
  InstallMeshRenderServices();
  InstallMeshDeviceServices();
  // The level's ambient colour is the frame's own.
  RenderLoopServices services = GetRenderLoopServices();
  // The current set is read, one field is replaced and the set is written back, which keeps the
  // other render loop services as they were.
  services.ambientColor = &FrameAmbient;
  SetRenderLoopServices(services);
  SetColorSpaceSetting(0);
}

EntityObject* ContentFrame::Entity(const char* name, const float position[3], float pitchDegrees, float yawDegrees) {
  // The entity goes into entities_, through which Build activates it and Destroy frees it; callers
  // must not free the pointer. It is not activated here, since the caller still has components to
  // attach.
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  auto* transform = testing::AttachNew<TransformComponent>(entity);
  transform->SetLocalPosition(Vector3(position[0], position[1], position[2]));
  transform->SetLocalRotation(Orientation(pitchDegrees, yawDegrees));
  entities_.push_back(entity);
  return entity;
}

// Replaces all six texts at once, so a field left empty in the argument clears the one set before.
void SetContentFrameD3D11Programs(const ContentFrameD3D11Programs& programs) { D3D11Programs() = programs; }

// Pieces are recorded as soon as they exist, so after a false return Destroy still frees those
// already made. Activation comes last, which means a failed Build has activated none of its
// entities.
bool ContentFrame::Build(int32_t width, int32_t height, bool intoTargetTexture, ContentFrameKind kind) {
  SetRegistryScreenRect(Rect(0, 0, static_cast<float>(width), static_cast<float>(height)));
  if (intoTargetTexture) {
    target_ = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    target_->Reset();
    target_->SetName("Frame picture");
    target_->AfterLoad(kAfterLoadCreatedAtRuntime);
    target_->SetWidth(width);
    target_->SetHeight(height);
    // From here the texture is freed through owned_; target_ merely points at it.
    owned_.push_back(target_->GetInstanceId());
  }
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  EntityObject* eye = Entity("Eye", origin, 0.0f, 0.0f);
  camera_ = testing::AttachNew<CameraComponent>(eye);
  camera_->SetClearMode(kClearToColor);
  camera_->SetBackgroundColor(
      ColorRGBA{kContentFrameBackground[0], kContentFrameBackground[1], kContentFrameBackground[2], 1.0f});
  if (target_ != nullptr) camera_->SetTargetTexture(target_);
  camera_->SetFieldOfView(kContentFrameFieldOfView);
  // The cubes lie well between the clip planes: the turned one reaches furthest, about 0.5 x (cos
  // 30 + sin 30) = 0.68 either side of z = 5.
  camera_->SetNearClip(0.3f);
  camera_->SetFarClip(100.0f);

  // A directional light has no position that matters, so it sits at the origin and just its tilt
  // counts.
  EntityObject* sun = Entity("Sun", origin, kContentFrameLightPitch, 0.0f);
  auto* light = testing::AttachNew<LightComponent>(sun);
  light->SetType(kLightDirectional);
  light->SetColor(ColorRGBA{kContentFrameLightColour[0], kContentFrameLightColour[1], kContentFrameLightColour[2], 1.0f});
  light->SetIntensity(1.0f);

  MeshAsset* cube = MakeCube();
  if (cube == nullptr) return false;
  owned_.push_back(cube->GetInstanceId());
  const bool programsOnly = kind == ContentFrameKind::kProgramsOnly;
  // The kind decides the lit and the combined shader; the tint shader is the same in both frames.
  // Results are stored before the common null test below, so that one failure does not lose the
  // others.
  MaterialAsset* lit = MaterialAsset::CreateFromShaderText(
      programsOnly ? LitProgramShaderText().c_str() : kLitShaderText, 0);
  if (lit != nullptr) materials_.push_back(lit);
  MaterialAsset* program = MaterialAsset::CreateFromShaderText(ProgramShaderText().c_str(), 0);
  if (program != nullptr) materials_.push_back(program);
  MaterialAsset* combined = MaterialAsset::CreateFromShaderText(
      programsOnly ? TexturedProgramShaderText(true).c_str() : kCombinedShaderText, 0);
  if (combined != nullptr) materials_.push_back(combined);
  if (lit == nullptr || program == nullptr || combined == nullptr) return false;
  if (programsOnly) {
    ImageTexture* blended = MakeTexture("Frame blended texture", kContentFrameBlendTexel);
    if (blended == nullptr) return false;
    owned_.push_back(blended->GetInstanceId());
    // With alpha 128 / 255 = 0.502, the texel (240, 200, 40) over the background (0, 0, 40) comes
    // out near (120, 100, 40).
    combined->SetTexture(PropertyNameId("albedo").index, blended);
    // The vector has to point towards the light, against its forward axis. The face towards the
    // camera has the normal (0, 0, -1), so its cosine is 0.5 and its shade is (0.8, 0.4, 0.2) x
    // (0.2 + 0.5) = (0.56, 0.28, 0.14).
    const float towards[4] = {kContentFrameLightDirection[0], kContentFrameLightDirection[1],
                              kContentFrameLightDirection[2], 0.0f};
    lit->SetColor(PropertyNameId("light_direction").index, towards);
    const float ambient[4] = {kContentFrameAmbient[0], kContentFrameAmbient[1], kContentFrameAmbient[2], 1.0f};
    lit->SetColor(PropertyNameId("ambient_color").index, ambient);
    // The second camera, close in front of the tinted cube's face, draws
    // into a small render texture first; the fourth cube shows it.
    mirror_ = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    mirror_->Reset();
    mirror_->SetName("Frame mirror");
    mirror_->AfterLoad(kAfterLoadCreatedAtRuntime);
    mirror_->SetWidth(kMirrorTextureSide);
    mirror_->SetHeight(kMirrorTextureSide);
    owned_.push_back(mirror_->GetInstanceId());
    // The camera stands at z = 4.2. The turned cube's nearest edge is then about 0.8 - 0.68 = 0.12
    // ahead and its farthest about 1.48, which is why the near plane is 0.1 and the far plane can
    // be 2. Moving the camera closer would let the near plane cut the cube.
    const float close[3] = {kProgramCubeCentre[0], kProgramCubeCentre[1], kProgramCubeCentre[2] - 0.8f};
    EntityObject* mirrorEye = Entity("Mirror eye", close, 0.0f, 0.0f);
    mirrorCamera_ = testing::AttachNew<CameraComponent>(mirrorEye);
    mirrorCamera_->SetClearMode(kClearToColor);
    // Magenta is used nowhere else in the frame, so a texel the tinted cube fails to cover is easy
    // to recognise in the picture.
    mirrorCamera_->SetBackgroundColor(ColorRGBA{1.0f, 0.0f, 1.0f, 1.0f});
    mirrorCamera_->SetTargetTexture(mirror_);
    mirrorCamera_->SetFieldOfView(kContentFrameFieldOfView);
    mirrorCamera_->SetNearClip(0.1f);
    mirrorCamera_->SetFarClip(2.0f);
    MaterialAsset* shown = MaterialAsset::CreateFromShaderText(TexturedProgramShaderText(false).c_str(), 0);
    if (shown == nullptr) return false;
    materials_.push_back(shown);
    // This makes the main picture depend on mirror_, and so on the second camera having drawn
    // first in Render.
    shown->SetTexture(PropertyNameId("albedo").index, mirror_);
    EntityObject* entity = Entity("Mirror cube", kMirrorCubeCentre, 0.0f, 0.0f);
    // The holder takes the mesh object and the renderer below takes its instance id; both have to
    // name the same mesh. All cubes of the frame share this one, and owned_ lists it once, so it
    // is freed once.
    testing::AttachNew<MeshHolderComponent>(entity)->SetMeshObject(cube);
    auto* renderer = testing::AttachNew<MeshRendererComponent>(entity);
    renderer->SetMaterialCount(1);
    renderer->SetMaterialAt(0, ObjectRef(shown->GetInstanceId()));
    renderer->SetMesh(cube->GetInstanceId());
  } else {
    ImageTexture* first = MakeTexture("Frame first texture", kContentFrameFirstTexel);
    ImageTexture* second = MakeTexture("Frame second texture", kContentFrameSecondTexel);
    // Whichever texture was made is recorded before the null test, so it is still freed when the
    // other one failed.
    for (ImageTexture* texture : {first, second})
      if (texture != nullptr) owned_.push_back(texture->GetInstanceId());
    if (first == nullptr || second == nullptr) return false;
    combined->SetTexture(PropertyNameId("albedo").index, first);
    combined->SetTexture(PropertyNameId("detail").index, second);
    // The expected colour is the first texel x constant x 2 + the second texel: red 100 x 0.5 x 2
    // + 40 = 140, green 50 x 0.8 x 2 + 60 = 140, blue 20 x 1 x 2 + 80 = 120. No channel reaches
    // 255, so nothing is clamped.
    const float shade[4] = {kContentFrameStageConstant[0], kContentFrameStageConstant[1],
                            kContentFrameStageConstant[2], 1.0f};
    combined->SetColor(PropertyNameId("shade").index, shade);
  }
  const float surface[4] = {kContentFrameSurfaceColour[0], kContentFrameSurfaceColour[1],
                            kContentFrameSurfaceColour[2], 1.0f};
  // Both lit shaders name this parameter surface_color, so one call serves either kind of frame.
  lit->SetColor(PropertyNameId("surface_color").index, surface);
  const float tint[4] = {kContentFrameTint[0], kContentFrameTint[1], kContentFrameTint[2], 1.0f};
  program->SetColor(PropertyNameId("tint").index, tint);
  const struct {
    const char* name;
    const float* centre;
    float yaw;
    MaterialAsset* material;
  } cubes[] = {{"Lit cube", kLitCubeCentre, 0.0f, lit},
               {"Program cube", kProgramCubeCentre, 30.0f, program},
               {"Combined cube", kCombinedCubeCentre, 0.0f, combined}};
  for (const auto& each : cubes) {
    EntityObject* entity = Entity(each.name, each.centre, 0.0f, each.yaw);
    testing::AttachNew<MeshHolderComponent>(entity)->SetMeshObject(cube);
    auto* renderer = testing::AttachNew<MeshRendererComponent>(entity);
    renderer->SetMaterialCount(1);
    renderer->SetMaterialAt(0, ObjectRef(each.material->GetInstanceId()));
    renderer->SetMesh(cube->GetInstanceId());
  }
  // By now the components have their meshes, materials and camera settings, so nothing is
  // activated half configured. The list also holds the cameras' and the light's entities.
  for (EntityObject* entity : entities_) entity->Activate();
  return true;
}

void ContentFrame::Render() {
  RenderDevice* device = GetRenderDevice();
  // Does nothing without a device, before Build or after Destroy, which resets camera_.
  if (device == nullptr || camera_ == nullptr) return;
  device->BeginFrame();
  // The renderers join the scene as a frame's first pass adds them.
  ProcessPendingSceneRenderers();
  // The second camera exists in programs-only frames alone. Its pass has to come before the main
  // one, which samples the texture it fills; in the other order the fourth cube would show
  // whatever the texture held before.
  if (mirrorCamera_ != nullptr) {
    GetCameraRegistry().SetCurrentCamera(mirrorCamera_);
    mirrorCamera_->CullSelf();
    mirrorCamera_->Render(kRenderSetupTarget, nullptr, "");
  }
  GetCameraRegistry().SetCurrentCamera(camera_);
  camera_->CullSelf();
  camera_->Render(kRenderSetupTarget, nullptr, "");
  device->EndFrame();
}

// The destructor calls this as well. After an earlier call the lists are empty and the pointers
// null, so no object is freed twice. The order runs from users to used: entities, then materials
// with their shaders, then meshes and textures.
void ContentFrame::Destroy() {
  GetCameraRegistry().SetCurrentCamera(nullptr);
  // The target texture must not remain the active one when it is destroyed further down.
  if (target_ != nullptr) RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  // A loop of its own, so that all entities are inactive before the first of them is destroyed.
  for (EntityObject* entity : entities_) entity->Deactivate(0);
  for (EntityObject* entity : entities_) {
    // The component pointers are copied first, so the walk does not index into the entity's list
    // while its components are being destroyed.
    std::vector<ComponentBase*> components;
    for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
    for (ComponentBase* component : components) DestroyObjectAndFree(component);
    DestroyObjectAndFree(entity);
  }
  entities_.clear();
  for (MaterialAsset* material : materials_) {
    // The shader has to be fetched while the material still exists. Each material here was created
    // from its own shader text and its shader goes with it; materials sharing a shader would have
    // it destroyed twice.
    ShaderAsset* shader = material->GetShader();
    DestroyObjectAndFree(material);
    if (shader != nullptr) DestroyObjectAndFree(shader);
  }
  materials_.clear();
  // Covers the cube, the textures and both render textures, looked up by instance id.
  for (int32_t id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
  owned_.clear();
  // The pool is shared, so this drops all of its temporary targets and not just those used by this
  // frame.
  if (TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool()) pool->DestroyAll();
  // These pointers own nothing: the cameras went with their entities and the textures through
  // owned_. Clearing them lets Render return early and keeps a later Build from attaching a
  // destroyed target.
  camera_ = nullptr;
  target_ = nullptr;
  mirrorCamera_ = nullptr;
  mirror_ = nullptr;
}

}  // namespace orrery::test
