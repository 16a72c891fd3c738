/*
 * Builds ZIP extra-field bytes by hand and checks what ZipExtraField reads back from them, well
 * formed or damaged. One table of byte strings runs through the same set of accessors, so a record
 * that is rejected for one purpose is also seen not to answer for another. Separate tests cover
 * signed times, the encoding given to a stored name, the bytes MakeZipItData writes, and the size
 * limits. The hand-built constants serve both directions: they are parsed in the table and
 * compared with the generated bytes.
 */
#include "zip/entry/ZipExtraField.h"

#include "ZipEntryTestSupport.h"
#include "platform/Exceptions.h"
#include "zip/entry/ZipArchiveData.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// The size is passed in and not computed from body, so a case can declare a length that does not
// match its bytes. A true size counts the four signature bytes as well as the body.
std::string ZipIt(uint16_t id, uint16_t size, std::string_view body) {
    return Le16(id) + Le16(size) + "ZPIT" + std::string(body);
}
// Access time comes first, then modification time. The casts keep the two's complement bits, so -5
// is written as 0xFFFFFFFB.
std::string UX(int32_t access, int32_t modification) {
    return Le16(0x5855) + Le16(8) + Le32(static_cast<uint32_t>(access)) +
           Le32(static_cast<uint32_t>(modification));
}

// The expected type, creator and name are compared only when zipIt is set; the other cases leave
// them empty.
struct FieldCase {
    const char* label;
    std::string bytes;
    bool zipIt;
    std::string type, creator, name;
    bool uxOnly;
    bool unixTimes;
};

class ExtraFieldTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ExtraFieldTable, Parses) {
    const FieldCase& c = GetParam();
    auto d = std::make_shared<ZipArchiveData>();
    ZipExtraField field(d, c.bytes);
    // The raw bytes must come back unchanged even when no record in them can be parsed.
    EXPECT_EQ(field.AsData(), c.bytes);
    // Marker values: a lookup that fails must leave the caller's type and name as they were.
    std::string type = "keep", creator = "keep";
    ZipEncodedString name("keep", TextEncoding::UTF8());
    EXPECT_EQ(field.GetTypeCreatorName(type, creator, name), c.zipIt);
    if (c.zipIt) {
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(creator, c.creator);
        EXPECT_EQ(name.Bytes(), c.name);
    } else {
        EXPECT_EQ(type, "keep");
        EXPECT_EQ(name.Bytes(), "keep");
    }
    EXPECT_EQ(field.IsUnixType1Only(), c.uxOnly);
    // -7 occurs in no case, so it shows whether a refused lookup wrote to access. With UX(0, 1000)
    // the call returns false and access must still be -7, not 0.
    int64_t access = -7, modification = -7;
    EXPECT_EQ(field.GetUnixTimes(access, modification), c.unixTimes);
    if (!c.unixTimes) {
        EXPECT_EQ(access, -7);
    }
}

// Size 12 is 4 bytes of signature, 4 of type and 4 of creator; this record id has no name.
const std::string kPlain = ZipIt(0x2705, 12, "TEXTttxt");
// Size 18 is 4 for the signature, 1 length byte, 5 for "a.txt" and 8 for type and creator. The
// literal is split because the "a" would otherwise be read as another digit of the \x05 escape.
const std::string kNamed = ZipIt(0x2605, 18,
                                 std::string("\x05"
                                             "a.txt") +
                                     "TEXTttxt");

// The damaged cases sit on the edges of the length checks. Size 13 with 12 bytes present runs past
// the end, and a name length of 6 needs 4 + 1 + 6 + 8 = 19 bytes in a record of 18. Three stray
// bytes are too few for the 4-byte id and size. Of two good ZipIt records the later one wins.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExtraFieldTable,
    ::testing::Values(
        FieldCase{"empty", "", false, "", "", "", false, false},
        FieldCase{"zipit_without_name", kPlain, true, "TEXT", "ttxt", "", false, false},
        FieldCase{"zipit_with_name", kNamed, true, "TEXT", "ttxt", "a.txt", false, false},
        FieldCase{"zipit_after_other_record", Le16(0x5455) + Le16(5) + "\x03\x01\x02\x03\x04" + kPlain, true,
                  "TEXT", "ttxt", "", false, false},
        FieldCase{"size_zero_stops_walk", Le16(0xCAFE) + Le16(0) + kPlain, false, "", "", "", false, false},
        FieldCase{"overlong_record_stops_walk", ZipIt(0x2705, 13, "TEXTttxt"), false, "", "", "", false,
                  false},
        FieldCase{"later_zipit_counts", kPlain + ZipIt(0x2705, 12, "APPLaust"), true, "APPL", "aust", "",
                  false, false},
        FieldCase{"name_length_past_record", ZipIt(0x2605, 13, std::string("\xFF") + "TEXTttxt"), false, "",
                  "", "", false, false},
        FieldCase{"name_length_just_past_record",
                  ZipIt(0x2605, 18,
                        std::string("\x06"
                                    "a.txt") +
                            "TEXTttxt"),
                  false, "", "", "", false, false},
        FieldCase{"name_too_short_size", ZipIt(0x2605, 12, "TEXTttxt"), false, "", "", "", false, false},
        FieldCase{"wrong_signature", Le16(0x2705) + Le16(12) + "ZPIX" + "TEXTttxt", false, "", "", "", false,
                  false},
        FieldCase{"ux_only", UX(1700000000, 1600000000), false, "", "", "", true, true},
        FieldCase{"ux_zero_access_time", UX(0, 1000), false, "", "", "", true, false},
        FieldCase{"ux_negative_times", UX(-5, -6), false, "", "", "", true, true},
        FieldCase{"ux_beside_other_record", UX(10, 20) + Le16(0x0001) + Le16(0), false, "", "", "", false,
                  false},
        FieldCase{"ux_wrong_size", Le16(0x5855) + Le16(9) + std::string(8, '\1'), false, "", "", "", false,
                  false},
        FieldCase{"three_stray_bytes", "\x05\x26\x0C", false, "", "", "", false, false}),
    LabelName());

TEST(ZipExtraField, UnixTimesAreSigned) {
    // Read as unsigned, the stored -5 would come back as 4294967291.
    ZipExtraField field(std::make_shared<ZipArchiveData>(), UX(-5, 1600000000));
    int64_t access = 0, modification = 0;
    ASSERT_TRUE(field.GetUnixTimes(access, modification));
    EXPECT_EQ(access, -5);
    EXPECT_EQ(modification, 1600000000);
}

TEST(ZipExtraField, MacNameIsTaggedWithTheArchiveEncoding) {
    auto d = std::make_shared<ZipArchiveData>();
    d->setArchiveEncoding(TextEncoding::ShiftJIS());
    // The second byte, 0x5C, is also the ASCII backslash, so code that looks at single bytes would
    // take it for a separator.
    const std::string sjis = "\x95\x5C.txt"; // 表.txt
    ZipExtraField field(d, ZipExtraField::MakeZipItData("TEXT", "ttxt", sjis));
    std::string type, creator;
    ZipEncodedString name;
    ASSERT_TRUE(field.GetTypeCreatorName(type, creator, name));
    EXPECT_EQ(name.Bytes(), sjis);
    EXPECT_EQ(name.Encoding(), TextEncoding::ShiftJIS());
    EXPECT_EQ(name.Text(), "表.txt");
}

TEST(ZipExtraField, MakeZipItDataLayout) {
    EXPECT_EQ(ZipExtraField::MakeZipItData("TEXT", "ttxt", ""), kPlain);
    const std::string named = ZipExtraField::MakeZipItData("TEXT", "ttxt", "Read Me");
    // 4 bytes of id and size, then 4 + 1 + 7 + 8 = 20 for the record itself.
    EXPECT_EQ(named.size(), 24u);
    EXPECT_EQ(named, ZipIt(0x2605, 20, std::string("\x07Read Me") + "TEXTttxt"));
    // Type and creator always take four bytes.
    EXPECT_EQ(ZipExtraField::MakeZipItData("AB", "CREATORX", ""),
              ZipIt(0x2705, 12, std::string("AB\0\0CREA", 8)));
    // 255 bytes fit the length byte, 256 do not and are refused rather than cut.
    const std::string longest = ZipExtraField::MakeZipItData("TEXT", "ttxt", std::string(255, 'n'));
    // Offset 8 follows 2 bytes of id, 2 of size and 4 of signature. The cast is needed where char
    // is signed, as 255 would read as -1.
    EXPECT_EQ(static_cast<uint8_t>(longest[8]), 255);
    // 16 covers id, size, signature, type and creator; 256 is the length byte plus the 255 name
    // bytes.
    EXPECT_EQ(longest.size(), 16u + 256u);
    EXPECT_THROW(ZipExtraField::MakeZipItData("TEXT", "ttxt", std::string(256, 'n')),
                 UnsupportedFormatException);
}

TEST(ZipExtraField, LockingAndLimits) {
    auto d = std::make_shared<ZipArchiveData>();
    ZipExtraField field(d, kPlain);
    EXPECT_FALSE(field.IsLocked());
    field.Lock();
    EXPECT_TRUE(field.IsLocked());
    // ZIP headers keep the extra field's length in two bytes, so 65535 is the largest that can be
    // stored.
    EXPECT_NO_THROW(ZipExtraField(d, std::string(65535, '\0')));
    EXPECT_THROW(ZipExtraField(d, std::string(65536, '\0')), UnsupportedFormatException);
    EXPECT_THROW(ZipExtraField(nullptr, kPlain), NilObjectException);
}

} // namespace
