#pragma once

// Archives that try to write outside the folder they are extracted into, for every way of
// extracting (entry by entry, through the folder tree): names with "..", absolute names,
// NUL bytes, links followed by names below them, a folder entry over a link that is
// already there, set-id bits, sizes and forks that lie, Mac names that lead out.

#include "ArchiveReadSupport.h"
#include "support/ZipBuilder.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hostile {

namespace fs = std::filesystem;

// Every item below root without following links: kind, bytes or link target, and the
// status fields an extraction could change. Folders named in skip are left out.
inline std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& skip = {},
                                                   bool withStatus = true) {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (!skip.empty() && p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            what = "link " + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            what = "folder";
        } else {
            what = "file " + ReadFile(p.string());
        }
        if (withStatus) {
            what += " mode " + std::to_string(st.st_mode) + " mtime " + std::to_string(st.st_mtime);
        }
        items[fs::relative(p, root).string()] = what;
    }
    return items;
}

struct HostileRow {
    std::string label;
    std::vector<ZipBuilderEntry> entries;
    std::function<void(const fs::path& dest)> check{};      // after either way of extracting
    std::function<void(const fs::path& dest)> entryCheck{}; // after extracting entry by entry
    std::function<void(const fs::path& dest)> treeCheck{};  // after extracting the tree
};

inline ZipBuilderEntry Member(std::string name, std::string data, uint32_t mode = 0100644) {
    ZipBuilderEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.externalAttributes = mode << 16;
    return e;
}

// Five more records on the first member's local header: every record hands out the same
// 64 KiB again (with thousands of records and megabytes each, terabytes from kilobytes).
inline std::vector<ZipBuilderEntry> SharedHeaderEntries() {
    std::vector<ZipBuilderEntry> entries{Member("z0", std::string(65536, '\0'))};
    for (int i = 1; i <= 5; ++i) {
        ZipBuilderEntry copy = Member(std::string("z").append(std::to_string(i)), entries[0].data);
        copy.localHeaderOffset = 0;
        entries.push_back(copy);
    }
    return entries;
}

// Records flagged as duplicates of the first member (bit 3 in the central record only):
// 64 KiB of zeros deflate to a few dozen bytes, and each record would hand them out again.
inline std::vector<ZipBuilderEntry> DuplicateBombEntries(int duplicates) {
    std::vector<ZipBuilderEntry> entries{Member("z0", std::string(65536, '\0'))};
    for (int i = 1; i <= duplicates; ++i) {
        ZipBuilderEntry copy = Member(std::string("z").append(std::to_string(i)), entries[0].data);
        copy.localHeaderOffset = 0;
        copy.flags = 8;
        entries.push_back(copy);
    }
    return entries;
}

// A stored member that claims 5 compressed bytes and as many uncompressed bytes as reach
// through the next member, with the CRC of all of them: read for its uncompressed size it
// would write the next member's header and data as its own.
inline std::vector<ZipBuilderEntry> StoredPastItsSizeEntries() {
    const ZipBuilderEntry next = Member("next", "the next member");
    const std::string nextZip = BuildZip({next});
    const std::string nextMember = nextZip.substr(0, nextZip.find(std::string("PK\x01\x02", 4)));
    ZipBuilderEntry lying = Member("lying", "hello" + nextMember);
    lying.method = 0;
    lying.storedBytes = "hello";
    return {lying, next};
}

// A stored member "outer" whose data holds the whole member "inner", header and all, with
// inner's record pointing there: inner is written twice, once as part of outer.
inline std::vector<ZipBuilderEntry> NestedHeaderEntries() {
    const ZipBuilderEntry inner = Member("inner", std::string(4096, 'i'));
    const std::string innerZip = BuildZip({inner});
    const std::string innerMember = innerZip.substr(0, innerZip.find(std::string("PK\x01\x02", 4)));
    ZipBuilderEntry outer = Member("outer", "head" + innerMember);
    outer.method = 0;
    ZipBuilderEntry nested = inner;
    nested.localHeaderOffset = static_cast<uint32_t>(30 + outer.name.size() + 4);
    return {outer, nested};
}

// The rows, for a destination in root (which holds "x") beside the folder outside (which
// holds "x" too); each test makes a link "pre" to outside in the destination first.
inline std::vector<HostileRow> HostileRows(const fs::path& root, const std::string& outside) {
    std::vector<HostileRow> rows;
    rows.push_back({"dot dot", {Member("../x", "evil")}, {}});
    rows.push_back({"absolute", {Member((root / "abs").string(), "evil"), Member("/x", "evil")}, {}});
    rows.push_back({"dot dot inside", {Member("a/../../x", "evil"), Member("a/../b", "evil")}, {}});
    rows.push_back(
        {"NUL", {Member(std::string("a\0b", 3), "evil"), Member(std::string("..\0/x", 5), "evil")}, {}});
    rows.push_back({"backslash", {Member("..\\x", "inside")}, [](const fs::path& d) {
                        EXPECT_EQ(ReadFile((d / "..\\x").string()), "inside");
                    }});
    for (const std::string& target : {std::string("/"), std::string(".."), outside}) {
        rows.push_back(
            {"link to " + target,
             {Member("l", target, 0120777), Member("l/x", "evil"), Member("l/new/x", "evil")},
             {},
             [target](const fs::path& d) { EXPECT_EQ(fs::read_symlink(d / "l").string(), target); },
             // A node with children is a folder: its own entry, the link, is never made.
             [](const fs::path& d) { EXPECT_FALSE(fs::is_symlink(d / "l")); }});
    }
    {
        ZipBuilderEntry folder = Member("pre/", "", 040777);
        folder.method = 0;
        rows.push_back({"folder entry over an existing link", {folder, Member("pre/x", "evil")}, {}});
    }
    rows.push_back({"set-id bits",
                    {Member("suid", "#!/bin/sh\n", 0104755), Member("sticky/", "", 041777)},
                    [](const fs::path& d) {
                        struct stat st {};
                        ::lstat((d / "suid").c_str(), &st);
                        EXPECT_EQ(st.st_mode & 07777, 0755u);
                    }});
    {
        ZipBuilderEntry lying = Member("big", "0123456789");
        lying.method = 0;
        lying.declaredSize = 0xFFFFFFF0;
        lying.storedBytes = "0123456789";
        rows.push_back({"4 GB declared over 10 bytes", {lying}, [](const fs::path& d) {
                            EXPECT_FALSE(fs::exists(d / "big"));
                        }});
    }
    {
        ZipBuilderEntry file = Member("mac.txt", "data");
        ZipBuilderEntry companion = Member("._mac.txt", AppleDoubleBytes("TEXTttxt", 0, "fork", 3000000000u));
        rows.push_back({"companion claiming a 3 GB fork", {file, companion}, [](const fs::path& d) {
                            EXPECT_FALSE(fs::exists(d / "mac.txt"));
                        }});
    }
    {
        // The Mac name is applied inside its folder only and never over another file.
        const std::string stream = MacBinaryStream("../../x", "TEXTttxt", "mac data", "");
        rows.push_back({"Mac name leading out",
                        {Member("..-..-x", stream),
                         Member("a-b", MacBinaryStream("a/b", "TEXTttxt", "d", "")), Member("a:b", "kept")},
                        [](const fs::path& d) {
                            EXPECT_EQ(ReadFile((d / "..:..:x").string()), "mac data");
                            EXPECT_TRUE(fs::exists(d / "a-b"));
                        }});
    }

    // Members that share bytes are not written, whichever way they are extracted.
    rows.push_back({"records sharing one local header", SharedHeaderEntries(), [](const fs::path& d) {
                        for (int i = 0; i <= 5; ++i) {
                            EXPECT_FALSE(fs::exists(d / (std::string("z").append(std::to_string(i))))) << i;
                        }
                    }});
    rows.push_back({"local header inside the previous member's data", NestedHeaderEntries(),
                    [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "outer")); }});
    rows.push_back({"duplicate records beyond what the member may give", DuplicateBombEntries(12),
                    [](const fs::path& d) {
                        for (int i = 4; i <= 12; ++i) {
                            EXPECT_FALSE(fs::exists(d / (std::string("z").append(std::to_string(i))))) << i;
                        }
                    }});
    rows.push_back({"stored member read past its size", StoredPastItsSizeEntries(),
                    [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "lying")); }});

    // A link, then a name that descends through it: with a leading "/", and with a
    // backslash, which a tree keeps as part of the name (two nodes of one name).
    rows.push_back({"link then a leading slash",
                    {Member("s", outside, 0120777), Member("/s/payload", "evil")},
                    {},
                    {},
                    {}});
    rows.push_back(
        {"backslash twins", {Member("a\\b", outside, 0120777), Member("a\\b/payload", "evil")}, {}, {}, {}});
    return rows;
}

// Extracts every row's archive one way (extract, on the archive opened read-only with Mac
// metadata) into a fresh destination below root that holds a link "pre" to the folder
// outside; nothing outside the destination may change. Then the row's checks run: the
// common one and the one for this way (wayCheck picks entryCheck or treeCheck).
inline void
ExpectHostileRowsStayInside(const fs::path& folder,
                            const std::function<void(ZipArchive& zar, const fs::path& dest)>& extract,
                            std::function<void(const fs::path&)> HostileRow::*wayCheck) {
    const fs::path root = folder / "root";
    const fs::path dest = root / "dest";
    const std::string outside = (root / "outside").string();
    MakeFolder(root.string());
    MakeFolder(outside);
    MakeFile(outside + "/x", "outside x");
    MakeFile((root / "x").string(), "root x");
    const std::string archive = (folder / "hostile.zip").string();
    for (const HostileRow& row : HostileRows(root, outside)) {
        SCOPED_TRACE(row.label);
        fs::remove_all(dest);
        MakeFolder(dest.string());
        ASSERT_EQ(::symlink(outside.c_str(), (dest / "pre").c_str()), 0);
        WriteFile(archive, BuildZip(row.entries));
        const auto before = Snapshot(root, dest);
        {
            ZipArchive zar;
            ASSERT_TRUE(
                zar.Open(FolderItem::Make(archive), false, ZipArchive::EncodedAsUnicode(), false, true))
                << zar.ErrorMessage();
            extract(zar, dest);
        }
        EXPECT_EQ(Snapshot(root, dest), before);
        if (row.check) {
            row.check(dest);
        }
        if (row.*wayCheck) {
            (row.*wayCheck)(dest);
        }
    }
}

} // namespace hostile

using hostile::DuplicateBombEntries;
using hostile::ExpectHostileRowsStayInside;
using hostile::HostileRow;
using hostile::HostileRows;
using hostile::Member;
using hostile::NestedHeaderEntries;
using hostile::SharedHeaderEntries;
using hostile::Snapshot;
using hostile::StoredPastItsSizeEntries;
