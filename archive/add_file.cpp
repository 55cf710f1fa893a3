// Turning one listed file or folder into one entry of the archive being
// written, and the two routines through which all entry data flows.

#include <ctime>
#include <limits>
#include <vector>

#include "archive/deflate/deflate.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/zip_run.h"
#include "archive/zip_writer.h"
#include "platform/platform.h"

namespace quillo::archive {
namespace {

// InternalAttributes while the data has not been looked at yet; the data
// step replaces it with 0 (binary) or 1 (text).
constexpr std::uint16_t kNotYetClassified = 2;

std::uint32_t NowAsDosDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  DosDateTimeParts parts;
  parts.year = local.tm_year + 1900;
  parts.month = local.tm_mon + 1;
  parts.day = local.tm_mday;
  parts.hour = local.tm_hour;
  parts.minute = local.tm_min;
  parts.second = local.tm_sec;
  return DosDateTimeFromParts(parts);
}

}  // namespace

// Hands the compressor's reads and writes to the writer, which keeps the
// CRC-32, the progress events and the full-disk check in one place.
class TZipWriter::EntryIo final : public DeflateIo {
 public:
  EntryIo(TZipWriter& writer, Run& run) : writer_(writer), run_(run) {}
  std::uint32_t ReadInput(std::uint8_t* buffer, std::uint32_t count) override {
    return writer_.ReadInput(run_, buffer, count);
  }
  void WriteOutput(const std::uint8_t* buffer, std::uint32_t count) override {
    writer_.WriteOutput(run_, buffer, count);
  }

 private:
  TZipWriter& writer_;
  Run& run_;
};

std::unique_ptr<TLFNFileStream> TZipWriter::OpenInput(const std::string& name) {
  // Large blocks: a file is read from start to end, and the compressor asks
  // for up to 64 KiB at a time, which an 8 KiB buffer served in eight calls.
  for (;;) {
    try {
      return std::make_unique<TLFNFileStream>(
          name, kModeReadDenyNone | (FollowLinks ? 0 : kModeNoLinks), false, kInputBlockSize);
    } catch (const EStreamError&) {
      bool retry = false;
      if (OnSkippingFile) OnSkippingFile(*this, srOpenFailed, name, -1, retry);
      if (!retry) return nullptr;
    }
  }
}

bool TZipWriter::AddFile(Run& run, const std::string& listedName, TZipHeaderInfo& header) {
  run.fileBytesRead = 0;
  const bool isFolder = EndsWithDelimiter(listedName);
  std::int64_t size = 0;
  if (isFolder) {
    header.LastModDateTime = platform::LastWriteDosTime(listedName.substr(0, listedName.size() - 1))
                                 .value_or(NowAsDosDateTime());
    header.UncompressedSize = header.CompressedSize = header.Crc32 = 0;
    header.CompressionMethod = 0;
    header.InternalAttributes = 0;
  } else {
    if (!platform::FileExists(listedName)) return false;
    header.ExternalAttributes = platform::GetAttributes(listedName);
    run.input = OpenInput(listedName);
    if (!run.input) return false;
  }
  try {
    if (!isFolder) {
      header.LastModDateTime =
          platform::LastWriteDosTime(run.input->File()).value_or(NowAsDosDateTime());
      size = run.input->File().Size();
      header.UncompressedSize = static_cast<std::uint64_t>(size);
      run.fileSize = size;
      ReserveZip64(run, header);
    }
    std::string name = listedName;
    std::string root = rootDir_;
    if (Store83Names) {
      name = ShortPathOf(name);
      if (!root.empty()) root = ShortPathOf(root);
    }
    NameAsArchived(name);
    SetStoredName(name, root, header);
    // The entry's offset is where the run writes next: the old entries
    // before it must be copied first.
    CopyPendingEntries(run);
    header.LocalHeaderOffset = static_cast<std::uint64_t>(run.output->Position());
    if (!isFolder) header.InternalAttributes = kNotYetClassified;
    header.DiskNumberStart = 0;

    bool skip = IsDuplicateName(run, name, header);
    if (!skip && OnStartZip) OnStartZip(*this, name, header, skip);
    if (skip) {
      run.totalBytes -= size;
      run.input.reset();
      return false;
    }
    header.WriteLocalHeader(*run.output);
    if (isFolder) {
      if (OnEndZip) OnEndZip(*this, name, 0, 0, 0);
      return true;
    }
    run.runningCrc = kCrcStart;
    WriteFileData(run, header);
    CompleteLocalHeader(run, header);
    run.input.reset();
    if (ResetArchiveBitOnZip) {
      const std::uint32_t attributes = platform::GetAttributes(listedName);
      if (attributes != platform::kInvalidAttributes) {
        platform::SetAttributes(listedName, attributes & ~platform::kAttrArchive);
      }
    }
    if (OnEndZip) {
      OnEndZip(*this, name, static_cast<std::int64_t>(header.UncompressedSize),
               static_cast<std::int64_t>(header.CompressedSize), run.output->Position());
    }
    return true;
  } catch (...) {
    run.input.reset();
    throw;
  }
}

void TZipWriter::SetStoredName(const std::string& name, const std::string& root,
                               TZipHeaderInfo& header) const {
  header.SetFileName(EndsWithDelimiter(name) ? std::string() : FileNamePart(name));
  if (!storePaths_) return;
  std::string folder = FolderPart(name);
  if (folder.empty()) folder = std::string(1, platform::kPathDelimiter);
  if (folder.size() >= 2 && platform::IsPathDelimiter(folder[folder.size() - 2])) folder.pop_back();
  if (relativePaths_ && !root.empty() && StartsWithIgnoringCase(folder, root)) {
    folder = folder.size() == root.size() ? std::string() : folder.substr(root.size());
  }
  if (!storeVolumes_ && !folder.empty()) {
    folder.erase(0, VolumeLength(folder));
    if (!folder.empty() && platform::IsPathDelimiter(folder[0])) folder.erase(0, 1);
  }
  header.SetDirectory(ToEntrySeparators(folder));
}

bool TZipWriter::IsDuplicateName(Run& run, const std::string& name, TZipHeaderInfo& header) {
  std::int32_t index = 0;
  if (!run.nameIndex->Find(&header, index)) return false;
  bool retry = false;  // asked for, then ignored: the same name cannot be retried
  if (OnSkippingFile) OnSkippingFile(*this, srDuplicateName, name, -1, retry);
  return true;
}

void TZipWriter::ReserveZip64(Run& run, TZipHeaderInfo& header) {
  header.LocalZip64 = header.UncompressedSize >= kZip64LocalThreshold;
  header.LocalExtraLength = header.LocalZip64 ? kZip64LocalExtraSize : 0;
  run.fileLimit = header.LocalZip64 ? std::numeric_limits<std::int64_t>::max()
                                    : static_cast<std::int64_t>(kZip64Marker32 - 1);
}

int TZipWriter::EntryLevel(const std::string& fileName) const {
  return PackLevel == 0 || MatchesPatternList(fileName, NoCompressList) ? 0 : PackLevel;
}

void TZipWriter::WriteFileData(Run& run, TZipHeaderInfo& header) {
  const int level = EntryLevel(header.FileName());
  const bool compressedAhead =
      run.prefetched && run.prefetched->level == level && ReplayJob(run, *run.prefetched, header);
  if (!compressedAhead) CompressHere(run, header, level);
  // The bytes actually read, which differ from the size at opening when the
  // file changed meanwhile: the header must describe the data stored.
  header.UncompressedSize = static_cast<std::uint64_t>(run.fileBytesRead);
  if (!header.LocalZip64 && header.CompressedSize >= kZip64Marker32) {
    throw EInvalidArgument(run.input->FileName() + " grew to 4 GiB while being read; its " +
                           "header, written before its data, has no room for such sizes");
  }
}

void TZipWriter::CompressHere(Run& run, TZipHeaderInfo& header, int level) {
  if (level == 0) {
    std::vector<std::uint8_t> block(kStoreBlockSize);
    for (std::uint32_t n; (n = ReadInput(run, block.data(), kStoreBlockSize)) != 0;) {
      WriteOutput(run, block.data(), n);
    }
    header.CompressedSize = static_cast<std::uint64_t>(run.fileBytesRead);
    header.CompressionMethod = 0;
    header.InternalAttributes = 0;
    return;
  }
  EntryIo io(*this, run);
  // An entry compressed here (a replaced entry of an update, or one no
  // worker took) may still be split among the run's threads; the entry
  // stands alone on this thread, so only its own size counts.
  const int threads = EntryPipeline::ThreadsFor(run.fileSize, run.fileSize, level, ThreadCount());
  const DeflateResult result = deflater_->deflate(level, io, static_cast<unsigned>(threads));
  header.CompressedSize = result.CompressedSize;
  header.CompressionMethod = result.CompressionMethod;
  header.GeneralPurposeFlags |= result.GeneralPurposeFlags;
  if (header.InternalAttributes == kNotYetClassified) {
    header.InternalAttributes = result.InternalAttributes;
  }
}

void TZipWriter::CompleteLocalHeader(Run& run, TZipHeaderInfo& header) {
  header.Crc32 = run.runningCrc ^ 0xFFFFFFFF;
  TStream& out = *run.output;
  const std::int64_t end = out.Position();
  out.SetPosition(header.LocalHeaderOffset);
  header.WriteLocalHeader(out);
  out.SetPosition(end);
}

bool TZipWriter::ReplayJob(Run& run, EntryJob& job, TZipHeaderInfo& header) {
  if (!run.pipeline->WaitUntilOpened(job)) return false;
  if (job.openedSize != run.input->File().Size() ||
      job.openedDosTime != platform::LastWriteDosTime(run.input->File()).value_or(0)) {
    // Changed since the worker opened it (an event may have rewritten it):
    // what is on the disk now is what goes in.
    return false;
  }
  // The steps come in the order the worker met them, so the progress events
  // and message pumps fall where a run on this thread would raise them.
  for (;;) {
    EntryStep step = run.pipeline->NextStep(job);
    switch (step.kind) {
      case EntryStep::kRead:
        CountRead(run, step.count);
        break;
      case EntryStep::kWrite:
        WriteOutput(run, step.bytes.data(), static_cast<std::uint32_t>(step.bytes.size()));
        break;
      case EntryStep::kSpilled:
        run.copyBuffer.resize(step.count);
        if (!EntryPipeline::ReadSpilled(job, run.copyBuffer.data(), step.count)) {
          throw EReadError("Could not read back the compressed data of " + job.path +
                           " from its temporary file " + job.spillPath);
        }
        WriteOutput(run, run.copyBuffer.data(), step.count);
        break;
      case EntryStep::kFailed:
        std::rethrow_exception(step.error);
      case EntryStep::kEnd:
        if (!job.opened) return false;  // nothing was replayed: compress it here
        header.CompressedSize = job.result.CompressedSize;
        header.CompressionMethod = job.result.CompressionMethod;
        header.GeneralPurposeFlags |= job.result.GeneralPurposeFlags;
        if (header.InternalAttributes == kNotYetClassified) {
          header.InternalAttributes = job.result.InternalAttributes;
        }
        run.runningCrc = job.runningCrc;
        ++entriesCompressedAhead_;
        return true;
    }
  }
}

std::uint32_t TZipWriter::ReadInput(Run& run, std::uint8_t* buffer, std::uint32_t count) {
  const std::int32_t n = run.input->Read(buffer, static_cast<std::int32_t>(count));
  if (n <= 0) {
    if (run.input->ReadFailed()) {
      throw EReadError("Could not read " + run.input->FileName() + " to the end");
    }
    return 0;
  }
  CountRead(run, static_cast<std::uint32_t>(n));
  run.runningCrc = UpdateCrc(run.runningCrc, buffer, static_cast<std::size_t>(n));
  return static_cast<std::uint32_t>(n);
}

void TZipWriter::CountRead(Run& run, std::uint32_t count) {
  run.fileBytesRead += count;
  run.bytesDone += count;
  if (run.fileBytesRead > run.fileLimit) {
    throw EInvalidArgument(run.input->FileName() + " grew to 4 GiB while being read; its " +
                           "header, written before its data, has no room for such sizes");
  }
  if (OnFilePercentDone) OnFilePercentDone(*this, Percent64(run.fileBytesRead, run.fileSize));
  if (OnTotalPercentDone) OnTotalPercentDone(*this, Percent64(run.bytesDone, run.totalBytes));
}

void TZipWriter::WriteOutput(Run& run, const void* buffer, std::uint32_t count) {
  run.output->Write(buffer, static_cast<std::int32_t>(count));
  PumpMessages();
}

}  // namespace quillo::archive
