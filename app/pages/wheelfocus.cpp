#include "app/pages/wheelfocus.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

void WheelNeedsFocus::guard(QWidget *root)
{
    QList<QWidget *> widgets;
    for (QAbstractSpinBox *box : root->findChildren<QAbstractSpinBox *>())
        widgets << box;
    for (QComboBox *combo : root->findChildren<QComboBox *>())
        widgets << combo;
    for (QWidget *w : widgets) {
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(this);
    }
}

bool WheelNeedsFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->hasFocus()) {
            // Ignored and not delivered: the application hands the wheel on
            // to the parents, up to the page's scroll area.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
