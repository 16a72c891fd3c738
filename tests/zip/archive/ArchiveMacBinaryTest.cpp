// MacBinary III headers and ZipIt Macintosh extra fields, byte for byte, and a packed
// entry as the peers read it.

#include "ArchiveTestSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"
#include "zip/entry/ZipExtraField.h"

#include <gtest/gtest.h>

namespace {

// MacBinary numbers are big-endian. Reading single bytes keeps the result independent of the
// block's own byte order: 00 00 04 D2 gives 4 * 256 + 210 = 1234.
uint32_t Be32(const MemoryBlock& block, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = (value << 8) | block.UInt8Value(offset + i);
    }
    return value;
}

// CRC-16/XMODEM of the first 124 bytes, computed by Python's binascii.
uint32_t PeerCRC(const MemoryBlock& header) {
    // The header contains zero bytes, which a command-line argument cannot carry, so it is passed
    // as hex, high digit first.
    std::string hex;
    static const char* digits = "0123456789abcdef";
    // The checksum is itself stored at offset 124, so only the bytes before it are covered.
    for (size_t i = 0; i < 124; ++i) {
        hex += digits[header.UInt8Value(i) >> 4];
        hex += digits[header.UInt8Value(i) & 15];
    }
    const CommandResult r =
        RunCommand({"python3", "-c",
                    "import binascii,sys; print(binascii.crc_hqx(bytes.fromhex(sys.argv[1]), 0))", hex});
    return static_cast<uint32_t>(std::stoul(r.output));
}

TEST(ArchiveMacBinary, HeaderLayout) {
    if (!HaveTool("python3")) {
        GTEST_SKIP() << "python3 is missing";
    }
    ScopedTZ zone("Europe/Berlin");
    ZipArchive zar;
    // Longer than the 63 bytes the name field holds: the name must be cut and the length byte must
    // say 63, not 70.
    const std::string name(70, 'n');
    const Date created = Date::FromFields(2000, 1, 1);
    const Date modified = Date::FromFields(2000, 1, 1, 0, 0, 10);
    const MemoryBlock header = zar.MakeMacBinaryHeader(1234, 567, name, "TEXT", "ttxt", created, modified);
    ASSERT_EQ(header.Size(), 128u);
    EXPECT_EQ(header.UInt8Value(0), 0);
    EXPECT_EQ(header.UInt8Value(1), 63);
    EXPECT_EQ(header.StringValue(2, 63), name.substr(0, 63));
    EXPECT_EQ(header.StringValue(65, 8), "TEXTttxt");
    EXPECT_EQ(header.UInt8Value(73), 0) << "no item: no Finder flags";
    EXPECT_EQ(header.UInt8Value(81), 0);
    EXPECT_EQ(Be32(header, 83), 1234u);
    EXPECT_EQ(Be32(header, 87), 567u);
    // Seconds since 1904-01-01 local time: 96 years with 24 leap days.
    EXPECT_EQ(Be32(header, 91), 35064u * 86400u);
    // The dates, 3,029,529,600 seconds and ten more, exceed a signed 32-bit number, so they are
    // compared unsigned. The ten seconds tell the modification field from the creation field.
    EXPECT_EQ(Be32(header, 95), 35064u * 86400u + 10u);
    EXPECT_EQ(header.StringValue(102, 4), "mBIN");
    // 130 is the version that wrote the header (MacBinary III), 129 the lowest version a reader
    // needs.
    EXPECT_EQ(header.UInt8Value(122), 130);
    EXPECT_EQ(header.UInt8Value(123), 129);
    EXPECT_EQ(header.UInt16Value(124), PeerCRC(header));
    EXPECT_EQ(header.UInt16Value(126), 0);

    // Missing dates, type and creator leave their fields zero, and the checksum must still match.
    const MemoryBlock plain = zar.MakeMacBinaryHeader(0, 0, "x", "", "", std::nullopt, std::nullopt);
    EXPECT_EQ(plain.StringValue(91, 8), std::string(8, '\0'));
    EXPECT_EQ(plain.StringValue(65, 8), std::string(8, '\0'));
    EXPECT_EQ(plain.UInt16Value(124), PeerCRC(plain));

    // A name is the one thing that cannot be left out.
    EXPECT_THROW(zar.MakeMacBinaryHeader(0, 0, "", "TEXT", "ttxt", std::nullopt, std::nullopt),
                 RuntimeException);
}

TEST(ArchiveMacBinary, ZipItExtraFields) {
    TempDir tmp;
    ZipArchive zar;
    // An archive in memory is enough, as only its name encoding matters here. The length byte
    // counts encoded bytes: 表 becomes 95 5C, so its record says 2 and its data is 4 + 1 + 2 + 8 =
    // 15 bytes, hex 0F.
    ASSERT_TRUE(
        zar.Open(std::make_shared<BinaryStream>(), true, ZipArchive::EncodedAsShiftJIS(), false, true));
    // After the tag and the little-endian length come "ZPIT", the counted name, type and creator:
    // 4 + 1 + 7 + 4 + 4 = 20, hex 14, and 24 with the four bytes in front. The explicit size keeps
    // the zero byte in the literal.
    EXPECT_EQ(zar.MakeZipExtraField("TEXT", "ttxt", "Read Me")->AsData(),
              std::string("\x05\x26\x14\x00ZPIT\x07Read MeTEXTttxt", 24));
    // An empty name selects another tag and drops the length byte too, leaving 4 + 4 + 4 = 12
    // bytes of data.
    EXPECT_EQ(zar.MakeZipExtraField("TEXT", "ttxt", "")->AsData(),
              std::string("\x05\x27\x0C\x00ZPITTEXTttxt", 16));
    // Text goes into the archive's name encoding.
    EXPECT_EQ(zar.MakeZipExtraField("TEXT", "ttxt", "表")->AsData(),
              std::string("\x05\x26\x0F\x00ZPIT\x02\x95\x5CTEXTttxt", 19));

    MakeFolder(tmp / "Folder");
    MakeFile(tmp / "untyped", "u");
    MakeFile(tmp / "typed", "t");
    MakeCompanion(tmp / "typed", "TEXT", 0);
    // Without a name, a record is made only if there is a type to keep; a folder or an untyped
    // file gives null.
    EXPECT_EQ(zar.MakeZipExtraField(FolderItem(tmp / "Folder"), ""), nullptr);
    EXPECT_EQ(zar.MakeZipExtraField(FolderItem(tmp / "untyped"), ""), nullptr);
    EXPECT_EQ(zar.MakeZipExtraField(FolderItem(tmp / "typed"), "")->AsData(),
              std::string("\x05\x27\x0C\x00ZPITTEXT\0\0\0\0", 16));
    // Leaving the name argument out differs from passing an empty one: this same file gave null
    // above.
    EXPECT_EQ(zar.MakeZipExtraField(FolderItem(tmp / "untyped"))->AsData().substr(0, 2), "\x05\x26")
        << "with a name a record is always made";
}

TEST(ArchiveMacBinary, PackedEntryHoldsHeaderForksAndPadding) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    const std::string file = tmp / "forked.txt";
    const std::string data(1000, 'd');
    const std::string fork(300, 'r');
    MakeFile(file, data);
    MakeCompanion(file, "TEXT", 0, fork);
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "mb.zip"), true, ZipArchive::EncodedAsShiftJIS(), false, true));
    ASSERT_EQ(zar.AddItemToRoot(FolderItem::Make(file), kForkedMacBinary, true), 1) << zar.ErrorMessage();
    // Built afresh from the same file, so the packed entry must begin with exactly these 128
    // bytes.
    const MemoryBlock header = zar.MakeMacBinaryHeader(FolderItem(file));
    EXPECT_EQ(Be32(header, 87), 300u);
    ASSERT_TRUE(zar.Close());
    // Each fork is filled up with zeros to a multiple of 128: 1000 + 24 = 1024 and 300 + 84 = 384.
    // With the header the entry is 1536 bytes long.
    const std::string content =
        header.ToString() + data + std::string(24, '\0') + fork + std::string(84, '\0');
    ZipPeerOptions options;
    options.jobSettings = false;
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "mb.zip", {{"forked.txt", content, 0100644, 0, TestDateFields(), 8}},
                            options);
}

} // namespace
