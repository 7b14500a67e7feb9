// Writes the seed corpus of the compute_program_read fuzz target with the
// content tool's builder (the code behind `orrery-content build`): a set of
// two kernels with every binding list and three shared constant buffers,
// and a bare set, in both byte orders; each seed is one set's stored bytes
// after the two bytes that pick the reader.
//
// Usage: compute_program_read_seeds <output folder>
#include <string>

#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

const char* const kSets = R"J({"objects": [
  {"localId": 1, "class": "ShaderProgramSet", "fields": {"name": "Filters", "kernels": [
    {"name": "blur", "program": "2376657273696f6e203433300a",
     "constantBuffers": [{"name": "Common", "bindIndex": 0}, {"name": "Blur", "bindIndex": 1}],
     "textures": [{"name": "Picture", "bindIndex": 3}],
     "samplers": [{"value": 7, "bindIndex": 3}],
     "buffers": [{"name": "Weights", "bindIndex": 4}],
     "writables": [{"name": "Output", "bindIndex": 1}, {"name": "Picture", "bindIndex": 2}]},
    {"name": "sum", "program": "73756d",
     "constantBuffers": [{"name": "Common", "bindIndex": 2}, {"name": "Tail", "bindIndex": 5}]}],
   "constantBuffers": [
    {"name": "Common", "size": 32, "parameters": [
       {"name": "width", "kind": 1, "offset": 0, "rows": 1, "columns": 1},
       {"name": "tint", "kind": 2, "offset": 16, "rows": 1, "columns": 4}, {"name": "shared", "offset": 12}]},
    {"name": "Blur", "size": 16, "parameters": [{"name": "radius", "offset": 4}]},
    {"name": "Tail", "size": 16, "parameters": [{"name": "shared", "offset": 12}, {"name": "tint", "offset": 0}]}]}},
  {"localId": 2, "class": "ShaderProgramSet", "fields": {"name": "Bare"}}
]})J";

}  // namespace

int main(int argc, char** argv) {
  return fuzz::WriteCurrentFormSeeds(argc, argv, kSets,
                                     [](int32_t localId) { return std::string(localId == 1 ? "filters" : "bare"); });
}
