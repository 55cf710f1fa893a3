#pragma once

// The archive's records as they lie on disk: the local file header, the
// central directory file header and the end-of-central-directory record, the
// two in-memory records that carry them, the CRC-32 and the MS-DOS date and
// time stamp.
//
// Names and comments are UTF-8 in memory. A name is stored in the archive
// in code page 850 with "/" between its parts, or in UTF-8 when code page
// 850 cannot hold it; see TZipHeaderInfo.
//
// Sizes, offsets and counts are 64-bit. A value past the classic fields'
// reach goes into the Zip64 extensions (the extended information extra
// field, the Zip64 end record and its locator), which are written only when
// some value needs them, so that every archive within the classic limits
// keeps the classic layout byte for byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/stream.h"

namespace quillo::archive {

// Record signatures; little-endian on disk, so each record begins with "PK".
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
// The local signature as the bytes of the file, for scanning an archive byte
// by byte when its directory is lost.
inline constexpr std::array<std::uint8_t, 4> kLocalHeaderSignatureBytes = {0x50, 0x4B, 0x03, 0x04};

// Fixed parts of the records; names, extra fields and comments follow them.
inline constexpr std::int32_t kLocalHeaderFixedSize = 30;
inline constexpr std::int32_t kCentralHeaderFixedSize = 46;
inline constexpr std::int32_t kEndRecordFixedSize = 22;
// The Zip64 end record as this engine writes it (no extensible data), and
// its locator, which lies just before the classic end record.
inline constexpr std::int32_t kZip64EndRecordSize = 56;
inline constexpr std::int32_t kZip64LocatorSize = 20;

// The classic fields' escape values: a field holding one of these has its
// real value in a Zip64 extension. Sizes and offsets from 0xFFFFFFFF up and
// entry counts above 0xFFFF go there.
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
// The extended information extra field's id, and the local header's copy
// of it with both sizes (4 bytes of id and length, two 8-byte values).
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kZip64LocalExtraSize = 20;
// "Version needed to extract" of an entry that uses Zip64 (4.5).
inline constexpr std::uint16_t kZip64VersionNeeded = 45;
// Names and comments have 16-bit lengths.
inline constexpr std::size_t kMaxNameLength = 65535;
inline constexpr std::size_t kMaxCommentLength = 65535;
// The end record lies within this many bytes of the end of an archive: its
// fixed part plus the longest archive comment.
inline constexpr std::int32_t kMaxEndRecordSearch = kEndRecordFixedSize + 65535;

// General purpose flag bits this engine looks at.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
// The name and comment are UTF-8. This engine sets it only for a name that
// code page 850 cannot hold, which it then stores in UTF-8.
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// The host system in the upper byte of "version made by"; names of MS-DOS
// hosts are in the OEM code page.
inline constexpr std::uint8_t kHostMsDos = 0;

// ---------------------------------------------------------------------------
// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320). The running
// value starts at kCrcStart and is complemented at the end.

inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFF;

// Folds `count` bytes into the running value and returns it. The result is
// that of the byte-at-a-time table method; eight bytes are folded per step.
std::uint32_t UpdateCrc(std::uint32_t runningCrc, const void* buffer, std::size_t count);

// The finished CRC-32 of one block of data.
std::uint32_t Crc32Of(const void* buffer, std::size_t count);

// ---------------------------------------------------------------------------
// MS-DOS date and time: the time in bits 0..15 (seconds / 2, minutes, hours),
// the date in bits 16..31 (day, month, years since 1980).

struct DosDateTimeParts {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

DosDateTimeParts UnpackDosDateTime(std::uint32_t dosDateTime);
// Packs without checking ranges beyond the bit widths; odd seconds round down.
std::uint32_t PackDosDateTime(const DosDateTimeParts& parts);

// Clamps a stamp read from a header into range (hour 23, minute and second
// 59, month 1..12, day at least 1). A stamp needing no clamp is returned bit
// for bit; days past the end of their month are left alone. Every year the
// stamp can hold (1980 to 2107) is kept: a stamp the writer wrote reads back
// as it was written.
std::uint32_t RepairDosDateTime(std::uint32_t dosDateTime);

// The earliest and latest moments an MS-DOS stamp holds.
inline constexpr std::uint32_t kEarliestDosDateTime = (1u << 21) | (1u << 16);
inline constexpr std::uint32_t kLatestDosDateTime =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

// A broken-down local time as the stamp an entry is written with: a moment
// before 1980-01-01 00:00:00 gives that moment, one after 2107-12-31 23:59:58
// gives that one, and a part out of its range (a leap second, 31 April) is
// brought to the nearest value it can take. Odd seconds round down.
std::uint32_t DosDateTimeFromParts(DosDateTimeParts parts);
// The stamp both headers of an entry are written with: a valid stamp bit for
// bit, any other brought into range by DosDateTimeFromParts. Both headers
// going through this one function is what keeps them agreeing on the date.
std::uint32_t ClampDosDateTime(std::uint32_t dosDateTime);

// A date-time value: days since 30 December 1899, the time of day as the
// fraction. Later moments are larger values.
using TDateTime = double;

// The stamp as a date-time value; nullopt when it names no real moment
// (month 0, 31 February, 62 seconds, ...).
std::optional<TDateTime> DosDateTimeToDateTime(std::uint32_t dosDateTime);

// ---------------------------------------------------------------------------
// One archive entry with the fields of its local and central headers.

class TZipHeaderInfo {
 public:
  static constexpr const char* ClassName() { return "TZipHeaderInfo"; }

  std::uint16_t VersionMadeBy = 20;  // upper byte: host system; lower: format version
  std::uint16_t VersionNeeded = 20;
  std::uint16_t GeneralPurposeFlags = 0;
  std::uint16_t CompressionMethod = 8;  // 8 deflated, 0 stored
  std::uint32_t LastModDateTime = 0;    // MS-DOS stamp
  std::uint32_t Crc32 = 0xFFFFFFFF;
  std::uint64_t CompressedSize = 0;
  std::uint64_t UncompressedSize = 0;
  // Bytes of the stored form of Directory + FileName (code page 850, or
  // UTF-8 when 850 cannot hold it); kept by SetFileName and SetDirectory.
  std::uint16_t FileNameLength = 0;
  std::uint16_t CentralExtraLength = 0;  // central extra fields are skipped, never kept
  // The whole local extra field, the Zip64 field that LocalZip64 asks for
  // included.
  std::uint16_t LocalExtraLength = 0;
  std::uint16_t FileCommentLength = 0;  // also while the comment is not loaded
  std::uint16_t DiskNumberStart = 0;
  std::uint16_t InternalAttributes = 1;
  std::uint32_t ExternalAttributes = 0x20;
  std::uint64_t LocalHeaderOffset = 0;
  std::uint64_t CentralHeaderOffset = 0;  // where the central header was read; 0 when new
  // The local header carries a Zip64 field with both sizes. Decided before
  // the data is written, since the header is rewritten in place after it:
  // set for an entry that may reach 4 GiB, and read from local headers.
  bool LocalZip64 = false;
  // Scratch marks of entry deletion and selection.
  std::array<std::uint8_t, 3> WorkingMarks{};

  const std::string& FileName() const { return fileName_; }
  // Directory part: empty or ending with "\".
  const std::string& Directory() const { return directory_; }
  // Directory followed by FileName.
  std::string Path() const { return directory_ + fileName_; }

  // Both keep FileNameLength; they raise EInvalidArgument, changing nothing,
  // when the stored name would exceed 65535 bytes.
  void SetFileName(std::string_view value);
  // A nonempty value gets a closing "\" when it lacks one.
  void SetDirectory(std::string_view value);

  // The entry comment when loaded; nullopt when not loaded or absent
  // (FileCommentLength tells which).
  const std::optional<std::string>& FileComment() const { return fileComment_; }
  // Stores a copy (none for an absent or empty text) and sets
  // FileCommentLength; raises EInvalidArgument for more than 65535 bytes.
  void SetFileComment(std::optional<std::string_view> text);

  bool HasFileComment() const { return FileCommentLength != 0; }
  bool HasDataDescriptor() const { return (GeneralPurposeFlags & kFlagDataDescriptor) != 0; }
  // Some size or the offset is past the classic fields, or the local
  // header carries the Zip64 field.
  bool NeedsZip64() const;
  // Bytes of the Zip64 field the central header gets (0 when none).
  std::uint16_t CentralZip64ExtraLength() const;
  std::int32_t LocalHeaderSize() const;
  std::int32_t CentralHeaderSize() const;

  // The name as the archive stores it: the bytes it was read with, as long
  // as it has not been renamed, so that entries carried over from other
  // programs' archives keep their names exactly (UTF-8 or Unix bytes
  // included); otherwise "/" for "\" in code page 850, or in UTF-8 when
  // code page 850 cannot hold the name.
  std::string StoredName() const;
  // The name is stored in UTF-8 with general purpose bit 11.
  bool StoresNameInUtf8() const;

  // Copies every field of `source`, the comment (loaded or not) included.
  void Assign(const TZipHeaderInfo& source);
  void AssignTo(TZipHeaderInfo& dest) const { dest.Assign(*this); }

  // Records the stream position as LocalHeaderOffset, then writes the fixed
  // part, the name and, when LocalZip64 is set, the Zip64 field first in
  // the extra field; the rest of the extra field (LocalExtraLength minus
  // that field) is the caller's to write. An entry that needs Zip64 gets
  // version needed 45 here, so that its central header agrees.
  void WriteLocalHeader(TStream& stream);
  // Writes the fixed part, the name, the Zip64 field when a value needs it
  // (only the values that overflow, in the order of the format) and the
  // comment; no other extra field.
  // Raises EInvalidArgument when FileCommentLength is nonzero and the comment
  // is not loaded, rather than writing a header its bytes do not match.
  void WriteCentralHeader(TStream& stream) const;

  // Fill the record from the header at the stream position, values from a
  // Zip64 field included. On success the stream is after the header's
  // comment (central) or name (local); on failure it is back at the start
  // and the record is unchanged.
  bool ReadCentralHeader(TStream& stream);
  bool ReadLocalHeader(TStream& stream);

 private:
  void SetPath(std::string directory, std::string fileName);
  void SetPathAsArchived(std::string directory, std::string fileName, std::string archivedName);
  std::uint16_t FlagsToWrite() const;
  std::uint16_t VersionToWrite() const;

  std::string fileName_;
  std::string directory_;
  std::optional<std::string> fileComment_;
  std::optional<std::string> archivedName_;
};

// The sizes a local header states: its fixed fields (the 30 bytes from the
// signature on), or the values of the Zip64 field in its extra field where
// the fixed fields hold the escape value.
struct LocalHeaderSizes {
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
};
LocalHeaderSizes SizesOfLocalHeader(const std::uint8_t* fixed, std::string_view extra);

// The extra field holds a Zip64 field.
bool HasZip64Field(std::string_view extra);

// `extra` without its Zip64 fields, for an entry whose local header is
// written anew with the Zip64 field it needs; an extra field that does not
// parse is returned as it is.
std::string WithoutZip64Field(std::string_view extra);

// ---------------------------------------------------------------------------
// The end-of-central-directory record with the archive comment.

class TEndCentral {
 public:
  std::uint32_t Signature = kEndRecordSignature;
  std::uint32_t ThisDiskNumber = 0;
  std::uint32_t CentralDirDisk = 0;
  std::uint64_t EntriesThisDisk = 0;
  std::uint64_t TotalEntries = 0;
  std::uint64_t CentralDirSize = 0;
  std::uint64_t CentralDirOffset = 0;
  std::uint16_t ArchiveCommentLength = 0;  // also while the comment is not loaded
  std::int64_t ArchiveCommentPos = 0;      // where the comment text lies in the archive read
  // Where the Zip64 end record lies in the archive read; -1 when it has none.
  std::int64_t Zip64EndRecordPos = -1;
  // A comment of the archive or of an entry changed since the directory was
  // read, so the archive needs rewriting.
  bool CommentChanged = false;

  const std::optional<std::string>& ArchiveComment() const { return archiveComment_; }
  // Stores a copy (none for an absent or empty text) and sets
  // ArchiveCommentLength; raises EInvalidArgument for more than 65535 bytes.
  void SetArchiveComment(std::optional<std::string_view> text);

  void Clear() { *this = TEndCentral(); }
  // Copies every field but CommentChanged, the comment (loaded or not) included.
  void Assign(const TEndCentral& source);
  void AssignTo(TEndCentral& dest) const { dest.Assign(*this); }

  bool HasArchiveComment() const { return ArchiveCommentLength != 0; }
  // A count, the directory's size or its offset is past the classic fields.
  bool NeedsZip64() const;
  // The classic record and the comment, after the Zip64 record and locator
  // when the archive needs them.
  std::int64_t EndRecordSize() const {
    return (NeedsZip64() ? kZip64EndRecordSize + kZip64LocatorSize : 0) + kEndRecordFixedSize +
           ArchiveCommentLength;
  }

  // Writes, at the end of the central directory, the Zip64 end record and
  // its locator when NeedsZip64(), then the 22-byte record (escape values
  // in the fields that overflow) and the comment. Raises EInvalidArgument
  // when ArchiveCommentLength is nonzero and the comment is not loaded.
  void WriteEndRecord(TStream& stream) const;

  // Finds the end record in the last 65557 bytes of the stream and reads its
  // fields (not the comment text, whose position goes to ArchiveCommentPos);
  // when a Zip64 locator precedes it and leads to a Zip64 end record, that
  // record's values are taken. An empty stream is an archive without
  // entries: true, fields unchanged. On success the stream is at the
  // comment; on failure where it was.
  bool LocateEndRecord(TStream& stream);

 private:
  // Takes the Zip64 end record's values when a locator lies before the
  // classic record at `recordPos`.
  void ReadZip64EndRecord(TStream& stream, std::int64_t recordPos);

  std::optional<std::string> archiveComment_;
};

}  // namespace quillo::archive
