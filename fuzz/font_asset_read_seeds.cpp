// Writes the seed corpus of the font_asset_read fuzz target with the content
// tool's builder: a static font (records, kerning pairs, case folding), a
// dynamic font embedding a small bitmap font, one whose font data FreeType
// refuses, one that backs itself up, and a dynamic font embedding DejaVu
// Sans Mono (Debian's fonts-dejavu-core), in both byte orders, with and
// without layouts, and read by name.
//
// Usage: font_asset_read_seeds <output folder>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentToolStartup.h"

using namespace orrery;

namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

constexpr const char* kBitmapFont =
    "STARTFONT 2.1\nFONT -orrery-seed-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
    "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 1\nFAMILY_NAME \"Seed Bitmap\"\nENDPROPERTIES\nCHARS 1\n"
    "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n18\n24\n42\n7E\n42\n42\n42\n00\n"
    "ENDCHAR\nENDFONT\n";

std::string SmallFonts() {
  return std::string(R"({"objects": [
    {"localId": 1, "class": "FontAsset", "fields": {"name": "sheet", "characterMode": 1, "characterOffset": 32,
      "fontSize": 12, "lineSpacing": 14, "glyphRecords": [
        {"index": 33, "atlasRect": {"x": 0, "y": 0.5, "width": 0.25, "height": -0.5},
         "quadRect": {"x": 0, "y": 0, "width": 8, "height": -12}, "width": 9, "rotated": false},
        {"index": 4294967295, "width": 7, "rotated": true}, {"index": 300, "width": 5}],
      "kerningPairs": [{"left": 65, "right": 86, "amount": -1.5}]}},
    {"localId": 2, "class": "FontAsset", "fields": {"name": "bitmap", "characterMode": -2, "fontSize": 8,
      "glyphMargin": 1, "renderMode": 2, "fontNames": ["Seed Bitmap Bold"], "fontData": ")") +
         Hex(kBitmapFont) + R"("}},
    {"localId": 3, "class": "FontAsset", "fields": {"name": "refused", "characterMode": -2, "fontSize": 16,
      "fontData": "00010000000c0080000300704f532f32ffffffff", "backupFonts": [{"localId": 3}, {"localId": 2}]}}
  ]})";
}

std::string EmbeddedFont(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(R"({"objects": [
    {"localId": 1, "class": "FontAsset", "fields": {"name": "mono", "characterMode": -2, "fontSize": 14,
      "ascent": 11, "baseStyle": 2, "fontNames": ["Body", "DejaVu Sans Mono Bold"], "fontData": ")") +
         Hex(bytes) + R"("}}]})";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = fuzz::WriteSeedInEveryForm(folder, "fonts", SmallFonts().c_str());
  ok &= fuzz::WriteSeedInEveryForm(folder, "mono",
                                   EmbeddedFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf").c_str());
  return ok ? 0 : 1;
}
