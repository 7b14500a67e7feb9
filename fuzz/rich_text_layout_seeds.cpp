// Writes the seed corpus of the rich_text_layout fuzz target: the markup
// and layout tests' texts behind a few settings headers.
//
// Usage: rich_text_layout_seeds <output folder>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// Pairs every sample text with every eight-byte header and writes one file per pair into the
// folder given as the first argument. A file is the header followed by the text as 16-bit units.
// Twenty texts and four headers give seed-0 to seed-79, the header changing fastest. The folder
// has to exist already, since opening a file does not create it.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  // The markup parser's worst cases at the layout's length (16,382 code
  // units): tags opened and never closed.
  std::u16string unterminatedBoxes, unterminatedTints;
  while (unterminatedBoxes.size() + 10 <= 16382) unterminatedBoxes += u"<box ux=1 ";
  while (unterminatedTints.size() + 10 <= 16382) unterminatedTints += u"<tint=red ";
  // The first two entries hold 1,638 repeats of a ten-unit tag, 16,380 units, because one more
  // would pass 16,382.
  const std::u16string texts[] = {
      unterminatedBoxes,
      unterminatedTints,
      u"a<bold>b</bold>c",
      u"<italic><tint=red>x</tint></italic>",
      u"<bold><italic>x</bold></italic>",
      u"<bold!>x</bold!>",
      u"ab<",
      u"<BoLd>x</BOLD>",
      u"<px=3>x</px=3>",
      u"a<box>b",
      u"<box tint=red px=20 mat=2 ux=0.5 uy=0.25 uw=0.5 uh=0.5>",
      u"<box ux=nan uy=inf uw=1e999 uh=-nan>",
      u"<tint=\"#00ff00\">x</tint><px='24'>y</px>",
      u"<tint=#abc>A</tint><tint=#abcd>B</tint><tint=#0A0A0A>C</tint><tint=#12345>D</tint>",
      u"<tint=red>A</tint><mat=9>B</mat><mat=2><box uw=0.5 tint=#00ff00></mat>",
      u"AA AB BA",
      u"AAA\tB",
      u"Hello, world\nsecond line\twith a tab",
      u"<px=40>Big</px> and <px=8>small</px> AV To",
      u"\u0141\u3042 \u00e9\u0416 <bold>\u0391\u03a9</bold>",
  };
  const uint8_t headers[][8] = {
      {0, 16, 0, 0, 0, 0, 0, 0}, {10, 16, 4, 1, 1, 24, 1, 3}, {40, 8, 8, 2, 0, 0, 3, 17}, {100, 0, 9, 3, 2, 30, 2, 8}};
  int serial = 0;
  for (const std::u16string& text : texts) {
    for (const auto& header : headers) {
      // The length is given because the rows contain zero bytes; read as a C string, the first row
      // would come out empty.
      std::string bytes(reinterpret_cast<const char*>(header), 8);
      for (char16_t c : text) {
        // Low byte first whatever the host's byte order: U+0141 becomes 0x41, then 0x01.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
      }
      const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(serial++);
      std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  return 0;
}
