// What the player installs for light cookies: a light keeps only a cookie
// of the kind its type reads (a point light a cube texture, the others a
// flat picture; a spot light's square), learned from the textures
// themselves; and the light's pass sets its light-kind keyword alone among
// the five.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/wiring/SkyAndCookieServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "MessageTableOnce.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneEntities.h"
#include "render/lighting/LightComponent.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/runtime/ShaderRuntimeNames.h"
#include "texture/ImageTexture.h"
#include "texture/VolumeTexture.h"

namespace orrery::sky_and_cookie_services_tests {
namespace {

// kSquare and kWide are the same texture class and differ only in size; the other three are
// classes of their own, and kMaterial is not a texture at all.
enum class Cookie { kSquare, kWide, kCube, kVolume, kMaterial };

// One light type paired with one cookie, and what the light must look like after SetCookie.
struct CookieCase {
  const char* name;
  int32_t lightType;
  Cookie cookie;
  bool kept;
  int32_t keyword;  // the light-kind keyword afterwards
};

// The keyword shows the outcome as well: a directional light goes from 1 to 2 when it keeps its
// cookie and a point light from 3 to 4. A spot light has 0 either way, so there only HasCookie and
// the effective cookie tell the cases apart.
const CookieCase kCases[] = {
    {"SpotKeepsASquarePicture", kLightSpot, Cookie::kSquare, true, 0},
    {"SpotDropsAWidePicture", kLightSpot, Cookie::kWide, false, 0},
    {"SpotDropsACube", kLightSpot, Cookie::kCube, false, 0},
    {"SpotDropsAVolume", kLightSpot, Cookie::kVolume, false, 0},
    {"SpotDropsAMaterial", kLightSpot, Cookie::kMaterial, false, 0},
    {"DirectionalKeepsASquarePicture", kLightDirectional, Cookie::kSquare, true, 2},
    {"DirectionalKeepsAWidePicture", kLightDirectional, Cookie::kWide, true, 2},
    {"DirectionalDropsACube", kLightDirectional, Cookie::kCube, false, 1},
    {"PointKeepsACube", kLightPoint, Cookie::kCube, true, 4},
    {"PointDropsASquarePicture", kLightPoint, Cookie::kSquare, false, 3},
    {"PointDropsAVolume", kLightPoint, Cookie::kVolume, false, 3},
};

// Light services and the global keyword mask are process-wide, so both are saved before the
// install and restored afterwards. Lights and cookies made by the helpers belong to the fixture.
class CookieServices : public ::testing::TestWithParam<CookieCase> {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    test::EnsureMessageDispatchTable();
    saved_ = GetLightServices();
    savedKeywords_ = GetGlobalKeywordMask();
    InstallSkyAndCookieServices();
  }
  void TearDown() override {
    // Lights are destroyed before the cookies, so no living light is left referring to a freed
    // object.
    for (EntityObject* entity : entities_) DestroyEntityTree(entity);
    for (ObjectBase* object : objects_) DestroyObjectAndFree(object);
    SetLightServices(saved_);
    SetGlobalKeywordMask(savedKeywords_);
  }
  // The type is set before any cookie is given, since the type decides which cookie is accepted.
  LightComponent* Lamp(int32_t type) {
    const char* const components[] = {"TransformComponent", "LightComponent", nullptr};
    EntityObject* entity = CreateEntityWithComponents("Lamp", components);
    entities_.push_back(entity);
    auto* light = static_cast<LightComponent*>(entity->FindComponentExactClass(LightComponent::kClassId));
    light->SetType(type);
    return light;
  }
  // The size checks use EXPECT because gtest's ASSERT macros can only be used in functions
  // returning void. The object is returned even if such a check fails, and stays owned by
  // objects_.
  ObjectBase* Make(Cookie kind) {
    ObjectBase* object = nullptr;
    switch (kind) {
      case Cookie::kSquare:
      case Cookie::kWide: {
        auto* texture = ProduceObjectOfClass<ImageTexture>();
        texture->Reset();
        // 32 x 16 for the wide picture and 32 x 32 for the square one: same class and format, so a
        // spot light can only tell them apart by their dimensions.
        EXPECT_TRUE(texture->InitTexture(32, kind == Cookie::kWide ? 16 : 32, kFormatRGBA32, 0, 1));
        object = texture;
        break;
      }
      case Cookie::kCube: {
        auto* cube = ProduceObjectOfClass<CubeImageTexture>();
        cube->Reset();
        EXPECT_TRUE(cube->InitCubeTexture(16, 16, kFormatRGBA32, 0));
        object = cube;
        break;
      }
      case Cookie::kVolume:
        object = ProduceObjectOfClass<VolumeTexture>();
        object->Reset();
        break;
      case Cookie::kMaterial:
        object = ProduceObjectOfClass<MaterialAsset>();
        object->Reset();
        break;
    }
    objects_.push_back(object);
    return object;
  }

  LightServices saved_;
  ShaderKeywordMask savedKeywords_ = 0;
  std::vector<EntityObject*> entities_;
  std::vector<ObjectBase*> objects_;
};

TEST_P(CookieServices, ALightKeepsOnlyTheCookieKindItsTypeReads) {
  const CookieCase& c = GetParam();
  LightComponent* light = Lamp(c.lightType);
  ObjectBase* cookie = Make(c.cookie);
  light->SetCookie(cookie);
  EXPECT_EQ(light->HasCookie(), c.kept);
  // Comparing the equality with kept covers both outcomes in one line: a kept cookie must be the
  // effective one, and a refused one must not be, whatever the light uses in its place.
  EXPECT_EQ(light->GetEffectiveCookie() == cookie->GetInstanceId(), c.kept);
  EXPECT_EQ(light->GetLightKeyword(), c.keyword);

  // The light-kind keywords of the pass: the light's alone.
  SetGlobalKeywordMask(~ShaderKeywordMask{0});
  // The mask starts with all bits set, so the call must clear as well as set. For keyword 2 the
  // low five bits go from 11111 to 00100.
  light->SetKeyword();
  EXPECT_EQ(GetGlobalKeywordMask() & 0x1F, KeywordBit(c.keyword)) << shader_names::kBuiltinKeywords[c.keyword];
  // Shifting by 5 drops the light-kind bits; what is left must still be all ones.
  EXPECT_EQ(GetGlobalKeywordMask() >> 5, ~ShaderKeywordMask{0} >> 5) << "other keywords are left alone";
}

// The kept cookies of the table, each on a light that then changes type.
const CookieCase kKeptCases[] = {kCases[0], kCases[5], kCases[6], kCases[8]};

// An empty subclass, so that the same fixture can be instantiated with a second table of cases.
class KeptCookie : public CookieServices {};

TEST_P(KeptCookie, ALightChangingTypeDropsItAtTheNextCheck) {
  const CookieCase& c = GetParam();
  // The kept rows are picked from the big table by index. Inserting a row there shifts them, and
  // this stops a row that no longer keeps its cookie from passing unnoticed.
  ASSERT_TRUE(c.kept);
  LightComponent* light = Lamp(c.lightType);
  light->SetCookie(Make(c.cookie));
  // A point light's cube is wrong for a spot; every flat picture is wrong
  // for a point light.
  light->SetType(c.lightType == kLightPoint ? kLightSpot : kLightPoint);
  // The drop is only expected after this check; the test claims nothing about the moment between
  // the type change and here.
  light->CheckConsistency();
  EXPECT_FALSE(light->HasCookie());
}

// The case name becomes part of the test's name, so it has to be unique in its table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, CookieServices, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CookieCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Table, KeptCookie, ::testing::ValuesIn(kKeptCases),
                         [](const ::testing::TestParamInfo<CookieCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::sky_and_cookie_services_tests
