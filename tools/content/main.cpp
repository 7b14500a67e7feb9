// orrery-content: builds object-store files from JSON descriptions and
// prints any object-store file as the same JSON.
//
//   orrery-content build <description.json> <output> [--format N] [--big-endian | --little-endian]
//                        [--layouts | --no-layouts] [--no-verify] [--whole-program-texts]
//   orrery-content dump <file> [<output.json>]
//   orrery-content bundle pack <folder> <output> [--plain | --lzma] [--version 1|2|3] [--levels N]
//                              [--lzma-level 0-9] [--main <name>]
//   orrery-content bundle list <archive>
//   orrery-content bundle unpack <archive> <folder>
//
// Exit status: 0 done, 1 failed (the reason on stderr), 2 wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/ContentBuilder.h"
#include "content/ContentBundles.h"
#include "content/ContentDumper.h"
#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"

using namespace orrery;

namespace {

// Returns the exit status for wrong arguments, so a command can end with "return Usage()".
int Usage() {
  std::fprintf(stderr,
               "usage: orrery-content build <description.json> <output> [--format N] [--big-endian | "
               "--little-endian] [--layouts | --no-layouts] [--no-verify] [--whole-program-texts]\n"
               "       orrery-content dump <file> [<output.json>]\n"
               "       orrery-content bundle pack <folder> <output> [--plain | --lzma] [--version 1|2|3] "
               "[--levels N] [--lzma-level 0-9] [--main <name>]\n"
               "       orrery-content bundle list <archive>\n"
               "       orrery-content bundle unpack <archive> <folder>\n");
  return 2;
}

// The two paths are argv[2] and argv[3], and options follow from argv[4]. Options are applied in
// order, so of two opposing ones the last wins: "--big-endian --little-endian" leaves bigEndian at
// 0.
int Build(int argc, char** argv) {
  if (argc < 4) return Usage();
  ContentBuildOverrides overrides;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    // When "--format" is the last word there is no value to take, so the test fails and the word
    // falls through to the final else as an unknown option.
    if (option == "--format" && i + 1 < argc) {
      char* end = nullptr;
      const long format = std::strtol(argv[++i], &end, 10);
      // The end pointer rejects text with no digits and text with a tail, such as "12x". A number
      // too large for long comes back from strtol as its limit, which the range test refuses.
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
    } else if (option == "--whole-program-texts") {
      overrides.shareProgramTexts = false;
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

// Prints the text, or writes it to the output file when one is given. Text that came back from a
// failed dump is still output, and the exit status is then 1.
int Dump(int argc, char** argv) {
  if (argc != 3 && argc != 4) return Usage();
  std::string text;
  LabeledString error;
  const bool ok = DumpObjectStoreFile(argv[2], text, error);
  if (!text.empty()) {
    if (argc == 4) {
      // Kept apart from the dump's own error, which is still to be reported below once the text
      // has been written.
      LabeledString writeError;
      if (!WriteContentFile(argv[3], text.data(), text.size(), writeError)) {
        std::fprintf(stderr, "orrery-content: %s\n", writeError.CStr());
        return 1;
      }
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      // Flushed so that the dumped text is out before an error line goes to stderr.
      std::fflush(stdout);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "orrery-content: %s\n", error.CStr());
    return 1;
  }
  return 0;
}

// Accepts a whole decimal number from low to high, both included, and leaves out unchanged
// otherwise. For "--levels", 65536 passes and 65537 does not.
bool ParseNumberOption(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The bounds are cast to long to keep the comparison signed, so "-1" counts as below a low of 0.
  // This needs bounds that fit in a long, as those passed in this tool do.
  if (end == text || *end != '\0' || value < static_cast<long>(low) || value > static_cast<long>(high)) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Four arguments are the fewest a form can have ("list" with its archive); each form then checks
// its own count. The forms share ok and error, so failures are reported in one place at the end.
int Bundle(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string form = argv[2];
  LabeledString error;
  bool ok = false;
  if (form == "pack") {
    if (argc < 5) return Usage();
    BundleWriteOptions options;
    std::string mainName;
    for (int i = 5; i < argc; ++i) {
      // Options that take a value consume the next word whatever it looks like: "--main --plain"
      // sets the name to "--plain" and leaves compression alone.
      const std::string option = argv[i];
      if (option == "--plain") {
        options.compressed = false;
      } else if (option == "--lzma") {
        options.compressed = true;
      } else if (option == "--version" && i + 1 < argc) {
        if (!ParseNumberOption(argv[++i], 1, 3, options.version)) return Usage();
      } else if (option == "--levels" && i + 1 < argc) {
        if (!ParseNumberOption(argv[++i], 1, 65536, options.levels)) return Usage();
      } else if (option == "--lzma-level" && i + 1 < argc) {
        if (!ParseNumberOption(argv[++i], 0, 9, options.lzmaLevel)) return Usage();
      } else if (option == "--main" && i + 1 < argc) {
        mainName = argv[++i];
      } else {
        return Usage();
      }
    }
    ok = PackBundleFolder(argv[3], argv[4], options, mainName, error);
  } else if (form == "list" && argc == 4) {
    std::string text;
    ok = ListBundle(argv[3], text, error);
    // The listing is printed only on success, unlike Dump, which also outputs what a failed run
    // produced.
    if (ok) std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (form == "unpack" && argc == 5) {
    ok = UnpackBundle(argv[3], argv[4], error);
  } else {
    return Usage();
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
  // Runs before the command word is looked at, so the object model is set up ahead of whichever
  // command follows.
  EnsureContentObjectModel();
  // Commands get the full argc and argv, which is why their own arguments start at argv[2].
  if (std::strcmp(argv[1], "build") == 0) return Build(argc, argv);
  if (std::strcmp(argv[1], "dump") == 0) return Dump(argc, argv);
  if (std::strcmp(argv[1], "bundle") == 0) return Bundle(argc, argv);
  return Usage();
}
