// The coloured message log.
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QTextCharFormat lastBlockFormat(const MessageEdit &log)
{
    const QTextBlock block = log.document()->lastBlock();
    return block.begin().fragment().charFormat();
}

QString lastBlockText(const MessageEdit &log)
{
    return log.document()->lastBlock().text();
}

} // namespace

TEST(MessageEdit, ColoursAndWeights)
{
    MessageEdit log;
    log.setFontFace(QStringLiteral("Courier"));
    struct Case {
        std::function<void()> append;
        QString text;
        QColor colour;
        int weight;
        bool italic;
    } cases[] = {
        {[&] { log.appendMessage(QStringLiteral("plain")); }, "plain", Qt::black, QFont::Normal, false},
        {[&] { log.appendMessage(QStringLiteral("started"), Qt::blue); }, "started", QColor(0, 0, 255), QFont::Normal, false},
        {[&] { log.appendMessage(QStringLiteral("failed"), QColor(0xFF0000)); }, "failed", QColor(255, 0, 0), QFont::Normal, false},
        // a bold line with its default colour is black, after a red line
        {[&] { log.appendMessageBold(QStringLiteral("bold")); }, "bold", Qt::black, QFont::Bold, false},
        {[&] { log.appendMessage(QStringLiteral("after bold")); }, "after bold", Qt::black, QFont::Normal, false},
        {[&] { log.appendMessageItalic(std::wstring(L"wide italic"), Qt::blue); }, "wide italic", Qt::blue, QFont::Normal, true},
        {[&] { log.appendMessage(QStringLiteral("after italic")); }, "after italic", Qt::black, QFont::Normal, false},
    };
    for (const Case &c : cases) {
        c.append();
        const QTextCharFormat f = lastBlockFormat(log);
        EXPECT_EQ(lastBlockText(log), c.text);
        EXPECT_EQ(f.foreground().color(), c.colour) << c.text.toStdString();
        EXPECT_EQ(f.fontWeight(), c.weight) << c.text.toStdString();
        EXPECT_EQ(f.fontItalic(), c.italic) << c.text.toStdString();
    }
    EXPECT_EQ(log.document()->blockCount(), int(std::size(cases)));
}

TEST(MessageEdit, HtmlFragmentsContinueTheLastParagraph)
{
    MessageEdit log;
    log.appendMessage(QStringLiteral("cell"));
    const int blocks = log.document()->blockCount();
    log.appendMessageHtml(QStringLiteral("-one"));
    log.appendMessageHtml(QStringLiteral("-two"));
    EXPECT_EQ(log.document()->blockCount(), blocks);
    EXPECT_EQ(lastBlockText(log), QStringLiteral("cell-one-two"));

    log.appendMessageHtml(QStringLiteral("<br>next <a href=\"http://example.invalid/x=1\">Test lattice type</a>"));
    EXPECT_TRUE(log.toHtml().contains(QStringLiteral("href=\"http://example.invalid/x=1\"")));
    // "<br>" starts a new line inside the same paragraph
    EXPECT_TRUE(lastBlockText(log).endsWith(QChar(0x2028) + QStringLiteral("next Test lattice type")));
}

TEST(MessageEdit, RichLookingTextIsHtmlButEscapedOutsideTextIsNot)
{
    MessageEdit log;
    log.appendMessage(QStringLiteral("<b>bold</b> text"), Qt::blue);
    EXPECT_EQ(lastBlockText(log), QStringLiteral("bold text"));
    EXPECT_EQ(lastBlockFormat(log).foreground().color(), QColor(Qt::blue));

    const QString file = QStringLiteral("<a href=\"x\">evil</a> &  co   %1.pk");
    log.appendMessage(QStringLiteral("Error occured when loading %1 as unit cell data.").arg(MessageEdit::escaped(file)),
                      QColor(0xFF0000));
    EXPECT_EQ(lastBlockText(log), QStringLiteral("Error occured when loading %1 as unit cell data.").arg(file));
    EXPECT_FALSE(log.toHtml().contains(QStringLiteral("href=\"x\"")));
    EXPECT_EQ(lastBlockFormat(log).foreground().color(), QColor(255, 0, 0));
}

TEST(MessageEdit, NewestLineStaysVisible)
{
    MessageEdit log;
    log.resize(300, 120);
    log.show();
    for (int i = 0; i < 200; ++i)
        log.appendMessage(QStringLiteral("line %1").arg(i));
    log.verticalScrollBar()->setValue(0);
    log.appendMessage(QStringLiteral("newest"));
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1);
    EXPECT_FALSE(log.textCursor().hasSelection());
    QCoreApplication::processEvents();
    EXPECT_GT(log.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(log.viewport()->rect().contains(log.cursorRect()));
}

TEST(MessageEdit, TheLastLineOfACommandStaysInViewInANarrowLog)
{
    // As a command ends: plain lines, then a cell line with its link as an
    // HTML fragment, in a log so narrow that the lines wrap.
    MessageEdit log;
    log.setFontFace(QStringLiteral("Courier"));
    log.resize(220, 90);
    log.show();
    for (int i = 0; i < 40; ++i)
        log.appendMessage(QStringLiteral("%1 peaks found on frame #%2").arg(i * 7, 4).arg(i + 1, 4));
    log.appendMessage(QStringLiteral("12:00:01>Unit cell hunting finished."), Qt::blue);
    log.appendMessageHtml(QStringLiteral("<br>Found unit cell: a= 6.300 \u00C5, b= 9.100 \u00C5, c=11.700 \u00C5, "
                                         "\u03B1= 90.00\u00B0, \u03B2= 90.00\u00B0, \u03B3= 90.00\u00B0, "
                                         "V=670.8 \u00C5\u00B3 <a href=\"http://example.org/x\">Test lattice type</a>"),
                          Qt::black);
    QCoreApplication::processEvents();
    const QScrollBar *bar = log.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(log.viewport()->rect().contains(log.cursorRect()));
    // and once more after the window has laid the text out again
    log.resize(200, 90);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    // the user's own scroll is left alone until the next message
    log.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    log.resize(240, 90);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    log.appendMessage(QStringLiteral("next"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}
