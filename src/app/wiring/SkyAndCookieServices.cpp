#include "app/wiring/SkyAndCookieServices.h"

#include "render/lighting/LightComponent.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/TextureBase.h"
#include "visibility/LevelRenderEnvironment.h"
#include "visibility/SkyBox.h"

namespace orrery {

namespace {

InstanceId LevelSpotCookie() {
  ObjectBase* cookie = GetLevelRenderEnvironment().GetDefaultLightCookie();
  return cookie != nullptr ? cookie->GetInstanceId() : 0;
}

// The kind of the light whose pass is set up now (0: spot).
int32_t gLightKind = -1;

// Called for every light's pass before its cookie is bound: no cookie
// until BindLightCookie says otherwise.
void SetLightKind(int32_t kind) {
  gLightKind = kind;
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) {
    sheet->SetFloat(MakePropertyNameId(kSpotCookieOnValueName), 0.0f);
  }
}

void BindLightCookie(InstanceId id) {
  MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  if (sheet == nullptr || gLightKind != 0) return;
  ObjectBase* object = ResolveHandle(&id);
  if (object == nullptr || !IsObjectOfClass(object, TextureBase::kClassId)) return;
  sheet->SetTexture(MakePropertyNameId(kLightCookieValueName), static_cast<TextureBase*>(object));
  sheet->SetFloat(MakePropertyNameId(kSpotCookieOnValueName), 1.0f);
}

}  // namespace

void InstallSkyAndCookieServices() {
  InstallCameraSkyServices();
  LightServices lights = GetLightServices();
  lights.defaultSpotCookie = &LevelSpotCookie;
  lights.setLightKindKeyword = &SetLightKind;
  lights.bindLightCookie = &BindLightCookie;
  SetLightServices(lights);
}

}  // namespace orrery
