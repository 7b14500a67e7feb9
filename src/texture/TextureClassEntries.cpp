#include "texture/TextureClassEntries.h"

#include "core/objects/ObjectRef.h"
#include "shader/assets/TextureObjectServices.h"
#include "texture/TextureBase.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "texture/BuiltinTextures.h"
#include "texture/FlareAsset.h"
#include "texture/FlareDrawing.h"
#include "texture/ImageTexture.h"
#include "texture/LightmapSetManager.h"
#include "texture/RenderTargetServices.h"
#include "texture/ShadowTargetServices.h"
#include "texture/CubeImageReadback.h"
#include "texture/MaterialBlit.h"
#include "texture/ScreenImageElement.h"
#include "texture/ScreenTextureDrawing.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "texture/VolumeTexture.h"

namespace orrery {

bool GetTextureClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case TextureBase::kClassId:
      entry = ClassInitEntry{&TextureBase::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ImageTexture::kClassId:
      entry = ClassInitEntry{&ImageTexture::RegisterClass, nullptr, &CreateBuiltinTextures, &DestroyBuiltinTextures};
      return true;
    case CubeImageTexture::kClassId:
      entry = ClassInitEntry{&CubeImageTexture::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case RenderTargetTexture::kClassId:
      // The pool lives from the end of the core's start-up to the class
      // clean-up after every object is gone.
      entry = ClassInitEntry{&RenderTargetTexture::RegisterClass, &CreateTemporaryRenderTargetPool, nullptr,
                             &DestroyTemporaryRenderTargetPool};
      return true;
    case VolumeTexture::kClassId:
      entry = ClassInitEntry{&VolumeTexture::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ScreenImageElement::kClassId:
      // The default screen material belongs to the object world; its
      // clean-up only forgets it.
      entry = ClassInitEntry{&ScreenImageElement::RegisterClass, nullptr, nullptr, &ForgetDefaultScreenMaterial};
      return true;
    case FlareAsset::kClassId:
      // The flare and glow materials belong to the object world; the
      // clean-up only forgets them.
      entry = ClassInitEntry{&FlareAsset::RegisterClass, nullptr, nullptr, &ForgetFlareAndGlowMaterials};
      return true;
    case LightmapSetManager::kClassId:
      return GetLightmapSetManagerClassEntry(entry);
    default:
      return false;
  }
}

namespace {

BindableTexture* ResolveTexture(InstanceId id) {
  ObjectRef reference(id);
  return reference.ResolveAs<TextureBase>();
}

InstanceId InstanceIdOfTexture(const BindableTexture* texture) {
  const auto* object = dynamic_cast<const TextureBase*>(texture);
  return object != nullptr ? object->GetInstanceId() : 0;
}

const TextureObjectServices kTextureObjectServices{&ResolveTexture, &InstanceIdOfTexture};

}  // namespace

// Materials reach their textures through the texture classes: both come
// with the classes.
void InstallTextureClassEntries() {
  AddClassEntrySource(&GetTextureClassEntry);
  SetTextureObjectServices(&kTextureObjectServices);
  // Cameras and the render loop reach render targets the same way.
  InstallRenderTargetServices();
  InstallShadowTargetServices();
  InstallImageEffectTargetServices();
  InstallFlareAndGlowDrawing();
  InstallCubeImageReadback();
}

}  // namespace orrery
