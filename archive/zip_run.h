#pragma once

// The state of one zip run, shared by the writer's source files and by
// nothing else: it exists only while Zip() runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/buffer_stream.h"
#include "archive/entry_pipeline.h"
#include "archive/errors.h"
#include "archive/kill_points.h"
#include "archive/lists.h"
#include "archive/records.h"
#include "archive/stream.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"

namespace quillo::archive {

// A file this large or larger gets the Zip64 field in its local header
// before its data is written, since the header, rewritten in place after
// the data, cannot grow then. The margin below 4 GiB covers what deflate
// may add to data that does not compress (a few bytes per stored block,
// far less than 1/256 of the data), so an entry without the field never
// ends up with a size the classic fields cannot hold.
inline constexpr std::uint64_t kZip64LocalThreshold = kZip64Marker32 - (kZip64Marker32 >> 8);

// The output archive as the run writes it: every write either takes all its
// bytes or raises ENotEnoughRoom. The record writers do not look at write
// counts, so they write through this.
class CheckedOutput : public TStream {
 public:
  explicit CheckedOutput(TStream& out) : out_(out) {}

  std::int32_t Read(void* buffer, std::int32_t count) override { return out_.Read(buffer, count); }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    KillPoint();
    if (out_.Write(buffer, count) != count)
      throw ENotEnoughRoom("Not enough room to write archive");
    return count;
  }
  std::int64_t Seek(std::int64_t offset, int origin) override {
    try {
      return out_.Seek(offset, origin);
    } catch (const EStreamError&) {
      // Moving flushes the buffer first; a refused flush is a full disk.
      throw ENotEnoughRoom("Not enough room to write archive");
    }
  }

 private:
  TStream& out_;
};

struct TZipWriter::Run {
  bool updating = false;
  std::string outputName;
  bool outputCreated = false;
  std::unique_ptr<TLFNFileStream> outputFile;
  std::unique_ptr<CheckedOutput> output;
  std::unique_ptr<TSortedZip> newDirectory;  // writing order; owns the headers
  std::unique_ptr<TSortedZip> nameIndex;     // by stored name; owns nothing
  // Parallel to newDirectory: true for an entry carried over from the old
  // archive, whose failed read-back may mean the old archive is damaged.
  std::vector<bool> carriedOver;
  TEndCentral newEnd;
  std::int32_t count = 0;
  TStrings disposeList;
  TZipSortMode savedSortMode = ByNone;
  bool savedKeepZipOpen = false;
  std::int64_t totalBytes = 0;
  std::int64_t bytesDone = 0;
  // Carried-over entries pass through this buffer, allocated once per run.
  std::vector<std::uint8_t> copyBuffer;

  // Whether the run has written anything of its own (an entry, or an old
  // entry dropped); until then carried-over entries are only counted.
  bool changed = false;
  std::int32_t pendingCopies = 0;
  // Nothing changed: the old archive was left as it was.
  bool unchanged = false;

  // Compresses listed files ahead on worker threads; null with one thread.
  std::unique_ptr<EntryPipeline> pipeline;
  // The files the pipeline was given, in the order foreseen; those before
  // `planned` have been reached.
  std::vector<std::string> plannedOrder;
  std::size_t planned = 0;
  // What a worker made of the file being added, when it made something.
  std::shared_ptr<EntryJob> prefetched;

  // The file being added.
  std::unique_ptr<TLFNFileStream> input;
  std::int64_t fileBytesRead = 0;
  std::int64_t fileSize = 0;
  // The most bytes the entry being added may hold: its local header, written
  // before the data, has room for sizes this large and no larger.
  std::int64_t fileLimit = 0;
  std::uint32_t runningCrc = kCrcStart;
};

}  // namespace quillo::archive
