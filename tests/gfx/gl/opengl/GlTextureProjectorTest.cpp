// The texture projector on the desktop OpenGL device (Mesa), drawn directly
// and behind the command queue: a camera with a 96 x 64 target looks down
// at a floor and boxes (mesh renderers), and a projector tilted down and
// turned casts a 4 x 4 picture whose every texel has its own colour (so a
// flipped, mirrored or shifted picture shows) onto them through a test
// shader that reads the projector's texture and clip matrices; a second
// test shader writes the distance and clip depths as grey levels.
//
// The expected capture is computed here pixel by pixel in double precision,
// without the projector's own matrices: the camera ray through the pixel's
// centre meets the nearest box; the world point is taken into the
// projector's frame (its rotation and position), and the projector's own
// projection (field of view or orthographic size, aspect, near and far) as
// written out below says where in the picture it lands: texel column 0 on
// the projector's left, row 0 at its bottom. Every channel of a compared
// pixel lies within 3 of 255 of the computed colour; pixels where points
// near their four corners and their centre do not all show the same texel
// of the same box (texel edges, silhouettes, picture and clip borders) are
// not compared.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "core/math/Quaternion.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "mesh/MeshServices.h"
#include "render/RendererBase.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"
#include "visibility/TextureProjector.h"

namespace orrery::gl_texture_projector_test {
namespace {

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
// Each channel of a compared pixel within this of the expected value.
constexpr int32_t kTolerance = 3;
constexpr int32_t kPictureSize = 4;
constexpr int32_t kBackground[3] = {0, 0, 40};
constexpr uint32_t kIgnoredLayer = 5;

// The scene's own colour, one material per box, written by a program whose
// position is the projector pass's own (so the second pass meets the same
// depths).
#define ORRERY_VERTEX_STAGE                                                  \
  "uniform mat4 orr_MatrixMVP;\n"                                            \
  "uniform mat4 orr_ProjectorMatrix;\n"                                      \
  "uniform mat4 orr_ProjectorClipMatrix;\n"                                  \
  "uniform mat4 orr_ProjectorDistanceMatrix;\n"                              \
  "varying vec4 v_projected;\n"                                              \
  "varying float v_clip;\n"                                                  \
  "varying float v_distance;\n"                                              \
  "#ifdef VERTEX\n"                                                          \
  "void main() {\n"                                                          \
  "  v_projected = orr_ProjectorMatrix * gl_Vertex;\n"                       \
  "  v_clip = (orr_ProjectorClipMatrix * gl_Vertex).x;\n"                    \
  "  v_distance = (orr_ProjectorDistanceMatrix * gl_Vertex).x;\n"            \
  "  gl_Position = orr_MatrixMVP * gl_Vertex;\n"                             \
  "}\n"                                                                      \
  "#endif\n"

std::string ShaderText(const std::string& name, const std::string& params, const std::string& state,
                       const std::string& fragment, const std::string& meta = "") {
  const std::string program = std::string("!!GLSL\n") + ORRERY_VERTEX_STAGE + "#ifdef FRAGMENT\n" + fragment +
                              "#endif\n";
  return "shader \"" + name + "\" {\n  params { " + params + " }\n  alternative {\n    " + meta + "\n    pass {\n      " + state +
         "\n      program vtx { variant \"opengl\" { text `" + program +
         "`; } }\n      program frg { variant \"opengl\" { text `" + program + "`; } }\n    }\n  }\n}\n";
}
#undef ORRERY_VERTEX_STAGE

const std::string kSurfaceShader = ShaderText("Test/Flat surface", "tint \"Tint\" color = (1, 1, 1, 1);", "cull off;",
                                              "uniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n");
// The same, on surfaces that keep projectors off.
const std::string kSurfaceKeepingProjectorsOffShader =
    ShaderText("Test/Flat surface without projections", "tint \"Tint\" color = (1, 1, 1, 1);", "cull off;",
               "uniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n", "meta { \"skip_projectors\" = \"true\"; }");
// The picture where the point lies inside the projector's frustum: in
// front of it, between its clip planes, inside the picture.
const std::string kProjectedShader = ShaderText(
    "Test/Projected picture", "picture \"Picture\" texture 2d = \"white\";",
    "depth_test less_equal; depth_write off; cull off;",
    "uniform sampler2D picture;\n"
    "void main() {\n"
    "  if (v_projected.w <= 0.0 || v_clip < 0.0 || v_clip > 1.0) discard;\n"
    "  vec2 uv = v_projected.xy / v_projected.w;\n"
    "  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) discard;\n"
    "  gl_FragColor = texture2D(picture, uv);\n"
    "}\n");
// Inside the same frustum: the distance (local z over the far distance)
// in red and the depth between the clip planes in green.
const std::string kDepthsShader = ShaderText(
    "Test/Projected depths", "", "depth_test less_equal; depth_write off; cull off;",
    "void main() {\n"
    "  if (v_projected.w <= 0.0 || v_clip < 0.0 || v_clip > 1.0) discard;\n"
    "  vec2 uv = v_projected.xy / v_projected.w;\n"
    "  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) discard;\n"
    "  gl_FragColor = vec4(v_distance, v_clip, 0.0, 1.0);\n"
    "}\n");

using Colour = std::array<int32_t, 3>;

// Texel (x, y) of the picture, row 0 at the bottom (v from 0): red across,
// green up, blue only in the bottom-left corner.
Colour TexelColour(int32_t x, int32_t y) { return Colour{40 + 60 * x, 40 + 60 * y, x == 0 && y == 0 ? 255 : 90}; }

// ---- Geometry in double precision, written from the transforms' meaning.

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }

struct Rotation {
  double m[3][3];  // row-major: world = m * local
  Vec Apply(Vec v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }
  Vec ApplyInverse(Vec v) const {
    return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z, m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
            m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
  }
};

// A turn of `yaw` degrees about the world's up axis after a tilt of
// `pitch` degrees about the local x axis (positive tilts the forward axis,
// +z, down); also as the unit quaternion the transform is given.
struct Orientation {
  double pitch, yaw;
  Rotation Matrix() const {
    const double p = pitch * M_PI / 180.0, y = yaw * M_PI / 180.0;
    const double cp = std::cos(p), sp = std::sin(p), cy = std::cos(y), sy = std::sin(y);
    // Ry(yaw) * Rx(pitch)
    return Rotation{{{cy, sy * sp, sy * cp}, {0, cp, -sp}, {-sy, cy * sp, cy * cp}}};
  }
  Quaternion AsQuaternion() const {
    const double hp = pitch * M_PI / 360.0, hy = yaw * M_PI / 360.0;
    // qy * qx with qx = (sin hp, 0, 0, cos hp), qy = (0, sin hy, 0, cos hy).
    const double x = std::cos(hy) * std::sin(hp), y = std::sin(hy) * std::cos(hp);
    const double z = -std::sin(hy) * std::sin(hp), w = std::cos(hy) * std::cos(hp);
    return Quaternion(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w));
  }
};

struct Box {
  const char* name;
  Vec centre, half;
  Colour colour;
  uint32_t layer;
};

// The floor, a box standing on it inside the projector's frustum, a box
// on the layer the projector ignores (also inside its frustum) and one the
// camera sees outside the frustum.
const Box kBoxes[] = {
    {"Floor", {0, -0.1, 3}, {7, 0.1, 7}, {110, 110, 110}, 0},
    {"Box", {1.3, 0.6, 3.0}, {0.6, 0.6, 0.6}, {160, 120, 80}, 0},
    {"Ignored box", {-0.5, 0.45, 2.0}, {0.45, 0.45, 0.45}, {60, 150, 200}, kIgnoredLayer},
    {"Far box", {-4.2, 0.5, 4.5}, {0.5, 0.5, 0.5}, {200, 60, 60}, 0},
};
constexpr int32_t kStandingBox = 1;
constexpr int32_t kIgnoredBox = 2;
constexpr int32_t kFarBox = 3;
// The layer the standing box is put on where the camera's distance for a
// layer is tested, that distance (spherical, from the camera's position to
// the box's centre, about 7.2 away; planar, along the camera's view from
// its nearest point, about 6.1 away).
constexpr uint32_t kNearOnlyLayer = 7;
constexpr double kNearOnlyDistance = 5.5;

enum class Projected { kPicture, kDepths };

struct ProjectorSettings;

// What is drawn: the projector (none: the scene without one), the layers
// it ignores, what its shader writes, and whether the standing box lies on
// a layer the camera culls closer than the box.
struct SceneSpec {
  const ProjectorSettings* projector = nullptr;
  uint32_t excluded = 1u << kIgnoredLayer;
  Projected projected = Projected::kPicture;
  bool standingBoxBeyondLayerDistance = false;
  bool layerDistanceSpherical = true;
  // The standing box's top is a second sub-mesh whose material's shader
  // keeps projectors off.
  bool standingBoxTopKeepsProjectorsOff = false;
  // The projector's entity on a layer the camera's culling mask leaves out.
  bool projectorOnALayerTheCameraOmits = false;
};
constexpr uint32_t kProjectorOnlyLayer = 9;

struct ProjectorSettings {
  bool orthographic;
  double fieldOfView, aspect, orthographicSize, nearClip, farClip;
  Vec position;
  Orientation orientation;
  // The projector's entity's scale, which its projection does not follow.
  Vec scale{1, 1, 1};
};

constexpr double kCameraFieldOfView = 60.0;
const Vec kCameraPosition{0, 5.0, -2.5};
const Orientation kCameraOrientation{50.0, 0.0};

// The nearest box the ray meets (slab test), with the distance along it.
std::optional<std::pair<int32_t, double>> NearestHit(const SceneSpec& spec, Vec origin, Vec direction) {
  std::optional<std::pair<int32_t, double>> best;
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kBoxes)); ++i) {
    if (i == kStandingBox && spec.standingBoxBeyondLayerDistance) continue;  // the camera does not draw it
    const Box& box = kBoxes[i];
    double t0 = 0.0, t1 = 1e30;
    const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    const double lo[3] = {box.centre.x - box.half.x, box.centre.y - box.half.y, box.centre.z - box.half.z};
    const double hi[3] = {box.centre.x + box.half.x, box.centre.y + box.half.y, box.centre.z + box.half.z};
    bool hit = true;
    for (int a = 0; a < 3 && hit; ++a) {
      if (d[a] == 0.0) {
        hit = o[a] >= lo[a] && o[a] <= hi[a];
        continue;
      }
      double ta = (lo[a] - o[a]) / d[a], tb = (hi[a] - o[a]) / d[a];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      hit = t0 <= t1;
    }
    if (hit && (!best || t0 < best->second)) best = std::make_pair(i, t0);
  }
  return best;
}

// Where the projector puts a world point in its picture (u, v in 0..1
// across it), or nothing outside its frustum.
std::optional<std::array<double, 3>> ProjectedAt(const ProjectorSettings& p, Vec world) {
  const Vec local = p.orientation.Matrix().ApplyInverse(world - p.position);
  if (local.z < p.nearClip || local.z > p.farClip) return std::nullopt;
  double halfWidth, halfHeight;
  if (p.orthographic) {
    halfHeight = p.orthographicSize;
  } else {
    halfHeight = local.z * std::tan(p.fieldOfView * M_PI / 360.0);
  }
  halfWidth = halfHeight * p.aspect;
  const double u = 0.5 + 0.5 * local.x / halfWidth, v = 0.5 + 0.5 * local.y / halfHeight;
  if (u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0) return std::nullopt;
  return std::array<double, 3>{u, v, local.z};
}

// What a point of the picture (fractions of the target from its bottom
// left) shows, and a code that tells apart what it shows.
struct Expected {
  Colour colour;
  int32_t code;
  int32_t box = -1;             // the box seen, -1 for none
  bool insideFrustum = false;  // the point lies in the projector's frustum
};

Colour Grey(double distance, double clip) {
  return Colour{static_cast<int32_t>(std::lround(255.0 * distance)), static_cast<int32_t>(std::lround(255.0 * clip)), 0};
}

Expected ExpectedAt(const SceneSpec& spec, double fx, double fy) {
  const ProjectorSettings* projector = spec.projector;
  const double tanHalf = std::tan(kCameraFieldOfView * M_PI / 360.0);
  const double aspect = static_cast<double>(kWidth) / kHeight;
  const Vec local{(2.0 * fx - 1.0) * tanHalf * aspect, (2.0 * fy - 1.0) * tanHalf, 1.0};
  const Vec direction = kCameraOrientation.Matrix().Apply(local);
  const auto hit = NearestHit(spec, kCameraPosition, direction);
  if (!hit) return {Colour{kBackground[0], kBackground[1], kBackground[2]}, -1};
  const Box& box = kBoxes[hit->first];
  if (projector != nullptr) {
    const Vec world = kCameraPosition + hit->second * direction;
    if (const auto uv = ProjectedAt(*projector, world)) {
      const bool keptOff = spec.standingBoxTopKeepsProjectorsOff && hit->first == kStandingBox &&
                           std::fabs(world.y - (box.centre.y + box.half.y)) < 1e-9;
      if ((spec.excluded & (1u << box.layer)) != 0 || keptOff) return {box.colour, hit->first, hit->first, true};
      if (spec.projected == Projected::kDepths) {
        const double z = (*uv)[2];
        return {Grey(z / projector->farClip, (z - projector->nearClip) / (projector->farClip - projector->nearClip)),
                100, hit->first, true};
      }
      const int32_t tx = std::min(kPictureSize - 1, static_cast<int32_t>((*uv)[0] * kPictureSize));
      const int32_t ty = std::min(kPictureSize - 1, static_cast<int32_t>((*uv)[1] * kPictureSize));
      return {TexelColour(tx, ty), 100 + ty * kPictureSize + tx, hit->first, true};
    }
  }
  return {box.colour, hit->first, hit->first, false};
}

using Capture = std::vector<uint8_t>;  // RGBA rows, row 0 at the bottom

const uint8_t* PixelOf(const Capture& capture, int32_t x, int32_t y) {
  return &capture[static_cast<size_t>((y * kWidth + x) * 4)];
}

struct Comparison {
  int32_t compared = 0;
  int32_t projected = 0;  // compared pixels showing the picture
  int32_t texelsSeen = 0;
  int32_t ignoredInside = 0;  // compared pixels of the ignored box inside the frustum
  int32_t farBox = 0;         // compared pixels of the box outside the frustum
  int32_t keptOffTop = 0;     // ... of the standing box's top inside the frustum, not projected on
  int32_t projectedOnStandingBox = 0;
  int32_t mismatches = 0;
  std::string first;
};

// The capture against the computation, pixel by pixel where the pixel's
// four corners and its centre agree.
Comparison Compare(const Capture& capture, const SceneSpec& spec) {
  Comparison out;
  bool seen[kPictureSize * kPictureSize] = {};
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const Expected centre = ExpectedAt(spec, (x + 0.5) / kWidth, (y + 0.5) / kHeight);
      bool uniform = true;
      for (int32_t corner = 0; corner < 4 && uniform; ++corner) {
        const double cx = x + (corner & 1 ? 0.95 : 0.05), cy = y + (corner & 2 ? 0.95 : 0.05);
        uniform = ExpectedAt(spec, cx / kWidth, cy / kHeight).code == centre.code;
      }
      if (!uniform) continue;
      ++out.compared;
      if (centre.box == kIgnoredBox && centre.insideFrustum) ++out.ignoredInside;
      if (centre.box == kFarBox && !centre.insideFrustum) ++out.farBox;
      if (centre.box == kStandingBox && centre.insideFrustum) {
        if (centre.code >= 100) {
          ++out.projectedOnStandingBox;
        } else {
          ++out.keptOffTop;
        }
      }
      if (centre.code >= 100) {
        ++out.projected;
        seen[centre.code - 100] = true;
      }
      const uint8_t* p = PixelOf(capture, x, y);
      bool same = true;
      for (int c = 0; c < 3; ++c) same = same && std::abs(p[c] - centre.colour[static_cast<size_t>(c)]) <= kTolerance;
      if (same) continue;
      if (out.mismatches++ == 0) {
        out.first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is (" + std::to_string(p[0]) + ", " +
                    std::to_string(p[1]) + ", " + std::to_string(p[2]) + "), expected (" +
                    std::to_string(centre.colour[0]) + ", " + std::to_string(centre.colour[1]) + ", " +
                    std::to_string(centre.colour[2]) + ") [code " + std::to_string(centre.code) + "]";
      }
    }
  }
  for (bool s : seen) out.texelsSeen += s ? 1 : 0;
  return out;
}

enum class Device { kDirect, kQueued };

void PrintTo(Device device, std::ostream* out) { *out << (device == Device::kDirect ? "direct" : "queued"); }

// Draws the scene once on a new device of the kind and reads the capture
// back; everything made for it is destroyed before the device.
class ProjectorScene {
 public:
  bool Draw(Device kind, const SceneSpec& spec, Capture& capture) {
    savedContextService_ = GetGlWindowContextService();
    InstallOpenGLDeviceServices();
    RenderDevice* real = CreateOpenGLRenderDevice();
    if (real == nullptr) return false;
    device_ = kind == Device::kQueued ? WrapInQueuedRenderDevice(real, true) : real;
    if (device_ == nullptr) return false;
    SetRenderDevice(device_);
    Build(spec);
    // The renderers join the scene as a frame's first pass adds them.
    ProcessPendingSceneRenderers();
    GetCameraRegistry().SetCurrentCamera(camera_);
    camera_->CullSelf();
    camera_->Render(kRenderSetupTarget, nullptr, "");
    capture.assign(static_cast<size_t>(kWidth * kHeight * 4), 0);
    RenderTargetTexture::SetActive(target_, 0, -1, 0);
    const bool read =
        device_->CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(capture.data()));
    TearDown();
    return read;
  }

 private:
  EntityObject* Entity(const char* name, Vec position, Orientation orientation, Vec scale, uint32_t layer) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    auto* transform = testing::AttachNew<TransformComponent>(entity);
    transform->SetLocalPosition(Vector3(static_cast<float>(position.x), static_cast<float>(position.y),
                                        static_cast<float>(position.z)));
    transform->SetLocalRotation(orientation.AsQuaternion());
    transform->SetLocalScale(
        Vector3(static_cast<float>(scale.x), static_cast<float>(scale.y), static_cast<float>(scale.z)));
    entity->SetLayer(layer);
    entities_.push_back(entity);
    return entity;
  }

  MaterialAsset* Material(const std::string& text) {
    MaterialAsset* material = MaterialAsset::CreateFromShaderText(text.c_str(), 0);
    materials_.push_back(material);
    return material;
  }

  // A unit cube around the origin, each face with its own four vertices;
  // with `splitTop` its top face (+y) is a second sub-mesh.
  MeshAsset* Cube(bool splitTop) {
    auto* mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->SetName("Cube");
    std::vector<Vector3> positions, normals;
    std::vector<uint16_t> indices, top;
    for (int axis = 0; axis < 3; ++axis) {
      for (int side = -1; side <= 1; side += 2) {
        const uint16_t first = static_cast<uint16_t>(positions.size());
        for (int corner = 0; corner < 4; ++corner) {
          float v[3];
          v[axis] = 0.5f * static_cast<float>(side);
          v[(axis + 1) % 3] = (corner == 1 || corner == 2) ? 0.5f : -0.5f;
          v[(axis + 2) % 3] = corner >= 2 ? 0.5f : -0.5f;
          positions.emplace_back(v[0], v[1], v[2]);
          float n[3] = {0, 0, 0};
          n[axis] = static_cast<float>(side);
          normals.emplace_back(n[0], n[1], n[2]);
        }
        std::vector<uint16_t>& into = splitTop && axis == 1 && side == 1 ? top : indices;
        for (uint16_t i : {0, 1, 2, 0, 2, 3}) into.push_back(static_cast<uint16_t>(first + i));
      }
    }
    mesh->SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
    mesh->SetNormals(normals.data(), static_cast<uint32_t>(normals.size()));
    mesh->SetSubMeshCount(splitTop ? 2 : 1);
    EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, kMeshTriangles,
                                 MeshAsset::kIndices16Bit));
    if (splitTop) {
      EXPECT_TRUE(mesh->SetIndices(top.data(), static_cast<uint32_t>(top.size()), 1, kMeshTriangles,
                                   MeshAsset::kIndices16Bit));
    }
    owned_.push_back(mesh->GetInstanceId());
    return mesh;
  }

  ImageTexture* Picture() {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    texture->Reset();
    texture->SetName("Projected picture");
    owned_.push_back(texture->GetInstanceId());
    EXPECT_TRUE(texture->InitTexture(kPictureSize, kPictureSize, kFormatRGBA32, 0, 1));
    for (int32_t y = 0; y < kPictureSize; ++y) {
      for (int32_t x = 0; x < kPictureSize; ++x) {
        const Colour c = TexelColour(x, y);
        texture->SetPixel(0, x, y, ColorRGBA{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
      }
    }
    texture->SetFilterMode(kFilterPoint);
    texture->SetWrapMode(kWrapClamp);
    texture->Apply(false, false);
    return texture;
  }

  void Build(const SceneSpec& spec) {
    const ProjectorSettings* settings = spec.projector;
    target_ = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    target_->Reset();
    target_->SetName("Projector picture");
    target_->AfterLoad(kAfterLoadCreatedAtRuntime);
    target_->SetWidth(kWidth);
    target_->SetHeight(kHeight);
    owned_.push_back(target_->GetInstanceId());

    EntityObject* eye = Entity("Eye", kCameraPosition, kCameraOrientation, {1, 1, 1}, 0);
    camera_ = testing::AttachNew<CameraComponent>(eye);
    camera_->SetClearMode(kClearToColor);
    camera_->SetBackgroundColor(
        ColorRGBA{kBackground[0] / 255.0f, kBackground[1] / 255.0f, kBackground[2] / 255.0f, 1.0f});
    camera_->SetTargetTexture(target_);
    camera_->SetFieldOfView(static_cast<float>(kCameraFieldOfView));
    camera_->SetNearClip(0.3f);
    camera_->SetFarClip(100.0f);
    if (spec.projectorOnALayerTheCameraOmits) camera_->SetLayerFilter(LayerMask(~(1u << kProjectorOnlyLayer)));
    if (spec.standingBoxBeyondLayerDistance) {
      float distances[32] = {};
      distances[kNearOnlyLayer] = static_cast<float>(kNearOnlyDistance);
      camera_->SetPerLayerFarDistances(distances);
      camera_->SetPerLayerDistancesSpherical(spec.layerDistanceSpherical);
    }

    MeshAsset* cube = Cube(false);
    MeshAsset* splitCube = spec.standingBoxTopKeepsProjectorsOff ? Cube(true) : nullptr;
    const PropertyNameId tint("tint");
    for (const Box& box : kBoxes) {
      const uint32_t layer = &box == &kBoxes[kStandingBox] && spec.standingBoxBeyondLayerDistance ? kNearOnlyLayer
                                                                                                   : box.layer;
      EntityObject* entity = Entity(box.name, box.centre, Orientation{0, 0}, 2.0 * box.half, layer);
      const bool split = splitCube != nullptr && &box == &kBoxes[kStandingBox];
      const float colour[4] = {box.colour[0] / 255.0f, box.colour[1] / 255.0f, box.colour[2] / 255.0f, 1.0f};
      MeshAsset* mesh = split ? splitCube : cube;
      testing::AttachNew<MeshHolderComponent>(entity)->SetMeshObject(mesh);
      auto* renderer = testing::AttachNew<MeshRendererComponent>(entity);
      renderer->SetMaterialCount(split ? 2 : 1);
      for (int32_t slot = 0; slot < (split ? 2 : 1); ++slot) {
        MaterialAsset* material = Material(slot == 0 ? kSurfaceShader : kSurfaceKeepingProjectorsOffShader);
        material->SetColor(tint.index, colour);
        renderer->SetMaterialAt(slot, ObjectRef(material->GetInstanceId()));
      }
      renderer->SetMesh(mesh->GetInstanceId());
    }

    if (settings != nullptr) {
      EntityObject* holder = Entity("Projector", settings->position, settings->orientation, settings->scale,
                                   spec.projectorOnALayerTheCameraOmits ? kProjectorOnlyLayer : 0);
      auto* projector = testing::AttachNew<TextureProjector>(holder);
      MaterialAsset* material = Material(spec.projected == Projected::kPicture ? kProjectedShader : kDepthsShader);
      if (spec.projected == Projected::kPicture) material->SetTexture(PropertyNameId("picture").index, Picture());
      projector->SetMaterial(material);
      projector->SetOrthographic(settings->orthographic);
      projector->SetFieldOfView(static_cast<float>(settings->fieldOfView));
      projector->SetAspectRatio(static_cast<float>(settings->aspect));
      projector->SetOrthographicSize(static_cast<float>(settings->orthographicSize));
      projector->SetNearClip(static_cast<float>(settings->nearClip));
      projector->SetFarClip(static_cast<float>(settings->farClip));
      projector->SetExcludedLayers(LayerMask(spec.excluded));
    }
    for (EntityObject* entity : entities_) entity->Activate();
  }

  void TearDown() {
    GetCameraRegistry().SetCurrentCamera(nullptr);
    RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
    for (EntityObject* entity : entities_) entity->Deactivate(0);
    for (EntityObject* entity : entities_) {
      std::vector<ComponentBase*> components;
      for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
      for (ComponentBase* component : components) DestroyObjectAndFree(component);
      DestroyObjectAndFree(entity);
    }
    entities_.clear();
    for (MaterialAsset* material : materials_) DestroyMaterialAndShader(material);
    materials_.clear();
    for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
    owned_.clear();
    if (TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool()) pool->DestroyAll();
    SetRenderDevice(nullptr);
    device_->Destroy(true);
    device_ = nullptr;
    SetRenderThreadingMode(kThreadingDirect);
    SetGlWindowContextService(savedContextService_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  RenderDevice* device_ = nullptr;
  const GlWindowContextService* savedContextService_ = nullptr;
  std::vector<EntityObject*> entities_;
  std::vector<MaterialAsset*> materials_;
  std::vector<InstanceId> owned_;
  RenderTargetTexture* target_ = nullptr;
  CameraComponent* camera_ = nullptr;
};

void StartObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  EnsureContentObjectModel();
  BuildMessageDispatchTable();
  TransformComponent::InitializeClass();
  InitializeShaderPropertyGlobals();
  InstallRenderLoopMaterialServices();
  InstallMeshRenderServices();
  InstallMeshDeviceServices();
}

// A perspective projector and an orthographic one, both tilted down 65
// degrees and turned 20 degrees, with a picture wider than high; the same
// perspective one on an entity scaled unevenly.
const ProjectorSettings kPerspective{false, 50.0, 1.4, 2.0, 1.5, 9.0, {0.0, 4.5, 0.8}, {65.0, 20.0}};
const ProjectorSettings kPerspectiveScaled{false, 50.0, 1.4, 2.0, 1.5, 9.0, {0.0, 4.5, 0.8}, {65.0, 20.0}, {2.0, 0.5, 3.0}};
const ProjectorSettings kOrthographic{true, 60.0, 1.4, 2.1, 1.0, 9.0, {0.0, 4.5, 0.8}, {65.0, 20.0}};

struct ProjectorCase {
  const char* name;
  const ProjectorSettings* settings;
  Device device;
};

void PrintTo(const ProjectorCase& c, std::ostream* out) { *out << c.name; }

class GlTextureProjector : public ::testing::TestWithParam<ProjectorCase> {
 protected:
  void SetUp() override {
    StartObjectModel();
    SetColorSpaceSetting(0);
  }
  void TearDown() override { SetColorSpaceSetting(0); }
};

TEST_P(GlTextureProjector, CastsThePictureUprightWhereItsProjectionSays) {
  const ProjectorCase& c = GetParam();
  ProjectorScene scene;
  Capture capture;
  SceneSpec spec;
  spec.projector = c.settings;
  ASSERT_TRUE(scene.Draw(c.device, spec, capture));
  const Comparison result = Compare(capture, spec);
  EXPECT_EQ(result.mismatches, 0) << "of " << result.compared << " compared pixels; first " << result.first;
  // The comparison means something: most pixels are compared, many of them
  // show the picture, every texel among them, and the ignored box lies
  // where the picture would otherwise cover part of it.
  EXPECT_GT(result.compared, kWidth * kHeight * 3 / 4);
  EXPECT_GT(result.projected, 600);
  EXPECT_EQ(result.texelsSeen, kPictureSize * kPictureSize);
  EXPECT_GT(result.ignoredInside, 30);
  EXPECT_GT(result.farBox, 10);
}

// The distance and clip matrices: the second test shader writes both as
// grey levels, against local z / far and (local z - near) / (far - near)
// of the world point computed here.
TEST_P(GlTextureProjector, WritesDistanceAndClipDepthsWhereItsFrustumSays) {
  const ProjectorCase& c = GetParam();
  ProjectorScene scene;
  Capture capture;
  SceneSpec spec;
  spec.projector = c.settings;
  spec.projected = Projected::kDepths;
  ASSERT_TRUE(scene.Draw(c.device, spec, capture));
  const Comparison result = Compare(capture, spec);
  EXPECT_EQ(result.mismatches, 0) << "of " << result.compared << " compared pixels; first " << result.first;
  EXPECT_GT(result.projected, 600);
}

// The camera culls the standing box by its layer's distance: the camera
// does not draw it, and neither may the projector (its picture would hang
// in the air where the box would be); the floor behind it gets the picture.
TEST_P(GlTextureProjector, LeavesARendererTheCameraCullsByLayerDistance) {
  const ProjectorCase& c = GetParam();
  ProjectorScene scene;
  Capture capture;
  SceneSpec spec;
  spec.projector = c.settings;
  spec.standingBoxBeyondLayerDistance = true;
  for (bool spherical : {true, false}) {
    SCOPED_TRACE(spherical ? "spherical layer distance" : "planar layer distance");
    spec.layerDistanceSpherical = spherical;
    ASSERT_TRUE(scene.Draw(c.device, spec, capture));
    const Comparison result = Compare(capture, spec);
    EXPECT_EQ(result.mismatches, 0) << "of " << result.compared << " compared pixels; first " << result.first;
    EXPECT_GT(result.projected, 600);
  }
}

// The standing box's top is drawn with a material whose shader keeps
// projectors off: its sides get the picture, its top keeps its colour.
TEST_P(GlTextureProjector, SkipsTheSubMeshWhoseShaderKeepsProjectorsOff) {
  const ProjectorCase& c = GetParam();
  ProjectorScene scene;
  Capture capture;
  SceneSpec spec;
  spec.projector = c.settings;
  spec.standingBoxTopKeepsProjectorsOff = true;
  ASSERT_TRUE(scene.Draw(c.device, spec, capture));
  const Comparison result = Compare(capture, spec);
  EXPECT_EQ(result.mismatches, 0) << "of " << result.compared << " compared pixels; first " << result.first;
  EXPECT_GT(result.keptOffTop, 15) << "the top lies in the frustum";
  EXPECT_GT(result.projectedOnStandingBox, 15) << "its sides get the picture";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlTextureProjector,
    ::testing::Values(ProjectorCase{"PerspectiveDirect", &kPerspective, Device::kDirect},
                      ProjectorCase{"PerspectiveQueued", &kPerspective, Device::kQueued},
                      ProjectorCase{"PerspectiveOnAScaledEntityDirect", &kPerspectiveScaled, Device::kDirect},
                      ProjectorCase{"OrthographicDirect", &kOrthographic, Device::kDirect},
                      ProjectorCase{"OrthographicQueued", &kOrthographic, Device::kQueued}),
    [](const ::testing::TestParamInfo<ProjectorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gl_texture_projector_test

namespace orrery::gl_texture_projector_test {
namespace {

class GlTextureProjectorDevices : public ::testing::TestWithParam<Device> {
 protected:
  void SetUp() override {
    StartObjectModel();
    SetColorSpaceSetting(0);
  }
};

// Each channel of every pixel (edges included) within the tolerance.
::testing::AssertionResult SameCapture(const Capture& actual, const Capture& expected) {
  int32_t differing = 0;
  std::string first;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t* a = PixelOf(actual, x, y);
      const uint8_t* e = PixelOf(expected, x, y);
      bool same = true;
      for (int c = 0; c < 3; ++c) same = same && std::abs(a[c] - e[c]) <= kTolerance;
      if (same) continue;
      if (differing++ == 0) {
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is (" + std::to_string(a[0]) + ", " +
                std::to_string(a[1]) + ", " + std::to_string(a[2]) + "), expected (" + std::to_string(e[0]) + ", " +
                std::to_string(e[1]) + ", " + std::to_string(e[2]) + ")";
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ; first " << first;
}

TEST_P(GlTextureProjectorDevices, AProjectorIgnoringEveryLayerOrUnseenLeavesTheCaptureAsWithoutOne) {
  ProjectorScene scene;
  Capture without, ignoring;
  SceneSpec none;
  none.projector = nullptr;
  ASSERT_TRUE(scene.Draw(GetParam(), none, without));
  const Comparison plain = Compare(without, none);
  EXPECT_EQ(plain.mismatches, 0) << "the scene itself; first " << plain.first;
  SceneSpec all;
  all.projector = &kPerspective;
  all.excluded = ~0u;
  ASSERT_TRUE(scene.Draw(GetParam(), all, ignoring));
  EXPECT_EQ(ignoring, without);
  // A camera whose culling mask leaves out the projector's layer.
  SceneSpec unseen;
  unseen.projector = &kPerspective;
  unseen.projectorOnALayerTheCameraOmits = true;
  Capture omitted;
  ASSERT_TRUE(scene.Draw(GetParam(), unseen, omitted));
  EXPECT_EQ(omitted, without) << "the camera does not see the projector's layer";
}

INSTANTIATE_TEST_SUITE_P(Devices, GlTextureProjectorDevices, ::testing::Values(Device::kDirect, Device::kQueued),
                         [](const ::testing::TestParamInfo<Device>& info) {
                           return std::string(info.param == Device::kDirect ? "Direct" : "Queued");
                         });

struct QueueCase {
  const char* name;
  const ProjectorSettings* settings;
  Projected projected;
};

class GlTextureProjectorQueue : public ::testing::TestWithParam<QueueCase> {
 protected:
  void SetUp() override {
    StartObjectModel();
    SetColorSpaceSetting(0);
  }
};

TEST_P(GlTextureProjectorQueue, DrawsTheSameCaptureThroughTheCommandQueueAsDirectly) {
  ProjectorScene scene;
  Capture direct, queued;
  SceneSpec spec;
  spec.projector = GetParam().settings;
  spec.projected = GetParam().projected;
  ASSERT_TRUE(scene.Draw(Device::kDirect, spec, direct));
  ASSERT_TRUE(scene.Draw(Device::kQueued, spec, queued));
  EXPECT_GT(Compare(direct, spec).projected, 600) << "the picture is there to compare";
  EXPECT_TRUE(SameCapture(queued, direct));
}

INSTANTIATE_TEST_SUITE_P(Cases, GlTextureProjectorQueue,
                         ::testing::Values(QueueCase{"PerspectivePicture", &kPerspective, Projected::kPicture},
                                           QueueCase{"OrthographicPicture", &kOrthographic, Projected::kPicture},
                                           QueueCase{"PerspectiveDepths", &kPerspective, Projected::kDepths}),
                         [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gl_texture_projector_test
