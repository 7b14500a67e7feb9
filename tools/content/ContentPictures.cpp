/*
 * Loads a PNG or JPEG file into an ImageTexture whose description names a picture. ImportPicture
 * checks the whole description first, then reads the file, sets the texture up with its mip-map
 * choice, decodes into it and rebuilds the mip maps where needed. The texture is not touched until
 * the file has been read, but a failed decode or a damaged picture after that leaves it changed.
 */
#include "ContentPictures.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "ContentFiles.h"
#include "core/text/FormatString.h"
#include "texture/ImageFileCodecs.h"
#include "texture/ImageTexture.h"

namespace orrery {

bool ImportPicture(ObjectBase& object, const ContentJson& picture, const std::string& folder, const std::string& where,
                   LabeledString& error) {
  auto fail = [&](const char* what) {
    error = FormatString("%s.picture: %s", where.c_str(), what);
    return false;
  };
  if (object.GetClassId() != ImageTexture::kClassId) return fail("only an ImageTexture is built from a picture");
  auto* texture = static_cast<ImageTexture*>(&object);
  if (!picture.is_object()) return fail("expected an object with a \"file\"");
  // Unknown keys are refused so that a slip such as "mipmaps" is reported and does not quietly
  // leave the default in place.
  for (auto it = picture.begin(); it != picture.end(); ++it) {
    if (it.key() != "file" && it.key() != "compression" && it.key() != "mipMaps") {
      error = FormatString("%s.picture: unknown key \"%s\"", where.c_str(), it.key().c_str());
      return false;
    }
  }
  auto file = picture.find("file");
  if (file == picture.end() || !file->is_string() || file->get_ref<const std::string&>().empty()) {
    return fail("\"file\" must name a PNG or JPEG file");
  }
  int32_t compression = kLoadUncompressed;
  if (auto it = picture.find("compression"); it != picture.end()) {
    // A value that is not a string equals none of the three names and ends in the same error as an
    // unknown name.
    if (*it == "dxt") {
      compression = kLoadDxt;
    } else if (*it == "dxt-high") {
      compression = kLoadDxtHighQuality;
    } else if (*it != "none") {
      return fail("\"compression\" must be \"none\", \"dxt\" or \"dxt-high\"");
    }
  }
  bool mipMaps = false;
  if (auto it = picture.find("mipMaps"); it != picture.end()) {
    if (!it->is_boolean()) return fail("\"mipMaps\" must be true or false");
    mipMaps = it->get<bool>();
  }
  const std::string& name = file->get_ref<const std::string&>();
  // The check above ruled out an empty name, so name[0] exists. Folder "art" and "surface.png"
  // give "art/surface.png", while a name with a leading slash is used as it stands.
  const std::string path = folder.empty() || name[0] == '/' ? name : folder + "/" + name;
  std::vector<uint8_t> bytes;
  LabeledString readError;
  if (!ReadContentFile(LabeledString(std::string_view(path)), bytes, readError)) {
    error = FormatString("%s.picture: %s", where.c_str(), readError.CStr());
    return false;
  }
  // The loader keeps the texture's mip-map choice.
  if (!texture->InitTexture(1, 1, kFormatARGB32, mipMaps ? kInitMipMaps : 0, 1)) return fail("no memory for the texture");
  PictureDecodeReport report;
  // A failed decode explains itself in report.problem; one that succeeds may still leave a
  // warning, which is tested separately below.
  if (!DecodeImageIntoTexture(*texture, bytes.data(), bytes.size(), compression, &report)) {
    error = FormatString("%s.picture: '%s' cannot be loaded: %s", where.c_str(), path.c_str(), report.problem.CStr());
    return false;
  }
  // The player decodes a damaged picture as far as it goes; content is
  // built from sound pictures only, so a decoder's warning stops the build.
  if (!report.warning.Empty()) {
    error = FormatString("%s.picture: '%s' is damaged: %s", where.c_str(), path.c_str(), report.warning.CStr());
    return false;
  }
  // A compressed picture got its levels from the loader, each encoded from
  // the uncompressed chain; block data cannot be filtered again.
  if (mipMaps && !IsCompressedTextureFormat(texture->GetFormat())) texture->RebuildMipMaps();
  return true;
}

}  // namespace orrery
