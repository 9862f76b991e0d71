// The coloured message log.
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>
#include <memory>

namespace {

// Only the first fragment of the last paragraph is looked at, so a change of format later in the
// line goes unnoticed here; Paragraph::uniform covers that. The last paragraph must hold some
// text, since an empty one has no fragment to take a format from.
QTextCharFormat lastBlockFormat(const MessageEdit &log)
{
    const QTextBlock block = log.document()->lastBlock();
    return block.begin().fragment().charFormat();
}

// The text comes without the paragraph separator, but a line break inside the paragraph stays in
// it as U+2028.
QString lastBlockText(const MessageEdit &log)
{
    return log.document()->lastBlock().text();
}

} // namespace

TEST(MessageEdit, ColoursAndWeights)
{
    // One log serves all the cases, in order, so each line is also checked against formatting left
    // behind by the one before it. The lambdas hold the log by reference and are run while it is
    // alive.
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
        // QColor built from an RGB number ignores the alpha byte, so 0xFF0000 is opaque red and
        // equals QColor(255, 0, 0).
        EXPECT_EQ(f.foreground().color(), c.colour) << c.text.toStdString();
        EXPECT_EQ(f.fontWeight(), c.weight) << c.text.toStdString();
        EXPECT_EQ(f.fontItalic(), c.italic) << c.text.toStdString();
    }
    // The first message has to fill the empty paragraph a new document starts with. If it opened
    // another one, seven messages would give eight blocks.
    EXPECT_EQ(log.document()->blockCount(), int(std::size(cases)));
}

TEST(MessageEdit, HtmlFragmentsContinueTheLastParagraph)
{
    MessageEdit log;
    log.appendMessage(QStringLiteral("cell"));
    // Counted after the first message, so that any paragraph opened by the fragments below shows
    // up as a difference.
    const int blocks = log.document()->blockCount();
    log.appendMessageHtml(QStringLiteral("-one"));
    log.appendMessageHtml(QStringLiteral("-two"));
    EXPECT_EQ(log.document()->blockCount(), blocks);
    EXPECT_EQ(lastBlockText(log), QStringLiteral("cell-one-two"));

    // A line break and a link in one fragment: the link must survive as an anchor in the document,
    // while the block text shows only its label.
    log.appendMessageHtml(QStringLiteral("<br>next <a href=\"http://example.invalid/x=1\">Test lattice type</a>"));
    EXPECT_TRUE(log.toHtml().contains(QStringLiteral("href=\"http://example.invalid/x=1\"")));
    // "<br>" starts a new line inside the same paragraph
    EXPECT_TRUE(lastBlockText(log).endsWith(QChar(0x2028) + QStringLiteral("next Test lattice type")));
}

TEST(MessageEdit, RichLookingTextIsHtmlButEscapedOutsideTextIsNot)
{
    MessageEdit log;
    log.appendMessage(QStringLiteral("<b>bold</b> text"), Qt::blue);
    // The tags are taken as markup and drop out of the shown text, leaving "bold text". The first
    // fragment is then the bold word, so the colour check below also shows that markup inside a
    // message keeps the caller's colour.
    EXPECT_EQ(lastBlockText(log), QStringLiteral("bold text"));
    EXPECT_EQ(lastBlockFormat(log).foreground().color(), QColor(Qt::blue));

    // The name holds what HTML would alter: a tag, an ampersand and runs of spaces that would
    // collapse. Its own "%1" stays as it is, because the single arg call does not look again at
    // the text it has inserted.
    const QString file = QStringLiteral("<a href=\"x\">evil</a> &  co   %1.pk");
    log.appendMessage(QStringLiteral("Error occured when loading %1 as unit cell data.").arg(MessageEdit::escaped(file)),
                      QColor(0xFF0000));
    // The expected text is built from the unescaped name, so the escaping has to cancel out
    // exactly, spaces included.
    EXPECT_EQ(lastBlockText(log), QStringLiteral("Error occured when loading %1 as unit cell data.").arg(file));
    EXPECT_FALSE(log.toHtml().contains(QStringLiteral("href=\"x\"")));
    EXPECT_EQ(lastBlockFormat(log).foreground().color(), QColor(255, 0, 0));
}

TEST(MessageEdit, NewestLineStaysVisible)
{
    MessageEdit log;
    // The small window makes 200 lines overflow it, so that the scroll bar has a range to move in.
    log.resize(300, 120);
    log.show();
    for (int i = 0; i < 200; ++i)
        log.appendMessage(QStringLiteral("line %1").arg(i));
    // Scrolls away from the end, so the next message has to bring the view back rather than find
    // it already there.
    log.verticalScrollBar()->setValue(0);
    log.appendMessage(QStringLiteral("newest"));
    // characterCount includes the final paragraph separator, so the last position a cursor can
    // take is one less.
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1);
    EXPECT_FALSE(log.textCursor().hasSelection());
    // Layout and scrolling may be finished by queued events, so these are run before the scroll
    // bar and the cursor rectangle are read.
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
    // The numbers are padded to four characters: i = 39 gives " 273 peaks found on frame #  40".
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
    // The narrower width wraps the text anew and can change the maximum, so the value has to
    // follow it and not merely keep its old number.
    EXPECT_EQ(bar->value(), bar->maximum());
    // the user's own scroll is left alone until the next message
    log.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    log.resize(240, 90);
    QCoreApplication::processEvents();
    // triggerAction emits actionTriggered as a user's scroll does, which setValue does not. After
    // it, a new layout must not pull the view back to the end.
    EXPECT_EQ(bar->value(), 0);
    log.appendMessage(QStringLiteral("next"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

namespace {

// Every paragraph's text with the colour, weight and style strategy of its
// first fragment, and whether all its fragments share them.
struct Paragraph
{
    QString text;
    QColor colour;
    int weight;
    bool unshaped;
    bool uniform;
};

// Walks the blocks in document order. A paragraph without text has no fragments, so its loop does
// not run and it counts as uniform.
QList<Paragraph> paragraphs(const QTextDocument &doc)
{
    QList<Paragraph> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QTextCharFormat first = b.begin().fragment().charFormat();
        Paragraph p{b.text(), first.foreground().color(), first.fontWeight(),
                    (first.fontStyleStrategy() & QFont::PreferNoShaping) != 0, true};
        // Whole formats are compared, so a difference in a property not stored here, such as
        // italics, also clears the flag.
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it)
            p.uniform = p.uniform && it.fragment().charFormat() == first;
        out << p;
    }
    return out;
}

// What a copy of the selection puts on the clipboard.
class CopyableLog : public MessageEdit
{
public:
    // createMimeDataFromSelection is protected in QTextEdit, hence the derived class. The caller
    // owns the result; the temporary pointer frees it once text() has returned its own string.
    QString copiedText() const { return std::unique_ptr<QMimeData>(createMimeDataFromSelection())->text(); }
};

// Setting the width lays the document out again, so callers pass a clone and leave the log's own
// document alone.
QImage drawn(QTextDocument &doc, int width, int height)
{
    doc.setTextWidth(width);
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels; without the fill two drawings could differ where no text
    // is painted.
    image.fill(Qt::white);
    QPainter painter(&image);
    doc.drawContents(&painter, QRectF(0, 0, width, height));
    return image;
}

} // namespace

TEST(MessageEdit, ALongTableReadsLooksAndCopiesAsShortLinesDo)
{
    // A table of the indexing's kind, long enough to be laid out without
    // shaping, with words whose letters a font might join.
    QString table = QStringLiteral("----\n No. [       x,       y,       z]  Intensity  d-value\n----");
    for (int i = 1; i <= 120; ++i)
        table += QStringLiteral("\n%1 ( 0.%2,-0.12345, 0.5) %3.5 %4 \u00C5  ")
                     .arg(i, 4)
                     .arg(i * 37 % 100000, 5, 10, QLatin1Char('0'))
                     .arg(i * 1234.5, 10, 'f', 1)
                     .arg(1.0 / (0.01 * i + 0.1), 8, 'f', 3);
    // The sharp s, the i with diaeresis and the degree sign are not ASCII, yet the table is still
    // expected to go unshaped, unlike the Greek letter in the next test.
    table += QStringLiteral("\nfile fluffy office affine Stra\u00DFe na\u00EFve \u00B0\n----");

    CopyableLog log;
    log.setFontFace(QStringLiteral("Courier"));
    log.resize(400, 200);
    log.show();
    log.appendMessage(QStringLiteral("12:00:00>Indexing started."), Qt::blue);
    log.verticalScrollBar()->setValue(0);
    log.appendMessage(table);
    log.appendMessageBold(QStringLiteral("bold after the table"));
    log.appendMessage(QStringLiteral("last"), QColor(0xFF0000));
    QCoreApplication::processEvents();

    // the text, as shown and as copied
    const QString expected =
        QStringLiteral("12:00:00>Indexing started.\n") + table + QStringLiteral("\nbold after the table\nlast");
    // The table rows end in two spaces, so an exact match also shows that trailing blanks are
    // kept.
    EXPECT_EQ(log.toPlainText(), expected);
    log.selectAll();
    EXPECT_EQ(log.copiedText(), expected);

    // the colours and weights: a paragraph per table line, black
    const QList<Paragraph> ps = paragraphs(*log.document());
    const QStringList lines = expected.split(QLatin1Char('\n'));
    // One line before the table, 125 in it (3 of heading, 120 rows, 2 at the end) and two after it
    // make 128. The loops below index both lists together, so a mismatch has to stop the test.
    ASSERT_EQ(ps.size(), lines.size());
    for (int i = 0; i < ps.size(); ++i) {
        EXPECT_EQ(ps[i].text, lines[i]);
        EXPECT_TRUE(ps[i].uniform) << i;
    }
    EXPECT_EQ(ps.first().colour, QColor(Qt::blue));
    // With 128 paragraphs this runs from 1 to 125, which is the table alone.
    for (int i = 1; i + 2 < ps.size(); ++i) {
        EXPECT_EQ(ps[i].colour, QColor(Qt::black)) << i;
        EXPECT_EQ(ps[i].weight, QFont::Normal) << i;
    }
    EXPECT_EQ(ps[ps.size() - 2].weight, QFont::Bold);
    EXPECT_EQ(ps[ps.size() - 2].colour, QColor(Qt::black));
    EXPECT_EQ(ps.last().colour, QColor(255, 0, 0));
    // only the table is laid out without shaping; what follows is shaped
    EXPECT_TRUE(ps[1].unshaped);
    EXPECT_FALSE(ps.first().unshaped);
    EXPECT_FALSE(ps[ps.size() - 2].unshaped);
    EXPECT_FALSE(ps.last().unshaped);

    // the same pixels as the same paragraphs laid out with shaping
    std::unique_ptr<QTextDocument> shaped(log.document()->clone());
    // Both clones get the log's font explicitly, so that a difference in pixels can come only from
    // the shaping.
    shaped->setDefaultFont(log.document()->defaultFont());
    QTextCursor all(shaped.get());
    all.select(QTextCursor::Document);
    // The format carries a single property, so merging it leaves colours and weights as they were.
    QTextCharFormat shapingOn;
    shapingOn.setFontStyleStrategy(QFont::PreferDefault);
    all.mergeCharFormat(shapingOn);
    // Makes sure the merge took effect; otherwise the comparison of images would set the unshaped
    // text against itself.
    for (const Paragraph &p : paragraphs(*shaped))
        ASSERT_FALSE(p.unshaped);
    std::unique_ptr<QTextDocument> asShown(log.document()->clone());
    asShown->setDefaultFont(log.document()->defaultFont());
    const QImage a = drawn(*asShown, 700, 2600);
    const QImage b = drawn(*shaped, 700, 2600);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, QImage(a.size(), a.format()));

    // and the newest line in view, though the user had scrolled up
    EXPECT_EQ(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
    EXPECT_TRUE(log.viewport()->rect().contains(log.cursorRect(log.textCursor())));
}

TEST(MessageEdit, LongMessagesWithOtherCharactersAreShaped)
{
    MessageEdit log;
    log.setFontFace(QStringLiteral("Courier"));
    const QString lines = QStringLiteral("line\n").repeated(40);
    // The 40 line ends put this text well beyond the short message below. It is the reference
    // case: long and plain, so laid out without shaping.
    log.appendMessage(lines + QStringLiteral("plain"));
    EXPECT_TRUE(log.document()->lastBlock().begin().fragment().charFormat().fontStyleStrategy() &
                QFont::PreferNoShaping);
    // Four long texts each add one kind of character that needs shaping: a Greek letter, a
    // combining accent, a tab, a soft hyphen. The last is plain but has only three lines, so its
    // length decides. The first comes straight after an unshaped message, whose setting must not
    // carry over.
    for (const QString &text : {lines + QStringLiteral("\u03B1=90.00\u00B0"), lines + QStringLiteral("e\u0301"),
                                lines + QStringLiteral("tab\there"), lines + QStringLiteral("soft\u00ADhyphen"),
                                QStringLiteral("only\nfew\nlines")}) {
        log.appendMessage(text);
        const QTextCharFormat f = log.document()->lastBlock().begin().fragment().charFormat();
        EXPECT_FALSE(f.fontStyleStrategy() & QFont::PreferNoShaping) << text.toStdString();
    }
}

TEST(MessageEdit, ALineKeepsItsColourAfterTheUserSelectsOrClicksInTheLog)
{
    // the user's selection (dragged either way) or a click somewhere in the
    // log, then the next line of each form in its caller's colour
    struct Where {
        const char *name;
        int anchor;
        // -1 stands for the end of the document, which is known only once the log is filled. A
        // position equal to the anchor gives a cursor without a selection, as a click does.
        int position;
    } const places[] = {
        {"selection dragged forwards", 0, 5},
        {"selection dragged backwards", 12, 1},
        {"selection of the whole log", 0, -1},
        {"click inside a red line", 13, 13},
    };
    struct Form {
        const char *name;
        std::function<void(MessageEdit &, const QColor &)> append;
        // -1 means that the weight is not checked.
        int weight;
        bool italic;
    } const forms[] = {
        {"plain", [](MessageEdit &l, const QColor &c) { l.appendMessage(QStringLiteral("next line"), c); }, QFont::Normal, false},
        {"rich", [](MessageEdit &l, const QColor &c) {
             l.appendMessage(QStringLiteral("next %1").arg(MessageEdit::escaped(QStringLiteral("line"))), c);
         }, QFont::Normal, false},
        {"bold", [](MessageEdit &l, const QColor &c) { l.appendMessageBold(QStringLiteral("next line"), c); }, QFont::Bold, false},
        // (an italic line takes the weight the log has: not asked here)
        {"italic", [](MessageEdit &l, const QColor &c) { l.appendMessageItalic(QStringLiteral("next line"), c); }, -1, true},
    };
    for (const Where &where : places)
        for (const Form &form : forms)
            for (const QColor &colour : {QColor(Qt::blue), QColor(0xFF0000), QColor(Qt::black)}) {
                const std::string what = std::string(where.name) + ", " + form.name + ", " + colour.name().toStdString();
                // A fresh log for each of the 48 combinations (4 places, 4 forms, 3 colours), so
                // no result depends on an earlier one.
                MessageEdit log;
                log.setFontFace(QStringLiteral("Courier"));
                log.appendMessage(QStringLiteral("Opened x (3 frames)."), Qt::blue);
                log.appendMessage(QStringLiteral("Failed to read y."), QColor(0xFF0000));
                log.appendMessageBold(QStringLiteral("a bold black line"));
                const QString before = log.toPlainText();
                QTextCursor cursor(log.document());
                const int end = log.document()->characterCount() - 1;
                // The first call moves anchor and position together; the second, with KeepAnchor,
                // moves only the position. That order keeps the direction of the drag.
                cursor.setPosition(where.anchor);
                cursor.setPosition(where.position < 0 ? end : where.position, QTextCursor::KeepAnchor);
                // The cursor is a separate object, so the widget's own selection changes only when
                // it is handed over here.
                log.setTextCursor(cursor);

                form.append(log, colour);
                EXPECT_EQ(lastBlockText(log), QStringLiteral("next line")) << what;
                const QList<Paragraph> ps = paragraphs(*log.document());
                // Three lines were there and one is added. Had the new line replaced the selection
                // or joined an old paragraph, the count would differ, and the indexes below rely
                // on it.
                ASSERT_EQ(ps.size(), 4) << what;
                EXPECT_EQ(ps.last().colour, colour) << what;
                EXPECT_TRUE(ps.last().uniform) << what;
                if (form.weight >= 0)
                    EXPECT_EQ(ps.last().weight, form.weight) << what;
                EXPECT_EQ(lastBlockFormat(log).fontItalic(), form.italic) << what;
                // the lines that were there keep their text and colours
                EXPECT_TRUE(log.toPlainText().startsWith(before)) << what;
                EXPECT_EQ(ps[0].colour, QColor(Qt::blue)) << what;
                EXPECT_EQ(ps[1].colour, QColor(255, 0, 0)) << what;
                EXPECT_EQ(ps[2].colour, QColor(Qt::black)) << what;
                EXPECT_EQ(ps[2].weight, QFont::Bold) << what;
                EXPECT_TRUE(ps[0].uniform && ps[1].uniform && ps[2].uniform) << what;
                // and a plain line after it is black and of normal weight
                log.appendMessage(QStringLiteral("then"));
                // This call passes no colour, so the default must win over the blue, red, bold or
                // italic line just before it.
                EXPECT_EQ(lastBlockFormat(log).foreground().color(), QColor(Qt::black)) << what;
                EXPECT_EQ(lastBlockFormat(log).fontWeight(), QFont::Normal) << what;
                EXPECT_FALSE(lastBlockFormat(log).fontItalic()) << what;
            }
}
