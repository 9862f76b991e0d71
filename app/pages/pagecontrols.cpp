// The builders shared by the tool-box pages.
#include "app/pages/pagecontrols.h"

#include <QDoubleSpinBox>
#include <QFont>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

// Builds the number boxes, labelled pairs and run buttons that pages place in their layouts. Each
// widget gets a Qt parent, which frees it.
QDoubleSpinBox *makeDoubleBox(QWidget *parent, double min, double max, double step, int decimals,
                              const QString &suffix, bool groupSeparator)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setAlignment(Qt::AlignRight);
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setDecimals(decimals);
    box->setSuffix(suffix);
    box->setGroupSeparatorShown(groupSeparator);
    // Qt clamps this to the range: a box for 5 to 10 would start at 5.
    box->setValue(0);
    return box;
}

void addLabelledPair(QGridLayout *grid, int row, const QString &firstLabel, QWidget *first,
                     const QString &secondLabel, QWidget *second)
{
    // The grid must already be set on a widget, or parentWidget() is null.
    grid->addWidget(new QLabel(firstLabel, grid->parentWidget()), row, 0);
    grid->addWidget(first, row, 1);
    grid->addWidget(new QLabel(secondLabel, grid->parentWidget()), row, 2);
    grid->addWidget(second, row, 3);
    // Equal stretches share spare width between both fields; the labels keep theirs.
    grid->setColumnStretch(1, 100);
    grid->setColumnStretch(3, 100);
}

QPushButton *makeRunButton(QWidget *parent, const QString &text, const QString &statusTip)
{
    auto *button = new QPushButton(QIcon(QStringLiteral(":/images/run.png")), text, parent);
    button->setStatusTip(statusTip);
    button->setMinimumHeight(30);
    // Changing a copy of the button's font keeps its family and size.
    QFont bold = button->font();
    bold.setWeight(75);
    button->setFont(bold);
    return button;
}
