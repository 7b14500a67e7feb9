/*
 * Checks raw arguments, turns them into calls on a Linker and its answers into status codes. A
 * handle borrows its context, which holds settings and callbacks, and owns the linker, the archive
 * extracts and the last linked stream. The first push makes the linker; selecting, composing and
 * pinning outputs and inputs need it, and a link uses it up, so the next round starts with a push
 * again.
 */
#include "procedural/linker/LinkerHandle.h"

#include <string>

#include "procedural/linker/Linker.h"
#include "procedural/linker/LinkerNames.h"

namespace orrery::linker {

namespace {

bool SupportedType(int32_t type) {
  switch (type) {
    case 1: case 3: case 5: case 7: case 8: case 12: case 13: case 19: case 26: return true;
    default: return false;
  }
}

}  // namespace

LinkerHandle::LinkerHandle(LinkerContext* context) : context_(context) {}

LinkerHandle::~LinkerHandle() {
  output_.clear();
  // The linker goes before the extracted packages because it may still refer to their bytes.
  linker_.reset();
  extracted_.clear();
}

bool LinkerHandle::NotifyUidRenumbered(int32_t kind, uint32_t oldUid, uint32_t newUid) {
  // The slot stores a function pointer of an erased type; casting it back is defined only if the
  // caller registered a function with exactly the renumber signature.
  LinkerCallback slot = context_->slots[kRenumberSlot];
  if (slot == nullptr) return false;
  reinterpret_cast<LinkerUidRenumberCallback>(slot)(this, kind, oldUid, newUid);
  return true;
}

Linker& LinkerHandle::EnsureLinker() {
  if (!linker_) linker_ = std::make_unique<Linker>(context_->type, context_->settings, this);
  return *linker_;
}

void LinkerHandle::DropLinker() { linker_.reset(); }

std::vector<uint8_t>& LinkerHandle::KeepExtracted(std::vector<uint8_t> bytes) {
  // Each package sits behind its own pointer, so the returned reference stays valid when later
  // packages make the outer vector grow.
  extracted_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
  return *extracted_.back();
}

int32_t LinkerContextCreate(LinkerContext** out, uint32_t version, int32_t type) {
  if (out == nullptr) return kLinkerBadArgument;
  // Only the upper half is compared: 0x1FFFF passes, 0x20000 is refused.
  if ((version & 0xFFFF0000u) > 0x10000u) return kLinkerBadVersion;
  if (!SupportedType(type)) return kLinkerBadType;
  auto* context = new LinkerContext;
  context->version = version;
  context->type = type;
  *out = context;
  return kLinkerOk;
}

int32_t LinkerContextRelease(LinkerContext* context) {
  if (context == nullptr) return kLinkerBadArgument;
  delete context;
  return kLinkerOk;
}

int32_t LinkerContextSetCallback(LinkerContext* context, int32_t slot, LinkerCallback function) {
  if (context == nullptr || slot < 0 || slot >= kSlotCount) return kLinkerBadArgument;
  context->slots[slot] = function;
  return kLinkerOk;
}

// The handle keeps the bare context pointer and reads it again at push, renumbering and link time,
// so the context must outlive its handles.
int32_t LinkerHandleCreate(LinkerHandle** out, LinkerContext* context) {
  if (out == nullptr || context == nullptr) return kLinkerBadArgument;
  *out = new LinkerHandle(context);
  return kLinkerOk;
}

int32_t LinkerHandleRelease(LinkerHandle* handle) {
  if (handle == nullptr) return kLinkerBadArgument;
  delete handle;
  return kLinkerOk;
}

int32_t LinkerHandlePushPackage(LinkerHandle* handle, const void* bytes, uint32_t size) {
  if (handle == nullptr || bytes == nullptr) return kLinkerBadArgument;
  // Made before the bytes are looked at: PushArchive needs an existing linker, and even a refused
  // package leaves one behind, so a later link does not return kLinkerNothingPushed.
  Linker& linker = handle->EnsureLinker();
  const auto* data = static_cast<const uint8_t*>(bytes);
  if (size >= 2 && data[0] == '7' && data[1] == 'z') return PushArchive(*handle, data, size);
  return linker.AddPackage(data, size) ? kLinkerOk : kLinkerPackageRefused;
}

int32_t LinkerHandleSelectOutputs(LinkerHandle* handle, int32_t operation, uint32_t uid) {
  if (handle == nullptr) return kLinkerBadArgument;
  if (operation < 0 || operation > 2) return kLinkerBadArgument;
  Linker* linker = handle->CurrentLinker();
  if (linker == nullptr) return kLinkerRefused;
  bool accepted = false;
  if (operation == 0) {
    accepted = linker->SetOutputSelected(0, uid);
  } else if (operation == 1) {
    accepted = linker->SetOutputSelected(1, uid);
  } else {
    // Operation 2 ignores the caller's uid and makes the same call as operation 0 with uid 0.
    accepted = linker->SetOutputSelected(0, 0);
  }
  return accepted ? kLinkerOk : kLinkerRefused;
}

int32_t LinkerHandleCreateOutput(LinkerHandle* handle, uint32_t* uid, int32_t format, int32_t parameter, int32_t level,
                                 const OutputChannelSet* channels) {
  if (handle == nullptr || uid == nullptr || channels == nullptr || level > 3) return kLinkerBadArgument;
  Linker* linker = handle->CurrentLinker();
  if (linker == nullptr) return kLinkerRefused;
  return linker->CreateOutput(*uid, format, parameter, level, *channels) ? kLinkerOk : kLinkerRefused;
}

int32_t LinkerHandleSetInputValue(LinkerHandle* handle, uint32_t uid, const int32_t* values) {
  if (handle == nullptr || uid == 0) return kLinkerBadArgument;
  Linker* linker = handle->CurrentLinker();
  if (linker == nullptr) return kLinkerRefused;
  return linker->SetInputValue(uid, values);
}

int32_t LinkerHandleLink(LinkerHandle* handle, const uint8_t** data, uint32_t* size) {
  if (handle == nullptr || data == nullptr) return kLinkerBadArgument;
  std::vector<uint8_t>& output = handle->Output();
  output.clear();
  if (size != nullptr) *size = 0;
  Linker* linker = handle->CurrentLinker();
  if (linker == nullptr) return kLinkerNothingPushed;
  int32_t status = kLinkerOk;
  std::vector<uint8_t> stream;
  if (!linker->Link(stream)) status = kLinkerLinkFailed;
  // The stream's size is a 32-bit word of the interface.
  if (stream.size() > 0xFFFFFFFFu) {
    stream.clear();
    status = kLinkerLinkFailed;
  }
  output = std::move(stream);
  const auto report = reinterpret_cast<LinkerMessageCallback>(handle->Context()->slots[kMessageSlot]);
  for (const LinkMessage& message : linker->Messages().messages) {
    if (report == nullptr) break;
    // The string lives for one pass of the loop, so the callback must copy what it keeps. Code
    // 12290 with text T arrives as "package linker message 12290: T" and a newline.
    const std::string text =
        std::string(kMessagePrefix) + std::to_string(message.code) + kMessageSeparator + message.text + kMessageSuffix;
    report(handle, message.severity, text.c_str());
  }
  // An empty stream leaves *data untouched. Otherwise it points into the handle's own buffer,
  // valid until the next link, even a failing one, or the handle's release.
  if (!output.empty()) {
    *data = output.data();
    if (size != nullptr) *size = static_cast<uint32_t>(output.size());
  }
  handle->DropLinker();
  handle->DropExtracted();
  return status;
}

}  // namespace orrery::linker
