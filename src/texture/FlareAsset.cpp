/*
 * Turns a flare's elements into textured quads for one bright point and keeps the settings that
 * shape them. A draw gets the half-texel inset, asks for the texture cell of each element, writes
 * four vertices per element into a chunk of the dynamic vertex buffer, then releases and draws
 * that chunk. The inset is cached; loading and SetTexture put back the -1 marker, and the next
 * draw works it out again from the texture.
 */
#include "texture/FlareAsset.h"

#include <cmath>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ColorConversion.h"
#include "core/text/FormatString.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/ScreenRectangles.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

// The marker of an inset not worked out yet for the current texture.
constexpr float kInsetNotComputed = -1.0f;

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(FlareAsset)

void FlareAsset::RegisterClass() { RegisterConcreteClass<FlareAsset>(); }

void FlareAsset::Reset() {
  Super::Reset();
  elements_.assign(1, FlareElement{});
  useFog_ = 1;
  textureLayout_ = kFlareLayoutLargeAndSmall;
}

void FlareAsset::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  if (textureLayout_ < 0) {
    ReportErrorString(FormatString(kFlareMessageBadLayout, GetName(), textureLayout_), 0, __FILE__, __LINE__,
                      kReportError, GetInstanceId());
    textureLayout_ = kFlareLayoutLargeAndSmall;
  }
  cachedInset_ = Vector2(kInsetNotComputed, kInsetNotComputed);
}

TextureBase* FlareAsset::GetTexture() { return textureRef_.ResolveAs<TextureBase>({this, kFlareFieldTexture}); }

void FlareAsset::SetTexture(TextureBase* texture) {
  textureRef_ = ObjectRef(texture != nullptr ? texture->GetInstanceId() : 0);
  cachedInset_ = Vector2(kInsetNotComputed, kInsetNotComputed);
}

void FlareAsset::SetCellLayout(int32_t layout) { textureLayout_ = layout < 0 ? kFlareLayoutLargeAndSmall : layout; }

FlareCell FlareAsset::GetElementUvRect(uint32_t a, int32_t b, const Vector2& inset) {
  const float ix = inset.x;
  const float iy = inset.y;
  constexpr float H = kFlareHalf;
  constexpr float Q = kFlareSmallCellSide;
  // A grid of b - 1 cells per side, numbered row by row and inset on all four sides. With b = 3,
  // cell 3 is column 1, row 1 and spans 0.5 to 1 both ways before the inset.
  if (b >= 2) {
    const uint32_t n = static_cast<uint32_t>(b - 1);
    const float col = static_cast<float>(a % n);
    const float row = static_cast<float>(a / n);
    const float c = 1.0f / static_cast<float>(n);
    return {Vector2(ix + col * c, iy + row * c), Vector2((col + 1.0f) * c - ix, (row + 1.0f) * c - iy)};
  }
  if (b == kFlareLayoutMixed) {
    if (a == 0) return {Vector2(0.0f, 0.0f), Vector2(1.0f - ix, H - iy)};
    if (a == 1) return {Vector2(0.0f, kFlareMediumCellTop), Vector2(H - ix, kFlareMediumCellBottom - iy)};
    if (a == 2) return {Vector2(0.0f, kFlareSecondMediumCellTop), Vector2(H - ix, 1.0f - iy)};
    // Small cells, 0.25 wide and 0.125 high, lie two to a row from the middle of the texture to
    // the right and down: image 6 has k = 3 and spans x 0.75 to 1, y 0.625 to 0.75 before the
    // inset.
    const uint32_t k = a - 3;
    const float col = static_cast<float>(k % 2);
    const float row = static_cast<float>(k / 2);
    return {Vector2(ix + Q * col + H, iy + H * row * Q + H),
            Vector2((col + 1.0f) * Q + H - ix, H + (row + 1.0f) * Q * H - iy)};
  }
  // The large-and-small layout (and any value the reader repaired).
  if (a == 0) return {Vector2(ix, iy), Vector2(1.0f - ix, H - iy)};
  // Small cells, 0.5 wide and 0.25 high, lie below the large one: image 4 has k = 3 and spans x
  // 0.5 to 1, y 0.75 to 1 before the inset.
  const uint32_t k = a - 1;
  const float col = static_cast<float>(k % 2);
  const float row = static_cast<float>(k / 2);
  return {Vector2(ix + H * col, iy + H + row * H * H), Vector2(H * (col + 1.0f) - ix, H + (row + 1.0f) * H * H - iy)};
}

void FlareAsset::DrawElements(const Vector3& p, float brightness, const ColorRGBA& flareColor, float fogAmount,
                              const VertexBatchLayout& channels) {
  if (cachedInset_.x == kInsetNotComputed) {
    TextureBase* texture = GetTexture();
    cachedInset_ = texture != nullptr ? Vector2(kFlareHalf * texture->GetTexelSizeX(), kFlareHalf * texture->GetTexelSizeY())
                                      : Vector2(0.0f, 0.0f);
  }
  const Vector2 inset = cachedInset_;
  Vector2 dir(1.0f, 0.0f);
  const float lengthSquared = p.x * p.x + p.y * p.y;
  // A point at or very near the centre keeps (1, 0), which avoids a division by zero.
  if (lengthSquared > kFlareSmallDirection) {
    const float length = std::sqrt(lengthSquared);
    dir = Vector2(p.x / length, p.y / length);
  }
  // Done before the loop, so fog also shrinks the elements that grow with brightness.
  if (useFog_ != 0) brightness *= 1.0f - fogAmount;
  RenderDevice* device = GetRenderDevice();
  DynamicVertexBufferBase* buffer = device != nullptr ? device->GetDynamicVertexBuffer() : nullptr;
  const int32_t count =
      static_cast<int32_t>(elements_.size() < static_cast<size_t>(kFlareMaxDrawnElements) ? elements_.size()
                                                                                           : kFlareMaxDrawnElements);
  void* memory = nullptr;
  if (buffer == nullptr || count == 0 ||
      !buffer->GetChunk(kScreenVertexChannels, 4 * count, 0, kDynamicQuads, &memory, nullptr) || memory == nullptr) {
    return;
  }
  auto* out = static_cast<ScreenVertex*>(memory);
  for (int32_t i = 0; i < count; ++i) {
    const FlareElement& e = elements_[static_cast<size_t>(i)];
    const FlareCell cell = GetElementUvRect(e.imageIndex, textureLayout_, inset);
    // Cell y runs the opposite way to the vertex's v, so cell y 0 becomes v 1.
    const float vMin = 1.0f - cell.min.y;
    const float vMax = 1.0f - cell.max.y;
    // Scaling by depth cancels the perspective shrink. p.z is negative in front of the camera, so
    // t is negative too: size 10 at z = -5 gives -0.5. The corner order below counts on that sign:
    // c - h is then the upper right corner, which is why q[0] takes max.x.
    float t = kFlareSizeFactor * e.elementSize * p.z;
    if (e.zoomWithBrightness != 0) t *= brightness;
    float hx = t;
    float hy = t;
    // An upright corner lies t * sqrt(2) from the centre, and the factor gives a turned one the
    // same reach. Two corners then lie along the line and two across it.
    if (e.rotateWithAxis != 0) {
      t *= kFlareTurnFactor;
      hx = t * dir.x;
      hy = t * dir.y;
    }
    const float w = e.axisPosition;
    // w = 0 is the source, 1 the centre and 2 the mirrored point, where x 3 becomes -3. The depth
    // stays that of the source.
    const Vector3 c(p.x * (1.0f - w) + w * kFlareAxisPoint, p.y * (1.0f - w) + w * kFlareAxisPoint, p.z);
    ColorRGBA color;
    // The dimming flag counts only together with the source's tint; without the tint, brightness
    // is applied regardless.
    if (e.useFlareColor != 0) {
      color = ColorRGBA(e.elementColor.r * flareColor.r, e.elementColor.g * flareColor.g,
                        e.elementColor.b * flareColor.b, e.elementColor.a * flareColor.a);
      if (e.fadeWithBrightness != 0) {
        color = ColorRGBA(color.r * brightness, color.g * brightness, color.b * brightness, color.a * brightness);
      }
    } else {
      color = ColorRGBA(e.elementColor.r * brightness, e.elementColor.g * brightness, e.elementColor.b * brightness,
                        e.elementColor.a * brightness);
    }
    const ColorRGBA32 bytes = ToDeviceVertexColor(ColorRGBA32FromColorRGBA(color));
    ScreenVertex* q = out + 4 * i;
    q[0] = ScreenVertex{c.x - hx, c.y - hy, c.z, bytes, cell.max.x, vMin};
    q[1] = ScreenVertex{c.x + hy, c.y - hx, c.z, bytes, cell.min.x, vMin};
    q[2] = ScreenVertex{c.x + hx, c.y + hy, c.z, bytes, cell.min.x, vMax};
    q[3] = ScreenVertex{c.x - hy, c.y + hx, c.z, bytes, cell.max.x, vMax};
  }
  buffer->ReleaseChunk(4 * count, 0);
  buffer->DrawChunk(channels);
}

}  // namespace orrery
