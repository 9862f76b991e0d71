#ifndef TESRAP_APP_PAGECONTROLS_H
#define TESRAP_APP_PAGECONTROLS_H

// Small pieces shared by every tool-box page: building a spin box, a row
// of two labelled controls and a run button, the exchange of one parameter
// between its control and its member, and one connection that
// connectGuiSignals makes or takes down.

#include <QObject>
#include <QString>

class QDoubleSpinBox;
class QGridLayout;
class QPushButton;
class QSpinBox;
class QWidget;

// A right-aligned double spin box with the given range, step, decimals and
// suffix, showing 0.
QDoubleSpinBox *makeDoubleBox(QWidget *parent, double min, double max, double step, int decimals,
                              const QString &suffix, bool groupSeparator);

// One row of grid: "firstLabel first secondLabel second", the labels owned
// by the grid's widget and the two controls' columns taking the spare width.
void addLabelledPair(QGridLayout *grid, int row, const QString &firstLabel, QWidget *first,
                     const QString &secondLabel, QWidget *second);

// The bold run button of a page, with the run icon and at least 30 pixels
// high.
QPushButton *makeRunButton(QWidget *parent, const QString &text, const QString &statusTip = QString());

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
