// orrery-content: builds object-store files from JSON descriptions and
// prints any object-store file as the same JSON.
//
//   orrery-content build <description.json> <output> [--format N] [--big-endian | --little-endian]
//                        [--layouts | --no-layouts] [--no-verify]
//   orrery-content dump <file> [<output.json>]
//
// Exit status: 0 done, 1 failed (the reason on stderr), 2 wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"

using namespace orrery;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: orrery-content build <description.json> <output> [--format N] [--big-endian | "
               "--little-endian] [--layouts | --no-layouts] [--no-verify]\n"
               "       orrery-content dump <file> [<output.json>]\n");
  return 2;
}

int Build(int argc, char** argv) {
  if (argc < 4) return Usage();
  ContentBuildOverrides overrides;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--format" && i + 1 < argc) {
      char* end = nullptr;
      const long format = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || format < 1 || format > 99) return Usage();
      overrides.format = static_cast<int32_t>(format);
    } else if (option == "--big-endian") {
      overrides.bigEndian = 1;
    } else if (option == "--little-endian") {
      overrides.bigEndian = 0;
    } else if (option == "--layouts") {
      overrides.writeLayouts = 1;
    } else if (option == "--no-layouts") {
      overrides.writeLayouts = 0;
    } else if (option == "--no-verify") {
      overrides.verify = false;
    } else {
      return Usage();
    }
  }
  LabeledString error;
  if (!BuildObjectStoreFile(argv[2], argv[3], overrides, error)) {
    std::fprintf(stderr, "orrery-content: %s\n", error.CStr());
    return 1;
  }
  return 0;
}

int Dump(int argc, char** argv) {
  if (argc != 3 && argc != 4) return Usage();
  std::string text;
  LabeledString error;
  const bool ok = DumpObjectStoreFile(argv[2], text, error);
  if (!text.empty()) {
    if (argc == 4) {
      LabeledString writeError;
      if (!WriteContentFile(argv[3], text.data(), text.size(), writeError)) {
        std::fprintf(stderr, "orrery-content: %s\n", writeError.CStr());
        return 1;
      }
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "orrery-content: %s\n", error.CStr());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  EnsureContentObjectModel();
  if (std::strcmp(argv[1], "build") == 0) return Build(argc, argv);
  if (std::strcmp(argv[1], "dump") == 0) return Dump(argc, argv);
  return Usage();
}
