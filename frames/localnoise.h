// The band-passed frame's noise where it is. A real frame's background
// falls 50-70 times from the direct beam to the edge and its noise (the
// counting noise, and a texture of pixel gains and of the supporting film
// that persists from frame to frame and grows with the background) falls
// with it, so one spread for the whole frame is right only far out and
// lets the noise about the beam through as spots. The map holds the robust
// spread of the band-passed frame in square tiles; the peak test raises
// the threshold where the noise stands above the frame's own.
#ifndef TESRAP_FRAMES_LOCALNOISE_H
#define TESRAP_FRAMES_LOCALNOISE_H

#include "image/spots.h"

#include <limits>
#include <list>
#include <vector>

// The tiles' side, pixels.
constexpr int localNoiseTile = 32;
// Noise up to this much above the frame's (its tiles' median) leaves the
// threshold as it is: the tiles' spreads scatter by about a tenth on a
// frame of even noise, and there nothing must change.
constexpr double localNoiseAllowance = 0.1;

struct LocalNoiseMap
{
    int width = 0, height = 0;
    int tilesX = 0, tilesY = 0;
    int tileWidth = 0, tileHeight = 0;
    // per tile, row after row: the median of the robust spreads (1.4826 x
    // the median absolute deviation) of the tile and its eight neighbours,
    // so that a strong spot or the beam's core, which widens one tile's
    // spread, takes no part
    std::vector<float> spread;
    // the median of the tiles' spreads: the frame's own noise
    float reference = 0;

    // Measures the map of a band-passed frame; scratch holds samples. False
    // (and an empty map) for a frame smaller than two tiles either way.
    bool measure(const FloatRows &bandPassed, std::vector<float> &scratch);
    // The same map where spreadAt reads it at the positions (xs, ys): the
    // tiles about them hold the spreads measure gives them, the others 0,
    // and the reference stays 0, for a caller that compares the spreads
    // with a noise of its own. Most of a frame lies far from its few
    // candidates, and its tiles are not measured.
    bool measureAbout(const FloatRows &bandPassed, const std::list<double> &xs, const std::list<double> &ys,
                      std::vector<float> &scratch);
    // The tiles' spread at a pixel, read bilinearly between tile centres.
    double spreadAt(double x, double y) const;
    // The factor by which the threshold rises at a pixel: the local spread
    // over the reference (the frame's own, the tiles' median, when the
    // reference given is not positive), less the allowance, and at least 1;
    // 1 for an empty map.
    double thresholdFactor(double x, double y, double noise = 0) const;

private:
    // The tiles' layout for the frame; false (no tiles) when it is too small.
    bool layOut(const FloatRows &bandPassed);
    // The tile of the upper left of the four whose centres spreadAt reads
    // at (x, y), and the weights of the right and lower ones.
    void cornerTile(double x, double y, int &u0, int &v0, double &fu, double &fv) const;
    // The median and the median absolute deviation of the tile measured
    // last, where the next one's are looked for first (none at first).
    struct TileGuess
    {
        float median = std::numeric_limits<float>::quiet_NaN();
        float deviation = std::numeric_limits<float>::quiet_NaN();
    };
    // One tile's robust spread, from every second pixel each way.
    float tileSpread(const FloatRows &bandPassed, int tx, int ty, std::vector<float> &scratch,
                     TileGuess &guess) const;
    // spread of tile (tx, ty) from the raw spreads of it and its neighbours.
    void neighbourMedian(int tx, int ty);

    std::vector<float> raw;  // the tiles' own spreads
    std::vector<unsigned char> wanted, rawWanted;
};

// Keeps only the positions whose band-passed value stands at least the
// threshold times the map's factor there (about the reference noise);
// the others are taken out of xs and ys. Nothing changes for a threshold
// that is not positive.
void keepLocallySignificant(const FloatRows &bandPassed, const LocalNoiseMap &map, double threshold,
                            double noise, std::list<double> &xs, std::list<double> &ys);

#endif
