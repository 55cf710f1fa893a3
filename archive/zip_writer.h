#pragma once

// The archive writer: creates the archive named by ZipName from the files in
// FilesList, or brings an existing archive up to date. Either way the archive
// is written under a temporary name beside it and takes its name in one
// step only once it is complete, on the disk and read back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/zip_reader.h"

namespace quillo::archive {

class Deflater;
class TLFNFileStream;
struct EntryJob;
struct PlannedEntry;

// What happens to a listed file that already has an entry in the archive.
enum TZipAction : std::uint8_t {
  zaUpdate = 0,   // replaced when the file is newer than the entry
  zaReplace = 1,  // always replaced
  zaFreshen = 2,  // like zaUpdate, and files without an entry are not added
};

// When zaUpdate and zaFreshen carry an old entry over rather than replace it
// by its listed file.
enum TUpdateRule : std::uint8_t {
  // zip's rule: kept unless the file is newer than the entry.
  urNewer = 0,
  // Kept only when the file has the entry's date and size; any other
  // difference replaces it, an older file too. A copy that must mirror its
  // source (a table restored from an older copy, an entry dated in the
  // future) needs this.
  urSameDateAndSize = 1,
};

// The two things an update does with an old entry that a listed file names.
enum TUpdateAction : std::uint8_t {
  uaReplacing = 0,  // the entry is about to be replaced by its file
  uaKeeping = 1,    // the entry is carried over: its file is up to date by UpdateRule
};

inline constexpr const char* kMsgNotEnoughRoom = "Not enough room to write archive";
inline constexpr const char* kMsgZipCanceled = "User canceled Zip operation";

// Multi-volume settings. Only mmNone is supported; the others are kept so
// that settings made for them still load, and a run refuses them.
class TMultiZipInfo {
 public:
  std::int32_t BlockSize = 1457600;
  std::int32_t FirstBlockSize = 1457600;
  std::int32_t SaveOnFirstDisk = 0;
  bool SaveZipInfoOnFirstDisk = false;
  TMultiMode MultiMode = mmNone;
  bool CheckDiskLabels = true;
  bool WriteDiskLabels = true;

  void Assign(const TMultiZipInfo& source) { *this = source; }
};

class TZipWriter : public TZipReader {
 public:
  TZipWriter();
  ~TZipWriter() override;

  // --- Published settings -------------------------------------------------

  // 0 stores every file; 1 to 9 deflate at that level. Out-of-range values
  // make a run fail rather than write something else.
  int PackLevel = 6;
  bool Recurse = false;
  // After a successful run, delete the files it added or found up to date.
  bool Dispose = false;
  TZipAction ZipAction = zaUpdate;
  TUpdateRule UpdateRule = urNewer;
  bool Store83Names = false;
  // Kept so that settings made for it still load. The temporary file (and
  // any spill file) is always made beside the archive: there it takes the
  // archive's name by a rename, and the archive's data never lands in a
  // folder other users share.
  std::string TempPath;
  // Read the written archive back (every entry inflated by zlib, CRC-32 and
  // sizes compared with the directory) before it takes the archive's name.
  // Off only to measure what the check costs.
  bool VerifyArchive = true;
  // Threads that compress listed files: 0 uses every processor the process
  // may run on, 1
  // compresses each file on the calling thread as it is written. Any count
  // gives the same archive byte for byte, and events on the calling thread
  // in the same order; extra threads run at below-normal priority.
  int Threads = 0;
  bool SkipIfArchiveBitNotSet = false;
  bool ResetArchiveBitOnZip = false;
  // Wildcard patterns of files to leave out, and of files to store unpacked.
  TStrings ExcludeList;
  TStrings NoCompressList;
  bool AddDirEntriesOnRecurse = false;
  // Encryption is not supported: a run with a password set fails.
  std::string Password;

  bool StorePaths() const { return storePaths_; }
  // Off also switches RelativePaths and StoreVolumes off.
  void SetStorePaths(bool value);
  bool RelativePaths() const { return relativePaths_; }
  // On also switches StorePaths and Recurse on.
  void SetRelativePaths(bool value);
  bool StoreVolumes() const { return storeVolumes_; }
  // On also switches StorePaths on.
  void SetStoreVolumes(bool value);

  const TMultiZipInfo& MultiZipInfo() const { return multiZipInfo_; }
  void SetMultiZipInfo(const TMultiZipInfo& info) { multiZipInfo_.Assign(info); }

  // --- Events (an empty function is not raised) ---------------------------

  std::function<void(TZipWriter& sender, std::int32_t numFiles, std::int64_t totalBytes,
                     TEndCentral& endCentralRecord, bool& stopNow)>
      OnStartZipInfo;
  std::function<void(TZipWriter& sender, const std::string& fileName, TZipHeaderInfo& zipHeader,
                     bool& skip)>
      OnStartZip;
  std::function<void(TZipWriter& sender, const std::string& fileName, std::int64_t uncompressedSize,
                     std::int64_t compressedSize, std::int64_t currentZipSize)>
      OnEndZip;
  std::function<void(TZipWriter& sender, const std::string& fileName, bool& skip)> OnDisposeFile;
  // Never raised: no operation deletes entries.
  std::function<void(TZipWriter& sender, const std::string& fileName, bool& skip)> OnDeleteEntry;
  std::function<void(TZipWriter& sender, const std::string& fileName)> OnNoSuchFile;
  std::function<void(TZipWriter& sender, std::int32_t fileCount)> OnZipComplete;
  std::function<void(TZipWriter& sender, TUpdateAction action, std::int32_t fileIndex)> OnUpdate;
  // Multi-volume only; never raised.
  std::function<void(TZipWriter& sender, std::int32_t diskNum)> OnPrepareNextDisk;
  std::function<void(TZipWriter& sender, const std::string& fileName)> OnRecursingFile;

  // Copies reader settings from any reader, and the writer's own settings
  // and most events from a writer (OnPrepareNextDisk and OnRecursingFile
  // stay as they are).
  void Assign(const TZipReader& source) override;

  // A different name first writes pending comment changes into the current
  // archive, then forgets it.
  void SetZipName(const std::string& name) override;

  // Creates or updates ZipName from FilesList and returns the number of
  // files compressed into it (new entries and replaced ones). FilesList is
  // empty afterwards. On an error nothing is left of the new archive and an
  // existing one is exactly as it was. A damaged archive is not updated
  // (EDamagedArchive); a written archive that does not read back as written
  // never takes the name (EVerifyFailed). An update that replaces, adds and
  // drops no entry, with the comments as they were, leaves the archive's
  // file as it is: not rewritten, and not read back.
  std::int32_t Zip();
  // How many entries of the last run were compressed ahead by its worker
  // threads rather than on the calling thread.
  std::int32_t EntriesCompressedAhead() const { return entriesCompressedAhead_; }
  // Whether the last run found nothing to change and left the archive's
  // file as it was (so this run neither wrote nor read it back).
  bool LeftArchiveAsItWas() const { return leftAsItWas_; }

 protected:
  TMultiMode GetMultiMode() const override { return multiZipInfo_.MultiMode; }
  void SetMultiMode(TMultiMode mode) override;
  bool GetCheckDiskLabels() const override { return multiZipInfo_.CheckDiskLabels; }
  void SetCheckDiskLabels(bool check) override;
  // Called once the output file is closed and before it is read back; a
  // test overrides it to damage the file the way a faulty disk would.
  virtual void OutputClosed(const std::string& /*path*/) {}

 private:
  struct Run;
  class EntryIo;

  std::int32_t RunZip();
  void RefuseUnsupportedSettings() const;
  void WriteArchive(Run& run);
  void OpenOutput(Run& run);
  void UpdateOldEntries(Run& run);
  void AddListedFiles(Run& run);
  void RecordEntry(Run& run, std::unique_ptr<TZipHeaderInfo> header, const std::string& item);
  bool EntryUpToDate(std::int32_t index, const std::string& file) const;
  void CarryOver(Run& run, std::unique_ptr<TZipHeaderInfo> header);
  // Copies the carried-over entries not yet written, before the run's first
  // write of its own.
  void CopyPendingEntries(Run& run);
  void LeaveArchiveAsItWas(Run& run);
  // Whether listed file `item` replaces old entry `entry` of the archive.
  bool Replaces(std::int32_t entry, const std::string& item) const;
  // The listed files in the order the run will add them: those replacing old
  // entries first, in the old entries' order, then the new ones.
  std::vector<std::string> AddingOrder(bool updating) const;
  bool AddPlannedFile(Run& run, const std::string& name, TZipHeaderInfo& header);
  void CopyOldEntry(Run& run, TZipHeaderInfo& header);
  void WriteCentralDirectory(Run& run);
  void CloseOutput(Run& run);
  void RefuseDamagedArchive();
  void CheckOutput(Run& run);
  bool OldEntryReadsBack(const std::string& path) const;
  void KeepOldPermissions(const Run& run);
  void Finish(Run& run);
  void Fail(Run& run) noexcept;
  void EndRun(Run& run) noexcept;
  std::string CreateTempFile() const;
  void MoveIntoPlace(Run& run, const std::string& zipName);
  void DisposeFiles(Run& run);

  // The file list (file_list.cpp).
  void ExpandFilesList(Run& run);
  bool ExpandPlainItem(Run& run, std::string& item);
  void ExpandWildcardItem(Run& run, std::string item);
  bool HasEntryLike(const std::string& item) const;
  std::string ItemKey(const std::string& item) const;

  // One file (add_file.cpp).
  bool AddFile(Run& run, const std::string& name, TZipHeaderInfo& header);
  bool AddFolderEntry(Run& run, const std::string& name, TZipHeaderInfo& header);
  std::unique_ptr<TLFNFileStream> OpenInput(const std::string& name);
  void SetStoredName(const std::string& name, const std::string& root,
                     TZipHeaderInfo& header) const;
  bool IsDuplicateName(Run& run, const std::string& name, TZipHeaderInfo& header);
  void ReserveZip64(Run& run, TZipHeaderInfo& header);
  void WriteFileData(Run& run, TZipHeaderInfo& header);
  int EntryLevel(const std::string& fileName) const;
  int ThreadCount() const;
  bool WorthSplitting(const std::vector<PlannedEntry>& plan) const;
  void StartPipeline(Run& run);
  bool ReplayJob(Run& run, EntryJob& job, TZipHeaderInfo& header);
  void CompressHere(Run& run, TZipHeaderInfo& header, int level);
  void CountRead(Run& run, std::uint32_t count);
  void CompleteLocalHeader(Run& run, TZipHeaderInfo& header);
  std::uint32_t ReadInput(Run& run, std::uint8_t* buffer, std::uint32_t count);
  void WriteOutput(Run& run, const void* buffer, std::uint32_t count);

  std::int32_t entriesCompressedAhead_ = 0;
  bool leftAsItWas_ = false;
  bool storePaths_ = false;
  bool relativePaths_ = false;
  bool storeVolumes_ = false;
  TMultiZipInfo multiZipInfo_;
  // Lives with the writer: the compressor's fixed tables are built once;
  // its work buffers exist only during a run.
  std::unique_ptr<Deflater> deflater_;
};

// Matches a name against a list of wildcard patterns: a pattern holding a
// folder delimiter is matched against the whole name, any other against the
// file-name part only. Letter case (A to Z) is ignored; an empty list
// matches nothing.
bool MatchesPatternList(const std::string& name, const TStrings& patterns);

// The key under which an archive entry is matched to a listed file.
std::string EntryKey(const TZipHeaderInfo& entry);

}  // namespace quillo::archive
