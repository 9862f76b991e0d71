// A small frame series written as MRC files: every frame has its own flat
// background and square spots of known value, so that what a view shows can
// be checked pixel by pixel.
#ifndef TESRAP_TESTS_SUPPORT_GUI_SPOTSERIES_H
#define TESRAP_TESTS_SUPPORT_GUI_SPOTSERIES_H

#include <QPoint>
#include <QString>
#include <QStringList>
#include <vector>

struct SeriesSpot
{
    QPoint centre;
    float value;  // on frame 0; frame f adds 10 f
    int half = 2; // the square reaches half pixels each way from centre
};

struct SpotSeries
{
    int width = 0;
    int height = 0;
    std::vector<SeriesSpot> spots;

    // Background of frame f (0-based): 100 + f.
    static float background(int frame) { return 100.0f + frame; }
    // The value of pixel (x, y) on frame f.
    float value(int frame, int x, int y) const;
    // Writes count frames as dir/<prefix>_NNN.mrc (NNN from 001), one float
    // section each; empty when a file cannot be written.
    QStringList write(const QString &dir, int count, const QString &prefix = QStringLiteral("frame")) const;
};

#endif
