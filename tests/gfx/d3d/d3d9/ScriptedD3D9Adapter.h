// An adapter whose answers a test writes down: modes per format, caps, the
// identity, and the sets of accepted format checks.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "gfx/d3d/d3d9/D3D9AdapterAnswers.h"

namespace orrery::test {

// Answers from its public fields, which a test fills in before it hands the adapter over. Adapter
// index and device type are ignored, so one script serves any adapter. Left untouched, it has no
// modes and refuses device types, formats and multisampling, but accepts every depth pairing.
class ScriptedD3D9Adapter : public D3D9AdapterAnswers {
 public:
  uint32_t adapterCount = 1;
  std::map<d3d9::Format, std::vector<D3D9DisplayModeRecord>> modes;
  D3D9DisplayModeRecord desktop{1280, 1024, 60, d3d9::kFormatX8R8G8B8};
  d3d9::Result displayModeResult = d3d9::kOk;
  D3D9AdapterCaps caps;
  d3d9::Result capsResult = d3d9::kOk;
  D3D9AdapterIdentity identity;
  // (adapter format, back-buffer format, windowed) pairs CheckDeviceType accepts.
  std::set<std::tuple<d3d9::Format, d3d9::Format, bool>> deviceTypes;
  // (usage, resource type, format) CheckDeviceFormat accepts (any adapter format).
  std::set<std::tuple<uint32_t, uint32_t, d3d9::Format>> formats;
  // (render target format, depth format) pairs CheckDepthStencilMatch rejects.
  std::set<std::pair<d3d9::Format, d3d9::Format>> depthMismatches;
  // (surface format, type) CheckDeviceMultiSampleType accepts, with its quality count.
  std::map<std::pair<d3d9::Format, uint32_t>, uint32_t> multisample;
  // One total over all the queries, failed ones included; nothing here resets it, so a test
  // compares it before and after.
  int calls = 0;

  // strncpy fills the rest of the copied range with zeros, so a shorter text leaves nothing of a
  // longer one before it. The last byte of the array is not written and keeps what identity had
  // there; longer texts are cut.
  void SetDescription(const char* text) { std::strncpy(identity.description, text, sizeof(identity.description) - 1); }
  void Accept(uint32_t usage, uint32_t resourceType, d3d9::Format format) { formats.insert({usage, resourceType, format}); }
  // Covers usage 0 only; a texture with another usage needs its own Accept.
  void AcceptTexture(d3d9::Format format) { Accept(0, d3d9::kResourceTypeTexture, format); }

  uint32_t GetAdapterCount() override { return ++calls, adapterCount; }
  uint32_t GetAdapterModeCount(uint32_t, d3d9::Format format) override {
    ++calls;
    auto it = modes.find(format);
    // A format without an entry has no modes, the same answer as one with an empty list.
    return it == modes.end() ? 0 : static_cast<uint32_t>(it->second.size());
  }
  d3d9::Result EnumAdapterModes(uint32_t, d3d9::Format format, uint32_t index, D3D9DisplayModeRecord* mode) override {
    ++calls;
    auto it = modes.find(format);
    // Valid indices run from 0 to size - 1. On failure the caller's record is left as it was.
    if (it == modes.end() || index >= it->second.size()) return d3d9::kErrInvalidCall;
    *mode = it->second[index];
    return d3d9::kOk;
  }
  d3d9::Result GetAdapterDisplayMode(uint32_t, D3D9DisplayModeRecord* mode) override {
    ++calls;
    *mode = desktop;
    // The record is filled even when a failure is scripted, and the caps below work alike, so a
    // test can pair a failing result with plausible data.
    return displayModeResult;
  }
  d3d9::Result GetDeviceCaps(uint32_t, uint32_t, D3D9AdapterCaps* out) override {
    ++calls;
    *out = caps;
    return capsResult;
  }
  d3d9::Result GetAdapterIdentifier(uint32_t, uint32_t, D3D9AdapterIdentity* out) override {
    ++calls;
    *out = identity;
    return d3d9::kOk;
  }
  d3d9::Result CheckDeviceType(uint32_t, uint32_t, d3d9::Format adapterFormat, d3d9::Format backBufferFormat,
                               bool windowed) override {
    ++calls;
    // The triple must match exactly: a pair accepted for windowed use is still refused for full
    // screen until that is entered too.
    return deviceTypes.count({adapterFormat, backBufferFormat, windowed}) ? d3d9::kOk : d3d9::kErrNotAvailable;
  }
  d3d9::Result CheckDeviceFormat(uint32_t, uint32_t, d3d9::Format, uint32_t usage, uint32_t resourceType,
                                 d3d9::Format format) override {
    ++calls;
    // usage is compared as one value, not bit by bit, so an entry for two combined usage flags
    // does not cover either flag alone.
    return formats.count({usage, resourceType, format}) ? d3d9::kOk : d3d9::kErrNotAvailable;
  }
  d3d9::Result CheckDepthStencilMatch(uint32_t, uint32_t, d3d9::Format, d3d9::Format target,
                                      d3d9::Format depth) override {
    ++calls;
    // This set works the other way round from the others: being listed means refusal.
    return depthMismatches.count({target, depth}) ? d3d9::kErrNotAvailable : d3d9::kOk;
  }
  d3d9::Result CheckDeviceMultiSampleType(uint32_t, uint32_t, d3d9::Format surface, bool, uint32_t type,
                                          uint32_t* qualities) override {
    ++calls;
    auto it = multisample.find({surface, type});
    // Returns before qualities is touched, so a refusal leaves the caller's count as it was.
    if (it == multisample.end()) return d3d9::kErrNotAvailable;
    // The caller may pass null when it wants only the yes or no.
    if (qualities != nullptr) *qualities = it->second;
    return d3d9::kOk;
  }
};

}  // namespace orrery::test
