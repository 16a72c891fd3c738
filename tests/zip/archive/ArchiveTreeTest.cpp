// The archive as a folder tree: the tree each kind of archive gives (peers' and the
// engine's own), navigation and totals, trees deeper than a worker thread's stack could
// recurse through, storing and extracting round trips checked by the peers, the hostile
// archives through ExtractInto, and names that differ only in letter case on Linux.

#include "ArchiveReadSupport.h"
#include "HostileArchives.h"
#include "platform/Exceptions.h"
#include "support/ZipBuilder.h"
#include "support/ZipPeers.h"
#include "zip/archive/ZipFolderItem.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Node = std::shared_ptr<ZipFolderItem>;

// The tree as lines, depth first in child order: the names from below the root joined by
// "/" ("/" after a folder), then the entry's raw path or "-", then the earlier versions.
std::string Dump(const ZipFolderItem& root) {
    std::ostringstream out;
    // Nodes still to print, each with the path of its parent. An explicit stack keeps the depth of
    // the tree off the call stack.
    std::vector<std::pair<const ZipFolderItem*, std::string>> pending;
    // Pushed last to first, because the back is popped first: of the children a and b, a comes
    // out, its own children go on top, and they are printed before b.
    for (int64_t i = root.Count() - 1; i >= 0; --i) {
        pending.emplace_back(root.Item(i).get(), "");
    }
    while (!pending.empty()) {
        const auto [node, prefix] = pending.back();
        pending.pop_back();
        // The prefix already ends in "/", as only a node with children passes it on. A folder with
        // an empty name adds just another "/", which is how "a//" comes about.
        const std::string path = prefix + node->Name() + (node->Directory() ? "/" : "");
        out << path << " " << (node->Entry() ? node->Entry()->RawPath() : "-");
        for (const auto& previous : node->PreviousVersions()) {
            out << " was " << previous->RawPath();
        }
        out << "\n";
        for (int64_t i = node->Count() - 1; i >= 0; --i) {
            pending.emplace_back(node->Item(i).get(), path);
        }
    }
    return out.str();
}

ZipBuilderEntry File(std::string name, std::string data) {
    ZipBuilderEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    // The upper 16 bits hold the Unix mode: a regular file with 0644.
    e.externalAttributes = 0100644u << 16;
    return e;
}

ZipBuilderEntry Folder(std::string name) {
    ZipBuilderEntry e = File(std::move(name), "");
    // Method 0 stores without compression, which fits an entry that has no data.
    e.method = 0;
    e.externalAttributes = 040755u << 16;
    return e;
}

// Python's zipfile writes each name as given, with the data given.
void PythonZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    // Python warns when a name is written twice, which some cases do on purpose, so warnings are
    // turned off.
    std::string script = "import sys, zipfile, warnings\nwarnings.simplefilter('ignore')\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
    // The empty third argument keeps the place of the script, which is complete only after the
    // loop.
    std::vector<std::string> argv = {"python3", "-c", "", path};
    for (size_t i = 0; i < members.size(); ++i) {
        // After "-c" and the script, Python sees the archive path as sys.argv[1], so member 0 has
        // its name in 2 and its data in 3, member 1 in 4 and 5. Passing them as arguments means
        // that quotes or backslashes in a name need no escaping in the script.
        script += "    z.writestr(sys.argv[" + std::to_string(2 + 2 * i) + "], sys.argv[" +
                  std::to_string(3 + 2 * i) + "])\n";
        argv.push_back(members[i].first);
        argv.push_back(members[i].second);
    }
    argv[2] = script;
    const CommandResult made = RunCommand(argv);
    ASSERT_EQ(made.exitCode, 0) << made.output;
}

// Keeps the archive and its root together. root stays null when the archive did not open, so
// callers assert it before use. Being declared last, root is released before the archive.
struct Opened {
    std::unique_ptr<ZipArchive> zar = std::make_unique<ZipArchive>();
    Node root;
};

Opened OpenTree(const std::string& path, bool writable = false) {
    Opened o;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return one.
    EXPECT_TRUE(o.zar->Open(FolderItem::Make(path), writable, ZipArchive::EncodedAsUnicode(), false, true))
        << o.zar->ErrorMessage();
    if (o.zar->IsOpen()) {
        o.root = o.zar->Tree();
    }
    return o;
}

// Runs body on a thread with a small stack, as a deep recursion would overflow it.
void OnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 1 MiB, well below the 8 MiB that a main thread on Linux usually has.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
    pthread_t thread;
    // pthread_create passes a single void pointer, so the thread gets a heap copy of the body.
    auto* task = new std::function<void()>(body);
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      // The thread owns the copy from here and frees it when the body has
                      // returned.
                      std::unique_ptr<std::function<void()>> own(static_cast<std::function<void()>*>(arg));
                      (*own)();
                      return nullptr;
                  },
                  task),
              0);
    // Waiting here lets the body capture the caller's locals by reference, and makes what it wrote
    // visible to the caller afterwards.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace

// Runs a table of archives through the same steps: make the file, open it, compare the dumped tree
// with the expected lines, test what holds for every root, then run the case's own check if it has
// one.
TEST(ArchiveTree, EachArchiveGivesItsTree) {
    if (!HaveTool("zip") || !HaveTool("python3")) {
        GTEST_SKIP() << "zip or python3 missing";
    }
    TempDir tmp;
    struct Case {
        // More than a name for messages: the comparison of compressed totals below picks the cases
        // it leaves out by parts of this text.
        std::string label;
        std::function<void(const std::string& path)> make;
        std::string tree;
        std::function<void(ZipFolderItem& root)> check;
    };
    const std::vector<Case> cases = {
        {"implicit folders (Info-ZIP without folder entries)",
         [&](const std::string& path) {
             // zip's -D writes no folder entries, so docs and docs/a exist only because the file's
             // path names them. Their lines in the dump end in "-" for no entry.
             fs::create_directories(tmp / "z/docs/a");
             WriteFile(tmp / "z/docs/a/readme.txt", "read me");
             const CommandResult made =
                 RunCommand({"sh", "-c", "cd '" + (tmp / "z") + "' && zip -qrD '" + path + "' docs"});
             ASSERT_EQ(made.exitCode, 0) << made.output;
         },
         "docs/ -\ndocs/a/ -\ndocs/a/readme.txt docs/a/readme.txt\n",
         [](ZipFolderItem& root) {
             // The lookups below also use other letter case, "A" and "README.TXT", and still reach
             // the same nodes. The length 7 is that of "read me". A folder without an entry has no
             // date to give, while the file has one.
             const Node docs = root.Child("docs");
             ASSERT_TRUE(docs);
             EXPECT_TRUE(docs->Directory());
             EXPECT_EQ(docs->RawPath(), "docs");
             EXPECT_EQ(docs->Child("a")->RawPath(), "docs/a");
             EXPECT_EQ(docs->Child("A")->Child("README.TXT")->Length(), 7);
             EXPECT_FALSE(docs->Child("a")->ModificationDate());
             EXPECT_TRUE(docs->Child("a")->Child("readme.txt")->ModificationDate());
         }},
        {"a folder entry is adopted by its node (the engine)",
         [&](const std::string& path) {
             fs::create_directories(tmp / "e/docs");
             MakeFile(tmp / "e/docs/x.txt", "x");
             ZipArchive zar;
             ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
             // The folder's own entry goes in first; its raw path, found through the returned
             // index, is then where the contents are added. That is why x.txt ends up below
             // "docs/".
             const int64_t index = zar.AddItemToRoot(FolderItem::Make(tmp / "e/docs"), kNoMacBinary, true);
             ASSERT_TRUE(zar.AddFolderContents(FolderItem::Make(tmp / "e/docs"), zar.Entry(index)->RawPath(),
                                               kNoMacBinary, ZipArchive::MacAliasHandling::SkipAliases,
                                               false));
             ASSERT_TRUE(zar.Close());
         },
         "docs/ docs/\ndocs/x.txt docs/x.txt\n",
         [](ZipFolderItem& root) {
             EXPECT_EQ(root.Child("docs")->Path(), std::vector<std::string>{"docs"});
             EXPECT_EQ(root.Child("docs")->Length(), 0) << "a folder entry has no length";
         }},
        {"the same path twice (Python)",
         [](const std::string& path) {
             // Both a.txt entries share one node, in the place of the first. The later one becomes
             // its entry, so Length is 4 for "new!", and the 3 bytes of "old" are found under
             // PreviousVersions.
             PythonZip(path, {{"a.txt", "old"}, {"b.txt", "b"}, {"a.txt", "new!"}});
         },
         "a.txt a.txt was a.txt\nb.txt b.txt\n",
         [](ZipFolderItem& root) {
             EXPECT_EQ(root.Child("a.txt")->Length(), 4);
             ASSERT_EQ(root.Child("a.txt")->PreviousVersions().size(), 1u);
             EXPECT_EQ(root.Child("a.txt")->PreviousVersions()[0]->Size(), 3u);
         }},
        {"case twins fall below the first spelling (Python)",
         [](const std::string& path) {
             // docs/b.txt is placed under the node Docs made by the first entry. The node path
             // therefore reads Docs/b.txt, while the entry keeps its raw path docs/b.txt.
             PythonZip(path, {{"Docs/a.txt", "a"}, {"docs/b.txt", "b"}});
         },
         "Docs/ -\nDocs/a.txt Docs/a.txt\nDocs/b.txt docs/b.txt\n", nullptr},
        {"a file and a folder of one name",
         [](const std::string& path) {
             WriteFile(path, BuildZip({File("a", "12345"), File("a/b", "123")}));
         },
         "a/ a\na/b a/b\n",
         [](ZipFolderItem& root) {
             // The node is a folder that carries the file's entry. Length gives that entry's 5
             // bytes, but the totals take in only a/b with its 3, both from the node itself and
             // from the root.
             EXPECT_EQ(root.Child("a")->Length(), 5);
             EXPECT_EQ(root.Child("a")->TotalItemLength(), 3);
             EXPECT_EQ(root.TotalItemLength(), 3);
         }},
        {"a leading slash and a double slash",
         [](const std::string& path) {
             // The text before a leading slash and between two slashes is an empty name, and each
             // one gets a folder node: one below the root holding x, one below a holding b.
             WriteFile(path, BuildZip({File("/x", "x"), File("a//b", "b")}));
         },
         "/ -\n/x /x\na/ -\na// -\na//b a//b\n",
         [](ZipFolderItem& root) {
             ASSERT_TRUE(root.Child(""));
             EXPECT_EQ(root.Child("")->Name(), "");
         }},
        {"backslashes stay in the name: Child never finds it, and each entry makes a node",
         [](const std::string& path) {
             // In the archive this name has a single backslash, which does not split it into
             // folders. As the lookup misses the first node, the second entry cannot join it as a
             // newer version and gets a node of its own, hence Count 2.
             WriteFile(path, BuildZip({File("dir\\a.txt", "1"), File("dir\\a.txt", "2")}));
         },
         "dir\\a.txt dir\\a.txt\ndir\\a.txt dir\\a.txt\n",
         [](ZipFolderItem& root) {
             EXPECT_FALSE(root.HasChild("dir\\a.txt"));
             EXPECT_FALSE(root.HasChild("dir-a.txt"));
             EXPECT_EQ(root.Count(), 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = tmp / "tree.zip";
        // The cases share one path, and zip would add to an archive it finds there.
        fs::remove(path);
        c.make(path);
        Opened o = OpenTree(path);
        ASSERT_TRUE(o.root);
        EXPECT_EQ(Dump(*o.root), c.tree);
        // What every root shows.
        EXPECT_EQ(o.root->Name(), "");
        EXPECT_EQ(o.root->RawPath(), "");
        EXPECT_TRUE(o.root->Path().empty());
        EXPECT_FALSE(o.root->Parent());
        EXPECT_TRUE(o.root->Directory());
        // Valid indexes run from 0 to Count() - 1; just outside either end the answer is null, not
        // an exception.
        EXPECT_FALSE(o.root->Item(-1));
        EXPECT_FALSE(o.root->Item(o.root->Count()));
        // The dump has one line per node below the root, so its line breaks give the expected
        // count. The root does not count itself.
        EXPECT_EQ(o.root->TotalItemCount(),
                  static_cast<int64_t>(std::count(c.tree.begin(), c.tree.end(), '\n')));
        int64_t compressed = 0;
        // Entries are numbered from 1, unlike the children of a node, which start at 0.
        for (int64_t i = 1; i <= o.zar->EntryCount(); ++i) {
            compressed += o.zar->Entry(i)->IsDirectory() ? 0 : o.zar->Entry(i)->CompressedSize();
        }
        // In these two cases an entry has no file node to itself: it is an earlier version, or the
        // file whose node is a folder. The sum over the entries is then not compared with the
        // tree's total.
        if (c.label.find("file and a folder") == std::string::npos &&
            c.label.find("same path") == std::string::npos) {
            EXPECT_EQ(o.root->TotalCompressedBytes(), compressed);
        }
        // o.root still holds the first tree during both calls. A rebuilt root therefore cannot
        // reuse its address, and the check that follows works on a live tree although the archive
        // now has a newer one.
        EXPECT_EQ(o.zar->Tree(), o.root) << "built once";
        EXPECT_NE(o.zar->Tree(true), o.root) << "built again when asked";
        if (c.check) {
            c.check(*o.root);
        }
    }
}

TEST(ArchiveTree, NodesKeptAfterTheArchiveCloses) {
    TempDir tmp;
    WriteFile(tmp / "a.zip", BuildZip({File("a/b/c.txt", "c")}));
    auto zar = std::make_unique<ZipArchive>();
    ASSERT_TRUE(zar->Open(FolderItem::Make(tmp / "a.zip"), false));
    Node b = zar->Tree()->Child("a")->Child("b");
    const Node c = b->Child("c.txt");
    // Gives up the test's own hold on b, so that c is the only node kept from outside once the
    // archive drops its tree.
    b.reset();
    EXPECT_THROW(ZipArchive().Tree(), RuntimeException) << "nothing open";
    // Closing ends the tree, but the archive object lives on until zar.reset(). The node's zar()
    // follows the object: still set after Close, null after the reset, and from then on lookups on
    // the node throw.
    zar->Close();
    EXPECT_FALSE(c->Parent()) << "the nodes above are gone with the tree";
    EXPECT_THROW(c->treeRoot(), NilObjectException);
    EXPECT_EQ(c->RawPath(), "a/b/c.txt") << "a node with an entry keeps its path";
    EXPECT_TRUE(c->zar());
    zar.reset();
    EXPECT_FALSE(c->zar());
    EXPECT_THROW(c->Child("x"), NilObjectException);
    EXPECT_THROW(c->HasChild("x"), NilObjectException);
}

// One name of 65,535 "/" bytes, and 10,000 nested folders: built, counted, extracted,
// deleted and dropped on a thread with a 1 MiB stack.
TEST(ArchiveTree, DeepTreesNeverRecurse) {
    TempDir tmp;
    std::string nested;
    // Each "d/" takes 2 bytes, so the name is 20,000 bytes long before "deep.txt", within the
    // 65,535 that a ZIP name can have.
    for (int i = 0; i < 10000; ++i) {
        nested += "d/";
    }
    // 65,535 is the largest value of the 16-bit name length in a ZIP header. Each slash closes one
    // empty name, which makes as many nested folders as there are bytes.
    WriteFile(tmp / "slashes.zip", BuildZip({Folder(std::string(65535, '/'))}));
    WriteFile(tmp / "nested.zip", BuildZip({File(nested + "deep.txt", "deep"), File("top.txt", "top")}));
    MakeFolder(tmp / "out");
    // A failed ASSERT inside the lambda only returns from the lambda. The flag is set at its end,
    // so the test notices a body that stopped early.
    bool done = false;
    OnSmallStack([&] {
        {
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "slashes.zip"), false));
            const Node root = zar.Tree();
            EXPECT_EQ(root->TotalItemCount(), 65535);
            EXPECT_EQ(root->TotalItemLength(), 0);
            EXPECT_FALSE(root->ExtractInto(FolderItem::Make(tmp / "out"))) << "an empty name is refused";
        }
        {
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "nested.zip"), false));
            const Node root = zar.Tree();
            // 10,000 folders, deep.txt and top.txt make 10,002 nodes; "deep" and "top" make 7
            // bytes.
            EXPECT_EQ(root->TotalItemCount(), 10002);
            EXPECT_EQ(root->TotalItemLength(), 7);
            EXPECT_GT(root->TotalCompressedBytes(), 0);
            std::vector<std::string> path(10000, "d");
            path.emplace_back("deep.txt");
            // The second argument is the index of the last name in path, here 10,000 for 10,001
            // names.
            ASSERT_TRUE(root->findItem(path, static_cast<int64_t>(path.size()) - 1, false));
            EXPECT_TRUE(root->ExtractInto(FolderItem::Make(tmp / "out"))) << root->LastErrorMessage();
        }
        {
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "nested.zip"), true));
            // Taking out the topmost "d" has to remove the entry 10,000 levels below it; top.txt
            // is what remains.
            EXPECT_TRUE(zar.Tree()->DeleteChild("d"));
            EXPECT_EQ(zar.AllEntriesAsRawPaths(), std::vector<std::string>{"top.txt"});
        }
        done = true;
    });
    ASSERT_TRUE(done);
    // Down the extracted folders by handle: the path is longer than the system takes.
    int dir = ::open((tmp / "out").c_str(), O_RDONLY | O_DIRECTORY);
    // Each step opens one name relative to the folder before it and closes that folder, so no more
    // than two handles are open at once. A missing level gives -1, which ends the loop and fails
    // the assertion after it.
    for (int i = 0; i < 10000 && dir >= 0; ++i) {
        const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        ::close(dir);
        dir = next;
    }
    ASSERT_GE(dir, 0);
    const int file = ::openat(dir, "deep.txt", O_RDONLY);
    ::close(dir);
    ASSERT_GE(file, 0);
    // Zeroed and longer than the 4 bytes expected, so the text read is still terminated when it is
    // made into a string.
    char bytes[8] = {};
    EXPECT_EQ(::read(file, bytes, sizeof bytes), 4);
    ::close(file);
    EXPECT_EQ(std::string(bytes), "deep");
    EXPECT_EQ(ReadFile(tmp / "out/top.txt"), "top");
    // Deeper than std::filesystem removes.
    EXPECT_EQ(RunCommand({"rm", "-rf", tmp / "out"}).exitCode, 0);
}

TEST(ArchiveTree, HostileArchivesChangeNothingOutsideTheDestination) {
    TempDir tmp;
    ExpectHostileRowsStayInside(
        tmp.Path(),
        [](ZipArchive& zar, const fs::path& dest) {
            // The result is dropped: whether the extraction reports success or refusal is not
            // judged in this call.
            zar.Tree()->ExtractInto(FolderItem::Make(dest.string()));
        },
        &HostileRow::treeCheck);
}

// Linux keeps "Makefile" and "makefile" apart: both come out, each with its own bytes,
// although the tree holds them as one node; so do case twins of folders, each entry in the
// folder its own name spells. An earlier entry of the very same name is not written and
// says so.
TEST(ArchiveTree, CaseTwinsBothExtractOnLinux) {
    TempDir tmp;
    // Two pairs of names differ in letter case only, Makefile with makefile and the three
    // spellings of src, and src/Makefile appears twice in the very same spelling. The first kind
    // must give separate files, the second only the newest.
    WriteFile(tmp / "twins.zip",
              BuildZip({File("Makefile", "upper"), File("src/Makefile", "first"), File("makefile", "lower"),
                        File("src/Makefile", "second"), File("Src/b.c", "b"), Folder("SRC/")}));
    Opened o = OpenTree(tmp / "twins.zip");
    ASSERT_TRUE(o.root);
    // A node shows the name of the first spelling but carries the newest entry: Makefile holds the
    // entry makefile, and src, made by the path of src/Makefile, later takes on the entry SRC/.
    EXPECT_EQ(Dump(*o.root),
              "Makefile makefile was Makefile\nsrc/ SRC/\nsrc/Makefile src/Makefile was src/Makefile\n"
              "src/b.c Src/b.c\n");
    // False although files are written: the first src/Makefile loses its place to the second, and
    // an entry left unwritten counts as a failure.
    EXPECT_FALSE(o.root->ExtractInto(FolderItem::Make(tmp / "out")));
    EXPECT_EQ(ReadFile(tmp / "out/Makefile"), "upper");
    EXPECT_EQ(ReadFile(tmp / "out/makefile"), "lower");
    EXPECT_EQ(ReadFile(tmp / "out/src/Makefile"), "second") << "the same spelling: the newest";
    EXPECT_EQ(o.root->Child("src")->Child("Makefile")->LastErrorMessage(),
              "\"src/Makefile\" is not extracted: a later entry of the archive goes to the same name: "
              "src/Makefile");
    EXPECT_EQ(ReadFile(tmp / "out/Src/b.c"), "b");
    // b.c belongs to Src by its entry's own name. A copy under src would mean that the path was
    // taken from the node instead.
    EXPECT_FALSE(fs::exists(tmp / "out/src/b.c"));
    EXPECT_TRUE(fs::is_directory(tmp / "out/SRC"));
    // A file node on its own: the spellings go beside the destination.
    MakeFolder(tmp / "one");
    // A third spelling, found because lookups ignore letter case. The node holds both entries, so
    // both files are written into the folder that would have held "whatever".
    ASSERT_TRUE(o.root->Child("MAKEFILE")->ExtractInto(FolderItem::Make(tmp / "one/whatever")));
    EXPECT_EQ(ReadFile(tmp / "one/Makefile"), "upper");
    EXPECT_EQ(ReadFile(tmp / "one/makefile"), "lower");
}

TEST(ArchiveTree, ExtractionFailuresAndStrings) {
    TempDir tmp;
    WriteFile(tmp / "a.zip", BuildZip({File("a/b/c.txt", "ccc"), File("a/d.txt", "d"), Folder("e/")}));
    Opened o = OpenTree(tmp / "a.zip");
    ASSERT_TRUE(o.root);
    const Node b = o.root->Child("a")->Child("b");
    // A value that no extraction here gives, to show that a refused call leaves the caller's
    // string alone.
    std::string data = "unchanged";
    EXPECT_FALSE(b->ExtractToString(data));
    EXPECT_EQ(b->LastErrorMessage(), "can only extract files into strings, not dirs: a/b");
    EXPECT_EQ(data, "unchanged");
    EXPECT_FALSE(o.root->ExtractToString(data));
    // The message ends in the node's raw path, which is empty for the root.
    EXPECT_EQ(o.root->LastErrorMessage(), "can only extract files into strings, not dirs: ");
    ASSERT_TRUE(b->Child("c.txt")->ExtractToString(data));
    EXPECT_EQ(data, "ccc");
    EXPECT_TRUE(b->Child("c.txt")->LastErrorMessage().empty());

    WriteFile(tmp / "file", "a file");
    EXPECT_FALSE(o.root->ExtractInto(FolderItem::Make(tmp / "file")));
    EXPECT_EQ(o.root->LastErrorMessage(),
              "destination exists but is not a folder as required: " + (tmp / "file"));
    EXPECT_EQ(ReadFile(tmp / "file"), "a file");
    // A null destination is a caller's error and throws, whereas a destination of the wrong kind
    // returns false with a message.
    EXPECT_THROW(o.root->ExtractInto(nullptr), NilObjectException);

    // A file where a folder of the tree goes: the reason is on the folder's node.
    MakeFolder(tmp / "out");
    WriteFile(tmp / "out/e", "in the way");
    // The folder e comes after a in the archive, so a/b/c.txt is already written when the file
    // named e gets in the way. The failure does not undo it, and the existing file is not replaced
    // by a folder.
    EXPECT_FALSE(o.root->ExtractInto(FolderItem::Make(tmp / "out")));
    EXPECT_EQ(o.root->Child("e")->LastErrorMessage(),
              "destination exists but is not a folder as required: " + (tmp / "out/e"));
    EXPECT_EQ(ReadFile(tmp / "out/a/b/c.txt"), "ccc") << "the children before it were written";

    // A file node goes to the destination item itself; a folder node makes a missing one.
    ASSERT_TRUE(b->Child("c.txt")->ExtractInto(FolderItem::Make(tmp / "single.txt")));
    EXPECT_EQ(ReadFile(tmp / "single.txt"), "ccc");
    ASSERT_TRUE(o.root->Child("a")->ExtractInto(FolderItem::Make(tmp / "new")));
    EXPECT_EQ(ReadFile(tmp / "new/b/c.txt"), "ccc");
    EXPECT_EQ(ReadFile(tmp / "new/d.txt"), "d");

    // Entries the tree cannot write are failures with their reason, never left out: a file
    // beside a folder of its name (either order), a name whose node cannot be made. The
    // entries beside them are still written.
    struct Case {
        const char* label;
        std::vector<ZipBuilderEntry> entries;
        // Path of the node that must carry the message, with names joined by "/". Empty means the
        // folder with an empty name, not the root.
        std::string node;
        std::string message;
        std::vector<std::string> written = {};
    };
    // The start that two messages share; what follows is the node's path below the destination and
    // the entry's raw name in brackets. For "/abs.txt" that path is empty, so the destination's
    // slash is followed directly by the space and the bracket.
    const std::string unsafe =
        "The name cannot be used safely in the destination folder: " + (tmp / "bad") + "/";
    const std::vector<Case> cases = {
        {"file, then folder",
         {File("same", "file"), Folder("same/")},
         "same",
         "\"same\" is not extracted: the archive also holds a folder of that name"},
        {"folder, then file",
         {Folder("same/"), File("same/in.txt", "in"), File("same", "file"), File("next.txt", "next")},
         "same",
         "\"same\" is not extracted: the archive also holds a folder of that name",
         {"same/in.txt", "next.txt"}},
        {"absolute name", {File("/abs.txt", "abs")}, "", unsafe + " (\"/abs.txt\")"},
        {"dot dot", {File("a/../b.txt", "b")}, "a/..", unsafe + "a/.. (\"a/../b.txt\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(tmp / "bad.zip", BuildZip(c.entries));
        // Each case starts without a destination, so a file found later was written by this case.
        fs::remove_all(tmp / "bad");
        Opened bad = OpenTree(tmp / "bad.zip");
        ASSERT_TRUE(bad.root);
        EXPECT_FALSE(bad.root->ExtractInto(FolderItem::Make(tmp / "bad")));
        Node node = bad.root;
        std::string rest = c.node;
        // Takes one name per pass and runs at least once. For "a/.." the first pass looks up "a"
        // and leaves "..", the second finds no slash, looks up ".." and ends. An empty path makes
        // one pass, which looks up the child named "".
        for (size_t slash = 0; slash != std::string::npos;) {
            slash = rest.find('/');
            node = node->Child(rest.substr(0, slash));
            ASSERT_TRUE(node) << rest;
            rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        }
        EXPECT_EQ(node->LastErrorMessage(), c.message);
        // What the refused entry must not have kept from being written.
        for (const std::string& path : c.written) {
            EXPECT_TRUE(fs::is_regular_file(tmp / ("bad/" + path))) << path;
        }
    }
}

namespace {

// Folder entries are given without content, files with the bytes a peer must read back.
ZipPeerEntry Peer(const std::string& name, std::optional<std::string> content = std::nullopt) {
    return ZipPeerEntry(name, std::move(content));
}

std::vector<std::string> EntryNames(const ZipArchive& zar) { return zar.AllEntriesAsRawPaths(); }

// A new archive with code page 932 names, as the job writes them, and its tree.
Opened NewArchive(const std::string& path) {
    Opened o;
    // Opened writable on a path that has no file yet. EXPECT because the function returns a value,
    // as in OpenTree.
    EXPECT_TRUE(o.zar->Open(FolderItem::Make(path), true, ZipArchive::EncodedAsShiftJIS(), false, true))
        << o.zar->ErrorMessage();
    o.root = o.zar->Tree();
    return o;
}

} // namespace

// Every way of storing, below the root and below a folder, then the archive read back by
// the peers and extracted through the tree.
TEST(ArchiveTree, StoreAndExtractRoundTrip) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeFile(tmp / "note.txt", "a note");
    MakeFolder(tmp / "Photos");
    MakeFile(tmp / "Photos/x.jpg", PseudoRandomBytes(5000, 2));
    MakeFolder(tmp / "Photos/sub");
    MakeFile(tmp / "Photos/sub/y.txt", "y");
    MakeFolder(tmp / "Empty");
    MakeFolder(tmp / "loose");
    MakeFile(tmp / "loose/l.txt", "loose");
    {
        Opened o = NewArchive(tmp / "out.zip");
        const Node docs = o.root->CreateEmptyFolder("Docs");
        ASSERT_TRUE(docs) << o.root->LastErrorMessage();
        EXPECT_TRUE(docs->Directory());
        const Node inner = docs->CreateEmptyFolder("inner");
        ASSERT_TRUE(inner);
        // A slash would split the name into folders, so it is stored as "a-b". No date is given
        // either, and the entry then gets the current one.
        const Node ab = docs->StoreStringAsFile("from memory", "a/b", std::nullopt, true);
        ASSERT_TRUE(ab) << docs->LastErrorMessage();
        EXPECT_EQ(ab->Name(), "a-b");
        EXPECT_EQ(ab->Entry()->RawPath(), "Docs/a-b");
        ASSERT_TRUE(ab->ModificationDate());
        // The margin covers a slow run and the two-second steps of MS-DOS dates.
        EXPECT_LE(std::abs(ab->ModificationDate()->UnixTime() - Date().UnixTime()), 120) << "now";
        // With an empty name the file keeps its own, note.txt.
        const Node note = inner->StoreFile(FolderItem::Make(tmp / "note.txt"), "", kNoMacBinary, true);
        ASSERT_TRUE(note) << inner->LastErrorMessage();
        EXPECT_EQ(note->Entry()->RawPath(), "Docs/inner/note.txt");
        // StoreFolderItem stores the folder itself with what is below it, so Photos becomes a
        // child of the root. StoreFolderContents, used for loose further down, puts only the
        // contents there: l.txt lands directly below the root.
        ASSERT_TRUE(o.root->StoreFolderItem(FolderItem::Make(tmp / "Photos"), false, kNoMacBinary,
                                            ZipArchive::MacAliasHandling::SkipAliases, true))
            << o.root->LastErrorMessage();
        const Node empty = o.root->StoreFolderItem(FolderItem::Make(tmp / "Empty"), false, kNoMacBinary,
                                                   ZipArchive::MacAliasHandling::SkipAliases, true);
        ASSERT_TRUE(empty);
        EXPECT_FALSE(empty->HasChildren());
        ASSERT_TRUE(o.root->StoreFolderContents(FolderItem::Make(tmp / "loose"), false, kNoMacBinary,
                                                ZipArchive::MacAliasHandling::SkipAliases, true));
        // The tree as stored is the tree the entries give.
        const std::string stored = Dump(*o.root);
        EXPECT_EQ(stored, Dump(*o.zar->Tree(true)));
        // Children stand in the order in which their parent got them, and a folder is printed with
        // its contents: note.txt comes before a-b although it was stored after it.
        EXPECT_EQ(stored, "Docs/ Docs/\nDocs/inner/ Docs/inner/\nDocs/inner/note.txt Docs/inner/note.txt\n"
                          "Docs/a-b Docs/a-b\nPhotos/ Photos/\nPhotos/x.jpg Photos/x.jpg\n"
                          "Photos/sub/ Photos/sub/\nPhotos/sub/y.txt Photos/sub/y.txt\nEmpty/ Empty/\n"
                          "l.txt l.txt\n");
        ASSERT_TRUE(o.zar->Close()) << o.zar->ErrorMessage();
    }
    // The peers list the entries in archive order, so here Docs/a-b precedes Docs/inner/note.txt,
    // unlike in the dump above.
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "out.zip",
                            {Peer("Docs/"), Peer("Docs/inner/"), Peer("Docs/a-b", "from memory"),
                             Peer("Docs/inner/note.txt", "a note"), Peer("Photos/"),
                             Peer("Photos/x.jpg", PseudoRandomBytes(5000, 2)), Peer("Photos/sub/"),
                             Peer("Photos/sub/y.txt", "y"), Peer("Empty/"), Peer("l.txt", "loose")});
    Opened back = OpenTree(tmp / "out.zip");
    // The destination x does not exist yet and is made by the extraction. An empty folder must
    // come out as well, since it has an entry of its own.
    ASSERT_TRUE(back.root->ExtractInto(FolderItem::Make(tmp / "x"))) << back.root->LastErrorMessage();
    EXPECT_EQ(ReadFile(tmp / "x/Docs/a-b"), "from memory");
    EXPECT_EQ(ReadFile(tmp / "x/Docs/inner/note.txt"), "a note");
    EXPECT_EQ(ReadFile(tmp / "x/Photos/x.jpg"), PseudoRandomBytes(5000, 2));
    EXPECT_EQ(ReadFile(tmp / "x/Photos/sub/y.txt"), "y");
    EXPECT_TRUE(fs::is_directory(tmp / "x/Empty"));
    EXPECT_EQ(ReadFile(tmp / "x/l.txt"), "loose");
}

// Storing under a name that is taken replaces the child with everything below it and its
// earlier versions; the new node comes last. A store that fails changes nothing.
TEST(ArchiveTree, ReplacingByNameAndFailedStores) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeFolder(tmp / "Docs");
    MakeFile(tmp / "Docs/new.txt", "new");
    MakeFolder(tmp / "Bad");
    MakeFile(tmp / "Bad/a.txt", "a");
    MakeFile(tmp / "Bad/b.txt", "b");
    MakeFile(tmp / "Bad/c.txt", "c");
    {
        Opened o = NewArchive(tmp / "out.zip");
        ASSERT_TRUE(o.root->StoreStringAsFile("one", "a.txt", std::nullopt, true));
        const Node docs = o.root->CreateEmptyFolder("docs");
        ASSERT_TRUE(docs->StoreStringAsFile("old", "old.txt", std::nullopt, true));
        ASSERT_TRUE(docs->StoreStringAsFile("v1", "v.txt", std::nullopt, true));
        ASSERT_TRUE(o.root->StoreStringAsFile("two", "z.txt", std::nullopt, false));
        // a.txt, docs/, docs/old.txt, docs/v.txt and z.txt: the empty folder counts as an entry
        // too.
        ASSERT_EQ(o.zar->EntryCount(), 5);

        // Over a file, letter case ignored: the old entry goes once the new one is written.
        const Node a = o.root->StoreStringAsFile("ONE", "A.TXT", std::nullopt, true);
        ASSERT_TRUE(a);
        // The replacement is a new node at the end, not the old one with a new entry. That is why
        // the replaced a.txt is not listed as an earlier version.
        EXPECT_EQ(o.root->Item(o.root->Count() - 1), a);
        EXPECT_TRUE(a->PreviousVersions().empty());
        // Over a folder with two files below it.
        const Node newDocs = o.root->StoreFolderItem(FolderItem::Make(tmp / "Docs"), false, kNoMacBinary,
                                                     ZipArchive::MacAliasHandling::SkipAliases, true);
        ASSERT_TRUE(newDocs) << o.root->LastErrorMessage();
        // Of the five entries only z.txt is left. a.txt went with the store of A.TXT; docs/ and
        // its two files went with the store of Docs, whose new entries follow at the end.
        EXPECT_EQ(EntryNames(*o.zar), (std::vector<std::string>{"z.txt", "A.TXT", "Docs/", "Docs/new.txt"}));
        EXPECT_EQ(Dump(*o.root), "z.txt z.txt\nA.TXT A.TXT\nDocs/ Docs/\nDocs/new.txt Docs/new.txt\n");

        // Failures leave the entries and the tree as they were: a source that is gone, a
        // folder whose second file vanishes while it is stored (the monitor stops then),
        // an archive that is read-only.
        const std::string before = Dump(*o.root);
        // The name z.txt is taken on purpose: had the old child been removed before the source was
        // read, the failed store would lose it.
        EXPECT_FALSE(o.root->StoreFile(FolderItem::Make(tmp / "missing.txt"), "z.txt", kNoMacBinary, true));
        EXPECT_NE(o.root->LastErrorMessage().find("cannot be read"), std::string::npos)
            << o.root->LastErrorMessage();
        auto monitor = std::make_shared<RecordingMonitor>();
        // The event for b.txt comes after the folder was listed and a.txt was reached, so removing
        // the file now breaks the store halfway, with entries already added that have to be taken
        // back.
        monitor->onStarting = [&](const MonitorEvent& e, bool&) {
            if (e.item == tmp / "Bad/b.txt") {
                fs::remove(tmp / "Bad/b.txt");
            }
        };
        // Without the abort the store could go on past the missing file.
        monitor->onError = [](const MonitorEvent&, bool& abort) { abort = true; };
        o.zar->SetProgressMonitor(monitor);
        EXPECT_FALSE(o.root->StoreFolderItem(FolderItem::Make(tmp / "Bad"), false, kNoMacBinary,
                                             ZipArchive::MacAliasHandling::SkipAliases, true));
        EXPECT_FALSE(o.root->LastErrorMessage().empty());
        // The hook removed the file, so it is put back for the second attempt, where the hook is
        // still set and removes it again. This time the contents go into a folder that already has
        // a child.
        MakeFile(tmp / "Bad/b.txt", "b");
        EXPECT_FALSE(newDocs->StoreFolderContents(FolderItem::Make(tmp / "Bad"), false, kNoMacBinary,
                                                  ZipArchive::MacAliasHandling::SkipAliases, true));
        o.zar->SetProgressMonitor(nullptr);
        EXPECT_EQ(Dump(*o.root), before);
        // The first comparison looks at the nodes that were kept, this one at the entries: an
        // entry left behind by a failed store would show only in a tree built from them.
        EXPECT_EQ(Dump(*o.zar->Tree(true)), before) << "no orphan entries";
        ASSERT_TRUE(o.zar->Close()) << o.zar->ErrorMessage();
    }
    // The replaced entries' bytes stay until the archive is compacted.
    ZipPeerOptions gaps;
    gaps.contiguous = false;
    EXPECT_ZIP_PEERS_ACCEPT(
        tmp / "out.zip",
        {Peer("z.txt", "two"), Peer("A.TXT", "ONE"), Peer("Docs/"), Peer("Docs/new.txt", "new")}, gaps);

    Opened readOnly = OpenTree(tmp / "out.zip");
    // Each store returns null and leaves its reason on the root. The last one aims at the existing
    // z.txt, which must survive, as the checks after the loop confirm.
    for (const auto& store : std::vector<std::function<Node()>>{
             [&] { return readOnly.root->CreateEmptyFolder("f"); },
             [&] {
                 return readOnly.root->StoreFile(FolderItem::Make(tmp / "Docs/new.txt"), "", kNoMacBinary,
                                                 true);
             },
             [&] { return readOnly.root->StoreStringAsFile("x", "s.txt", std::nullopt, true); },
             [&] { return readOnly.root->StoreStringAsFile("x", "z.txt", std::nullopt, true); },
         }) {
        EXPECT_FALSE(store());
        EXPECT_EQ(readOnly.root->LastErrorMessage(), "Archive was opened read-only");
    }
    const Node z = readOnly.root->Child("z.txt");
    EXPECT_FALSE(z->Delete());
    EXPECT_EQ(z->LastErrorMessage(), "Archive was opened read-only");
    // The same node object, so the refused Delete did not take it out and put another in its
    // place.
    EXPECT_EQ(readOnly.root->Child("z.txt"), z);
    EXPECT_EQ(readOnly.zar->EntryCount(), 4);
    EXPECT_THROW(readOnly.root->StoreFile(nullptr, "", kNoMacBinary, true), NilObjectException);
    // Wrong arguments throw instead of setting a message: a null item, a folder where a file is
    // needed, an empty name. That holds on a read-only archive too.
    EXPECT_THROW(readOnly.root->StoreFile(FolderItem::Make(tmp / "Docs"), "", kNoMacBinary, true),
                 RuntimeException);
    EXPECT_THROW(readOnly.root->StoreStringAsFile("x", "", std::nullopt, true), RuntimeException);
    EXPECT_THROW(readOnly.root->StoreFolderContents(nullptr, false, kNoMacBinary,
                                                    ZipArchive::MacAliasHandling::SkipAliases, true),
                 NilObjectException);
}

TEST(ArchiveTree, Deleting) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    WriteFile(tmp / "in.zip", BuildZip({Folder("a/"), File("a/x", "x"), File("a/b/y", "y"), File("a/x", "x2"),
                                        File("keep", "keep"), File("gone", "gone")}));
    {
        Opened o = OpenTree(tmp / "in.zip", true);
        ASSERT_TRUE(o.root);
        // Child names carry no slash, so "A/" finds nothing, while "A" below finds the folder a.
        EXPECT_FALSE(o.root->DeleteChild("A/"));
        EXPECT_EQ(o.root->LastErrorMessage(), "item not found: A/");
        // The folder, its files, its implicit folder and the earlier version of a/x.
        const Node a = o.root->Child("A");
        ASSERT_TRUE(o.root->DeleteChild("A"));
        // Four of the six entries go: a/, both versions of a/x, and a/b/y. Only keep and gone
        // remain, also as the root's two children.
        EXPECT_EQ(o.zar->EntryCount(), 2);
        EXPECT_FALSE(o.root->HasChild("a"));
        EXPECT_EQ(o.root->Count(), 2);
        // A node still held from outside is emptied by the deletion, so it cannot lead to entries
        // that are no longer in the archive.
        EXPECT_FALSE(a->HasChildren());
        EXPECT_FALSE(a->Entry());
        // A node whose entry the archive itself removed already.
        const Node gone = o.root->Child("gone");
        // Removes the entry behind the tree's back, leaving its node in place. Delete must then
        // accept that there is no entry to remove and still take the node out.
        ASSERT_TRUE(o.zar->RemoveEntry(o.zar->IndexOfEntry(gone->Entry().get())));
        EXPECT_TRUE(gone->Delete());
        EXPECT_EQ(Dump(*o.root), "keep keep\n");
        ASSERT_TRUE(o.zar->Close());
    }
    ZipPeerOptions gaps;
    gaps.contiguous = false;
    // This archive was made by BuildZip and opened by OpenTree, not set up by NewArchive.
    gaps.jobSettings = false;
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "in.zip", {Peer("keep", "keep")}, gaps);
    {
        // Deleting the root empties the archive.
        Opened o = OpenTree(tmp / "in.zip", true);
        // The root loses its children but stays usable: the store right after it goes through the
        // same node.
        EXPECT_TRUE(o.root->Delete());
        EXPECT_EQ(o.zar->EntryCount(), 0);
        EXPECT_EQ(o.root->Count(), 0);
        ASSERT_TRUE(o.root->StoreStringAsFile("after", "after.txt", std::nullopt, true));
        ASSERT_TRUE(o.zar->Close());
    }
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "in.zip", {Peer("after.txt", "after")}, gaps);
}
