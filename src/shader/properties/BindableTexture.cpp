/*
 * Keeps a texture's bindings in a circular doubly linked list whose head lives in the texture, so
 * that a change of mip bias or UV scale reaches each of them. It also forwards requests for
 * default textures to an installed function.
 */
#include "shader/properties/BindableTexture.h"

#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {
int32_t (*gDefaultTextureProvider)(int32_t) = nullptr;
}  // namespace

void TextureUserNode::Unlink() {
  if (next == nullptr) return;
  previous->next = next;
  next->previous = previous;
  previous = nullptr;
  next = nullptr;
}

void TextureUserNode::InsertBefore(TextureUserNode* position) {
  // Unlinking the node from itself would leave null links to follow below.
  if (position == this) return;
  Unlink();
  previous = position->previous;
  next = position;
  position->previous->next = this;
  position->previous = this;
}

BindableTexture::BindableTexture() {
  users_.previous = &users_;
  users_.next = &users_;
}

// Each Unlink moves the head on to the next user, which ends the loop; the bindings are not
// deleted.
BindableTexture::~BindableTexture() {
  while (users_.next != &users_) users_.next->Unlink();
}

void BindableTexture::NotifyUsersMipBias(float bias) {
  // The next link is read after the call, so SetMipBias must leave the node linked.
  for (TextureUserNode* node = users_.next; node != &users_; node = node->next) node->binding->SetMipBias(bias);
}

void BindableTexture::NotifyUsersUVScale(float x, float y) {
  for (TextureUserNode* node = users_.next; node != &users_; node = node->next) node->binding->SetUVScale(x, y);
}

int32_t BindableTexture::CountUsers() const {
  int32_t count = 0;
  for (const TextureUserNode* node = users_.next; node != &users_; node = node->next) ++count;
  return count;
}

int32_t DefaultTextureIdForDimension(int32_t dimension) {
  return gDefaultTextureProvider != nullptr ? gDefaultTextureProvider(dimension) : 0;
}

void SetDefaultTextureIdProvider(int32_t (*provider)(int32_t)) { gDefaultTextureProvider = provider; }

}  // namespace orrery
