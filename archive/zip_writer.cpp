#include "archive/zip_writer.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "archive/deflate/deflate.h"
#include "archive/kill_points.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/verify.h"
#include "archive/zip_run.h"
#include "platform/platform.h"

namespace quillo::archive {
namespace {

// Copies of old entries move through a buffer of this size.
constexpr std::int32_t kCopyChunk = 65536;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
const std::string kTempPrefix = "VXQ";

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

std::unique_ptr<TSortedZip> NewList(TZipSortMode mode, bool owns) {
  auto list = std::make_unique<TSortedZip>(dupError, owns);
  list->SortMode = mode;
  return list;
}

void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The folder an archive lives in, as a prefix for names beside it.
std::string FolderOfArchive(const std::string& zipName) {
  const std::string folder = FolderPart(zipName);
  return folder.empty() ? std::string(".") + platform::kPathDelimiter : folder;
}

}  // namespace

TZipWriter::TZipWriter() : deflater_(std::make_unique<Deflater>()) {
  // Helpers that parse a large entry ahead give way to the machine's own
  // work, like the run's workers.
  deflater_->SetWorkerStart(platform::LowerThreadPriority);
}

TZipWriter::~TZipWriter() = default;

void TZipWriter::SetStorePaths(bool value) {
  if (value == storePaths_) return;
  storePaths_ = value;
  if (!value) {
    storeVolumes_ = false;
    relativePaths_ = false;
  }
}

void TZipWriter::SetRelativePaths(bool value) {
  if (value == relativePaths_) return;
  relativePaths_ = value;
  if (value) {
    storePaths_ = true;
    Recurse = true;
  }
}

void TZipWriter::SetStoreVolumes(bool value) {
  if (value == storeVolumes_) return;
  storeVolumes_ = value;
  if (value) storePaths_ = true;
}

void TZipWriter::SetMultiMode(TMultiMode mode) {
  multiZipInfo_.MultiMode = mode;
  TZipReader::SetMultiMode(mode);
}

void TZipWriter::SetCheckDiskLabels(bool check) {
  multiZipInfo_.CheckDiskLabels = check;
  TZipReader::SetCheckDiskLabels(check);
}

void TZipWriter::Assign(const TZipReader& source) {
  TZipReader::Assign(source);
  const auto* writer = dynamic_cast<const TZipWriter*>(&source);
  if (writer == nullptr || writer == this) return;
  PackLevel = writer->PackLevel;
  Recurse = writer->Recurse;
  Dispose = writer->Dispose;
  storePaths_ = writer->storePaths_;
  relativePaths_ = writer->relativePaths_;
  storeVolumes_ = writer->storeVolumes_;
  ZipAction = writer->ZipAction;
  UpdateRule = writer->UpdateRule;
  multiZipInfo_.Assign(writer->multiZipInfo_);
  Store83Names = writer->Store83Names;
  TempPath = writer->TempPath;
  SkipIfArchiveBitNotSet = writer->SkipIfArchiveBitNotSet;
  ResetArchiveBitOnZip = writer->ResetArchiveBitOnZip;
  ExcludeList = writer->ExcludeList;
  NoCompressList = writer->NoCompressList;
  AddDirEntriesOnRecurse = writer->AddDirEntriesOnRecurse;
  Password = writer->Password;
  VerifyArchive = writer->VerifyArchive;
  Threads = writer->Threads;
  OnStartZip = writer->OnStartZip;
  OnStartZipInfo = writer->OnStartZipInfo;
  OnEndZip = writer->OnEndZip;
  OnDisposeFile = writer->OnDisposeFile;
  OnDeleteEntry = writer->OnDeleteEntry;
  OnNoSuchFile = writer->OnNoSuchFile;
  OnZipComplete = writer->OnZipComplete;
  OnUpdate = writer->OnUpdate;
}

void TZipWriter::SetZipName(const std::string& name) {
  if (SameArchiveName(name, zipName_)) return;
  if (endRecord_.CommentChanged && !IsBlank(zipName_)) {
    // Save the comment changes into the archive they belong to first.
    FilesList.clear();
    Zip();
    endRecord_.CommentChanged = false;
  }
  AssignZipName(name);
}

std::int32_t TZipWriter::Zip() {
  const std::int32_t count = IsBlank(zipName_) ? 0 : RunZip();
  if (OnZipComplete) OnZipComplete(*this, count);
  return count;
}

void TZipWriter::RefuseUnsupportedSettings() const {
  if (PackLevel < 0 || PackLevel > 9) {
    throw EInvalidArgument("PackLevel must be 0 to 9, not " + std::to_string(PackLevel));
  }
  if (multiZipInfo_.MultiMode != mmNone) {
    throw EInvalidArgument("Archives split over several disks or files are not supported");
  }
  if (!Password.empty()) throw EInvalidArgument("Encrypted archives are not supported");
}

std::int32_t TZipWriter::RunZip() {
  if (busy_) throw EInvalidArgument("A zip run is already under way for " + zipName_);
  RefuseUnsupportedSettings();
  Run run;
  busy_ = true;
  entriesCompressedAhead_ = 0;
  leftAsItWas_ = false;
  run.savedSortMode = SortMode;
  run.savedKeepZipOpen = KeepZipOpen;
  KeepZipOpen = true;
  sortedView_.reset();
  view_ = entryList_.get();
  SortMode = ByNone;
  try {
    if (!FilesList.empty()) ExpandFilesList(run);
    WriteArchive(run);
  } catch (...) {
    Fail(run);
    throw;
  }
  Finish(run);
  return run.count;
}

void TZipWriter::WriteArchive(Run& run) {
  run.updating = platform::FileExists(zipName_);
  if (run.updating) {
    // Read the old archive before anything is created: an unreadable one
    // fails the run with no temporary file made, and its comment is known
    // before the new end record copies it.
    OpenArchive();
    RefuseDamagedArchive();
  }
  deflater_->AllocateBuffers();
  // Even a new archive is written under a temporary name: a run that dies
  // midway must not leave a partial file under the archive's name.
  run.outputName = CreateTempFile();
  run.outputCreated = true;  // the temporary file exists from here on
  OpenOutput(run);
  // Replaced entries are compressed ahead as new ones are: the pipeline
  // knows them, in the order this run will add them, from the start.
  if (ThreadCount() > 1) StartPipeline(run);
  if (run.updating) UpdateOldEntries(run);
  if (!FilesList.empty()) {
    bool stopNow = false;
    if (OnStartZipInfo) {
      OnStartZipInfo(*this, static_cast<std::int32_t>(FilesList.size()), run.totalBytes, run.newEnd,
                     stopNow);
    }
    if (stopNow) throw EUserCanceled(kMsgZipCanceled);
  }
  AddListedFiles(run);
  run.pipeline.reset();
  // A comment changed since the directory was read, or set by
  // OnStartZipInfo, is a change too; an empty file is no archive yet.
  if (run.updating && !run.changed && !endRecord_.CommentChanged &&
      run.newEnd.ArchiveComment() == endRecord_.ArchiveComment() &&
      platform::FileSize(zipName_).value_or(0) > 0) {
    LeaveArchiveAsItWas(run);
    return;
  }
  CopyPendingEntries(run);
  WriteCentralDirectory(run);
  CloseOutput(run);
  KillPoint();
  OutputClosed(run.outputName);
  if (VerifyArchive) CheckOutput(run);
  if (run.updating) KeepOldPermissions(run);
}

void TZipWriter::RefuseDamagedArchive() {
  std::string damage = DirectoryDamage(*this);
  // Only a comment still to be read from the file can be cut short there; a
  // comment already in memory (read before, or newly set) is written as it is.
  if (damage.empty() && !endRecord_.ArchiveComment() &&
      endRecord_.ArchiveCommentPos + endRecord_.ArchiveCommentLength > archiveStream_->Size()) {
    damage = "its end record announces a comment longer than what follows it";
  }
  if (damage.empty()) return;
  throw EDamagedArchive("The archive " + zipName_ + " is damaged (" + damage +
                        "); it was left as it was, not updated");
}

std::string TZipWriter::CreateTempFile() const {
  // Beside the archive only: there it takes the archive's name by a rename,
  // and the archive's data stays in the archive's folder, never in a
  // temporary folder that other users share. A folder that takes no new
  // file could not take the finished archive either.
  const std::string folder = FolderOfArchive(zipName_);
  if (auto path = platform::CreateUniqueTempFile(folder, kTempPrefix)) return *path;
  if (!platform::FileExists(zipName_)) throw EFCreateError("Cannot create file " + zipName_);
  throw EFCreateError("Cannot create a temporary file for the archive in " + folder);
}

void TZipWriter::KeepOldPermissions(const Run& run) {
  // The new file replaces the old one, so it keeps who may read it: a
  // backup readable only by its owner must not become readable by all, nor
  // one shared on purpose private. (The new file itself starts as its
  // owner's alone.)
  platform::CopyPermissions(zipName_, run.outputName);
}

bool TZipWriter::OldEntryReadsBack(const std::string& path) const {
  // Only on the way to failing: tells damage in the old archive from a copy
  // that went wrong on its way to the new one.
  for (const EntryFinding& finding : VerifyEntries(zipName_, *this)) {
    if (finding.name == path) return finding.Ok();
  }
  return false;
}

void TZipWriter::CheckOutput(Run& run) {
  TZipReader readBack;
  readBack.IncompleteZipMode = izAssumeNotAZip;
  readBack.SetZipName(run.outputName);
  try {
    readBack.OpenArchive();
  } catch (const std::exception& error) {
    throw EVerifyFailed("The new archive for " + zipName_ +
                        " does not read back: " + std::string(error.what()));
  }
  readBack.CloseArchive();
  std::string problem = DirectoryDamage(readBack);
  if (problem.empty() && readBack.EntryCount() != run.newDirectory->Count()) {
    problem = "it lists " + std::to_string(readBack.EntryCount()) + " entries, not " +
              std::to_string(run.newDirectory->Count());
  }
  if (!problem.empty()) {
    throw EVerifyFailed("The new archive for " + zipName_ + " does not read back: " + problem);
  }
  for (const EntryFinding& finding : VerifyEntries(run.outputName, readBack, ThreadCount())) {
    const TZipHeaderInfo& written = *run.newDirectory->Get(finding.index);
    const TZipHeaderInfo& read = readBack.Entry(finding.index);
    std::string entryProblem = finding.problem;
    if (entryProblem.empty() &&
        (read.LocalHeaderOffset != written.LocalHeaderOffset || read.Crc32 != written.Crc32 ||
         read.CompressedSize != written.CompressedSize ||
         read.UncompressedSize != written.UncompressedSize)) {
      entryProblem = "its directory record is not the one written";
    }
    if (entryProblem.empty()) continue;
    if (run.carriedOver[static_cast<std::size_t>(finding.index)] &&
        !OldEntryReadsBack(written.Path())) {
      throw EDamagedArchive("The archive " + zipName_ + " is damaged: its entry " + written.Path() +
                            " does not read back (" + entryProblem +
                            "); it was left as it was, not updated");
    }
    throw EVerifyFailed("The new archive for " + zipName_ + " does not read back as written: " +
                        "entry " + written.Path() + " (" + entryProblem + ")");
  }
}

void TZipWriter::OpenOutput(Run& run) {
  run.outputFile = std::make_unique<TLFNFileStream>(run.outputName, kModeCreate, FlushFilesOnClose);
  run.outputCreated = true;
  run.output = std::make_unique<CheckedOutput>(*run.outputFile);
  run.newDirectory = NewList(ByNone, /*owns=*/true);
  run.nameIndex = NewList(ByName, /*owns=*/false);
  run.newEnd.Clear();
  if (run.updating || endRecord_.CommentChanged) {
    if (endRecord_.ArchiveCommentLength != 0 && !endRecord_.ArchiveComment()) {
      ArchiveCommentText();
    }
    run.newEnd.Assign(endRecord_);
    run.newEnd.EntriesThisDisk = 0;
    run.newEnd.TotalEntries = 0;
    run.newEnd.CommentChanged = false;
  }
}

bool TZipWriter::Replaces(std::int32_t entry, const std::string& item) const {
  return ZipAction == zaReplace || !EntryUpToDate(entry, item);
}

std::vector<std::string> TZipWriter::AddingOrder(bool updating) const {
  // Walks the old entries as UpdateOldEntries will: each listed file is
  // matched to the first entry of its key, and is added there when it
  // replaces it; the files that match no entry follow in list order.
  std::vector<std::string> items = FilesList;
  std::vector<std::string> order;
  if (!updating) return items;
  std::vector<std::string> itemKeys;
  itemKeys.reserve(items.size());
  for (const std::string& item : items) itemKeys.push_back(ItemKey(item));
  for (std::int32_t p = 0; p < entryList_->Count() && !items.empty(); ++p) {
    const auto match = std::find(itemKeys.begin(), itemKeys.end(), EntryKey(*entryList_->Get(p)));
    if (match == itemKeys.end()) continue;
    const auto index = match - itemKeys.begin();
    if (Replaces(p, items[static_cast<std::size_t>(index)])) {
      order.push_back(items[static_cast<std::size_t>(index)]);
    }
    items.erase(items.begin() + index);
    itemKeys.erase(match);
  }
  order.insert(order.end(), items.begin(), items.end());
  return order;
}

void TZipWriter::UpdateOldEntries(Run& run) {
  // Each listed file's key, computed once; kept in step with FilesList.
  std::vector<std::string> itemKeys;
  itemKeys.reserve(FilesList.size());
  for (const std::string& item : FilesList) itemKeys.push_back(ItemKey(item));
  auto forget = [&](std::size_t index) {
    FilesList.erase(FilesList.begin() + static_cast<std::ptrdiff_t>(index));
    itemKeys.erase(itemKeys.begin() + static_cast<std::ptrdiff_t>(index));
  };
  for (std::int32_t p = 0; p < entryList_->Count(); ++p) {
    const TZipHeaderInfo& entry = *entryList_->Get(p);
    auto header = std::make_unique<TZipHeaderInfo>();
    header->Assign(entry);
    if (entry.FileCommentLength != 0 && !entry.FileComment()) {
      header->SetFileComment(ReadEntryComment(entry));
    }
    const auto match = std::find(itemKeys.begin(), itemKeys.end(), EntryKey(entry));
    if (match == itemKeys.end()) {
      CarryOver(run, std::move(header));
      continue;
    }
    const auto index = static_cast<std::size_t>(match - itemKeys.begin());
    const std::string name = FilesList[index];
    if (!Replaces(p, name)) {
      if (Dispose) run.disposeList.push_back(name);
      forget(index);
      if (OnUpdate) OnUpdate(*this, uaKeeping, p);
      CarryOver(run, std::move(header));
      continue;
    }
    auto replacement = std::make_unique<TZipHeaderInfo>();
    if (OnUpdate) OnUpdate(*this, uaReplacing, p);
    const bool added = AddPlannedFile(run, name, *replacement);
    forget(index);
    if (added) {
      RecordEntry(run, std::move(replacement), name);
    } else {
      // The newer file could not be added after all (gone, unreadable or
      // skipped): keep the old entry rather than lose it.
      std::int32_t found = 0;
      if (!run.nameIndex->Find(header.get(), found)) {
        CarryOver(run, std::move(header));
      } else {
        run.changed = true;  // an entry of that name was written: the old one goes
      }
    }
  }
}

bool TZipWriter::EntryUpToDate(std::int32_t index, const std::string& file) const {
  if (UpdateRule == urNewer) return !(EntryDateTime(index) < FileDate(file));
  // The stamp the file would be written with now, against the one its entry
  // was written with: equal stamps are equal dates to the two seconds the
  // format holds. A date that cannot be had is no proof of anything.
  const std::optional<std::uint32_t> stamp = platform::LastWriteDosTime(file);
  const std::optional<std::int64_t> size = platform::FileSize(file);
  const TZipHeaderInfo& entry = Entry(index);
  return stamp && size && ClampDosDateTime(*stamp) == entry.LastModDateTime &&
         static_cast<std::uint64_t>(*size) == entry.UncompressedSize;
}

void TZipWriter::AddListedFiles(Run& run) {
  const std::size_t items = FilesList.size();
  for (std::size_t i = 0; i < items; ++i) {
    auto header = std::make_unique<TZipHeaderInfo>();
    const std::string name = FilesList[i];
    const bool added = AddPlannedFile(run, name, *header);
    if (added) RecordEntry(run, std::move(header), name);
  }
}

bool TZipWriter::AddPlannedFile(Run& run, const std::string& name, TZipHeaderInfo& header) {
  if (run.pipeline) {
    // The plan is the order foreseen when the run started; a file met out
    // of that order (an event changed a date or the list) is compressed
    // here, and the jobs passed over on the way are dropped.
    const auto found =
        std::find(run.plannedOrder.begin() + static_cast<std::ptrdiff_t>(run.planned),
                  run.plannedOrder.end(), name);
    if (found != run.plannedOrder.end()) {
      const auto index = static_cast<std::size_t>(found - run.plannedOrder.begin());
      run.prefetched = run.pipeline->Take(index);
      run.planned = index + 1;
    }
  }
  const bool added = AddFile(run, name, header);
  if (run.prefetched) {
    // Skipped, or compressed here after all: its worker may stop.
    run.pipeline->Cancel(*run.prefetched);
    run.prefetched.reset();
  }
  return added;
}

int TZipWriter::ThreadCount() const {
  if (Threads > 0) return Threads;
  return platform::UsableProcessorCount();
}

bool TZipWriter::WorthSplitting(const std::vector<PlannedEntry>& plan) const {
  const int threads = ThreadCount();
  return std::any_of(plan.begin(), plan.end(), [threads](const PlannedEntry& entry) {
    return !entry.path.empty() &&
           EntryPipeline::ThreadsFor(entry.size, entry.size, entry.level, threads) > 1;
  });
}

void TZipWriter::StartPipeline(Run& run) {
  // The level each file will be written with, as far as it can be told
  // before the run reaches it; a guess proved wrong by then (an event
  // renamed the entry or changed PackLevel) only costs the work done ahead.
  run.plannedOrder = AddingOrder(run.updating);
  run.planned = 0;
  std::vector<PlannedEntry> plan(run.plannedOrder.size());
  for (std::size_t i = 0; i < run.plannedOrder.size(); ++i) {
    std::string name = run.plannedOrder[i];
    if (EndsWithDelimiter(name)) continue;
    plan[i].path = name;
    if (Store83Names) name = ShortPathOf(name);
    NameAsArchived(name);
    TZipHeaderInfo probe;
    probe.SetFileName(FileNamePart(name));
    plan[i].level = EntryLevel(probe.FileName());
    plan[i].size = platform::FileSize(plan[i].path).value_or(0);
  }
  const auto files = static_cast<int>(std::count_if(
      plan.begin(), plan.end(), [](const PlannedEntry& e) { return !e.path.empty(); }));
  // One file gains nothing from a worker unless the compressor splits it.
  if (files == 0 || (files == 1 && !WorthSplitting(plan))) return;
  try {
    run.pipeline = std::make_unique<EntryPipeline>(std::min(ThreadCount(), files), ThreadCount(),
                                                   std::move(plan), FolderOfArchive(zipName_));
  } catch (const std::system_error&) {
    // No thread could be started (a process at its limit): the run goes on
    // without, compressing each file on this thread.
  }
}

void TZipWriter::RecordEntry(Run& run, std::unique_ptr<TZipHeaderInfo> header,
                             const std::string& item) {
  ++run.count;
  ++run.newEnd.EntriesThisDisk;
  ++run.newEnd.TotalEntries;
  run.nameIndex->Add(header.get());
  run.newDirectory->Add(header.release());
  run.carriedOver.push_back(false);
  if (Dispose) run.disposeList.push_back(item);
}

void TZipWriter::CarryOver(Run& run, std::unique_ptr<TZipHeaderInfo> header) {
  // Until the run writes something of its own, the old entries are only
  // counted: when it ends with nothing changed the old file stays as it is,
  // and copying them would have been wasted.
  if (run.changed) {
    CopyOldEntry(run, *header);
  } else {
    ++run.pendingCopies;
  }
  run.nameIndex->Add(header.get());
  run.newDirectory->Add(header.release());
  run.carriedOver.push_back(true);
  ++run.newEnd.EntriesThisDisk;
  ++run.newEnd.TotalEntries;
}

void TZipWriter::CopyPendingEntries(Run& run) {
  if (run.changed) return;
  run.changed = true;
  // The carried-over entries counted so far are the first ones of the new
  // directory, in order: nothing else has been written before them.
  for (std::int32_t i = 0; i < run.pendingCopies; ++i) {
    CopyOldEntry(run, *run.newDirectory->Get(i));
  }
  run.pendingCopies = 0;
}

void TZipWriter::LeaveArchiveAsItWas(Run& run) {
  // No entry replaced, added or dropped, and the comment as it was: the
  // archive on the disk already is the one this run would write, and it was
  // checked when it was written. The empty temporary file goes.
  run.unchanged = true;
  deflater_->ReleaseBuffers();
  run.output.reset();
  run.outputFile.reset();
  platform::DeleteFile(run.outputName);
  run.outputCreated = false;
}

void TZipWriter::CopyOldEntry(Run& run, TZipHeaderInfo& header) {
  TStream& in = *archiveStream_;
  std::array<std::uint8_t, kLocalHeaderFixedSize> fixed{};
  in.SetPosition(static_cast<std::int64_t>(header.LocalHeaderOffset));
  if (in.Read(fixed.data(), kLocalHeaderFixedSize) != kLocalHeaderFixedSize ||
      fixed[0] != kLocalHeaderSignatureBytes[0] || fixed[1] != kLocalHeaderSignatureBytes[1] ||
      fixed[2] != kLocalHeaderSignatureBytes[2] || fixed[3] != kLocalHeaderSignatureBytes[3]) {
    // Copying from a wrong offset would write garbage into the new archive.
    throw EDamagedArchive("The archive " + zipName_ + " is damaged: no local header for " +
                          header.Path() + " at offset " + std::to_string(header.LocalHeaderOffset) +
                          "; it was left as it was, not updated");
  }
  const auto nameLength = static_cast<std::int32_t>(fixed[26] | (fixed[27] << 8));
  const auto extraLength = static_cast<std::int32_t>(fixed[28] | (fixed[29] << 8));
  // The new local header is written from the directory; when the old local
  // header says otherwise, one of them is damaged and copying would carry
  // the damage into the new archive unseen.
  std::string localName(static_cast<std::size_t>(nameLength), '\0');
  std::string extra(static_cast<std::size_t>(extraLength), '\0');
  const bool headerRead = in.Read(localName.data(), nameLength) == nameLength &&
                          in.Read(extra.data(), extraLength) == extraLength;
  std::string disagreement = headerRead
                                 ? LocalHeaderDisagreement(fixed.data(), localName, extra, header)
                                 : std::string("its local header runs past the end");
  if (!disagreement.empty()) {
    throw EDamagedArchive("The archive " + zipName_ + " is damaged: its entry " + header.Path() +
                          " does not read back (" + disagreement +
                          "); it was left as it was, not updated");
  }
  if (header.CompressedSize > static_cast<std::uint64_t>(in.Size() - in.Position())) {
    throw EDamagedArchive("The archive " + zipName_ + " is damaged: the data of " + header.Path() +
                          " runs past its end; it was left as it was, not updated");
  }
  // Other programs' extra fields go along as they were. The Zip64 field is
  // written anew from the directory's values, when the sizes need it or the
  // old header had one (so that an unchanged entry keeps its bytes).
  header.LocalZip64 = HasZip64Field(extra) || header.UncompressedSize >= kZip64Marker32 ||
                      header.CompressedSize >= kZip64Marker32;
  extra = WithoutZip64Field(extra);
  const std::size_t zip64Length = header.LocalZip64 ? kZip64LocalExtraSize : 0;
  if (zip64Length + extra.size() > kMaxNameLength) {
    throw EInvalidArgument("The local extra field of " + header.Path() +
                           " has no room for the Zip64 sizes the entry needs");
  }
  header.LocalExtraLength = static_cast<std::uint16_t>(zip64Length + extra.size());
  header.WriteLocalHeader(*run.output);
  if (!extra.empty()) WriteOutput(run, extra.data(), static_cast<std::uint32_t>(extra.size()));

  std::vector<std::uint8_t>& chunk = run.copyBuffer;
  chunk.resize(kCopyChunk);
  auto left = static_cast<std::int64_t>(header.CompressedSize);
  while (left > 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, kCopyChunk));
    in.ReadBuffer(chunk.data(), n);
    WriteOutput(run, chunk.data(), static_cast<std::uint32_t>(n));
    left -= n;
  }
  if (header.HasDataDescriptor()) {
    // The old descriptor is not copied (its form varies between writers);
    // a flag announcing one must be followed by one, so write it afresh
    // from the directory's values.
    // After a Zip64 local header its sizes take 8 bytes each.
    std::array<std::uint8_t, 24> descriptor{};
    Store32(&descriptor[0], kDataDescriptorSignature);
    Store32(&descriptor[4], header.Crc32);
    std::size_t length = 16;
    if (header.LocalZip64) {
      Store64(&descriptor[8], header.CompressedSize);
      Store64(&descriptor[16], header.UncompressedSize);
      length = 24;
    } else {
      Store32(&descriptor[8], static_cast<std::uint32_t>(header.CompressedSize));
      Store32(&descriptor[12], static_cast<std::uint32_t>(header.UncompressedSize));
    }
    WriteOutput(run, descriptor.data(), static_cast<std::uint32_t>(length));
  }
}

void TZipWriter::WriteCentralDirectory(Run& run) {
  TStream& out = *run.output;
  run.newEnd.CentralDirOffset = static_cast<std::uint64_t>(out.Position());
  run.newEnd.CentralDirDisk = 0;
  for (std::int32_t i = 0; i < run.newDirectory->Count(); ++i) {
    run.newDirectory->Get(i)->WriteCentralHeader(out);
  }
  run.newEnd.CentralDirSize =
      static_cast<std::uint64_t>(out.Position()) - run.newEnd.CentralDirOffset;
  run.newEnd.ThisDiskNumber = 0;
  run.newEnd.WriteEndRecord(out);
}

void TZipWriter::CloseOutput(Run& run) {
  deflater_->ReleaseBuffers();
  run.output.reset();
  try {
    run.outputFile->Close();
  } catch (const EStreamError&) {
    throw ENotEnoughRoom(kMsgNotEnoughRoom);
  }
  run.outputFile.reset();
}

void TZipWriter::Finish(Run& run) {
  if (run.unchanged) {
    // The directory read at the start still describes the file.
    leftAsItWas_ = true;
    DisposeFiles(run);
    ApplySortMode(run.savedSortMode);
    EndRun(run);
    return;
  }
  const std::string name = zipName_;
  if (run.updating) ResetArchive();
  try {
    SetZipName(name);
    MoveIntoPlace(run, name);
  } catch (...) {
    platform::DeleteFile(run.outputName);
    EndRun(run);
    throw;
  }
  DisposeFiles(run);

  endRecord_.Assign(run.newEnd);
  endRecord_.CommentChanged = false;
  // The directory held now is the one just written, where it was written.
  directoryEnd_ =
      static_cast<std::int64_t>(endRecord_.CentralDirOffset + endRecord_.CentralDirSize);
  endRecord_.Zip64EndRecordPos = endRecord_.NeedsZip64() ? directoryEnd_ : -1;
  endRecord_.ArchiveCommentPos =
      directoryEnd_ + endRecord_.EndRecordSize() - endRecord_.ArchiveCommentLength;
  sortedView_.reset();
  entryList_ = std::move(run.newDirectory);
  view_ = entryList_.get();
  SortMode = ByNone;
  // Remember which version of the file this directory describes, so the
  // next run need not read it again.
  archiveIdentity_.dosTime = platform::LastWriteDosTime(name).value_or(0xFFFFFFFF);
  archiveIdentity_.size = platform::FileSize(name).value_or(-1);
  archiveDate_ =
      DosDateTimeToDateTime(RepairDosDateTime(archiveIdentity_.dosTime)).value_or(NowAsDateTime());
  if (run.savedSortMode == ByName) {
    sortedView_ = std::move(run.nameIndex);
    view_ = sortedView_.get();
    SortMode = ByName;
  } else {
    ApplySortMode(run.savedSortMode);
  }
  EndRun(run);
}

void TZipWriter::Fail(Run& run) noexcept {
  run.prefetched.reset();
  run.pipeline.reset();  // stops the workers and closes the files they read
  deflater_->ReleaseBuffers();
  run.input.reset();
  run.output.reset();
  run.outputFile.reset();  // best effort; the file is deleted anyway
  run.nameIndex.reset();
  run.newDirectory.reset();
  if (run.outputCreated) platform::DeleteFile(run.outputName);
  try {
    ApplySortMode(run.savedSortMode);
  } catch (...) {
    // Building a view only allocates; the run's own error matters more.
  }
  EndRun(run);
}

void TZipWriter::EndRun(Run& run) noexcept {
  SortMode = run.savedSortMode;
  KeepZipOpen = run.savedKeepZipOpen;
  run.nameIndex.reset();
  CloseArchive();
  busy_ = false;
  FilesList.clear();
}

void TZipWriter::MoveIntoPlace(Run& run, const std::string& zipName) {
  // One rename puts the new file in place of the old one (or of none): at no
  // instant is zipName missing, partial, or anything but one whole archive.
  // The temporary file is always beside the archive (CreateTempFile).
  std::string error;
  const std::string& source = run.outputName;
  KillPoint();
  if (!platform::ReplaceFile(source, zipName, &error)) {
    throw EWriteError("Could not move " + source + " -> " + zipName + " (" + error +
                      "); the archive " + zipName + " was left as it was");
  }
  KillPoint();
}

void TZipWriter::DisposeFiles(Run& run) {
  for (const std::string& file : run.disposeList) {
    bool skip = false;
    if (OnDisposeFile) OnDisposeFile(*this, file, skip);
    if (!skip) platform::DeleteFile(file);
  }
}

}  // namespace quillo::archive
