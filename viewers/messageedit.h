#ifndef TESRAP_VIEWERS_MESSAGEEDIT_H
#define TESRAP_VIEWERS_MESSAGEEDIT_H

#include <QColor>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <string>

// The read-only, coloured message log of the "Messages" dock: one paragraph
// per message, always scrolled to the newest line.
class MessageEdit : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MessageEdit(QWidget *parent = nullptr);

    // Outside text (file names, file contents) put into a message: escaped
    // and marked so that it is shown as it stands and never becomes rich
    // text or a link.
    static QString escaped(const QString &outside);

    QString fontFace() const { return fontFace_; }

public Q_SLOTS:
    void appendMessage(const QString &text, const QColor &colour = Qt::black);
    void appendMessageHtml(const QString &html, const QColor &colour = Qt::black);
    void appendMessageBold(const QString &text, const QColor &colour = Qt::black);
    void appendMessageItalic(const QString &text, const QColor &colour = Qt::black);
    void appendMessage(const std::wstring &text, const QColor &colour = Qt::black);
    void appendMessageBold(const std::wstring &text, const QColor &colour = Qt::black);
    void appendMessageItalic(const std::wstring &text, const QColor &colour = Qt::black);
    void scrollToBottom();
    void setFontFace(const QString &family);
    void clear();

private:
    void moveCursorToEnd();
    // The editor's colour, weight and style apply to the user's selection
    // and are read at the cursor: every message starts from the end of the
    // log, with nothing selected, wherever the user has clicked or dragged.
    void startAtEnd();
    // Scrolls to the end now and again whenever the text is laid out anew
    // (wrapped lines, an HTML fragment whose height is known only later),
    // until the user scrolls.
    void followNewestLine();

    QTextCharFormat messageFormat;
    QString fontFace_;
    bool followingEnd_ = false;
};

#endif
