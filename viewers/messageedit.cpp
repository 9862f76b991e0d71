#include "viewers/messageedit.h"

#include <QScrollBar>
#include <QTextCursor>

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

void MessageEdit::appendMessage(const QString &text, const QColor &colour)
{
    const QColor previous = textColor();
    setTextColor(colour);
    messageFormat.setForeground(QBrush(colour, Qt::SolidPattern));
    setCurrentCharFormat(messageFormat);
    // Rich text does not take the current format; give it the colour too.
    append(Qt::mightBeRichText(text) ? QStringLiteral("<font color=\"%1\">%2</font>").arg(colour.name(), text) : text);
    setTextColor(previous);
    moveCursorToEnd();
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
