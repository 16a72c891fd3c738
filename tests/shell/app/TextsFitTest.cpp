// Every window at an 11-point desktop font, in English and in Japanese: each text gets at
// least the room it asks for, inside its window, and no two controls overlap (a separator
// through a line of text, a check box caption cut short).

#include "AppTestSupport.h"
#include "checks/windows/Win5CName.h"
#include "checks/windows/WinBadFont.h"
#include "checks/windows/WinBadName.h"
#include "job/ZipProgressWin.h"
#include "shell/Localized.h"
#include "shell/LocalizedLookup.h"
#include "shell/LocalizedMenu.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Measures the controls of each window against the room their texts need. The fixture sets
// language and font before a window is built; ExpectTextsFit then waits for the window, collects
// its controls through Controls and compares each with the window's rectangle, its own size hint
// and its siblings, using Describe to name it in failures. Windows listed in mWindows are deleted
// in TearDown, so none outlives the font and language it was built with.
std::string Describe(const QWidget* widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    }
    return std::string(widget->metaObject()->className()) + " \"" + text.toStdString() + "\"";
}

// The controls of a window's content, where the window shows them.
std::vector<QWidget*> Controls(QWidget* content) {
    std::vector<QWidget*> controls;
    // Direct children only: a nested widget lies inside its parent and would count as an overlap.
    for (QWidget* child : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A child that is a window of its own, such as a dialog, has a position unrelated to this
        // content.
        if (child->isVisible() && !child->isWindow()) {
            controls.push_back(child);
        }
    }
    return controls;
}

// widthFree: labels whose text is a file name that may be longer than any window.
void ExpectTextsFit(QWidget* window, QWidget* content, const std::set<const QWidget*>& widthFree = {}) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kHangGuardMs));
    // Changing a text only queues a new layout, so pending events run before anything is measured.
    QCoreApplication::processEvents();
    const std::vector<QWidget*> controls = Controls(content);
    // Without controls the loop below would pass having checked nothing.
    ASSERT_FALSE(controls.empty());
    for (QWidget* control : controls) {
        SCOPED_TRACE(Describe(control));
        // Positions are relative to the content, so they are mapped first: a control at y 20 in
        // content that starts at y 24 lies at y 44 in the window.
        const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_TRUE(window->rect().contains(inWindow))
            << "outside its window: " << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x"
            << inWindow.height() << " in " << window->width() << "x" << window->height();
        // For labels and buttons the size hint follows the text; for other controls it says
        // nothing about a cut text.
        if (qobject_cast<QLabel*>(control) != nullptr || qobject_cast<QAbstractButton*>(control) != nullptr) {
            const QSize need = control->sizeHint();
            if (!widthFree.count(control)) {
                EXPECT_GE(control->width(), need.width()) << "text cut at the right";
            }
            EXPECT_GE(control->height(), need.height()) << "text cut at the bottom";
        }
        // The hint of a text field does not depend on its content, so the laid-out document is
        // compared with the visible area instead. A larger document would have to scroll.
        if (auto* field = qobject_cast<QTextEdit*>(control)) {
            EXPECT_FALSE(field->document()->isEmpty());
            EXPECT_LE(field->document()->size().height(), field->viewport()->height()) << "name cut";
            EXPECT_LE(field->document()->size().width(), field->viewport()->width()) << "name cut";
        }
        for (QWidget* other : controls) {
            if (other != control) {
                // Touching edges pass: a control 50 wide at x 0 covers 0 to 49, so a neighbour at
                // x 50 shares no pixel with it.
                EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                    << "overlaps " << Describe(other);
            }
        }
    }
}

class TextsFitTest : public AppTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The parameter is the language code, set before the test body builds its windows, as is
        // the font below.
        LocalizedLookup::SetLanguage(GetParam());
        mFont = QApplication::font();
        QFont desktop = mFont;
        desktop.setPointSize(11);
        QApplication::setFont(desktop);
    }
    void TearDown() override {
        // A QPointer turns null when its window is destroyed elsewhere, so this never deletes a
        // window twice.
        for (QWidget* window : mWindows) {
            delete window;
        }
        QApplication::setFont(mFont);
        LocalizedLookup::SetLanguage("");
        AppTest::TearDown();
    }

    FolderItemPtr Fixture(const std::string& name) {
        WriteFile(mTemp / name, "x");
        return FolderItem::Make(mTemp / name);
    }

    QFont mFont;
    TempDir mTemp;
    std::vector<QPointer<QWidget>> mWindows;
};

TEST_P(TextsFitTest, DropWindowIdleAndBusy) {
    DropWindow& window = DropWindow::Instance();
    mWindows.push_back(&window);
    EXPECT_EQ(window.CheckBox1()->text(), Localized::Auto_quit_when_finished.Q());
    ExpectTextsFit(&window, window.centralWidget());
    // The busy text is set by hand, so the same window is measured again without a batch.
    window.Label1()->setText(Localized::kZIP_Compressing.Q());
    ExpectTextsFit(&window, window.centralWidget());
}

TEST_P(TextsFitTest, ReportWindows) {
    // The asterisk and angle brackets are characters that Windows forbids in file names.
    std::vector<FolderItemPtr> names{Fixture("見積書*最終版.pdf"), Fixture("photo10 <edited>.jpg")};
    // ソ and 表 both end in the byte 5C in code page 932.
    std::vector<FolderItemPtr> fiveC{Fixture("ソフト表.txt")};
    std::vector<FolderItemPtr> fonts{Fixture("Garamond.pfa")};
    WinBadName& name = WinBadName::Instance();
    Win5CName& fc = Win5CName::Instance();
    WinBadFont& font = WinBadFont::Instance();
    // Registered before any check, so an early return still leaves them to TearDown.
    mWindows.insert(mWindows.end(), {&name, &fc, &font});
    name.Fill(names);
    fc.Fill(fiveC);
    font.Fill(fonts);
    for (ReportWindow* window : std::vector<ReportWindow*>{&name, &fc, &font}) {
        window->ShowReport();
        ExpectTextsFit(window, window->centralWidget());
        EXPECT_EQ(window->PushButton1()->text(), LocalizedMenu::kQuit.Q());
    }
}

TEST_P(TextsFitTest, ProgressWindow) {
    auto* window = new ZipProgressWin();
    mWindows.push_back(window);
    window->Setup();
    window->nameTxt()->setText(Localized::kCountingFiles.Q());
    EXPECT_EQ(window->cancelBut()->text(), Localized::kCancel.Q());
    // The controls sit directly in this window, so it is its own content. The name label is
    // excused from the width check only; its height still counts.
    ExpectTextsFit(window, window, {window->nameTxt()});
}

// Three tests in two languages make six cases.
INSTANTIATE_TEST_SUITE_P(BothLanguages, TextsFitTest, ::testing::Values("en", "ja"));

} // namespace
