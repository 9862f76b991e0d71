// Spin boxes and combo boxes on the tool-box pages take the mouse wheel only
// while they have focus; otherwise the wheel scrolls the page under them, so
// scrolling through a page never changes a parameter on the way.
#ifndef TESRAP_APP_PAGES_WHEELFOCUS_H
#define TESRAP_APP_PAGES_WHEELFOCUS_H

#include <QObject>

class QWidget;

class WheelNeedsFocus : public QObject
{
public:
    explicit WheelNeedsFocus(QObject *parent) : QObject(parent) {}
    // Every spin box and combo box inside root: focus by click or tab only
    // (not by the wheel), and the wheel passed on while unfocused.
    void guard(QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
