// Writes the seed corpus of the render_objects_read fuzz target with the
// content tool's builder (the code behind `orrery-content build`): whole
// object-store files holding an entity with a camera, a mesh holder, a mesh
// renderer and two sky behaviours (one naming a mesh), lights, detail-level
// groups, a level render environment and texture projectors (one with a
// material reference of another class), a level visibility manager with
// generated baked data and a visibility volume box, in both byte orders, with and
// without field layouts, and a camera of an older layout read by name.
//
// Usage: render_objects_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "BakedRoomsSeed.h"
#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

// Objects point at each other by localId, so a renumbered object must be changed in every
// reference to it. In the entity's component list each classId has to match the class of the
// object named beside it: 20 goes with localId 3, the camera. Some values are odd on purpose of
// coverage: camera 7 has its near plane at 5 and its far plane at 1, projector 18 has both at 2
// with zero angle and aspect, and behaviour 13, projector 18 and the second lightmap entry name
// objects of another class. Texture 16 declares 8 image bytes, matching its 16 hex digits.
const char* const kScene = R"J({"objects": [
  {"localId": 1, "class": "EntityObject", "fields": {"name": "Thing", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 2}}, {"classId": 20, "component": {"localId": 3}},
                   {"classId": 33, "component": {"localId": 4}}, {"classId": 23, "component": {"localId": 5}},
                   {"classId": 45, "component": {"localId": 12}}, {"classId": 45, "component": {"localId": 13}},
                   {"classId": 119, "component": {"localId": 17}}]}},
  {"localId": 2, "class": "TransformComponent", "fields": {"owner": {"localId": 1},
    "position": {"x": 1, "y": 2, "z": 3}, "scale": {"x": 1, "y": 3, "z": 1}}},
  {"localId": 3, "class": "CameraComponent", "fields": {"owner": {"localId": 1}, "clearMode": 2,
    "viewportRect": {"x": 0.1, "y": 0, "width": 0.8, "height": 1}, "nearClip": 0.5, "farClip": 50,
    "fieldOfView": 45, "orthographic": 0, "orthoHalfHeight": 4, "depth": 1, "layerFilter": {"bits": 255},
    "renderPath": 1, "hdr": 0}},
  {"localId": 4, "class": "MeshHolderComponent", "fields": {"owner": {"localId": 1}, "mesh": {"localId": 6}}},
  {"localId": 5, "class": "MeshRendererComponent", "fields": {"owner": {"localId": 1}, "enabled": 1,
    "lightmapIndex": 3, "lightmapScaleOffset": {"x": 0.5, "y": 0.5, "z": 0, "w": 0.25},
    "materials": [{"localId": 0}, {"localId": 0}], "subsetIndices": [1, 0], "probeLit": 1}},
  {"localId": 6, "class": "MeshAsset", "fields": {"name": "Quad"},
   "geometry": {"positions": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],
     "subMeshes": [{"indices": [0, 1, 2]}, {"indices": [0, 2, 3]}]}},
  {"localId": 7, "class": "CameraComponent", "fields": {"orthographic": 1, "orthoHalfHeight": 0,
    "nearClip": 5, "farClip": 1, "renderPath": 2}},
  {"localId": 8, "class": "LightComponent", "fields": {"type": 0, "color": {"r": 1, "g": 0.5, "b": 0.25, "a": 1},
    "intensity": 2, "range": 12, "spotAngle": 50, "cookieExtent": 4,
    "shadows": {"shadowType": 2, "resolution": 1, "strength": 0.5, "bias": 0.1, "softness": 3, "softnessFade": 1},
    "drawHalo": 1, "renderMode": 1, "layerFilter": {"bits": 7}, "lightmappingMode": 0}},
  {"localId": 9, "class": "LightComponent", "fields": {"type": 1, "intensity": 0.5}},
  {"localId": 10, "class": "DetailLevelGroup", "fields": {"localAnchor": {"x": 0, "y": 1, "z": 0}, "size": 2,
    "crossFadeWidth": 0.05, "enabled": 1,
    "levels": [{"heightFraction": 0.6, "renderers": [{"renderer": {"localId": 5}}]},
               {"heightFraction": 0.3, "renderers": [{"renderer": {"localId": 5}}]},
               {"heightFraction": 0.1, "renderers": []}]}},
  {"localId": 11, "class": "LevelRenderEnvironment", "fields": {"fogEnabled": 1,
    "fogColor": {"r": 0, "g": 1, "b": 0, "a": 1}, "fogMode": 2, "fogDensity": 0.25, "fogStartDistance": 1,
    "fogEndDistance": 30, "ambientLight": {"r": 0.2, "g": 0.3, "b": 0.4, "a": 1}, "skyboxMaterial": {"localId": 0},
    "haloIntensity": 0.5, "flareIntensity": 2, "globalTexture": null, "defaultLightCookie": null}},
  {"localId": 12, "class": "SkyMaterialBehaviour", "fields": {"owner": {"localId": 1}, "enabled": 0,
    "material": {"localId": 14}}},
  {"localId": 13, "class": "SkyMaterialBehaviour", "fields": {"owner": {"localId": 1}, "enabled": 1,
    "material": {"localId": 6}}},
  {"localId": 14, "class": "MaterialAsset", "fields": {"name": "Sky"}},
  {"localId": 15, "class": "LightmapSetManager", "fields": {"lightProbes": null,
    "lightmaps": [{"lightmap0": {"localId": 16}, "lightmap1": null}, {"lightmap0": {"localId": 6},
      "lightmap1": {"localId": 16}}], "lightmapsMode": 2, "storedSetting": 3, "forwardPathOption": 1}},
  {"localId": 16, "class": "ImageTexture", "fields": {"name": "Far", "width": 2, "height": 1, "imageByteSize": 8,
    "pixelFormat": 4, "imageCount": 1, "dimension": 2, "pixelData": "ff0000ff00ff00ff"}},
  {"localId": 17, "class": "TextureProjector", "fields": {"owner": {"localId": 1}, "enabled": 1, "nearClip": 0.5,
    "farClip": 30, "fieldOfView": 50, "aspectRatio": 1.5, "orthographic": 0, "orthographicSize": 2,
    "material": {"localId": 14}, "excludedLayers": {"bits": 6}}},
  {"localId": 18, "class": "TextureProjector", "fields": {"enabled": 1, "nearClip": 2, "farClip": 2,
    "fieldOfView": 0, "aspectRatio": 0, "orthographic": 1, "orthographicSize": 0,
    "material": {"localId": 16}, "excludedLayers": {"bits": 4294967295}}}
]})J";

// The description brings its own field layout, tied to the object by typeId 20, so the object's
// fields must use that layout's names and not those of the scene above: the flag is isOrthographic
// here and orthographic there. Clip planes, clear mode and the other camera settings are absent,
// which leaves a reader by name nothing stored for them. Both one-byte fields carry alignAfter
// because a four-byte field follows each. The layer value 32 sets bit 5 alone.
const char* const kOlderCamera = R"J({"fieldLayouts": [{"typeId": 20, "layout":
    {"field": "object", "type": "CameraComponent", "version": 2, "children": [
      {"field": "owner", "type": "Link(ObjectBase)"},
      {"field": "enabled", "type": "UInt8", "alignAfter": true},
      {"field": "fieldOfView", "type": "Float32"},
      {"field": "isOrthographic", "type": "UInt8", "alignAfter": true},
      {"field": "layerFilter", "type": "LayerMask", "version": 1, "children": [{"field": "bits", "type": "UInt32"}]}]}}],
  "objects": [{"localId": 1, "class": "CameraComponent", "typeId": 20, "fields": {
    "owner": null, "enabled": 1, "fieldOfView": 30, "isOrthographic": 1, "layerFilter": {"bits": 32}}}]})J";

}  // namespace

// Exit codes tell the outcomes apart: 2 when no output folder was obtained, 1 when at least one
// seed failed to write, 0 when all were written.
int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  // Stopping here matters because the paths below are built as folder plus a slash and a name; an
  // empty folder would turn them into paths at the file system's root.
  if (folder.empty()) return 2;
  // The first result starts the running flag. Later results join it with &=, which does not
  // short-circuit, so one failed write does not stop the remaining seeds from being attempted.
  bool ok = fuzz::WriteSeedInEveryForm(folder, "scene", kScene);
  ok &= fuzz::WriteSeedInEveryForm(folder, "visibility", fuzz::kBakedRoomsDescription);
  // One pass for each byte order. The value serves twice, choosing the file name and filling the
  // second build override, so the two stay in step: 1 gives older_camera_big_layouts.
  for (const int32_t big : {0, 1}) {
    // Only the second override varies between the passes. This description is written with layouts
    // in both, since its older field names are explained by the layout it carries.
    ok &= fuzz::WriteDescribedSeed(folder + (big ? "/older_camera_big_layouts" : "/older_camera_little_layouts"),
                                   kOlderCamera, ContentBuildOverrides{0, big, 1, true});
  }
  // A failure anywhere above leaves the flag false, even if later seeds succeed, so a calling
  // script sees a partly written corpus as an error.
  return ok ? 0 : 1;
}
