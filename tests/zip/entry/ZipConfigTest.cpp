/*
 * Pins down the byte-level rules of the zip format: how header records turn into bytes and back,
 * where the end record is found, how dates are packed into DOS fields, and how checksums and short
 * error texts come out. Expected records are assembled field by field with little-endian helpers,
 * so a field that moves or changes width shows up as a byte difference. DOS fields hold local
 * time, so tests that compare real dates set the time zone before they build any.
 */
#include "zip/entry/ZipConfig.h"

#include "ZipEntryTestSupport.h"
#include "platform/Exceptions.h"
#include "streams/ZLibStreamException.h"

#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

TEST(ZipConfigRecords, CentralRecordBytesSitAtTheirOffsets) {
    Central h;
    h.signature = Central::kSignature;
    // Stored low byte first, as 14 03. The high byte, 3, is the one read back through
    // kHostSystemOffset below.
    h.versionMadeBy = 0x0314;
    h.versionNeeded = 20;
    h.flags = 0x0008;
    h.compressionMethod = 8;
    h.lastModTime = 0x1234;
    h.lastModDate = 0x5678;
    h.crc = 0xED82CD11;
    h.compressedSize = 0x01020304;
    h.uncompressedSize = 0x0A0B0C0D;
    h.nameLength = 5;
    h.extraLength = 16;
    h.commentLength = 2;
    h.diskNumberStart = 0;
    h.internalAttributes = 1;
    h.externalAttributes = 0x81A40001;
    h.localHeaderOffset = 0xCAFEBABE;
    const std::string expected = Le32(0x02014B50) + "\x14\x03" + Le16(20) + Le16(8) + Le16(8) + Le16(0x1234) +
                                 Le16(0x5678) + Le32(0xED82CD11) + Le32(0x01020304) + Le32(0x0A0B0C0D) +
                                 Le16(5) + Le16(16) + Le16(2) + Le16(0) + Le16(1) + Le32(0x81A40001) +
                                 Le32(0xCAFEBABE);
    ASSERT_EQ(expected.size(), Central::kSize);
    EXPECT_EQ(h.StringValue(true), expected);
    EXPECT_EQ(std::string("PK\x01\x02", 4), expected.substr(0, 4));

    const MemoryBlock record = h.AsRecord();
    EXPECT_TRUE(record.LittleEndian());
    EXPECT_EQ(record.ToString(), expected);
    EXPECT_EQ(record.UInt8Value(Central::kHostSystemOffset), 3);

    // Big-endian form: every field reversed in place, and back again.
    Central big;
    // Writing and reading with the same byte order must cancel out, whichever order it is.
    big.SetStringValue(false, h.StringValue(false));
    EXPECT_EQ(big.StringValue(true), expected);
    Central swapped;
    // Little-endian bytes read as big-endian leave each field reversed, and EndianSwap then puts
    // the fields right.
    swapped.SetStringValue(false, expected);
    swapped.EndianSwap();
    EXPECT_EQ(swapped.StringValue(true), expected);
}

TEST(ZipConfigRecords, LocalHeaderRoundTripsAndRefusesWrongSizes) {
    const std::string bytes = Le32(Local::kSignature) + Le16(20) + Le16(0) + Le16(8) + Le16(0x6000) +
                              Le16(0x5821) + Le32(0) + Le32(0) + Le32(99) + Le16(4) + Le16(0);
    ASSERT_EQ(bytes.size(), Local::kSize);
    Local h;
    h.SetStringValue(true, bytes);
    EXPECT_EQ(h.signature, Local::kSignature);
    EXPECT_EQ(h.compressionMethod, 8);
    EXPECT_EQ(h.lastModDate, 0x5821);
    EXPECT_EQ(h.uncompressedSize, 99u);
    EXPECT_EQ(h.nameLength, 4);
    EXPECT_EQ(h.StringValue(true), bytes);
    // Two reversals cancel: swapped fields written in big-endian order give the original bytes.
    h.EndianSwap();
    EXPECT_EQ(h.StringValue(false), bytes);

    // A record must have exactly its own size: 29 and 31 bytes are both refused for the 30-byte
    // header, as are 45 for the 46-byte central record.
    EXPECT_THROW(h.SetStringValue(true, bytes.substr(0, 29)), OutOfBoundsException);
    EXPECT_THROW(h.SetStringValue(true, bytes + "x"), OutOfBoundsException);
    Central c;
    EXPECT_THROW(c.SetStringValue(true, std::string(45, '\0')), OutOfBoundsException);
}

// Makes the 22 fixed bytes only. The caller has to append as many comment bytes as it declares, or
// leave them out on purpose.
std::string EndRecord(uint16_t commentLength) {
    return Le32(ZipConfig::kEndRecordSignature) + Le16(0) + Le16(0) + Le16(1) + Le16(1) + Le32(46) + Le32(0) +
           Le16(commentLength);
}

TEST(ZipConfigEndRecord, FoundBehindTheLongestComment) {
    const std::string prefix(100, 'x');
    const std::string archive = prefix + EndRecord(0xFFFF) + std::string(0xFFFF, 'c');
    EXPECT_EQ(ZipConfig::FindEndRecord(archive), prefix.size());
    // The tail alone, as a reader that reads only the searched span passes it.
    const std::string_view tail =
        std::string_view(archive).substr(archive.size() - ZipConfig::kEndRecordSearchSpan);
    // The result counts from the start of the text passed in, so a reader that holds only the tail
    // must add the tail's own position in the archive.
    EXPECT_EQ(ZipConfig::FindEndRecord(tail), ZipConfig::kEndRecordSearchSpan - 22 - 0xFFFF);
}

TEST(ZipConfigEndRecord, SearchCoversExactlyTheLast65582Bytes) {
    // A signature 65,582 bytes before the end is the last one found; one byte further is not.
    const std::string inside = EndRecord(0) + std::string(65582 - 22, '\0');
    EXPECT_EQ(ZipConfig::FindEndRecord(inside), 0u);
    const std::string outside = EndRecord(0) + std::string(65583 - 22, '\0');
    EXPECT_EQ(ZipConfig::FindEndRecord(outside), std::nullopt);
}

TEST(ZipConfigEndRecord, ShortOrEmptyInputAndTheLastSignatureWins) {
    EXPECT_EQ(ZipConfig::FindEndRecord(""), std::nullopt);
    // The signature is there, but the record is one byte short of 22 and is not reported.
    EXPECT_EQ(ZipConfig::FindEndRecord(EndRecord(0).substr(0, 21)), std::nullopt);
    EXPECT_EQ(ZipConfig::FindEndRecord(EndRecord(0)), 0u);
    // A signature inside the comment is nearer the end and wins, as in every reader.
    const std::string twice = EndRecord(22) + EndRecord(0);
    // The second record is the whole 22-byte comment of the first, so the result is 22 and not 0.
    EXPECT_EQ(ZipConfig::FindEndRecord(twice), 22u);
    // The signature split over the last bytes is not read past the end.
    EXPECT_EQ(ZipConfig::FindEndRecord(std::string(30, '\0') + "PK\x05"), std::nullopt);
}

// Local date fields and the two 16-bit values they must pack into. The time is hour, minute and
// half the seconds; the date is years since 1980, month and day.
struct DosCase {
    const char* label;
    int year, month, day, hour, minute, second;
    uint16_t time, date;
};

class DosDateTimeTest : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosDateTimeTest, Encodes) {
    // Must come before FromFields, which would otherwise read the fields in the machine's own
    // zone.
    ScopedTZ zone("Europe/Berlin");
    const DosCase& c = GetParam();
    const ZipConfig::DosDateTime dos =
        ZipConfig::ToDosDateTime(Date::FromFields(c.year, c.month, c.day, c.hour, c.minute, c.second));
    EXPECT_EQ(dos.time, c.time) << c.label;
    EXPECT_EQ(dos.date, c.date) << c.label;
}

// Seconds are halved and rounded down, so 7 is stored as 3 and 59 as 29, and 2024 is stored as 44.
// A date outside 1980 to 2107 moves to the nearest end as a whole: 1975 at noon becomes midnight
// on 1 January 1980, not noon.
INSTANTIATE_TEST_SUITE_P(
    Table, DosDateTimeTest,
    ::testing::Values(DosCase{"last that fits", 2107, 12, 31, 23, 59, 59, (23 << 11) | (59 << 5) | 29,
                              (127 << 9) | (12 << 5) | 31},
                      DosCase{"first", 1980, 1, 1, 0, 0, 0, 0, (1 << 5) | 1},
                      DosCase{"before 1980 is its first moment", 1975, 6, 15, 12, 0, 0, 0, (1 << 5) | 1},
                      DosCase{"last day of 1979", 1979, 12, 31, 23, 59, 59, 0, (1 << 5) | 1},
                      DosCase{"odd second rounds down", 2024, 4, 1, 9, 30, 7, (9 << 11) | (30 << 5) | 3,
                              (44 << 9) | (4 << 5) | 1},
                      DosCase{"2108 is the last moment", 2108, 1, 1, 0, 0, 0, (23 << 11) | (59 << 5) | 29,
                              (127 << 9) | (12 << 5) | 31}),
    LabelName());

TEST(ZipConfigDosDate, NoDateIsZeroAndZeroIsNoDate) {
    const ZipConfig::DosDateTime dos = ZipConfig::ToDosDateTime(std::nullopt);
    EXPECT_EQ(dos.time, 0);
    EXPECT_EQ(dos.date, 0);
    // The pair of zeros is free to mean no date, because the earliest real date, 1 January 1980,
    // already has 33 in its date field.
    EXPECT_EQ(ZipConfig::FromDosDateTime(0, 0), std::nullopt);
}

// The samples have even seconds, since odd ones would not survive. July and January have different
// offsets from UTC, and 3:30 on 27 October 2024 comes just after the clocks went back, past the
// hour that occurs twice.
TEST(ZipConfigDosDate, RoundTripsLocalTimeIncludingSummerTime) {
    ScopedTZ zone("Europe/Berlin");
    for (const Date& d :
         {Date::FromFields(2024, 7, 15, 14, 30, 58), Date::FromFields(2024, 1, 15, 0, 0, 0),
          Date::FromFields(1999, 12, 31, 23, 59, 58), Date::FromFields(2024, 10, 27, 3, 30, 0)}) {
        const ZipConfig::DosDateTime dos = ZipConfig::ToDosDateTime(d);
        const std::optional<Date> back = ZipConfig::FromDosDateTime(dos.time, dos.date);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->Year(), d.Year());
        EXPECT_EQ(back->Month(), d.Month());
        EXPECT_EQ(back->Day(), d.Day());
        EXPECT_EQ(back->Hour(), d.Hour());
        EXPECT_EQ(back->Minute(), d.Minute());
        EXPECT_EQ(back->Second(), d.Second());
    }
    // Decoded seconds are always even: field 29 is 58.
    const std::optional<Date> d =
        ZipConfig::FromDosDateTime((10 << 11) | (5 << 5) | 29, (44 << 9) | (3 << 5) | 9);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->Second(), 58);
    EXPECT_EQ(d->Hour(), 10);
}

TEST(ZipConfigDosDate, ImpossibleFieldsAreNormalisedNotFatal) {
    ScopedTZ zone("Europe/Berlin");
    struct Case {
        uint16_t time, date;
        int year, month, day, hour, minute;
    };
    // Excess fields carry over into the next larger one: hour 25 is 1 o'clock the next day, and
    // month 15 of 2000 is March 2001. Zero counts backwards: day 0 of March 2000 is 29 February.
    // In the last row month and day are both 0, which leads from 1980 back to 30 November 1979;
    // only time and date both zero mean no date.
    const Case cases[] = {
        {0, static_cast<uint16_t>((20 << 9) | (0 << 5) | 10), 1999, 12, 10, 0, 0}, // month 0
        {0, static_cast<uint16_t>((20 << 9) | (3 << 5) | 0), 2000, 2, 29, 0, 0},   // day 0
        {static_cast<uint16_t>(25 << 11), static_cast<uint16_t>((20 << 9) | (1 << 5) | 1), 2000, 1, 2, 1, 0},
        {0, static_cast<uint16_t>((20 << 9) | (15 << 5) | 1), 2001, 3, 1, 0, 0}, // month 15
        {static_cast<uint16_t>(63 << 5), static_cast<uint16_t>((20 << 9) | (1 << 5) | 1), 2000, 1, 1, 1, 3},
        {1, 0, 1979, 11, 30, 0, 0}, // date 0 with a time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "time " << c.time << " date " << c.date);
        const std::optional<Date> d = ZipConfig::FromDosDateTime(c.time, c.date);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->Year(), c.year);
        EXPECT_EQ(d->Month(), c.month);
        EXPECT_EQ(d->Day(), c.day);
        EXPECT_EQ(d->Hour(), c.hour);
        EXPECT_EQ(d->Minute(), c.minute);
    }
}

TEST(ZipConfigChecksums, KnownValuesAndRunningCrc) {
    EXPECT_EQ(ZipConfig::CRC32(0, ""), 0u);
    EXPECT_EQ(ZipConfig::CRC32(0, "abcd"), 0xED82CD11u);
    // Passing the previous result as the start value continues the checksum, so data can arrive in
    // pieces of any size.
    EXPECT_EQ(ZipConfig::CRC32(ZipConfig::CRC32(0, "ab"), "cd"), 0xED82CD11u);
    MemoryBlock block(std::string_view("123456789xyz"));
    // The count limits what is read: only the nine digits enter the sum, and "xyz" does not. The
    // block has 12 bytes, so a count of 13 throws instead of reading on.
    EXPECT_EQ(ZipConfig::CRC16(block, 9), 0x31C3);
    EXPECT_EQ(ZipConfig::CRC16(block, 0), 0);
    EXPECT_THROW(ZipConfig::CRC16(block, 13), OutOfBoundsException);
}

// Two types that exist only in this test, to show what happens to a class name the library does
// not know.
BRISVANE_EXCEPTION(CustomThingException, RuntimeException);
BRISVANE_EXCEPTION(Exception, RuntimeException);

// The text is the type's name without "Exception", followed by the message in brackets if there is
// one. The library's own types are split into words, while the test's CustomThing stays in one
// piece.
TEST(ZipConfigShortDescription, Table) {
    EXPECT_EQ(ZipConfig::ShortDescription(nullptr), "<null>");
    EXPECT_EQ(ZipConfig::ShortDescription(NilObjectException("x")), "Nil Object (x)");
    EXPECT_EQ(ZipConfig::ShortDescription(RuntimeException()), "Runtime");
    EXPECT_EQ(ZipConfig::ShortDescription(OutOfBoundsException()), "Out Of Bounds");
    EXPECT_EQ(ZipConfig::ShortDescription(UnsupportedFormatException("bad")), "Unsupported Format (bad)");
    EXPECT_EQ(ZipConfig::ShortDescription(EndException()), "End (quit)");
    EXPECT_EQ(ZipConfig::ShortDescription(IOException("disk full", 28)), "IO (disk full)");
    EXPECT_EQ(ZipConfig::ShortDescription(CustomThingException()), "CustomThing");
    // Taking "Exception" off this name leaves nothing, so a question mark stands in for the empty
    // text.
    EXPECT_EQ(ZipConfig::ShortDescription(Exception()), "?");
    const std::string zlib = ZipConfig::ShortDescription(ZLibStreamException(nullptr, -1));
    // Only the start is compared, because the rest is a message this test does not fix.
    EXPECT_EQ(zlib.rfind("ZLibStream (", 0), 0u) << zlib;
    EXPECT_EQ(ZipConfig::ShortDescription(std::bad_alloc()), "Out Of Memory");
    EXPECT_EQ(ZipConfig::ShortDescription(std::out_of_range("vector")), "Out Of Bounds (vector)");
    EXPECT_EQ(ZipConfig::ShortDescription(std::runtime_error("boom")), "std::runtime_error (boom)");
}

} // namespace
