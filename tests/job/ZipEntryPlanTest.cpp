// The entries a job plans before it writes: names Windows would take for one path, and
// what the report of them says.

#include "job/ZipEntryPlan.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

FolderItemPtr Item(const std::string& path) { return FolderItem::Make(path); }

// An archive open for a plan to refer to. tmp is declared before zar, so the archive is destroyed
// before the folder it lies in.
struct Fixture {
    TempDir tmp;
    ZipArchive zar;
    Fixture() {
        EXPECT_TRUE(zar.Open(Item(tmp / "a.zip"), true, ZipArchive::EncodedAsShiftJIS(), false, true));
    }
};

TEST(ZipEntryPlan, FindsTwinsOnceAndOnlyTheOuterPair) {
    Fixture f;
    ZipEntryPlan plan(f.zar);
    plan.Add(Item("/x/Docs"), "Docs/");
    plan.Add(Item("/x/Docs/A.txt"), "Docs/A.txt");
    plan.Add(Item("/x/Docs/b.txt"), "Docs/b.txt");
    // Names are compared without regard to case, so this folder is the twin of "Docs/" although
    // its item lies elsewhere on disk: the entry names decide, not the items' paths.
    plan.Add(Item("/y/docs"), "docs/");            // a second dropped folder, other case
    plan.Add(Item("/y/docs/a.txt"), "docs/a.txt"); // inside the twin: not listed again
    plan.Add(Item("/y/docs/new"), "docs/new/");    // no twin at all
    plan.Add(Item("/x/Docs/a.txt"), "Docs/a.txt"); // a twin of its own
    // Entries with a twin are counted as well: seven calls of Add give seven.
    EXPECT_EQ(plan.Count(), 7);
    ASSERT_EQ(plan.Collisions().size(), 2u);
    // A pair holds the items, earlier one first, and pairs come in the order in which they were
    // found.
    EXPECT_EQ(plan.Collisions()[0].first->NativePath(), "/x/Docs");
    EXPECT_EQ(plan.Collisions()[0].second->NativePath(), "/y/docs");
    EXPECT_EQ(plan.Collisions()[1].first->NativePath(), "/x/Docs/A.txt");
    EXPECT_EQ(plan.Collisions()[1].second->NativePath(), "/x/Docs/a.txt");
    EXPECT_EQ(
        plan.CollisionMessage(),
        "Windows would take these names for the same item, and unpacking the archive would overwrite one "
        "with the other. Rename one of each pair:\n\"/x/Docs\" and \"/y/docs\"\n\"/x/Docs/A.txt\" and "
        "\"/x/Docs/a.txt\"");
}

// Windows drops the dots and spaces that end each component of a path.
TEST(ZipEntryPlan, TrailingDotsAndSpacesOfEveryComponentAreDropped) {
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    // Only the end of a component is trimmed, so the inner dot of "re.port" and the leading space
    // of " report" keep those names apart. A component made of dots alone does not vanish either:
    // "a/.../b" is not "a/b".
    const Row rows[] = {
        {"report", "report.", true},
        {"report", "report ", true},
        {"report. .", "REPORT", true},
        {"Docs./a.txt", "Docs/a.txt", true},
        {"Docs /a.txt. ", "docs/A.txt", true},
        {"Docs./", "Docs/", true},
        {"re.port", "report", false},
        {" report", "report", false},
        {"...", "..", false},
        {"a/.../b", "a/b", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " | " + row.b);
        // Each row gets a fresh plan, because "report" comes up in several rows and would
        // otherwise collide with an earlier one.
        Fixture f;
        ZipEntryPlan plan(f.zar);
        plan.Add(Item("/x/1"), row.a);
        plan.Add(Item("/x/2"), row.b);
        EXPECT_EQ(plan.Collisions().size(), row.same ? 1u : 0u);
    }
}

TEST(ZipEntryPlan, LongListsAreCut) {
    Fixture f;
    ZipEntryPlan plan(f.zar);
    // Makes twelve pairs, F0 with f0 up to F11 with f11. All are kept as collisions, but the
    // message lists ten, F0 to F9, and sums up the other two.
    for (int i = 0; i < 12; ++i) {
        plan.Add(Item(std::string("/x/F").append(std::to_string(i))),
                 std::string("F").append(std::to_string(i)));
        plan.Add(Item(std::string("/x/f").append(std::to_string(i))),
                 std::string("f").append(std::to_string(i)));
    }
    EXPECT_EQ(plan.Collisions().size(), 12u);
    const std::string message = plan.CollisionMessage();
    EXPECT_NE(message.find("\"/x/F9\" and \"/x/f9\"\n… and 2 more"), std::string::npos) << message;
    EXPECT_EQ(message.find("F10"), std::string::npos);
    EXPECT_EQ(ZipEntryPlan::TooManyEntriesMessage(70071),
              "These items would make 70,071 entries; a ZIP archive cannot hold more than 65,535 entries");
    // The cases lie on both sides of each comma: 999 has none, 1000 gets the first and 1234567
    // needs two.
    for (const auto& [count, text] : std::vector<std::pair<int64_t, std::string>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {65536, "65,536"}, {1234567, "1,234,567"}}) {
        EXPECT_EQ(ZipEntryPlan::Grouped(count), text);
    }
}

} // namespace
