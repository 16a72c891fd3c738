#include "checks/windows/NameReportWindow.h"

#include "shell/AnchorLayout.h"

#include <QEvent>
#include <QFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>

namespace {

QFrame* MakeSeparator(QWidget* parent) {
    auto* separator = new QFrame(parent);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    return separator;
}

} // namespace

NameReportWindow::NameReportWindow(const Design& design, const NameDesign& nameDesign)
    : ReportWindow(design), mMode(nameDesign.mode) {
    QWidget* content = centralWidget();
    using A = AnchorLayout::Anchor;

    // A read-only, unselectable, borderless field with a transparent background and one
    // point of inset above and below; the text is built from runs, never parsed as markup.
    mLabelName = new QTextEdit(content);
    mLabelName->setReadOnly(true);
    mLabelName->setTextInteractionFlags(Qt::NoTextInteraction);
    mLabelName->setFocusPolicy(Qt::NoFocus);
    mLabelName->setFrameShape(QFrame::NoFrame);
    mLabelName->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mLabelName->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mLabelName->setLineWrapMode(QTextEdit::NoWrap);
    mLabelName->setAcceptRichText(false);
    mLabelName->setTabChangesFocus(true);
    mLabelName->viewport()->setAutoFillBackground(false);
    mLabelName->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    // The desktop's font, as every other text of the window.
    QTextDocument* document = mLabelName->document();
    document->setDocumentMargin(0);
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setTopMargin(1);
    frame.setBottomMargin(1);
    document->rootFrame()->setFrameFormat(frame);
    Layout()->AddWidget(mLabelName, nameDesign.labelName, A::Left | A::Top | A::Right);

    Layout()->AddWidget(MakeSeparator(content), nameDesign.separator1, A::Left | A::Top | A::Right);
    Layout()->AddWidget(MakeSeparator(content), nameDesign.separator2, A::Left | A::Top | A::Right);

    connect(ListBox1(), &QTreeWidget::itemSelectionChanged, this, &NameReportWindow::ListBox1_Change);
}

void NameReportWindow::ListBox1_Change() {
    const QList<QTreeWidgetItem*> selected = ListBox1()->selectedItems();
    mLabelName->clear();
    if (selected.isEmpty()) {
        return;
    }
    const std::string name = selected.first()->text(0).toStdString();
    QTextCursor cursor(mLabelName->document());
    QTextBlockFormat block = cursor.blockFormat();
    block.setAlignment(Qt::AlignHCenter);
    cursor.setBlockFormat(block);
    const QFont font = mLabelName->font();
    // The field has no background of its own: the name is written in the window's text
    // colour, so that it reads in a dark appearance as well as in a light one.
    const QColor text = palette().color(QPalette::WindowText);
    for (const NameMarking::Run& run : NameMarking::MarkRuns(name, mMode)) {
        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(run.marked ? QColor(0xFF, 0x00, 0x00) : text);
        cursor.insertText(QString::fromStdString(run.text), format);
    }
    // Caret at the start, nothing selected.
    mLabelName->setTextCursor(QTextCursor(mLabelName->document()));
}

void NameReportWindow::changeEvent(QEvent* event) {
    ReportWindow::changeEvent(event);
    // The name was written in the colours and the font of the moment: write it again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        ListBox1_Change();
    }
}
