/*
 * Formats a number with a copy of the default locale that omits grouping, then pads the text with
 * blanks.
 */
#include "state/numbertext.h"

#include <QLocale>

namespace {

QLocale ungroupedLocale()
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

QString aligned(const QString &text, int width)
{
    // Text longer than the width stays whole, and width 0 adds nothing.
    return width >= 0 ? text.rightJustified(width) : text.leftJustified(-width);
}

} // namespace

QString ungroupedNumber(double value, int width, char format, int precision)
{
    return aligned(ungroupedLocale().toString(value, format, precision), width);
}

QString ungroupedNumber(int value, int width)
{
    return aligned(ungroupedLocale().toString(value), width);
}
