// What a texture property binding needs of a texture object, and the list of
// bindings that use a texture (through which the texture pushes changes of
// its UV scale and mip bias).
//
// The texture system's TextureBase implements this interface; it is
// declared here because the texture library sits above the shader library.
#pragma once

#include <cstdint>

namespace orrery {

class TexturePropertyBinding;

// A link in a texture's user list; both links are null while unlinked.
struct TextureUserNode {
  TextureUserNode* previous = nullptr;
  TextureUserNode* next = nullptr;
  TexturePropertyBinding* binding = nullptr;  // null for a list head

  bool IsLinked() const { return next != nullptr; }
  void Unlink();
  // Unlinks the node when linked, then inserts it before the position.
  void InsertBefore(TextureUserNode* position);
};

class BindableTexture {
 public:
  BindableTexture();
  BindableTexture(const BindableTexture&) = delete;
  BindableTexture& operator=(const BindableTexture&) = delete;

  virtual int32_t GetDeviceTextureId() const = 0;
  // TextureDimension code 1-4.
  virtual int32_t GetTextureDimension() const = 0;
  virtual float GetMipBias() const = 0;
  virtual float GetUVScaleX() const = 0;
  virtual float GetUVScaleY() const = 0;
  // (texel width, texel height, width, height).
  virtual void GetTexelSizeVector(float out[4]) const = 0;

  // Calls SetMipBias / SetUVScale on every binding in the user list.
  void NotifyUsersMipBias(float bias);
  void NotifyUsersUVScale(float x, float y);
  TextureUserNode& UserListHead() { return users_; }
  int32_t CountUsers() const;

 protected:
  // Unlinks every user.
  virtual ~BindableTexture();

 private:
  TextureUserNode users_;  // circular list head
};

// The device texture id of the built-in default texture of a dimension
// (0-5); 0 when none exists. The texture system installs the provider.
int32_t DefaultTextureIdForDimension(int32_t dimension);
void SetDefaultTextureIdProvider(int32_t (*provider)(int32_t dimension));

}  // namespace orrery
