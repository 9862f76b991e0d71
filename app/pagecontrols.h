#ifndef TESRAP_APP_PAGECONTROLS_H
#define TESRAP_APP_PAGECONTROLS_H

// Small pieces shared by every tool-box page: building a spin box, the
// exchange of one parameter between its control and its member, and one
// connection that connectGuiSignals makes or takes down.

#include <QObject>
#include <QString>

class QDoubleSpinBox;
class QSpinBox;
class QWidget;

// A right-aligned double spin box with the given range, step, decimals and
// suffix, showing 0.
QDoubleSpinBox *makeDoubleBox(QWidget *parent, double min, double max, double step, int decimals,
                              const QString &suffix, bool groupSeparator);

// One row of the parameter exchange. toFields: the member takes the
// control's value, unless the control still shows the member as it was put
// there (the control rounds to its decimals, and the member keeps its full
// precision until the user edits the control). Otherwise the control is
// set from the member where they differ (setting it emits its signal).
void exchangeValue(QDoubleSpinBox *box, double &member, bool toFields);
void exchangeValue(QSpinBox *box, int &member, bool toFields);

// The value a control shows for v: clamped to its range and rounded to its
// decimals.
double shownValue(const QDoubleSpinBox *box, double v);

// Makes (connect) or removes one connection of connectGuiSignals.
template <typename Sender, typename Signal, typename Receiver, typename Slot>
void wireSignal(bool connect, Sender *sender, Signal signal, Receiver *receiver, Slot slot)
{
    if (connect)
        QObject::connect(sender, signal, receiver, slot);
    else
        QObject::disconnect(sender, signal, receiver, slot);
}

#endif
