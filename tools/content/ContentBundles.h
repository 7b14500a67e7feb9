// `orrery-content bundle`: content archives (objectstore/content/
// ContentArchiveFormat.h) made from a folder of object-store files, listed
// and unpacked again.
//
//   orrery-content bundle pack <folder> <output> [--plain | --lzma] [--version 1|2|3]
//                              [--levels N] [--lzma-level 0-9] [--main <name>]
//   orrery-content bundle list <archive>
//   orrery-content bundle unpack <archive> <folder>
//
// pack: every file below the folder becomes a contained file named by its
// path relative to the folder ('/'-separated), in name order after the main
// file. The main file is the one `--main` names, else the one file at the
// top of the folder whose name begins with a main-file prefix, else one the
// tool makes: a BundleAsset (local id 1) whose container names every named
// asset and entity of the other files (level files excepted), lower-cased,
// named after the output with the level prefix when the folder holds level
// files (levels/<name>.level) and the asset prefix otherwise. The payload is
// LZMA-compressed unless --plain; a plain archive of version 1 is refused
// (it would carry no payload size). --levels splits the files into N
// groups, each a level of the header. The player opens a plain archive of
// version 3 in place (CreateBundleFromFile) and any other through a
// streamed reader.
//
// list and unpack read the archive with the player's own streamed reader,
// so they accept exactly what the player accepts (the same header, size
// and table checks, the player's memory limit for decoded payloads); the
// archive file is fed to the reader in pieces, and files are listed from
// the table and unpacked straight from the reader's blocks, so nothing is
// held twice. unpack refuses names that would leave the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/LabeledString.h"
#include "objectstore/content/ContentArchiveFormat.h"

namespace orrery {

struct BundleWriteOptions {
  bool compressed = true;
  uint32_t version = 3;
  uint32_t levels = 1;
  uint32_t lzmaLevel = 6;
};

struct BundleContainedFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The archive of the files, the first being the main file (its name must
// begin with a main-file prefix). False with `error` on refused names or
// options.
bool WriteContentArchive(const std::vector<BundleContainedFile>& files, const BundleWriteOptions& options,
                         std::vector<uint8_t>& archive, LabeledString& error);

// The header and contained files of an archive, read whole.
bool ReadContentArchive(const std::vector<uint8_t>& archive, ContentArchiveHeader& header,
                        std::vector<BundleContainedFile>& files, LabeledString& error);

// A main file for the other files: a BundleAsset naming their named assets
// and entities (level files excepted).
bool BuildBundleMainFile(const std::vector<BundleContainedFile>& files, const std::string& bundleName,
                         std::vector<uint8_t>& bytes, LabeledString& error);

// The command's three forms; false with `error`.
bool PackBundleFolder(const std::string& folder, const std::string& output, const BundleWriteOptions& options,
                      const std::string& mainName, LabeledString& error);
bool ListBundle(const std::string& path, std::string& text, LabeledString& error);
bool UnpackBundle(const std::string& path, const std::string& folder, LabeledString& error);

}  // namespace orrery
