#ifndef TESRAP_APP_RECENTSERIES_H
#define TESRAP_APP_RECENTSERIES_H

#include <QList>
#include <QString>
#include <QStringList>

class QSettings;

// The stored form of a series: its file names joined by "|".
QString joinSeriesFiles(const QStringList &files);
// Short label of a series: the common characters of the base names, "*"
// where they differ, a dot and the suffix of the last file.
QString seriesNamePattern(const QStringList &files);

// The recent-series list of the settings store, newest first, at most 20.
// "recentSeriesList" holds the "|"-joined entries; since "|" may occur in a
// file name, the exact file lists are kept beside them in
// "recentSeriesFiles" and used wherever they still match the joined entry.
QList<QStringList> readRecentSeries(QSettings &settings);
void writeRecentSeries(QSettings &settings, const QList<QStringList> &series);

// The windows change the recent list at once; the settings file follows on
// a thread of its own. Returns when every list set so far is in the file;
// the end of the application object calls it too.
void finishRecentSeriesWrites();

#endif
