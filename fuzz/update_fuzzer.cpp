// An update of an arbitrary archive: the input is written as the archive,
// and two small files are put into it through TZipWriter, replacing any
// entries of their names. The update may refuse the archive with one of the
// engine's errors, and then the archive must be exactly as it was and no
// temporary file may be left behind. When it succeeds, the result must read
// back through its end record and hold both files once each, their local
// headers and data intact as zlib sees them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/errors.h"
#include "archive/zip_writer.h"
#include "fuzz/fuzz_support.h"
#include "platform/exception.h"

namespace {

using namespace quillo::archive;
using quillo::fuzz::Fail;

struct NewFile {
  const char* name;
  std::string content;
};

// One file that deflates well and one too small to be worth deflating, so
// both methods are written.
const NewFile kFiles[] = {
    {"Clientes.ADT",
     [] {
       std::string text;
       for (int i = 0; i < 200; ++i) text += "cliente " + std::to_string(i) + ";Sao Paulo;SP\r\n";
       return text;
     }()},
    {"nota.txt", "ok"},
};

struct Scratch {
  std::string archive = quillo::fuzz::ScratchPath("update.zip");
  std::string tempFolder = quillo::fuzz::ScratchPath("temp");
  Scratch() {
    std::filesystem::create_directories(tempFolder);
    for (const NewFile& file : kFiles) {
      quillo::fuzz::WriteWholeFile(quillo::fuzz::ScratchPath(file.name), file.content);
    }
  }
};

bool TempFolderEmpty(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_empty(folder, error) && !error;
}

// Nothing beside the archive: no temporary file, no old archive moved aside.
void CheckNoLeftovers(const Scratch& scratch) {
  if (!TempFolderEmpty(scratch.tempFolder)) Fail("the update left a temporary file");
  const std::string listing = quillo::fuzz::ScratchListing();
  if (listing != "Clientes.ADT\nnota.txt\ntemp\nupdate.zip\n") {
    Fail("the scratch folder holds:\n" + listing);
  }
}

void CheckResult(const Scratch& scratch, std::int32_t compressed) {
  if (compressed != 2) Fail("the update compressed " + std::to_string(compressed) + " files");
  const std::string bytes = quillo::fuzz::ReadWholeFile(scratch.archive);
  TZipReader reader;
  reader.SetZipName(scratch.archive);
  try {
    reader.OpenArchive();
  } catch (const quillo::Exception& error) {
    Fail(std::string("the updated archive does not read back: ") + error.what());
  }
  if (reader.Rebuilt()) Fail("the updated archive needed its directory rebuilt");
  // Every entry, carried over or new, has its local header and all its data
  // where the directory says.
  for (std::int32_t i = 0; i < reader.EntryCount(); ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    quillo::fuzz::CheckLocalHeader(bytes, entry.LocalHeaderOffset, entry.CompressedSize,
                                   "entry " + std::to_string(i));
  }
  for (const NewFile& file : kFiles) {
    int found = 0;
    for (std::int32_t i = 0; i < reader.EntryCount(); ++i) {
      const TZipHeaderInfo& entry = reader.Entry(i);
      if (entry.Path() != file.name) continue;
      ++found;
      const std::string data = quillo::fuzz::EntryData(
          bytes, entry.LocalHeaderOffset, file.name, entry.CompressionMethod, entry.CompressedSize,
          entry.UncompressedSize, entry.Crc32);
      if (data != file.content) Fail(std::string("the entry of ") + file.name + " differs");
    }
    if (found != 1) {
      Fail(std::string("the updated archive holds ") + std::to_string(found) + " entries of " +
           file.name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  quillo::fuzz::WriteWholeFile(scratch.archive, input);

  TZipWriter writer;
  writer.SetZipName(scratch.archive);
  writer.TempPath = scratch.tempFolder;
  writer.ZipAction = zaReplace;
  // Half of the inputs are read as damaged archives whose directory is
  // rebuilt from the local headers, the other half as volumes of a set.
  writer.IncompleteZipMode = size % 2 != 0 ? izAssumeBad : izAssumeMulti;
  for (const NewFile& file : kFiles)
    writer.FilesList.push_back(quillo::fuzz::ScratchPath(file.name));

  std::int32_t compressed = 0;
  try {
    compressed = writer.Zip();
  } catch (const quillo::Exception&) {
    if (quillo::fuzz::ReadWholeFile(scratch.archive) != input) {
      Fail("a failed update changed the archive");
    }
    CheckNoLeftovers(scratch);
    return 0;
  }
  CheckNoLeftovers(scratch);
  CheckResult(scratch, compressed);
  return 0;
}
