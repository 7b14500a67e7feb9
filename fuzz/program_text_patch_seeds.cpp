// Writes the seed corpus of program_text_patch: each built-in shader
// program part with each fog kind and precision flag in front.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <output folder> <program text>...\n", argv[0]);
    return 1;
  }
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (unsigned char selector : {1, 2, 3, 0x81, 0x83}) {
      std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(i) + "-" + std::to_string(selector),
                        std::ios::binary);
      out.put(static_cast<char>(selector));
      out << text;
      ++written;
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
