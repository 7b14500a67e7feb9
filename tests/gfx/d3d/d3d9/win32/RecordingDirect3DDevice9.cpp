/*
 * Logs calls made on a Direct3D 9 device and forwards them to the real one, unless the script
 * holds an answer for them. Scripted results wait in queues that lose one entry per call, and an
 * empty queue means the real device answers again. Event queries, and on request vertex and index
 * buffers, are handed out as wrappers that write to the same log, which keeps the order of calls
 * across objects. The script is shared by all these wrappers and must outlive them. Two helpers at
 * the end cut a log down to the part a test compares.
 */
#include "gfx/d3d/d3d9/win32/RecordingDirect3DDevice9.h"

#include <algorithm>
#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery::test {

namespace {

// Takes the next scripted result, or returns false and leaves the result unset. A queue of
// D3DERR_DEVICELOST and S_OK answers two calls, and the third reaches the real object. A queued
// S_OK also replaces the real call, so it reports success without any work being done.
bool TakeScripted(std::deque<int32_t>& queue, HRESULT* result) {
  if (queue.empty()) return false;
  *result = queue.front();
  queue.pop_front();
  return true;
}

// A vertex or index buffer between the device and Wine's, recording its
// locks ("VB.Lock(offset,size,flags)", "IB.Lock(...)"); the device wrapper
// hands Wine the wrapped buffer wherever a buffer is passed on.
template <typename Interface, typename Description>
class RecordingBuffer final : public Interface {
 public:
  // Takes over the reference to the wrapped buffer. The prefix is kept as a pointer, not copied,
  // so it must outlive the buffer, as a string literal does.
  RecordingBuffer(Interface* wrapped, Direct3DDevice9Script* script, const char* prefix)
      : wrapped_(wrapped), script_(script), prefix_(prefix) {}
  // Adds no reference: the pointer is meant for handing straight to the real device, not for
  // keeping or releasing.
  Interface* Wrapped() const { return wrapped_; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return wrapped_->QueryInterface(riid, object);
  }
  // Counts references to the wrapper alone. The wrapper holds a single reference to the real
  // buffer however high this count goes.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the member no longer exists after delete this.
    const ULONG left = --references_;
    if (left == 0) {
      wrapped_->Release();
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override { return wrapped_->GetDevice(device); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override {
    return wrapped_->SetPrivateData(guid, data, size, flags);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void* data, DWORD* size) override {
    return wrapped_->GetPrivateData(guid, data, size);
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID guid) override { return wrapped_->FreePrivateData(guid); }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override { return wrapped_->SetPriority(priority); }
  DWORD STDMETHODCALLTYPE GetPriority() override { return wrapped_->GetPriority(); }
  void STDMETHODCALLTYPE PreLoad() override { wrapped_->PreLoad(); }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return wrapped_->GetType(); }
  // Noted before forwarding, so a lock that fails is in the log too. The flags are decimal: a
  // discard lock (0x2000) of the first 256 bytes of a vertex buffer reads "VB.Lock(0,256,8192)".
  // Unlock leaves no entry.
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    char text[80];
    std::snprintf(text, sizeof(text), "%s.Lock(%u,%u,%lu)", prefix_, offset, size, static_cast<unsigned long>(flags));
    script_->calls.push_back(text);
    return wrapped_->Lock(offset, size, data, flags);
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return wrapped_->Unlock(); }
  HRESULT STDMETHODCALLTYPE GetDesc(Description* description) override { return wrapped_->GetDesc(description); }

 private:
  Interface* wrapped_;
  Direct3DDevice9Script* script_;
  const char* prefix_;
  // Starts at 1 for the caller that receives the new buffer.
  ULONG references_ = 1;
};
using RecordingVertexBuffer = RecordingBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using RecordingIndexBuffer = RecordingBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// Wraps an event query so that its issue, polling and release can be logged and scripted. It
// deletes itself on the last Release and so must be made with new.
class RecordingQuery final : public IDirect3DQuery9 {
 public:
  RecordingQuery(IDirect3DQuery9* wrapped, Direct3DDevice9Script* script) : wrapped_(wrapped), script_(script) {
    // Raised here and lowered on the last Release, so the count is back at its starting value once
    // every wrapped query has been let go.
    ++script_->liveQueries;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Hands out the wrapper, not the real query, so later calls stay in the log. Unlike on the
    // device, the AddRef here leaves no entry.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDirect3DQuery9)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Every Release is logged, not just the one that destroys the query; liveQueries tells whether
    // it is really gone.
    script_->calls.push_back("Query.Release");
    const ULONG left = --references_;
    if (left == 0) {
      wrapped_->Release();
      // Has to come before delete this, because the script pointer is itself a member.
      --script_->liveQueries;
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override { return wrapped_->GetDevice(device); }
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return wrapped_->GetType(); }
  DWORD STDMETHODCALLTYPE GetDataSize() override { return wrapped_->GetDataSize(); }
  HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override {
    script_->calls.push_back("Query.Issue");
    HRESULT result;
    // With a scripted result the real query is not issued, so a success queued here doesn't start
    // any work on the device.
    if (TakeScripted(script_->issueResults, &result)) return result;
    return wrapped_->Issue(flags);
  }
  HRESULT STDMETHODCALLTYPE GetData(void* data, DWORD size, DWORD flags) override {
    script_->calls.push_back("Query.GetData");
    // S_FALSE is Direct3D's "not finished yet". The data buffer stays unwritten, and a caller that
    // polls without a limit of its own would wait for as long as the flag is set.
    if (script_->queriesNeverFinish) return S_FALSE;
    return wrapped_->GetData(data, size, flags);
  }

 private:
  IDirect3DQuery9* wrapped_;
  Direct3DDevice9Script* script_;
  ULONG references_ = 1;
};

// Sits in front of the real device. The recording methods shown here share one pattern: note the
// call first, then look for a scripted answer where there is one, then forward. A call is
// therefore logged whether it succeeds, fails or is answered by the script.
class RecordingDirect3DDevice9 final : public IDirect3DDevice9 {
 public:
  RecordingDirect3DDevice9(IDirect3DDevice9* wrapped, Direct3DDevice9Script* script)
      : wrapped_(wrapped), script_(script) {
    // The script's lifetime fields restart for this device, so a script can serve one live device
    // wrapper at a time.
    script_->references = 1;
    // -1 marks "not released yet". A real count is stored on the last Release and can't normally
    // be mistaken for it.
    script_->wrappedReferencesLeft = -1;
    // Lets a test find the wrapper through the script. It is cleared on the last Release, so null
    // there means no wrapper is alive.
    script_->wrapper = static_cast<IDirect3DDevice9*>(this);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    Note("QueryInterface");
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDirect3DDevice9)) {
      *object = this;
      // Logged in its own right, so a successful query adds two entries.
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
    const int32_t left = --script_->references;
    if (left == 0) {
      // The count the real device returns shows whether something still holds on to it: 0 means
      // the device is gone, 2 that two references remain elsewhere.
      script_->wrappedReferencesLeft = static_cast<int32_t>(wrapped_->Release());
      // Must be cleared before delete this, both to avoid leaving a dangling pointer in the script
      // and because script_ is a member.
      script_->wrapper = nullptr;
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override {
    Note("TestCooperativeLevel");
    HRESULT result;
    // Lets a test play a device through loss and recovery, one result per poll, while the real
    // device stays healthy.
    if (TakeScripted(script_->cooperativeLevelResults, &result)) return result;
    return wrapped_->TestCooperativeLevel();
  }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** direct3d) override {
    Note("GetDirect3D");
    return wrapped_->GetDirect3D(direct3d);
  }
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* parameters) override {
    char text[64];
    // The size is read before forwarding because Reset may fill in a zero size for a windowed
    // device, and the log should show what was asked for. Null parameters read "Reset(0,0)", the
    // same as a zero size.
    std::snprintf(text, sizeof(text), "Reset(%u,%u)", parameters != nullptr ? parameters->BackBufferWidth : 0u,
                  parameters != nullptr ? parameters->BackBufferHeight : 0u);
    Note(text);
    HRESULT result;
    // A scripted answer skips the real reset, so the device keeps its state and the parameters
    // stay as the caller left them.
    if (TakeScripted(script_->resetResults, &result)) return result;
    return wrapped_->Reset(parameters);
  }
  HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* destination, HWND window,
                                    const RGNDATA* dirty) override {
    Note("Present");
    HRESULT result;
    // With a scripted result nothing is presented, even if that result is a success.
    if (TakeScripted(script_->presentResults, &result)) return result;
    return wrapped_->Present(source, destination, window, dirty);
  }
  HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                                  DWORD stencil) override {
    char text[64];
    // The flags are plain hex and the colour is padded to eight digits: clearing target and depth
    // (1 + 2) to opaque black gives "Clear(3,ff000000)". Rectangles, depth and stencil values are
    // not logged.
    std::snprintf(text, sizeof(text), "Clear(%lx,%08lx)", static_cast<unsigned long>(flags),
                  static_cast<unsigned long>(colour));
    Note(text);
    return wrapped_->Clear(count, rects, flags, colour, z, stencil);
  }
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override {
    char text[48];
    std::snprintf(text, sizeof(text), "CreateQuery(%d)", static_cast<int>(type));
    Note(text);
    // Other query types go to the real device and come back unwrapped, so they neither log nor
    // count as live queries. A null out pointer is how Direct3D is asked whether a type is
    // supported; there is nothing to wrap then.
    if (type != D3DQUERYTYPE_EVENT || query == nullptr) return wrapped_->CreateQuery(type, query);
    HRESULT result;
    if (TakeScripted(script_->createEventQueryResults, &result)) {
      *query = nullptr;
      return result;
    }
    // The real query goes into a local first, so the caller's pointer holds either a wrapper or
    // null. The wrapper takes over the local's reference.
    IDirect3DQuery9* made = nullptr;
    result = wrapped_->CreateQuery(type, &made);
    *query = SUCCEEDED(result) && made != nullptr ? new RecordingQuery(made, script_) : nullptr;
    return result;
  }

  // Calls recorded with their arguments, for the state and draw tests.
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    // States are logged as raw enum numbers: switching depth buffering on (D3DRS_ZENABLE is 7)
    // reads "SetRenderState(7,1)".
    char text[64];
    std::snprintf(text, sizeof(text), "SetRenderState(%d,%lu)", static_cast<int>(state),
                  static_cast<unsigned long>(value));
    Note(text);
    return wrapped_->SetRenderState(state, value);
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* viewport) override {
    char text[96];
    // Null needs its own text because the fields can't be read; it is still forwarded for the real
    // device to judge. %g drops trailing zeros, so a full 640x480 viewport reads
    // "SetViewport(0,0,640,480,0,1)".
    if (viewport != nullptr)
      std::snprintf(text, sizeof(text), "SetViewport(%lu,%lu,%lu,%lu,%g,%g)", static_cast<unsigned long>(viewport->X),
                    static_cast<unsigned long>(viewport->Y), static_cast<unsigned long>(viewport->Width),
                    static_cast<unsigned long>(viewport->Height), static_cast<double>(viewport->MinZ),
                    static_cast<double>(viewport->MaxZ));
    else
      std::snprintf(text, sizeof(text), "SetViewport(null)");
    Note(text);
    return wrapped_->SetViewport(viewport);
  }
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* rect) override {
    char text[96];
    // The last two numbers are the right and bottom edges, not a size: a 100x50 area at 10,20
    // reads "SetScissorRect(10,20,110,70)".
    if (rect != nullptr)
      std::snprintf(text, sizeof(text), "SetScissorRect(%ld,%ld,%ld,%ld)", static_cast<long>(rect->left),
                    static_cast<long>(rect->top), static_cast<long>(rect->right), static_cast<long>(rect->bottom));
    else
      std::snprintf(text, sizeof(text), "SetScissorRect(null)");
    Note(text);
    return wrapped_->SetScissorRect(rect);
  }
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
    char text[48];
    // Names just the transform slot, such as "SetTransform(2)" for the view; a change of matrix
    // values can't be seen in the log.
    std::snprintf(text, sizeof(text), "SetTransform(%d)", static_cast<int>(state));
    Note(text);
    return wrapped_->SetTransform(state, matrix);
  }
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL software) override {
    // Any non-zero BOOL is logged as 1, which keeps comparisons stable, while the caller's own
    // value is forwarded.
    Note(software ? "SetSoftwareVertexProcessing(1)" : "SetSoftwareVertexProcessing(0)");
    return wrapped_->SetSoftwareVertexProcessing(software);
  }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override {
    char text[48];
    std::snprintf(text, sizeof(text), "LightEnable(%lu,%d)", static_cast<unsigned long>(index), enable ? 1 : 0);
    Note(text);
    return wrapped_->LightEnable(index, enable);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT first, const float* values, UINT count) override {
    char text[64];
    // Both numbers count registers of four floats: "SetVertexShaderConstantF(4,2)" covers c4 and
    // c5, eight floats in all. The values themselves are not logged.
    std::snprintf(text, sizeof(text), "SetVertexShaderConstantF(%u,%u)", first, count);
    Note(text);
    return wrapped_->SetVertexShaderConstantF(first, values, count);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT first, const float* values, UINT count) override {
    char text[64];
    std::snprintf(text, sizeof(text), "SetPixelShaderConstantF(%u,%u)", first, count);
    Note(text);
    return wrapped_->SetPixelShaderConstantF(first, values, count);
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    char text[64];
    // Stage, state and value in that order: modulating colour on stage 0 reads
    // "SetTextureStageState(0,1,4)".
    std::snprintf(text, sizeof(text), "SetTextureStageState(%lu,%d,%lu)", static_cast<unsigned long>(stage),
                  static_cast<int>(type), static_cast<unsigned long>(value));
    Note(text);
    return wrapped_->SetTextureStageState(stage, type, value);
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
    char text[64];
    // The last number counts primitives, not vertices: "DrawPrimitive(4,0,2)" is a triangle list
    // of two triangles, six vertices.
    std::snprintf(text, sizeof(text), "DrawPrimitive(%d,%u,%u)", static_cast<int>(type), start, count);
    Note(text);
    return wrapped_->DrawPrimitive(type, start, count);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minVertex,
                                                 UINT vertices, UINT startIndex, UINT count) override {
    char text[96];
    // The base vertex is signed and can be negative, so it is printed with %d, unlike the unsigned
    // counts after it.
    std::snprintf(text, sizeof(text), "DrawIndexedPrimitive(%d,%d,%u,%u,%u,%u)", static_cast<int>(type), baseVertex,
                  minVertex, vertices, startIndex, count);
    Note(text);
    return wrapped_->DrawIndexedPrimitive(type, baseVertex, minVertex, vertices, startIndex, count);
  }
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                            UINT stride) override {
    char text[64];
    // Writes "vb" or "null" in place of the address, which would differ from run to run and make
    // logs impossible to compare.
    std::snprintf(text, sizeof(text), "SetStreamSource(%u,%s,%u,%u)", stream, buffer != nullptr ? "vb" : "null",
                  offset, stride);
    Note(text);
    // The cast holds only for buffers that CreateVertexBuffer wrapped. So recordBufferLocks must
    // not change between creating a buffer and binding it, and no unwrapped buffer may be passed
    // while it is set.
    if (script_->recordBufferLocks && buffer != nullptr)
      buffer = static_cast<RecordingVertexBuffer*>(buffer)->Wrapped();
    return wrapped_->SetStreamSource(stream, buffer, offset, stride);
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer9** buffer, HANDLE* shared) override {
    char text[80];
    // The vertex format code is left out: a 1024-byte dynamic write-only buffer (0x200 + 0x8 =
    // 520) in the default pool (0) reads "CreateVertexBuffer(1024,520,0)".
    std::snprintf(text, sizeof(text), "CreateVertexBuffer(%u,%lu,%d)", length, static_cast<unsigned long>(usage),
                  static_cast<int>(pool));
    Note(text);
    HRESULT result;
    // A scripted failure creates nothing and nulls the out pointer, so the caller can't go on with
    // a stale buffer.
    if (TakeScripted(script_->createVertexBufferResults, &result)) {
      if (buffer != nullptr) *buffer = nullptr;
      return result;
    }
    result = wrapped_->CreateVertexBuffer(length, usage, fvf, pool, buffer, shared);
    // Wrapped only after a real success. The wrapper inherits the reference the real call
    // returned, and the caller's pointer is replaced so that its locks pass through the log.
    if (SUCCEEDED(result) && script_->recordBufferLocks && buffer != nullptr && *buffer != nullptr)
      *buffer = new RecordingVertexBuffer(*buffer, script_, "VB");
    return result;
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer9** buffer, HANDLE* shared) override {
    char text[80];
    std::snprintf(text, sizeof(text), "CreateIndexBuffer(%u,%lu,%d)", length, static_cast<unsigned long>(usage),
                  static_cast<int>(pool));
    Note(text);
    HRESULT result;
    // Index buffers have a result queue of their own, so a test can let the vertex buffer succeed
    // and the index buffer fail.
    if (TakeScripted(script_->createIndexBufferResults, &result)) {
      if (buffer != nullptr) *buffer = nullptr;
      return result;
    }
    result = wrapped_->CreateIndexBuffer(length, usage, format, pool, buffer, shared);
    // The same exchange as for vertex buffers; the "IB" prefix tells the two kinds of lock apart
    // in the log.
    if (SUCCEEDED(result) && script_->recordBufferLocks && buffer != nullptr && *buffer != nullptr)
      *buffer = new RecordingIndexBuffer(*buffer, script_, "IB");
    return result;
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data,
                                            UINT stride) override {
    char text[64];
    std::snprintf(text, sizeof(text), "DrawPrimitiveUP(%d,%u,%u)", static_cast<int>(type), count, stride);
    Note(text);
    return wrapped_->DrawPrimitiveUP(type, count, data, stride);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertices, UINT count,
                                                   const void* indices, D3DFORMAT format, const void* data,
                                                   UINT stride) override {
    char text[96];
    // Both data pointers are left out of the text; the 16-bit indices are kept separately below.
    std::snprintf(text, sizeof(text), "DrawIndexedPrimitiveUP(%d,%u,%u,%u,%d,%u)", static_cast<int>(type), minIndex,
                  vertices, count, static_cast<int>(format), stride);
    Note(text);
    // Cleared on every call, so the list belongs to the latest draw and is empty when that draw
    // had no 16-bit indices.
    script_->lastUserIndices.clear();
    // Copies three indices per primitive, the triangle-list layout: a count of 2 reads six, so the
    // caller's array must hold that many. The copy is needed because the caller's memory need not
    // last beyond the call.
    if (indices != nullptr && format == D3DFMT_INDEX16)
      script_->lastUserIndices.assign(static_cast<const uint16_t*>(indices),
                                      static_cast<const uint16_t*>(indices) + 3 * count);
    return wrapped_->DrawIndexedPrimitiveUP(type, minIndex, vertices, count, indices, format, data, stride);
  }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* buffer) override {
    Note("SetIndices");
    // The same rule as in SetStreamSource: while recording is on, the buffer must be one this
    // device wrapped. The real device has to get its own object, since it can't work with the
    // wrapper.
    if (script_->recordBufferLocks && buffer != nullptr) buffer = static_cast<RecordingIndexBuffer*>(buffer)->Wrapped();
    return wrapped_->SetIndices(buffer);
  }

  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** shader) override {
    Note("CreateVertexShader");
    HRESULT result;
    // A scripted result means the byte code never reaches the real device, so a refused shader can
    // be acted out with code that is valid.
    if (TakeScripted(script_->createVertexShaderResults, &result)) {
      if (shader != nullptr) *shader = nullptr;
      return result;
    }
    return wrapped_->CreateVertexShader(code, shader);
  }

  HRESULT STDMETHODCALLTYPE SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override {
    char text[48];
    // Tells binding from unbinding, but not which texture was bound.
    std::snprintf(text, sizeof(text), "SetTexture(%lu,%s)", static_cast<unsigned long>(sampler),
                  texture != nullptr ? "texture" : "null");
    Note(text);
    return wrapped_->SetTexture(sampler, texture);
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    char text[64];
    // Raw numbers again: linear magnification on sampler 0 reads "SetSamplerState(0,5,2)".
    std::snprintf(text, sizeof(text), "SetSamplerState(%lu,%d,%lu)", static_cast<unsigned long>(sampler),
                  static_cast<int>(type), static_cast<unsigned long>(value));
    Note(text);
    return wrapped_->SetSamplerState(sampler, type, value);
  }

  // The target calls (their arguments only when the script asks).
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) override {
    char text[96];
    // Formats are decimal, so a FOURCC format shows as a large number. A one-level 256x256
    // A8R8G8B8 (21) render target in the default pool reads "CreateTexture(256,256,1,1,21,0)" when
    // arguments are recorded.
    std::snprintf(text, sizeof(text), "CreateTexture(%u,%u,%u,%lu,%lu,%d)", width, height, levels,
                  static_cast<unsigned long>(usage), static_cast<unsigned long>(format), static_cast<int>(pool));
    NoteTarget("CreateTexture", text);
    HRESULT result;
    // The queue is used up by textures of every usage, so a test that wants one certain texture to
    // fail must queue results for those created before it.
    if (TakeScripted(script_->createTextureResults, &result)) {
      if (texture != nullptr) *texture = nullptr;
      return result;
    }
    return wrapped_->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
  }
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DCubeTexture9** texture, HANDLE* shared) override {
    char text[96];
    std::snprintf(text, sizeof(text), "CreateCubeTexture(%u,%u,%lu,%lu,%d)", edge, levels,
                  static_cast<unsigned long>(usage), static_cast<unsigned long>(format), static_cast<int>(pool));
    NoteTarget("CreateCubeTexture", text);
    return wrapped_->CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                               D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL lockable,
                                               IDirect3DSurface9** surface, HANDLE* shared) override {
    char text[96];
    // Quality and lockable are not part of the text, so two targets that differ only there look
    // the same in the log.
    std::snprintf(text, sizeof(text), "CreateRenderTarget(%u,%u,%lu,%d)", width, height,
                  static_cast<unsigned long>(format), static_cast<int>(samples));
    NoteTarget("CreateRenderTarget", text);
    return wrapped_->CreateRenderTarget(width, height, format, samples, quality, lockable, surface, shared);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                      D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard,
                                                      IDirect3DSurface9** surface, HANDLE* shared) override {
    char text[96];
    std::snprintf(text, sizeof(text), "CreateDepthStencilSurface(%u,%u,%lu,%d)", width, height,
                  static_cast<unsigned long>(format), static_cast<int>(samples));
    NoteTarget("CreateDepthStencilSurface", text);
    return wrapped_->CreateDepthStencilSurface(width, height, format, samples, quality, discard, surface, shared);
  }
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD slot, IDirect3DSurface9* surface) override {
    char text[64];
    std::snprintf(text, sizeof(text), "SetRenderTarget(%lu,%s)", static_cast<unsigned long>(slot),
                  surface != nullptr ? "surface" : "null");
    NoteTarget("SetRenderTarget", text);
    return wrapped_->SetRenderTarget(slot, surface);
  }
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* surface) override {
    NoteTarget("SetDepthStencilSurface",
               surface != nullptr ? "SetDepthStencilSurface(surface)" : "SetDepthStencilSurface(null)");
    return wrapped_->SetDepthStencilSurface(surface);
  }
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                        IDirect3DSurface9* destination, const RECT* destinationRect,
                                        D3DTEXTUREFILTERTYPE filter) override {
    char text[128];
    // "all" stands for a null rectangle, which means the whole surface. Each array just fits its
    // longest text: four numbers of up to 11 characters and three commas make 47, plus the closing
    // null.
    char from[48] = "all", to[48] = "all";
    if (sourceRect != nullptr)
      std::snprintf(from, sizeof(from), "%ld,%ld,%ld,%ld", static_cast<long>(sourceRect->left),
                    static_cast<long>(sourceRect->top), static_cast<long>(sourceRect->right),
                    static_cast<long>(sourceRect->bottom));
    if (destinationRect != nullptr)
      std::snprintf(to, sizeof(to), "%ld,%ld,%ld,%ld", static_cast<long>(destinationRect->left),
                    static_cast<long>(destinationRect->top), static_cast<long>(destinationRect->right),
                    static_cast<long>(destinationRect->bottom));
    // A given rectangle adds its own commas: the whole source into a 320x240 corner with linear
    // filtering reads "StretchRect(all,0,0,320,240,2)".
    std::snprintf(text, sizeof(text), "StretchRect(%s,%s,%d)", from, to, static_cast<int>(filter));
    NoteTarget("StretchRect", text);
    return wrapped_->StretchRect(source, sourceRect, destination, destinationRect, filter);
  }

#include "gfx/d3d/d3d9/win32/RecordingDirect3DDevice9Methods.inc"

 private:
  void Note(const char* call) { script_->calls.push_back(call); }
  // Picks the bare name or the full text by the script's flag, so tests concerned with order alone
  // need not spell out sizes and formats. The flag is read on each call and can be switched midway
  // through a log.
  void NoteTarget(const char* name, const char* withArguments) {
    script_->calls.push_back(script_->recordTargetArguments ? withArguments : name);
  }

  // The real device's reference, owned by the wrapper until its last Release; the script below is
  // borrowed.
  IDirect3DDevice9* wrapped_;
  Direct3DDevice9Script* script_;
};

}  // namespace

// Takes over the caller's reference to the device. Null gives null and leaves the script
// untouched. The result is an IDirect3DDevice9 pointer turned into void, so cast it back to that
// interface and no other.
void* WrapDirect3DDevice9(void* device, Direct3DDevice9Script* script) {
  if (device == nullptr) return nullptr;
  return static_cast<IDirect3DDevice9*>(
      new RecordingDirect3DDevice9(static_cast<IDirect3DDevice9*>(device), script));
}

// Copies the log from the first entry equal to the given text, including that entry. From "B" in
// A, B, A, C it returns B, A, C. The match is on the whole text, arguments included, and when
// nothing matches the result is empty.
std::vector<std::string> CallsFrom(const std::vector<std::string>& calls, const std::string& from) {
  auto start = std::find(calls.begin(), calls.end(), from);
  return std::vector<std::string>(start, calls.end());
}

// Keeps the calls with one of the given names, in log order and with their arguments.
std::vector<std::string> CallsAmong(const std::vector<std::string>& calls, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    for (const std::string& name : names) {
      // A name matches either the whole entry or the part before its bracket: "DrawPrimitive"
      // takes "DrawPrimitive(4,0,2)" but not "DrawPrimitiveUP(4,2,16)", where a U follows. The
      // size test comes first so that the index after the name stays inside the string.
      if (call == name || (call.size() > name.size() && call.compare(0, name.size(), name) == 0 &&
                           call[name.size()] == '(')) {
        out.push_back(call);
        // Stops at the first matching name, so a name listed twice doesn't add the call twice.
        break;
      }
    }
  }
  return out;
}

}  // namespace orrery::test
