// Writing with deflate workers: the archive does not depend on their number, entries up to
// 4 MiB are the bytes of a deflate on one thread, and the walk's callbacks (progress,
// errors and their answers, abort) come as they come without workers.

#include "ArchiveTestSupport.h"
#include "streams/ZipSeqOutputStream.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

constexpr auto kSkip = ZipArchive::MacAliasHandling::SkipAliases;

std::string Text(size_t count, int seed) {
    std::string s;
    for (int i = 0; s.size() < count; ++i) {
        s += "entry " + std::to_string(seed) + " line " + std::to_string(i % (seed + 3)) + " of a text\n";
    }
    s.resize(count);
    return s;
}

// A folder as the job meets one: small files, an empty one, a link, a subfolder, and
// optionally a file of exactly 4 MiB and one of 9 MiB and a bit, text and random mixed.
std::string MakeTree(const TempDir& tmp, bool large) {
    const std::string root = tmp / "Tree";
    MakeFolder(root);
    for (int i = 0; i < 30; ++i) {
        MakeFile(root + "/small" + std::to_string(i) + ".txt", Text(static_cast<size_t>(i) * 397, i));
    }
    MakeFile(root + "/empty", "");
    MakeFile(root + "/noise.bin", PseudoRandomBytes(12000));
    MakeLink(root + "/link", "small3.txt");
    MakeFolder(root + "/Sub");
    MakeFile(root + "/Sub/inner.txt", Text(5000, 99));
    // Folders of a few files each, which a look-ahead confined to one folder barely fills.
    for (int f = 1; f <= 4; ++f) {
        const std::string few = root + "/Few" + std::to_string(f);
        MakeFolder(few);
        for (int i = 0; i < 3; ++i) {
            MakeFile(few + "/f" + std::to_string(i) + ".txt",
                     Text(static_cast<size_t>(f * 700 + i * 50), f + i));
        }
    }
    if (large) {
        MakeFile(root + "/exactly4.txt", Text(4 * 1024 * 1024, 7));
        std::string mixed;
        for (int i = 0; mixed.size() < 9 * 1024 * 1024 + 4321; ++i) {
            mixed += Text(60000, i % 11) + PseudoRandomBytes(3000, static_cast<uint32_t>(i));
        }
        mixed.resize(9 * 1024 * 1024 + 4321);
        MakeFile(root + "/large.bin", mixed);
    }
    return root;
}

struct Written {
    std::string bytes;
    bool walked = false;
    std::vector<MonitorEvent> events;
};

// How a tree is written: to a file, or to a sink that only takes bytes in order (with data
// descriptors); added as it is listed, or counted and planned first, as the job does, so
// that the add stores the planned walk.
struct Way {
    bool sequential = false;
    bool planned = false;
};

// The folder's entry and contents, as the job adds them, with threads workers.
Written WriteTree(const std::string& root, const std::string& out, unsigned threads,
                  const std::function<void(RecordingMonitor&)>& script = {}, Way way = {}) {
    Written written;
    auto monitor = std::make_shared<RecordingMonitor>();
    if (script) {
        script(*monitor);
    }
    std::string streamed;
    {
        ZipArchive zar;
        if (way.sequential) {
            auto sink = std::make_shared<ZipSeqOutputStream>();
            sink->OnWrite = [&streamed](std::string_view data, bool&) { streamed.append(data); };
            EXPECT_TRUE(zar.OpenForSequentialWriting(sink, ZipArchive::EncodedAsShiftJIS()));
        } else {
            EXPECT_TRUE(zar.Open(FolderItem::Make(out), true, ZipArchive::EncodedAsShiftJIS(), false, true));
        }
        zar.SetDeflateThreads(threads);
        zar.SetProgressMonitor(monitor);
        const FolderItemPtr folder = FolderItem::Make(root);
        if (way.planned) {
            const ZipArchive::PlannedEntry planned = [](const FolderItemPtr&, const std::string&) {};
            EXPECT_GE(zar.CalcFolderSize(folder, "Tree/", kNoMacBinary, kSkip, false, planned), 0);
        }
        const int64_t index = zar.AddItemToRoot(folder, kNoMacBinary, true);
        EXPECT_EQ(index, 1) << zar.ErrorMessage();
        written.walked =
            zar.AddFolderContents(folder, zar.Entry(index)->RawPath(), kNoMacBinary, kSkip, false);
        EXPECT_TRUE(zar.Close()) << zar.ErrorMessage();
    }
    if (way.sequential) {
        WriteFile(out, streamed);
    }
    written.bytes = ReadFile(out);
    written.events = monitor->events;
    return written;
}

// What the peers must find: every entry the archive lists, with the bytes on disk.
std::vector<ZipPeerEntry> ExpectedEntries(const std::string& archive, const std::string& parent) {
    ZipArchive zar;
    EXPECT_TRUE(zar.Open(FolderItem::Make(archive), false));
    std::vector<ZipPeerEntry> entries;
    for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
        const std::string name = zar.Entry(i)->RawPath();
        const std::string path = parent + "/" + name;
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        if (name.back() == '/') {
            entries.emplace_back(name);
        } else if (S_ISLNK(status.st_mode)) {
            entries.emplace_back(name, "small3.txt");
        } else {
            entries.emplace_back(name, ReadFile(path));
        }
    }
    return entries;
}

} // namespace

TEST(ArchiveDeflatePool, SameArchiveForEveryNumberOfWorkers) {
    SKIP_WITHOUT_ZIP_PEERS();
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "with entries of 4 MiB and more" : "small entries only");
        TempDir tmp;
        const std::string root = MakeTree(tmp, large);
        const Written alone = WriteTree(root, tmp / "0.zip", 0);
        const Written one = WriteTree(root, tmp / "1.zip", 1);
        const Written three = WriteTree(root, tmp / "3.zip", 3);
        // The look-ahead along a planned walk crosses from folder to folder.
        const Written plannedThree = WriteTree(root, tmp / "3p.zip", 3, {}, Way{false, true});
        EXPECT_TRUE(one.walked && three.walked && plannedThree.walked);
        EXPECT_TRUE(one.bytes == three.bytes) << "the archive depends on the number of workers";
        EXPECT_TRUE(plannedThree.bytes == three.bytes) << "the planned walk stored something else";
        if (large) {
            // Only the entry above 4 MiB is cut into blocks, at a small price.
            EXPECT_NE(alone.bytes, one.bytes);
            EXPECT_LT(static_cast<double>(one.bytes.size()), 1.005 * static_cast<double>(alone.bytes.size()));
        } else {
            EXPECT_TRUE(alone.bytes == one.bytes) << "an entry up to 4 MiB changed its bytes";
        }
        EXPECT_ZIP_PEERS_ACCEPT(tmp / "3.zip", ExpectedEntries(tmp / "3.zip", tmp.Path().string()));
    }
}

// Written in order to a sink that cannot seek: the entries deflated ahead and in blocks get
// their sizes in data descriptors, and the archive still does not depend on the workers.
TEST(ArchiveDeflatePool, SequentialSinkGetsTheSameArchiveForEveryNumberOfWorkers) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    const std::string root = MakeTree(tmp, true);
    const Written one = WriteTree(root, tmp / "s1.zip", 1, {}, Way{true, false});
    const Written three = WriteTree(root, tmp / "s3.zip", 3, {}, Way{true, true});
    EXPECT_TRUE(one.walked && three.walked);
    EXPECT_TRUE(one.bytes == three.bytes) << "the archive depends on the number of workers";
    // Every member announces a descriptor (flag bit 3) in its local header.
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "s3.zip"), false));
    ASSERT_GT(zar.EntryCount(), 30);
    for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
        const uint64_t at = zar.Entry(i)->localHeaderOffset();
        EXPECT_EQ(Le(three.bytes, at + 6, 2) & 8u, 8u) << zar.Entry(i)->RawPath();
    }
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "s3.zip", ExpectedEntries(tmp / "s3.zip", tmp.Path().string()));
}

TEST(ArchiveDeflatePool, ProgressComesInEntryOrder) {
    for (const bool planned : {false, true}) {
        SCOPED_TRACE(planned ? "planned walk" : "listed as added");
        TempDir tmp;
        const std::string root = MakeTree(tmp, true);
        const Written written = WriteTree(root, tmp / "p.zip", 4, {}, Way{false, planned});
        ASSERT_TRUE(written.walked);
        std::vector<std::string> finished;
        std::string current;
        int64_t last = -1;
        int largeReports = 0;
        for (const MonitorEvent& e : written.events) {
            if (e.kind != MonitorEvent::Progress) {
                continue;
            }
            if (e.item != current) {
                EXPECT_EQ(e.done, 0) << e.item << " starts part-way";
                EXPECT_TRUE(current.empty() || last == -1) << current << " left unfinished for " << e.item;
                current = e.item;
            } else {
                EXPECT_GT(e.done, last) << e.item << " went back";
            }
            last = e.done;
            largeReports += e.item == "Tree/large.bin" ? 1 : 0;
            if (e.done == e.total) {
                EXPECT_EQ(std::count(finished.begin(), finished.end(), e.item), 0) << e.item << " twice";
                finished.push_back(e.item);
                last = -1;
            }
        }
        // A block at a time: the large entry keeps reporting while it is written.
        EXPECT_GE(largeReports, 5);
        // Every entry with bytes: 29 small files (small0 is empty), the noise, the link, the
        // inner file, the two large ones and the twelve in the small folders.
        EXPECT_EQ(finished.size(), 46u);
    }
}

TEST(ArchiveDeflatePool, AbortInsideALargeEntryEndsTheWalk) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    const std::string root = MakeTree(tmp, true);
    const Written written = WriteTree(root, tmp / "a.zip", 3, [](RecordingMonitor& monitor) {
        monitor.onProgress = [](const MonitorEvent& e, bool& abort) {
            abort = e.item == "Tree/large.bin" && e.done >= 2 * 1024 * 1024;
        };
        // As the job answers once the user has cancelled.
        monitor.onError = [](const MonitorEvent&, bool& abort) { abort = true; };
    });
    EXPECT_FALSE(written.walked);
    int64_t lastDone = 0;
    for (const MonitorEvent& e : written.events) {
        if (e.kind == MonitorEvent::Progress && e.item == "Tree/large.bin") {
            lastDone = e.done;
        }
    }
    EXPECT_LT(lastDone, 4 * 1024 * 1024) << "blocks went on after the abort";
    const std::vector<ZipPeerEntry> entries = ExpectedEntries(tmp / "a.zip", tmp.Path().string());
    for (const ZipPeerEntry& entry : entries) {
        EXPECT_NE(entry.name, "Tree/large.bin");
    }
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "a.zip", entries);
}

TEST(ArchiveDeflatePool, ErrorsAndAnswersAsWithoutWorkers) {
    struct Case {
        const char* answer;
        bool walked;
    };
    for (const Case& c : {Case{"Ignore", true}, Case{"Stop", false}}) {
        for (const bool planned : {false, true}) {
            SCOPED_TRACE(std::string(c.answer) + (planned ? ", planned walk" : ", listed as added"));
            std::vector<std::vector<std::string>> runs;
            for (const unsigned threads : {0u, 3u}) {
                TempDir tmp;
                const std::string root = MakeTree(tmp, false);
                const Written written = WriteTree(
                    root, tmp / "e.zip", threads,
                    [&](RecordingMonitor& monitor) {
                        // A later file of the walk disappears once the first is on its way, before
                        // anything could have looked ahead at it.
                        monitor.onStarting = [&monitor, root](const MonitorEvent& e, bool&) {
                            if (monitor.Only(MonitorEvent::Starting).size() == 1) {
                                const std::string victim =
                                    root + (e.item == root + "/small5.txt" ? "/small6.txt" : "/small5.txt");
                                ::unlink(victim.c_str());
                            }
                        };
                        monitor.onError = [&c](const MonitorEvent&, bool& abort) {
                            abort = std::string(c.answer) == "Stop";
                        };
                    },
                    Way{false, planned});
                EXPECT_EQ(written.walked, c.walked);
                // The callbacks with the temporary folder taken out, to compare the two runs.
                std::vector<std::string> seen;
                const auto untmp = [&tmp](std::string text) {
                    for (size_t at; (at = text.find(tmp.Path().string())) != std::string::npos;) {
                        text.erase(at, tmp.Path().string().size());
                    }
                    return text;
                };
                for (const MonitorEvent& e : written.events) {
                    seen.push_back(std::to_string(e.kind) + " " + untmp(e.item) + " " +
                                   std::to_string(e.code) + " " + untmp(e.message) + " " +
                                   std::to_string(e.done) + "/" + std::to_string(e.total));
                }
                runs.push_back(seen);
            }
            EXPECT_EQ(runs[0], runs[1]);
            EXPECT_EQ(std::count_if(runs[1].begin(), runs[1].end(),
                                    [](const std::string& line) {
                                        return line.rfind("0 /Tree/small", 0) == 0; // the one error
                                    }),
                      1);
        }
    }
}
