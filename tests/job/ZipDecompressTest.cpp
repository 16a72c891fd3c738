// The archive job's extraction task with the real engine and a scripted user: every entry
// comes out with progress against the archive's compressed bytes, folders get their dates
// last, a cancel ends the task, and a failed entry ends it with one dialog.

#include "JobTestSupport.h"
#include "job/BetterProgressBar.h"
#include "support/CollidingNames.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

#include <QPushButton>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

ZipBuilderEntry Member(std::string name, std::string data) {
    ZipBuilderEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.externalAttributes = (e.name.back() == '/' ? 040755u : 0100644u) << 16;
    if (e.name.back() == '/') {
        e.method = 0;
    }
    return e;
}

int64_t MTime(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtime;
}

// One extraction job on the archive at path into dest; runs until its window has closed.
struct ExtractionJob {
    JobHarness harness;
    std::shared_ptr<ZipThread> job = std::make_shared<ZipThread>();
    bool closed = false;

    void Start(const std::string& path, const std::string& dest,
               const TextEncoding& encoding = ZipArchive::EncodedAsUnicode()) {
        auto zar = std::make_unique<ZipArchive>();
        ASSERT_TRUE(zar->Open(FolderItem::Make(path), false, encoding, false, true));
        job->Decompress(std::move(zar), FolderItem::Make(dest), false);
        ASSERT_NE(job->ProgressWindow(), nullptr);
        job->ProgressWindow()->Closed = [this] { closed = true; };
    }
    bool WaitForEnd() {
        const bool ended = QTest::qWaitFor([this] { return closed; }, kHangGuardMs);
        job->Join();
        return ended;
    }
};

} // namespace

TEST(ZipDecompress, ExtractsEveryEntryWithProgress) {
    TempDir tmp;
    std::vector<ZipBuilderEntry> members = {Member("Docs/", ""), Member("Docs/sub/", "")};
    int64_t compressed = 0;
    for (const char* name : {"Docs/a.bin", "Docs/sub/b.bin", "Docs/c.bin"}) {
        members.push_back(Member(name, PseudoRandomBytes(40000, static_cast<uint32_t>(compressed + 1))));
        compressed += static_cast<int64_t>(RawDeflate(members.back().data).size());
    }
    WriteFile(tmp / "in.zip", BuildZip(members));
    ExtractionJob run;
    WorkerClock clock(0, true); // every report is forwarded and shown
    run.Start(tmp / "in.zip", tmp / "out");
    BetterProgressBar* bar = run.job->ProgressWindow()->progBar();
    std::vector<int> values;
    int64_t maximum = 0;
    int64_t scale = 0;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        values.push_back(value);
        maximum = bar->Maximum();
        scale = bar->Scale();
    });
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.job->Result(), ZipThread::Outcome::Written);
    EXPECT_TRUE(run.harness.dialogs.empty());
    for (size_t i = 2; i < members.size(); ++i) {
        EXPECT_EQ(ReadFile(tmp / ("out/" + members[i].name)), members[i].data) << members[i].name;
    }
    // The folders' dates come last, after their files were written.
    EXPECT_EQ(MTime(tmp / "out/Docs/sub"), MTime(tmp / "out/Docs/sub/b.bin"));
    EXPECT_EQ(MTime(tmp / "out/Docs"), MTime(tmp / "out/Docs/a.bin"));
    ASSERT_FALSE(values.empty());
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_LE(values[i - 1], values[i]);
    }
    ASSERT_GT(scale, 0);
    EXPECT_EQ(maximum, compressed / scale) << "the archive's compressed bytes";
    EXPECT_GT(values.back(), maximum / 3) << "the bar passed the first file";
    EXPECT_LE(values.back(), maximum);
}

// Names with "..", a leading "/" or an empty component land inside the destination, and
// folders keep their dates wherever their entries come in the archive.
TEST(ZipDecompress, SkippedComponentsAndFoldersListedBeforeTheirParents) {
    TempDir tmp;
    std::vector<ZipBuilderEntry> members = {Member("dated/sub/", ""), Member("dated/", ""),
                                            Member("a/../b.txt", "b"), Member("/abs.txt", "abs"),
                                            Member("e//f.txt", "f")};
    members[0].dosDate = members[1].dosDate = (21 << 9) | (2 << 5) | 3; // 2001-02-03
    WriteFile(tmp / "in.zip", BuildZip(members));
    ExtractionJob run;
    run.Start(tmp / "in.zip", tmp / "out");
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.job->Result(), ZipThread::Outcome::Written);
    EXPECT_TRUE(run.harness.dialogs.empty());
    EXPECT_EQ(ReadFile(tmp / "out/a/b.txt"), "b");
    EXPECT_EQ(ReadFile(tmp / "out/abs.txt"), "abs");
    EXPECT_EQ(ReadFile(tmp / "out/e/f.txt"), "f");
    EXPECT_EQ(MTime(tmp / "out/dated"), MTime(tmp / "out/dated/sub"));
    EXPECT_LT(MTime(tmp / "out/dated"), MTime(tmp / "out/abs.txt")) << "dated 2001, not today";
}

TEST(ZipDecompress, CancelEndsTheTask) {
    TempDir tmp;
    std::vector<ZipBuilderEntry> members;
    for (int i = 1; i <= 6; ++i) {
        members.push_back(Member(std::string("f").append(std::to_string(i)).append(".bin"),
                                 PseudoRandomBytes(65536, static_cast<uint32_t>(i))));
    }
    WriteFile(tmp / "in.zip", BuildZip(members));
    ExtractionJob run;
    WorkerClock gate(14); // inside the third file
    run.Start(tmp / "in.zip", tmp / "out");
    ASSERT_TRUE(gate.WaitUntilReached());
    run.job->ProgressWindow()->cancelBut()->click();
    gate.Release();
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.job->Result(), ZipThread::Outcome::Cancelled);
    EXPECT_TRUE(run.harness.dialogs.empty()) << "a cancel shows no error";
    EXPECT_TRUE(fs::exists(tmp / "out/f1.bin"));
    EXPECT_FALSE(fs::exists(tmp / "out/f6.bin"));
    for (const auto& item : fs::directory_iterator(tmp / "out")) {
        const std::string name = item.path().filename().string();
        EXPECT_TRUE(name.size() == 6 && name[0] == 'f') << "nothing half written is left: " << name;
    }
}

// A file that fails ends the task: one dialog, which offers only "Stop" (a scripted
// "Ignore" finds no such button), and nothing after it is written. Folders that fail are
// each passed over: the first is shown, the others still get their dates.
TEST(ZipDecompress, FailuresAreReportedOnce) {
    TempDir tmp;
    ZipBuilderEntry bad = Member("b.txt", "bbb");
    bad.declaredCrc = 1234;
    WriteFile(tmp / "files.zip", BuildZip({Member("a.txt", "a"), bad, Member("c.txt", "c")}));
    for (const char* answer : {"Stop", "Ignore"}) {
        SCOPED_TRACE(answer);
        fs::remove_all(tmp / "out");
        ExtractionJob run;
        run.harness.answers = {answer};
        run.Start(tmp / "files.zip", tmp / "out");
        ASSERT_TRUE(run.WaitForEnd());
        EXPECT_EQ(run.job->Result(), ZipThread::Outcome::Failed);
        ASSERT_EQ(run.harness.dialogs.size(), 1u);
        EXPECT_EQ(run.harness.dialogs[0].buttons, std::vector<std::string>{"Stop"});
        const std::string& text = run.harness.dialogs[0].explanation;
        EXPECT_EQ(text.rfind("Extraction of \"b.txt\" failed: ", 0), 0u) << text;
        EXPECT_EQ(ReadFile(tmp / "out/a.txt"), "a");
        EXPECT_FALSE(fs::exists(tmp / "out/b.txt"));
        EXPECT_FALSE(fs::exists(tmp / "out/c.txt"));
    }

    WriteFile(tmp / "folders.zip",
              BuildZip({Member("d/", ""), Member("e/", ""), Member("f/", ""), Member("f/x.txt", "x")}));
    fs::remove_all(tmp / "out");
    fs::create_directories(tmp / "out");
    WriteFile(tmp / "out/d", "in the way");
    WriteFile(tmp / "out/e", "in the way");
    ExtractionJob run;
    run.Start(tmp / "folders.zip", tmp / "out");
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.job->Result(), ZipThread::Outcome::Failed);
    ASSERT_EQ(run.harness.dialogs.size(), 1u) << "later failures of the job are not shown";
    EXPECT_EQ(run.harness.dialogs[0].explanation.rfind("Extraction of \"e/\" failed: ", 0), 0u)
        << "the last folder entry comes first";
    EXPECT_EQ(MTime(tmp / "out/f"), MTime(tmp / "out/f/x.txt"));
    EXPECT_EQ(ReadFile(tmp / "out/d"), "in the way");
}

// Entries that land on one name: the entries before the first that finds its name taken
// are written, each whole, and that one ends the task with one dialog naming the entry
// that took the name; nothing is written over.
TEST(ZipDecompress, AnEntryWhoseNameIsTakenEndsTheTask) {
    TempDir tmp;
    for (const CollidingShape& shape : CollidingShapes()) {
        SCOPED_TRACE(shape.label);
        WriteFile(tmp / "c.zip", BuildZip(shape.entries));
        fs::remove_all(tmp / "out");
        ExtractionJob run;
        run.Start(tmp / "c.zip", tmp / "out", shape.encoding);
        ASSERT_TRUE(run.WaitForEnd());
        std::set<std::string> landed;
        for (const auto& [path, bytes] : FilesBelow(tmp / "out")) {
            landed.insert(bytes);
        }
        if (shape.files == shape.entries.size()) {
            EXPECT_EQ(run.job->Result(), ZipThread::Outcome::Written);
            EXPECT_TRUE(run.harness.dialogs.empty());
            EXPECT_EQ(landed.size(), shape.files);
            continue;
        }
        EXPECT_EQ(run.job->Result(), ZipThread::Outcome::Failed);
        ASSERT_EQ(run.harness.dialogs.size(), 1u);
        const std::string& text = run.harness.dialogs[0].explanation;
        EXPECT_NE(text.find("\" failed: Another entry of the archive was extracted to this name: "),
                  std::string::npos)
            << text;
        std::set<std::string> before;
        for (size_t i = 0; i < landed.size(); ++i) {
            before.insert(std::string("#").append(std::to_string(i)));
        }
        EXPECT_EQ(landed, before);
        EXPECT_LT(landed.size(), shape.files + 1);
    }
}
