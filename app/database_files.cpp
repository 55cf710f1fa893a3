#include "app/database_files.h"

namespace quillo::app {

namespace platform = quillo::platform;

std::string LeftOutReason(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::kRegular:
      return {};
    case platform::EntryKind::kLink:
      return "ignorado: link simbólico";
    case platform::EntryKind::kPipe:
      return "ignorado: pipe nomeado (FIFO)";
    case platform::EntryKind::kDevice:
      return "ignorado: arquivo de dispositivo";
    case platform::EntryKind::kSocket:
      return "ignorado: socket";
    case platform::EntryKind::kMissing:
      return "ignorado: o arquivo sumiu durante o backup";
    case platform::EntryKind::kFolder:
    case platform::EntryKind::kOther:
      break;
  }
  return "ignorado: não é um arquivo comum";
}

std::string StageDatabaseFile(const std::string& source, const std::string& staged) {
  // The kind is judged on the name itself, before anything is opened; the
  // copy then opens without following a link and checks it holds the same
  // file, so a name swapped in between is refused rather than read.
  const platform::EntryInfo listed = platform::InspectEntry(source);
  if (listed.kind != platform::EntryKind::kRegular) return LeftOutReason(listed.kind);
  std::string error;
  if (platform::CopyFile(source, staged, /*overwrite=*/true, &error, &listed.identity)) return {};
  if (error == platform::kIsLink) return LeftOutReason(platform::EntryKind::kLink);
  if (error == platform::kNotRegularFile) return LeftOutReason(platform::EntryKind::kOther);
  if (error == platform::kNotTheListedFile)
    return "ignorado: o arquivo foi trocado durante o backup";
  return error;
}

}  // namespace quillo::app
