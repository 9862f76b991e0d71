// Numbers that stand in a list, a coordinate pair or a cell, for the log,
// the status bar and the boxes: the digits and decimal mark of the default
// locale, as "%L" gives them, but never the locale's digit grouping, so that
// "(1024.38, 1023.19)" cannot be read as four numbers. Counts of things that
// stand alone keep the grouping "%L" gives them.
#ifndef TESRAP_STATE_NUMBERTEXT_H
#define TESRAP_STATE_NUMBERTEXT_H

#include <QString>

// As QString::arg(value, width, format, precision) into a "%L" field, less
// the group separators. A positive width right-aligns, a negative one
// left-aligns, with blanks.
QString ungroupedNumber(double value, int width = 0, char format = 'g', int precision = 6);
QString ungroupedNumber(int value, int width = 0);

#endif
