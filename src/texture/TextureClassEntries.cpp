#include "texture/TextureClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "texture/BuiltinTextures.h"
#include "texture/ImageTexture.h"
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
    case VolumeTexture::kClassId:
      entry = ClassInitEntry{&VolumeTexture::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

void InstallTextureClassEntries() { AddClassEntrySource(&GetTextureClassEntry); }

}  // namespace orrery
