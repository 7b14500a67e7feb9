/*
 * Stands between the runtime and Wine's D3D11 objects, so that a test can read back the calls made
 * and answer chosen ones itself. RecordD3D11Calls stores the script and installs Wrap in the
 * runtime's seam; Wrap swaps the device, context and factory for wrappers, and the factory wrapper
 * does the same for the swap chains it creates. The wrappers append to one script's list, so calls
 * on different objects keep their relative order. They hold raw pointers into that script, which
 * therefore has to outlive them. D3D11CallsFrom and D3D11CallsAmong then cut the list down for
 * comparison.
 */
#include "gfx/d3d/d3d11/win32/RecordingD3D11.h"

#include <cstdio>

#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

namespace orrery::test {

namespace {

// Takes the oldest scripted result off the queue. An empty queue gives false and leaves result
// unset, which tells the caller to forward: with a single E_FAIL queued, the first creation fails
// and the second reaches Wine.
bool TakeScripted(std::deque<int32_t>& queue, HRESULT* result) {
  if (queue.empty()) return false;
  *result = queue.front();
  queue.pop_front();
  return true;
}

// What every wrapper shares: the wrapped object, the script, its own
// reference count and where Wine's count after the last release goes.
template <typename Interface>
class Recording : public Interface {
 public:
  // Takes over the caller's reference to wrapped instead of adding one; the last Release gives it
  // back. The count starts at 1 for the reference the new wrapper's creator holds. Both counters
  // live in the script, so they can still be read after the wrapper is deleted.
  Recording(Interface* wrapped, D3D11CallScript* script, int32_t* references, int32_t* left)
      : wrapped_(wrapped), script_(script), references_(references), left_(left) {
    *references_ = 1;
  }
  // Release deletes through this base class and the COM interfaces declare no virtual destructor,
  // so this one is needed to destroy the derived object as a whole.
  virtual ~Recording() = default;
  Interface* Wrapped() const { return wrapped_; }
  void Note(const char* name) { script_->calls.push_back(name); }
  void Note(const std::string& text) { script_->calls.push_back(text); }
  // Counts references to the wrapper alone; Wine's object is not told, and the wrapper keeps its
  // single reference there until the end.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++*references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because no member may be read once the object has deleted itself, and the
    // count is still needed for the return value.
    const int32_t left = --*references_;
    // Wine's Release returns the count that remains, so left_ becomes 0 if the wrapper held the
    // last reference and stays above 0 if something else still holds the object.
    if (left == 0) {
      *left_ = static_cast<int32_t>(wrapped_->Release());
      // Called before the delete, because a virtual call from the base destructor would no longer
      // reach the derived class.
      Gone();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

 protected:
  virtual void Gone() {}
  // Answers the wrapper's own interface and IUnknown with the wrapper, so calls through the
  // returned pointer are still recorded and the object keeps one COM identity. Any other interface
  // comes straight from Wine: calls through it bypass the script, and its references count on
  // Wine's object.
  HRESULT QueryOwn(REFIID riid, REFIID own, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, own) || IsEqualGUID(riid, IID_IUnknown)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return wrapped_->QueryInterface(riid, object);
  }
  Interface* wrapped_;
  D3D11CallScript* script_;

 private:
  int32_t* references_;
  int32_t* left_;
};

// The attribute has the compiler check the arguments against the format, as it does for printf. It
// sits on a separate declaration because GCC rejects it after the declarator of a definition.
std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
  // vsnprintf writes at most 255 characters and the terminator, so a longer entry is cut short
  // instead of running past the buffer.
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

// The methods written out here note the call first and then forward it with unchanged arguments,
// so the entry exists whatever Wine makes of the call. Objects appear as "object" or "null" rather
// than as addresses, which keeps the entries equal from run to run.
class RecordingContext final : public Recording<ID3D11DeviceContext> {
 public:
  using Recording::Recording;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return QueryOwn(riid, IID_ID3D11DeviceContext, object);
  }
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT mask) override {
    // The mask is written in hexadecimal, so a full mask with a state reads
    // "OMSetBlendState(object,ffffffff)". The blend factor is forwarded but not recorded.
    Note(Text("OMSetBlendState(%s,%x)", state != nullptr ? "object" : "null", mask));
    wrapped_->OMSetBlendState(state, factor, mask);
  }
  void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT reference) override {
    Note(Text("OMSetDepthStencilState(%s,%u)", state != nullptr ? "object" : "null", reference));
    wrapped_->OMSetDepthStencilState(state, reference);
  }
  void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* state) override {
    Note(Text("RSSetState(%s)", state != nullptr ? "object" : "null"));
    wrapped_->RSSetState(state);
  }
  void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override {
    // Only a single viewport is spelled out; a null pointer or another count leaves the bare name.
    // %g drops trailing zeros, so a 640 by 480 viewport at the origin with depth 0 to 1 reads
    // "RSSetViewports(0,0,640,480,0,1)".
    if (count == 1 && viewports != nullptr)
      Note(Text("RSSetViewports(%g,%g,%g,%g,%g,%g)", viewports->TopLeftX, viewports->TopLeftY, viewports->Width,
                viewports->Height, viewports->MinDepth, viewports->MaxDepth));
    else
      Note("RSSetViewports");
    wrapped_->RSSetViewports(count, viewports);
  }
  void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D11_RECT* rects) override {
    // Same rule as for viewports. The casts make the arguments fit %ld whatever integer type LONG
    // is on the platform.
    if (count == 1 && rects != nullptr)
      Note(Text("RSSetScissorRects(%ld,%ld,%ld,%ld)", static_cast<long>(rects->left), static_cast<long>(rects->top),
                static_cast<long>(rects->right), static_cast<long>(rects->bottom)));
    else
      Note("RSSetScissorRects");
    wrapped_->RSSetScissorRects(count, rects);
  }
  void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) override {
    Note(Text("ClearRenderTargetView(%g,%g,%g,%g)", colour[0], colour[1], colour[2], colour[3]));
    wrapped_->ClearRenderTargetView(view, colour);
  }
  void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                               UINT8 stencil) override {
    // The flags are the sum of the D3D11_CLEAR bits: clearing depth (1) and stencil (2) to 1 and 0
    // reads "ClearDepthStencilView(3,1,0)".
    Note(Text("ClearDepthStencilView(%u,%g,%u)", flags, depth, static_cast<unsigned>(stencil)));
    wrapped_->ClearDepthStencilView(view, flags, depth, stencil);
  }
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                            ID3D11DepthStencilView* depth) override {
    // Only the count of colour views is noted, so one null view and one real view give the same
    // entry.
    Note(Text("OMSetRenderTargets(%u,%s)", count, depth != nullptr ? "depth" : "no depth"));
    wrapped_->OMSetRenderTargets(count, views, depth);
  }
  // The draws' constant buffers, uploads, topology and draws, by slot and
  // count.
#define ORRERY_RECORD_CONSTANT_BUFFERS(Stage)                                                           \
  void STDMETHODCALLTYPE Stage##SetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) override { \
    Note(Text(#Stage "SetConstantBuffers(%u,%u)", slot, count));                                       \
    wrapped_->Stage##SetConstantBuffers(slot, count, buffers);                                          \
  }
  // The macro turns the stage into both the method name and the text: for VS, slot 1 and count 2
  // give "VSSetConstantBuffers(1,2)".
  ORRERY_RECORD_CONSTANT_BUFFERS(VS)
  ORRERY_RECORD_CONSTANT_BUFFERS(PS)
  ORRERY_RECORD_CONSTANT_BUFFERS(GS)
  ORRERY_RECORD_CONSTANT_BUFFERS(HS)
  ORRERY_RECORD_CONSTANT_BUFFERS(DS)
#undef ORRERY_RECORD_CONSTANT_BUFFERS
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                           const void* data, UINT rowPitch, UINT depthPitch) override {
    Note(Text("UpdateSubresource(%u)", rowPitch));
    wrapped_->UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
  }
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override {
    Note(Text("IASetPrimitiveTopology(%u)", static_cast<unsigned>(topology)));
    wrapped_->IASetPrimitiveTopology(topology);
  }
  void STDMETHODCALLTYPE DrawIndexed(UINT count, UINT start, INT base) override {
    Note(Text("DrawIndexed(%u,%u,%d)", count, start, base));
    wrapped_->DrawIndexed(count, start, base);
  }
  // The geometry draws: maps by kind (discard, no-overwrite, write), draws
  // by their counts, the index and vertex buffers by their offsets and
  // strides, the layout set or cleared.
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP kind, UINT flags,
                                D3D11_MAPPED_SUBRESOURCE* mapped) override {
    // The two kinds that read, D3D11_MAP_READ and D3D11_MAP_READ_WRITE, come out as "other". The
    // entry is made before Wine answers, so a failed map is listed too.
    const char* name = kind == D3D11_MAP_WRITE_DISCARD        ? "discard"
                       : kind == D3D11_MAP_WRITE_NO_OVERWRITE ? "no-overwrite"
                       : kind == D3D11_MAP_WRITE              ? "write"
                                                              : "other";
    Note(Text("Map(%s)", name));
    return wrapped_->Map(resource, subresource, kind, flags, mapped);
  }
  void STDMETHODCALLTYPE Draw(UINT count, UINT start) override {
    Note(Text("Draw(%u,%u)", count, start));
    wrapped_->Draw(count, start);
  }
  void STDMETHODCALLTYPE DrawInstanced(UINT count, UINT instances, UINT start, UINT firstInstance) override {
    Note(Text("DrawInstanced(%u,%u,%u,%u)", count, instances, start, firstInstance));
    wrapped_->DrawInstanced(count, instances, start, firstInstance);
  }
  void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override {
    Note(Text("IASetIndexBuffer(%s,%u,%u)", buffer != nullptr ? "object" : "null", static_cast<unsigned>(format),
              offset));
    wrapped_->IASetIndexBuffer(buffer, format, offset);
  }
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* layout) override {
    Note(layout != nullptr ? "IASetInputLayout(object)" : "IASetInputLayout(null)");
    wrapped_->IASetInputLayout(layout);
  }
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                            const UINT* offsets) override {
    // The first elements may be read only when both arrays are there. One buffer in slot 0 with
    // stride 20 gives "IASetVertexBuffers(0,object,20)"; every other case gives just slot and
    // count. Offsets are left out of both forms.
    if (count == 1 && buffers != nullptr && strides != nullptr)
      Note(Text("IASetVertexBuffers(%u,%s,%u)", slot, buffers[0] != nullptr ? "object" : "null", strides[0]));
    else
      Note(Text("IASetVertexBuffers(%u,%u)", slot, count));
    wrapped_->IASetVertexBuffers(slot, count, buffers, strides, offsets);
  }
  void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views,
                                                                   ID3D11DepthStencilView* depth, UINT firstWrite,
                                                                   UINT writeCount,
                                                                   ID3D11UnorderedAccessView* const* writeViews,
                                                                   const UINT* initialCounts) override {
    UINT present = 0;
    // Counts the views that are really set, since writeCount includes null entries: two slots
    // holding a view and a null give present 1. The limit of 8 bounds the walk when writeCount is
    // a huge marker such as D3D11_KEEP_UNORDERED_ACCESS_VIEWS.
    for (UINT i = 0; writeViews != nullptr && i < writeCount && i < 8; ++i) present += writeViews[i] != nullptr ? 1 : 0;
    Note(Text("OMSetRenderTargetsAndUnorderedAccessViews(%u,%s,%u,%u,%u)", count, depth != nullptr ? "depth" : "no depth",
              firstWrite, writeCount, present));
    wrapped_->OMSetRenderTargetsAndUnorderedAccessViews(count, views, depth, firstWrite, writeCount, writeViews,
                                                        initialCounts);
  }
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const* c, UINT n) override {
    Note(s == nullptr ? "VSSetShader(null)" : "VSSetShader(object)");
    wrapped_->VSSetShader(s, c, n);
  }
  void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const* c, UINT n) override {
    Note(s == nullptr ? "PSSetShader(null)" : "PSSetShader(object)");
    wrapped_->PSSetShader(s, c, n);
  }
  void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const* c, UINT n) override {
    Note(s == nullptr ? "GSSetShader(null)" : "GSSetShader(object)");
    wrapped_->GSSetShader(s, c, n);
  }
  void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* s, ID3D11ClassInstance* const* c, UINT n) override {
    Note(s == nullptr ? "HSSetShader(null)" : "HSSetShader(object)");
    wrapped_->HSSetShader(s, c, n);
  }
  void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* s, ID3D11ClassInstance* const* c, UINT n) override {
    Note(s == nullptr ? "DSSetShader(null)" : "DSSetShader(object)");
    wrapped_->DSSetShader(s, c, n);
  }
#include "gfx/d3d/d3d11/win32/RecordingD3D11ContextMethods.inc"
};

// The creations that have a queue in the script share one pattern: note the call, return a
// scripted result if one is waiting, otherwise forward. The entry comes first, so scripted
// failures count as attempts in the list as well.
class RecordingDevice final : public Recording<ID3D11Device> {
 public:
  using Recording::Recording;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return QueryOwn(riid, IID_ID3D11Device, object);
  }
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override {
    Note("CreateBlendState");
    HRESULT result;
    if (TakeScripted(script_->createBlendStateResults, &result)) {
      // Nulled for any scripted result, a success code included, because no object was created and
      // the caller must not go on with a stale pointer.
      if (state != nullptr) *state = nullptr;
      return result;
    }
    return wrapped_->CreateBlendState(desc, state);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                                    ID3D11DepthStencilState** state) override {
    Note("CreateDepthStencilState");
    HRESULT result;
    if (TakeScripted(script_->createDepthStencilStateResults, &result)) {
      if (state != nullptr) *state = nullptr;
      return result;
    }
    return wrapped_->CreateDepthStencilState(desc, state);
  }
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                                  ID3D11RasterizerState** state) override {
    Note("CreateRasterizerState");
    HRESULT result;
    if (TakeScripted(script_->createRasterizerStateResults, &result)) {
      if (state != nullptr) *state = nullptr;
      return result;
    }
    return wrapped_->CreateRasterizerState(desc, state);
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                   ID3D11RenderTargetView** view) override {
    // A view made without a description leaves the bare name. With DXGI_FORMAT_R8G8B8A8_UNORM (28)
    // and a plain 2D texture view (4) the entry is "CreateRenderTargetView(28,4)".
    Note(desc != nullptr ? Text("CreateRenderTargetView(%u,%u)", static_cast<unsigned>(desc->Format),
                                static_cast<unsigned>(desc->ViewDimension))
                         : std::string("CreateRenderTargetView"));
    HRESULT result;
    if (TakeScripted(script_->createRenderTargetViewResults, &result)) {
      if (view != nullptr) *view = nullptr;
      return result;
    }
    return wrapped_->CreateRenderTargetView(resource, desc, view);
  }
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT count, UINT* levels) override {
    Note(Text("CheckMultisampleQualityLevels(%u,%u)", static_cast<unsigned>(format), count));
    // With scripting on, Wine is not asked. The bit number is the sample count itself: mask 0x12
    // has bits 1 and 4 set, so counts 1 and 4 get one level and count 2 gets none. Counts of 32
    // and more are turned away before the shift, which would be undefined for them.
    if (!script_->scriptMultisample) return wrapped_->CheckMultisampleQualityLevels(format, count, levels);
    *levels = count < 32 && (script_->multisampleMask & (1u << count)) != 0 ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                              const void* bytecode, SIZE_T length,
                                              ID3D11InputLayout** layout) override {
    Note(Text("CreateInputLayout(%u)", count));
    return wrapped_->CreateInputLayout(elements, count, bytecode, length, layout);
  }
#include "gfx/d3d/d3d11/win32/RecordingD3D11DeviceMethods.inc"
};

class RecordingSwapChain final : public Recording<IDXGISwapChain> {
 public:
  // Registers the wrapper in the script as the newest swap chain and as a live one; Gone undoes
  // both on the last release.
  RecordingSwapChain(IDXGISwapChain* wrapped, D3D11CallScript* script)
      : Recording(wrapped, script, &script->swapChainReferences, &script->swapChainLeft) {
    ++script->liveSwapChains;
    script->swapChain = this;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return QueryOwn(riid, IID_IDXGISwapChain, object);
  }
  HRESULT STDMETHODCALLTYPE Present(UINT interval, UINT flags) override {
    Note(Text("Present(%u,%u)", interval, flags));
    return wrapped_->Present(interval, flags);
  }
  HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* mode) override {
    // Only the numerator of the refresh rate is kept, so 60/1 and 60/2 both read as 60.
    Note(Text("ResizeTarget(%u,%u,%u)", mode->Width, mode->Height, mode->RefreshRate.Numerator));
    return wrapped_->ResizeTarget(mode);
  }
  HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullScreen, IDXGIOutput* output) override {
    // BOOL is an integer, so any nonzero value is brought down to 1 to keep the entry uniform.
    Note(Text("SetFullscreenState(%d)", fullScreen ? 1 : 0));
    return wrapped_->SetFullscreenState(fullScreen, output);
  }
  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                          UINT flags) override {
    Note(Text("ResizeBuffers(%u,%u,%u,%u,%u)", count, width, height, static_cast<unsigned>(format), flags));
    return wrapped_->ResizeBuffers(count, width, height, format, flags);
  }
#include "gfx/d3d/d3d11/win32/RecordingDxgiSwapChainMethods.inc"

 protected:
  void Gone() override {
    --script_->liveSwapChains;
    // Cleared only if it still points here, so releasing an older swap chain does not wipe the
    // pointer to a newer one.
    if (script_->swapChain == this) script_->swapChain = nullptr;
  }
};

class RecordingFactory final : public Recording<IDXGIFactory> {
 public:
  // The device wrapper is borrowed without adding a reference, so the factory does not disturb the
  // device count that a test checks.
  RecordingFactory(IDXGIFactory* wrapped, D3D11CallScript* script, RecordingDevice* device)
      : Recording(wrapped, script, &script->factoryReferences, &script->factoryLeft), device_(device) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return QueryOwn(riid, IID_IDXGIFactory, object);
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc,
                                            IDXGISwapChain** swapChain) override {
    // Usage is hexadecimal and the rest decimal. A windowed 640 by 480 chain in format 28 with one
    // sample, render target usage (0x20), two buffers, the discard effect and no flags reads
    // "CreateSwapChain(640,480,28,1,20,2,1,0,0)".
    Note(Text("CreateSwapChain(%u,%u,%u,%u,%x,%u,%d,%u,%u)", desc->BufferDesc.Width, desc->BufferDesc.Height,
              static_cast<unsigned>(desc->BufferDesc.Format), desc->SampleDesc.Count, desc->BufferUsage,
              desc->BufferCount, desc->Windowed ? 1 : 0, static_cast<unsigned>(desc->SwapEffect), desc->Flags));
    HRESULT result;
    // Returning here builds no wrapper, so liveSwapChains and swapChain stay as they were.
    if (TakeScripted(script_->createSwapChainResults, &result)) {
      if (swapChain != nullptr) *swapChain = nullptr;
      return result;
    }
    // Wine is handed its own device, never the wrapper.
    IUnknown* real = device == static_cast<IUnknown*>(device_) ? static_cast<IUnknown*>(device_->Wrapped()) : device;
    IDXGISwapChain* made = nullptr;
    result = wrapped_->CreateSwapChain(real, desc, &made);
    // The new wrapper takes over the reference Wine just returned. When Wine fails nothing is
    // wrapped, and a null made is passed on as it is.
    if (SUCCEEDED(result) && made != nullptr) made = new RecordingSwapChain(made, script_);
    *swapChain = made;
    return result;
  }
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT flags) override {
    Note(Text("MakeWindowAssociation(%u)", flags));
    return wrapped_->MakeWindowAssociation(window, flags);
  }
#include "gfx/d3d/d3d11/win32/RecordingDxgiFactoryMethods.inc"

 private:
  RecordingDevice* device_;
};

// Wrap has no parameter for the script, so it finds it here. Wrappers copy the pointer when they
// are built, and changing it later does not redirect them.
D3D11CallScript* gScript = nullptr;

// Replaces the three pointers in place, each wrapper taking over the reference its pointer stood
// for. The device comes first because the factory wrapper needs it to recognise the device later
// passed to CreateSwapChain. The casts to the interface types matter, since the pointers travel on
// as void* and have to be read back as those same types.
void Wrap(void** device, void** context, void** factory) {
  if (gScript == nullptr) return;
  RecordingDevice* wrappedDevice = new RecordingDevice(static_cast<ID3D11Device*>(*device), gScript,
                                                       &gScript->deviceReferences, &gScript->deviceLeft);
  *device = static_cast<ID3D11Device*>(wrappedDevice);
  *context = static_cast<ID3D11DeviceContext*>(new RecordingContext(
      static_cast<ID3D11DeviceContext*>(*context), gScript, &gScript->contextReferences, &gScript->contextLeft));
  *factory = static_cast<IDXGIFactory*>(new RecordingFactory(static_cast<IDXGIFactory*>(*factory), gScript,
                                                              wrappedDevice));
}

// "Draw(3,0)" gives "Draw". Without a parenthesis find returns npos and substr keeps the whole
// text, so bare entries work as well.
std::string NameOf(const std::string& call) { return call.substr(0, call.find('(')); }

}  // namespace

// Objects that are already wrapped are not affected, neither by another script nor by null; they
// go on writing to the script they were built with.
void RecordD3D11Calls(D3D11CallScript* script) {
  gScript = script;
  // The current seams are read, changed in one member and written back, so that seams a test has
  // set elsewhere survive.
  D3D11RuntimeSeams seams = GetD3D11RuntimeSeams();
  seams.wrap = script != nullptr ? &Wrap : nullptr;
  SetD3D11RuntimeSeams(seams);
}

// The first match is included in the result. If no call has that name, start runs to the end and
// the result is empty.
std::vector<std::string> D3D11CallsFrom(const std::vector<std::string>& calls, const std::string& from) {
  size_t start = 0;
  while (start < calls.size() && NameOf(calls[start]) != from) ++start;
  return start < calls.size() ? std::vector<std::string>(calls.begin() + static_cast<ptrdiff_t>(start), calls.end())
                              : std::vector<std::string>{};
}

// Names have to match in full, so "Draw" does not pick up "DrawIndexed". The kept calls stay in
// recorded order with their arguments, and repeated calls are all kept.
std::vector<std::string> D3D11CallsAmong(const std::vector<std::string>& calls, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& call : calls) {
    for (const std::string& name : names) {
      if (NameOf(call) == name) {
        kept.push_back(call);
        // Stops at the first match, so a name listed twice does not add the same call twice.
        break;
      }
    }
  }
  return kept;
}

}  // namespace orrery::test
