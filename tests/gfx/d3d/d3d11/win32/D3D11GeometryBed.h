// The bed of the Direct3D 11 geometry tests: a device with a 96 x 64 swap
// chain on the bed's window, a program pair Wine's compiler makes at run
// time (position and colour in, the colour out), the device's log lines
// caught, and optionally the recording wrappers around Wine's objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"
#include "gfx/d3d/d3d11/win32/RecordingD3D11.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::test {

inline std::vector<std::string>& GeometryBedLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void RecordGeometryBedLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  GeometryBedLines().push_back(line);
}

inline constexpr const char* kGeometryVertexText =
    "struct Out { float4 position : SV_Position; float4 colour : COLOR0; };\n"
    "Out main(float3 position : POSITION, float4 colour : COLOR0) {\n"
    "  Out o; o.position = float4(position, 1); o.colour = colour; return o; }\n";
inline constexpr const char* kGeometryPixelText =
    "float4 main(float4 position : SV_Position, float4 colour : COLOR0) : SV_Target { return colour; }\n";

// The program text of an HLSL text compiled for the profile (empty, with a
// failure, when Wine's compiler refuses it).
inline std::string CompiledProgramText(const char* hlsl, const char* profile) {
  std::vector<uint8_t> container;
  std::string message;
  EXPECT_TRUE(CompileHlsl(hlsl, profile, container, &message)) << message;
  return container.empty() ? std::string() : d3d11::EncodeProgramText(profile, container.data(), container.size());
}

class D3D11GeometryBed : public ::testing::Test {
 protected:
  // Set before SetUp to put the recording wrappers around Wine's objects.
  explicit D3D11GeometryBed(bool record = false) : record_(record) {}
  void SetUp() override {
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    if (record_) RecordD3D11Calls(&script_);
    GetGraphicsCapabilities().Construct();
    device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
    ASSERT_NE(device_, nullptr);
    window_ = CreateBedWindow();
    int32_t outs[4];
    ASSERT_TRUE(device_->SetUpSwapChain(window_, 96, 64, 60, false, 1, 1, outs));
    device_->SetViewport(0, 0, 96, 64);
    vertex_ = MakeProgram(kGpuProgramVertex, kGeometryVertexText, "vs_4_0");
    pixel_ = MakeProgram(kGpuProgramFragment, kGeometryPixelText, "ps_4_0");
    ASSERT_NE(vertex_, nullptr);
    ASSERT_NE(pixel_, nullptr);
    GeometryBedLines().clear();
    SetLogLineHook(&RecordGeometryBedLine);
  }
  void TearDown() override {
    SetLogLineHook(nullptr);
    for (D3D11Program* program : programs_) delete program;
    programs_.clear();
    if (device_ != nullptr) device_->Destroy(true);
    ShutdownD3D11Runtime();
    if (window_ != nullptr) DestroyBedWindow(window_);
    if (record_) RecordD3D11Calls(nullptr);
    GetGraphicsCapabilities().Construct();
  }
  // A program of the stage from HLSL (null when it could not be made); the
  // bed deletes it.
  D3D11Program* MakeProgram(int32_t stage, const char* hlsl, const char* profile) {
    const std::string text = CompiledProgramText(hlsl, profile);
    if (text.empty()) return nullptr;
    auto* program = static_cast<D3D11Program*>(CreateD3D11Program(stage, LabeledString(text, kLabelString)));
    if (program == nullptr) return nullptr;
    programs_.push_back(program);
    return program->failed == 0 ? program : nullptr;
  }
  void SetPrograms(D3D11Program* vertex, D3D11Program* pixel) {
    GpuProgram* programs[kProgramStageCount] = {nullptr, vertex, pixel};
    void* values[kProgramStageCount] = {};
    device_->SetResolvedGpuPrograms(programs, values);
  }
  void SetPrograms() { SetPrograms(vertex_, pixel_); }
  void ClearFrame() {
    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    device_->BeginFrame();
    device_->Clear(1 | 2 | 4, clear, 1.0f, 0);
  }
  // A back-buffer pixel as R8G8B8A8 (r in the low byte), y from the top.
  uint32_t Pixel(int32_t x, int32_t y) {
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    const TexturePixels pixels = ReadTexture2D(state.device, state.context, device_->BackBufferColour().texture);
    EXPECT_TRUE(pixels.read);
    return pixels.read ? pixels.pixels[static_cast<size_t>(y) * pixels.width + static_cast<size_t>(x)] : 0;
  }
  std::vector<std::string> Calls(const std::vector<std::string>& names) const {
    return D3D11CallsAmong(script_.calls, names);
  }
  static std::vector<std::string>& Lines() { return GeometryBedLines(); }

  bool record_ = false;
  D3D11CallScript script_;
  D3D11RenderDevice* device_ = nullptr;
  void* window_ = nullptr;
  D3D11Program* vertex_ = nullptr;
  D3D11Program* pixel_ = nullptr;
  std::vector<D3D11Program*> programs_;
};

inline constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return r | g << 8 | b << 16 | a << 24;
}

}  // namespace orrery::test
