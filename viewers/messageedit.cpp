#include "viewers/messageedit.h"

#include <QFontInfo>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// A long message is a table of the program's own numbers (the indexing
// table has a line per reflection), and a new paragraph is laid out at
// once, every line of it shaped. Shaping places nothing differently in
// Latin-1 text without soft hyphens in a monospaced font (it has no
// ligature, kerning or mark to apply there), so such a message is laid out
// without it when the log's font is monospaced, in about half the time.
// Short messages, and any with other characters, are shaped as ever.
constexpr int kUnshapedMessageLines = 32;

bool layoutWithoutShaping(const QString &text)
{
    int lines = 1;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\n')
            ++lines;
        else if (u < 0x20 || (u > 0x7E && u < 0xA0) || u == 0xAD || u > 0xFF)
            return false;
    }
    return lines >= kUnshapedMessageLines;
}

} // namespace

MessageEdit::MessageEdit(QWidget *parent) : QTextBrowser(parent)
{
    setFontWeight(QFont::Normal);
    messageFormat = currentCharFormat();
    QScrollBar *bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (followingEnd_)
            bar->setValue(maximum);
    });
    // A scroll of the user's own ends the following until the next message.
    connect(bar, &QScrollBar::actionTriggered, this, [this](int) { followingEnd_ = false; });
}

void MessageEdit::followNewestLine()
{
    followingEnd_ = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString MessageEdit::escaped(const QString &outside)
{
    // A leading element makes the whole message rich text, in which the
    // escaped characters show literally; the plain-text form would show the
    // entities instead. Runs of blanks are kept as they are.
    return QStringLiteral("<span style=\"white-space: pre-wrap\">%1</span>").arg(outside.toHtmlEscaped());
}

void MessageEdit::moveCursorToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    setTextCursor(cursor);
    followNewestLine();
}

void MessageEdit::startAtEnd()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || !cursor.atEnd()) {
        cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
        setTextCursor(cursor);
    }
}

void MessageEdit::appendMessage(const QString &text, const QColor &colour)
{
    startAtEnd();
    const QColor previous = textColor();
    setTextColor(colour);
    messageFormat.setForeground(QBrush(colour, Qt::SolidPattern));
    const bool rich = Qt::mightBeRichText(text);
    const bool unshaped =
        !rich && layoutWithoutShaping(text) && QFontInfo(messageFormat.font()).fixedPitch();
    if (unshaped) {
        QTextCharFormat format = messageFormat;
        format.setFontStyleStrategy(QFont::PreferNoShaping);
        setCurrentCharFormat(format);
    } else {
        setCurrentCharFormat(messageFormat);
    }
    // Rich text does not take the current format; give it the colour too.
    append(rich ? QStringLiteral("<font color=\"%1\">%2</font>").arg(colour.name(), text) : text);
    setTextColor(previous);
    moveCursorToEnd();
    // The cursor took the format of the last character; the next message
    // starts from the plain one, as after any other message.
    if (unshaped)
        setCurrentCharFormat(messageFormat);
}

void MessageEdit::appendMessageHtml(const QString &html, const QColor &colour)
{
    moveCursorToEnd();
    const QString fragment =
        QStringLiteral("<html><font face=\"%1\" color=\"%2\">%3</font></html>").arg(fontFace_, colour.name(), html);
    insertHtml(fragment);
    followNewestLine();
}

void MessageEdit::appendMessageBold(const QString &text, const QColor &colour)
{
    startAtEnd();
    const QColor previous = textColor();
    const int weight = fontWeight();
    setTextColor(colour);
    setFontWeight(QFont::Bold);
    append(text);
    setTextColor(previous);
    setFontWeight(weight);
    moveCursorToEnd();
}

void MessageEdit::appendMessageItalic(const QString &text, const QColor &colour)
{
    startAtEnd();
    const QColor previous = textColor();
    const bool italic = fontItalic();
    setTextColor(colour);
    setFontItalic(true);
    append(text);
    setTextColor(previous);
    setFontItalic(italic);
    moveCursorToEnd();
}

void MessageEdit::appendMessage(const std::wstring &text, const QColor &colour)
{
    appendMessage(QString::fromStdWString(text), colour);
}

void MessageEdit::appendMessageBold(const std::wstring &text, const QColor &colour)
{
    appendMessageBold(QString::fromStdWString(text), colour);
}

void MessageEdit::appendMessageItalic(const std::wstring &text, const QColor &colour)
{
    appendMessageItalic(QString::fromStdWString(text), colour);
}

void MessageEdit::scrollToBottom()
{
    moveCursorToEnd();
}

void MessageEdit::setFontFace(const QString &family)
{
    fontFace_ = family;
    messageFormat.setFontFamily(family);
    setFontFamily(family);
}

void MessageEdit::clear()
{
    QTextBrowser::clear();
}
