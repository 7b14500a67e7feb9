/*
 * Stands between calling code and a real IDirect3D9: each call is noted in the script's log, then
 * answered from the script or passed to the wrapped object. The script carries data both ways, as
 * the test sets answers in it and reads back the log, the reference count and the release flag. It
 * must therefore outlive the wrapper. CreateDevice extends the scheme to the device when the
 * script names a device script.
 */
#include "gfx/d3d/d3d9/win32/RecordingDirect3D9.h"

#include <cstdio>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery::test {

namespace {

// Deletes itself on the last Release, as COM objects do, so it must be made with new and never be
// deleted by a caller.
class RecordingDirect3D9 final : public IDirect3D9 {
 public:
  // Takes over the caller's reference to the wrapped object without an AddRef. The count in the
  // script restarts at 1, so a script serves one live wrapper at a time; the call log is not
  // cleared.
  RecordingDirect3D9(IDirect3D9* wrapped, Direct3D9Script* script) : wrapped_(wrapped), script_(script) {
    script_->references = 1;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    Note("QueryInterface");
    if (object == nullptr) return E_POINTER;
    // Answers with the wrapper itself, so calls through the returned pointer are still logged.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDirect3D9)) {
      *object = this;
      // This call is logged as well: a successful query leaves "QueryInterface" and then "AddRef".
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    Note("AddRef");
    return static_cast<ULONG>(++script_->references);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    Note("Release");
    // The count lives in the script so that a test can read it after the wrapper is gone. The
    // local copy supplies the return value, since members can't be touched after delete this; the
    // flag is set before that for the same reason.
    const int32_t left = --script_->references;
    if (left == 0) {
      wrapped_->Release();
      script_->releasedWrapped = true;
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* init) override {
    Note("RegisterSoftwareDevice");
    return wrapped_->RegisterSoftwareDevice(init);
  }
  UINT STDMETHODCALLTYPE GetAdapterCount() override {
    Note("GetAdapterCount");
    return wrapped_->GetAdapterCount();
  }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) override {
    Note("GetAdapterIdentifier");
    const HRESULT result = wrapped_->GetAdapterIdentifier(adapter, flags, id);
    // The last adapter is the one whose index plus one equals the count; with a single adapter
    // that is adapter 0. The count is asked of the wrapped object directly, so it adds no log
    // entry.
    if (SUCCEEDED(result) && id != nullptr && !script_->lastAdapterDescription.empty() &&
        adapter + 1 == wrapped_->GetAdapterCount()) {
      // Bounded by the size of the Description array: a longer script text is cut and still ends
      // in a null.
      std::snprintf(id->Description, sizeof(id->Description), "%s", script_->lastAdapterDescription.c_str());
    }
    return result;
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
    Note("GetAdapterModeCount");
    // Only the count is replaced; EnumAdapterModes still forwards if it is called.
    return script_->noModes ? 0 : wrapped_->GetAdapterModeCount(adapter, format);
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* m) override {
    Note("EnumAdapterModes");
    return wrapped_->EnumAdapterModes(adapter, format, mode, m);
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* m) override {
    Note("GetAdapterDisplayMode");
    // Zero means "not scripted", so S_OK can't be forced this way. A scripted answer leaves the
    // caller's mode struct unwritten.
    if (script_->displayModeResult != 0) return script_->displayModeResult;
    return wrapped_->GetAdapterDisplayMode(adapter, m);
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                                            BOOL windowed) override {
    Note("CheckDeviceType");
    if (script_->deviceTypeResult != 0) return script_->deviceTypeResult;
    return wrapped_->CheckDeviceType(adapter, type, display, back, windowed);
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override {
    Note("CheckDeviceFormat");
    // Formats are compared as plain numbers, so FOURCC codes can be listed as well as enumerated
    // formats.
    for (const uint32_t missing : script_->missingFormats)
      if (static_cast<uint32_t>(format) == missing) return D3DERR_NOTAVAILABLE;
    return wrapped_->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                                       D3DMULTISAMPLE_TYPE samples, DWORD* quality) override {
    Note("CheckDeviceMultiSampleType");
    return wrapped_->CheckDeviceMultiSampleType(adapter, type, format, windowed, samples, quality);
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                   D3DFORMAT target, D3DFORMAT depth) override {
    Note("CheckDepthStencilMatch");
    return wrapped_->CheckDepthStencilMatch(adapter, type, adapterFormat, target, depth);
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT from,
                                                        D3DFORMAT to) override {
    Note("CheckDeviceFormatConversion");
    return wrapped_->CheckDeviceFormatConversion(adapter, type, from, to);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    Note("GetDeviceCaps");
    const HRESULT result = wrapped_->GetDeviceCaps(adapter, type, caps);
    if (SUCCEEDED(result) && caps != nullptr) {
      // Bits can be taken away but not added: caps of 0x7 with a cleared mask of 0x2 leave 0x5,
      // and a zero mask changes nothing.
      caps->TextureCaps &= ~static_cast<DWORD>(script_->clearedTextureCaps);
      caps->TextureFilterCaps &= ~static_cast<DWORD>(script_->clearedTextureFilterCaps);
    }
    return result;
  }
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override {
    Note("GetAdapterMonitor");
    return wrapped_->GetAdapterMonitor(adapter);
  }
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags,
                                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
    char text[80];
    // The flags are hex without a prefix: adapter 0, HAL (1) and flags 0x40 give
    // "CreateDevice(0,1,40)".
    std::snprintf(text, sizeof(text), "CreateDevice(%u,%d,%lx)", adapter, static_cast<int>(type),
                  static_cast<unsigned long>(flags));
    Note(text);
    // The out pointer is nulled so that a caller can't mistake an old value for a new device.
    if (script_->createDeviceResult != 0) {
      if (device != nullptr) *device = nullptr;
      return script_->createDeviceResult;
    }
    const HRESULT result = wrapped_->CreateDevice(adapter, type, window, flags, parameters, device);
    // The device wrapper takes over the reference CreateDevice just returned. Its void pointer was
    // made from an IDirect3DDevice9 pointer, so it has to be cast back to exactly that type.
    if (SUCCEEDED(result) && device != nullptr && *device != nullptr && script_->device != nullptr)
      *device = static_cast<IDirect3DDevice9*>(WrapDirect3DDevice9(*device, script_->device));
    return result;
  }

 private:
  void Note(const char* call) { script_->calls.push_back(call); }

  // An owned reference, given back on the last Release; the script below is only borrowed.
  IDirect3D9* wrapped_;
  Direct3D9Script* script_;
};

}  // namespace

// Null passes through, so a failed creation still looks like one to the caller. The cast to
// IDirect3D9 before the conversion to void lets the receiver cast back to that interface.
void* WrapDirect3D9(void* direct3d, Direct3D9Script* script) {
  if (direct3d == nullptr) return nullptr;
  return static_cast<IDirect3D9*>(new RecordingDirect3D9(static_cast<IDirect3D9*>(direct3d), script));
}

// The entry point must be non-null and have exactly this signature; on 32-bit x86 a wrong calling
// convention would corrupt the stack. The returned interface, or null, belongs to the caller.
void* CallDirect3DCreate9(void* entryPoint, uint32_t sdkVersion) {
  using Entry = IDirect3D9*(WINAPI*)(UINT);
  return reinterpret_cast<Entry>(entryPoint)(sdkVersion);
}

}  // namespace orrery::test
