/*
 * Reads a zip archive's central directory into an owned list of entries and serves those entries
 * to callers and to the writer. OpenArchive opens the stream once. It calls ReadDirectory only
 * when no list is held or when the file's stamp or size has changed. ReadDirectory locates the end
 * record and reads each central header, falling back to RebuildFromLocalHeaders when
 * IncompleteZipMode allows it or when a central header fails to read. entryList_ owns the entries
 * in file order, sortedView_ borrows them, and view_ points at whichever of the two Entry()
 * indexes. Comments are read lazily from the open archive, and CommentChanged is restored
 * afterwards so that loading a comment never counts as editing it.
 */
#include "archive/zip_reader.h"

#include <array>
#include <cstdio>

#include "archive/errors.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "platform/platform.h"

namespace quillo::archive {
namespace {

// A self-extracting archive starts with a program of at least this size, so
// the search for local headers starts after it.
constexpr std::int64_t kSelfExtractorStubSize = 14000;
// While scanning for local headers, the front end gets control after this
// many bytes that could not start a header.
constexpr std::int32_t kScanBytesPerPump = 10240;
// "Version needed to extract" of a real local header is below 10.0 (its
// upper byte is the major version times ten, divided down to a byte).
constexpr std::uint8_t kMaxVersionNeededHighByte = 10;

std::string FormatIndexMessage(std::int32_t index) {
  char text[64];
  std::snprintf(text, sizeof text, "Index %d is out of range", static_cast<int>(index));
  return text;
}

bool EndsWithExe(const std::string& name) {
  // The size check keeps substr in range; the last four characters are compared
  // case-insensitively, so "SETUP.EXE" matches.
  return name.size() >= 4 && LowerAscii(std::string_view(name).substr(name.size() - 4)) == ".exe";
}

std::unique_ptr<TSortedZip> NewEntryList() {
  // A duplicate Add raises EListError, which both directory readers catch; ByNone keeps insertion
  // order, which is file order.
  auto list = std::make_unique<TSortedZip>(dupError, /*ownsObjects=*/true);
  list->SortMode = ByNone;
  return list;
}

TDateTime DateTimeOrNow(std::uint32_t dosTime) {
  // Falls back to the current time when the repaired stamp converts to no date.
  return DosDateTimeToDateTime(RepairDosDateTime(dosTime)).value_or(NowAsDateTime());
}

}  // namespace

bool SameArchiveName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return LowerAscii(a) == LowerAscii(b);
#else
  return a == b;
#endif
}

TZipReader::TZipReader() = default;

TZipReader::~TZipReader() {
  // Never let a failed flush escape a destructor; the reader writes nothing.
  archiveStream_.reset();
}

// SetZipName is virtual, so a derived override runs here; only settings and events are copied,
// never entries or the stream.
void TZipReader::Assign(const TZipReader& source) {
  if (&source == this) return;
  SetZipName(source.zipName_);
  destDir_ = source.destDir_;
  rootDir_ = source.rootDir_;
  SortMode = source.SortMode;
  IncompleteZipMode = source.IncompleteZipMode;
  FilesList = source.FilesList;
  KeepZipOpen = source.KeepZipOpen;
  DoProcessMessages = source.DoProcessMessages;
  FlushFilesOnClose = source.FlushFilesOnClose;
  FollowLinks = source.FollowLinks;
  RecreateDirs = source.RecreateDirs;
  OverwriteMode = source.OverwriteMode;
  DoAll = source.DoAll;
  RetainAttributes = source.RetainAttributes;
  ReplaceReadOnly = source.ReplaceReadOnly;
  OnInCompleteZip = source.OnInCompleteZip;
  OnGetNextDisk = source.OnGetNextDisk;
  OnFilePercentDone = source.OnFilePercentDone;
  OnTotalPercentDone = source.OnTotalPercentDone;
  OnSkippingFile = source.OnSkippingFile;
  ProcessMessages = source.ProcessMessages;
}

void TZipReader::SetZipName(const std::string& name) {
  AssignZipName(name);
}

void TZipReader::AssignZipName(const std::string& name) {
  // Setting the same name keeps the held directory; a name ending in "?" throws before any state
  // changes.
  if (SameArchiveName(name, zipName_)) return;
  if (!name.empty() && name.back() == '?') throw EUserCanceled(kMsgZipNameCanceled);
  zipName_ = name;
  ReleaseView();
  ReleaseEntries();
  archiveDate_ = 0;
  archiveIdentity_ = {};
  endRecord_.Clear();
  archiveStream_.reset();
  rebuilt_ = false;
  directoryEnd_ = 0;
}

void TZipReader::SetDestDir(const std::string& folder) {
  if (folder == "?") throw EUserCanceled(kMsgDestDirCanceled);
  destDir_ = folder;
  // Strips one trailing delimiter, so "out/" becomes "out".
  if (!destDir_.empty() && platform::IsPathDelimiter(destDir_.back())) destDir_.pop_back();
}

void TZipReader::SetRootDir(const std::string& folder) {
  rootDir_ = folder;
  // "root" becomes "root/"; an empty folder stays empty.
  if (!rootDir_.empty() && !platform::IsPathDelimiter(rootDir_.back())) {
    rootDir_ += platform::kPathDelimiter;
  }
}

// Requires an open stream; an unavailable stamp is recorded as 0xFFFFFFFF.
TZipReader::ArchiveIdentity TZipReader::IdentityOfOpenArchive() {
  ArchiveIdentity identity;
  platform::File& file = archiveStream_->File();
  identity.dosTime = platform::LastWriteDosTime(file).value_or(0xFFFFFFFF);
  identity.size = file.Size();
  return identity;
}

void TZipReader::OpenArchive() {
  if (!archiveStream_) {
    archiveStream_ = std::make_unique<TLFNFileStream>(
        zipName_, kModeReadDenyWrite | (FollowLinks ? 0 : kModeNoLinks), FlushFilesOnClose,
        ArchiveBufferSize);
  }
  // Rereads when no list is held or the file differs from the one the held directory was read
  // from.
  if (!entryList_ || IdentityOfOpenArchive() != archiveIdentity_) ReadDirectory(*archiveStream_);
}

void TZipReader::CloseArchive() {
  // With KeepZipOpen set, the next OpenArchive reuses this stream.
  if (!KeepZipOpen) archiveStream_.reset();
}

void TZipReader::ResetArchive() {
  archiveStream_.reset();
  ReleaseView();
  ReleaseEntries();
  endRecord_.Clear();
  rebuilt_ = false;
  directoryEnd_ = 0;
  archiveDate_ = 0;
  archiveIdentity_ = {};
  SetMultiMode(mmNone);
  zipName_.clear();
}

void TZipReader::ReleaseView() {
  // Keeps the entries and points the view back at file order.
  sortedView_.reset();
  view_ = entryList_.get();
}

void TZipReader::ReleaseEntries() {
  // The view is cleared before the entries it may point into are freed.
  view_ = nullptr;
  sortedView_.reset();
  entryList_.reset();
}

void TZipReader::ApplySortMode(TZipSortMode mode) {
  sortedView_.reset();
  view_ = entryList_.get();
  if (mode != ByNone && entryList_) {
    sortedView_ = std::make_unique<TSortedZip>(dupAccept, /*ownsObjects=*/false);
    sortedView_->SortMode = mode;
    // The sorted view only borrows pointers, and dupAccept keeps entries that tie under the sort
    // key.
    for (std::int32_t i = 0; i < entryList_->Count(); ++i) sortedView_->Add(entryList_->Get(i));
    view_ = sortedView_.get();
  }
  SortMode = mode;
}

std::int32_t TZipReader::EntryCount() const {
  return entryList_ ? entryList_->Count() : 0;
}

TZipHeaderInfo& TZipReader::ViewEntry(std::int32_t index) const {
  if (view_ == nullptr || index < 0 || index >= view_->Count()) {
    throw EListError(FormatIndexMessage(index));
  }
  return *view_->Get(index);
}

const TZipHeaderInfo& TZipReader::Entry(std::int32_t index) const {
  return ViewEntry(index);
}

TDateTime TZipReader::EntryDateTime(std::int32_t index) const {
  return DosDateTimeToDateTime(ViewEntry(index).LastModDateTime).value_or(NowAsDateTime());
}

std::string TZipReader::EntryComment(std::int32_t index) {
  {
    // The reference is limited to this block because OpenArchive below may reread the directory
    // and free the entry.
    const TZipHeaderInfo& entry = ViewEntry(index);
    if (entry.FileCommentLength == 0) return {};
    if (entry.FileComment()) return *entry.FileComment();
  }
  OpenArchive();
  try {
    // Opening may have read the directory again, so look the entry up anew.
    TZipHeaderInfo& entry = ViewEntry(index);
    const std::string comment = ReadEntryComment(entry);
    // Saving and restoring the flag keeps a comment loaded from disk from counting as an edit the
    // writer must save.
    const bool changed = endRecord_.CommentChanged;
    entry.SetFileComment(comment);
    endRecord_.CommentChanged = changed;
  } catch (...) {
    // Closes on failure too, so the stream outlives the call only under KeepZipOpen.
    CloseArchive();
    throw;
  }
  CloseArchive();
  return *ViewEntry(index).FileComment();
}

// Requires an open archive. The name length sits at bytes 28–29 and the extra length at bytes
// 30–31, both little-endian, and the comment follows them. For example, a name of 10 and an extra
// of 24 seek 34 bytes past the fixed part.
std::string TZipReader::ReadEntryComment(const TZipHeaderInfo& entry) {
  std::array<std::uint8_t, kCentralHeaderFixedSize> header;
  archiveStream_->SetPosition(entry.CentralHeaderOffset);
  archiveStream_->ReadBuffer(header.data(), kCentralHeaderFixedSize);
  const auto nameLength = static_cast<std::int64_t>(header[28] | (header[29] << 8));
  const auto extraLength = static_cast<std::int64_t>(header[30] | (header[31] << 8));
  archiveStream_->Seek(nameLength + extraLength, soFromCurrent);
  std::string comment(entry.FileCommentLength, '\0');
  archiveStream_->ReadBuffer(comment.data(), entry.FileCommentLength);
  return comment;
}

void TZipReader::SetEntryComment(std::int32_t index, const std::string& text) {
  TZipHeaderInfo& entry = ViewEntry(index);
  // When no comment is loaded, only empty text against a zero length counts as unchanged.
  const bool unchanged = entry.FileComment() ? *entry.FileComment() == text
                                             : text.empty() && entry.FileCommentLength == 0;
  if (unchanged) return;
  entry.SetFileComment(text);
  endRecord_.CommentChanged = true;
}

std::string TZipReader::ArchiveCommentText() {
  if (endRecord_.ArchiveCommentLength == 0) return {};
  if (endRecord_.ArchiveComment()) return *endRecord_.ArchiveComment();
  OpenArchive();
  try {
    std::string comment(endRecord_.ArchiveCommentLength, '\0');
    archiveStream_->SetPosition(endRecord_.ArchiveCommentPos);
    archiveStream_->ReadBuffer(comment.data(), endRecord_.ArchiveCommentLength);
    const bool changed = endRecord_.CommentChanged;
    endRecord_.SetArchiveComment(comment);
    endRecord_.CommentChanged = changed;
  } catch (...) {
    CloseArchive();
    throw;
  }
  CloseArchive();
  return endRecord_.ArchiveComment().value_or(std::string());
}

void TZipReader::SetArchiveCommentText(const std::string& text) {
  // Reading first may load the stored comment from disk, so the comparison uses real text.
  if (ArchiveCommentText() == text) return;
  endRecord_.SetArchiveComment(text);
  endRecord_.CommentChanged = true;
}

void TZipReader::ReadDirectory(TStream& stream) {
  archiveIdentity_ = IdentityOfOpenArchive();
  archiveDate_ = DateTimeOrNow(archiveIdentity_.dosTime);
  ReleaseEntries();
  rebuilt_ = false;
  directoryEnd_ = 0;

  // A found end record that names a disk other than 0 is refused.
  if (endRecord_.LocateEndRecord(stream)) {
    if (endRecord_.ThisDiskNumber != 0) {
      // A volume of a multi-volume set: this engine neither reads nor writes
      // such sets, and treating one volume as the archive would lose data.
      throw EBadZipFile("Multi-volume archives are not supported: " + zipName_);
    }
    SetMultiMode(mmNone);
    // With no entries, no central header is read and DirectoryEnd becomes CentralDirOffset.
    if (endRecord_.TotalEntries != 0) stream.SetPosition(endRecord_.CentralDirOffset);
  } else {
    // The handler may change the mode before it is tested.
    if (OnInCompleteZip) OnInCompleteZip(*this, IncompleteZipMode);
    if (IncompleteZipMode == izAssumeNotAZip) throw ENotAZipFile(kMsgNotAZip);
    if (IncompleteZipMode != izAssumeBad) throw EIncompleteZip(kMsgIncompleteZip);
    // A rebuild lists the local headers and sets TotalEntries and CentralDirOffset, so the loop
    // below reads central headers from where the scan stopped.
    if (!RebuildFromLocalHeaders()) {
      ResetArchive();
      throw EBadZipFile(kMsgNotAZip);
    }
  }

  // A fresh list replaces a missing or empty one, such as one left by a rebuild that found
  // nothing.
  if (!entryList_ || entryList_->Count() == 0) entryList_ = NewEntryList();
  view_ = entryList_.get();

  // i advances only after a successful read; a rebuild in the middle restarts the count from 0.
  for (std::uint64_t i = 0; i < endRecord_.TotalEntries;) {
    auto header = std::make_unique<TZipHeaderInfo>();
    const bool read = header->ReadCentralHeader(stream);
    if (read && !rebuilt_) {
      try {
        entryList_->Add(header.get());
        header.release();
        ++i;
        continue;
      } catch (const EListError&) {
        // Two central headers claim one local header: trust the data instead.
      }
    } else if (read) {
      // After a rebuild, a matching central header supplies the entry's details while the offset
      // found by the scan is kept.
      std::int32_t index = 0;
      if (entryList_->Find(header.get(), index)) {
        TZipHeaderInfo* listed = entryList_->Get(index);
        const std::uint64_t offset = listed->LocalHeaderOffset;
        listed->Assign(*header);
        listed->LocalHeaderOffset = offset;
      }
      ++i;
      continue;
    } else if (rebuilt_) {
      // Once rebuilt, a failed central header read ends the loop, and entries keep what their
      // local headers said.
      break;
    } else if (GetMultiMode() != mmNone) {
      ResetArchive();
      throw EBadZipFile(kMsgNotAZip);
    }
    // This is reached only before any rebuild, so it is the first and only attempt.
    if (!RebuildFromLocalHeaders()) {
      ResetArchive();
      throw EBadZipFile(kMsgNotAZip);
    }
    view_ = entryList_.get();
    i = 0;
  }
  // The position just past the last central header read.
  directoryEnd_ = endRecord_.TotalEntries != 0 ? stream.Position() : endRecord_.CentralDirOffset;

  ApplySortMode(SortMode);
}

bool TZipReader::RebuildFromLocalHeaders() {
  // At most one rebuild per directory read, since ReadDirectory clears the flag.
  if (rebuilt_) return false;
  rebuilt_ = true;
  ReleaseEntries();
  TStream& stream = *archiveStream_;
  // Archives named ".exe" skip the first 14000 bytes.
  std::int64_t candidate = EndsWithExe(zipName_) ? kSelfExtractorStubSize : 0;
  stream.SetPosition(candidate);

  // Look for "PK\3\4" followed by a plausible version. The signature has no
  // repeated prefix, so a byte that breaks a partial match can only start a
  // new one. A rejected candidate resumes the scan at its second byte, so a
  // real header overlapping it is still found.
  std::size_t matched = 0;
  std::int32_t sincePump = 0;
  std::uint8_t byte = 0;
  for (;;) {
    // Reaching the end without a plausible header is a failure.
    if (stream.Read(&byte, 1) != 1) return false;
    if (byte == kLocalHeaderSignatureBytes[matched]) {
      if (++matched < kLocalHeaderSignatureBytes.size()) continue;
      std::array<std::uint8_t, 2> version{};
      // If the signature starts at offset 100, the position after its fourth byte is 104. A
      // rejected version then resumes the scan at 101.
      const std::int64_t signatureStart = stream.Position() - 4;
      // version[1] is the high byte of the little-endian "version needed" field.
      if (stream.Read(version.data(), 2) == 2 && version[1] < kMaxVersionNeededHighByte) {
        candidate = signatureStart;
        break;
      }
      stream.SetPosition(signatureStart + 1);
      matched = 0;
      continue;
    }
    // The byte that broke the match may itself begin a new one.
    matched = byte == kLocalHeaderSignatureBytes[0] ? 1 : 0;
    // Only bytes that cannot start a header count toward the next message pump.
    if (matched == 0 && ++sincePump >= kScanBytesPerPump) {
      sincePump = 0;
      PumpMessages();
    }
  }

  stream.SetPosition(candidate);
  entryList_ = NewEntryList();
  view_ = entryList_.get();
  for (;;) {
    auto header = std::make_unique<TZipHeaderInfo>();
    if (!header->ReadLocalHeader(stream)) break;
    // The bytes to skip are the extra field plus the data, plus a 16- or 24-byte descriptor when
    // one follows.
    std::int64_t skip = std::int64_t{header->LocalExtraLength} + header->CompressedSize;
    // A descriptor after a Zip64 local header has 8-byte sizes.
    if (header->HasDataDescriptor()) skip += header->LocalZip64 ? 24 : 16;
    try {
      entryList_->Add(header.get());
    } catch (const EListError&) {
      break;  // the scan came round to a header it already holds
    }
    header.release();
    stream.Seek(skip, soFromCurrent);
  }

  // Builds an end record describing what the scan found, for ReadDirectory's loop to use.
  endRecord_.ThisDiskNumber = 0;
  endRecord_.CentralDirOffset = static_cast<std::uint64_t>(stream.Position());
  endRecord_.TotalEntries = static_cast<std::uint64_t>(entryList_->Count());
  return true;
}

}  // namespace quillo::archive
