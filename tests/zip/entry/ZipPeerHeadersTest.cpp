// Central and local records written by real peers (Info-ZIP zip, Python's zipfile), read
// through the entry layer: the byte layouts, attributes, dates and names must agree with
// what those tools meant.

#include "ZipEntryTestSupport.h"
#include "platform/BinaryStream.h"
#include "support/TestSupport.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Central = ZipConfig::LongFileHeader;

// One item to be packed. storedName is also its path on disk, byte for byte, and mode includes the
// file type bits, so it can be compared directly with the archived attributes.
struct Source {
    std::string storedName; // bytes as the archive must hold them
    std::string text;       // the same name as UTF-8
    std::string content;
    mode_t mode;
    bool folder;
};

// Sets the access time too, as utimensat takes both. The assertion inside returns from this helper
// alone; the calling test goes on after a failure.
void SetModificationTime(const std::string& path, const Date& when) {
    const timespec times[2] = {{static_cast<time_t>(when.UnixTime()), 0},
                               {static_cast<time_t>(when.UnixTime()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Turns each scanned central record into an entry of d, in directory order, and returns the same
// objects for indexing from 0. Set d's stream before asking an entry for its local extra field,
// which is read from there.
std::vector<std::shared_ptr<ZipEntry>> EntriesOf(const std::shared_ptr<ZipArchiveData>& d,
                                                 const std::string& bytes) {
    std::vector<std::shared_ptr<ZipEntry>> entries;
    // A non-const reference, because the record is moved out into the entry; the name, extra field
    // and comment are separate members and stay usable.
    for (ScannedRecord& r : ScanCentralDirectory(bytes)) {
        auto extra = std::make_shared<ZipExtraField>(d, r.extra);
        auto entry = std::make_shared<ZipEntry>(d, std::move(r.record), r.name, extra, r.comment, false,
                                                ZipEntry::kOffsetFromRecord);
        d->AppendEntry(entry);
        entries.push_back(entry);
    }
    return entries;
}

TEST(ZipPeerHeaders, InfoZipShiftJISNamesAttributesAndDates) {
    if (!HaveTool("zip")) {
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    }
    // MS-DOS dates carry no time zone, so the instants compared below agree only if zip and the
    // reader work in the same one.
    ScopedTZ zone("Europe/Berlin");
    TempDir tmp;
    const std::string src = tmp / "src";
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((src + "/dir").c_str(), 0755), 0);
    // The order is that of the zip command below: the first name, then dir with its content, then
    // plain.txt. Entries are matched to sources by index, so a new source must go where zip will
    // store it. Both kanji and katakana names hold the trail byte 0x5C, which is a backslash in
    // ASCII.
    const std::vector<Source> sources = {
        {"\x95\x5C.txt", "表.txt", "table", 0100644, false},
        {"dir/", "dir/", "", 040755, true},
        {"dir/\x83\x5C\x81\x60.bin", "dir/ソ～.bin", std::string(3000, 'z'), 0100600, false},
        {"plain.txt", "plain.txt", "read only\n", 0100444, false},
    };
    // Odd seconds: MS-DOS dates keep even ones.
    const Date when = Date::FromFields(2024, 7, 15, 14, 30, 57);
    for (const Source& s : sources) {
        const std::string path = src + "/" + s.storedName;
        if (!s.folder) {
            WriteFile(path, s.content);
        }
    }
    // After all files are written, or the folder's time moves again.
    for (const Source& s : sources) {
        const std::string path = src + "/" + s.storedName;
        // The mask drops the file type bits, which chmod does not take: 0100444 becomes 0444.
        ASSERT_EQ(::chmod(path.c_str(), s.mode & 07777), 0);
        SetModificationTime(path, when);
    }
    // C locale: Info-ZIP stores the name bytes as the file system has them.
    const CommandResult zip =
        RunCommand({"sh", "-c", "cd \"$1\" && LC_ALL=C zip -q -r ../peer.zip \"$2\" dir plain.txt", "sh", src,
                    sources[0].storedName});
    ASSERT_EQ(zip.exitCode, 0) << zip.output;
    const std::string bytes = ReadFile(tmp / "peer.zip");

    // The records do not name their encoding, so the archive has to be told how to decode the name
    // bytes.
    ScopedArchiveData archive(TextEncoding::ShiftJIS());
    // The local header lookups further down read from this stream, while the central records are
    // scanned from bytes.
    archive->zipStream = std::make_shared<BinaryStream>(bytes);
    const auto entries = EntriesOf(archive.d, bytes);
    // Fatal on a mismatch, since the loop indexes entries by the position of each source.
    ASSERT_EQ(entries.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        const ZipEntry& e = *entries[i];
        SCOPED_TRACE(s.text);
        EXPECT_EQ(e.z_origEncodedName().Bytes(), s.storedName);
        EXPECT_EQ(e.RawPath(), s.text);
        EXPECT_TRUE(e.SameRawPath(s.text));
        // Completes the round trip: stored bytes to text above, and that text back to the same
        // bytes here.
        EXPECT_EQ(archive->encodeForZip(e.RawPath()).Bytes(), s.storedName);
        EXPECT_EQ(e.IsDirectory(), s.folder);
        EXPECT_EQ(e.z_Header().UInt32Value(Central::kSignatureOffset), Central::kSignature);
        // Bit 11 declares a UTF-8 name; it must be clear, as these names are Shift JIS or plain
        // ASCII.
        EXPECT_EQ(e.z_Header().UInt16Value(Central::kFlagsOffset) & 0x0800, 0);
        EXPECT_EQ(e.OSMadeBy(), ZipConfig::kHostUnix);
        // A Unix host keeps the full mode in the upper 16 bits: 0100644 is 0x81A4, giving
        // attributes that start at 0x81A40000.
        EXPECT_EQ(ZipArchiveData::ShiftRight16(e.ExternalFileAttributes()), static_cast<int64_t>(s.mode));
        EXPECT_EQ((e.ExternalFileAttributes() & ZipConfig::kDosAttrFolder) != 0, s.folder);
        // The DOS read-only bit mirrors a missing owner write bit: mode 0444 sets it, 0600 and
        // 0755 do not.
        EXPECT_EQ((e.ExternalFileAttributes() & ZipConfig::kDosAttrReadOnly) != 0, (s.mode & 0200) == 0);
        const std::optional<Date> time = e.Time();
        ASSERT_TRUE(time.has_value());
        // Info-ZIP rounds an odd second up, the writer here rounds down: either neighbour.
        EXPECT_LE(std::abs(time->UnixTime() - when.UnixTime()), 1);
        // The format counts in steps of two seconds, so 57 can be stored only as 56 or 58.
        EXPECT_EQ(time->Second() % 2, 0);
        EXPECT_EQ(e.Size(), s.content.size());
        EXPECT_EQ(e.z_Header().UInt32Value(Central::kCrcOffset), ZipConfig::CRC32(0, s.content));
        EXPECT_EQ(e.CanExtract(), !s.folder);

        // Info-ZIP writes "UT" and "ux" records: no ZipIt record, no short "UX" record.
        std::string type, creator;
        ZipEncodedString macName;
        EXPECT_FALSE(e.ExtraFieldInCentralDir()->GetTypeCreatorName(type, creator, macName));
        EXPECT_FALSE(e.ExtraFieldInCentralDir()->IsUnixType1Only());
        const std::shared_ptr<ZipExtraField> local = entries[i]->ExtraField();
        ASSERT_NE(local, nullptr) << entries[i]->ErrorMessage();
        // The expected bytes are cut straight out of the archive at the header offset, without
        // going through the entry's own reading.
        EXPECT_EQ(local->AsData(), LocalExtra(bytes, e.localHeaderOffset()));
        // Keeps the comparison above from passing on two empty strings.
        EXPECT_FALSE(local->AsData().empty());
    }
}

TEST(ZipPeerHeaders, PythonUtf8NamesCommentsAndMacAndUnixExtraFields) {
    if (!HaveTool("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    TempDir tmp;
    // The ZipIt size 13 + 6 is 4 for the signature, 1 for the length, 8 for type and creator, and
    // 6 for the name, whose kanji takes two bytes in cp932. The Unix times are packed with "i",
    // signed 32-bit, to match the "UX" layout.
    const std::string script = R"PY(
import struct, sys, zipfile
zipit = struct.pack("<HH", 0x2605, 13 + 6) + b"ZPIT" + bytes([6]) + "表.txt".encode("cp932") + b"TEXTttxt"
ux = struct.pack("<HHii", 0x5855, 8, 1700000000, 1600000000)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    i = zipfile.ZipInfo("日本語/表.txt", (2024, 7, 15, 14, 30, 58))
    i.external_attr = (0o100444 << 16) | 0x01
    i.extra = zipit
    i.comment = "コメント".encode("utf-8")
    i.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(i, "data" * 100)
    i = zipfile.ZipInfo("plain", (1980, 1, 1, 0, 0, 0))
    i.external_attr = 0o100644 << 16
    i.extra = ux
    i.compress_type = zipfile.ZIP_STORED
    z.writestr(i, "")
    z.mkdir("日本語/サブ")
)PY";
    WriteFile(tmp / "make.py", script);
    const CommandResult made = RunCommand({"python3", tmp / "make.py", tmp / "py.zip"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string bytes = ReadFile(tmp / "py.zip");

    ScopedArchiveData archive; // UTF-8, the encoding zipfile uses for these names
    archive->zipStream = std::make_shared<BinaryStream>(bytes);
    const auto entries = EntriesOf(archive.d, bytes);
    // The three entries come in the order the script adds them, and the blocks below rely on that.
    ASSERT_EQ(entries.size(), 3u);

    const ZipEntry& text = *entries[0];
    EXPECT_EQ(text.RawPath(), "日本語/表.txt");
    EXPECT_EQ(text.Name(), "表.txt");
    EXPECT_EQ(text.Comment(), "コメント");
    // The low byte of "version made by" is the format version, 20 for 2.0; the host system checked
    // next is in the high byte.
    EXPECT_EQ(text.z_Header().UInt8Value(Central::kVersionMadeByOffset), 20);
    EXPECT_EQ(text.OSMadeBy(), ZipConfig::kHostUnix);
    EXPECT_EQ(text.CompressionMethod(), ZipConfig::kMethodDeflated);
    // Widened before the shift: 0100444 << 16 is 0x81240000, which does not fit a signed 32-bit
    // int.
    EXPECT_EQ(text.ExternalFileAttributes(), (int64_t{0100444} << 16) | 0x01);
    EXPECT_EQ(text.Size(), 400u);
    EXPECT_LT(text.CompressedSize(), 400u);
    const std::optional<Date> time = text.Time();
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->Year(), 2024);
    EXPECT_EQ(time->Hour(), 14);
    // An even second survives exactly, so no tolerance is needed here.
    EXPECT_EQ(time->Second(), 58);
    std::string type, creator;
    ZipEncodedString macName;
    ASSERT_TRUE(text.ExtraFieldInCentralDir()->GetTypeCreatorName(type, creator, macName));
    EXPECT_EQ(type, "TEXT");
    EXPECT_EQ(creator, "ttxt");
    // Still the cp932 bytes, although the archive itself is UTF-8: Bytes gives what the record
    // holds, without conversion.
    EXPECT_EQ(macName.Bytes(), "\x95\x5C.txt");
    // The same record in the local header, read from the stream.
    const std::shared_ptr<ZipExtraField> local = entries[0]->ExtraField();
    ASSERT_NE(local, nullptr) << entries[0]->ErrorMessage();
    // zipfile writes the extra bytes given to it into both headers, so the two copies must be
    // equal.
    EXPECT_EQ(local->AsData(), text.ExtraFieldInCentralDir()->AsData());

    const ZipEntry& plain = *entries[1];
    EXPECT_EQ(plain.CompressionMethod(), ZipConfig::kMethodStored);
    EXPECT_EQ(plain.Size(), 0u);
    EXPECT_TRUE(plain.ExtraFieldInCentralDir()->IsUnixType1Only());
    int64_t access = 0, modification = 0;
    ASSERT_TRUE(plain.ExtraFieldInCentralDir()->GetUnixTimes(access, modification));
    EXPECT_EQ(access, 1700000000);
    EXPECT_EQ(modification, 1600000000);
    ASSERT_TRUE(plain.Time().has_value());
    // The year comes from the header's MS-DOS date; the modification time in the "UX" record lies
    // in 2020 and must not replace it.
    EXPECT_EQ(plain.Time()->Year(), 1980);

    const ZipEntry& folder = *entries[2];
    // The stored path keeps the trailing slash that marks a folder, while Name leaves it out.
    EXPECT_EQ(folder.RawPath(), "日本語/サブ/");
    EXPECT_TRUE(folder.IsDirectory());
    EXPECT_EQ(folder.Name(), "サブ");
    EXPECT_NE(folder.ExternalFileAttributes() & ZipConfig::kDosAttrFolder, 0);
    // 0170000 selects the file type bits of the mode, and 040000 is the type of a directory.
    EXPECT_EQ(ZipArchiveData::ShiftRight16(folder.ExternalFileAttributes()) & 0170000, 040000);
    EXPECT_FALSE(folder.CanExtract());
}

} // namespace
