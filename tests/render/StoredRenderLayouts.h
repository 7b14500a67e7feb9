// The stored layouts of the light and the detail-level group, declared in
// content descriptions so that the content tool encodes the described
// values as they are, bad ones included (the bad-input tests of the render
// and visibility folders and the player's hostile-content cases).
#pragma once

namespace orrery::render_test {

inline constexpr const char* kLightLayout = R"json({"typeId": 108, "layout":
    {"field": "object", "type": "LightComponent", "version": 3, "children": [
      {"field": "owner", "type": "Link(ObjectBase)"},
      {"field": "enabled", "type": "UInt8", "alignAfter": true},
      {"field": "type", "type": "Int32"},
      {"field": "color", "type": "ColorRGBA", "children": [{"field": "r", "type": "Float32"},
        {"field": "g", "type": "Float32"}, {"field": "b", "type": "Float32"}, {"field": "a", "type": "Float32"}]},
      {"field": "intensity", "type": "Float32"}, {"field": "range", "type": "Float32"},
      {"field": "spotAngle", "type": "Float32"}, {"field": "cookieExtent", "type": "Float32"},
      {"field": "shadows", "type": "ShadowSettings", "children": [{"field": "shadowType", "type": "Int32"},
        {"field": "resolution", "type": "Int32"}, {"field": "strength", "type": "Float32"},
        {"field": "bias", "type": "Float32"}, {"field": "softness", "type": "Float32"},
        {"field": "softnessFade", "type": "Float32"}]},
      {"field": "cookie", "type": "Link(ObjectBase)"},
      {"field": "drawHalo", "type": "UInt8"}, {"field": "baked", "type": "UInt8", "alignAfter": true},
      {"field": "flare", "type": "Link(ObjectBase)"}, {"field": "renderMode", "type": "Int32"},
      {"field": "layerFilter", "type": "LayerMask", "version": 2, "children": [{"field": "bits", "type": "UInt32"}]},
      {"field": "lightmappingMode", "type": "Int32"}]}})json";

inline constexpr const char* kGroupLayout = R"json({"typeId": 205, "layout":
    {"field": "object", "type": "DetailLevelGroup", "children": [
      {"field": "owner", "type": "Link(ObjectBase)"},
      {"field": "localAnchor", "type": "Vector3", "children": [{"field": "x", "type": "Float32"},
        {"field": "y", "type": "Float32"}, {"field": "z", "type": "Float32"}]},
      {"field": "size", "type": "Float32"}, {"field": "crossFadeWidth", "type": "Float32"},
      {"field": "levels", "type": "Vector", "element": {"type": "DetailLevel", "children": [
        {"field": "heightFraction", "type": "Float32"},
        {"field": "renderers", "type": "Vector", "element": {"type": "DetailLevelRenderer", "children": [
          {"field": "renderer", "type": "Link(ObjectBase)"}]}}]}},
      {"field": "enabled", "type": "UInt8"}]}})json";

// The level's lightmap sets (class 157), declared so that bad counts and
// modes are written as given.
inline constexpr const char* kLightmapSetsLayout = R"json({"typeId": 157, "layout":
    {"field": "object", "type": "LightmapSetManager", "children": [
      {"field": "lightProbes", "type": "Link(ObjectBase)"},
      {"field": "lightmaps", "type": "Vector", "element": {"type": "LightmapEntry", "children": [
        {"field": "lightmap0", "type": "Link(ObjectBase)"}, {"field": "lightmap1", "type": "Link(ObjectBase)"}]}},
      {"field": "lightmapsMode", "type": "Int32"}, {"field": "storedSetting", "type": "Int32"},
      {"field": "forwardPathOption", "type": "UInt8", "alignAfter": true}]}})json";

}  // namespace orrery::render_test
