// The generation pass of one material, on the generation worker: the
// changed inputs sent to its engine handle, the outputs that must be
// computed queued, the generator run; and the answer to the generator's
// requests for image inputs.
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ColorConversion.h"
#include "core/text/FormatString.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorEntryPoints.h"
#include "procedural/JobManager.h"
#include "texture/TextureBase.h"

namespace orrery {

using namespace procedural_names;

namespace {

void ReportNamed(const GeneratedMaterial& material, const char* format) {
  ORRERY_ERROR_OBJECT(FormatString(format, material.GetName()).CStr(), material.GetInstanceId());
}

void ReportInput(const GeneratedMaterial& material, const char* format, const GeneratedMaterialInput& input) {
  ORRERY_ERROR_OBJECT(FormatString(format, material.GetName(), input.name.CStr()).CStr(), material.GetInstanceId());
}

bool IsReservedName(std::string_view name) { return name == kReservedInputSeed || name == kReservedInputSize; }

// Engine pixel code -> TextureFormat of an image input and its 16-bit
// channel count (0: no 16-bit buffer). False for an unlisted code.
bool ImageFormatOfCode(uint32_t code, TextureFormat& format, uint32_t& wideChannels) {
  // Set before the switch so that the 8-bit and block codes report 0 and get no 16-bit buffer. A
  // 16-bit code still maps to an 8-bit format, because the pixels are read in 8 bits and widened
  // later by ProvideImageInput.
  wideChannels = 0;
  switch (code) {
    case generator::kPixelRgba8: format = kFormatRGBA32; return true;
    case generator::kPixelRgb8: format = kFormatRGB24; return true;
    case generator::kPixelRgba16: format = kFormatRGBA32; wideChannels = 4; return true;
    case generator::kPixelRgb16: format = kFormatRGB24; wideChannels = 3; return true;
    case generator::kPixelBlock1: format = kFormatDXT1; return true;
    case generator::kPixelBlock3: format = kFormatDXT3; return true;
    case generator::kPixelBlock5: format = kFormatDXT5; return true;
    case generator::kPixelGrey8: format = kFormatAlpha8; return true;
    default: return false;
  }
}

uint32_t BytesPerPixel(TextureFormat format) {
  switch (format) {
    case kFormatRGBA32: return 4;
    case kFormatRGB24: return 3;
    case kFormatAlpha8: return 1;
    default: return 0;
  }
}

// Fills an 8-bit image with one colour (opaque white or red).
void FillImage(ImageBuffer& image, float r, float g, float b, float a) {
  // Block-compressed formats have no whole number of bytes per pixel and give 0 here, so their
  // images are left as they are.
  const uint32_t bytes = BytesPerPixel(image.format);
  if (image.pixels == nullptr || bytes == 0) return;
  const uint8_t rgba[4] = {static_cast<uint8_t>(UnitFloatToByte(r)), static_cast<uint8_t>(UnitFloatToByte(g)),
                           static_cast<uint8_t>(UnitFloatToByte(b)), static_cast<uint8_t>(UnitFloatToByte(a))};
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* row = image.pixels + static_cast<size_t>(y) * static_cast<size_t>(image.rowBytes);
    for (int32_t x = 0; x < image.width; ++x) {
      if (bytes == 1) {
        row[x] = rgba[3];
      } else {
        std::memcpy(row + static_cast<size_t>(x) * bytes, rgba, bytes);
      }
    }
  }
}

}  // namespace

// True sends the job to the finished list, false lets WorkerTurn drop it because there is nothing
// to upload. A failed material and a run that reported an error also give true, so their jobs pass
// through Collect like the others.
bool GeneratedMaterial::Generate() {
  if (IsFailed()) return true;
  generator::GeneratorHandle* handle = GetEngineHandle();
  if (handle == nullptr) return false;
  JobManager::PrepareOptions(this);
  bool changed = false;
  // The set of outputs links two rounds of calls. The first SendInputs collects what the changed
  // inputs affect, the first QueueOutputs adds textures without a picture, and the second round
  // works on the same set. The change flags are cleared only in the second round, because clearing
  // them earlier would hide the changes from it.
  std::set<uint32_t> outputs;
  SendInputs(changed, 0, outputs);
  QueueOutputs(changed, true, outputs);
  SendInputs(changed, 1, outputs);
  QueueOutputs(changed, false, outputs);
  // Also reached when a change concerns no texture: the second SendInputs sets the flag, but
  // QueueOutputs finds no uid to queue and sets it back, so the value has been sent and no run
  // follows.
  if (!changed) {
    Generator().handleFlush(handle);
    return false;
  }
  const int32_t status = Generator().handleRun(handle, 0);
  if (status != 0) {
    ORRERY_ERROR_OBJECT(FormatString(kReportRunFailed, GetName(), status).CStr(), GetInstanceId());
  }
  Generator().handleFlush(handle);
  return true;
}

void GeneratedMaterial::SendInputs(bool& changed, int32_t phase, std::set<uint32_t>& outputs) {
  generator::GeneratorHandle* handle = GetEngineHandle();
  if (handle == nullptr) return;
  const bool pinned = (Flags() & kMaterialPinnedReservedInputs) != 0;
  PlatformMutexLock hold(GeneratedInputLock());
  size_t imageIndex = 0;
  for (GeneratedMaterialInput& input : inputs_) {
    const bool image = input.kind == kKindImage;
    // Image inputs are numbered among themselves to pick their entry of imageSlots_. Counting
    // comes before the reserved-name test so that a skipped image keeps its place: with the kinds
    // image, number, image the slots are 0 and 1.
    const size_t slot = imageIndex;
    if (image) ++imageIndex;
    if (pinned && IsReservedName(input.name.View())) continue;
    const uint32_t index = static_cast<uint32_t>(input.engineIndex);
    if (phase == 1) {
      if ((input.inputFlags & (kInputValueChanged | kInputKeepCached)) != 0) {
        if ((input.inputFlags & kInputNoCachingHint) == 0 &&
            Generator().handleSetInput(handle, 0x800, index, static_cast<uint32_t>(input.kind), nullptr, 0) != 0) {
          ReportInput(*this, kReportInputRefused, input);
        }
        changed = true;
        input.inputFlags &= ~uint32_t{kInputValueChanged};
      }
      if ((input.inputFlags & kInputResend) != 0) {
        changed = true;
        input.inputFlags &= ~uint32_t{kInputResend};
      }
      continue;
    }
    if ((input.inputFlags & (kInputValueChanged | kInputResend)) == 0) continue;
    int32_t status = 0;
    bool sent = true;
    if (input.kind >= 0 && input.kind <= 3) {
      status = Generator().handleSetInput(handle, 0, index, static_cast<uint32_t>(input.kind), input.value, 0);
    } else if (input.kind == 4 || (input.kind >= 8 && input.kind <= 10)) {
      int32_t whole[4];
      for (int k = 0; k < 4; ++k) whole[k] = SaturatingTruncate(input.value[k]);
      status = Generator().handleSetInput(handle, 0, index, static_cast<uint32_t>(input.kind), whole, 0);
    } else if (image) {
      if (slot < imageSlots_.size()) {
        status = Generator().handleSetInput(handle, 0, index, static_cast<uint32_t>(input.kind),
                                            &imageSlots_[slot].desc, 0);
      } else {
        ReportInput(*this, kReportNoImageSlot, input);
        sent = false;
      }
    } else {
      ORRERY_ERROR_OBJECT(FormatString(kReportUnsupportedKind, GetName(), input.name.CStr(), input.kind).CStr(),
                          GetInstanceId());
      sent = false;
    }
    if (sent && status != 0) ReportInput(*this, kReportInputRefused, input);
    // Reached for a refused or unsendable input too, so the outputs depending on it are still
    // queued.
    outputs.insert(input.affectedOutputs.begin(), input.affectedOutputs.end());
  }
}

void GeneratedMaterial::QueueOutputs(bool& changed, bool first, std::set<uint32_t>& outputs) {
  if (first) {
    // A texture without a picture needs its first computation even when no input changed. One
    // round is enough, since the uid stays in the set for the second.
    for (GeneratedTexture* texture : textures_) {
      if (texture != nullptr && !texture->HasGeneratedPicture()) {
        outputs.insert(texture->OriginalUid());
        changed = true;
      }
    }
  }
  std::map<uint32_t, GeneratedTexture*>& map = JobManager::OutputTextureMap();
  map.clear();
  std::vector<uint32_t> uids;
  for (uint32_t uid : outputs) {
    // The set holds OriginalUid values while the engine is asked by EngineUid, so each uid is
    // translated through the texture that carries it, and a uid without a texture is dropped. The
    // map is keyed by EngineUid because EngineOutputFinished looks up the uid the engine reports.
    for (GeneratedTexture* texture : textures_) {
      if (texture != nullptr && texture->OriginalUid() == uid) {
        map[texture->EngineUid()] = texture;
        uids.push_back(texture->EngineUid());
        break;
      }
    }
  }
  if (uids.empty()) {
    outputs.clear();
    changed = false;
    return;
  }
  if (Generator().handleQueueOutputs(GetEngineHandle(), first ? 2u : 0x802u, uids.data(),
                                     static_cast<uint32_t>(uids.size()), 0) != 0) {
    ReportNamed(*this, kReportQueueFailed);
  }
}

// Reached through the engine's image callback while a job is current. The answer is written into
// the request itself; after an unknown index or pixel code the request is left as it came.
void GeneratedMaterial::ProvideImageInput(uint32_t index, generator::EngineImageDesc& request) {
  size_t position = 0;
  bool found = false;
  {
    PlatformMutexLock hold(GeneratedInputLock());
    // Counts the images before the wanted input, which gives the same numbering as in SendInputs.
    // With image, number, image, a match on the third input stops at position 1. A match on an
    // input of another kind counts as not found.
    for (const GeneratedMaterialInput& input : inputs_) {
      if (input.engineIndex == static_cast<int32_t>(index)) {
        found = input.kind == kKindImage;
        break;
      }
      if (input.kind == kKindImage) ++position;
    }
  }
  if (!found || position >= imageSlots_.size()) {
    ReportNamed(*this, kReportImageRequestUnknown);
    return;
  }
  TextureFormat format = kFormatRGBA32;
  uint32_t wideChannels = 0;
  if (!ImageFormatOfCode(request.requestedCode, format, wideChannels)) {
    ORRERY_ERROR_OBJECT(FormatString(kReportImageCode, GetName(), static_cast<uint32_t>(request.requestedCode)).CStr(),
                        GetInstanceId());
    return;
  }
  ImageInputSlot& slot = imageSlots_[position];
  const int32_t width = static_cast<int32_t>(request.requestedWidth & 0xFFFF);
  const int32_t height = static_cast<int32_t>(request.requestedHeight & 0xFFFF);
  // Buffers are kept while the engine asks for the same size and code. On a rebuild the 16-bit
  // buffer is freed first and stays null for a code without 16-bit channels, which later skips the
  // widening.
  if (slot.desc.requestedWidth != request.requestedWidth || slot.desc.requestedHeight != request.requestedHeight ||
      slot.desc.requestedCode != request.requestedCode || slot.image.pixels == nullptr) {
    slot.desc.requestedWidth = request.requestedWidth;
    slot.desc.requestedHeight = request.requestedHeight;
    slot.desc.requestedCode = request.requestedCode;
    slot.desc.requestedEcho = request.requestedEcho;
    slot.desc.width = static_cast<uint16_t>(width);
    slot.desc.height = static_cast<uint16_t>(height);
    slot.desc.code = request.requestedCode;
    slot.desc.zero = 0;
    slot.desc.echo = request.requestedEcho;
    slot.image.Reallocate(std::max(width, 1), std::max(height, 1), format, true);
    if (slot.wideBuffer != nullptr) LabeledFree(slot.wideBuffer, kLabelGeneratorEngine);
    slot.wideBuffer = nullptr;
    if (wideChannels != 0) {
      const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * wideChannels;
      slot.wideBuffer = static_cast<uint16_t*>(
          ORRERY_ALLOC_ALIGNED(std::max<size_t>(count, 1) * 2, 16, kLabelGeneratorEngine));
      slot.desc.pixels = slot.wideBuffer;
    } else {
      slot.desc.pixels = slot.image.pixels;
    }
  }
  if (slot.boundTexture != nullptr) {
    // Read again on each request, even when the buffers were kept, so the engine gets the
    // texture's present pixels. The fill colours need no flip because every row is the same.
    if (slot.boundTexture->ReadPixelsInto(slot.image)) {
      slot.image.FlipVertically();
    } else {
      ReportNamed(*this, kReportImageReadFailed);
      const char* wording = slot.boundTexture->KeepsProcessorPixels() ? kReportTextureNotReadable : kReportTextureNoPixels;
      ORRERY_ERROR_OBJECT(FormatString(wording, slot.boundTexture->GetName()).CStr(), slot.boundTexture->GetInstanceId());
      FillImage(slot.image, 1, 0, 0, 1);
    }
  } else {
    FillImage(slot.image, 1, 1, 1, 1);
  }
  if (slot.wideBuffer != nullptr && slot.image.pixels != nullptr) {
    const uint32_t bytes = BytesPerPixel(slot.image.format);
    size_t at = 0;
    for (int32_t y = 0; y < slot.image.height; ++y) {
      const uint8_t* row = slot.image.pixels + static_cast<size_t>(y) * static_cast<size_t>(slot.image.rowBytes);
      for (size_t i = 0; i < static_cast<size_t>(slot.image.width) * bytes; ++i) {
        // Multiplying by 257 spreads a byte over the whole 16-bit range: 0 stays 0, 128 becomes
        // 32896 and 255 becomes 65535. Rows are found through rowBytes, so padding is skipped,
        // while the 16-bit values are written without gaps.
        slot.wideBuffer[at++] = static_cast<uint16_t>(row[i] * 257u);
      }
    }
  }
  // The slot keeps owning this memory: the widened copy for 16-bit codes, otherwise the image's
  // own pixels.
  request.pixels = slot.desc.pixels;
  request.width = slot.desc.width;
  request.height = slot.desc.height;
  request.code = slot.desc.code;
  request.zero = 0;
  request.echo = slot.desc.echo;
}

}  // namespace orrery
