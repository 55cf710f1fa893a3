// Writes seed archives for the reader and update fuzz targets made by our
// own writer: stored and deflated entries, folder names, an archive comment
// and an entry comment, and an archive that went through an update.
//
//   writer_seeds OUTPUT_FOLDER

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo::archive;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Records(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::to_string(i) + ";Cliente " + std::to_string(i * 7) + ";SP\r\n";
  return text;
}

std::string Noise(std::size_t size) {
  std::string bytes;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

struct Seed {
  const char* name;
  int level;
  std::vector<std::string> files;
  bool storePaths = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: writer_seeds OUTPUT_FOLDER\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path source = out / "writer-source";
  Write(source / "Clientes.ADT", Records(300));
  Write(source / "Clientes.ADI", Noise(3000));
  Write(source / "vazio.txt", "");
  Write(source / "sub" / "Notas.DBF", Records(40));
  fs::create_directories(out);

  const Seed seeds[] = {
      {"writer-stored.zip", 0, {"Clientes.ADT", "vazio.txt"}},
      {"writer-level1.zip", 1, {"Clientes.ADT", "Clientes.ADI"}},
      {"writer-level6.zip", 6, {"Clientes.ADT", "Clientes.ADI", "vazio.txt"}},
      {"writer-level9-paths.zip", 9, {"Clientes.ADT", "sub/Notas.DBF"}, true},
  };
  try {
    for (const Seed& seed : seeds) {
      TZipWriter writer;
      writer.SetZipName((out / seed.name).string());
      writer.PackLevel = seed.level;
      writer.SetRootDir(source.string());
      if (seed.storePaths) writer.SetRelativePaths(true);
      for (const std::string& file : seed.files)
        writer.FilesList.push_back((source / file).string());
      writer.Zip();
    }
    // Comments are written by the next run on the archive, here an update
    // that adds one more file.
    TZipWriter writer;
    writer.SetZipName((out / "writer-level6.zip").string());
    writer.OpenArchive();
    writer.SetArchiveCommentText("Backup Quillo");
    writer.SetEntryComment(0, "tabela de clientes");
    writer.FilesList.push_back((source / "sub" / "Notas.DBF").string());
    writer.Zip();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "writer_seeds: %s\n", error.what());
    return 1;
  }
  fs::remove_all(source);
  return 0;
}
