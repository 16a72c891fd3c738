#pragma once

// Helpers of the reading tests: an archive's members as Python's zipfile sees them and as
// the engine read them, in one comparable form, and a small builder of hand-made records.

#include "ArchiveTestSupport.h"
#include "support/TestSupport.h"
#include "zip/entry/ZipConfig.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

struct ListedMember {
    std::string name; // stored bytes
    uint32_t size = 0;
    uint32_t compressedSize = 0;
    uint32_t crc = 0;
    int method = 0;
    uint64_t offset = 0;

    bool operator==(const ListedMember&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ListedMember& m) {
    return out << "{" << m.name << " size " << m.size << " csize " << m.compressedSize << " crc " << std::hex
               << m.crc << std::dec << " method " << m.method << " at " << m.offset << "}";
}

// The members in directory order as Python's zipfile reads them; with byOffset, in the
// order of their local headers.
inline std::vector<ListedMember> PythonListing(const std::string& path, bool byOffset = false) {
    static const char* kScript = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        print(raw.hex(), i.file_size, i.compress_size, i.CRC, i.compress_type, i.header_offset)
)PY";
    const CommandResult listed = RunCommand({"python3", "-c", kScript, path});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    std::vector<ListedMember> members;
    std::istringstream lines(listed.output);
    std::string hex;
    ListedMember m;
    while (lines >> hex >> m.size >> m.compressedSize >> m.crc >> m.method >> m.offset) {
        m.name.clear();
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            m.name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        members.push_back(m);
    }
    if (byOffset) {
        std::stable_sort(members.begin(), members.end(),
                         [](const ListedMember& a, const ListedMember& b) { return a.offset < b.offset; });
    }
    return members;
}

inline std::vector<ListedMember> EngineListing(const ZipArchive& zar) {
    std::vector<ListedMember> members;
    for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
        const ZipEntry& e = *zar.Entry(i);
        members.push_back({e.z_origEncodedName().Bytes(), e.Size(), e.CompressedSize(),
                           e.z_Header().UInt32Value(ZipConfig::LongFileHeader::kCrcOffset),
                           static_cast<int>(e.CompressionMethod()), e.localHeaderOffset()});
    }
    return members;
}

// Little-endian bytes of value.
inline std::string LeBytes(uint64_t value, size_t width) {
    std::string out;
    for (size_t i = 0; i < width; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// A local header with its name (no extra field).
inline std::string LocalHeader(const std::string& name, uint16_t flags, uint16_t method, uint32_t crc,
                               uint32_t compressedSize, uint32_t size, uint16_t version = 20) {
    return LeBytes(0x04034B50, 4) + LeBytes(version, 2) + LeBytes(flags, 2) + LeBytes(method, 2) +
           LeBytes(0x7000, 2) + LeBytes(0x58EF, 2) + LeBytes(crc, 4) + LeBytes(compressedSize, 4) +
           LeBytes(size, 4) + LeBytes(name.size(), 2) + LeBytes(0, 2) + name;
}

inline std::string Descriptor(uint32_t crc, uint32_t compressedSize, uint32_t size) {
    return LeBytes(0x08074B50, 4) + LeBytes(crc, 4) + LeBytes(compressedSize, 4) + LeBytes(size, 4);
}

// A central record for a member written with LocalHeader, with its name.
inline std::string CentralRecord(const std::string& name, uint16_t flags, uint16_t method, uint32_t crc,
                                 uint32_t compressedSize, uint32_t size, uint32_t offset,
                                 uint16_t version = 20) {
    return LeBytes(0x02014B50, 4) + LeBytes(0x0314, 2) + LeBytes(version, 2) + LeBytes(flags, 2) +
           LeBytes(method, 2) + LeBytes(0x7000, 2) + LeBytes(0x58EF, 2) + LeBytes(crc, 4) +
           LeBytes(compressedSize, 4) + LeBytes(size, 4) + LeBytes(name.size(), 2) + LeBytes(0, 2) +
           LeBytes(0, 2) + LeBytes(0, 2) + LeBytes(0, 2) + LeBytes(0x81A40000, 4) + LeBytes(offset, 4) + name;
}

inline std::string EndRecord(uint16_t count, uint32_t size, uint32_t offset,
                             const std::string& comment = {}) {
    return LeBytes(0x06054B50, 4) + LeBytes(0, 2) + LeBytes(0, 2) + LeBytes(count, 2) + LeBytes(count, 2) +
           LeBytes(size, 4) + LeBytes(offset, 4) + LeBytes(comment.size(), 2) + comment;
}

inline uint32_t Crc(const std::string& bytes) { return ZipConfig::CRC32(0, bytes); }

// The folder "資料" (Japanese names, a nested folder, an empty file, bytes that deflate
// poorly) below tmp, and the engine's code page 932 archive of it at path.
inline void WriteJapaneseTreeArchive(const TempDir& tmp, const std::string& path) {
    MakeFolder(tmp / "資料");
    MakeFolder(tmp / "資料/下");
    MakeFile(tmp / "資料/表.txt", "表の中身");
    MakeFile(tmp / "資料/下/ソ.bin", PseudoRandomBytes(70000, 3));
    MakeFile(tmp / "資料/下/空", "");
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true, ZipArchive::EncodedAsShiftJIS(), false, true));
        const int64_t root = zar.AddItemToRoot(FolderItem::Make(tmp / "資料"), kNoMacBinary, true);
        ASSERT_EQ(root, 1) << zar.ErrorMessage();
        ASSERT_TRUE(zar.AddFolderContents(FolderItem::Make(tmp / "資料"), zar.Entry(root)->RawPath(),
                                          kNoMacBinary, ZipArchive::MacAliasHandling::SkipAliases, false));
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    }
}

// An archive a peer tool writes at test time.
struct PeerArchive {
    std::string label;
    std::string tool;  // needed on PATH
    std::string shell; // run in the test folder; writes out.zip of the folder "src"
    std::optional<TextEncoding> encoding = std::nullopt;
};

// The peers both ways of reading are checked against, each archiving the folder "src"
// with the tool's own defaults or a common option.
inline std::vector<PeerArchive> PeerArchivesOfSrc() {
    return {
        {"Info-ZIP", "zip", "zip -qr out.zip src"},
        {"Info-ZIP streamed to a pipe", "zip", "zip -qr - src | cat > out.zip"},
        {"Info-ZIP stored", "zip", "zip -qr0 out.zip src"},
        {"Info-ZIP with comment", "zip", "echo 'the comment' | zip -qrz out.zip src"},
        {"7-Zip", "7zz", "7zz a -tzip -bso0 -bsp0 out.zip src"},
        {"bsdtar", "bsdtar", "bsdtar --format zip -cf out.zip src"},
    };
}

// Runs peer's command in tmp, which writes tmp/out.zip afresh; that path. nullopt, with
// the failure recorded, when the tool is missing (the setup installs every peer) or the
// command fails.
inline std::optional<std::string> MakePeerArchive(const TempDir& tmp, const PeerArchive& peer) {
    if (!HaveTool(peer.tool)) {
        ADD_FAILURE() << peer.tool << " missing";
        return std::nullopt;
    }
    const std::string out = tmp / "out.zip";
    std::remove(out.c_str());
    const CommandResult made = RunCommand({"sh", "-c", "cd '" + tmp.Path().string() + "' && " + peer.shell});
    if (made.exitCode != 0) {
        ADD_FAILURE() << made.output;
        return std::nullopt;
    }
    return out;
}

// The folder "src" below tmp that the peers archive: text, an empty file, 300,000 bytes
// that deflate poorly (more than one 256 KiB scan chunk) and a folder.
inline void MakePeerSourceTree(const TempDir& tmp) {
    MakeFolder(tmp / "src");
    MakeFolder(tmp / "src/sub");
    MakeFile(tmp / "src/a.txt", "hello\n");
    MakeFile(tmp / "src/empty", "");
    MakeFile(tmp / "src/sub/big.bin", PseudoRandomBytes(300000, 7));
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "line " + std::to_string(i) + " of a text that deflates well\n";
    }
    MakeFile(tmp / "src/sub/text.txt", text);
}
