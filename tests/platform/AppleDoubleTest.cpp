/*
 * Checks how companion files that hold Finder info, dates and a resource fork beside a file are
 * parsed, changed and written. Most tests lay out the expected bytes by hand with Build and
 * compare them with what Serialize, Save or WriteTo give, or feed them to Parse and Read. Damaged
 * input must be refused as a whole, in memory and from a file alike. A companion can also be
 * loaded in part, without its fork or for an update, and the tests fix what may then be written.
 * File tests work in a TempDir of their own.
 */
#include "platform/AppleDouble.h"

#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Big-endian, as the format wants it on every machine: U32(38) gives 00 00 00 26. Each cast keeps
// the low eight bits of the shifted value.
std::string U32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string U16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

struct RawEntry {
    uint32_t id;
    std::string data;
};

// A companion laid out by hand, the way a Mac writes one: descriptors, then the data of
// each entry in order.
std::string Build(const std::vector<RawEntry>& entries, uint32_t magic = AppleDouble::kMagic) {
    std::string out = U32(magic) + U32(AppleDouble::kVersion) + std::string(16, '\0') +
                      U16(static_cast<uint16_t>(entries.size()));
    // The header takes 4 + 4 + 16 + 2 = 26 bytes and each descriptor 12, so with two entries the
    // first data begins at 26 + 24 = 50. Offsets count from the start of the file.
    uint32_t offset = static_cast<uint32_t>(26 + 12 * entries.size());
    for (const auto& e : entries) {
        out += U32(e.id) + U32(offset) + U32(static_cast<uint32_t>(e.data.size()));
        offset += static_cast<uint32_t>(e.data.size());
    }
    for (const auto& e : entries)
        out += e.data;
    return out;
}

// Type and creator must be four characters each, which puts the flags at offset 8; the rest of the
// 32 bytes is zero.
std::string FinderInfo(const std::string& type, const std::string& creator, uint16_t flags) {
    std::string info = type + creator + U16(flags);
    info.resize(32, '\0');
    return info;
}

// Finder info as a Mac writes it on a volume without forks: the 32 bytes followed by its
// own block of extended attributes.
const std::string kMacFinderEntry = FinderInfo("TEXT", "ttxt", 0x4100) + "\0\0ATTR\0\x01\x02\x03"s;

std::vector<uint32_t> Ids(const AppleDouble& ad) {
    std::vector<uint32_t> ids;
    for (const auto& e : ad.Entries())
        ids.push_back(e.id);
    return ids;
}

} // namespace

TEST(AppleDouble, ReadsMacLayoutAndKeepsOtherEntriesThroughRewrite) {
    // The dates entry holds four 32-bit values with creation first. The order 9, 3, 8, 2 is not
    // sorted by id, so a rewrite that sorted the entries would show.
    std::string bytes =
        Build({{9, kMacFinderEntry}, {3, "name"}, {8, U32(0) + U32(100) + U32(0) + U32(0)}, {2, "RSRC!"}});
    auto ad = AppleDouble::Parse(bytes);
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->FileType(), "TEXT");
    EXPECT_EQ(ad->FileCreator(), "ttxt");
    EXPECT_EQ(ad->FinderFlags(), 0x4100);
    EXPECT_EQ(ad->ResourceFork(), "RSRC!");
    EXPECT_EQ(ad->ResourceForkLength(), 5u);
    EXPECT_EQ(ad->CreationUnixTime(), 946684800); // 0 = 2000-01-01 00:00 UTC

    // The new fork is longer than the old one (8 bytes against 5), so the rewrite has to work out
    // lengths and offsets afresh instead of reusing those it read.
    ad->SetFinderFlags(0x8000);
    ad->SetResourceFork("new fork");
    auto again = AppleDouble::Parse(ad->Serialize());
    ASSERT_TRUE(again);
    EXPECT_EQ(Ids(*again), (std::vector<uint32_t>{9, 3, 8, 2}));
    EXPECT_EQ(again->FinderFlags(), 0x8000);
    EXPECT_EQ(again->FileType(), "TEXT");
    // The Mac's attribute block behind the Finder info survives an update of the flags.
    EXPECT_EQ(again->Find(9)->substr(32), kMacFinderEntry.substr(32));
    EXPECT_EQ(*again->Find(3), "name");
    EXPECT_EQ(again->ResourceFork(), "new fork");
}

TEST(AppleDouble, WritesTheStandardLayout) {
    AppleDouble ad;
    // Set in the reverse of the order expected in the file, to show that the position does not
    // follow the order of the calls.
    ad.SetResourceFork("ab");
    ad.SetFinderInfo(FinderInfo("FFIL", "DMOV", 0x0100));
    // Finder info goes before the fork, which stays last.
    EXPECT_EQ(ad.Serialize(), Build({{9, FinderInfo("FFIL", "DMOV", 0x0100)}, {2, "ab"}}));
    // Spells the header out byte by byte, without Build, so that a mistake shared by Build and
    // Serialize cannot hide. The s suffix keeps the zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(ad.Serialize().substr(0, 26),
              "\x00\x05\x16\x07\x00\x02\x00\x00"s + std::string(16, '\0') + "\x00\x02"s);
}

TEST(AppleDouble, HeadForAStreamedForkIsSerializeLessTheFork) {
    AppleDouble ad;
    ad.SetFinderInfo(FinderInfo("FFIL", "DMOV", 0x0100));
    ad.SetCreationUnixTime(1'000'000'000);
    const std::string head = ad.SerializeBeforeFork(5);
    // 26 + 36 + 32 + 16 = 110. The third descriptor is the fork's: it gives length 5 and offset
    // 110, though the fork itself is not part of the head and must be written right behind it.
    EXPECT_EQ(head.size(), 26u + 3 * 12 + 32 + 16);
    AppleDouble withFork = ad;
    withFork.SetResourceFork("abcde");
    EXPECT_EQ(head + "abcde", withFork.Serialize());
    // A fork held already would be described twice.
    EXPECT_THROW(withFork.SerializeBeforeFork(5), UnsupportedOperationException);
    // ad holds no fork, so it is the length that is refused: 2^32 is one more than the 32-bit
    // length field can hold.
    EXPECT_THROW(ad.SerializeBeforeFork(uint64_t{1} << 32), OutOfBoundsException);
}

TEST(AppleDouble, EveryTruncationIsRejected) {
    TempDir dir;
    const std::string bytes = Build({{9, kMacFinderEntry}, {2, "fork bytes"}});
    // The whole companion is 50 + 42 + 10 = 102 bytes. Cuts from 0 to 101 fall in the header, the
    // table, the Finder info and the fork; even one missing fork byte makes the companion invalid.
    for (size_t k = 0; k < bytes.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(AppleDouble::Parse(bytes.substr(0, k)));
        WriteFile(dir / "._f", bytes.substr(0, k));
        AppleDouble ad;
        // Starts at -1 so that the 0 expected below proves Read has set it: bad contents are not
        // an error of the system.
        int e = -1;
        EXPECT_EQ(AppleDouble::Read(dir / "._f", ad, e), AppleDouble::Status::Invalid);
        EXPECT_EQ(e, 0);
        EXPECT_TRUE(ad.Empty());
    }
    EXPECT_TRUE(AppleDouble::Parse(bytes));
}

TEST(AppleDouble, MalformedCompanionsGiveNoMetadata) {
    // Ends before the entry count, so each case below can add its own count and descriptors.
    const std::string header = U32(AppleDouble::kMagic) + U32(AppleDouble::kVersion) + std::string(16, '\0');
    // Each case breaks one rule. In the wrapping one, 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits and
    // would seem to lie inside the file, so the end has to be worked out without overflow. In
    // "length past the end" the data starts at 26 + 12 = 38 and claims 5 bytes where 4 follow. The
    // short entries have 10 bytes of Finder info instead of 32, and 4 bytes of dates instead of
    // 16.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"little-endian magic", Build({{9, FinderInfo("TEXT", "ttxt", 0)}}, 0x07160500)},
        {"AppleSingle magic", Build({{9, FinderInfo("TEXT", "ttxt", 0)}}, 0x00051600)},
        {"65535 entries, no table", header + "\xFF\xFF"s},
        {"offset wraps in 32 bits", header + U16(1) + U32(2) + U32(0xFFFFFFF0) + U32(0x20)},
        {"length past the end", header + U16(1) + U32(2) + U32(38) + U32(5) + "abcd"},
        {"short Finder info", Build({{9, "TEXTttxt\x01\x00"s}})},
        {"short dates", Build({{8, U32(0)}})},
        {"empty file", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(AppleDouble::Parse(c.bytes));
        WriteFile(dir / "._f", c.bytes);
        AppleDouble ad;
        int e = 0;
        EXPECT_EQ(AppleDouble::Read(dir / "._f", ad, e), AppleDouble::Status::Invalid);
        EXPECT_EQ(ad.FinderFlags(), 0);
    }
}

TEST(AppleDouble, ReadingWithoutTheForkKeepsItsLengthButCannotBeSaved) {
    TempDir dir;
    WriteFile(dir / "._f", Build({{9, FinderInfo("TEXT", "ttxt", 0)}, {2, std::string(1000, 'r')}}));
    AppleDouble ad;
    int e = 0;
    // The last argument asks for the fork to be left out; its length still comes from the
    // descriptor.
    ASSERT_EQ(AppleDouble::Read(dir / "._f", ad, e, false), AppleDouble::Status::Ok);
    EXPECT_EQ(ad.ResourceForkLength(), 1000u);
    EXPECT_EQ(ad.FileType(), "TEXT");
    // Saving now would replace the file and lose the 1000 fork bytes that were not loaded, so it
    // is refused by an exception and not by a false result.
    EXPECT_THROW(AppleDouble::Save(dir / "._f", ad, e), UnsupportedOperationException);
    // Once a fork is set, nothing is missing any more: the new one replaces the unread one, and
    // saving works.
    ad.SetResourceFork("r");
    EXPECT_TRUE(AppleDouble::Save(dir / "._f", ad, e));
    EXPECT_EQ(ReadFile(dir / "._f"), Build({{9, FinderInfo("TEXT", "ttxt", 0)}, {2, "r"}}));
}

// Read for an update, a companion holds the first bytes of its Finder info and dates only;
// written, it is what the whole companion changed in memory gives, its other entries
// copied from the file read.
TEST(AppleDouble, AnUpdateHoldsTheFinderInfoAndDatesAndCopiesTheRest) {
    TempDir dir;
    const std::string bytes = Build({{9, kMacFinderEntry},
                                     {3, "name"},
                                     {8, U32(0) + U32(100) + U32(0) + U32(0)},
                                     {2, PseudoRandomBytes(300000, 7)}});
    WriteFile(dir / "._f", bytes);
    AppleDouble ad;
    int e = -1;
    // The companion goes on reading from this file when it is written, so the contents must stay
    // in place until then.
    ASSERT_EQ(AppleDouble::ReadForUpdate(FileDescriptor(::open((dir / "._f").c_str(), O_RDONLY)), ad, e),
              AppleDouble::Status::Ok);
    std::vector<size_t> held;
    for (const auto& entry : ad.Entries())
        held.push_back(entry.data.size());
    // Of the 42 bytes of Finder info the first 32 are held, and the 16 bytes of dates in full. The
    // name and the fork are held as 0 bytes, though the fork's length is known.
    EXPECT_EQ(held, (std::vector<size_t>{32, 0, 16, 0}));
    EXPECT_EQ(ad.FinderFlags(), 0x4100);
    EXPECT_EQ(ad.ResourceForkLength(), 300000u);
    // Serialize would need every entry in memory; a companion read this way can go out through
    // WriteTo or Save.
    EXPECT_THROW((void)ad.Serialize(), UnsupportedOperationException);

    auto whole = AppleDouble::Parse(bytes);
    ASSERT_TRUE(whole);
    // Makes the same changes to the partial companion and to one held in full, whose Serialize
    // then serves as the expected result. Id 4 is in neither yet, so a new entry has to be placed
    // among copied ones too.
    for (AppleDouble* change : {&ad, &*whole}) {
        change->SetFinderFlags(0x8000);
        change->SetCreationUnixTime(1'000'000'000);
        change->Set(4, "comment");
    }
    const std::string out = dir / "out";
    {
        FileDescriptor fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        ASSERT_TRUE(ad.WriteTo(fd.Get(), e)) << e;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print 300000 bytes of binary data.
    EXPECT_TRUE(ReadFile(out) == whole->Serialize());
    ASSERT_TRUE(AppleDouble::Save(dir / "._saved", ad, e)) << e;
    EXPECT_TRUE(ReadFile(dir / "._saved") == whole->Serialize());

    // What was to be copied is gone from a file cut short since.
    ASSERT_EQ(::truncate((dir / "._f").c_str(), 1000), 0);
    FileDescriptor fd(::open((dir / "out2").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    // 1000 bytes are left where the fork alone needs 300000. Running out of source is reported as
    // EIO, so a short copy does not pass for a finished companion.
    EXPECT_FALSE(ad.WriteTo(fd.Get(), e));
    EXPECT_EQ(e, EIO);
    // A file that is no companion is Invalid, and one that is no regular file is not read.
    WriteFile(dir / "._bad", "not a companion at all, just text");
    EXPECT_EQ(AppleDouble::ReadForUpdate(FileDescriptor(::open((dir / "._bad").c_str(), O_RDONLY)), ad, e),
              AppleDouble::Status::Invalid);
    // Opening a folder for reading succeeds, so the kind of file has to be checked on the open
    // descriptor.
    EXPECT_EQ(AppleDouble::ReadForUpdate(FileDescriptor(::open(dir.Path().c_str(), O_RDONLY)), ad, e),
              AppleDouble::Status::Invalid);
    // ad still held the earlier companion before these two reads; a failed read empties it, so old
    // metadata cannot be taken for the new file's.
    EXPECT_TRUE(ad.Empty());
}

TEST(AppleDouble, OnlyRegularFilesAreRead) {
    TempDir dir;
    const std::string valid = Build({{9, FinderInfo("TEXT", "ttxt", 0)}});
    WriteFile(dir / "elsewhere", valid);
    // The link points to a valid companion, so Invalid can only be due to the link itself.
    fs::create_symlink(dir / "elsewhere", dir / "._link");
    // Opening a pipe for reading normally blocks until somebody writes to it; a Read that did so
    // would hang this test.
    ASSERT_EQ(::mkfifo((dir / "._fifo").c_str(), 0644), 0);
    fs::create_directory(dir / "._folder");
    // A missing folder, or a plain file where a folder should be ("elsewhere/._x"), counts as
    // Missing just like a missing companion. So does the empty path, which is what CompanionPath
    // gives for "/".
    struct Case {
        std::string path;
        AppleDouble::Status status;
    } cases[] = {
        {dir / "._link", AppleDouble::Status::Invalid}, // never followed
        {dir / "._fifo", AppleDouble::Status::Invalid}, // and never waited on
        {dir / "._folder", AppleDouble::Status::Invalid},
        {dir / "._missing", AppleDouble::Status::Missing},
        {dir / "nofolder/._x", AppleDouble::Status::Missing},
        {dir / "elsewhere/._x", AppleDouble::Status::Missing},
        {"", AppleDouble::Status::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        AppleDouble ad;
        int e = 0;
        EXPECT_EQ(AppleDouble::Read(c.path, ad, e), c.status);
        EXPECT_FALSE(ad.HasFinderInfo());
    }
}

TEST(AppleDouble, SaveReplacesALinkWithoutWritingThroughIt) {
    TempDir dir;
    WriteFile(dir / "target", "precious");
    fs::create_symlink(dir / "target", dir / "._f");
    AppleDouble ad;
    ad.SetFinderInfo(FinderInfo("TEXT", "ttxt", 0));
    int e = 0;
    ASSERT_TRUE(AppleDouble::Save(dir / "._f", ad, e));
    // The link is replaced by a regular file, and what it pointed to keeps its contents.
    EXPECT_EQ(ReadFile(dir / "target"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "._f"));
    EXPECT_EQ(ReadFile(dir / "._f"), ad.Serialize());
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"._f", "target"}));
}

TEST(AppleDouble, SaveFailuresAndRemoval) {
    TempDir dir;
    AppleDouble ad;
    ad.SetResourceFork("x");
    int e = 0;
    EXPECT_FALSE(AppleDouble::Save(dir / "missing/._f", ad, e));
    // Save does not create the folder; the system's error comes back through e.
    EXPECT_EQ(e, ENOENT);

    ASSERT_TRUE(AppleDouble::Save(dir / "._f", ad, e));
    // An empty fork counts as no fork: the entry goes, and as it was the only one the companion is
    // empty.
    ad.SetResourceFork("");
    EXPECT_TRUE(ad.Empty());
    // A companion with nothing left in it is removed, not written empty.
    ASSERT_TRUE(AppleDouble::Save(dir / "._f", ad, e));
    EXPECT_FALSE(fs::exists(dir / "._f"));
    // The file is already gone. Removing it again is a success, so callers need not check for it
    // first.
    EXPECT_TRUE(AppleDouble::Save(dir / "._f", ad, e));
}

TEST(AppleDouble, CompanionPaths) {
    // The prefix goes before the last part of the path, even if that part has one already. Paths
    // without a file name give an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b", "/a/._b"}, {"/b", "/._b"}, {"b", "._b"}, {"/a/._b", "/a/._._b"}, {"/", ""}, {"", ""},
    };
    for (const auto& [item, companion] : cases)
        EXPECT_EQ(AppleDouble::CompanionPath(item), companion) << item;
}

TEST(AppleDouble, CreationDates) {
    AppleDouble ad;
    EXPECT_FALSE(ad.CreationUnixTime());
    // Stored as signed 32-bit seconds from 2000: 1700000000 - 946684800 = 753315200, which fits.
    ad.SetCreationUnixTime(1700000000);
    EXPECT_EQ(ad.CreationUnixTime(), 1700000000);
    // The other three dates of a new entry are "unknown".
    EXPECT_EQ(ad.Find(8)->substr(4), U32(0x80000000) + U32(0x80000000) + U32(0x80000000));
    ad.SetCreationUnixTime(946684800 - 0x80000000LL); // the marker itself: no date
    EXPECT_FALSE(ad.CreationUnixTime());
    // 4000000000 - 946684800 = 3053315200 is more than the largest signed 32-bit value,
    // 2147483647. The result is no date, rather than one wrapped round into the past.
    ad.SetCreationUnixTime(4000000000LL); // beyond 2068
    EXPECT_FALSE(ad.CreationUnixTime());
}

TEST(AppleDouble, CorruptedHeadersNeverReadOutOfBounds) {
    TempDir dir;
    const std::string valid = Build({{9, kMacFinderEntry}, {8, std::string(16, '\0')}, {2, "fork"}});
    // 26 + 36 = 62, so the loops put each of the five values at each header and table position,
    // 310 companions in all. The entry data stays intact.
    const size_t tableEnd = 26 + 3 * 12;
    for (size_t at = 0; at < tableEnd; ++at) {
        // Zero, one, the largest value with the top bit clear, the top bit alone and all bits set:
        // the values at which counts, offsets and lengths are likeliest to wrap or change sign.
        for (char value : {'\x00', '\x01', '\x7F', '\x80', '\xFF'}) {
            std::string bytes = valid;
            bytes[at] = value;
            // Whatever the verdict, a companion that is accepted answers every question
            // from inside its own bytes (the sanitizer build checks this).
            if (auto ad = AppleDouble::Parse(bytes)) {
                ad->FinderFlags();
                ad->CreationUnixTime();
                EXPECT_LE(ad->ResourceForkLength(), bytes.size());
            }
            WriteFile(dir / "._f", bytes);
            AppleDouble fromFile;
            int e = 0;
            // Even positions are read with the fork and odd ones without it. Leaving the fork out
            // must not make the check of its descriptor any looser, so both ways have to agree
            // with Parse.
            AppleDouble::Status status = AppleDouble::Read(dir / "._f", fromFile, e, at % 2 == 0);
            // The file itself reads without trouble, so bad contents must come back as Invalid and
            // not as an error of the system.
            EXPECT_NE(status, AppleDouble::Status::IOError);
            EXPECT_EQ(status == AppleDouble::Status::Ok, AppleDouble::Parse(bytes).has_value()) << at;
        }
    }
}
