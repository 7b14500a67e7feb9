// Compiles one HLSL program with Wine's HLSL compiler (D3DCompile of
// d3dcompiler_47, entry point "main") and writes it as the Direct3D 11
// device's program text (the profile as its tag, then the container as
// letters), so that content built on Linux can carry Direct3D 11 variants.
// A Winelib program:
//   build/winelib/run-under-wine.sh build/tools/hlsl_program_text_tool.exe.so
//       <profile> <program.hlsl> <program.txt>
// Exit code 0 when written; 1 with the compiler's message on stderr.
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"

namespace {

bool ReadFile(const std::string& path, std::string& text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::remove(temporary.c_str());
    return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hlsl_program_text_tool <profile> <program.hlsl> <program.txt>\n");
    return 2;
  }
  const std::string profile = argv[1];
  std::string hlsl;
  if (!ReadFile(argv[2], hlsl)) {
    std::fprintf(stderr, "%s: not readable\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> container;
  std::string message;
  if (!orrery::test::CompileHlsl(hlsl, profile.c_str(), container, &message)) {
    std::fprintf(stderr, "%s (%s): not compiled: %s\n", argv[2], profile.c_str(), message.c_str());
    return 1;
  }
  const std::string text = orrery::d3d11::EncodeProgramText(profile, container.data(), container.size());
  if (!WriteFile(argv[3], text)) {
    std::fprintf(stderr, "%s: not written\n", argv[3]);
    return 1;
  }
  return 0;
}
