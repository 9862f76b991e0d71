// Detector defects found from the frames of a series: dead pixels (0 in
// nearly every frame), hot pixels (far above their neighbours in most
// frames), saturated pixels (stuck at the series' top value in most frames,
// apart from the saturated regions of the direct beam and of strong spots)
// and whole rows and columns whose level over the series departs from
// their neighbours' far beyond the noise (the boundaries of a camera's
// chips, border rows that read differently). The peak search repairs them
// before its band pass, so that a defect makes no spot and no ripple that
// hides a spot nearby, and drops the spots on defect pixels; a spot on a
// line, interpolated across from the pixels beside it, is kept.
#ifndef TESRAP_FRAMES_DETECTORDEFECTS_H
#define TESRAP_FRAMES_DETECTORDEFECTS_H

#include "image/imgobj.h"
#include "image/spots.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct DetectorDefects
{
    int width = 0, height = 0;          // the frame size they were found on
    int sampledFrames = 0;              // frames that gave evidence
    // Pixels as y * width + x, ascending; none of them on a masked line.
    std::vector<std::int32_t> dead, hot, saturated;
    std::vector<int> rows, columns;     // ascending

    bool isEmpty() const
    {
        return dead.empty() && hot.empty() && saturated.empty() && rows.empty() && columns.empty();
    }
    int pixelCount() const { return int(dead.size() + hot.size() + saturated.size()); }
    // Whether (x, y) of a frame of the defects' size is a defect pixel (the
    // lines are repaired, not masked: a spot across one is a spot).
    bool masks(int x, int y) const;
    // dead, hot and saturated together, ascending (made by finish()).
    const std::vector<std::int32_t> &pixels() const { return allPixels; }
    // Sorts the lists, takes the pixels on masked lines out of them and
    // makes pixels().
    void finish();

private:
    std::vector<std::int32_t> allPixels;
};

// What one frame tells about the detector.
struct FrameDefectEvidence
{
    int width = 0, height = 0;
    bool usable = false;                // at least 3 x 3 pixels, some finite
    float top = 0;                      // the largest finite value
    float level = 0;                    // a robust background level
    float noise = 0;                    // a robust pixel-to-pixel spread
    // Inner pixels (y * width + x), ascending: at the frame's top value
    // apart from any larger saturated region; at or below 0 where most
    // neighbours are not; far above the median of their neighbours.
    std::vector<std::int32_t> atTop, dead, hot;
    // Whether a region of more pixels than a few is at the top value (the
    // saturated beam or a spot): the top is then a saturation level.
    bool saturatedRegion = false;
    // Whether the frame has a say on dead and hot pixels: a frame in which
    // a large part of the pixels looks dead (or hot) tells nothing.
    bool deadVotes = true, hotVotes = true;
    // The levels of the segments of each row and of each column, line by
    // line: the mean of the middle half of a segment's values (NaN for one
    // without a finite value).
    std::vector<float> rowLevels, columnLevels;
};

// Buffers of the evidence of one frame, kept from frame to frame (one a
// thread).
struct DefectScratch
{
    std::vector<float> values;
    std::vector<float> line;
    std::vector<float> block;           // lines side by side; a selection's values
};

// The evidence of one frame; its rows' and columns' levels only with
// lineLevels.
FrameDefectEvidence frameDefectEvidence(const FloatRows &frame, DefectScratch &scratch, bool lineLevels = true);

// The defects of the frames' evidence (frames of another size than the
// first usable one are left out). A pixel stuck at the top value is
// saturated when some frame shows the top as a saturation level (a region
// at it), else hot. Pixels need ceil(0.6 m) of m frames
// (hot, saturated; at least 3 frames) or ceil(0.9 m) (dead); lines need the
// median over the frames of their level to depart from the median level of
// the 16 lines on either side by more than 6 times the robust spread of
// all lines' departures and 15 % of the level there, to the same side in at
// least three quarters of the segments (up to 8) the lines are taken in.
DetectorDefects combineDefectEvidence(const std::vector<FrameDefectEvidence> &frames);

// The frames (0-based, ascending, distinct) sampled from a series of
// frameCount frames: at most samples of them, spread evenly over it.
constexpr int defaultDefectSamples = 12;
std::vector<int> defectSampleFrames(int frameCount, int samples = defaultDefectSamples);

// The defects of a series: the sampled frames of files read (with the hot
// pixels hotX, hotY repaired, as every frame is loaded) and looked at on
// up to workers threads, a band of rows of a frame at a time (the rows'
// and columns' levels on every other frame of more than 6); frames that
// cannot be read are passed over. With pump, the calling thread only
// calls it, every few milliseconds, while the workers work; without, it
// is one of them. The result does not depend on the number of workers.
DetectorDefects surveyDetectorDefects(const QStringList &files, const std::vector<int> &hotX,
                                      const std::vector<int> &hotY, int workers,
                                      const std::function<void()> &pump = {});

// Repairs the defects in a frame of their size (nothing for another
// size): every masked row band (column band) is interpolated between the
// rows (columns) on either side of it, or copied from the one side it has,
// rows first; then every defect pixel takes the mean of those of its eight
// neighbours that are no defect pixels (the neighbours on repaired lines
// count with their repaired values).
void repairDetectorDefects(float *pixels, int width, int height, std::size_t stride, const DetectorDefects &defects);

#endif
