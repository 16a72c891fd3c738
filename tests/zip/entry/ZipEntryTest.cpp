/*
 * Checks ZipEntry against small in-memory records and streams instead of real archive files. Most
 * tests build an entry over a ScopedArchiveData, which supplies the text encoding, the dirty flag
 * and the stream, and whose cleanup ends the tie between entry and archive state. Header fields
 * are set up through ZipConfig's header structs and read back through the entry's accessors or its
 * raw z_Header. The LocalExtraField tests go further and place a hand-built local header in the
 * archive's stream, because that extra field is read from there on demand.
 */
#include "zip/entry/ZipEntry.h"

#include "ZipEntryTestSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "zip/entry/ZipExtraField.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

// Passes no extra field and an empty comment, so tests that need either construct the entry
// directly. The default empty record is accepted and still gives the entry a header that can be
// written to.
std::shared_ptr<ZipEntry> MakeEntry(const std::shared_ptr<ZipArchiveData>& d, const std::string& storedName,
                                    MemoryBlock record = MemoryBlock(), uint64_t offset = 0) {
    return std::make_shared<ZipEntry>(d, std::move(record), storedName, nullptr, "", false, offset);
}

// One row of the name table. The label becomes part of the test name through LabelName, which
// turns other characters than letters and digits into underscores, so labels must stay distinct
// after that.
struct PathCase {
    const char* label;
    std::string stored;
    std::vector<std::string> path;
    bool folder;
    bool ditto;
};

class StoredNames : public ::testing::TestWithParam<PathCase> {};

TEST_P(StoredNames, SplitIntoPath) {
    const PathCase& c = GetParam();
    ScopedArchiveData archive(TextEncoding::ShiftJIS());
    const auto entry = MakeEntry(archive.d, c.stored);
    // The old content shows that GetPath replaces the vector instead of appending to it.
    std::vector<std::string> path{"stale"};
    entry->GetPath(path);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(entry->IsDirectory(), c.folder);
    EXPECT_EQ(entry->HasDittoName(), c.ditto);
    // The stored bytes stay as given even where the path differs: "x:y" gives the component "x-y"
    // but keeps its colon here.
    EXPECT_EQ(entry->z_origEncodedName().Bytes(), c.stored);
    // A path without components has no last one to name, so Name throws. This covers "./" as well,
    // which still counts as a folder.
    if (c.path.empty()) {
        EXPECT_THROW(entry->Name(), OutOfBoundsException);
    } else {
        EXPECT_EQ(entry->Name(), c.path.back());
    }
}

// A "." component is dropped unless it ends the name, while empty components are kept. The ditto
// flag follows either a first component that is exactly __MACOSX or a last one starting with "._".
// In the Shift_JIS row the second byte of each character is 5C, the ASCII backslash, and must
// remain part of its character.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredNames,
    ::testing::Values(PathCase{"folder", "dir/sub/", {"dir", "sub"}, true, false},
                      PathCase{"dot_inside", "a/./b", {"a", "b"}, false, false},
                      PathCase{"final_dot_kept", "a/b/.", {"a", "b", "."}, false, false},
                      PathCase{"empty_component", "a//b", {"a", "", "b"}, false, false},
                      PathCase{"leading_slash", "/x", {"", "x"}, false, false},
                      PathCase{"colon", "x:y", {"x-y"}, false, false},
                      PathCase{
                          "companion_in_macosx", "__MACOSX/dir/._f", {"__MACOSX", "dir", "._f"}, false, true},
                      PathCase{"companion", "._f", {"._f"}, false, true},
                      PathCase{"macosx_folder", "__MACOSX/", {"__MACOSX"}, true, true},
                      PathCase{"macosx_case_matters", "__macosx/f", {"__macosx", "f"}, false, false},
                      PathCase{"shift_jis_5c_trail", "\x95\x5C/\x83\x5C", {"表", "ソ"}, false, false},
                      PathCase{"empty", "", {}, false, false}, PathCase{"only_dots", "./", {}, true, false}),
    LabelName());

TEST(ZipEntry, RawPathIsDecodedText) {
    ScopedArchiveData archive(TextEncoding::ShiftJIS());
    const auto entry = MakeEntry(archive.d, "\x95\x5C/\x81\x60.txt");
    EXPECT_EQ(entry->RawPath(), "表/～.txt");
    EXPECT_EQ(entry->z_origEncodedName().Encoding(), TextEncoding::ShiftJIS());
    EXPECT_TRUE(entry->SameRawPath("表/〜.txt")); // the Mac's wave dash is stored as 81 60 too
    // The comparison ignores ASCII case, but a mere prefix, as in the next check, does not match.
    EXPECT_TRUE(entry->SameRawPath("表/～.TXT"));
    EXPECT_FALSE(entry->SameRawPath("表/～.tx"));
}

TEST(ZipEntry, CanExtractTable) {
    ScopedArchiveData archive;
    struct Case {
        const char* name;
        uint16_t method, flags;
        bool expected;
    };
    // Methods 0 and 8 can be extracted and 12 cannot. Flag bit 0 marks encryption and rules out
    // extraction even with method 8, and a folder is refused although its method is fine.
    for (const Case& c : {Case{"f", 0, 0, true}, Case{"f", 8, 0, true}, Case{"f", 12, 0, false},
                          Case{"f", 8, 1, false}, Case{"d/", 0, 0, false}}) {
        Central h;
        h.compressionMethod = c.method;
        h.flags = c.flags;
        const auto entry = MakeEntry(archive.d, c.name, h.AsRecord());
        EXPECT_EQ(entry->CanExtract(), c.expected)
            << c.name << " method " << c.method << " flags " << c.flags;
        EXPECT_EQ(entry->IsEncrypted(), (c.flags & 1) != 0);
    }
}

TEST(ZipEntry, RecordAccessorsAndSetters) {
    ScopedArchiveData archive;
    Central h;
    h.signature = Central::kSignature;
    // The high byte, 3, is the system and the low byte, 0x14 = 20, is the version. SetOSMadeBy
    // must replace the first without touching the second.
    h.versionMadeBy = 0x0314;
    h.compressionMethod = 8;
    h.crc = 0xED82CD11;
    h.compressedSize = 6;
    // The largest 32-bit value has to come back as 4294967295, not as -1.
    h.uncompressedSize = 0xFFFFFFFF;
    h.internalAttributes = 0x0003;
    h.externalAttributes = 0x41ED0010;
    const auto entry = MakeEntry(archive.d, "d/", h.AsRecord(), ZipEntry::kOffsetFromRecord);
    EXPECT_EQ(entry->OSMadeBy(), 3);
    EXPECT_EQ(entry->CompressionMethod(), 8);
    EXPECT_EQ(entry->CompressedSize(), 6u);
    EXPECT_EQ(entry->Size(), 0xFFFFFFFFu);
    EXPECT_TRUE(entry->IsTextFile());
    EXPECT_EQ(entry->ExternalFileAttributes(), 0x41ED0010);

    // Only bit 0 is the text flag: 0x0003 becomes 0x0002 and then 0x0003 again, so bit 1 survives
    // both calls.
    entry->SetTextFileFlag(false);
    EXPECT_EQ(entry->z_Header().UInt16Value(Central::kInternalAttributesOffset), 0x0002);
    entry->SetTextFileFlag(true);
    EXPECT_EQ(entry->z_Header().UInt16Value(Central::kInternalAttributesOffset), 0x0003);
    // Only the low byte of the argument is used, so 0x103 is stored as 3 and nothing spills into
    // neighbouring bytes.
    entry->SetOSMadeBy(0x103);
    EXPECT_EQ(entry->OSMadeBy(), 3);
    EXPECT_EQ(entry->z_Header().UInt8Value(Central::kVersionMadeByOffset), 20);
    // A mode shifted into the high half is negative as a signed 32-bit number.
    entry->SetExternalFileAttributes(ZipArchiveData::ShiftLeft16(0100644) | 0x01);
    // Octal 0100644 is 0x81A4; shifted left by 16 and joined with 0x01 it gives 0x81A40001.
    EXPECT_EQ(entry->ExternalFileAttributes(), 0x81A40001);
    EXPECT_FALSE(archive->dirty); // these setters do not mark the archive changed

    // Writes through z_Header reach the entry's own record.
    entry->z_Header().SetUInt32Value(Central::kCrcOffset, 7);
    EXPECT_EQ(entry->z_Header().UInt32Value(Central::kCrcOffset), 7u);
}

TEST(ZipEntry, LocalHeaderOffsetKeeps64Bits) {
    ScopedArchiveData archive;
    Central h;
    h.localHeaderOffset = 1234;
    // kOffsetFromRecord tells the entry to use the offset already in its record, here 1234.
    const auto fromRecord = MakeEntry(archive.d, "f", h.AsRecord(), ZipEntry::kOffsetFromRecord);
    EXPECT_EQ(fromRecord->localHeaderOffset(), 1234u);

    const auto entry = MakeEntry(archive.d, "f");
    // The record's field has 32 bits, so it receives only the low part, 16, while the entry itself
    // keeps the full value.
    entry->SetLocalHeaderOffset((uint64_t{1} << 32) + 16);
    EXPECT_EQ(entry->localHeaderOffset(), (uint64_t{1} << 32) + 16);
    EXPECT_EQ(entry->z_Header().UInt32Value(Central::kLocalHeaderOffsetOffset), 16u);
    // Going back to the record's value loses the high half: 2^32 + 16 becomes 16.
    entry->SetLocalHeaderOffset(ZipEntry::kOffsetFromRecord);
    EXPECT_EQ(entry->localHeaderOffset(), 16u);

    // An explicit offset wins over the record's 1234 and is written into the record too.
    const auto given = MakeEntry(archive.d, "f", h.AsRecord(), 99);
    EXPECT_EQ(given.get()->localHeaderOffset(), 99u);
    EXPECT_EQ(given->z_Header().UInt32Value(Central::kLocalHeaderOffsetOffset), 99u);
}

TEST(ZipEntry, TimeFromTheRecord) {
    ScopedTZ zone("Europe/Berlin");
    ScopedArchiveData archive;
    EXPECT_EQ(MakeEntry(archive.d, "")->Time(), std::nullopt);
    // DOS times count seconds in steps of two, so an odd second would not survive the round trip.
    // They also carry no zone, which is why the test pins one.
    const Date when = Date::FromFields(2024, 7, 15, 14, 30, 58);
    const ZipConfig::DosDateTime dos = ZipConfig::ToDosDateTime(when);
    Central h;
    h.lastModTime = dos.time;
    h.lastModDate = dos.date;
    EXPECT_EQ(MakeEntry(archive.d, "f", h.AsRecord())->Time(), when);
}

// Entries without a comment share its stored form; each still answers in its own
// archive's encoding, and one that gets a comment later keeps it to itself.
TEST(ZipEntry, EntriesWithoutCommentKeepTheirEncoding) {
    ScopedArchiveData sjis(TextEncoding::ShiftJIS());
    ScopedArchiveData utf8(TextEncoding::UTF8());
    const auto a = MakeEntry(sjis.d, "a");
    const auto b = MakeEntry(sjis.d, "b");
    const auto u = MakeEntry(utf8.d, "u");
    for (const auto& entry : {a, b, u}) {
        EXPECT_EQ(entry->Comment(), "");
        EXPECT_EQ(entry->z_origEncodedComment().Bytes(), "");
    }
    EXPECT_EQ(a->z_origEncodedComment().Encoding(), TextEncoding::ShiftJIS());
    EXPECT_EQ(u->z_origEncodedComment().Encoding(), TextEncoding::UTF8());
    EXPECT_TRUE(a->SetComment("表"));
    EXPECT_EQ(a->z_origEncodedComment().Bytes(), "\x95\x5C");
    EXPECT_EQ(b->z_origEncodedComment().Bytes(), "");
    EXPECT_EQ(b->Comment(), "");
}

TEST(ZipEntry, CommentAndCentralExtraField) {
    ScopedArchiveData archive(TextEncoding::ShiftJIS());
    auto entry = std::make_shared<ZipEntry>(archive.d, MemoryBlock(), "f", nullptr, "\x95\x5C", false, 0);
    EXPECT_EQ(entry->Comment(), "表");
    EXPECT_EQ(entry->z_origEncodedComment().Bytes(), "\x95\x5C");
    // A missing extra field is replaced by an empty, locked one, so callers get an object rather
    // than null.
    ASSERT_NE(entry->ExtraFieldInCentralDir(), nullptr);
    EXPECT_TRUE(entry->ExtraFieldInCentralDir()->IsLocked());
    EXPECT_EQ(entry->ExtraFieldInCentralDir()->AsData(), "");

    EXPECT_TRUE(entry->SetComment("〜"));
    // The bytes 81 60 decode to the other tilde, as RawPathIsDecodedText shows, so this text must
    // be the one that was set and not a decoded copy.
    EXPECT_EQ(entry->Comment(), "〜");
    EXPECT_EQ(entry->z_origEncodedComment().Bytes(), "\x81\x60");
    EXPECT_TRUE(archive->dirty);

    archive->dirty = false;
    // The length field has 16 bits, so 65535 bytes is the limit. One byte more is refused as a
    // whole: the old comment and the dirty flag stay as they were.
    EXPECT_FALSE(entry->SetComment(std::string(65536, 'c')));
    EXPECT_NE(entry->ErrorMessage().find("65,535"), std::string::npos);
    EXPECT_EQ(entry->Comment(), "〜");
    EXPECT_FALSE(archive->dirty);
    EXPECT_TRUE(entry->SetComment(std::string(65535, 'c')));

    auto field = std::make_shared<ZipExtraField>(archive.d, ZipExtraField::MakeZipItData("TEXT", "ttxt", ""));
    // Cleared again because the comment just set has marked the archive changed, which would hide
    // whether the next setter does so.
    archive->dirty = false;
    entry->SetExtraFieldInCentralDir(field);
    EXPECT_TRUE(field->IsLocked());
    EXPECT_EQ(entry->ExtraFieldInCentralDir(), field);
    EXPECT_EQ(entry->z_Header().UInt16Value(Central::kExtraLengthOffset), 16);
    EXPECT_TRUE(archive->dirty);
    // Null removes the field: the recorded length drops from 16 to 0, and an empty locked field
    // takes its place.
    entry->SetExtraFieldInCentralDir(nullptr);
    EXPECT_EQ(entry->z_Header().UInt16Value(Central::kExtraLengthOffset), 0);
    EXPECT_TRUE(entry->ExtraFieldInCentralDir()->IsLocked());
}

TEST(ZipEntry, GivenExtraFieldIsLockedAndKept) {
    ScopedArchiveData archive;
    auto field =
        std::make_shared<ZipExtraField>(archive.d, ZipExtraField::MakeZipItData("TEXT", "ttxt", "n"));
    const auto entry = std::make_shared<ZipEntry>(archive.d, MemoryBlock(), "f", field, "", true, 0);
    // The entry holds the very object it was given, not a copy, so the lock set on construction
    // shows through the caller's pointer as well.
    EXPECT_EQ(entry->ExtraFieldInCentralDir(), field);
    EXPECT_TRUE(field->IsLocked());
}

// Names and comments are limited by their 16-bit length fields. A record of 45 bytes is one short
// of the 46-byte fixed central header, and an entry cannot exist without archive data.
TEST(ZipEntry, RefusesWhatNoRecordCanHold) {
    ScopedArchiveData archive;
    EXPECT_THROW(MakeEntry(archive.d, std::string(65536, 'n')), UnsupportedFormatException);
    EXPECT_NO_THROW(MakeEntry(archive.d, std::string(65535, 'n')));
    EXPECT_THROW(
        std::make_shared<ZipEntry>(archive.d, MemoryBlock(), "f", nullptr, std::string(65536, 'c'), false, 0),
        UnsupportedFormatException);
    EXPECT_THROW(MakeEntry(archive.d, "f", MemoryBlock(45)), OutOfBoundsException);
    EXPECT_THROW(MakeEntry(nullptr, "f"), NilObjectException);
}

class LocalExtraField : public ::testing::Test {
protected:
    // Local header at offset 5 after some junk, name "name", the given extra field.
    void SetUpArchive(const std::string& extra, uint16_t declaredExtraLength, size_t cut = 0) {
        // The header takes 4 + 22 + 2 + 2 = 30 bytes from offset 5, so the name starts at 35 and
        // the extra field at 39. The declared length is separate from the real one so that tests
        // can make them disagree.
        std::string bytes = "junk!" + Le32(Local::kSignature) + std::string(22, '\0') + Le16(4) +
                            Le16(declaredExtraLength) + "name" + extra;
        bytes.resize(bytes.size() - cut);
        archive->zipStream = std::make_shared<BinaryStream>(bytes);
        // A position that is neither the start nor the header's offset, so a read that fails to
        // restore it is noticed.
        archive->zipStream->SetPosition(2);
    }
    std::shared_ptr<ZipEntry> EntryAt(uint64_t offset) {
        return MakeEntry(archive.d, "name", MemoryBlock(), offset);
    }

    // Has no stream until SetUpArchive runs, which ClosedArchive relies on for its first half.
    ScopedArchiveData archive;
};

TEST_F(LocalExtraField, ReadInFullAndLocked) {
    // 16 bytes of real data plus 39984 of filler make 40000, a length above 32767 that would turn
    // negative if read as a signed 16-bit number.
    const std::string extra = ZipExtraField::MakeZipItData("TEXT", "ttxt", "") + std::string(40000 - 16, 'x');
    SetUpArchive(extra, 40000);
    const auto field = EntryAt(5)->ExtraField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->AsData(), extra);
    EXPECT_TRUE(field->IsLocked());
    EXPECT_EQ(archive->zipStream->Position(), 2u);
}

TEST_F(LocalExtraField, FailuresLeaveTheStreamWhereItWas) {
    struct Case {
        const char* label;
        uint64_t offset;
        uint16_t declared;
        size_t cut;
        const char* message;
    };
    const char* invalid = "Invalid Local File Header signature (archive appears to be severely corrupted)";
    const char* truncated =
        "Local File Header runs past the end of the archive (archive appears to be severely corrupted)";
    // Uncut, the file has 43 bytes. Cutting 10 leaves 28 of the 30 header bytes with the signature
    // intact, and cutting 6 leaves 2 of the 4 name bytes, so both count as truncated. An offset
    // with no signature behind it is reported as invalid instead. The huge offset is 2^64 - 4,
    // where adding the header size would wrap round to a small number.
    for (const Case& c :
         {Case{"not a header", 0, 4, 0, invalid}, Case{"beyond the end", 1000, 4, 0, invalid},
          Case{"huge offset", ~uint64_t{0} - 3, 4, 0, invalid},
          Case{"extra longer than the file", 5, 65535, 0, truncated},
          Case{"fixed part cut short", 5, 0, 10, truncated}, Case{"name cut short", 5, 4, 6, truncated}}) {
        SCOPED_TRACE(c.label);
        SetUpArchive("abcd", c.declared, c.cut);
        const auto entry = EntryAt(c.offset);
        EXPECT_EQ(entry->ExtraField(), nullptr);
        EXPECT_EQ(entry->ErrorMessage(), c.message);
        EXPECT_EQ(archive->zipStream->Position(), 2u);
    }
}

// A stream that was never set and one that has been closed give the same error. The entry is
// created before the stream exists, so it must look the stream up on each call.
TEST_F(LocalExtraField, ClosedArchive) {
    const auto entry = EntryAt(0);
    EXPECT_EQ(entry->ExtraField(), nullptr);
    EXPECT_EQ(entry->ErrorMessage(), "Archive is closed");
    SetUpArchive("", 0);
    archive->zipStream->Close();
    EXPECT_EQ(entry->ExtraField(), nullptr);
    EXPECT_EQ(entry->ErrorMessage(), "Archive is closed");
}

TEST(ZipEntry, SmallHelpers) {
    // The low 32 bits are taken as an unsigned number, so -1 becomes 4294967295.
    EXPECT_EQ(ZipEntry::z_ulongToDouble(-1), 4294967295.0);
    EXPECT_EQ(ZipEntry::z_ulongToDouble(5), 5.0);
    EXPECT_EQ(ZipEntry::z_ulongToDouble(-2147483648LL), 2147483648.0);
    MemoryBlock block(std::string_view("123456789"));
    // 0x31C3 is the well-known check value of CRC-16/XMODEM for the digits 1 to 9.
    EXPECT_EQ(ZipEntry::z_CRC(block, 9), 0x31C3);
    EXPECT_EQ(ZipEntry::zlib_prefix[0], 0x78);
    EXPECT_EQ(ZipEntry::zlib_prefix[1], 0x9C);
}

TEST(ZipEntry, UTCOffsetInMinutes) {
    {
        ScopedTZ zone("Asia/Tokyo");
        EXPECT_EQ(ZipEntry::UTCOffsetInMinutes(), 540);
    }
    {
        ScopedTZ zone("America/St_Johns");
        // Newfoundland is 3.5 hours behind UTC, or 2.5 in summer. The call uses the current time,
        // so either value is right depending on the day the test runs.
        const int64_t offset = ZipEntry::UTCOffsetInMinutes();
        EXPECT_TRUE(offset == -210 || offset == -150) << offset;
    }
    {
        ScopedTZ zone("UTC");
        EXPECT_EQ(ZipEntry::UTCOffsetInMinutes(), 0);
    }
}

TEST(ZipEntry, CompanionIsAdopted) {
    ScopedArchiveData archive;
    const auto file = MakeEntry(archive.d, "f");
    auto companion = MakeEntry(archive.d, "._f");
    // A weak pointer does not keep the companion alive, so once the local pointer is reset, only
    // ownership taken by the call above can.
    std::weak_ptr<ZipEntry> watch = companion;
    file->z_setAppleDoubleEntry(companion);
    companion.reset();
    EXPECT_FALSE(watch.expired());
}

} // namespace
