#include "app/wiring/SkyAndCookieServices.h"

#include "render/lighting/LightComponent.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderKeywords.h"
#include "texture/TextureBase.h"
#include "visibility/LevelRenderEnvironment.h"
#include "visibility/SkyBox.h"

namespace orrery {

namespace {

// The light-kind keywords are the first five built-in keywords, in the
// order of LightComponent's lightKeyword.
constexpr int32_t kLightKindKeywordCount = 5;
constexpr int32_t kLightKindSpot = 0;
constexpr int32_t kLightKindSunWithCookie = 2;
constexpr int32_t kLightKindPointWithCookie = 4;
// Texture dimensions: flat pictures and cubes.
constexpr int32_t kDimensionFlat = 2;
constexpr int32_t kDimensionCube = 4;

InstanceId LevelSpotCookie() {
  ObjectBase* cookie = GetLevelRenderEnvironment().GetDefaultLightCookie();
  return cookie != nullptr ? cookie->GetInstanceId() : 0;
}

// A texture a cookie can be: a flat picture or a cube (a volume texture
// is neither, and no program reads one as a cookie).
bool IsTexture(ObjectBase* object) {
  if (object == nullptr || !IsObjectOfClass(object, TextureBase::kClassId)) return false;
  const int32_t dimension = static_cast<TextureBase*>(object)->GetDimension();
  return dimension == kDimensionFlat || dimension == kDimensionCube;
}

// Cube image textures and cube render targets alike: both are read through
// the same cube sampler.
bool IsCubeTexture(ObjectBase* object) {
  return IsTexture(object) && static_cast<TextureBase*>(object)->GetDimension() == kDimensionCube;
}

bool GetTextureSize(ObjectBase* object, int32_t& width, int32_t& height) {
  if (!IsTexture(object)) return false;
  auto* texture = static_cast<TextureBase*>(object);
  width = texture->GetDataWidth();
  height = texture->GetDataHeight();
  return true;
}

// The kind of the light whose pass is set up now (LightComponent's
// lightKeyword).
int32_t gLightKind = -1;

// Every light pass sets both values: their ids are kept, not looked up by
// name each time.
KeptPropertyId gCookieShapeId(kLightCookieShapeValueName);
KeptPropertyId gCookieId(kLightCookieValueName);

// Called for every light's pass before its cookie is bound: the light's
// keyword alone among the five, and no cookie until BindLightCookie says
// otherwise.
void SetLightKind(int32_t kind) {
  gLightKind = kind;
  for (int32_t i = 0; i < kLightKindKeywordCount; ++i) DisableGlobalKeyword(i);
  if (kind >= 0 && kind < kLightKindKeywordCount) EnableGlobalKeyword(kind);
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) {
    sheet->SetFloat(gCookieShapeId.Get(), kCookieShapeNone);
  }
}

void BindLightCookie(InstanceId id) {
  MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  if (sheet == nullptr) return;
  ObjectBase* object = ResolveHandle(&id);
  if (!IsTexture(object)) return;
  // A point light without a cookie of its own has none here: the lit
  // programs light it plainly. Its cube cookie is read by the program
  // variant of its keyword, which has no shape value.
  float shape = kCookieShapeNone;
  if (gLightKind == kLightKindSpot) {
    shape = kCookieShapeSpot;
  } else if (gLightKind == kLightKindSunWithCookie) {
    shape = kCookieShapeSun;
  } else if (gLightKind != kLightKindPointWithCookie) {
    return;
  }
  // Each kind takes only the texture shape its program reads.
  if (IsCubeTexture(object) != (gLightKind == kLightKindPointWithCookie)) return;
  sheet->SetTexture(gCookieId.Get(), static_cast<TextureBase*>(object));
  sheet->SetFloat(gCookieShapeId.Get(), shape);
}

}  // namespace

void InstallSkyAndCookieServices() {
  InstallCameraSkyServices();
  LightServices lights = GetLightServices();
  lights.defaultSpotCookie = &LevelSpotCookie;
  lights.isTexture = &IsTexture;
  lights.isCubeTexture = &IsCubeTexture;
  lights.getTextureSize = &GetTextureSize;
  lights.setLightKindKeyword = &SetLightKind;
  lights.bindLightCookie = &BindLightCookie;
  SetLightServices(lights);
}

}  // namespace orrery
