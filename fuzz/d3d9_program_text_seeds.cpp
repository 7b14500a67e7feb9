// Writes the seed corpus of the d3d9_program_text fuzz target: our own
// model-2 and model-3 vertex and pixel program texts (those of the device's
// tests), each after a byte that picks a fog mode and a first free
// constant.
//
// Usage: d3d9_program_text_seeds <output folder>
#include <cstdio>
#include <cstring>

#include "FuzzSeedFile.h"

namespace {

struct Seed {
  const char* name;
  unsigned char selector;
  const char* text;
};

const Seed kSeeds[] = {
    {"vertex_model3", 0x81,
     "vs_3_0\ndcl_position v0\ndcl_texcoord v1\ndcl_position o0\ndcl_texcoord o1\ndp4 r0.x, v0, c0\n"
     "dp4 r0.y, v0, c1\ndp4 r0.z, v0, c2\ndp4 r0.w, v0, c3\nmov o0, r0\nmov o1, v1\n"},
    {"vertex_model3_short_pattern", 0x82, "vs_3_0\ndcl_position o0\nmov o0, v0"},
    {"vertex_model2", 0x01, "vs_2_0\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c4\n"},
    {"vertex_model1", 0x01, "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\n"},
    {"pixel_model3_linear", 0x0D,
     "ps_3_0\ndef c5, 0.5, 0.5, 0.5, 1\ndcl_texcoord v1\nmul r0, v1, c5\nmov oC0, r0\n"},
    {"pixel_model3_exp", 0x0E, "ps_3_0\ndcl_texcoord7 v8\ndcl_2d s0\ntexld r0, v8, s0\nmov oC0, r0"},
    {"pixel_model3_exp2", 0x07, "ps_3_0\ndcl_color v0\nmov oC0, v0\n"},
    {"pixel_model3_input9", 0x05, "ps_3_0\ndcl_texcoord8 v9\nmov oC0, v9\n"},
    {"pixel_model2", 0x05, "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : kSeeds) orrery::fuzz::WriteSeedFile(argv[1], seed.name, seed.selector, seed.text, std::strlen(seed.text));
  return 0;
}
