/*
 * Connects cube textures to the camera's cube rendering through a table of three functions.
 * Describe reports whether an object qualifies, ReadFace fills one face and Finish applies the
 * pixels once the faces are in. Each casts the object again, and the last two do nothing if it is
 * no cube texture.
 */
#include "texture/CubeImageReadback.h"

#include "render/camera/CubeImageServices.h"
#include "texture/ImageTexture.h"

namespace orrery {

namespace {

// The colour space a picture rendered by a camera is kept in.
constexpr int32_t kRenderedColorSpace = 1;

CubeImageTexture* AsCubeImage(ObjectBase* object) { return ObjectCast<CubeImageTexture>(object); }

// False means no cube texture, with the outputs left untouched. True alone is not enough to go on:
// writable also requires readable pixels, six images and square faces.
bool Describe(ObjectBase* object, int32_t& side, int32_t& format, bool& writable) {
  CubeImageTexture* cube = AsCubeImage(object);
  if (cube == nullptr) return false;
  side = cube->GetDataWidth();
  format = cube->GetFormat();
  writable = cube->GetPixelData() != nullptr && cube->IsReadable() && cube->GetImageCount() == 6 &&
             cube->GetDataHeight() == side;
  return true;
}

void ReadFace(ObjectBase* object, int32_t face, int32_t side, bool flip) {
  if (CubeImageTexture* cube = AsCubeImage(object)) cube->ReadPixels(face, 0, 0, side, side, 0, 0, flip, false);
}

void Finish(ObjectBase* object) {
  CubeImageTexture* cube = AsCubeImage(object);
  if (cube == nullptr) return;
  cube->SetColorSpaceNoApply(kRenderedColorSpace);
  cube->Apply(true, false);
}

}  // namespace

void InstallCubeImageReadback() {
  CubeImageServices services;
  services.describe = &Describe;
  services.readFace = &ReadFace;
  services.finish = &Finish;
  SetCubeImageServices(services);
}

}  // namespace orrery
