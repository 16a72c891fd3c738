#pragma once

// Checks an archive the engine wrote with the real peers: Info-ZIP `unzip -t`, `7zz t`,
// `bsdtar -tf` (from the file, and streaming from standard input, which trusts the local
// headers alone) and Python's zipfile (`testzip()` with names read through code page 932),
// plus a byte walk of the local headers, data descriptors and end record against the
// central directory.
//
// Use SKIP_WITHOUT_ZIP_PEERS() first in a test, then EXPECT_ZIP_PEERS_ACCEPT(path, entries)
// with the entries the archive must hold, in archive order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ZipPeerEntry {
    ZipPeerEntry(std::string entryName, std::optional<std::string> bytes = std::nullopt,
                 std::optional<uint32_t> mode = std::nullopt, std::optional<uint32_t> dos = std::nullopt,
                 std::optional<std::array<int, 6>> when = std::nullopt,
                 std::optional<int> compression = std::nullopt)
        : name(std::move(entryName)), content(std::move(bytes)), unixMode(mode), dosAttributes(dos),
          dateTime(when), method(compression) {}

    std::string name;                   // UTF-8, as read through the archive's code page; folders end in "/"
    std::optional<std::string> content; // the member's bytes
    std::optional<uint32_t> unixMode;   // st_mode in the high 16 bits, host system Unix
    std::optional<uint32_t> dosAttributes;      // the low 16 bits of the external attributes
    std::optional<std::array<int, 6>> dateTime; // year, month, day, hour, minute, second (even)
    std::optional<int> method;                  // 0 stored, 8 deflated
    std::optional<std::string> contentFile;     // instead of content: a file holding the bytes
};

struct ZipPeerOptions {
    // Members follow one another without a gap from offset 0 and the directory follows the
    // last one. False for an archive that is allowed dead space (a failed member on a
    // sequential sink); the streaming read is left out then.
    bool contiguous = true;
    // What the archive job writes: no UTF-8 flag, no "__MACOSX/" or "._" entries, no extra
    // fields (no MacBinary, no Mac metadata).
    bool jobSettings = true;
    // Bytes follow the end record that a reader walking the file from its start finds (a
    // directory rewrite stopped before its cut): 7-Zip may warn of data after the end.
    bool bytesAfterEnd = false;
    std::string encoding = "cp932";
};

// The peer tools that are missing, "" when all are installed.
std::string MissingZipPeers();

#define SKIP_WITHOUT_ZIP_PEERS()                                                                             \
    do {                                                                                                     \
        const std::string missingPeers = MissingZipPeers();                                                  \
        if (!missingPeers.empty()) {                                                                         \
            GTEST_SKIP() << "peer tools missing: " << missingPeers;                                          \
        }                                                                                                    \
    } while (false)

// Records a non-fatal failure, naming the peer and quoting its output, for every peer that
// rejects the archive or disagrees with the expected entries.
void ExpectZipPeersAccept(const std::string& zipPath, const std::vector<ZipPeerEntry>& expected,
                          const ZipPeerOptions& options = {});

#define EXPECT_ZIP_PEERS_ACCEPT(...)                                                                         \
    do {                                                                                                     \
        SCOPED_TRACE("peer check");                                                                          \
        ExpectZipPeersAccept(__VA_ARGS__);                                                                   \
    } while (false)
