// Read-back of the bound colour target into memory: the screen-capture
// form (four bytes R, G, B, A per pixel, rows from the bottom up) and the
// image form (into an image of four or three bytes per pixel at an
// offset). Rows are measured from the bottom, as the rest of the program
// measures them; Direct3D's rows run top-down.
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ReadbackPixels.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "texture/ImageBuffer.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

void Report(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

bool ReadableFormat(D3DFORMAT format) { return D3D9ReadbackBytesPerPixel(static_cast<d3d9::Format>(format)) != 0; }

void ToRgba(D3DFORMAT format, const uint8_t* source, uint8_t rgba[4]) {
  D3D9ReadbackPixelToRgba(static_cast<d3d9::Format>(format), source, rgba);
}

// The bound colour target's pixels of the rectangle (y from the bottom) in
// a system-memory copy, locked; a multisampled target resolved first.
class LockedTargetRows {
 public:
  ~LockedTargetRows() {
    if (locked_) copy_->UnlockRect();
    if (copy_ != nullptr) copy_->Release();
  }
  // False, reported, when the rectangle leaves the target or the format
  // is not read back; false without a report when Direct3D refuses.
  bool Lock(IDirect3DDevice9* device, int32_t x, int32_t y, int32_t width, int32_t height) {
    IDirect3DSurface9* target = nullptr;
    if (FAILED(device->GetRenderTarget(0, &target)) || target == nullptr) return false;
    D3DSURFACE_DESC desc;
    target->GetDesc(&desc);
    const int32_t targetWidth = static_cast<int32_t>(desc.Width), targetHeight = static_cast<int32_t>(desc.Height);
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > targetWidth - x || height > targetHeight - y) {
      Report(FormatString(d3d9::kReadbackRectangleRefusedFormat, x, y, width, height, targetWidth, targetHeight));
      target->Release();
      return false;
    }
    if (!ReadableFormat(desc.Format)) {
      Report(FormatString(d3d9::kReadbackFormatRefusedFormat, static_cast<unsigned>(desc.Format)));
      target->Release();
      return false;
    }
    format_ = desc.Format;
    IDirect3DSurface9* source = target;
    if (desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
      IDirect3DSurface9* resolved = nullptr;
      if (FAILED(device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                            &resolved, nullptr)) ||
          FAILED(device->StretchRect(target, nullptr, resolved, nullptr, D3DTEXF_NONE))) {
        if (resolved != nullptr) resolved->Release();
        target->Release();
        return false;
      }
      target->Release();
      source = resolved;
    }
    const bool copied =
        SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy_,
                                                      nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(source, copy_));
    source->Release();
    if (!copied) return false;
    RECT rect{x, targetHeight - y - height, x + width, targetHeight - y};
    locked_ = SUCCEEDED(copy_->LockRect(&rect_, &rect, D3DLOCK_READONLY));
    return locked_;
  }
  D3DFORMAT Format() const { return format_; }
  int32_t BytesPerPixel() const { return D3D9ReadbackBytesPerPixel(static_cast<d3d9::Format>(format_)); }
  // Row `row` counted from the top of the rectangle.
  const uint8_t* Row(int32_t row) const { return static_cast<const uint8_t*>(rect_.pBits) + row * rect_.Pitch; }

 private:
  IDirect3DSurface9* copy_ = nullptr;
  D3DLOCKED_RECT rect_{};
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  bool locked_ = false;
};

}  // namespace

bool D3D9RenderDevice::CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                         ImageReference* image) {
  // The destination is a packed block of width x height pixels of R, G, B,
  // A, its first row the rectangle's bottom row.
  if (image == nullptr || lost_ || Device() == nullptr) return false;
  LockedTargetRows rows;
  if (!rows.Lock(Device(), x, y, width, height)) return false;
  auto* out = reinterpret_cast<uint8_t*>(image);
  const int32_t bytes = rows.BytesPerPixel();
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* source = rows.Row(row);
    uint8_t* destination = out + static_cast<int64_t>(height - 1 - row) * width * 4;
    for (int32_t column = 0; column < width; ++column) ToRgba(rows.Format(), source + column * bytes, destination + 4 * column);
  }
  return true;
}

bool D3D9RenderDevice::CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                                void* destination, int32_t destinationX, int32_t destinationY) {
  const auto* image = static_cast<const ImageReference*>(destination);
  if (image == nullptr || image->pixels == nullptr || lost_ || Device() == nullptr) return false;
  const int32_t bytes = image->format == 5 ? 4 : image->format == 3 ? 3 : 0;
  if (bytes == 0) return false;
  if (destinationX < 0 || destinationY < 0 || width <= 0 || height <= 0 || width > image->width - destinationX ||
      height > image->height - destinationY || image->rowBytes < image->width * bytes) {
    Report(FormatString(d3d9::kReadbackDestinationRefusedFormat, image->width, image->height, destinationX,
                        destinationY, width, height));
    return false;
  }
  LockedTargetRows rows;
  if (!rows.Lock(Device(), x, y, width, height)) return false;
  const int32_t sourceBytes = rows.BytesPerPixel();
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* source = rows.Row(row);
    uint8_t* out = image->pixels + static_cast<int64_t>(destinationY + height - 1 - row) * image->rowBytes +
                   static_cast<int64_t>(destinationX) * bytes;
    for (int32_t column = 0; column < width; ++column) {
      uint8_t rgba[4];
      ToRgba(rows.Format(), source + column * sourceBytes, rgba);
      if (bytes == 4) {
        // Image format 5 holds A, R, G, B.
        out[4 * column + 0] = rgba[3];
        out[4 * column + 1] = rgba[0];
        out[4 * column + 2] = rgba[1];
        out[4 * column + 3] = rgba[2];
      } else {
        std::memcpy(out + 3 * column, rgba, 3);
      }
    }
  }
  return true;
}

}  // namespace orrery
