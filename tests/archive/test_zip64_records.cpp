// The Zip64 extensions of the records, and names stored in UTF-8: written
// only when a value or a name needs them, and read wherever they are.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "archive/records.h"

namespace quillo::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// .at() checks bounds, so a record shorter than expected makes the test throw std::out_of_range
// rather than read past the buffer.
std::uint16_t Get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  // Joins two little-endian halves, low half first.
  return Get16(b, at) | (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}

std::uint64_t Get64(const Bytes& b, std::size_t at) {
  return Get32(b, at) | (static_cast<std::uint64_t>(Get32(b, at + 4)) << 32);
}

// Appends little-endian bytes to build records by hand.
void Put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}

void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}

constexpr std::uint64_t kBig = 0x123456789ULL;  // past 4 GiB
// A field holding exactly this value means the real value lives in the Zip64 field. So the value
// itself must go there too, as the compressed_at_the_edge case shows.
constexpr std::uint64_t kEdge = 0xFFFFFFFFULL;  // the escape value itself

// A fixed 12-byte name, which the size checks below count in, and a fixed CRC to compare after
// reading back.
TZipHeaderInfo Entry(std::uint64_t uncompressed, std::uint64_t compressed, std::uint64_t offset) {
  TZipHeaderInfo h;
  h.SetFileName("Clientes.ADT");
  h.UncompressedSize = uncompressed;
  h.CompressedSize = compressed;
  h.LocalHeaderOffset = offset;
  h.Crc32 = 0xCAFEBABE;
  return h;
}

struct CentralCase {
  const char* what;
  std::uint64_t uncompressed, compressed, offset;
  // Order follows the cases: uncompressed, then compressed, then offset, each present only if it
  // overflows.
  std::vector<std::uint64_t> zip64Values;  // in the field, in order
};

class central_zip64_test : public ::testing::TestWithParam<CentralCase> {};

TEST_P(central_zip64_test, holds_exactly_the_values_that_overflow_and_reads_back) {
  const CentralCase& c = GetParam();
  const TZipHeaderInfo h = Entry(c.uncompressed, c.compressed, c.offset);
  TMemoryStream stream;
  h.WriteCentralHeader(stream);
  const Bytes& b = stream.Data();
  // The field is a 4-byte tag and length plus 8 bytes per value. The "all" case gives 4 + 24 = 28
  // bytes, so the header is 46 + 12 + 28 = 86 bytes.
  const std::size_t extraLength = c.zip64Values.empty() ? 0 : 4 + 8 * c.zip64Values.size();
  ASSERT_EQ(b.size(), 46 + 12 + extraLength);
  EXPECT_EQ(Get16(b, 6), c.zip64Values.empty() ? 20 : 45) << "version needed";
  // A value at or past the escape is written as the escape in the classic 32-bit field.
  EXPECT_EQ(Get32(b, 20), c.compressed >= kEdge ? kEdge : c.compressed);
  EXPECT_EQ(Get32(b, 24), c.uncompressed >= kEdge ? kEdge : c.uncompressed);
  EXPECT_EQ(Get16(b, 30), extraLength);
  EXPECT_EQ(Get32(b, 42), c.offset >= kEdge ? kEdge : c.offset);
  if (extraLength != 0) {
    // The extra field starts right after the 12-byte name, at 46 + 12 = 58. Its values begin at
    // 62.
    EXPECT_EQ(Get16(b, 58), 0x0001);
    EXPECT_EQ(Get16(b, 60), extraLength - 4);
    for (std::size_t i = 0; i < c.zip64Values.size(); ++i) {
      EXPECT_EQ(Get64(b, 62 + 8 * i), c.zip64Values[i]) << "value " << i;
    }
  }
  // CentralHeaderSize must predict exactly what WriteCentralHeader writes.
  EXPECT_EQ(h.CentralHeaderSize(), static_cast<std::int32_t>(b.size()));

  stream.SetPosition(0);
  TZipHeaderInfo read;
  ASSERT_TRUE(read.ReadCentralHeader(stream));
  // Reading must consume the whole record, name and extra included, and no more.
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(b.size()));
  EXPECT_EQ(read.UncompressedSize, c.uncompressed);
  EXPECT_EQ(read.CompressedSize, c.compressed);
  EXPECT_EQ(read.LocalHeaderOffset, c.offset);
  EXPECT_EQ(read.Crc32, 0xCAFEBABE);
}

INSTANTIATE_TEST_SUITE_P(
    values, central_zip64_test,
    ::testing::Values(CentralCase{"classic", 100, 50, kEdge - 1, {}},
                      CentralCase{"uncompressed", kBig, 50, 7, {kBig}},
                      CentralCase{"compressed_at_the_edge", 100, kEdge, 7, {kEdge}},
                      CentralCase{"offset", 100, 50, kBig, {kBig}},
                      CentralCase{"sizes", kBig + 1, kBig, 7, {kBig + 1, kBig}},
                      CentralCase{"all", kBig + 2, kBig + 1, kBig, {kBig + 2, kBig + 1, kBig}}),
    [](const ::testing::TestParamInfo<CentralCase>& param) { return param.param.what; });

TEST(local_zip64_test, reserved_field_holds_both_sizes_and_reads_back) {
  for (const std::uint64_t size : {std::uint64_t{10}, kBig}) {
    SCOPED_TRACE(size);
    TZipHeaderInfo h = Entry(size, size / 2, 0);
    // The Zip64 local field is used even for a 10-byte entry, once room for it is set aside.
    h.LocalZip64 = true;
    h.LocalExtraLength = kZip64LocalExtraSize;
    TMemoryStream stream;
    h.WriteLocalHeader(stream);
    const Bytes& b = stream.Data();
    // 30 fixed bytes, the 12-byte name, and 20 bytes of extra field: a 4-byte tag and length plus
    // two 8-byte sizes.
    ASSERT_EQ(b.size(), 30 + 12 + 20);
    EXPECT_EQ(Get16(b, 4), 45);
    // Both classic sizes hold the escape whenever the Zip64 field is present, whatever the sizes
    // are.
    EXPECT_EQ(Get32(b, 18), kEdge);
    EXPECT_EQ(Get32(b, 22), kEdge);
    EXPECT_EQ(Get16(b, 28), 20);
    EXPECT_EQ(Get16(b, 42), 0x0001);
    EXPECT_EQ(Get16(b, 44), 16);
    EXPECT_EQ(Get64(b, 46), size);
    EXPECT_EQ(Get64(b, 54), size / 2);

    stream.SetPosition(0);
    TZipHeaderInfo read;
    ASSERT_TRUE(read.ReadLocalHeader(stream));
    EXPECT_EQ(stream.Position(), 42) << "left after the name";
    EXPECT_TRUE(read.LocalZip64);
    EXPECT_EQ(read.UncompressedSize, size);
    EXPECT_EQ(read.CompressedSize, size / 2);
  }
}

TEST(local_zip64_test, header_without_room_for_large_sizes_is_refused) {
  TZipHeaderInfo h = Entry(kBig, 10, 0);
  TMemoryStream stream;
  // An uncompressed size past the classic field can't be written without the Zip64 local field.
  EXPECT_THROW(h.WriteLocalHeader(stream), EInvalidArgument);
  h.LocalZip64 = true;  // but no room made for it in LocalExtraLength
  EXPECT_THROW(h.WriteLocalHeader(stream), EInvalidArgument);
  // Neither refused call may leave bytes in the stream.
  EXPECT_TRUE(stream.Data().empty());
}

TEST(local_zip64_test, small_entry_far_in_the_archive_needs_version_45_in_both_headers) {
  TZipHeaderInfo h = Entry(10, 10, kBig);
  TMemoryStream central;
  h.WriteCentralHeader(central);
  EXPECT_EQ(Get16(central.Data(), 6), 45);
  // The offset alone is enough to need Zip64, though both sizes fit the classic fields.
  EXPECT_TRUE(h.NeedsZip64());
  h.LocalHeaderOffset = 0;
  EXPECT_FALSE(h.NeedsZip64());
}

// Other programs' headers: the Zip64 field among other fields, holding only
// the values marked, or some of them missing.
struct ForeignCentralCase {
  const char* what;
  std::uint32_t compressed, uncompressed, offset;  // the classic fields
  std::string extra;
  std::uint64_t wantCompressed, wantUncompressed, wantOffset;
};

// Builds a Zip64 extra field with tag 0x0001 and the given values in order.
std::string Zip64Field(const std::vector<std::uint64_t>& values) {
  std::string field;
  Put16(field, 0x0001);
  Put16(field, static_cast<std::uint16_t>(8 * values.size()));
  for (const std::uint64_t v : values) Put64(field, v);
  return field;
}

// An unrelated extra field of 5 data bytes, placed ahead of the Zip64 one to check that the reader
// walks past it.
std::string TimeField() {
  std::string field;
  Put16(field, 0x5455);
  Put16(field, 5);
  field += std::string("\x03\x01\x02\x03\x04", 5);
  return field;
}

class foreign_central_test : public ::testing::TestWithParam<ForeignCentralCase> {};

TEST_P(foreign_central_test, values_come_from_the_field_only_where_marked) {
  const ForeignCentralCase& c = GetParam();
  std::string bytes;
  // Builds a central header field by field in the record's order, with method 8, a 5-byte name and
  // the case's extra data.
  Put32(bytes, kCentralHeaderSignature);
  Put16(bytes, 0x031E);
  Put16(bytes, 45);
  Put16(bytes, 0);
  Put16(bytes, 8);
  Put32(bytes, 0);
  Put32(bytes, 0x11111111);
  Put32(bytes, c.compressed);
  Put32(bytes, c.uncompressed);
  Put16(bytes, 5);
  Put16(bytes, static_cast<std::uint16_t>(c.extra.size()));
  Put16(bytes, 0);
  Put16(bytes, 0);
  Put16(bytes, 0);
  Put32(bytes, 0);
  Put32(bytes, c.offset);
  bytes += "a.txt" + c.extra;
  TMemoryStream stream(Bytes(bytes.begin(), bytes.end()));
  TZipHeaderInfo h;
  ASSERT_TRUE(h.ReadCentralHeader(stream));
  EXPECT_EQ(h.CompressedSize, c.wantCompressed);
  EXPECT_EQ(h.UncompressedSize, c.wantUncompressed);
  EXPECT_EQ(h.LocalHeaderOffset, c.wantOffset);
  // Reading must stop exactly at the end of the extra data, whatever it held.
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    fields, foreign_central_test,
    ::testing::Values(
        // zip -fz puts the size in the field although the classic one holds it.
        ForeignCentralCase{"unmarked_values_stay", 6, 6, 0, TimeField() + Zip64Field({6}), 6, 6, 0},
        ForeignCentralCase{"after_another_field", 50, kEdge, 9, TimeField() + Zip64Field({kBig}),
                           50, kBig, 9},
        ForeignCentralCase{"compressed_and_offset", kEdge, 70, kEdge, Zip64Field({kBig, kBig + 5}),
                           kBig, 70, kBig + 5},
        // A field that lacks a marked value leaves the escape value, which
        // no data matches, rather than taking another value's place.
        ForeignCentralCase{"missing_value", kEdge, kEdge, 3, Zip64Field({kBig}), kEdge, kBig, 3},
        ForeignCentralCase{"cut_short_field", kEdge, 10, 3, std::string("\x01\x00\x10\x00", 4),
                           kEdge, 10, 3}),
    [](const ::testing::TestParamInfo<ForeignCentralCase>& param) { return param.param.what; });

struct EndCase {
  const char* what;
  std::uint64_t entries, size, offset;
  bool zip64;
};

class end_record_zip64_test : public ::testing::TestWithParam<EndCase> {};

TEST_P(end_record_zip64_test, written_when_a_value_passes_the_classic_fields_and_read_back) {
  const EndCase& c = GetParam();
  TEndCentral end;
  // The same count goes into both entry fields, so the read checks can compare each against
  // c.entries.
  end.EntriesThisDisk = end.TotalEntries = c.entries;
  end.CentralDirSize = c.size;
  end.CentralDirOffset = c.offset;
  end.SetArchiveComment("backup");
  EXPECT_EQ(end.NeedsZip64(), c.zip64);
  TMemoryStream stream;
  stream.Write("lead", 4);  // the directory's end, as far as the record knows
  end.WriteEndRecord(stream);
  const Bytes& b = stream.Data();
  // With Zip64, the 56-byte Zip64 end record and the 20-byte locator come before the classic
  // record. Here it then starts at 4 + 56 + 20 = 80.
  const std::size_t classicAt = c.zip64 ? 4 + 56 + 20 : 4;
  // 22 fixed bytes of the classic record plus the 6-byte comment "backup".
  ASSERT_EQ(b.size(), classicAt + 22 + 6);
  EXPECT_EQ(end.EndRecordSize(), static_cast<std::int64_t>(b.size() - 4));
  EXPECT_EQ(Get32(b, classicAt), kEndRecordSignature);
  // Counts escape only above 0xFFFF, so 0xFFFF itself still fits, as the classic_limits case
  // checks.
  EXPECT_EQ(Get16(b, classicAt + 10), c.entries > 0xFFFF ? 0xFFFF : c.entries);
  EXPECT_EQ(Get32(b, classicAt + 12), c.size >= kEdge ? kEdge : c.size);
  EXPECT_EQ(Get32(b, classicAt + 16), c.offset >= kEdge ? kEdge : c.offset);
  if (c.zip64) {
    EXPECT_EQ(Get32(b, 4), kZip64EndRecordSignature);
    // The Zip64 record's size field excludes its own first 12 bytes: 56 - 12 = 44.
    EXPECT_EQ(Get64(b, 8), 44u);
    EXPECT_EQ(Get16(b, 16), 45) << "made by";
    EXPECT_EQ(Get16(b, 18), 45) << "version needed";
    EXPECT_EQ(Get64(b, 4 + 32), c.entries);
    EXPECT_EQ(Get64(b, 4 + 40), c.size);
    EXPECT_EQ(Get64(b, 4 + 48), c.offset);
    EXPECT_EQ(Get32(b, 60), kZip64LocatorSignature);
    // The locator sits at 4 + 56 = 60. Its record offset is at 68, and its disk total at 76.
    EXPECT_EQ(Get64(b, 68), 4u) << "the locator points at the Zip64 record";
    EXPECT_EQ(Get32(b, 76), 1u) << "one disk";
  }

  stream.SetPosition(0);
  TEndCentral read;
  ASSERT_TRUE(read.LocateEndRecord(stream));
  EXPECT_EQ(read.TotalEntries, c.entries);
  EXPECT_EQ(read.EntriesThisDisk, c.entries);
  EXPECT_EQ(read.CentralDirSize, c.size);
  EXPECT_EQ(read.CentralDirOffset, c.offset);
  // -1 marks that no Zip64 end record was found.
  EXPECT_EQ(read.Zip64EndRecordPos, c.zip64 ? 4 : -1);
  EXPECT_EQ(read.ArchiveCommentPos, static_cast<std::int64_t>(classicAt + 22));
}

INSTANTIATE_TEST_SUITE_P(
    values, end_record_zip64_test,
    ::testing::Values(EndCase{"classic_limits", 0xFFFF, kEdge - 1, kEdge - 1, false},
                      EndCase{"count", 0x10000, 100, 200, true},
                      EndCase{"size", 3, kEdge, 200, true}, EndCase{"offset", 3, 100, kBig, true}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return param.param.what; });

TEST(end_record_zip64_test, record_moved_by_bytes_in_front_is_found_before_its_locator) {
  TEndCentral end;
  // 70000 entries is more than 0xFFFF, so a Zip64 end record and locator are written. The locator
  // holds offset 0.
  end.EntriesThisDisk = end.TotalEntries = 70000;
  end.CentralDirSize = 100;
  end.CentralDirOffset = 0;
  TMemoryStream written;
  end.WriteEndRecord(written);
  // A stub put in front: the locator's offset (0) now points at the stub.
  const std::string stub(300, 'S');
  TMemoryStream stream;
  stream.Write(stub.data(), 300);
  stream.Write(written.Data().data(), static_cast<std::int32_t>(written.Data().size()));
  TEndCentral read;
  ASSERT_TRUE(read.LocateEndRecord(stream));
  EXPECT_EQ(read.TotalEntries, 70000u);
  // The record is found at 300, right before its locator, not at the offset 0 the locator holds.
  EXPECT_EQ(read.Zip64EndRecordPos, 300);
}

// A name code page 850 holds is stored in it, as always; any other is
// stored in UTF-8 under bit 11, never with "?" in place of its letters.
struct NameCase {
  const char* what;
  std::string name;
  std::string stored;
  bool utf8;
};

class stored_name_test : public ::testing::TestWithParam<NameCase> {};

TEST_P(stored_name_test, in_code_page_850_when_it_holds_the_name_else_in_utf8) {
  const NameCase& c = GetParam();
  TZipHeaderInfo h;
  h.SetFileName(c.name);
  // Bit 1 is preset to show that other flag bits are kept when bit 11 is added.
  h.GeneralPurposeFlags = 0x0002;
  EXPECT_EQ(h.StoredName(), c.stored);
  EXPECT_EQ(h.StoresNameInUtf8(), c.utf8);
  // The stored length counts the stored bytes, which may differ from the length of the name given.
  EXPECT_EQ(h.FileNameLength, c.stored.size());
  TMemoryStream local;
  h.WriteLocalHeader(local);
  // 0x0800 is bit 11, added only when the name is stored in UTF-8. The general purpose flags sit
  // at 6 in the local header and 8 in the central one.
  EXPECT_EQ(Get16(local.Data(), 6), c.utf8 ? 0x0802 : 0x0002);
  TMemoryStream central;
  h.WriteCentralHeader(central);
  EXPECT_EQ(Get16(central.Data(), 8), c.utf8 ? 0x0802 : 0x0002);

  central.SetPosition(0);
  TZipHeaderInfo read;
  ASSERT_TRUE(read.ReadCentralHeader(central));
  // Whichever form was stored, reading gives back the name exactly as it was set.
  EXPECT_EQ(read.FileName(), c.name) << "read back as written";
}

INSTANTIATE_TEST_SUITE_P(
    names, stored_name_test,
    ::testing::Values(
        NameCase{"ascii", "Clientes.ADT", "Clientes.ADT", false},
        NameCase{"accented", "Relat\xC3\xB3rio_A\xC3\xA7\xC3\xA3o.ADT",
                 "Relat\xA2rio_A\x87\xC6o.ADT", false},
        NameCase{"japanese", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", true},
        NameCase{"chinese", "\xE4\xB8\xAD\xE5\x9B\xBD.txt", "\xE4\xB8\xAD\xE5\x9B\xBD.txt", true},
        NameCase{"euro_sign",
                 "\xE2\x82\xAC"
                 "uro.txt",
                 "\xE2\x82\xAC"
                 "uro.txt",
                 true}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return param.param.what; });

}  // namespace
}  // namespace quillo::archive
