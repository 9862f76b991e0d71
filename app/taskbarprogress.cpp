/*
 * Keeps the value inside an ordered range: setRange clamps the old value into the new range,
 * setValue ignores values outside it.
 */
#include "app/taskbarprogress.h"

void TaskbarProgress::setRange(int minimum, int maximum)
{
    min_ = minimum;
    max_ = qMax(minimum, maximum);
    value_ = qBound(min_, value_, max_);
}

void TaskbarProgress::setValue(int value)
{
    if (value < min_ || value > max_)
        return;
    value_ = value;
}

TaskbarButton::TaskbarButton(QObject *parent)
    : QObject(parent), progress_(new TaskbarProgress(this))
{
}
