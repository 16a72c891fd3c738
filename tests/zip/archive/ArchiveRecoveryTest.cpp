// Recovery reads: members found by walking the local headers, with the sizes of data
// descriptors found by scanning, on hand-made archives, on peers' streamed archives cut
// short, and placing local headers above 4 GiB.

#include "ArchiveReadSupport.h"
#include "platform/BinaryStream.h"
#include "streams/StringWriter.h"
#include "support/ZipBuilder.h"
#include "support/ZipPeers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr uint16_t kBit3 = 8;
constexpr uint32_t kUnknown = 0xFFFFFFFF;

std::vector<ListedMember> Recover(const std::string& bytes, bool* opened = nullptr) {
    ZipArchive zar;
    const bool ok = zar.Open(std::make_shared<BinaryStream>(bytes), false, std::nullopt, true, true);
    if (opened) {
        *opened = ok;
    }
    EXPECT_TRUE(!ok || zar.IsCorrupted());
    return ok ? EngineListing(zar) : std::vector<ListedMember>{};
}

// A member whose sizes follow its data in a descriptor.
std::string Streamed(const std::string& name, const std::string& data) {
    return LocalHeader(name, kBit3, 0, 0, 0, 0) + data +
           Descriptor(Crc(data), static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size()));
}

std::string Plain(const std::string& name, const std::string& data) {
    return LocalHeader(name, 0, 0, Crc(data), static_cast<uint32_t>(data.size()),
                       static_cast<uint32_t>(data.size())) +
           data;
}

ListedMember Member(const std::string& name, const std::string& data, uint64_t offset) {
    return {name,  static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size()), Crc(data), 0,
            offset};
}

TEST(ArchiveRecovery, DescriptorsFoundByScanning) {
    // "PK\7\8" inside the data, not followed by a header signature, is passed over.
    const std::string fake = "ab" + std::string("PK\x07\x08", 4) + std::string(20, 'q');
    std::string bytes = Streamed("a", fake) + Plain("b", "bb");
    EXPECT_EQ(Recover(bytes),
              (std::vector<ListedMember>{Member("a", fake, 0), Member("b", "bb", 31 + 26 + 16)}));

    // A descriptor that ends the archive needs nothing behind it.
    EXPECT_EQ(Recover(Streamed("a", "last")), (std::vector<ListedMember>{Member("a", "last", 0)}));

    // A descriptor whose signature starts 10 bytes before the end of the first 256 KiB
    // chunk is found from the next chunk.
    const std::string straddling(0x40000 - 10, 'z');
    bytes = Streamed("a", straddling) + Plain("b", "b");
    EXPECT_EQ(Recover(bytes), (std::vector<ListedMember>{Member("a", straddling, 0),
                                                         Member("b", "b", 31 + straddling.size() + 16)}));
}

TEST(ArchiveRecovery, DescriptorsThatFitNoMemberOrAnEarlierOne) {
    // Fits nothing: the member ends at the descriptor, its size unknown, its CRC kept.
    std::string bytes =
        LocalHeader("a", kBit3, 0, 0x1234, 0, 0) + "data" + Descriptor(1, 99, 99) + Plain("b", "b");
    std::vector<ListedMember> found = Recover(bytes);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (ListedMember{"a", kUnknown, 4, 0x1234, 0, 0}));

    // A descriptor inside "outer" that fits nothing makes its size unknown; the walk goes
    // on into its data and finds "inner", whose scan meets outer's real descriptor. Outer
    // claims it, and inner, which lay inside outer's data, is dropped: the companion that
    // follows finds no partner among the members that are left.
    const std::string outerData =
        "abc" + Descriptor(0, 99, 99) + LocalHeader("inner", kBit3, 0, 0, 0, 0) + "zz";
    bytes = LocalHeader("outer", kBit3, 0, 0, 0, 0) + outerData +
            Descriptor(Crc(outerData), static_cast<uint32_t>(outerData.size()), 1000) +
            Plain("__MACOSX/._inner", "c");
    found = Recover(bytes);
    EXPECT_EQ(found, (std::vector<ListedMember>{
                         {"outer", 1000, static_cast<uint32_t>(outerData.size()), Crc(outerData), 0, 0},
                         Member("__MACOSX/._inner", "c", 35 + outerData.size() + 16)}));
}

TEST(ArchiveRecovery, MembersCutShort) {
    // No descriptor before the end: the member runs to the end of the archive.
    std::string bytes = Plain("a", "aa") + LocalHeader("b", kBit3, 0, 0, 0, 0) + "rest of the file";
    std::vector<ListedMember> found = Recover(bytes);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1], (ListedMember{"b", kUnknown, 16, 0, 0, 33}));

    // The same over several scan chunks.
    bytes = Plain("a", "aa") + LocalHeader("b", kBit3, 0, 0, 0, 0) + std::string(600000, 'r');
    found = Recover(bytes);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1], (ListedMember{"b", kUnknown, 600000, 0, 0, 33}));

    // A header whose name runs past the end is no member: its name would be cut. The walk
    // says where it is.
    bytes = Plain("a", "aa") + LocalHeader(std::string(100, 'n'), kBit3, 0, 0, 0, 0).substr(0, 40);
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(std::make_shared<BinaryStream>(bytes), false, std::nullopt, true, true));
    EXPECT_EQ(zar.EntryCount(), 1);
    ASSERT_EQ(zar.RecoveryGaps().size(), 1u);
    EXPECT_EQ(zar.RecoveryGaps()[0].offset, 33u);
    EXPECT_EQ(zar.RecoveryGaps()[0].length, 40u);
    EXPECT_EQ(zar.RecoveryGaps()[0].message,
              "The local header at offset 33 is cut off by the end of the archive");

    // Fewer than 31 bytes: nothing to walk.
    bool opened = false;
    EXPECT_TRUE(Recover(Plain("", ""), &opened).empty());
    EXPECT_TRUE(opened);
}

// A stream that hands out at most 18 bytes for any read of a scan chunk.
class ShortReadStream : public BinaryStream {
public:
    using BinaryStream::BinaryStream;
    std::string Read(int64_t count) override { return BinaryStream::Read(count >= 4096 ? 18 : count); }
};

TEST(ArchiveRecovery, ShortReadsStillMoveTheScanForward) {
    const std::string bytes = Plain("a", "aa") + LocalHeader("b", kBit3, 0, 0, 0, 0) + std::string(3000, 'r');
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(std::make_shared<ShortReadStream>(bytes), false, std::nullopt, true, true));
    ASSERT_EQ(zar.EntryCount(), 2);
    EXPECT_EQ(zar.Entry(2)->CompressedSize(), 3000u);
}

// Each member claims only the 5-byte stored-block header in front of the next member's
// local header, while its deflate stream runs on through all of them to 256 KiB of zeros at
// the end: read to its stream's end, every member would hand out the zeros again. Each is
// read within the span the walk gave it instead: the quoting members are cut short and the
// zeros come out once. Deflated and stored members whose CRC does not match fail. Of two
// whose end the walk had to guess (no descriptor with a signature follows them), the one
// whose own descriptor (without a signature) stands where its stream ends is checked by it
// and reads, again and again; the one with nothing after its stream is not handed out.
TEST(ArchiveRecovery, MembersReadWithinTheirSpanAndTheirCrcChecked) {
    const std::string zeros(256 * 1024, '\0');
    const std::string innermost = RawDeflate(zeros);
    std::string members = LocalHeader("m9", 0, 8, Crc(zeros), static_cast<uint32_t>(innermost.size()),
                                      static_cast<uint32_t>(zeros.size())) +
                          innermost;
    std::string quoted = zeros;
    std::vector<std::string> failures;
    for (int k = 8; k >= 0; --k) {
        const std::string next = members.substr(0, 32);
        quoted.insert(0, next);
        // A stored block that is not the last: its length, the length's complement, its bytes.
        const std::string block =
            std::string(1, '\0') + LeBytes(next.size(), 2) + LeBytes(~next.size() & 0xFFFF, 2);
        const std::string name = std::string("m").append(std::to_string(k));
        members =
            LocalHeader(name, 0, 8, Crc(quoted), 5, static_cast<uint32_t>(quoted.size())) + block + members;
        failures.push_back(name + ": Incomplete");
    }
    std::reverse(failures.begin(), failures.end());
    const std::string bad = "checked after all";
    const std::string badDeflated = RawDeflate(bad);
    members += LocalHeader("bad deflated", 0, 8, Crc(bad) ^ 1, static_cast<uint32_t>(badDeflated.size()),
                           static_cast<uint32_t>(bad.size())) +
               badDeflated + LocalHeader("bad stored", 0, 0, Crc(bad) ^ 1, bad.size(), bad.size()) + bad;
    failures.push_back("bad deflated: Checksum error");
    failures.push_back("bad stored: Checksum error");
    const std::string confirmed = "a bare descriptor follows";
    const std::string tail = RawDeflate(confirmed);
    members += LocalHeader("tail", kBit3, 8, 0, 0, 0) + tail + LeBytes(Crc(confirmed), 4) +
               LeBytes(tail.size(), 4) + LeBytes(confirmed.size(), 4);
    members += LocalHeader("unconfirmed", kBit3, 8, 0, 0, 0) + RawDeflate("nothing follows");
    failures.push_back("unconfirmed: Where the entry ends is not known: no data descriptor confirms its data "
                       "(damaged archive)");

    ZipArchive zar;
    ASSERT_TRUE(zar.Open(std::make_shared<BinaryStream>(members), false, std::nullopt, true, true));
    ASSERT_EQ(zar.EntryCount(), 14);
    std::vector<std::string> failed;
    uint64_t written = 0;
    for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
        const std::shared_ptr<ZipEntry> entry = zar.Entry(i);
        if (const auto data = entry->Extract(false)) {
            written += static_cast<uint64_t>(data->Size());
        } else {
            failed.push_back(entry->RawPath() + ": " + entry->ErrorMessage());
        }
    }
    EXPECT_EQ(failed, failures);
    EXPECT_EQ(written, zeros.size() + confirmed.size());
    EXPECT_EQ(zar.Entry(13)->Extract(false)->ToString(), confirmed);
    EXPECT_TRUE(zar.Entry(13)->Verify());
    EXPECT_FALSE(zar.Entry(14)->Verify());
}

struct WalkedGap {
    uint64_t offset;
    uint64_t length;
    bool operator==(const WalkedGap&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WalkedGap& gap) {
    return out << "{" << gap.offset << ", " << gap.length << "}";
}

// Where the walk stops without a word (the directory, the end of the file) and where it
// meets damage, which it says of and searches past, so that the members after it are
// found and nobody takes what was found for all the archive held.
TEST(ArchiveRecovery, TheWalkSaysWhatItCouldNotReadAndGoesOn) {
    const std::string a = Plain("a.txt", "first");
    const std::string b = Plain("b.txt", "second");
    const std::string c = Plain("c.txt", "third");
    const std::string directory = CentralRecord("a.txt", 0, 0, Crc("first"), 5, 5, 0);
    std::string flipped = b;
    flipped[1] = 'X';
    const std::string streamedA = Streamed("a.txt", "first");
    std::string streamedAFlipped = streamedA;
    streamedAFlipped[streamedA.size() - 16 + 2] ^= 0x40; // its descriptor's signature
    // Descriptors without a signature (12 bytes), as some writers make them.
    const auto bare = [](const std::string& name, const std::string& data) {
        const std::string deflated = RawDeflate(data);
        return LocalHeader(name, kBit3, 8, 0, 0, 0) + deflated + LeBytes(Crc(data), 4) +
               LeBytes(deflated.size(), 4) + LeBytes(data.size(), 4);
    };
    const std::string bareA = bare("a.txt", "first member, deflated");
    const std::string bareB = bare("b.txt", "second member, deflated");
    struct Shape {
        std::string label;
        std::string bytes;
        std::vector<std::string> members;
        std::vector<WalkedGap> gaps;
    };
    const uint64_t ab = a.size() + b.size();
    const std::vector<Shape> shapes = {
        {"whole, up to the directory", a + b + c + directory, {"a.txt", "b.txt", "c.txt"}, {}},
        {"whole, up to the end of the file", a + b + c, {"a.txt", "b.txt", "c.txt"}, {}},
        {"whole, the directory cut after three bytes",
         a + b + directory.substr(0, 3),
         {"a.txt", "b.txt"},
         {}},
        {"a local header's signature flipped", a + flipped + c, {"a.txt", "c.txt"}, {{a.size(), b.size()}}},
        {"16 bytes between two members",
         a + std::string(16, 'x') + b + c,
         {"a.txt", "b.txt", "c.txt"},
         {{a.size(), 16}}},
        {"bytes between the last member and the directory",
         a + b + std::string(100, 'x') + directory,
         {"a.txt", "b.txt"},
         {{ab, 100}}},
        {"bytes that run to the end", a + b + std::string(100, 'x'), {"a.txt", "b.txt"}, {{ab, 100}}},
        {"fewer bytes than a header at the end", a + b + "xyz", {"a.txt", "b.txt"}, {{ab, 3}}},
        {"a local header cut", a + b + c.substr(0, 20), {"a.txt", "b.txt"}, {{ab, 20}}},
        {"a member's data cut",
         a + b + c.substr(0, c.size() - 2),
         {"a.txt", "b.txt", "c.txt"},
         {{ab + 35, 3}}},
        {"a streamed member without its descriptor",
         a + LocalHeader("s.bin", kBit3, 0, 0, 0, 0) + "rest",
         {"a.txt", "s.bin"},
         {{a.size() + 35, 4}}},
        {"a descriptor's signature flipped: the next one fits nothing",
         streamedAFlipped + Streamed("b.txt", "bb"),
         {"a.txt"},
         {{35, streamedA.size() - 35 + 37}}},
        {"descriptors without a signature", bareA + bareB + directory, {"a.txt", "b.txt"}, {}},
        {"descriptors without a signature, the last cut",
         bareA + bareB.substr(0, bareB.size() - 1),
         {"a.txt", "b.txt"},
         {{bareA.size() + 35, bareB.size() - 36}}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.label);
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(std::make_shared<BinaryStream>(shape.bytes), false, std::nullopt, true, true))
            << zar.ErrorMessage();
        std::vector<std::string> members;
        for (const ListedMember& m : EngineListing(zar)) {
            members.push_back(m.name);
        }
        EXPECT_EQ(members, shape.members);
        std::vector<WalkedGap> gaps;
        for (const ZipArchive::RecoveryGap& gap : zar.RecoveryGaps()) {
            gaps.push_back({gap.offset, gap.length});
            EXPECT_FALSE(gap.message.empty());
        }
        EXPECT_EQ(gaps, shape.gaps);
    }

    // In the engine's words.
    const auto messages = [](const std::string& bytes) {
        ZipArchive zar;
        EXPECT_TRUE(zar.Open(std::make_shared<BinaryStream>(bytes), false, std::nullopt, true, true));
        std::vector<std::string> texts;
        for (const ZipArchive::RecoveryGap& gap : zar.RecoveryGaps()) {
            texts.push_back(gap.message);
        }
        return texts;
    };
    EXPECT_EQ(
        messages(a + std::string(16, 'x') + b),
        std::vector<std::string>{
            "16 bytes at offset 40 are no member: the walk went on at the next local header, at offset 56"});
    EXPECT_EQ(messages(a + std::string(16, 'x') + directory),
              std::vector<std::string>{"16 bytes at offset 40 are no member: the walk stopped at the central "
                                       "directory they run into, at offset 56"});
    EXPECT_EQ(messages(a + std::string(40, 'x')),
              std::vector<std::string>{"40 bytes at offset 40 are no member, and no member follows them"});
    EXPECT_EQ(messages(a + "xyz"),
              std::vector<std::string>{"3 bytes at offset 40 are no member and too few to be one"});
    EXPECT_EQ(
        messages(a + c.substr(0, c.size() - 2)),
        std::vector<std::string>{"\"c.txt\": its data at offset 75 is cut off by the end of the archive "
                                 "(3 of its 5 bytes are there)"});
    EXPECT_EQ(
        messages(a + LocalHeader("s.bin", kBit3, 0, 0, 0, 0) + "rest"),
        std::vector<std::string>{"\"s.bin\": no data descriptor fits its data at offset 75, so where it "
                                 "ends is not known (4 bytes up to the next member or the end of the "
                                 "archive)"});

    // Damage the walk met inside a member whose data it later learnt the end of was part
    // of that data: no gap is left of it.
    const std::string innerData = "abc" + Descriptor(0, 99, 99) + Plain("inner", "zz") + "GARBAGE" +
                                  LocalHeader("inner2", kBit3, 0, 0, 0, 0) + "yy";
    const std::string outer = LocalHeader("outer", kBit3, 0, 0, 0, 0) + innerData +
                              Descriptor(Crc(innerData), static_cast<uint32_t>(innerData.size()),
                                         static_cast<uint32_t>(innerData.size()));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(std::make_shared<BinaryStream>(outer + Plain("after", "x")), false, std::nullopt,
                         true, true));
    ASSERT_EQ(zar.EntryCount(), 2);
    EXPECT_EQ(zar.Entry(1)->Extract(false)->ToString(), innerData);
    EXPECT_TRUE(zar.RecoveryGaps().empty());
}

// A stream that counts the bytes read from it.
class CountingStream : public BinaryStream {
public:
    using BinaryStream::BinaryStream;
    std::string Read(int64_t count) override {
        std::string bytes = BinaryStream::Read(count);
        bytesRead += bytes.size();
        return bytes;
    }
    uint64_t bytesRead = 0;
};

// Damage costs one pass over the file, however many members follow it: 3,000 streamed
// members without their descriptors are each found by searching, and the scan for a
// descriptor that comes to the end of the file is made once, not once for every member.
TEST(ArchiveRecovery, TheWalkReadsADamagedFileAFewTimesAtMost) {
    std::string bytes;
    constexpr int kMembers = 3000;
    const std::string filler = PseudoRandomBytes(300, 9);
    for (int i = 0; i < kMembers; ++i) {
        const std::string data = filler + std::to_string(i);
        bytes += LocalHeader(std::string("m").append(std::to_string(i)), kBit3, 0, 0, 0, 0) + data;
    }
    auto stream = std::make_shared<CountingStream>(bytes);
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(stream, false, std::nullopt, true, true));
    EXPECT_EQ(zar.EntryCount(), kMembers);
    EXPECT_EQ(zar.RecoveryGaps().size(), static_cast<size_t>(kMembers));
    // A few KiB read for each member; a scan to the end for each would read a GB.
    EXPECT_LT(stream->bytesRead, 32 * bytes.size());
}

// A member whose bytes a recovery read cannot present whole fails, whatever the read wants
// of it (its data, or its data with the Mac metadata looked for first, as a folder tree or
// --mac extracts): nothing past its span is read, and the member after it still reads.
TEST(ArchiveRecovery, AMemberCutShortOrSizedWronglyFails) {
    const std::string after = Plain("next.txt", "next member");
    const std::string random = PseudoRandomBytes(100000, 3);
    const std::string fifty(50, 'f');
    const std::string text(1200, 't');
    const std::string deflated = RawDeflate(text);
    const std::string kEndNotKnown =
        "Where the entry ends is not known: no data descriptor confirms its data (damaged archive)";
    // Bytes put in near the end of random data, which deflate keeps in stored blocks: the
    // stream still ends, on the right size, with the wrong bytes.
    const auto insertedInto = [](std::string bytes) {
        bytes.insert(bytes.size() - 100, "put in");
        return bytes;
    };
    struct Shape {
        std::string label;
        std::string bytes;
        std::string message; // of the first member; the next reads when it is there
        bool nextThere;
    };
    const std::vector<Shape> shapes = {
        {"a stored member cut by the end of the file", Plain("a.bin", random).substr(0, 50000), "Incomplete",
         false},
        {"a stored member whose header says 200 bytes, 50 before the next header",
         LocalHeader("a.bin", 0, 0, Crc(fifty), 50, 200) + fifty + after, "Data appears to be corrupted",
         true},
        {"a stored member whose span is its deflated bytes",
         LocalHeader("a.txt", 0, 0, Crc(text), static_cast<uint32_t>(deflated.size()),
                     static_cast<uint32_t>(text.size())) +
             deflated + after,
         "Data appears to be corrupted", true},
        {"a stored member of known size whose bytes are 200 bytes short",
         LocalHeader("a.bin", 0, 0, Crc(fifty), 250, 250) + fifty, "Incomplete", false},
        {"a deflated member cut by the end of the file",
         LocalHeader("a.bin", 0, 8, Crc(random), 0, 100000) + RawDeflate(random).substr(0, 30000),
         "Incomplete", false},
        {"a streamed stored member without its descriptor",
         LocalHeader("a.bin", kBit3, 0, 0, 0, 0) + random.substr(0, 40000), kEndNotKnown, false},
        {"a streamed deflated member with bytes put in its data",
         LocalHeader("a.bin", kBit3, 8, 0, 0, 0) + insertedInto(RawDeflate(random)) +
             Descriptor(Crc(random), static_cast<uint32_t>(RawDeflate(random).size()), 100000) + after,
         kEndNotKnown, true},
    };
    for (const Shape& shape : shapes) {
        for (const bool mac : {false, true}) {
            SCOPED_TRACE(shape.label + (mac ? ", Mac metadata looked for" : ""));
            ZipArchive zar;
            ASSERT_TRUE(
                zar.Open(std::make_shared<BinaryStream>(shape.bytes), false, std::nullopt, true, true));
            ASSERT_EQ(zar.EntryCount(), shape.nextThere ? 2 : 1);
            const std::shared_ptr<ZipEntry> entry = zar.Entry(1);
            StringWriter out;
            std::optional<MemoryBlock> macHeader;
            EXPECT_FALSE(entry->Extract(mac, &out, nullptr, macHeader));
            EXPECT_EQ(entry->ErrorMessage(), shape.message);
            EXPECT_TRUE(entry->LastFailureIsOwn());
            EXPECT_EQ(out.WrittenData()->ToString().find("next member"), std::string::npos)
                << "read past its span";
            EXPECT_FALSE(entry->Verify());
            if (shape.nextThere) {
                const std::shared_ptr<MemoryBlock> next = zar.Entry(2)->Extract(mac);
                ASSERT_TRUE(next) << zar.Entry(2)->ErrorMessage();
                EXPECT_EQ(next->ToString(), "next member");
            }
        }
    }
}

TEST(ArchiveRecovery, AbortStopsTheScanAndTheOpen) {
    // Without a descriptor the scan would read the whole 4 MiB a chunk at a time.
    const std::string bytes = LocalHeader("a", kBit3, 0, 0, 0, 0) + std::string(4 << 20, 'x');
    auto monitor = std::make_shared<RecordingMonitor>();
    monitor->onProgress = [](const MonitorEvent& e, bool& abort) { abort = e.done > 0; };
    ZipArchive zar;
    zar.SetProgressMonitor(monitor);
    EXPECT_FALSE(zar.Open(std::make_shared<BinaryStream>(bytes), false, std::nullopt, true, true));
    EXPECT_FALSE(zar.IsOpen());
    EXPECT_EQ(monitor->Only(MonitorEvent::Progress).size(), 2u) << "one report at the start, one chunk";
}

// Python's zipfile forced to ZIP64 puts 0xFFFFFFFF in a local header's sizes and the real
// ones in a ZIP64 extra field (or in a ZIP64 descriptor when it streams). The recovery
// walk cannot take those sizes: it refuses the archive as the ordinary read does ZIP64,
// rather than step 4 GiB ahead and report the members it missed as none.
TEST(ArchiveRecovery, Zip64LocalHeadersAreRefused) {
    if (!HaveTool("python3")) {
        GTEST_SKIP() << "python3 missing";
    }
    TempDir tmp;
    WriteFile(tmp / "z64.py", R"PY(
import io, sys, zipfile
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(sys.argv[1], 'wb') as f:
    target = Pipe(f) if sys.argv[2] == 'stream' else f
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:
        for name in ['a.txt', 'b.txt', 'c.txt']:
            with z.open(name, 'w', force_zip64=True) as w:
                w.write(name.encode() * 100)
)PY");
    for (const char* how : {"stream", "seek"}) {
        SCOPED_TRACE(how);
        const CommandResult made = RunCommand({"python3", tmp / "z64.py", tmp / "z64.zip", how});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ZipArchive zar;
        EXPECT_FALSE(zar.Open(FolderItem::Make(tmp / "z64.zip"), false, std::nullopt, true, true));
        EXPECT_EQ(zar.ErrorMessage(), "Can't read zip64 format.");
        EXPECT_FALSE(zar.IsOpen());
    }
    // Behind an ordinary member, too.
    bool opened = true;
    const std::string zip64 = LocalHeader("b", 0, 0, Crc("b"), kUnknown, kUnknown) + "b" + Plain("c", "c");
    EXPECT_TRUE(Recover(Plain("a", "a") + zip64, &opened).empty());
    EXPECT_FALSE(opened);
}

TEST(ArchiveRecovery, PeerArchivesCutShortKeepEveryCompleteMember) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeFolder(tmp / "src");
    MakeFile(tmp / "src/one.txt", "first member\n");
    MakeFile(tmp / "src/two.bin", PseudoRandomBytes(40000, 5));
    MakeFile(tmp / "src/three.txt", std::string(30000, 't'));
    MakeFile(tmp / "src/four.bin", PseudoRandomBytes(20000, 6));
    WriteFile(tmp / "stream.py", R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ['one.txt', 'two.bin', 'three.txt', 'four.bin']:
        z.write('src/' + name)
)PY");
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"Info-ZIP streamed to a pipe", "zip -qr - src | cat > full.zip"},
        {"bsdtar", "bsdtar --format zip -cf full.zip src"},
        {"Python to a pipe", "python3 stream.py | cat > full.zip"},
    };
    for (const auto& [label, command] : writers) {
        SCOPED_TRACE(label);
        const std::string dir = tmp.Path().string();
        CommandResult made = RunCommand({"sh", "-c", "cd '" + dir + "' && " + command});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::vector<ListedMember> members = PythonListing(tmp / "full.zip", true);
        ASSERT_GE(members.size(), 4u);
        // Where each member ends: at the next local header, the last at the directory.
        const std::string full = ReadFile(tmp / "full.zip");
        const uint64_t directoryStart = Le(full, full.size() - 22 + 16, 4);
        std::vector<uint64_t> ends;
        for (size_t i = 1; i < members.size(); ++i) {
            ends.push_back(members[i].offset);
        }
        ends.push_back(directoryStart);

        for (const uint64_t cut :
             {directoryStart + 30, directoryStart, ends[1] + 7, (ends[0] + ends[1]) / 2, ends[0] + 4}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            made = RunCommand(
                {"sh", "-c", "cd '" + dir + "' && head -c " + std::to_string(cut) + " full.zip > cut.zip"});
            ASSERT_EQ(made.exitCode, 0) << made.output;
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "cut.zip"), false, std::nullopt, true, true))
                << zar.ErrorMessage();
            const std::vector<ListedMember> found = EngineListing(zar);
            size_t complete = 0;
            while (complete < members.size() && ends[complete] + 4 <= cut) {
                ++complete;
            }
            if (cut == directoryStart) {
                complete = members.size();
            }
            ASSERT_GE(found.size(), complete);
            for (size_t i = 0; i < complete; ++i) {
                EXPECT_EQ(found[i], members[i]);
            }
            // A member cut inside its data ends where the archive ends, its size unknown.
            if (found.size() > complete) {
                EXPECT_EQ(found.size(), complete + 1);
                EXPECT_EQ(found[complete].offset, members[complete].offset);
                EXPECT_EQ(found[complete].size, kUnknown);
                EXPECT_LT(found[complete].offset + found[complete].compressedSize, cut);
            }
        }
    }
}

} // namespace

namespace {

// A sparse archive whose second member and directory lie above 4 GiB, the directory's
// records holding only the low 32 bits of the offsets. False when the file system cannot
// hold such a file.
bool WriteSparseArchive(const std::string& path, const std::string& secondLocalName) {
    const uint64_t second = (uint64_t{1} << 32) + 100;
    const std::string first = Plain("a.txt", "A");
    const std::string member = LocalHeader(secondLocalName, 0, 0, Crc("BB"), 2, 2) + "BB";
    const uint64_t directory = second + member.size();
    const std::string records = CentralRecord("a.txt", 0, 0, Crc("A"), 1, 1, 0) +
                                CentralRecord("b.txt", 0, 0, Crc("BB"), 2, 2, static_cast<uint32_t>(second));
    const std::string tail =
        records + EndRecord(2, static_cast<uint32_t>(records.size()), static_cast<uint32_t>(directory));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::pwrite(fd, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size()) &&
                    ::pwrite(fd, member.data(), member.size(), static_cast<off_t>(second)) ==
                        static_cast<ssize_t>(member.size()) &&
                    ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(directory)) ==
                        static_cast<ssize_t>(tail.size());
    ::close(fd);
    return ok;
}

// A stream of length bytes that holds the pieces at their offsets and zeros between, which
// are never stored; it counts the reads.
class HollowStream : public BinaryStream {
public:
    HollowStream(std::map<uint64_t, std::string> pieces, uint64_t length)
        : BinaryStream(pieces.at(0)), mPieces(std::move(pieces)), mLength(length) {}
    uint64_t Length() const override { return mLength; }
    std::string Read(int64_t count) override {
        ++reads;
        const uint64_t position = Position();
        if (count <= 0 || position >= mLength) {
            return {};
        }
        const auto n =
            static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), mLength - position));
        std::string out(n, '\0');
        for (const auto& [offset, bytes] : mPieces) {
            const uint64_t from = std::max(offset, position);
            const uint64_t to = std::min(offset + bytes.size(), position + n);
            for (uint64_t at = from; at < to; ++at) {
                out[static_cast<size_t>(at - position)] = bytes[static_cast<size_t>(at - offset)];
            }
        }
        SetPosition(position + n);
        return out;
    }
    uint64_t reads = 0;

private:
    std::map<uint64_t, std::string> mPieces;
    uint64_t mLength;
};

// A directory 4 TiB into the file whose 2,000 records take turns naming a header in the
// 1,023rd segment and one in the 512th: each is found only by searching from the first
// segment on, about two million reads in all. The search gives up after a bounded number
// of reads, and stops at once when the monitor aborts.
TEST(ArchiveRecovery, HeaderSearchAbove4GiBIsBoundedAndAbortable) {
    constexpr uint64_t kSegment = uint64_t{1} << 32;
    constexpr uint64_t kLength = kSegment * 1024;
    const std::map<std::string, uint64_t> headers = {{"a", 1023 * kSegment + 100},
                                                     {"b", 512 * kSegment + 100}};
    std::map<uint64_t, std::string> pieces = {{0, Plain("first", "A")}};
    for (const auto& [name, offset] : headers) {
        pieces[offset] = LocalHeader(name, 0, 0, Crc("A"), 1, 1) + "A";
    }
    std::string records;
    constexpr int kRecords = 2000;
    for (int i = 0; i < kRecords; ++i) {
        records += CentralRecord(i % 2 == 0 ? "a" : "b", 0, 0, Crc("A"), 1, 1, 100);
    }
    const uint64_t directory = kLength - records.size() - 22;
    pieces[directory] = records + EndRecord(kRecords, static_cast<uint32_t>(records.size()),
                                            static_cast<uint32_t>(directory));
    for (const bool abortAtOnce : {false, true}) {
        SCOPED_TRACE(abortAtOnce ? "monitor aborts" : "no abort");
        auto stream = std::make_shared<HollowStream>(pieces, kLength);
        auto monitor = std::make_shared<RecordingMonitor>();
        monitor->onProgress = [abortAtOnce](const MonitorEvent&, bool& abort) { abort = abortAtOnce; };
        ZipArchive zar;
        zar.SetProgressMonitor(monitor);
        EXPECT_FALSE(zar.Open(stream, false, std::nullopt, false, true));
        EXPECT_EQ(zar.ErrorMessage(),
                  "Archive is > 4 GB in size and not all entries can be located. Try recovery mode.");
        EXPECT_LT(stream->reads, abortAtOnce ? 10000u : 200000u);
        ASSERT_FALSE(monitor->Only(MonitorEvent::Progress).empty());
        EXPECT_EQ(monitor->Only(MonitorEvent::Progress).front().total, static_cast<int64_t>(kLength));
    }
    // The two headers alone are found, wherever the previous one ended.
    records = CentralRecord("a", 0, 0, Crc("A"), 1, 1, 100) + CentralRecord("b", 0, 0, Crc("A"), 1, 1, 100);
    pieces.erase(directory);
    const uint64_t shortDirectory = kLength - records.size() - 22;
    pieces[shortDirectory] =
        records + EndRecord(2, static_cast<uint32_t>(records.size()), static_cast<uint32_t>(shortDirectory));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(std::make_shared<HollowStream>(pieces, kLength), false, std::nullopt, false, true))
        << zar.ErrorMessage();
    EXPECT_EQ(zar.Entry(1)->localHeaderOffset(), headers.at("a"));
    EXPECT_EQ(zar.Entry(2)->localHeaderOffset(), headers.at("b"));
}

TEST(ArchiveRecovery, LocalHeadersAbove4GiBArePlaced) {
    TempDir tmp;
    const std::string path = tmp / "big.zip";
    if (!WriteSparseArchive(path, "b.txt")) {
        GTEST_SKIP() << "no sparse files of 4 GiB here";
    }
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), false)) << zar.ErrorMessage();
    ASSERT_EQ(zar.EntryCount(), 2);
    EXPECT_EQ(zar.Entry(1)->localHeaderOffset(), 0u);
    EXPECT_EQ(zar.Entry(2)->localHeaderOffset(), (uint64_t{1} << 32) + 100);
    EXPECT_EQ(zar.Entry(2)->z_Header().UInt32Value(ZipConfig::LongFileHeader::kLocalHeaderOffsetOffset),
              100u);
    EXPECT_FALSE(zar.IsCorrupted());
    ASSERT_TRUE(zar.Close());

    // A local header whose name differs from its record's is nowhere to be found.
    ASSERT_TRUE(WriteSparseArchive(path, "B.txt"));
    EXPECT_FALSE(zar.Open(FolderItem::Make(path), false));
    EXPECT_EQ(zar.ErrorMessage(),
              "Archive is > 4 GB in size and not all entries can be located. Try recovery mode.");
}

} // namespace
