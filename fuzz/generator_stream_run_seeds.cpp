// Writes the seed corpus of the generator_stream_run fuzz target: sample
// materials of the package builder (with and without pattern trees), as packages to
// link (mode byte 1, with composed outputs in formats 0 and 17) and as the
// linked streams the linker makes of them (mode byte 0).
//
// Usage: generator_stream_run_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"
#include "content/SampleMaterials.h"
#include "procedural/linker/LinkerHandle.h"

using namespace orrery::content;
namespace linker = orrery::linker;

namespace {

void Write(const std::string& folder, const std::string& name, uint8_t mode, uint8_t format,
           const std::vector<uint8_t>& bytes) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fputc(mode, file);
  std::fputc(format, file);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::vector<uint8_t> Linked(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> stream;
  linker::LinkerContext* context = nullptr;
  linker::LinkerContextCreate(&context, 0x10001, 19);
  linker::LinkerHandle* handle = nullptr;
  linker::LinkerHandleCreate(&handle, context);
  linker::LinkerHandlePushPackage(handle, image.data(), static_cast<uint32_t>(image.size()));
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (linker::LinkerHandleLink(handle, &data, &length) == 0 && data) stream.assign(data, data + length);
  linker::LinkerHandleRelease(handle);
  linker::LinkerContextRelease(context);
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  for (uint32_t nodes : {6u, 9u, 12u})
  for (bool tree : {false, true}) {
    for (uint32_t log2 : {2u, 4u, 6u}) {
      SampleMaterialOptions options;
      options.nodes = nodes;
      options.patternTree = tree;
      options.seed = nodes + log2;
      options.log2Size = log2;
      std::vector<uint8_t> image;
      std::string error;
      if (!BuildMaterialPackage(SampleMaterial(options), image, nullptr, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      const std::string base =
          "sample-" + std::to_string(nodes) + "-" + std::to_string(log2) + (tree ? "-tree" : "");
      Write(folder, base + "-package-rgba", 1, 0xE4, image);
      Write(folder, base + "-package-dxt5-level", 1, 0x80 | 0x20 | 0x24, image);
      Write(folder, base + "-stream", 0, 7, Linked(image));
    }
  }
  return 0;
}
