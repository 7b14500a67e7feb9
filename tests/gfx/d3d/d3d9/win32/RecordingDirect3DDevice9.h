// A forwarding wrapper of our own around Wine's IDirect3DDevice9 and the
// event queries it makes: it records every call, and answers chosen calls
// with chosen results (Present, Reset, TestCooperativeLevel, CreateQuery,
// a query's Issue and GetData) while it forwards the rest to Wine. The
// IDirect3D9 wrapper hands it out from CreateDevice. No Win32 header.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace orrery::test {

struct Direct3DDevice9Script {
  // Each call takes the next result from its queue instead of Wine's (and is
  // not forwarded); an empty queue forwards.
  std::deque<int32_t> presentResults;
  std::deque<int32_t> resetResults;
  std::deque<int32_t> cooperativeLevelResults;
  // For event queries only (the throttle's): a failing creation or issue.
  std::deque<int32_t> createEventQueryResults;
  std::deque<int32_t> issueResults;
  // Buffer creations that fail with the result instead of reaching Wine.
  std::deque<int32_t> createVertexBufferResults;
  std::deque<int32_t> createIndexBufferResults;
  // Set before the device is made: vertex and index buffers are wrapped
  // and their locks recorded ("VB.Lock(offset,size,flags)", "IB.Lock(...)").
  bool recordBufferLocks = false;
  // The 16-bit indices of the last DrawIndexedPrimitiveUP (three per
  // primitive).
  std::vector<uint16_t> lastUserIndices;
  // Vertex-shader creations that fail with the result.
  std::deque<int32_t> createVertexShaderResults;
  // Every GetData of an event query answers S_FALSE.
  bool queriesNeverFinish = false;
  // Set: the target calls are recorded with their arguments:
  // "CreateTexture(w,h,levels,usage,format,pool)",
  // "CreateCubeTexture(edge,levels,usage,format,pool)",
  // "CreateRenderTarget(w,h,format,samples)",
  // "CreateDepthStencilSurface(w,h,format,samples)",
  // "SetRenderTarget(slot,surface|null)",
  // "SetDepthStencilSurface(surface|null)", "StretchRect(l,t,r,b,l,t,r,b)"
  // (a null rectangle as "all").
  bool recordTargetArguments = false;
  // Texture creations that fail with the result instead of reaching Wine.
  std::deque<int32_t> createTextureResults;
  // Every call, by name; a few with their arguments: "Clear(flags,colour)",
  // "Reset(width,height)", "CreateQuery(type)", "SetRenderState(state,value)",
  // "SetViewport(x,y,w,h,minZ,maxZ)", "SetScissorRect(l,t,r,b)",
  // "SetTransform(type)", "LightEnable(i,on)", "Set*ShaderConstantF(first,count)",
  // "SetTextureStageState(stage,type,value)", the draws with their
  // arguments, "SetStreamSource(stream,vb|null,offset,stride)",
  // "Create*Buffer(length,usage,pool)". Event queries record
  // "Query.Issue", "Query.GetData" and "Query.Release".
  std::vector<std::string> calls;
  // The wrapper's reference count; Wine's count after the wrapper's last
  // release (-1 until then).
  int32_t references = 0;
  int32_t wrappedReferencesLeft = -1;
  // Event queries made through the wrapper and not yet released.
  int32_t liveQueries = 0;
  // The wrapper itself (the device the player holds), while it lives.
  void* wrapper = nullptr;
};

// Wraps the IDirect3DDevice9 (taking over its reference).
void* WrapDirect3DDevice9(void* device, Direct3DDevice9Script* script);

// The calls of a script from the first one named `from` (or all).
std::vector<std::string> CallsFrom(const std::vector<std::string>& calls, const std::string& from);
// Only the calls among `names`, in order.
std::vector<std::string> CallsAmong(const std::vector<std::string>& calls, const std::vector<std::string>& names);

}  // namespace orrery::test
