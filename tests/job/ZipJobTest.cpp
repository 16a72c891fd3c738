// The archive job with the real engine and a scripted user: naming beside the first item,
// the folder chooser, progress, cancel, errors answered "Ignore" or "Stop", a close that
// fails, and the end of the batch.

#include "JobTestSupport.h"
#include "job/BetterProgressBar.h"
#include "platform/Exceptions.h"
#include "shell/LocalizedLookup.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

FolderItemPtr Item(const std::string& path) { return FolderItem::Make(path); }

void MakeDir(const std::string& path) { fs::create_directories(path); }

// Content left out stays nullopt, which the tests use for folder entries; an empty file passes ""
// instead, so the two remain distinct.
ZipPeerEntry Entry(const std::string& name, std::optional<std::string> content = std::nullopt) {
    return ZipPeerEntry(name, std::move(content));
}

// An archive stream that takes every write and fails when it is closed, as a full disk
// does when the last buffered bytes go out.
class FailingCloseStream : public BinaryStream {
public:
    void Close() override {
        // The real close runs first, so the stream is already closed when the caller meets the
        // exception.
        BinaryStream::Close();
        throw IOException("No space left on device", 28);
    }
};

// An empty message leaves the code alone, code 0 adds no suffix, and a negative code keeps its
// sign.
TEST(ZipJob, ErrorTextTable) {
    EXPECT_EQ(ZipThread::ErrorText(5, ""), "Code 5");
    EXPECT_EQ(ZipThread::ErrorText(0, "m"), "m");
    EXPECT_EQ(ZipThread::ErrorText(3, "m"), "m (Code 3)");
    EXPECT_EQ(ZipThread::ErrorText(-38, "Cannot open"), "Cannot open (Code -38)");
}

TEST(ZipJob, ArchiveNameIsTheFirstFreeNumber) {
    struct Case {
        std::vector<std::string> existing;
        std::string expected;
    };
    // The plain name counts as the first, so numbering starts at 2, and the number goes between
    // the item's whole name and ".zip". A trailing "/" in the existing names makes the loop below
    // create a folder instead of a file.
    const std::vector<Case> cases = {
        {{}, "photo.jpg.zip"},
        {{"photo.jpg.zip"}, "photo.jpg 2.zip"},
        {{"photo.jpg.zip", "photo.jpg 2.zip"}, "photo.jpg 3.zip"},
        {{"photo.jpg.zip", "photo.jpg 3.zip"}, "photo.jpg 2.zip"}, // gaps are taken
        {{"photo.jpg.zip/"}, "photo.jpg 2.zip"},                   // a folder takes the name too
    };
    for (const Case& c : cases) {
        TempDir tmp;
        for (const std::string& name : c.existing) {
            if (name.back() == '/') {
                MakeDir(tmp / name);
            } else {
                WriteFile(tmp / name, "x");
            }
        }
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Zip::ArchiveFileFor(Item(tmp.Path().string()), "photo.jpg")->Name(), c.expected);
    }
}

std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// A base too long for the folder's names (255 bytes) keeps as much as fits beside ".zip"
// or " n.zip", cut between characters: 84 Japanese characters are 252 bytes.
TEST(ZipJob, ArchiveNameOfALongBaseIsCutBetweenCharactersToFit) {
    struct Case {
        std::string base;
        int taken; // the first candidates already exist
        std::string expected;
    };
    const std::string x251(251, 'x');
    // ".zip" leaves 251 of the 255 bytes: 83 characters of three bytes take 249, and an 84th would
    // need 252. " 2.zip" leaves 249, which 83 characters fill exactly. " 10.zip" leaves 248, so
    // only 82 characters (246 bytes) fit. The one-byte names show the same limits without
    // rounding: 251 and 249.
    const std::vector<Case> cases = {
        {Repeated("あ", 84), 0, Repeated("あ", 83) + ".zip"},
        {Repeated("あ", 84), 1, Repeated("あ", 83) + " 2.zip"},
        {Repeated("あ", 84), 9, Repeated("あ", 82) + " 10.zip"},
        {x251, 0, x251 + ".zip"},
        {x251 + "y", 0, x251 + ".zip"},
        {x251 + "y", 1, std::string(249, 'x') + " 2.zip"},
        {std::string(300, 'x'), 0, x251 + ".zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir tmp;
        const FolderItemPtr folder = Item(tmp.Path().string());
        // Every round asks for the free name and then takes it, so nine rounds use up ".zip" and "
        // 2.zip" to " 9.zip", and the next answer has to be " 10.zip".
        for (int i = 0; i < c.taken; ++i) {
            WriteFile(Zip::ArchiveFileFor(folder, c.base)->NativePath(), "taken");
        }
        const FolderItemPtr file = Zip::ArchiveFileFor(folder, c.base);
        EXPECT_EQ(file->Name(), c.expected);
        // Both names are put to the real file system. The temporary name adds a prefix and a
        // marker to the archive's name, so for an archive name of 255 bytes it has to be shortened
        // on its own account.
        WriteFile(file->NativePath(), "the folder takes the name");
        WriteFile(Zip::TemporaryFileFor(file)->NativePath(), "and the temporary file's");
    }
}

TEST(ZipJob, ItemWithANameNearTheLimitBecomesAnArchive) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    const std::string name = Repeated("あ", 84);
    WriteFile(tmp / name, "long name");
    JobHarness harness;
    ASSERT_TRUE(harness.CompressAndWait({Item(tmp / name)}));
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(harness.dialogs.empty()) << harness.dialogs.front().explanation;
    EXPECT_EQ(ExitStatus::Get(), ExitStatus::kWritten);
    // The peers' check writes files named after the archive beside it.
    fs::rename(tmp / (Repeated("あ", 83) + ".zip"), tmp / "short.zip");
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "short.zip", {Entry(name, "long name")});
}

// The written archive takes its name only at the end, and never replaces what took the
// name meanwhile.
TEST(ZipJob, FinalNameIsTakenWithoutReplacing) {
    struct Case {
        std::vector<std::string> takenMeanwhile;
        std::string expected;
    };
    // Each case lists the names that get taken between the choice of the name and the renaming.
    // With "doc.txt.zip" and "doc.txt 2.zip" gone, the archive must end up as "doc.txt 3.zip".
    for (const Case& c : {Case{{}, "doc.txt.zip"}, Case{{"doc.txt.zip"}, "doc.txt 2.zip"},
                          Case{{"doc.txt.zip", "doc.txt 2.zip"}, "doc.txt 3.zip"}}) {
        SCOPED_TRACE(c.expected);
        TempDir tmp;
        const FolderItemPtr folder = Item(tmp.Path().string());
        // Not const, because GiveFinalName changes it to the file whose name was really taken. The
        // folder is still empty here, so the first choice is "doc.txt.zip" in every case.
        FolderItemPtr finalFile = Zip::ArchiveFileFor(folder, "doc.txt");
        const FolderItemPtr temporary = Zip::TemporaryFileFor(finalFile);
        // The process number is part of the name, so the expected text has to be built at run
        // time.
        std::string marked = ".doc.txt.zip.brisvane-";
        marked.append(std::to_string(::getpid())).append(".part");
        EXPECT_EQ(temporary->Name(), marked) << "hidden while it is written, and marked as the program's";
        WriteFile(temporary->NativePath(), "archive");
        // Another hidden file with a similar name, which neither the temporary file nor the
        // renaming may touch; its content is checked at the end.
        WriteFile(tmp / "._doc.txt.zip", "the user's own file");
        // This has to come after ArchiveFileFor above. Files made earlier would merely steer the
        // first choice, and the late conflict would not be tested.
        for (const std::string& name : c.takenMeanwhile) {
            WriteFile(tmp / name, "taken");
        }
        std::string error;
        ASSERT_TRUE(Zip::GiveFinalName(temporary, finalFile, "doc.txt", error)) << error;
        EXPECT_EQ(finalFile->Name(), c.expected);
        EXPECT_EQ(ReadFile(tmp / c.expected), "archive");
        // The archive is moved, not copied: nothing stays under the temporary name.
        EXPECT_FALSE(fs::exists(temporary->NativePath()));
        for (const std::string& name : c.takenMeanwhile) {
            EXPECT_EQ(ReadFile(tmp / name), "taken");
        }
        EXPECT_EQ(ReadFile(tmp / "._doc.txt.zip"), "the user's own file");
    }
}

TEST(ZipJob, DroppedFolderBecomesAnArchiveBesideIt) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeDir(tmp / "Docs/sub");
    WriteFile(tmp / "Docs/a.txt", "hello\n");
    WriteFile(tmp / "Docs/empty.txt", "");
    WriteFile(tmp / "Docs/.hidden", "left out");
    // In Shift-JIS the second byte of this character is 0x5C, the code of the backslash, which a
    // careless reader of the name could take for a path separator.
    WriteFile(tmp / "Docs/表.txt", "0x5C inside a folder is fine");
    WriteFile(tmp / "Docs/sub/日本語.txt", "にほんご");
    JobHarness harness;
    ASSERT_TRUE(harness.CompressAndWait({Item(tmp / "Docs")}));
    // The expected list has no "Docs/.hidden": hidden files inside a dropped folder are not
    // archived. The empty file is listed with empty content, so it must not be lost.
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "Docs.zip",
                            {Entry("Docs/"), Entry("Docs/a.txt", "hello\n"), Entry("Docs/empty.txt", ""),
                             Entry("Docs/表.txt", "0x5C inside a folder is fine"), Entry("Docs/sub/"),
                             Entry("Docs/sub/日本語.txt", "にほんご")});
    EXPECT_TRUE(harness.dialogs.empty());
    EXPECT_FALSE(harness.host.processed);
    // The host reports no drop window, so the batch ends with NoWindowLeft. No quit is requested,
    // although the harness switches automatic closing on.
    EXPECT_EQ(harness.host.noWindowLeft, 1);
    EXPECT_EQ(harness.quits, 0);
}

TEST(ZipJob, SeveralItemsGoIntoArchiveInTheFirstItemsFolder) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeDir(tmp / "one");
    MakeDir(tmp / "two/Book");
    MakeDir(tmp / "three");
    WriteFile(tmp / "one/mimetype", "application/epub+zip");
    // With several items the base name is "Archive" and not the name of an item. Two names are
    // taken in the first item's folder, so the result is "Archive 3.zip" there, wherever the other
    // items lie.
    WriteFile(tmp / "one/Archive.zip", "taken");
    WriteFile(tmp / "one/Archive 2.zip", "taken");
    WriteFile(tmp / "two/Book/mimetype", "nested: compressed like any file");
    WriteFile(tmp / "three/x.txt", "x");
    JobHarness harness;
    ASSERT_TRUE(harness.CompressAndWait(
        {Item(tmp / "one/mimetype"), Item(tmp / "two/Book"), Item(tmp / "three/x.txt")}));
    ZipPeerEntry mimetype = Entry("mimetype", "application/epub+zip");
    // Method 0 is stored and 8 is deflated. Only a mimetype file at the top level of the archive
    // is stored; the one inside Book/ is deflated like other files.
    mimetype.method = 0;
    ZipPeerEntry nested = Entry("Book/mimetype", "nested: compressed like any file");
    nested.method = 8;
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "one/Archive 3.zip",
                            {mimetype, Entry("Book/"), nested, Entry("x.txt", "x")});
    EXPECT_EQ(ReadFile(tmp / "one/Archive.zip"), "taken");
}

TEST(ZipJob, ArchiveIsNeverAddedToItself) {
    // The first item lies inside the folder that comes second, so the archive is written
    // into a folder the walk adds.
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeDir(tmp / "Docs");
    WriteFile(tmp / "Docs/inner.txt", "inner");
    WriteFile(tmp / "Docs/other.txt", PseudoRandomBytes(200000));
    JobHarness harness;
    ASSERT_TRUE(harness.CompressAndWait({Item(tmp / "Docs/inner.txt"), Item(tmp / "Docs")}));
    // The archive's own name is not in the list, nor is that of its temporary file. inner.txt
    // comes twice on purpose, once as a dropped item and once through its folder, under different
    // entry names.
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "Docs/Archive.zip",
                            {Entry("inner.txt", "inner"), Entry("Docs/"), Entry("Docs/inner.txt", "inner"),
                             Entry("Docs/other.txt", PseudoRandomBytes(200000))});
    EXPECT_TRUE(harness.dialogs.empty());
}

TEST(ZipJob, ReportsProgressAgainstTheCountedTotal) {
    TempDir tmp;
    MakeDir(tmp / "Docs");
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        WriteFile(tmp / ("Docs/" + std::string(name)), PseudoRandomBytes(40000));
    }
    JobHarness harness;
    // Reports are numbered from 1, so a gate at 0 never holds the worker. Pacing makes it wait for
    // the event loop at each report, so that the bar and the label show every step.
    WorkerClock clock(0, true);
    harness.host.processed = true;
    Zip::Compress({Item(tmp / "Docs")});
    ZipProgressWin* window = Zip::CurrentJob()->ProgressWindow();
    ASSERT_NE(window, nullptr);
    std::vector<int> values;
    int64_t barMaximum = 0;
    int64_t scale = 0;
    // Connected before WaitForEnd turns the event loop, so the changes applied there are recorded.
    // Maximum and scale are read inside the slot, because the window has closed by the time the
    // wait returns.
    QObject::connect(window->progBar(), &QProgressBar::valueChanged, [&](int value) {
        values.push_back(value);
        barMaximum = window->progBar()->Maximum();
        scale = window->progBar()->Scale();
    });
    struct LabelWatcher : QObject {
        std::vector<QString> seen;
        bool eventFilter(QObject* watched, QEvent* event) override {
            // Looks at the text when the label is painted, so a text that was set but replaced
            // before it was shown does not count. Repaints of the same text are recorded once.
            if (event->type() == QEvent::Paint) {
                const QString text = static_cast<QLabel*>(watched)->text();
                if (!text.isEmpty() && (seen.empty() || seen.back() != text)) {
                    seen.push_back(text);
                }
            }
            // Returning false passes the event on, so the label still paints itself.
            return false;
        }
    } labels;
    window->nameTxt()->installEventFilter(&labels);
    ASSERT_TRUE(harness.WaitForEnd());

    // 120000 bytes: ten bytes a unit.
    EXPECT_EQ(scale, 10);
    // The scale divides the byte total: 120000 / 10 gives a maximum of 12000, and one file of
    // 40000 bytes is worth 4000 units, the bound used below.
    EXPECT_EQ(barMaximum, 12000);
    ASSERT_FALSE(values.empty());
    EXPECT_GT(values.back(), 4000) << "the bar passed the first file";
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_LE(values[i - 1], values[i]);
    }
    EXPECT_LE(values.back(), 12000);
    ASSERT_FALSE(labels.seen.empty());
    // The escaped bytes are the UTF-8 form of the ellipsis. This text must come first, since the
    // total has to be counted before entries can be measured against it.
    EXPECT_EQ(labels.seen.front(), QString::fromUtf8("Counting files\xE2\x80\xA6"));
    for (const char* entry : {"Docs/a.bin", "Docs/b.bin", "Docs/c.bin"}) {
        EXPECT_NE(std::find(labels.seen.begin(), labels.seen.end(), QString::fromLatin1(entry)),
                  labels.seen.end())
            << entry;
    }
}

// Six files of 64 KiB, each with a seed of its own, give the worker enough reports for a test to
// stop it partway with files still to come.
void MakeSixFiles(const TempDir& tmp) {
    MakeDir(tmp / "Docs");
    for (int i = 1; i <= 6; ++i) {
        WriteFile(tmp / ("Docs/f" + std::to_string(i) + ".bin"),
                  PseudoRandomBytes(65536, static_cast<uint32_t>(i)));
    }
}

TEST(ZipJob, CancelLeavesNoArchive) {
    TempDir tmp;
    MakeSixFiles(tmp);
    JobHarness harness;
    // Declared after the harness and therefore destroyed first: if an assertion leaves the test
    // early, the gate opens before the harness shuts the job down, and the worker is not left
    // waiting at it.
    WorkerClock gate(12); // inside the third file
    harness.host.processed = true;
    Zip::Compress({Item(tmp / "Docs")});
    ASSERT_TRUE(gate.WaitUntilReached());
    // The worker is held at its report here, so the click always arrives in the middle of the job
    // and does not depend on timing.
    Zip::CurrentJob()->ProgressWindow()->cancelBut()->click();
    // The worker must be let go before the wait; held at the gate it could not act on the cancel,
    // and WaitForEnd would run into its time limit.
    gate.Release();
    ASSERT_TRUE(harness.WaitForEnd());
    EXPECT_TRUE(harness.dialogs.empty()) << "a cancel shows no error";
    // Neither the archive of the finished entries nor its temporary file.
    EXPECT_EQ(FolderNames(tmp.Path().string()), std::vector<std::string>{"Docs"});
    // The outcome is told apart from a failure by the exit status too, not only by the absence of
    // a dialog.
    EXPECT_EQ(ExitStatus::Get(), ExitStatus::kCancelled);
}

TEST(ZipJob, QuitDuringAJobCancelsItAndQuitsOnceTheWorkerHasEnded) {
    TempDir tmp;
    MakeSixFiles(tmp);
    JobHarness harness;
    WorkerClock gate(7);
    harness.host.processed = true;
    Zip::Compress({Item(tmp / "Docs")});
    ASSERT_TRUE(gate.WaitUntilReached());
    // Returns while the worker is still held at the gate, so the quit has to be put off until the
    // job's end. The counters are checked on both sides of that point.
    Zip::CancelJobAndQuit();
    EXPECT_EQ(harness.quits, 0) << "not while the worker runs";
    gate.Release();
    ASSERT_TRUE(harness.WaitForEnd());
    EXPECT_EQ(harness.quits, 1);
    // The quit takes the place of the usual end of a batch: the host is not told as well that no
    // window is left.
    EXPECT_EQ(harness.host.noWindowLeft, 0);
    EXPECT_EQ(FolderNames(tmp.Path().string()), std::vector<std::string>{"Docs"});
    EXPECT_EQ(ExitStatus::Get(), ExitStatus::kCancelled);
}

// The written archive's temporary file is gone when the archive is to take its name (the
// folder was emptied meanwhile): the job says so in the user's language, with the system's
// reason, and leaves nothing.
TEST(ZipJob, ArchiveThatCannotTakeItsNameIsReportedInTheUsersLanguage) {
    // The expected text takes the reason from strerror, as the system words it, instead of
    // spelling it out.
    const std::string reason = std::strerror(ENOENT);
    for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
             {"en", "The archive could not be given its name: " + reason},
             {"ja", "アーカイブに最終的な名前を付けられませんでした: " + reason}}) {
        SCOPED_TRACE(language);
        LocalizedLookup::SetLanguage(language);
        TempDir tmp;
        MakeSixFiles(tmp);
        JobHarness harness;
        WorkerClock gate(7);
        harness.host.processed = true;
        Zip::Compress({Item(tmp / "Docs")});
        ASSERT_TRUE(gate.WaitUntilReached());
        // The temporary name contains the process number, so it is found by its ending. On POSIX
        // systems an open file can be removed while it is being written: the worker carries on,
        // and the loss shows only when the archive is to be renamed.
        for (const std::string& name : FolderNames(tmp.Path().string())) {
            if (name.ends_with(".part")) {
                fs::remove(tmp / name);
            }
        }
        gate.Release();
        ASSERT_TRUE(harness.WaitForEnd());
        // The harness does not put the language back, so it is done here, ahead of the dialog
        // checks: a failed ASSERT there leaves the test at once, and the language would carry over
        // into later tests.
        LocalizedLookup::SetLanguage("");
        ASSERT_EQ(harness.dialogs.size(), 1u);
        EXPECT_EQ(harness.dialogs[0].explanation, text);
        EXPECT_EQ(ExitStatus::Get(), ExitStatus::kFailed);
        EXPECT_EQ(FolderNames(tmp.Path().string()), std::vector<std::string>{"Docs"});
    }
}

// Docs/a.txt, then Docs/b.txt, which vanishes once the job has started on it, then
// Docs/c.txt: opening b.txt fails for real, and the walk asks what to do.
struct VanishingFileJob {
    // The order of these members matters. They are destroyed in reverse: the clock lets the worker
    // go, the harness then ends the job, and the folder is removed last, when nothing uses it any
    // more.
    TempDir tmp;
    JobHarness harness;
    WorkerClock clock{3}; // a.txt reports twice; the third report is b.txt's first

    VanishingFileJob() {
        MakeDir(tmp / "Docs");
        WriteFile(tmp / "Docs/a.txt", "a");
        WriteFile(tmp / "Docs/b.txt", "b");
        WriteFile(tmp / "Docs/c.txt", "c");
    }
    bool Run() {
        harness.host.processed = true;
        Zip::Compress({Item(tmp / "Docs")});
        // If the third report never comes, the file is left alone and the caller's ASSERT_TRUE
        // fails, instead of the test going on with a job in an unknown state.
        if (!clock.WaitUntilReached()) {
            return false;
        }
        // The worker stands at b.txt's first report, with the file already planned but not yet
        // opened. Removing it earlier would merely leave it out of the walk, and no error would
        // arise.
        fs::remove(tmp / "Docs/b.txt");
        clock.Release();
        return harness.WaitForEnd();
    }
};

TEST(ZipJob, ItemErrorAnsweredIgnoreOrStop) {
    SKIP_WITHOUT_ZIP_PEERS();
    struct Case {
        const char* answer;
        size_t entries; // of Docs/, a.txt, c.txt; 0: no archive
        int status;
    };
    // "Ignore" skips b.txt and keeps the archive with the other three entries, but the status says
    // it is incomplete. "Stop" discards the archive, even though a.txt had gone in without
    // trouble.
    for (const Case c : {Case{"Ignore", 3, ExitStatus::kIncomplete}, Case{"Stop", 0, ExitStatus::kFailed}}) {
        SCOPED_TRACE(c.answer);
        VanishingFileJob job;
        job.harness.answers = {c.answer};
        ASSERT_TRUE(job.Run());
        ASSERT_EQ(job.harness.dialogs.size(), 1u) << "after Stop the failure that follows is not shown again";
        const SeenDialog& dialog = job.harness.dialogs[0];
        EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Ignore", "Stop"}));
        // The engine's own reason, its code, then the item.
        const std::string fileLine = "\n\nFile: " + (job.tmp / "Docs/b.txt");
        // The code's value is left open, and only its form and sign are checked. The line that
        // names the item is compared exactly, at the end of the text.
        EXPECT_NE(dialog.explanation.find("(Code -"), std::string::npos) << dialog.explanation;
        // Without this check a shorter text would make the unsigned subtraction below wrap round,
        // and substr would throw instead of the test reporting a failure.
        ASSERT_GT(dialog.explanation.size(), fileLine.size());
        EXPECT_EQ(dialog.explanation.substr(dialog.explanation.size() - fileLine.size()), fileLine);
        EXPECT_EQ(ExitStatus::Get(), c.status);
        if (c.entries == 0) {
            // "Stop": the job did not make the archive it was asked for, so none is left.
            EXPECT_EQ(FolderNames(job.tmp.Path().string()), std::vector<std::string>{"Docs"});
            continue;
        }
        std::vector<ZipPeerEntry> entries = {Entry("Docs/"), Entry("Docs/a.txt", "a"),
                                             Entry("Docs/c.txt", "c")};
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(c.entries), entries.end());
        EXPECT_ZIP_PEERS_ACCEPT(job.tmp / "Docs.zip", entries);
    }
}

// Opens the archive on a stream whose close fails, with the archive's file made on disk
// as the engine would have made it.
void OpenWithFailingClose(JobHarness& harness) {
    (void)harness;
    // The opener stays installed until the harness's destructor removes it, so a caller needs a
    // live harness. The stream is not tied to the file; the empty file is written so that there is
    // something on disk to be cleaned up after the failed close.
    Zip::SetArchiveOpener([](ZipArchive& archive, const FolderItemPtr& file) {
        WriteFile(file->NativePath(), "");
        return archive.Open(std::make_shared<FailingCloseStream>(), true, ZipArchive::EncodedAsShiftJIS(),
                            false, true);
    });
}

TEST(ZipJob, FailedCloseIsReportedAndLeavesNoArchive) {
    {
        SCOPED_TRACE("alone");
        TempDir tmp;
        WriteFile(tmp / "a.txt", "a");
        JobHarness harness;
        OpenWithFailingClose(harness);
        ASSERT_TRUE(harness.CompressAndWait({Item(tmp / "a.txt")}));
        // Adding the item succeeds, so the failed close is the first error and the only one to
        // report.
        ASSERT_EQ(harness.dialogs.size(), 1u);
        EXPECT_EQ(harness.dialogs[0].explanation, "Closing the archive file failed");
        EXPECT_EQ(harness.dialogs[0].buttons, (std::vector<std::string>{"Stop"}));
        EXPECT_FALSE(fs::exists(tmp / "a.txt.zip")) << "no broken archive under the final name";
    }
    {
        SCOPED_TRACE("after Ignore");
        VanishingFileJob job;
        job.harness.answers = {"Ignore"};
        // Has to be installed before Run, which starts the job and with it the opening of the
        // archive.
        OpenWithFailingClose(job.harness);
        ASSERT_TRUE(job.Run());
        // The first dialog is about the vanished b.txt, the second about the close. An ignored
        // error does not silence later ones, whereas after "Stop" no further dialog comes.
        ASSERT_EQ(job.harness.dialogs.size(), 2u) << "the close failure is news after Ignore";
        EXPECT_EQ(job.harness.dialogs[1].explanation, "Closing the archive file failed");
        EXPECT_EQ(job.harness.dialogs[1].buttons, (std::vector<std::string>{"Stop"}));
        EXPECT_FALSE(fs::exists(job.tmp / "Docs.zip"));
    }
}

// The disk that is to hold the archive fills up: the archive itself is broken, whichever
// item was on its way in, or when its last buffered bytes go out at the close. One report
// names the archive's folder and the system's reason and offers "Stop" alone; nothing is
// left beside the items.
TEST(ZipJob, AFullDiskIsOneFatalReportThatNamesTheFolderAndTheReason) {
    struct Case {
        const char* what;
        size_t disk; // the file system's size
        size_t big;  // the file that does not fit beside itself
        const char* dropped;
        const char* folder; // where the archive is written
        std::string code;   // a walk's failure carries the engine's code
    };
    const size_t MiB = 1024 * 1024;
    // Random bytes hardly shrink, so the archive needs about as much room as the file itself. A 3
    // MiB file on a 4 MiB disk leaves less than 1 MiB, and 600 KiB on 1 MiB leaves at most 424
    // KiB. The code is part of the text only where the walk through a folder fails; a file dropped
    // by itself and the close give none.
    for (const Case& c : {Case{"a file of a folder", 4 * MiB, 3 * MiB, "Docs", "", " (Code -2)"},
                          Case{"a dropped file", 4 * MiB, 3 * MiB, "Docs/big.bin", "Docs", ""},
                          Case{"at the close", MiB, 600 * 1024, "Docs", "", ""}}) {
        SCOPED_TRACE(c.what);
        SmallFileSystem disk(c.disk);
        // Where the small file system cannot be mounted the test is skipped with the reason, since
        // a full disk cannot be produced without it.
        if (!disk.Mounted()) {
            GTEST_SKIP() << disk.Why();
        }
        MakeDir(disk / "Docs");
        WriteFile(disk / "Docs/a.txt", "a");
        WriteFile(disk / "Docs/big.bin", PseudoRandomBytes(c.big));
        WriteFile(disk / "Docs/z.txt", "z");
        JobHarness harness;
        // Taken wherever it is offered; it must not be.
        harness.answers = {"Ignore", "Ignore", "Ignore"};
        ASSERT_TRUE(harness.CompressAndWait({Item(disk / c.dropped)}));
        ASSERT_FALSE(harness.dialogs.empty());
        EXPECT_EQ(harness.dialogs.size(), 1u) << harness.dialogs.back().explanation;
        // An empty folder in the table stands for the root of the disk, where the archive of the
        // dropped folder Docs is written. For Docs/big.bin it is Docs, the folder of that file.
        const std::string folder = *c.folder != '\0' ? disk / c.folder : disk.Path();
        EXPECT_EQ(harness.dialogs[0].explanation,
                  "Writing the archive file failed in " + folder + ": " + std::strerror(ENOSPC) + c.code);
        EXPECT_EQ(harness.dialogs[0].buttons, (std::vector<std::string>{"Stop"}));
        EXPECT_EQ(ExitStatus::Get(), ExitStatus::kFailed);
        // Neither the archive nor its temporary file may stay behind, here or inside Docs, where
        // the second case writes. The user's own files must all still be there.
        EXPECT_EQ(FolderNames(disk.Path()), std::vector<std::string>{"Docs"});
        EXPECT_EQ(FolderNames(disk / "Docs"), (std::vector<std::string>{"a.txt", "big.bin", "z.txt"}));
    }
}

// What the program logs while it lives, by category (the worker logs too).
class LogCapture {
public:
    LogCapture() {
        // Set before the handler is installed, because Handle uses the pointer without testing it
        // and a message can arrive as soon as the handler is in place.
        sCurrent = this;
        mPrevious = qInstallMessageHandler(&LogCapture::Handle);
    }
    ~LogCapture() {
        // The reverse order of the constructor: the earlier handler is put back first, and only
        // then is the pointer cleared.
        qInstallMessageHandler(mPrevious);
        sCurrent = nullptr;
    }
    // The static pointer holds this object's address and the handler is global, so a copy would
    // restore the handler a second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns copies made under the lock, so the caller can go through them while other threads
    // still log. The order of arrival is kept within the category.
    std::vector<std::string> Lines(const std::string& category) {
        const std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> out;
        for (const auto& [lineCategory, text] : mLines) {
            if (lineCategory == category) {
                out.push_back(text);
            }
        }
        return out;
    }

private:
    // Static because Qt takes a plain function pointer, which cannot carry an object; sCurrent
    // leads back to the capture. Qt calls it on the thread that logs, hence the lock around the
    // list.
    static void Handle(QtMsgType /*type*/, const QMessageLogContext& context, const QString& text) {
        LogCapture* current = sCurrent.load();
        const std::lock_guard<std::mutex> lock(current->mMutex);
        // A message may come without a category, and building a std::string from a null pointer is
        // undefined, so it is filed under an empty one.
        current->mLines.emplace_back(context.category ? context.category : "", text.toStdString());
    }

    static inline std::atomic<LogCapture*> sCurrent{nullptr};
    QtMessageHandler mPrevious = nullptr;
    std::mutex mMutex;
    std::vector<std::pair<std::string, std::string>> mLines;
};

TEST(ZipJob, ExceptionOnTheWorkerEndsTheJobWithOneReportThatKeepsItsReason) {
    TempDir tmp;
    WriteFile(tmp / "a.bin", PseudoRandomBytes(50000));
    JobHarness harness;
    LogCapture log;
    // The worker reads this clock for its progress reports, so the exception arises on the
    // worker's thread and is not one of the engine's own. The harness removes the clock at its
    // end.
    ZipThread::SetMicrosecondClock([]() -> int64_t { throw std::logic_error("not from the engine"); });
    ASSERT_TRUE(harness.CompressAndWait({Item(tmp / "a.bin")}));
    ASSERT_EQ(harness.dialogs.size(), 1u);
    // The dialog and the log line below both give the exception's type and its text, so the cause
    // can be found from either.
    EXPECT_EQ(harness.dialogs[0].explanation,
              "An exception occurred: std::logic_error (not from the engine)");
    EXPECT_EQ(harness.host.noWindowLeft, 1);
    EXPECT_EQ(log.Lines("brisvane.job"),
              (std::vector<std::string>{
                  "the archive job ended on an exception: std::logic_error (not from the engine)"}));
}

TEST(ZipJob, UnwritableFolderAsksForAnotherOneAndNumbersAfresh) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeDir(tmp / "locked");
    MakeDir(tmp / "chosen");
    WriteFile(tmp / "locked/doc.txt", "doc");
    // The plain name is taken in the chosen folder but free in the locked one. A number worked out
    // for the first folder would therefore be wrong here, and "doc.txt 2.zip" shows that the name
    // is chosen again.
    WriteFile(tmp / "chosen/doc.txt.zip", "taken");
    JobHarness harness;
    const std::string locked = tmp / "locked";
    // The locked folder cannot take a file: the engine meets a real failure to create one.
    Zip::SetArchiveOpener([locked](ZipArchive& archive, const FolderItemPtr& file) {
        FolderItemPtr target = file;
        // Only a file in the locked folder is sent to a path that does not exist. The second
        // attempt, in the chosen folder, opens normally and lets the job finish.
        if (file && file->Parent()->NativePath() == locked) {
            target = FolderItem::Make(locked + "/no such folder/" + file->Name());
        }
        return archive.Open(target, true, ZipArchive::EncodedAsShiftJIS(), false, true);
    });
    // One folder is enough for one question; a further call of the chooser would get null, as if
    // the user had cancelled.
    harness.chosenFolders = {Item(tmp / "chosen")};
    ASSERT_TRUE(harness.CompressAndWait({Item(tmp / "locked/doc.txt")}));
    ASSERT_EQ(harness.alerts.size(), 1u);
    // The harness joins the alert's text and its informative text with "|", so both are compared
    // at once.
    EXPECT_EQ(harness.alerts[0],
              "A zip file can not be saved in the same folder. Please select another folder.|"
              "Creating the archive file failed");
    EXPECT_EQ(harness.chooserCalls, 1);
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "chosen/doc.txt 2.zip", {Entry("doc.txt", "doc")});
}

// The alert says why the folder takes no archive, as the folder answers a new file.
TEST(ZipJob, UnwritableFolderAlertGivesTheReason) {
    JobHarness harness;
    harness.host.processed = true;
    // A folder that takes no new file, not even from root.
    Zip::Compress({Item("/proc/version")});
    ASSERT_EQ(harness.alerts.size(), 1u);
    EXPECT_EQ(harness.alerts[0],
              "A zip file can not be saved in the same folder. Please select another folder.|"
              "Creating the archive file failed: No such file or directory");
    EXPECT_FALSE(harness.host.processed);
}

TEST(ZipJob, CancelledChooserEndsTheBatch) {
    struct Case {
        const char* name;
        bool usedDropWindow;
        bool autoClose;
        int resets;
        int noWindowLeft;
        int quits;
    };
    // Each row ends in exactly one way. Without the drop window the host hears that no window is
    // left, whatever the setting for automatic closing. With it, the setting decides between
    // resetting the window and a request to quit.
    for (const Case c : {Case{"from the command line", false, true, 0, 1, 0},
                         Case{"drop window, auto quit off", true, false, 1, 0, 0},
                         Case{"drop window, auto quit on", true, true, 0, 0, 1}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        WriteFile(tmp / "doc.txt", "doc");
        JobHarness harness;
        harness.host.used = c.usedDropWindow;
        // Set after the harness has been built, because its constructor switches automatic closing
        // on.
        Preferences::pAutoClose = c.autoClose;
        // Opening on a null file makes every attempt fail, wherever the archive is to go, so the
        // job has to turn to the chooser, which has no folder to give.
        Zip::SetArchiveOpener(
            [](ZipArchive& archive, const FolderItemPtr&) { return archive.Open(nullptr, true); });
        harness.host.processed = true;
        Zip::Compress({Item(tmp / "doc.txt")});
        // Checked straight after Compress, without an event loop turn: a cancelled chooser ends
        // the batch before a job is running.
        EXPECT_FALSE(Zip::JobRunning());
        EXPECT_EQ(harness.chooserCalls, 1);
        EXPECT_FALSE(harness.host.processed) << "the program takes new items again";
        EXPECT_EQ(harness.host.resets, c.resets);
        EXPECT_EQ(harness.host.noWindowLeft, c.noWindowLeft);
        EXPECT_EQ(harness.quits, c.quits);
    }
}

TEST(ZipJob, FirstItemWithoutAFolderAsksForOne) {
    JobHarness harness;
    harness.host.processed = true;
    // The root has no parent folder in which an archive could be put beside it, so the alert and
    // the chooser come up here too.
    Zip::Compress({Item("/")});
    ASSERT_EQ(harness.alerts.size(), 1u);
    EXPECT_EQ(harness.chooserCalls, 1);
    EXPECT_FALSE(harness.host.processed);
}

TEST(ZipJob, JobFromTheDropWindowShowsWithinItAndEndsThere) {
    struct Case {
        bool autoClose;
        int resets;
        int quits;
    };
    // The same two endings as for a cancelled chooser with the drop window in use, this time after
    // a job that wrote its archive: a reset if the program stays, a quit request if it closes by
    // itself.
    for (const Case c : {Case{false, 1, 0}, Case{true, 0, 1}}) {
        SCOPED_TRACE(c.autoClose ? "auto quit" : "stay");
        TempDir tmp;
        WriteFile(tmp / "doc.txt", "doc");
        JobHarness harness;
        QWidget dropWindow;
        dropWindow.show();
        harness.host.used = true;
        harness.host.dropWindow = &dropWindow;
        Preferences::pAutoClose = c.autoClose;
        harness.host.processed = true;
        Zip::Compress({Item(tmp / "doc.txt")});
        // Fetched right after Compress, while the job is still there; the window's parent and
        // modality have to be checked before WaitForEnd lets it close.
        ZipProgressWin* window = Zip::CurrentJob()->ProgressWindow();
        EXPECT_EQ(window->parentWidget(), &dropWindow);
        // Not modal: the drop window's menus (Quit) and its close button stay reachable.
        EXPECT_EQ(window->windowModality(), Qt::NonModal);
        ASSERT_TRUE(harness.WaitForEnd());
        EXPECT_EQ(harness.host.resets, c.resets);
        EXPECT_EQ(harness.quits, c.quits);
        // The drop window is still there when the job ends, so the host must not be told that no
        // window is left.
        EXPECT_EQ(harness.host.noWindowLeft, 0);
        EXPECT_TRUE(fs::exists(tmp / "doc.txt.zip"));
    }
}

} // namespace
