// The background and noise of a frame series against the distance from the
// direct beam, measured on the frames alone: the median background in thin
// rings, the counting noise from the difference of neighbouring frames in
// broad bands, and how much more the band-passed frame spreads than the
// band-passed difference (the texture that persists from frame to frame).
// The same code measures generated and recorded series.
#ifndef TESRAP_TESTS_SUPPORT_BACKGROUNDPROFILE_H
#define TESRAP_TESTS_SUPPORT_BACKGROUNDPROFILE_H

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVector>

// The radii of the ring table (pixels) and the bands of the noise table.
extern const QVector<double> kProfileRadii;
struct ProfileBand
{
    double from, to;
};
extern const QVector<ProfileBand> kNoiseBands;
extern const QVector<ProfileBand> kTextureBands;

struct BackgroundProfile
{
    int frames = 0;
    QPointF meanBeam;               // the mean of the frames' beam centres
    // by kProfileRadii: the mean over the frames of the median in the ring
    // |r - radius| < 1 (r < 1.5 for radius 0)
    QVector<double> background;
    // by kNoiseBands: the median of the frames, the noise of one frame
    // (1.4826 MAD of the difference of neighbouring frames over the root of
    // 2) and the variance over the mean; the same noise as the plain
    // standard deviation, which the spots, hot and dead pixels raise
    QVector<double> bandBackground, bandNoise, varianceOverMean, bandNoisePlain, plainVarianceOverMean;
    // by kTextureBands: the robust spread of the band-passed frame (a
    // difference of Gaussians of sigma 1 and 6 px) over that of the
    // band-passed difference of neighbouring frames over the root of 2
    // (noise that is new on every frame gives 1)
    QVector<double> textureRatio;
    // The spots as the band pass sees them: the maxima of the band-passed
    // frame (the same difference of Gaussians) at least 15 px from the beam
    // over the robust spread of the band-passed frame about them (tiles of
    // 32 px, each the median of itself and its eight neighbours), lone
    // bright pixels and ridges (lines of wide pixels) left out. The median over the frames of the maxima
    // that stand at least 5.5 and 8 such spreads, and, of all those at
    // 5.5 or more, the shares by kSpotHeights (from each to the next, the
    // last open).
    double spotsPerFrame = 0, strongSpotsPerFrame = 0;
    QVector<double> spotShares;
    // the mean per frame of those at 5.5 or more by kSpotBands
    QVector<double> spotsByBand;
};

// The lower ends of the classes of spot heights (local spreads).
extern const QVector<double> kSpotHeights;
// The bands of distance from the beam of the spots' table.
extern const QVector<ProfileBand> kSpotBands;

// Measures the MRC frames, in the order given, each read with the
// program's reader. False with a message when a frame cannot be read or the
// frames differ in size.
bool measureBackgroundProfile(const QStringList &framePaths, BackgroundProfile &profile, QString *error = nullptr);

// The direct beam of a frame: the centroid of the 5 x 5 smoothed frame's
// values above half its maximum, within 15 px of the maximum.
QPointF brightestDiscCentre(const float *pixels, int width, int height);

// The two tables as text, one line a row.
QString profileTable(const BackgroundProfile &profile);

#endif
