// The package linker's flat interface: a context (interface version, target
// type, the settings block every linker reads, five callback slots) and
// handles on it, each collecting pushed packages into a linker until a link
// turns them into one linked stream. Every entry point returns a status
// code, 0 on success. Contexts, handles and linkers come from the program's
// operator new, which ends the process with the out-of-memory report when
// memory is exhausted: an entry point never hands back a null object.
//
// No entry point keeps state outside its context and handle: distinct
// handles on distinct contexts may be used on different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "procedural/linker/LinkRequests.h"

namespace orrery::linker {

class Linker;
class LinkerHandle;

// Status codes.
enum LinkerStatus : int32_t {
  kLinkerOk = 0,
  kLinkerBadArgument = 3,
  kLinkerBadVersion = 6,
  kLinkerBadType = 7,
  kLinkerPackageRefused = 9,
  kLinkerNothingPushed = 10,
  kLinkerLinkFailed = 11,
  kLinkerRefused = 12,
  kLinkerArchiveUnreadable = 15,
  kLinkerArchiveEmpty = 16,
  kLinkerInputPinned = 19,
  kLinkerInputNotInteger = 21,
};

// Callback slots. Each receives the handle first; what it returns is
// ignored. Slot 0 is never called.
using LinkerCallback = void (*)();
using LinkerMessageCallback = void (*)(LinkerHandle* handle, int32_t severity, const char* text);
using LinkerArchiveTextCallback = void (*)(LinkerHandle* handle, const char16_t* name, const char* text);
using LinkerArchivePackageCallback = void (*)(LinkerHandle* handle, const char16_t* name, const uint8_t* bytes,
                                              uint32_t size);
using LinkerUidRenumberCallback = void (*)(LinkerHandle* handle, int32_t kind, uint32_t oldUid, uint32_t newUid);
inline constexpr int32_t kMessageSlot = 1;
inline constexpr int32_t kArchiveTextSlot = 2;
inline constexpr int32_t kArchivePackageSlot = 3;
inline constexpr int32_t kRenumberSlot = 4;
inline constexpr int32_t kSlotCount = 5;

struct LinkerContext {
  uint32_t version = 0;
  int32_t type = 0;
  // Word 1: merge bits (bit 0 equal blocks, bit 1 equal nodes); word 2: the
  // maximum output size (0: none). No entry point changes them.
  uint32_t settings[3] = {0, 255, 0};
  LinkerCallback slots[kSlotCount] = {nullptr, nullptr, nullptr, nullptr, nullptr};
};

class LinkerHandle {
 public:
  explicit LinkerHandle(LinkerContext* context);
  virtual ~LinkerHandle();

  // Calls slot 4 when it is set and returns true; false otherwise (the
  // linker then records a message).
  virtual bool NotifyUidRenumbered(int32_t kind, uint32_t oldUid, uint32_t newUid);

  LinkerContext* Context() const { return context_; }
  Linker* CurrentLinker() const { return linker_.get(); }
  // Creates the linker when there is none.
  Linker& EnsureLinker();
  void DropLinker();
  // Keeps a package taken from an archive alive while the linker reads it.
  std::vector<uint8_t>& KeepExtracted(std::vector<uint8_t> bytes);
  void DropExtracted() { extracted_.clear(); }
  std::vector<uint8_t>& Output() { return output_; }

 private:
  LinkerContext* context_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> extracted_;
  std::unique_ptr<Linker> linker_;
  std::vector<uint8_t> output_;
};

int32_t LinkerContextCreate(LinkerContext** out, uint32_t version, int32_t type);
int32_t LinkerContextRelease(LinkerContext* context);
int32_t LinkerContextSetCallback(LinkerContext* context, int32_t slot, LinkerCallback function);
int32_t LinkerHandleCreate(LinkerHandle** out, LinkerContext* context);
int32_t LinkerHandleRelease(LinkerHandle* handle);
int32_t LinkerHandlePushPackage(LinkerHandle* handle, const void* bytes, uint32_t size);
int32_t LinkerHandleSelectOutputs(LinkerHandle* handle, int32_t operation, uint32_t uid);
int32_t LinkerHandleCreateOutput(LinkerHandle* handle, uint32_t* uid, int32_t format, int32_t parameter, int32_t level,
                                 const OutputChannelSet* channels);
int32_t LinkerHandleSetInputValue(LinkerHandle* handle, uint32_t uid, const int32_t* values);
int32_t LinkerHandleLink(LinkerHandle* handle, const uint8_t** data, uint32_t* size);

// Archive intake: pushes the package entries of a '7z' archive into the
// handle's linker (which exists), reporting packages and texts through slots
// 3 and 2. Status 0, 9, 15 or 16.
int32_t PushArchive(LinkerHandle& handle, const uint8_t* bytes, size_t size);

}  // namespace orrery::linker
