// A recording entry-point table: every slot the fixed-function OpenGL ES
// device calls is filled with a function that appends the call, as text,
// to a list, and answers with plausible values (generated names, a
// complete framebuffer, the strings and integers a test sets). Installing
// it keeps the process's table and puts it back on destruction.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "gfx/gl/gles/GlesEntryPoints.h"

namespace orrery {

// A call as the recording writes it: integers in hex, floats with %g.
struct GlesArg {
  GlesArg(int value) : text(Hex(static_cast<uint32_t>(value))) {}
  GlesArg(unsigned value) : text(Hex(value)) {}
  GlesArg(double value);
  static std::string Hex(uint32_t value);
  std::string text;
};
std::string GlesCall(const char* name, std::initializer_list<GlesArg> args = {});

struct GlesRecording {
  std::vector<std::string> calls;
  // Answers.
  std::string renderer = "Recording rasteriser";
  std::string version = "OpenGL ES-CM 1.1";
  std::string extensions = "GL_OES_framebuffer_object GL_OES_depth24";
  bool nullExtensions = false;
  std::map<uint32_t, int32_t> integers;  // glGetIntegerv answers by name
  int32_t failEglStep = 0;               // 1 display ... 6 make current; 0 none
  uint32_t nextName = 100;
  int32_t extensionQueries = 0;

  // OpenGL ES 2: the framebuffer completeness answers, in order (complete
  // once they run out), the texts given to each shader name, and the
  // uniforms a linked program reports (those its shaders declare).
  std::vector<uint32_t> framebufferStatuses;
  std::map<uint32_t, std::string> shaderSources;
  std::map<uint32_t, std::vector<uint32_t>> programShaders;
  struct Uniform {
    std::string name;
    uint32_t type;
  };
  std::map<uint32_t, std::vector<Uniform>> programUniforms;
  bool failCompile = false;

  // The calls whose names start with the prefix are left out of Take().
  std::vector<std::string> ignoredPrefixes;
  // The calls so far, then forgets them.
  std::vector<std::string> Take();
  // The calls so far with the given name.
  std::vector<std::string> Named(const char* name) const;
};

// The recording being filled (null outside a table's life).
GlesRecording* CurrentGlesRecording();
// Fills the slots only OpenGL ES 2 has (GlesRecordingEntries2.cpp).
void FillGles2RecordingEntries(GlEntryPointTable& table);

class GlesRecordingTable {
 public:
  GlesRecordingTable();
  ~GlesRecordingTable();
  GlesRecordingTable(const GlesRecordingTable&) = delete;
  GlesRecordingTable& operator=(const GlesRecordingTable&) = delete;
  GlesRecording& recording() { return *recording_; }
  // Empties one slot (a library without that entry point).
  void Clear(int32_t slot) { gGlEntryPointTable.slots[slot] = nullptr; }

 private:
  GlEntryPointTable saved_;
  void* savedPlatformDisplay_ = nullptr;
  GlesRecording* recording_;
};

}  // namespace orrery
