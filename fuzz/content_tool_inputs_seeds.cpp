// Writes the seed corpus of content_tool_inputs: the drawn textures of the
// built-in resources' description (one seed per kind) and a few sets of
// text files with includes and options, like the built-in shaders' pieces.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace {

bool WriteSeed(const std::string& folder, const std::string& name, char reader, const std::string& text) {
  std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
  if (file == nullptr) return false;
  std::fputc(reader, file);
  std::fwrite(text.data(), 1, text.size(), file);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <builtin_resources.json> <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[2];
  std::ifstream description(argv[1]);
  const nlohmann::json builtin = nlohmann::json::parse(description, nullptr, false);
  if (builtin.is_discarded()) return 1;
  bool ok = true;
  std::set<std::string> kinds;
  for (const nlohmann::json& object : builtin["objects"]) {
    if (!object.contains("generated")) continue;
    const std::string kind = object["generated"].value("kind", "");
    if (!kinds.insert(kind).second) continue;
    ok &= WriteSeed(folder, "generated-" + kind, 0, object["generated"].dump());
  }
  // A cube texture's six faces with a marker (reader byte 2).
  // Terrains: noise heights with listed and scattered instances, and a
  // picture of the text-file folder (absent, so refused).
  ok &= WriteSeed(folder, "generated-terrain-noise", 8,
                  R"({"kind": "terrain", "resolution": 65, "size": [128, 30, 96], )"
                  R"("heights": {"noise": {"seed": 7, "octaves": 3, "frequency": 2, "amplitude": 0.6, "base": 0.4}}, )"
                  R"("instances": [{"position": [0.5, 0.25], "scaleY": 1.5, "color": [10, 20, 30, 40]}], )"
                  R"("scatter": {"seed": 3, "count": 40, "minSpacing": 4, "maxSlope": 35, "scaleXZ": [0.8, 1.2], )"
                  R"("colors": [[200, 220, 200, 255], [255, 255, 255, 255]], "prototypes": [0, 1]}})");
  ok &= WriteSeed(folder, "generated-terrain-picture", 8,
                  R"({"kind": "terrain", "resolution": 33, "heights": {"picture": "main.txt"}})");
  ok &= WriteSeed(folder, "generated-cube-faces", 2,
                  R"({"kind": "cube-faces", "width": 8, "faces": [[255, 0, 0, 255], [0, 255, 0, 255], )"
                  R"([0, 0, 255, 255], [255, 255, 0, 255], [0, 255, 255, 255], [255, 0, 255, 0]], )"
                  R"("marker": [255, 255, 255, 255], "mipMaps": true})");
  const std::string separator = "\n--file--\n";
  ok &= WriteSeed(folder, "text-options", 1,
                  "shader \"A\" {\n#include \"a.txt\" RED BIG\n}\n" + separator + "#options\n#include \"sub/b.txt\"\n" +
                      separator + "b\n  #options\n#include \"c.txt\" SMALL\n" + separator + "#options\nc\n");
  ok &= WriteSeed(folder, "text-escape", 1,
                  "#include \"../main.txt\"\n#include \"/etc/hostname\"\n#include \"sub/../a.txt\"\n" + separator +
                      "a\n");
  ok &= WriteSeed(folder, "text-fan", 1,
                  "#include \"a.txt\"\n#include \"a.txt\"\n" + separator +
                      "#include \"sub/b.txt\"\n#include \"sub/b.txt\"\n" + separator + "#include \"c.txt\"\n" +
                      separator + "#include \"../main.txt\"\n");
  ok &= WriteSeed(folder, "text-self", 1, "#include \"main.txt\"\n");
  return ok ? 0 : 1;
}
