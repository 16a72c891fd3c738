// The batch timer's one decision per batch, in priority: nothing to compress, fonts that
// break, names Windows cannot store, 0x5C names, else the archive job.

#include "AppTestSupport.h"
#include "checks/windows/Win5CName.h"
#include "checks/windows/WinBadFont.h"
#include "checks/windows/WinBadName.h"

#include <QTreeWidget>

namespace {

// One row of the table: each flag puts one entry into its list before the timer acts, and outcome
// is the single result expected from that mixture.
struct DispatchCase {
    const char* name;
    bool items;
    bool font;
    bool badName;
    bool bad5C;
    MultipleDropTimer::Outcome outcome;
};

// gtest shows the parameter with this function. The names contain spaces and colons, which a test
// name may not, so the tests themselves are named by the row's index.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class Dispatch : public AppTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(Dispatch, OneOutcomePerBatchInPriority) {
    const DispatchCase& c = GetParam();
    // No file is written for these paths: the lists are filled by hand, so the decision is tested
    // apart from the checks that normally fill them.
    const FolderItemPtr item = FolderItem::Make("/tmp/brisvane dispatch item.txt");
    if (c.items) {
        Zip::items.push_back(item);
    }
    if (c.font) {
        NameCheck::BadFiles.push_back(FolderItem::Make("/tmp/Times.suit"));
    }
    if (c.badName) {
        NameCheck::BadNameItems.push_back(FolderItem::Make("/tmp/a:b.txt"));
    }
    if (c.bad5C) {
        NameCheck::Bad5CNameItems.push_back(FolderItem::Make("/tmp/表.txt"));
    }
    // Judge is asked first, so that the decision is checked by itself and then again by what
    // Action brings up.
    EXPECT_EQ(MultipleDropTimer::Judge(), c.outcome);

    app.DropTimer->Action();
    EXPECT_TRUE(app.IsProcessed);
    const bool fontShown = Shown<WinBadFont>() != nullptr;
    const bool nameShown = Shown<WinBadName>() != nullptr;
    const bool fiveCShown = Shown<Win5CName>() != nullptr;
    const bool archiving = Zip::t() != nullptr && Zip::t()->isActive();
    if (Zip::t() != nullptr) {
        // Whether the archive job was due has been read above; the timer is stopped before an
        // event loop can start a job for this item.
        Zip::t()->stop();
    }
    using O = MultipleDropTimer::Outcome;
    EXPECT_EQ(!alerts.empty(), c.outcome == O::EmptyBatch);
    EXPECT_EQ(quits, c.outcome == O::EmptyBatch ? 1 : 0);
    EXPECT_EQ(fontShown, c.outcome == O::FontReport);
    EXPECT_EQ(nameShown, c.outcome == O::NameReport);
    EXPECT_EQ(fiveCShown, c.outcome == O::FiveCReport);
    EXPECT_EQ(archiving, c.outcome == O::Archive);
    if (c.outcome == O::EmptyBatch) {
        EXPECT_EQ(alerts[0], "There were no items to compress.|Alias files are not eligible.");
    }

    // Judged once: the timer firing again changes nothing.
    const size_t alertCount = alerts.size();
    app.DropTimer->Action();
    // In the empty batch row a second judgement would add another alert.
    EXPECT_EQ(alerts.size(), alertCount);
}

using O = MultipleDropTimer::Outcome;
// Lower flags stay set to prove the priority: row 1 has all four and expects the font report, row
// 2 drops the font and expects the name report.
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(DispatchCase{"empty batch", false, false, false, false, O::EmptyBatch},
                      DispatchCase{"font and bad name: font only", true, true, true, true, O::FontReport},
                      DispatchCase{"bad name and 0x5C: name only", true, false, true, true, O::NameReport},
                      DispatchCase{"0x5C alone", true, false, false, true, O::FiveCReport},
                      DispatchCase{"clean batch", true, false, false, false, O::Archive}),
    [](const ::testing::TestParamInfo<DispatchCase>& row) { return std::to_string(row.index); });

TEST_F(AppTest, ReportListsTheResultListInFinderOrder) {
    Zip::items.push_back(FolderItem::Make("/tmp/x"));
    // Given in the wrong order on purpose: Finder order compares the digits as numbers, 2 before
    // 10, where a comparison by character would put file10 first.
    NameCheck::BadNameItems = {FolderItem::Make("/tmp/file10:x"), FolderItem::Make("/tmp/file2:x")};
    app.DropTimer->Action();
    WinBadName* report = Shown<WinBadName>();
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->ListBox1()->topLevelItemCount(), 2);
    EXPECT_EQ(report->ListBox1()->topLevelItem(0)->text(0), "file2:x");
    EXPECT_EQ(report->ListBox1()->ListIndex(), 0);
    EXPECT_EQ(NameCheck::BadNameItems[0]->Name(), "file2:x") << "the module's list keeps the order";
}

} // namespace
