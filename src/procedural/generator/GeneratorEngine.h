// The generator engine's interface: what a program that renders linked
// procedural-material packages calls, and the records it exchanges with the
// engine. Written as the header of an outside library: the engine behind it
// is our own stand-in (StandInGenerator.cpp), whose inner working is tabled
// in docs/procedural-generator.md.
//
// Every entry point returns a status, 0 on success. Records shared in memory
// keep the field order and widths of the engine's 32-bit form; only their
// pointer words are as wide as a pointer (layouts below).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery::generator {

struct GeneratorContext;
struct GeneratorHandle;
struct GeneratorOutput;

using GeneratorStatus = int32_t;

// Statuses of the stand-in (callers test zero against non-zero).
inline constexpr GeneratorStatus kGeneratorOk = 0;
inline constexpr GeneratorStatus kGeneratorBadArgument = 1;
inline constexpr GeneratorStatus kGeneratorStreamRefused = 2;
inline constexpr GeneratorStatus kGeneratorNoSuchInput = 3;
inline constexpr GeneratorStatus kGeneratorNoSuchOutput = 4;
inline constexpr GeneratorStatus kGeneratorOutOfMemory = 5;
inline constexpr GeneratorStatus kGeneratorNotFinished = 6;
inline constexpr GeneratorStatus kGeneratorBadSlot = 7;

// Pixel-format codes of images exchanged with the engine.
inline constexpr uint32_t kPixelRgba8 = 0;
inline constexpr uint32_t kPixelRgb8 = 8;
inline constexpr uint32_t kPixelGrey8 = 12;
inline constexpr uint32_t kPixelRgba16 = 16;
inline constexpr uint32_t kPixelRgb16 = 24;
inline constexpr uint32_t kPixelBlock1 = 1;   // 4 x 4 blocks of 8 bytes, no alpha (texture format 10)
inline constexpr uint32_t kPixelBlock3 = 9;   // 4 x 4 blocks of 16 bytes, explicit alpha (format 11)
inline constexpr uint32_t kPixelBlock5 = 17;  // 4 x 4 blocks of 16 bytes, interpolated alpha (format 12)

// The image of an image input, asked for by the engine (request part) and
// answered by the program (answer part). 32 bytes here; the engine's 32-bit
// form is 24 bytes with a 4-byte pointer at offset 0: the pointer grows to
// 8 bytes and every other field keeps its width and order after it.
struct EngineImageDesc {
  // Answer, written by the program.
  const void* pixels;    // 0
  uint16_t width;        // 8: low 16 bits of the requested width
  uint16_t height;       // 10
  uint8_t code;          // 12: copy of `requestedCode`
  uint8_t zero;          // 13
  uint8_t echo;          // 14: copy of `requestedEcho`
  uint8_t unused0;       // 15
  // Request, written by the engine.
  uint32_t requestedWidth;   // 16
  uint32_t requestedHeight;  // 20
  uint8_t requestedCode;     // 24
  uint8_t requestedEcho;     // 25
  uint8_t unused1[2];        // 26
  uint8_t unused2[4];        // 28: the pointer's growth, kept zero
};
static_assert(sizeof(EngineImageDesc) == 32 && offsetof(EngineImageDesc, requestedWidth) == 16);

// A finished output's pixels, handed over by GeneratorOutputGrab. 16 bytes
// here; 12 in the engine's 32-bit form with a 4-byte pointer first.
struct EngineOutputImage {
  void* pixels;       // 0: taken through callback slot 5; the receiver frees them
  uint16_t width;     // 8
  uint16_t height;    // 10
  uint8_t unused0[2]; // 12
  uint8_t mipCount;   // 14: 0 = the full chain
  uint8_t unused1;    // 15
};
static_assert(sizeof(EngineOutputImage) == 16 && offsetof(EngineOutputImage, mipCount) == 14);

// Per-handle process options; holds no pointer and keeps its 88 bytes.
struct EngineProcessOptions {
  uint8_t bytes[88];
};
inline constexpr size_t kOptionsCoreBytesAt = 4;   // 32 bytes, one per core: 9 use it, 1 leave it
inline constexpr size_t kOptionsCoreByteCount = 32;
inline constexpr size_t kOptionsBudgetAt = 68;     // uint32 cache budget in bytes (0: no limit)

// A finished output's description: the first word is its uid; the rest is
// the stand-in's (docs/procedural-generator.md): width, height, pixel-format
// code and level count of the image GeneratorOutputGrab hands over.
struct EngineOutputDesc {
  uint32_t uid;
  uint32_t width;
  uint32_t height;
  uint32_t code;
  uint32_t mipCount;
};
static_assert(sizeof(EngineOutputDesc) == 20);

// Callback slots and their functions. `userData` is the word given to
// GeneratorContextCreate.
inline constexpr int32_t kSlotOutputFinished = 2;
inline constexpr int32_t kSlotBudgetExceeded = 3;
inline constexpr int32_t kSlotAllocate = 5;
inline constexpr int32_t kSlotFree = 6;
inline constexpr int32_t kSlotImageWanted = 9;
inline constexpr int32_t kSlotIgnored = 10;
using GeneratorCallback = void (*)();
using OutputFinishedCallback = void (*)(GeneratorHandle* handle, GeneratorOutput* output, uintptr_t userData);
using BudgetExceededCallback = void (*)(uintptr_t userData, uintptr_t unused);
using AllocateCallback = void* (*)(uint32_t size, uint32_t alignment);
using FreeCallback = void (*)(void* memory);
using ImageWantedCallback = void (*)(uintptr_t userData, uintptr_t unused, uint32_t inputIndex, uintptr_t unused2,
                                     EngineImageDesc* request);
using IgnoredCallback = void (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// GeneratorHandleSetInput flags and GeneratorHandleQueueOutputs flags.
inline constexpr uint32_t kSetInputValue = 0;
inline constexpr uint32_t kSetInputCachingHint = 0x800;
inline constexpr uint32_t kQueueFirst = 2;
inline constexpr uint32_t kQueueMore = 0x802;

GeneratorStatus GeneratorContextCreate(GeneratorContext** out, uintptr_t userData);
GeneratorStatus GeneratorContextSetCallback(GeneratorContext* context, int32_t slot, GeneratorCallback function);
GeneratorStatus GeneratorContextRelease(GeneratorContext* context);
GeneratorStatus GeneratorHandleCreate(GeneratorHandle** out, GeneratorContext* context, const void* data,
                                      uint32_t size, uint32_t reserved);
GeneratorStatus GeneratorHandleRelease(GeneratorHandle* handle);
GeneratorStatus GeneratorHandleGetInputUid(GeneratorHandle* handle, uint32_t index, uint32_t* uid);
GeneratorStatus GeneratorHandleSetInput(GeneratorHandle* handle, uint32_t flags, uint32_t index, uint32_t kind,
                                        const void* value, uint32_t reserved);
GeneratorStatus GeneratorHandleQueueOutputs(GeneratorHandle* handle, uint32_t flags, const uint32_t* uids,
                                            uint32_t count, uint32_t reserved);
GeneratorStatus GeneratorHandleRun(GeneratorHandle* handle, uint32_t reserved);
GeneratorStatus GeneratorHandleFlush(GeneratorHandle* handle);
GeneratorStatus GeneratorHandleSetOptions(GeneratorHandle* handle, uint32_t reserved, const EngineProcessOptions* options,
                                          uint32_t reserved2, uint32_t reserved3);
GeneratorStatus GeneratorOutputGetDesc(GeneratorHandle* handle, GeneratorOutput* output, EngineOutputDesc* desc);
GeneratorStatus GeneratorOutputGrab(GeneratorHandle* handle, uint32_t flags, uint32_t uid, uint32_t one,
                                    EngineOutputImage* image);

}  // namespace orrery::generator
