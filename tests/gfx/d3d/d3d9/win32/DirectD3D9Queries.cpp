/*
 * Asks Direct3D 9 about adapter 0 and packs the answers into plain structs and text lines that
 * tests can compare with other results. The three query functions each create their own IDirect3D9
 * through a scoped holder, run their checks and let the holder release it on return, so they share
 * no state and can be called in any order. If the interface can't be created, they return their
 * default or empty result. They ask the interface alone and never create a device.
 */
#include "gfx/d3d/d3d9/win32/DirectD3D9Queries.h"

#include <algorithm>
#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery::test {

namespace {

// Holds the one reference that Direct3DCreate9 returns and gives it back at scope exit. Creation
// can yield null, hence the test before Release. A copy would release the same reference twice, so
// keep it as a plain local.
struct Direct3D {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ~Direct3D() {
    if (d3d != nullptr) d3d->Release();
  }
};

// Lists adapter 0's modes for one format. An index that fails to enumerate is skipped, so the list
// can be shorter than the reported count. The refresh rate is dropped, so modes that differ in it
// alone show up as equal entries.
std::vector<DirectMode> Modes(IDirect3D9* d3d, D3DFORMAT format) {
  std::vector<DirectMode> modes;
  for (UINT i = 0; i < d3d->GetAdapterModeCount(0, format); ++i) {
    D3DDISPLAYMODE m{};
    if (SUCCEEDED(d3d->EnumAdapterModes(0, format, i, &m))) modes.push_back({m.Width, m.Height, (uint32_t)m.Format});
  }
  return modes;
}

// Builds a FOURCC format code with the first character in the lowest byte: "INTZ" (49 4E 54 5A in
// hex) becomes 0x5A544E49. It reads s[0] to s[3], so the string needs at least four characters.
D3DFORMAT Four(const char* s) { return (D3DFORMAT)MAKEFOURCC(s[0], s[1], s[2], s[3]); }

}  // namespace

WineAdapterFacts ReadWineAdapterFacts() {
  WineAdapterFacts facts;
  Direct3D direct;
  IDirect3D9* d3d = direct.d3d;
  if (d3d == nullptr) return facts;
  facts.created = true;
  facts.adapterCount = d3d->GetAdapterCount();
  // Starts zeroed because the query's result is not looked at: a failure that writes nothing reads
  // as vendor 0 and an empty description.
  D3DADAPTER_IDENTIFIER9 id{};
  d3d->GetAdapterIdentifier(0, 0, &id);
  facts.vendorId = id.VendorId;
  facts.description = id.Description;
  D3DCAPS9 caps{};
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  facts.pixelShaderVersion = caps.PixelShaderVersion;
  facts.vertexShaderVersion = caps.VertexShaderVersion;
  facts.x8r8g8b8Modes = Modes(d3d, D3DFMT_X8R8G8B8);
  facts.r5g6b5Modes = Modes(d3d, D3DFMT_R5G6B5);
  // In D3DMULTISAMPLE_TYPE, 0 is no multisampling, 1 the non-maskable type and 2 to 16 are sample
  // counts, so this loop covers the whole range.
  for (UINT type = 0; type <= 16; ++type)
    if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, (D3DMULTISAMPLE_TYPE)type,
                                                  nullptr)))
      facts.multisampleTypes.push_back(type);
  // Depth-stencil usage together with the texture resource type asks for a depth buffer that
  // shaders can also sample, not just for a depth surface.
  auto depthTexture = [&](const char* code) {
    return SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                            D3DRTYPE_TEXTURE, Four(code)));
  };
  auto targetSurface = [&](const char* code) {
    return SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                            D3DRTYPE_SURFACE, Four(code)));
  };
  facts.intzDepthTexture = depthTexture("INTZ");
  facts.df16DepthTexture = depthTexture("DF16");
  facts.df24DepthTexture = depthTexture("DF24");
  facts.rawzDepthTexture = depthTexture("RAWZ");
  facts.nullRenderTargetSurface = targetSurface("NULL");
  facts.reszRenderTargetSurface = targetSurface("RESZ");
  auto renderTexture = [&](D3DFORMAT format) {
    return SUCCEEDED(
        d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format));
  };
  facts.r5g6b5RenderTexture = renderTexture(D3DFMT_R5G6B5);
  facts.a1r5g5b5RenderTexture = renderTexture(D3DFMT_A1R5G5B5);
  facts.a4r4g4b4RenderTexture = renderTexture(D3DFMT_A4R4G4B4);
  facts.a2r10g10b10RenderTexture = renderTexture(D3DFMT_A2R10G10B10);
  facts.referenceDeviceType = SUCCEEDED(
      d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE));
  return facts;
}

// Nests adapter format, back buffer format and windowed flag in a fixed order, which fixes the
// order of the lines too. A combination yields a line only when the device type check passes and
// at least one depth format and one multisample type are accepted.
std::vector<std::string> DirectComboLines(uint32_t deviceType) {
  std::vector<std::string> lines;
  Direct3D direct;
  IDirect3D9* d3d = direct.d3d;
  if (d3d == nullptr) return lines;
  const D3DDEVTYPE type = (D3DDEVTYPE)deviceType;
  std::vector<D3DFORMAT> adapterFormats;
  // An adapter format counts once it has a mode of at least 512 by 384: 640x480 qualifies, 640x350
  // fails on height. Many modes share a format, so the search keeps each format to one entry.
  for (D3DFORMAT candidate : {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10})
    for (const DirectMode& m : Modes(d3d, candidate))
      if (m.width >= 512 && m.height >= 384 &&
          std::find(adapterFormats.begin(), adapterFormats.end(), (D3DFORMAT)m.format) == adapterFormats.end())
        adapterFormats.push_back((D3DFORMAT)m.format);
  D3DCAPS9 caps{};
  if (FAILED(d3d->GetDeviceCaps(0, type, &caps))) return lines;
  for (D3DFORMAT a : adapterFormats) {
    for (D3DFORMAT b : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5,
                        D3DFMT_X1R5G5B5}) {
      for (BOOL windowed : {FALSE, TRUE}) {
        if (FAILED(d3d->CheckDeviceType(0, type, a, b, windowed))) continue;
        char text[128];
        // Formats are decimal and the interval mask is hex. X8R8G8B8 (22) with an A8R8G8B8 back
        // buffer (21), windowed, with the immediate and one-interval bits set, starts "22 21 1
        // 80000001 |".
        std::snprintf(text, sizeof(text), "%d %d %d %lx |", (int)a, (int)b, (int)windowed,
                      (unsigned long)caps.PresentationIntervals);
        std::string line = text;
        std::vector<D3DFORMAT> depths;
        // A depth format must pass twice: as a depth surface under the adapter format, then as a
        // partner of this back buffer format. Those that pass are kept for the conflict check
        // below.
        for (D3DFORMAT z : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D24X4S4, D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D32})
          if (SUCCEEDED(d3d->CheckDeviceFormat(0, type, a, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, z)) &&
              SUCCEEDED(d3d->CheckDepthStencilMatch(0, type, a, b, z))) {
            depths.push_back(z);
            line += " " + std::to_string((int)z);
          }
        // The line is stored only at the end of the loop body, so leaving here discards the text
        // built so far.
        if (depths.empty()) continue;
        line += " |";
        std::vector<UINT> types;
        for (UINT t = 0; t <= 16; ++t) {
          DWORD q = 0;
          if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, type, b, windowed, (D3DMULTISAMPLE_TYPE)t, &q))) {
            types.push_back(t);
            line += " " + std::to_string(t) + ":" + std::to_string((unsigned long)q);
          }
        }
        if (types.empty()) continue;
        line += " |";
        // The types were accepted for the back buffer format alone, so each is tried again with
        // each depth format. Just the refusals are written: D24S8 (75) refusing type 4 adds
        // "75/4", and a line without conflicts ends at the last bar.
        for (D3DFORMAT z : depths)
          for (UINT t : types)
            if (FAILED(d3d->CheckDeviceMultiSampleType(0, type, z, windowed, (D3DMULTISAMPLE_TYPE)t, nullptr)))
              line += " " + std::to_string((int)z) + "/" + std::to_string(t);
        lines.push_back(line);
      }
    }
  }
  return lines;
}

// Derives the expected limits and flags from the HAL caps. The record starts zeroed, so without an
// interface the numbers are 0, the flags false and the description empty.
DirectCapsExpectation ComputeDirectCapsExpectation() {
  DirectCapsExpectation e{};
  Direct3D direct;
  IDirect3D9* d3d = direct.d3d;
  if (d3d == nullptr) return e;
  D3DCAPS9 c{};
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &c);
  D3DADAPTER_IDENTIFIER9 id{};
  d3d->GetAdapterIdentifier(0, 0, &id);
  auto check = [&](DWORD usage, D3DRESOURCETYPE rtype, D3DFORMAT f) {
    return SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, usage, rtype, f));
  };
  e.maxTextureSize = (int32_t)std::min(c.MaxTextureWidth, c.MaxTextureHeight);
  // The two-interval bit counts only on top of the one-interval bit; alone it still gives 0.
  e.maxVSyncCount = (c.PresentationIntervals & D3DPRESENT_INTERVAL_ONE)
                        ? ((c.PresentationIntervals & D3DPRESENT_INTERVAL_TWO) ? 2 : 1)
                        : 0;
  // Hardware lighting is capped at 8, so 10 active lights give 8 and 4 give 4. Without hardware
  // transform and lighting the answer is 8 whatever MaxActiveLights says.
  e.maxLights = (c.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? (int32_t)std::min<DWORD>(c.MaxActiveLights, 8) : 8;
  e.maxAnisotropy = (c.RasterCaps & D3DPRASTERCAPS_ANISOTROPY) ? (int32_t)c.MaxAnisotropy : 1;
  // With the blending bit the target count is held between 1 and 4, so 8 targets give 4; without
  // the bit it is 1.
  e.maxDrawBuffers = (c.PrimitiveMiscCaps & D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING)
                         ? (int32_t)std::clamp<DWORD>(c.NumSimultaneousRTs, 1, 4)
                         : 1;
  // Three limits come from MaxSimultaneousTextures. With a value of 8 and pixel shader 3.0, units
  // are 8, coordinates 8 (their cap) and image units 16, the figure used from shader 2.0 on. A
  // value of 0 or 1 gives 1 for all three.
  e.maxTextureUnits = c.MaxSimultaneousTextures > 1 ? (int32_t)c.MaxSimultaneousTextures : 1;
  e.maxTextureCoords = c.MaxSimultaneousTextures > 1 ? (int32_t)std::min<DWORD>(c.MaxSimultaneousTextures, 8) : 1;
  e.maxTextureImageUnits = c.MaxSimultaneousTextures > 1
                               ? (c.PixelShaderVersion >= D3DPS_VERSION(2, 0) ? 16 : (int32_t)c.MaxSimultaneousTextures)
                               : 1;
  // 2 means no power-of-two restriction, 1 conditional support and 0 powers of two only. The
  // conditional bit matters only while the POW2 bit is set.
  e.npotSupport = !(c.TextureCaps & D3DPTEXTURECAPS_POW2) ? 2 : (c.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ? 1 : 0;
  e.hasDxt = check(0, D3DRTYPE_TEXTURE, D3DFMT_DXT1) && check(0, D3DRTYPE_TEXTURE, D3DFMT_DXT3) &&
             check(0, D3DRTYPE_TEXTURE, D3DFMT_DXT5);
  e.hasINTZ = check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, Four("INTZ"));
  e.hasDF16 = check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, Four("DF16"));
  e.hasDF24 = check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, Four("DF24"));
  e.hasRAWZ = check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, Four("RAWZ"));
  e.hasNull = check(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, Four("NULL"));
  e.hasRESZ = check(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, Four("RESZ"));
  e.hasShadowMaps = check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D16);
  e.hasTwoSidedStencil = (c.StencilCaps & D3DSTENCILCAPS_TWOSIDED) != 0;
  e.hasCubeMaps = (c.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) != 0;
  e.has3DTextures = (c.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP) != 0;
  e.hasSeparateAlpha = (c.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0;
  e.hasBlendOp = (c.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;
  e.hasAutoMipmaps = (c.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP) != 0;
  // Needs both vertex shader 3.0 and a vertex-texture check on R16F; on an older shader version
  // the format is not even asked about.
  e.hasVertexTextures = c.VertexShaderVersion >= D3DVS_VERSION(3, 0) &&
                        check(D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_R16F);
  e.vendorId = id.VendorId;
  e.deviceId = id.DeviceId;
  e.description = id.Description;
  return e;
}

// GetModuleHandleA neither loads the DLL nor adds a reference, so the caller must not free the
// handle.
void* LoadedD3D9Module() { return GetModuleHandleA("d3d9.dll"); }

}  // namespace orrery::test
