/*
 * Turns a Direct3D 9 result code into text for log lines by a linear search of one constant table.
 * The same table answers the count and the code-by-index queries, so a caller can walk the known
 * codes and check each one's text. Codes outside the table are formatted as hexadecimal.
 */
#include "gfx/d3d/d3d9/D3D9ErrorText.h"

#include <cstdio>
#include <iterator>

namespace orrery {

using namespace d3d9;

namespace {

struct ErrorTextEntry {
  Result code;
  const char* text;
};

constexpr ErrorTextEntry kErrorTexts[] = {
    {kOk, "S_OK (success)"},
    {kFalse, "S_FALSE (not finished)"},
    {kOkNoAutoGen, "D3DOK_NOAUTOGEN (no automatic mipmaps for this format)"},
    {kErrWrongTextureFormat, "D3DERR_WRONGTEXTUREFORMAT (texture format not usable here)"},
    {kErrUnsupportedColorOperation, "D3DERR_UNSUPPORTEDCOLOROPERATION (colour operation not offered)"},
    {kErrUnsupportedColorArg, "D3DERR_UNSUPPORTEDCOLORARG (colour argument not offered)"},
    {kErrUnsupportedAlphaOperation, "D3DERR_UNSUPPORTEDALPHAOPERATION (alpha operation not offered)"},
    {kErrUnsupportedAlphaArg, "D3DERR_UNSUPPORTEDALPHAARG (alpha argument not offered)"},
    {kErrTooManyOperations, "D3DERR_TOOMANYOPERATIONS (more texture operations than the device runs)"},
    {kErrConflictingTextureFilter, "D3DERR_CONFLICTINGTEXTUREFILTER (texture filters that do not go together)"},
    {kErrUnsupportedFactorValue, "D3DERR_UNSUPPORTEDFACTORVALUE (factor value not offered)"},
    {kErrConflictingRenderState, "D3DERR_CONFLICTINGRENDERSTATE (render states that do not go together)"},
    {kErrUnsupportedTextureFilter, "D3DERR_UNSUPPORTEDTEXTUREFILTER (texture filter not offered)"},
    {kErrConflictingTexturePalette, "D3DERR_CONFLICTINGTEXTUREPALETTE (palettes that do not go together)"},
    {kErrDriverInternalError, "D3DERR_DRIVERINTERNALERROR (the driver failed inside)"},
    {kErrNotFound, "D3DERR_NOTFOUND (nothing found)"},
    {kErrMoreData, "D3DERR_MOREDATA (more data than the buffer holds)"},
    {kErrDeviceLost, "D3DERR_DEVICELOST (device lost, not yet resettable)"},
    {kErrDeviceNotReset, "D3DERR_DEVICENOTRESET (device lost, may be reset now)"},
    {kErrNotAvailable, "D3DERR_NOTAVAILABLE (not offered by this adapter)"},
    {kErrOutOfVideoMemory, "D3DERR_OUTOFVIDEOMEMORY (video memory exhausted)"},
    {kErrInvalidDevice, "D3DERR_INVALIDDEVICE (no such device)"},
    {kErrInvalidCall, "D3DERR_INVALIDCALL (call not valid now or with these arguments)"},
    {kErrDriverInvalidCall, "D3DERR_DRIVERINVALIDCALL (the driver refused the call)"},
    {kErrWasStillDrawing, "D3DERR_WASSTILLDRAWING (still drawing from the resource)"},
    {kErrOutOfMemory, "E_OUTOFMEMORY (memory exhausted)"},
    {kErrInvalidArg, "E_INVALIDARG (argument not valid)"},
};
// Ties the table to the count of 27 that the header states; adding or removing an entry means
// changing both.
static_assert(std::size(kErrorTexts) == 27);

}  // namespace

const char* D3D9ErrorText(Result result) {
  for (const ErrorTextEntry& entry : kErrorTexts) {
    if (entry.code == result) return entry.text;
  }
  // A known code returns a literal that lasts for the whole program, but this buffer is
  // overwritten by the next unknown code on the same thread, so two such results cannot be held
  // for one log line. A code of 5 gives "result 0x00000005 (no text known)", 33 characters, which
  // fits with its terminator.
  thread_local char unknown[48];
  std::snprintf(unknown, sizeof(unknown), "result 0x%08X (no text known)", static_cast<unsigned>(result));
  return unknown;
}

int32_t D3D9ErrorTextCount() { return static_cast<int32_t>(std::size(kErrorTexts)); }

// An index outside the table gives kOk, which is also the code of entry 0, so callers must keep to
// the count to tell the two apart.
Result D3D9ErrorTextCode(int32_t index) {
  return index >= 0 && index < D3D9ErrorTextCount() ? kErrorTexts[index].code : kOk;
}

}  // namespace orrery
