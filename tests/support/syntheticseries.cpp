/*
 * Builds a synthetic diffraction tilt series whose truth is known. computeTruth lays out the
 * lattice, tilts, beam shifts and spots; each frame is then rendered from that truth, background
 * first, then textures, spots, haloes and camera, and written before the project and truth files.
 * Further functions turn a filled SyntheticSeries into side files, indexed peaks, merged
 * reflections or chains. Random draws come from generators seeded from the spec, and the one
 * computeTruth returns goes on into the plain frame noise, so the number of draws made from it
 * matters.
 */
#include "syntheticseries.h"

#include "crystal/peak3d.h"
#include "crystal/spacegroup.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "tiffwriter.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

namespace {

const double kPi = 3.141592653589793;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// Hundredths are the precision of the shift file, so the shifts used for rendering and those
// written by writeTrueShiftFile are the same numbers.
double round2(double v)
{
    return std::round(v * 100.0) / 100.0;
}

// QSaveFile writes to a temporary file that commit() renames, so a failure at any of the three
// steps leaves an earlier file at path untouched.
bool saveWhole(const QString &path, const QByteArray &bytes, QString *error = nullptr)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// A structure-factor-like weight per reflection in [0.15, 1], the same for
// the same indices whatever the frame.
double reflectionWeight(int h, int k, int l, unsigned seed)
{
    // (in unsigned arithmetic: the same bits as the signed products, without their overflow)
    std::uint32_t x = std::uint32_t(h) * 73856093u ^ std::uint32_t(k) * 19349663u ^ std::uint32_t(l) * 83492791u ^ seed;
    // Each step can be undone on 32 bits, so different inputs stay different while their bits are
    // mixed. The signs of the indices enter the hash, so hkl and -h-k-l in general get weights of
    // their own: Friedel mates are not equal here.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return 0.15 + 0.85 * (x / 4294967295.0);
}

// The weight of reflection hkl: reflectionWeight, or under Wilson
// statistics -ln(1 - u) for the same hash spread over 0-1 (mean 1, at most
// about 9).
double spotWeight(const SyntheticSeriesSpec &spec, int h, int k, int l)
{
    const double w = reflectionWeight(h, k, l, spec.seed);
    if (!spec.camera.enabled || !spec.camera.wilsonWeights)
        return w;
    // Undoes the scaling to 0.15-1 to get the hash back as 0-1. The upper clamp keeps the
    // logarithm finite: u = 0.5 gives a weight of 0.69 and the limit 0.9999 gives 9.21.
    const double u = std::clamp((w - 0.15) / 0.85, 0.0, 1.0 - 1e-4);
    return -std::log(1.0 - u);
}

// What spotAmplitude becomes for the spec's cell (see SyntheticCamera::
// spotVolume).
double cellSpotAmplitude(const SyntheticSeriesSpec &spec)
{
    if (!spec.camera.enabled || spec.camera.spotVolume <= 0.0)
        return spec.spotAmplitude;
    const double ca = std::cos(radians(spec.alpha)), cb = std::cos(radians(spec.beta)), cg = std::cos(radians(spec.gamma));
    // The volume of a general triclinic cell; with three right angles the root is 1 and a * b * c
    // remains. The floor under the root keeps angles that cannot form a cell from giving a NaN.
    const double cell = spec.a * spec.b * spec.c * std::sqrt(std::max(1e-12, 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
    const int points = spec.centring == 'F' ? 4 : spec.centring == 'R' ? 3 : spec.centring == 'P' ? 1 : 2;
    return spec.spotAmplitude * spec.camera.spotVolume / (cell / points);
}

// Reflections that the lattice centring leaves (hexagonal axes for 'R',
// obverse setting).
bool centringAllows(char centring, int h, int k, int l)
{
    // In C++ the remainder of a negative sum is negative or 0, so comparing with 0 works for both
    // signs. For R, (1, 0, 0) gives -1 and is dropped, while (1, 1, 0) and (0, 0, 3) give 0 and
    // stay.
    switch (centring) {
    case 'A': return (k + l) % 2 == 0;
    case 'B': return (h + l) % 2 == 0;
    case 'C': return (h + k) % 2 == 0;
    case 'I': return (h + k + l) % 2 == 0;
    case 'F': return (h + k) % 2 == 0 && (k + l) % 2 == 0;
    case 'R': return (-h + k + l) % 3 == 0;
    default: return true;
    }
}

// A reflection with its reciprocal position in the oriented crystal before any tilt. It is kept in
// double here; the spots made from it store the position as floats.
struct LatticePoint
{
    int h, k, l;
    double x, y, z;
};

// The inelastic scattering and the ring of the camera's scene at r pixels
// from the beam.
double filmScatteringAt(const SyntheticCamera &camera, double r)
{
    double v = 0.0;
    if (camera.inelasticAmplitude > 0.0) {
        // Nearly flat inside the core, a power law beyond it, and ended by the exponential cutoff.
        // With power 2 the first factor has dropped to one half at r = inelasticCore.
        const double u = r / camera.inelasticCore;
        v += camera.inelasticAmplitude * std::pow(1.0 + u * u, -0.5 * camera.inelasticPower)
             * std::exp(-r / camera.inelasticCutoff);
    }
    if (camera.ringAmplitude > 0.0) {
        const double u = (r - camera.ringRadius) / camera.ringWidth;
        v += camera.ringAmplitude * std::exp(-0.5 * u * u);
    }
    return v;
}

// A function of the distance from the beam, tabulated every eighth of a
// pixel and read back by linear interpolation, for the frames' pixels.
struct RadialTable
{
    static constexpr double kStep = 0.125;
    std::vector<double> values;

    template <typename F>
    void fill(double reach, F f)
    {
        // The two extra entries give at() an upper neighbour even at the reach itself: a reach of
        // 1 makes 10 values, for r = 0 to 1.125.
        values.resize(std::size_t(std::ceil(reach / kStep)) + 2);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = f(double(i) * kStep);
    }

    // Needs a filled table and r >= 0. For r = 0.3, u is 2.4, so the result lies 0.4 of the way
    // from value 2 to value 3. Past the end the index is held, and the last segment is extended as
    // a straight line instead of reading outside the vector.
    double at(double r) const
    {
        const double u = r / kStep;
        const std::size_t i = std::min(std::size_t(u), values.size() - 2);
        const double t = u - double(i);
        return values[i] + t * (values[i + 1] - values[i]);
    }
};

// The expected counts of the background, the diffuse scattering, the beam
// and its halo at squared distance r2 from the beam centre; film, when
// given, holds the film's scattering tabulated.
double backgroundAt(const SyntheticSeriesSpec &spec, double r2, const RadialTable *film = nullptr)
{
    // The beam's exponential is skipped where its exponent passes 40, since it is then below 1e-17
    // of the peak and costs time for nothing on most pixels of a wide frame.
    const double beamScale = 1.0 / (2.0 * spec.directBeamSigma * spec.directBeamSigma);
    const double r = std::sqrt(r2);
    double v = spec.background + spec.haloAmplitude * std::exp(-r / spec.haloRadius);
    if (r2 * beamScale < 40.0)
        v += spec.directBeamAmplitude * std::exp(-r2 * beamScale);
    if (spec.camera.enabled) {
        v += spec.camera.diffuseAmplitude * std::exp(-r / spec.camera.diffuseRadius);
        // The table serves the rendering. spotVisible and noiseUnder come here without one,
        // because they run while computeTruth is still placing spots, before sceneTextures has
        // filled any table.
        if (film)
            v += film->at(r);
        else if (spec.camera.inelasticAmplitude > 0.0 || spec.camera.ringAmplitude > 0.0)
            v += filmScatteringAt(spec.camera, r);
    }
    return v;
}

// What the camera's scene adds to the background and textures: the halo,
// the diffuse term and the film's scattering (not the flat background, not
// the beam).
double scatteredAt(const SyntheticSeriesSpec &spec, double r)
{
    // Has to hold the same scattering terms as backgroundAt. textureScene changes just the share
    // of a pixel that this function reports, so a term added there and forgotten here would stay
    // without texture.
    return spec.haloAmplitude * std::exp(-r / spec.haloRadius)
           + spec.camera.diffuseAmplitude * std::exp(-r / spec.camera.diffuseRadius) + filmScatteringAt(spec.camera, r);
}

// The noise a person judges a spot against: counting noise and, where the
// scene is textured or flickers, those too.
double noiseUnder(const SyntheticSeriesSpec &spec, double r2)
{
    // Variances add up: the counting part is gain times the mean, the texture part grows with the
    // square of the scattered counts. With gain 1, 100 counts that are all scattered and a speckle
    // contrast of 0.1, this is 100 + 0.01 * 10000 = 200, so the noise is 14.1 instead of 10.
    const SyntheticCamera &camera = spec.camera;
    const double counting = camera.gain * std::max(backgroundAt(spec, r2), 1.0);
    if (camera.speckleContrast <= 0.0 && camera.flicker <= 0.0)
        return std::sqrt(counting);
    const double scattered = scatteredAt(spec, std::sqrt(r2));
    const double relative = camera.speckleContrast * camera.speckleContrast + camera.flicker * camera.flicker;
    return std::sqrt(counting + relative * scattered * scattered);
}

// The slots left out are the last of each period: with missingPeriod 10 and missingPerPeriod 2
// these are 8, 9, 18, 19 and so on. The period is tested before the remainder is taken, since a
// remainder by 0 is undefined.
bool slotMissing(const SyntheticSeriesSpec &spec, int slot)
{
    const SyntheticCamera &camera = spec.camera;
    return camera.enabled && camera.missingPeriod > 0 && camera.missingPerPeriod > 0
           && slot % camera.missingPeriod >= camera.missingPeriod - camera.missingPerPeriod;
}

// Without the camera the noise is the same everywhere, so one bar of five noiseSigma does. With it
// the bar rises with the background towards the beam, and where the background alone reaches
// saturation no spot counts as visible, however strong.
bool spotVisible(const SyntheticSeriesSpec &spec, const QPointF &centre, const SyntheticSpot &spot)
{
    if (!spec.camera.enabled)
        return spot.intensity >= 5.0 * spec.noiseSigma;
    const double dx = spot.x - centre.x(), dy = spot.y - centre.y();
    const double under = backgroundAt(spec, dx * dx + dy * dy);
    if (under >= spec.camera.saturation)
        return false;
    return spot.intensity >= spec.camera.visibleSigmas * noiseUnder(spec, dx * dx + dy * dy);
}

// The level a hot pixel of the camera reads, fixed per pixel.
double cameraHotValue(const SyntheticSeriesSpec &spec, const QPoint &p)
{
    // The pixel's place goes into the hash instead of h and k, so the level need not be stored and
    // is the same in every frame. With saturation 10000 and hotLevel 0.6 the levels run from 6000
    // to 10000.
    const double u = (reflectionWeight(p.x(), p.y(), 1, spec.seed) - 0.15) / 0.85;
    return std::round(spec.camera.saturation * (spec.camera.hotLevel + (1.0 - spec.camera.hotLevel) * u));
}

// Dead pixels and the camera's hot pixels, at distinct places that are no
// listed hot pixel.
void placeCameraDefects(const SyntheticSeriesSpec &spec, SyntheticSeries &series)
{
    const int w = spec.width, h = spec.height;
    std::vector<char> taken(std::size_t(w) * std::size_t(h), 0);
    for (const QPoint &p : series.hotPixels)
        taken[std::size_t(p.y()) * w + p.x()] = 1;
    // A generator of its own keeps these draws out of the one that computeTruth returns.
    std::mt19937 random(spec.seed * 7919u + 17u);
    std::uniform_int_distribution<int> column(0, w - 1), row(0, h - 1);
    const auto place = [&](int count, QList<QPoint> &out) {
        const int wanted = std::min<long long>(count, (long long)(taken.size()) / 2);
        while (out.size() < wanted) {
            const QPoint p(column(random), row(random));
            char &t = taken[std::size_t(p.y()) * w + p.x()];
            if (!t) {
                t = 1;
                out << p;
            }
        }
    };
    // The dead pixels are drawn first, so a change of the camera's hotPixelCount leaves them where
    // they are, while a change of deadFraction can move the hot ones.
    place(int(std::lround(spec.camera.deadFraction * w * h)), series.deadPixels);
    place(spec.camera.hotPixelCount, series.cameraHotPixels);
}

// What every pixel collects relative to a plain one: flat field, wide
// pixels, border; 0 for a dead pixel.
std::vector<float> cameraResponse(const SyntheticSeries &series)
{
    const SyntheticSeriesSpec &spec = series.spec;
    const SyntheticCamera &camera = spec.camera;
    const int w = spec.width, h = spec.height;
    // The effects multiply: where a line of factor 2 runs through a border of factor 0.5, a pixel
    // is back at its flat-field value. The dead pixels are set last and overwrite whatever the
    // other effects gave.
    std::vector<float> response(std::size_t(w) * std::size_t(h), 1.0f);
    if (camera.flatFieldSpread > 0.0) {
        std::mt19937 random(spec.seed * 31u + 5u);
        std::normal_distribution<double> spread(0.0, camera.flatFieldSpread);
        for (float &r : response)
            r = float(std::max(0.0, 1.0 + spread(random)));
    }
    for (const SyntheticCamera::Line &line : camera.lines) {
        // A line that starts before the frame is clipped at 0, and one that runs past the far side
        // is clipped by the tests on h and w below.
        for (int j = std::max(0, line.first); j < line.first + line.width; ++j) {
            if (line.row && j < h)
                for (int x = 0; x < w; ++x)
                    response[std::size_t(j) * w + x] *= float(line.factor);
            else if (!line.row && j < w)
                for (int y = 0; y < h; ++y)
                    response[std::size_t(y) * w + j] *= float(line.factor);
        }
    }
    if (camera.borderWidth > 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::min({x, y, w - 1 - x, h - 1 - y}) < camera.borderWidth)
                    response[std::size_t(y) * w + x] *= float(camera.borderFactor);
    }
    for (const QPoint &p : series.deadPixels)
        response[std::size_t(p.y()) * w + p.x()] = 0.0f;
    return response;
}

// A line of dynamical scattering in the crystal's pattern: the points p of
// the frame with normal . (p - beam) = offset - sweep (normal . across),
// where sweep is how far the pattern has moved across the rotation axis.
struct KikuchiLine
{
    // (nx, ny) has unit length, so offset is a signed distance in pixels, valid at tilt 0.
    double nx, ny, offset;
};

// The textures of the camera's scene, fixed for the series, and the
// buffer its lines are drawn into frame by frame.
struct SceneTextures
{
    std::vector<float> speckle;   // unit spread, or empty
    std::vector<KikuchiLine> lines;
    std::vector<float> ridges;    // the lines of one frame
    RadialTable film, scattered;  // filmScatteringAt and scatteredAt, tabulated
    double sweepPerRadian = 0.0;  // pixels the pattern moves per radian turned
    double acrossX = 0.0, acrossY = 0.0;

    // When false, renderFrame skips the extra pass of textureScene; the film table is used there
    // either way.
    bool active(const SyntheticCamera &camera) const
    {
        return !speckle.empty() || !lines.empty() || camera.flicker > 0.0;
    }
};

// White noise smoothed by a Gaussian of sigma px (separable, the edges
// wrapped round) and scaled to unit spread.
std::vector<float> smoothedNoise(int w, int h, double sigma, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> field(std::size_t(w) * std::size_t(h)), row(field.size());
    for (float &v : field)
        v = unit(random);
    const int reach = std::max(1, int(std::ceil(3.0 * sigma)));
    // The weights need no normalising, because the field is scaled to unit spread at the end and
    // any common factor drops out.
    std::vector<float> weights;
    for (int k = -reach; k <= reach; ++k)
        weights.push_back(float(std::exp(-0.5 * k * k / (sigma * sigma))));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            // Adding w before the remainder keeps the index from going negative: with w = 100, x =
            // 0 and k = -3 the pixel is 97. This holds as long as reach is no larger than the
            // frame's width, and the columns below need the same of h.
            for (int k = -reach; k <= reach; ++k)
                sum += weights[std::size_t(k + reach)] * field[std::size_t(y) * w + std::size_t((x + k + w) % w)];
            row[std::size_t(y) * w + x] = sum;
        }
    double sum = 0.0, squares = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = 0.0f;
            for (int k = -reach; k <= reach; ++k)
                v += weights[std::size_t(k + reach)] * row[std::size_t((y + k + h) % h) * w + x];
            field[std::size_t(y) * w + x] = v;
            sum += v;
            squares += double(v) * v;
        }
    const double mean = sum / double(field.size());
    // The floor avoids a division by zero for a field without any spread.
    const double spread = std::sqrt(std::max(squares / double(field.size()) - mean * mean, 1e-12));
    for (float &v : field)
        v = float((v - mean) / spread);
    return field;
}

SceneTextures sceneTextures(const SyntheticSeries &series)
{
    const SyntheticSeriesSpec &spec = series.spec;
    const SyntheticCamera &camera = spec.camera;
    SceneTextures scene;
    // the farthest any pixel of any frame lies from its beam
    double farthest = 0.0;
    // In each direction the farther of the two edges counts, and both together give the farthest
    // corner: with a width of 101 and the beam at x = 40 the horizontal part is 60. The tables
    // reach one pixel further.
    for (int i = 0; i < series.shifts.size(); ++i) {
        const QPointF c = spec.beamCentre + series.shifts.at(i);
        farthest = std::max(farthest, std::hypot(std::max(std::fabs(c.x()), std::fabs(spec.width - 1 - c.x())),
                                                 std::max(std::fabs(c.y()), std::fabs(spec.height - 1 - c.y()))));
    }
    if (camera.inelasticAmplitude > 0.0 || camera.ringAmplitude > 0.0)
        scene.film.fill(farthest + 1.0, [&](double r) { return filmScatteringAt(camera, r); });
    // Filled in any case, because speckle, lines and flicker each read it in textureScene.
    scene.scattered.fill(farthest + 1.0, [&](double r) { return scatteredAt(spec, r); });
    if (camera.speckleContrast > 0.0)
        scene.speckle = smoothedNoise(spec.width, spec.height, camera.speckleSize, spec.seed * 131u + 7u);
    if (camera.kikuchiLines <= 0)
        return scene;
    // the pattern moves across the axis, along the frame's image of the
    // reciprocal y direction
    const double axis = radians(spec.rotationAxisAngle);
    // The same turn that computeTruth gives the spots, applied to (0, 1): with the axis at 0
    // degrees the pattern moves along the frame's y.
    scene.acrossX = std::sin(axis);
    scene.acrossY = std::cos(axis);
    // Near the beam a small turn moves the sphere's trace by the radius 1 / wavelength per radian,
    // here divided by the pixel size. For a wavelength of 0.02 and a pixel size of 0.001 that is
    // 50000 pixels per radian, or about 873 per degree.
    scene.sweepPerRadian = 1.0 / (spec.wavelength * spec.pixelSize);
    double reach = 0.0;  // farthest corner from any beam centre
    double sweep = 0.0;  // farthest the pattern moves
    for (int i = 0; i < series.shifts.size(); ++i) {
        const QPointF c = spec.beamCentre + series.shifts.at(i);
        reach = std::max(reach, std::hypot(std::max(c.x(), spec.width - 1 - c.x()), std::max(c.y(), spec.height - 1 - c.y())));
        sweep = std::max(sweep, std::fabs(radians(renderedTilt(series, i))) * scene.sweepPerRadian);
    }
    reach += 4.0 * camera.kikuchiWidth;
    // offsets spread evenly over all that any frame can see, so that about
    // kikuchiLines cross each
    const double span = reach + sweep;
    // At one tilt just the share reach / span of the offsets is in view, so the number of lines is
    // raised by the inverse. For 20 lines, a reach of 1000 and a sweep of 3000, 80 lines are made.
    const int count = int(std::ceil(camera.kikuchiLines * span / reach));
    std::mt19937 random(spec.seed * 977u + 3u);
    std::uniform_real_distribution<double> angle(0.0, kPi), offset(-span, span);
    for (int j = 0; j < count; ++j) {
        const double phi = angle(random);
        scene.lines.push_back({std::cos(phi), std::sin(phi), offset(random)});
    }
    scene.ridges.assign(std::size_t(spec.width) * std::size_t(spec.height), 0.0f);
    return scene;
}

// The lines of the frame, each a Gaussian ridge of unit height, into
// scene.ridges.
void drawKikuchiLines(const SyntheticSeries &series, int frame, SceneTextures &scene)
{
    const SyntheticSeriesSpec &spec = series.spec;
    const int w = spec.width, h = spec.height;
    std::fill(scene.ridges.begin(), scene.ridges.end(), 0.0f);
    const QPointF c = spec.beamCentre + series.shifts.at(frame);
    const double sweep = radians(renderedTilt(series, frame)) * scene.sweepPerRadian;
    const double width = spec.camera.kikuchiWidth, cut = 4.0 * width;
    for (const KikuchiLine &line : scene.lines) {
        // The movement counts by its part along the line's normal: a line at right angles to it
        // moves by the whole sweep, one that runs along it stays where it is.
        const double at = line.offset - sweep * (line.nx * scene.acrossX + line.ny * scene.acrossY);
        for (int y = 0; y < h; ++y) {
            const double base = line.ny * (y - c.y()) - at;
            // the pixels of the row within the cut of the line
            int x0 = 0, x1 = w - 1;
            // A line almost parallel to the rows has too small an nx to divide by. All pixels of a
            // row then lie at about the distance base, so the row is taken whole or skipped whole.
            if (std::fabs(line.nx) > 1e-9) {
                // Solves base + nx * (x - c.x()) = -cut and = cut for the two ends; which one is
                // the left end depends on the sign of nx. Rounding outwards can take in a pixel
                // too many on either side, which the test on d drops. A line that misses the frame
                // leaves x0 > x1 and an empty loop.
                const double xa = c.x() + (-cut - base) / line.nx, xb = c.x() + (cut - base) / line.nx;
                x0 = std::max(0, int(std::floor(std::min(xa, xb))));
                x1 = std::min(w - 1, int(std::ceil(std::max(xa, xb))));
            } else if (std::fabs(base) >= cut) {
                continue;
            }
            for (int x = x0; x <= x1; ++x) {
                const double d = base + line.nx * (x - c.x());
                if (std::fabs(d) < cut)
                    scene.ridges[std::size_t(y) * w + x] += float(std::exp(-0.5 * d * d / (width * width)));
            }
        }
    }
}

// Counting noise with the gain over the expected counts, charge shared with
// the four neighbours, saturation, dead pixels and the camera's hot pixels;
// a seeded generator of its own per slot.
void applyCamera(const SyntheticSeries &series, const std::vector<float> &response, int slot, CImgObj<float> &image)
{
    const SyntheticSeriesSpec &spec = series.spec;
    const SyntheticCamera &camera = spec.camera;
    // Seeding with the slot instead of the frame's index means that leaving out other slots does
    // not change this frame's noise. The constant keeps the stream apart from the one in
    // textureScene.
    std::seed_seq seeds{spec.seed, unsigned(slot), 0xCA3Eu};
    std::mt19937 random(seeds);
    std::normal_distribution<double> unit(0.0, 1.0);
    const double gain = camera.gain > 0.0 ? camera.gain : 1.0;
    // At the upper limit of 0.2 a pixel keeps no more than it gives to each neighbour. Sharing
    // smooths the noise and lowers the variance by keep * keep + 4 * share * share, so the single
    // event is made larger to match: for gain 1 and share 0.1 the factor is 0.36 + 0.04 = 0.4 and
    // an event counts 2.5.
    const double share = std::clamp(camera.chargeSharing, 0.0, 0.2), keep = 1.0 - 4.0 * share;
    // the counts of one event, so that a pixel's variance is gain times its mean
    const double eventGain = gain / (keep * keep + 4.0 * share * share);
    const int w = image.width(), h = image.height();
    float *pixels = image.data();
    const std::size_t count = std::size_t(image.count());
    // The events need a buffer of their own: pixels is overwritten as the second loop goes, and a
    // pixel still needs the unshared events of the neighbours before it.
    std::vector<float> events(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double m = double(pixels[k]) * response[k] / eventGain;
        double n = 0.0;
        // From a mean of 64 on, a rounded normal draw with the same mean and variance replaces the
        // Poisson draw. Zero is then at least eight sigmas away, so cutting at 0 hardly shifts the
        // mean. A mean of 0 takes neither branch, as the Poisson distribution needs a positive
        // one.
        if (m >= 64.0)
            n = std::max(0.0, std::round(m + std::sqrt(m) * unit(random)));
        else if (m > 0.0)
            n = std::poisson_distribution<int>(m)(random);
        events[k] = float(n);
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t k = std::size_t(y) * w + x;
            double n = events[k];
            if (share > 0.0) {
                // Neighbours outside the frame give nothing, so the edge reads a little low: with
                // share 0.1 an edge pixel on an even background gets 0.9 of its mean and a corner
                // pixel 0.8.
                const double around = (x > 0 ? events[k - 1] : 0.0f) + (x + 1 < w ? events[k + 1] : 0.0f)
                                      + (y > 0 ? events[k - w] : 0.0f) + (y + 1 < h ? events[k + w] : 0.0f);
                n = keep * n + share * around;
            }
            pixels[k] = float(std::min(camera.saturation, std::round(eventGain * n)));
        }
    }
    // The response already gave dead pixels no events of their own, but sharing has since brought
    // them charge from their neighbours, so they are set to 0 again. The hot pixels likewise have
    // to come after the noise.
    for (const QPoint &p : series.deadPixels)
        pixels[std::size_t(p.y()) * w + p.x()] = 0.0f;
    for (const QPoint &p : series.cameraHotPixels)
        pixels[std::size_t(p.y()) * w + p.x()] = float(cameraHotValue(spec, p));
}

// The scattered background of the frame textured by the film's speckle and
// the lines of dynamical scattering, and flickering from frame to frame.
void textureScene(const SyntheticSeries &series, int frame, SceneTextures &scene, CImgObj<float> &image)
{
    const SyntheticSeriesSpec &spec = series.spec;
    const SyntheticCamera &camera = spec.camera;
    const QPointF centre = spec.beamCentre + series.shifts.at(frame);
    const int w = spec.width, h = spec.height;
    if (!scene.lines.empty())
        drawKikuchiLines(series, frame, scene);
    const double level = spec.blankedFrames.contains(frame) ? spec.blankedLevel : 1.0;
    std::seed_seq seeds{spec.seed, unsigned(series.frameSlots.at(frame)), 0xF11Cu};
    std::mt19937 random(seeds);
    std::normal_distribution<double> unit(0.0, 1.0);
    float *pixels = image.data();
    for (int y = 0; y < h; ++y) {
        const double dy = y - centre.y();
        for (int x = 0; x < w; ++x) {
            const std::size_t k = std::size_t(y) * w + x;
            // level dims the scattering of a blanked frame just as renderFrame dimmed the
            // background, so both speak of the same counts.
            const double scattered = level * scene.scattered.at(std::hypot(x - centre.x(), dy));
            double factor = 1.0;
            if (!scene.speckle.empty())
                factor += camera.speckleContrast * scene.speckle[k];
            if (!scene.lines.empty())
                factor += camera.kikuchiExcess * scene.ridges[k];
            // Flicker is drawn anew for each pixel of each frame, while speckle stays the same at
            // a pixel through the series. Averaging frames therefore weakens the first but not the
            // second.
            if (camera.flicker > 0.0)
                factor *= 1.0 + camera.flicker * unit(random);
            // The scattering is already in the pixel, so just its change is added: 50 scattered
            // counts with a factor of 1.2 add 10. The flat background and the beam are left as
            // they were. A negative factor is cut to 0, which at most removes the scattering.
            pixels[k] = float(std::max(0.0, pixels[k] + scattered * (std::max(factor, 0.0) - 1.0)));
        }
    }
}

// The diffuse haloes of the strong spots, at level of their counts.
void addSpotHaloes(const SyntheticSeriesSpec &spec, const QList<SyntheticSpot> &spots, double level,
                   CImgObj<float> &image)
{
    const int w = image.width(), h = image.height();
    float *pixels = image.data();
    const double sigma = spec.camera.spotHaloSigma, scale = 1.0 / (2.0 * sigma * sigma);
    const int reach = int(std::ceil(4.0 * sigma));
    for (const SyntheticSpot &spot : spots) {
        if (!spot.strong)
            continue;
        // The share is one of peak height, not of total counts. A halo ten times as wide as the
        // spot covers a hundred times the area, so a share of 0.02 puts twice the spot's own
        // counts into it.
        const double peak = level * spec.camera.spotHaloShare * spot.intensity;
        const int cx = int(std::lround(spot.x)), cy = int(std::lround(spot.y));
        for (int y = std::max(0, cy - reach); y <= std::min(h - 1, cy + reach); ++y)
            for (int x = std::max(0, cx - reach); x <= std::min(w - 1, cx + reach); ++x) {
                const double dx = x - spot.x, dy = y - spot.y;
                pixels[std::size_t(y) * w + x] += float(peak * std::exp(-(dx * dx + dy * dy) * scale));
            }
    }
}

void renderFrame(const SyntheticSeries &series, int frame, const std::vector<float> &response, SceneTextures &scene,
                 std::mt19937 &random, CImgObj<float> &image)
{
    // With the camera, the pixels hold expected counts until applyCamera turns them into noisy
    // readings, so whatever scatters has to be added before that step. The listed hot pixels come
    // last and replace what was drawn at their places.
    const SyntheticSeriesSpec &spec = series.spec;
    const QPointF centre = spec.beamCentre + series.shifts.at(frame);
    const QList<SyntheticSpot> &spots = series.spotsPerFrame.at(frame);
    const bool camera = spec.camera.enabled;
    const int w = spec.width, h = spec.height;
    image.resize(w, h);
    float *pixels = image.data();
    // Without the camera, random runs on from frame to frame, so a frame's noise depends on how
    // many were rendered before it. With the camera this distribution is not drawn from, and each
    // slot has its own generators.
    std::normal_distribution<float> noise(0.0f, float(spec.noiseSigma));
    const double level = spec.blankedFrames.contains(frame) ? spec.blankedLevel : 1.0;
    for (int y = 0; y < h; ++y) {
        const double dy = y - centre.y();
        for (int x = 0; x < w; ++x) {
            const double dx = x - centre.x();
            const double v =
                level * backgroundAt(spec, dx * dx + dy * dy, scene.film.values.empty() ? nullptr : &scene.film);
            // (the camera brings its own noise)
            pixels[y * w + x] = camera ? float(v) : float(v) + noise(random);
        }
    }
    // The textures go in before the spots, since they belong to the background and their cut at 0
    // must not act on spot counts.
    if (camera && scene.active(spec.camera))
        textureScene(series, frame, scene, image);
    const double spotScale = 1.0 / (2.0 * spec.spotSigma * spec.spotSigma);
    // At 4 sigma the Gaussian has fallen to about 0.0003 of its peak, so the box around the spot
    // loses next to nothing.
    const int reach = int(std::ceil(4.0 * spec.spotSigma));
    for (const SyntheticSpot &spot : spots) {
        const int cx = int(std::lround(spot.x)), cy = int(std::lround(spot.y));
        for (int y = std::max(0, cy - reach); y <= std::min(h - 1, cy + reach); ++y) {
            for (int x = std::max(0, cx - reach); x <= std::min(w - 1, cx + reach); ++x) {
                const double dx = x - spot.x, dy = y - spot.y;
                pixels[y * w + x] += float(level * spot.intensity * std::exp(-(dx * dx + dy * dy) * spotScale));
            }
        }
    }
    if (camera && spec.camera.spotHaloShare > 0.0)
        addSpotHaloes(spec, spots, level, image);
    if (camera)
        applyCamera(series, response, series.frameSlots.at(frame), image);
    // applyCamera has already run, so the limit at saturation must be applied here once more.
    const float hot = camera ? float(std::min(double(spec.hotPixelValue), spec.camera.saturation)) : spec.hotPixelValue;
    for (const QPoint &p : series.hotPixels)
        pixels[p.y() * w + p.x()] = hot;
}

bool writeFrame(const SyntheticSeriesSpec &spec, CImgObj<float> &image, const QString &path)
{
    if (spec.frameFormat == SyntheticSeriesSpec::FrameFormat::Mrc) {
        if (spec.camera.enabled) {
            // whole counts as an unsigned 16-bit section
            CImgObj<unsigned short> counts;
            counts.resize(image.width(), image.height());
            const float *pixels = image.data();
            unsigned short *out = counts.data();
            // The clamp has to come before the conversion to 16 bits, which would otherwise wrap
            // round: 65600 would be stored as 64.
            for (std::size_t k = 0; k < std::size_t(image.count()); ++k)
                out[k] = static_cast<unsigned short>(std::lround(std::clamp(double(pixels[k]), 0.0, 65535.0)));
            std::vector<CImgObj<unsigned short> *> images{&counts};
            return writeMrc(images, path.toStdWString());
        }
        // Rounds the pixels of the caller's image in place; the loop in generateSyntheticSeries
        // fills the image again for the next frame.
        if (spec.integerCounts) {
            float *pixels = image.data();
            for (std::size_t k = 0; k < std::size_t(image.count()); ++k)
                pixels[k] = float(std::lround(std::clamp(double(pixels[k]), 0.0, 65535.0)));
        }
        std::vector<CImgObj<float> *> images{&image};
        return writeMrc(images, path.toStdWString());
    }
    std::vector<std::uint16_t> grey(std::size_t(image.count()));
    const float *pixels = image.data();
    // The scale is applied before the clamp, so it sets the highest count that fits: with
    // tiffScale 10 anything above 6553.5 is stored as 65535.
    for (std::size_t k = 0; k < grey.size(); ++k)
        grey[k] = std::uint16_t(std::lround(std::clamp(double(pixels[k]) * spec.tiffScale, 0.0, 65535.0)));
    const std::vector<unsigned char> bytes = buildGrey16Tiff(image.width(), image.height(), grey);
    return !bytes.empty()
           && saveWhole(path, QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())));
}

QByteArray projectText(const SyntheticSeries &series)
{
    const SyntheticSeriesSpec &spec = series.spec;
    auto number = [](double v) { return QByteArray::number(v, 'g', 12); };
    QByteArray text;
    text += "# synthetic rotation series\n";
    text += "CCDPIXELSIZE " + number(spec.pixelSize) + "\n";
    text += "WAVELENGTH " + number(spec.wavelength) + "\n";
    text += "ROTATIONAXIS " + number(spec.rotationAxisAngle) + "\n";
    if (spec.stretchAmplitude != 0.0) {
        text += "STRETCHINGAMP " + number(spec.stretchAmplitude) + "\n";
        // the opener adds 90 degrees to the stored azimuth
        text += "STRETCHINGAZIMUTH " + number(spec.stretchAzimuth - 90.0) + "\n";
    }
    text += "FILELIST\n";
    for (int i = 0; i < series.framePaths.size(); ++i) {
        // Just the file name is written, so the folder can be moved as a whole. The tilts include
        // tiltOffset although the frames were rendered without it, and frames are listed whether
        // or not renderedFrames let them be written.
        text += "FILE " + QFileInfo(series.framePaths.at(i)).fileName().toUtf8() + " " + number(series.stageTilts.at(i))
                + " " + number(series.beamTilts.at(i)) + " " + number(series.overallTilts.at(i)) + "\n";
    }
    text += "ENDFILELIST\n";
    return text;
}

QByteArray truthText(const SyntheticSeries &series)
{
    QByteArray text = "# frame x y intensity intensity2D h k l gx gy gz excitation\n";
    for (const QList<SyntheticSpot> &frame : series.spotsPerFrame) {
        for (const SyntheticSpot &s : frame) {
            text += QString::asprintf("%d %.4f %.4f %.2f %.2f %d %d %d %.8f %.8f %.8f %.8f\n", s.frame, s.x, s.y,
                                      s.intensity, s.intensity2D, s.h, s.k, s.l, double(s.latticePoint.x),
                                      double(s.latticePoint.y), double(s.latticePoint.z), s.excitationError)
                        .toLatin1();
        }
    }
    return text;
}

} // namespace

int SyntheticSeries::spotCount() const
{
    int n = 0;
    for (const QList<SyntheticSpot> &frame : spotsPerFrame)
        n += frame.size();
    return n;
}

int SyntheticSeries::visibleSpotCount() const
{
    int n = 0;
    for (const QList<SyntheticSpot> &frame : spotsPerFrame)
        for (const SyntheticSpot &spot : frame)
            n += spot.visible;
    return n;
}

void standardDirectBasis(double a, double b, double c, double alpha, double beta, double gamma, Vec3D &va,
                         Vec3D &vb, Vec3D &vc)
{
    const double ca = std::cos(radians(alpha)), cb = std::cos(radians(beta));
    const double cg = std::cos(radians(gamma)), sg = std::sin(radians(gamma));
    // With a along x and b in the xy plane, cy follows from the angle between b and c, and cz from
    // the unit length. For angles 90, 90, 120 this gives cy = 0 and cz = 1. gamma must not be 0 or
    // 180 degrees, because sg divides; the cut at 0 keeps angles that cannot close from giving a
    // NaN.
    const double cy = (ca - cb * cg) / sg;
    const double cz = std::sqrt(std::max(0.0, 1.0 - cb * cb - cy * cy));
    va = Vec3D(float(a), 0.0f, 0.0f);
    vb = Vec3D(float(b * cg), float(b * sg), 0.0f);
    vc = Vec3D(float(c * cb), float(c * cy), float(c * cz));
}

namespace {

// Everything of the series but its files; the frame paths lie in directory.
std::mt19937 computeTruth(const SyntheticSeriesSpec &spec, SyntheticSeries &series)
{

    // oriented reciprocal basis
    Vec3D da, db, dc, ra, rb, rc;
    standardDirectBasis(spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma, da, db, dc);
    reciprocalBasis(da, db, dc, ra, rb, rc);
    const double ry = radians(spec.orientation[1]);
    const Matrix33 rotY = Matrix33::fromRows(std::cos(ry), 0, std::sin(ry), 0, 1, 0, -std::sin(ry), 0, std::cos(ry));
    // The rightmost matrix acts first, so the crystal is turned about x, then y, then z. Changing
    // this order changes the orientation that a given spec means.
    const Matrix33 u = rotationAboutZ(spec.orientation[2]) * rotY * rotationAboutX(spec.orientation[0]);
    series.reciprocalBasis = {u * ra, u * rb, u * rc};
    const Vec3D &as = series.reciprocalBasis[0], &bs = series.reciprocalBasis[1], &cs = series.reciprocalBasis[2];

    // lattice points inside d*max; |h| <= d*max |a| and so on
    std::vector<LatticePoint> lattice;
    // The index h is the product of g with the direct vector a, so it cannot exceed |g| times |a|,
    // in oblique cells too. With dStarMax 1 and a = 12, h runs from -12 to 12.
    const int hMax = int(spec.dStarMax * spec.a), kMax = int(spec.dStarMax * spec.b), lMax = int(spec.dStarMax * spec.c);
    for (int h = -hMax; h <= hMax; ++h) {
        for (int k = -kMax; k <= kMax; ++k) {
            for (int l = -lMax; l <= lMax; ++l) {
                if (h == 0 && k == 0 && l == 0)
                    continue;
                const double x = h * double(as.x) + k * double(bs.x) + l * double(cs.x);
                const double y = h * double(as.y) + k * double(bs.y) + l * double(cs.y);
                const double z = h * double(as.z) + k * double(bs.z) + l * double(cs.z);
                if (!centringAllows(spec.centring, h, k, l))
                    continue;
                if (x * x + y * y + z * z <= spec.dStarMax * spec.dStarMax)
                    lattice.push_back({h, k, l, x, y, z});
            }
        }
    }

    // tilts, drift, hot pixels; the camera leaves some slots out
    std::mt19937 random(spec.seed);
    const SyntheticCamera &camera = spec.camera;
    for (int i = 0; i < spec.frameCount; ++i) {
        if (slotMissing(spec, i))
            continue;
        const double overall = spec.tiltStart + i * spec.tiltStep;
        // Within a sweep the stage stands still and the beam tilt carries the steps. With
        // sweepLength 5 and a step of 0.1, slots 0 to 4 have beam tilts of 0 to 0.4; at slot 5 the
        // beam is back at 0 and the stage has moved on by 0.5.
        double beam = 0.0;
        if (spec.sweepLength > 0)
            beam = (i % spec.sweepLength) * spec.tiltStep;
        // The lists grow together, so one index means the same frame in each of them. Tilt, drift
        // and file name go by the slot instead: if slot 8 alone is missing, frame 8 is slot 9 and
        // its file is numbered 010.
        series.frameSlots << i;
        series.overallTilts << overall + spec.tiltOffset;
        series.beamTilts << beam;
        series.stageTilts << overall + spec.tiltOffset - beam;
        QPointF jumped(0.0, 0.0);
        // Jumps add up, and each lasts from its slot to the end of the series.
        for (const auto &jump : spec.beamJumps)
            if (i >= jump.first)
                jumped += jump.second;
        series.shifts << QPointF(
            round2(spec.driftPerFrameX * i + spec.wobbleAmplitude * std::sin(0.37 * i) + jumped.x()),
            round2(spec.driftPerFrameY * i + spec.wobbleAmplitude * std::sin(0.23 * i) + jumped.y()));
        series.framePaths << series.directory
                                 + QStringLiteral("/%1_%2.%3")
                                       .arg(spec.baseName)
                                       .arg(i + 1, 3, 10, QLatin1Char('0'))
                                       .arg(spec.frameFormat == SyntheticSeriesSpec::FrameFormat::Tiff16
                                                ? QStringLiteral("tif")
                                                : QStringLiteral("mrc"));
    }
    // The frame must be at least 5 pixels wide and high for these ranges to hold a value. Places
    // can repeat. The draws come from the generator that goes on into the frame noise, so
    // hotPixelCount also changes the noise of frames made without the camera. placeCameraDefects
    // has to follow, as it keeps clear of these places.
    std::uniform_int_distribution<int> column(2, spec.width - 3), row(2, spec.height - 3);
    for (int i = 0; i < spec.hotPixelCount; ++i)
        series.hotPixels << QPoint(column(random), row(random));
    if (camera.enabled)
        placeCameraDefects(spec, series);

    // reflection conditions
    SpaceGroup conditions;
    const bool withConditions = spec.spaceGroup > 0 && conditions.setNumber(spec.spaceGroup);

    // spots
    const double R = 1.0 / spec.wavelength;
    const double ca = std::cos(radians(spec.rotationAxisAngle)), sa = std::sin(radians(spec.rotationAxisAngle));
    const double azimuth = radians(spec.stretchAzimuth);
    const double integral = 2.0 * kPi * spec.spotSigma * spec.spotSigma;
    const double amplitude = cellSpotAmplitude(spec);
    const bool rocking = camera.enabled && camera.rockingSigma > 0.0;
    // A rocking curve has no sharp end, so it is cut at three sigmas, where the intensity is down
    // to about 1.1 percent.
    const double limit = rocking ? 3.0 * camera.rockingSigma : spec.excitationLimit;
    for (int i = 0; i < series.frameSlots.size(); ++i) {
        // The crystal is placed at the tilt without the offset, while the series records the tilt
        // with it. A tiltOffset is thus a known error in the recorded tilts.
        const double t = radians(series.overallTilts.at(i) - spec.tiltOffset);
        const double ct = std::cos(t), st = std::sin(t);
        const QPointF centre = spec.beamCentre + series.shifts.at(i);
        QList<SyntheticSpot> spots;
        for (const LatticePoint &g : lattice) {
            // s = rotationAboutX(-tilt) g
            const double sx = g.x, sy = ct * g.y + st * g.z, sz = -st * g.y + ct * g.z;
            // The Ewald sphere passes through the origin with its centre at (0, 0, R). e is the
            // distance of the lattice point from its surface, positive outside. For R = 50 and a
            // point at (1, 0, 0) it is sqrt(2501) - 50, about 0.01.
            const double e = std::sqrt(sx * sx + sy * sy + (sz - R) * (sz - R)) - R;
            if (std::fabs(e) > limit)
                continue;
            double conditionFactor = 1.0;
            const bool absent = withConditions && conditions.isSystematicallyAbsent(g.h, g.k, g.l);
            // With a factor of 0 a forbidden reflection leaves the truth altogether; with a larger
            // one it stays as a weakened spot and is marked absent.
            if (absent) {
                conditionFactor = spec.absentIntensityFactor;
                if (conditionFactor <= 0.0)
                    continue;
            }
            // central projection from (0, 0, R) onto z = 0
            const double scale = -R / (sz - R);
            // The scale is 1 for a point at z = 0 and grows as the point nears the centre: for R =
            // 50 and sz = 0.01 it is 1.0002. The turn that follows brings the crystal's axes to
            // the rotation axis on the frame, and the division turns reciprocal lengths into
            // pixels.
            const double vx = scale * sx, vy = scale * sy;
            double dx = (ca * vx + sa * vy) / spec.pixelSize;
            double dy = (-sa * vx + ca * vy) / spec.pixelSize;
            if (spec.stretchAmplitude != 0.0) {
                // The factor divides, so spots move inwards along the azimuth and outwards across
                // it: with 2 percent, a spot 500 px out along the azimuth lands at 490.2. The
                // azimuth is counted against the sense of theta, hence the minus sign, which has
                // to agree with the code that corrects the stretching.
                const double theta = std::atan2(dy, dx);
                const double f = 1.0 + spec.stretchAmplitude / 100.0 * std::cos(2.0 * (-theta - azimuth));
                dx /= f;
                dy /= f;
            }
            if (spec.radialDistortion != 0.0) {
                // The distortion grows with the square of the distance and reaches its stated
                // percentage at half the frame's width: 1 percent on a frame of 1024 moves a spot
                // from 512 to 517.1 px. It acts on the stretched position, so the two steps cannot
                // simply be swapped.
                const double half = 0.5 * spec.width;
                const double f = 1.0 + spec.radialDistortion / 100.0 * (dx * dx + dy * dy) / (half * half);
                dx *= f;
                dy *= f;
            }
            SyntheticSpot spot;
            spot.frame = i;
            spot.x = centre.x() + dx;
            spot.y = centre.y() + dy;
            // A spot too near the edge is left out of the truth and therefore not drawn either, so
            // the frames show no spots that the truth lacks.
            if (spot.x < spec.edgeMargin || spot.x > spec.width - 1 - spec.edgeMargin || spot.y < spec.edgeMargin
                || spot.y > spec.height - 1 - spec.edgeMargin)
                continue;
            if (rocking) {
                const double u = e / camera.rockingSigma;
                spot.intensity = amplitude * conditionFactor * spotWeight(spec, g.h, g.k, g.l)
                                 * std::exp(-0.5 * u * u)
                                 * std::exp(-camera.intensityFalloff * (g.x * g.x + g.y * g.y + g.z * g.z));
            } else {
                // A parabola that is 1 on the sphere, 0.75 at half the limit and would be 0 at the
                // limit; the floor of 0.05 keeps the outermost spots from vanishing.
                const double profile = 1.0 - (e / spec.excitationLimit) * (e / spec.excitationLimit);
                spot.intensity = amplitude * conditionFactor * spotWeight(spec, g.h, g.k, g.l)
                                 * std::max(0.05, profile);
                if (camera.enabled)
                    spot.intensity *= std::exp(-camera.intensityFalloff * (g.x * g.x + g.y * g.y + g.z * g.z));
            }
            if (camera.enabled && camera.strongFraction > 0.0) {
                // The changed seed makes the choice independent of the reflection's weight. A
                // strongFraction of 0.05 takes the reflections with u >= 0.95, about one in
                // twenty. As the hash depends on the indices alone, a reflection is strong in all
                // of its frames or in none.
                const double u = (reflectionWeight(g.h, g.k, g.l, spec.seed ^ 0x57A0u) - 0.15) / 0.85;
                spot.strong = u >= 1.0 - camera.strongFraction;
                if (spot.strong)
                    spot.intensity *= camera.strongFactor;
            }
            // intensity is the height of the Gaussian and intensity2D its volume, 2 pi sigma
            // squared times the height. With a spotSigma of 1.5 the volume is about 14.1 times the
            // height.
            spot.intensity2D = spot.intensity * integral;
            spot.h = g.h;
            spot.k = g.k;
            spot.l = g.l;
            spot.latticePoint = Vec3D(float(g.x), float(g.y), float(g.z));
            spot.excitationError = e;
            spot.absent = absent;
            // Has to follow all changes to the intensity, since it compares the final height with
            // the noise at the spot's place.
            spot.visible = spotVisible(spec, centre, spot);
            spots << spot;
        }
        series.spotsPerFrame << spots;
    }
    return random;
}

} // namespace

bool generateSyntheticSeries(const SyntheticSeriesSpec &spec, const QString &directory, SyntheticSeries &series,
                             QString *error)
{
    // computeTruth appends to the lists, so a series used before must be emptied first. For the
    // same reason spec must not refer to series.spec, which is cleared here. The directory is set
    // before computeTruth runs, because it goes into the frame paths.
    series = SyntheticSeries();
    series.spec = spec;
    series.directory = QDir(directory).absolutePath();
    series.projectPath = series.directory + QLatin1Char('/') + spec.baseName + QStringLiteral(".vexa");
    series.truthPath = series.directory + QLatin1Char('/') + spec.baseName + QStringLiteral("_truth.txt");
    std::mt19937 random = computeTruth(spec, series);

    // frames
    const int frames = series.framePaths.size();
    // A negative number renders every frame; 0 renders none and leaves just the project and the
    // truth file.
    const int rendered = spec.renderedFrames < 0 ? frames : std::min(spec.renderedFrames, frames);
    const std::vector<float> response = spec.camera.enabled ? cameraResponse(series) : std::vector<float>();
    SceneTextures scene = spec.camera.enabled ? sceneTextures(series) : SceneTextures();
    CImgObj<float> image;
    for (int i = 0; i < rendered; ++i) {
        renderFrame(series, i, response, scene, random, image);
        if (!writeFrame(spec, image, series.framePaths.at(i))) {
            if (error)
                *error = QStringLiteral("cannot write %1").arg(series.framePaths.at(i));
            return false;
        }
    }

    // Written after the frames, so a failed frame ends the run before a new project file refers to
    // it. If the project cannot be saved, the truth file is not attempted.
    return saveWhole(series.projectPath, projectText(series), error)
           && saveWhole(series.truthPath, truthText(series), error);
}

// Gives the same truth as generateSyntheticSeries for the same spec, without files or frames. No
// directory is set, so the frame paths and the results of sideFilePath do not lead to a folder of
// the series.
void computeSyntheticTruth(const SyntheticSeriesSpec &spec, SyntheticSeries &series)
{
    series = SyntheticSeries();
    series.spec = spec;
    computeTruth(spec, series);
}

// sigma applies to each axis, so the mean squared displacement is 3 sigma squared. dStar is worked
// out again from the moved position to keep the two in step; indices and frame coordinates stay as
// they were. The same seed on the same list repeats the same noise.
void addPositionNoise(QList<Peak3D> &reflections, double sigma, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (Peak3D &p : reflections) {
        p.xyz.x += float(noise(random));
        p.xyz.y += float(noise(random));
        p.xyz.z += float(noise(random));
        p.dStar = std::sqrt(double(p.xyz.x) * p.xyz.x + double(p.xyz.y) * p.xyz.y + double(p.xyz.z) * p.xyz.z);
    }
}

QString sideFilePath(const SyntheticSeries &series, const QString &suffix)
{
    // The hot pixel list carries no series name, so series written into one folder share it and
    // the last one written stays.
    if (suffix == QLatin1String("hotpixels.txt"))
        return series.directory + QStringLiteral("/hotpixels.txt");
    return series.directory + QLatin1Char('/') + series.spec.baseName + QLatin1Char('.') + suffix;
}

bool writeTruePeakList(const SyntheticSeries &series, const QString &path,
                       const std::function<QString(int, int)> &maskForSpot)
{
    QByteArray text;
    int line = 0;
    for (int f = 0; f < series.spotsPerFrame.size(); ++f) {
        const QList<SyntheticSpot> &spots = series.spotsPerFrame.at(f);
        for (int p = 0; p < spots.size(); ++p) {
            const SyntheticSpot &s = spots.at(p);
            // Without a callback, or when it returns an empty string, the spot gets the default
            // mask.
            QString mask = maskForSpot ? maskForSpot(f, p) : QString();
            if (mask.isEmpty())
                mask = QStringLiteral("8000000000000000");
            // The first column counts through the whole file from 1, while the frame and the spot
            // within it count from 0. Positions are rounded to a tenth of a pixel, so a list read
            // back differs from the truth by up to 0.05 px.
            text += QString::asprintf("%8d%5d%6d%7.1f%7.1f%9.1f%12.1f%17s\r\n", ++line, f, p, s.x, s.y, s.intensity,
                                      s.intensity2D, mask.toLatin1().constData())
                        .toLatin1();
        }
    }
    return saveWhole(path, text);
}

bool writeTrueShiftFile(const SyntheticSeries &series, const QString &path)
{
    const QPointF &c = series.spec.beamCentre;
    // The first line holds the beam centre of the spec; the lines after it hold each frame's shift
    // from that centre, with frames counted from 1.
    QByteArray text = QString::asprintf("%8.2f%8.2f\r\n", c.x(), c.y()).toLatin1();
    for (int i = 0; i < series.shifts.size(); ++i)
        text += QString::asprintf("%4d%8.2f%8.2f\r\n", i + 1, series.shifts.at(i).x(), series.shifts.at(i).y()).toLatin1();
    return saveWhole(path, text);
}

bool writeTrueUnitCellFile(const SyntheticSeries &series, const QString &path)
{
    const QList<Vec3D> &basis = series.reciprocalBasis;
    double a, b, c, alpha, beta, gamma;
    // Starts with the UTF-8 byte order mark, as the comment line below holds letters outside
    // ASCII.
    QByteArray text = "\xEF\xBB\xBF";
    // The cell is worked out from the vectors written below it instead of being copied from the
    // spec, so the two always fit, up to the rounding of the stored floats.
    if (cellParametersFromBasis(basis, a, b, c, alpha, beta, gamma)) {
        text += QString::fromUtf8("# a=%1 \u00C5, b=%2 \u00C5, c=%3 \u00C5, \u03B1=%4\u00B0, \u03B2=%5\u00B0, \u03B3=%6\u00B0\n")
                    .arg(a, 0, 'f', 3)
                    .arg(b, 0, 'f', 3)
                    .arg(c, 0, 'f', 3)
                    .arg(alpha, 0, 'f', 3)
                    .arg(beta, 0, 'f', 3)
                    .arg(gamma, 0, 'f', 3)
                    .toUtf8();
    } else {
        text += "# co-planar vectors!\n";
    }
    const char *labels[3] = {"a* ", "b* ", "c* "};
    for (int i = 0; i < 3 && i < basis.size(); ++i) {
        text += QString::asprintf("%s%12.8f%12.8f%12.8f\n", labels[i], double(basis[i].x), double(basis[i].y),
                                  double(basis[i].z))
                    .toLatin1();
    }
    return saveWhole(path, text);
}

bool writeTrueHotPixelFile(const SyntheticSeries &series, const QString &path)
{
    QByteArray text = "# hot pixels: number x y\n";
    for (int i = 0; i < series.hotPixels.size(); ++i)
        text += QString::asprintf("%d %d %d\n", i + 1, series.hotPixels.at(i).x(), series.hotPixels.at(i).y()).toLatin1();
    return saveWhole(path, text);
}

QVector<QList<Peak3D>> trueIndexedPeaksPerFrame(const SyntheticSeries &series)
{
    QVector<QList<Peak3D>> out;
    out.reserve(series.spotsPerFrame.size());
    // The ids run on through all frames, so they are unique in the series.
    int id = 0;
    for (int i = 0; i < series.spotsPerFrame.size(); ++i) {
        const QPointF centre = series.spec.beamCentre + series.shifts.value(i);
        QList<Peak3D> peaks;
        for (const SyntheticSpot &spot : series.spotsPerFrame.at(i)) {
            Peak3D p;
            p.x = spot.x;
            p.y = spot.y;
            p.xCentred = spot.x - centre.x();
            p.yCentred = spot.y - centre.y();
            p.setHKL(spot.h, spot.k, spot.l);
            p.frame = spot.frame;
            p.intensity = spot.intensity;
            p.intensity2D = spot.intensity2D;
            // This is the exact lattice point. chainPeak instead gives the position mapped through
            // the sphere, which carries the excitation error.
            p.xyz = spot.latticePoint;
            p.dStar = std::sqrt(double(spot.latticePoint.x) * spot.latticePoint.x
                                + double(spot.latticePoint.y) * spot.latticePoint.y
                                + double(spot.latticePoint.z) * spot.latticePoint.z);
            p.tilt = series.overallTilts.value(i);
            p.id = id++;
            peaks << p;
        }
        out << peaks;
    }
    return out;
}

QList<Peak3D> trueMergedReflections(const SyntheticSeries &series)
{
    QList<Peak3D> out;
    QMap<std::tuple<int, int, int>, int> byIndex;
    for (const QList<Peak3D> &frame : trueIndexedPeaksPerFrame(series)) {
        for (const Peak3D &p : frame) {
            const auto key = std::make_tuple(int(p.h), int(p.k), int(p.l));
            const auto found = byIndex.constFind(key);
            // The first sighting fixes a reflection's place and id, so ids equal list positions. A
            // stronger sighting later replaces everything but the id, and on a tie the earlier one
            // stays. The key holds the indices as they are, so hkl and -h-k-l remain separate
            // reflections.
            if (found == byIndex.constEnd()) {
                Peak3D r = p;
                r.id = out.size();
                byIndex.insert(key, out.size());
                out << r;
            } else if (p.intensity > out.at(*found).intensity) {
                const int id = out.at(*found).id;
                out[*found] = p;
                out[*found].id = id;
            }
        }
    }
    return out;
}

double renderedTilt(const SyntheticSeries &series, int frame)
{
    return series.overallTilts.at(frame) - series.spec.tiltOffset;
}

double trueRockingCurveCentre(const SyntheticSeries &series, const Vec3D &latticePoint, int frame)
{
    // s = rotationAboutX(-T) g meets the sphere where s_z = |g|^2 / (2 R);
    // s_z = rho cos(T + alpha) with rho cos(alpha) = g_z, rho sin(alpha) = g_y.
    const double R = 1.0 / series.spec.wavelength;
    const double gx = latticePoint.x, gy = latticePoint.y, gz = latticePoint.z;
    const double rho = std::sqrt(gy * gy + gz * gz);
    const double alpha = std::atan2(gy, gz);
    // Follows from setting rho cos(T + alpha) equal to |g|^2 / (2 R). The clamp takes a point that
    // does not reach the sphere to its nearest turning point instead of giving a NaN. rho must not
    // be 0, which rules out points on the tilt axis.
    const double q = std::max(-1.0, std::min(1.0, (gx * gx + gy * gy + gz * gz) / (2.0 * R * rho)));
    const double t0 = radians(renderedTilt(series, frame));
    double best = 0.0, bestDistance = -1.0;
    // A point crosses the sphere twice per turn. For R = 50 and g = (0, 1, 0), q is 0.01 and alpha
    // 90 degrees, so the crossings lie at -0.57 and -179.43 degrees; a frame near tilt 0 takes the
    // first.
    for (double sign : {1.0, -1.0}) {
        double t = sign * std::acos(q) - alpha;
        // the same angle nearest the frame's tilt
        t -= 2.0 * kPi * std::round((t - t0) / (2.0 * kPi));
        if (bestDistance < 0.0 || std::fabs(t - t0) < bestDistance) {
            best = t;
            bestDistance = std::fabs(t - t0);
        }
    }
    // A fractional slot, which needs a tiltStep other than 0. With a start of -10 and a step of
    // 0.1, a crossing at -9.55 is slot 4.5; with no slots missing the result is 5.5, as frames
    // count from 1 here.
    const double slot = (best * 180.0 / kPi - series.spec.tiltStart) / series.spec.tiltStep;
    // Slots rise strictly from 0 or more, so the last one equals size - 1 just when none is
    // missing. Slot and frame index are then the same and no interpolation is needed.
    const QList<int> &frameSlots = series.frameSlots;
    if (frameSlots.size() < 2 || frameSlots.last() == frameSlots.size() - 1)
        return 1.0 + slot;
    // between the frames of the slots around it
    int j = 0;
    // Stops at the last pair at the latest, so a crossing outside the series is extrapolated from
    // the first or last pair. With slots 0, 1, 4, 5 and a crossing at 2.5, j is 1 and the result
    // is 2 + 1.5 / 3 = 2.5.
    while (j + 2 < frameSlots.size() && frameSlots.at(j + 1) <= slot)
        ++j;
    return 1.0 + j + (slot - frameSlots.at(j)) / double(frameSlots.at(j + 1) - frameSlots.at(j));
}

std::vector<unsigned char> syntheticDefectMap(const SyntheticSeries &series)
{
    // Flags are ORed, so a pixel can be on a line and in the border at once. The extent of lines
    // and border is worked out here separately from cameraResponse, and the two have to be changed
    // together.
    const SyntheticSeriesSpec &spec = series.spec;
    const int w = spec.width, h = spec.height;
    std::vector<unsigned char> map(std::size_t(w) * std::size_t(h), 0);
    const auto mark = [&](const QList<QPoint> &points, SyntheticDefect flag) {
        for (const QPoint &p : points)
            map[std::size_t(p.y()) * w + p.x()] |= flag;
    };
    mark(series.hotPixels, ListedHotPixel);
    if (!spec.camera.enabled)
        return map;
    mark(series.deadPixels, DeadPixel);
    mark(series.cameraHotPixels, CameraHotPixel);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char &m = map[std::size_t(y) * w + x];
            if (std::min({x, y, w - 1 - x, h - 1 - y}) < spec.camera.borderWidth)
                m |= BorderPixel;
            for (const SyntheticCamera::Line &line : spec.camera.lines) {
                const int j = line.row ? y : x;
                if (j >= line.first && j < line.first + line.width)
                    m |= WidePixelLine;
            }
        }
    }
    return map;
}

// The basis in the standard setting, without the orientation of a spec; the basis in a series for
// the same cell is this one turned.
QList<Vec3D> reciprocalBasisOfCell(double a, double b, double c, double alpha, double beta, double gamma)
{
    Vec3D da, db, dc, ra, rb, rc;
    standardDirectBasis(a, b, c, alpha, beta, gamma, da, db, dc);
    reciprocalBasis(da, db, dc, ra, rb, rc);
    return {ra, rb, rc};
}

namespace {

// Where the program maps a spot: the lattice point as seen on its frame,
// moved along the ray from the sphere's centre onto the sphere, turned back
// by the frame's tilt.
Vec3D mappedPosition(const SyntheticSeries &series, const SyntheticSpot &spot)
{
    const double R = 1.0 / series.spec.wavelength;
    // The point is turned to its frame with the rendered tilt but turned back with the recorded
    // one, so a tiltOffset shows up as a rotation of the mapped positions. With no offset the
    // result lies |e| away from the lattice point, e being the excitation error.
    const double tilt = series.overallTilts.at(spot.frame);
    const Vec3D s = rotationAboutX(-renderedTilt(series, spot.frame)) * spot.latticePoint;
    const double dx = s.x, dy = s.y, dz = double(s.z) - R;
    const double f = R / std::sqrt(dx * dx + dy * dy + dz * dz);
    const Vec3D onSphere(float(dx * f), float(dy * f), float(dz * f + R));
    return rotationAboutX(tilt) * onSphere;
}

Peak3D chainPeak(const SyntheticSeries &series, const SyntheticSpot &spot)
{
    Peak3D p;
    // Here x and y are relative to the frame's beam centre, unlike in trueIndexedPeaksPerFrame,
    // where they are frame pixels. The indices are not set, so the peaks look as they do before
    // indexing.
    const QPointF centre = series.spec.beamCentre + series.shifts.at(spot.frame);
    p.x = spot.x - centre.x();
    p.y = spot.y - centre.y();
    p.xCentred = p.x;
    p.yCentred = p.y;
    p.xyz = mappedPosition(series, spot);
    p.dStar = std::sqrt(double(p.xyz.x) * p.xyz.x + double(p.xyz.y) * p.xyz.y + double(p.xyz.z) * p.xyz.z);
    p.frame = spot.frame;
    p.intensity = spot.intensity;
    p.intensity2D = spot.intensity2D;
    p.tilt = series.overallTilts.at(spot.frame);
    return p;
}

} // namespace

TrueReflectionChains trueReflectionChains(const SyntheticSeries &series, int splitEvery)
{
    // Runs of one lattice point over consecutive frames.
    struct Run
    {
        QList<SyntheticSpot> spots;
    };
    QList<Run> runs;
    QHash<QString, int> openRun;  // "h k l" -> run still open on the previous frame
    for (int f = 0; f < series.spotsPerFrame.size(); ++f) {
        // Just the runs met on this frame are carried over, so a lattice point that skips a frame
        // starts a new run when it returns. Frames are neighbours by their place in the list, so a
        // missing slot does not break a run.
        QHash<QString, int> next;
        for (const SyntheticSpot &spot : series.spotsPerFrame.at(f)) {
            const QString key = QStringLiteral("%1 %2 %3").arg(spot.h).arg(spot.k).arg(spot.l);
            int run = openRun.value(key, -1);
            if (run < 0) {
                run = runs.size();
                runs.append(Run());
            }
            runs[run].spots.append(spot);
            next.insert(key, run);
        }
        openRun = next;
    }

    TrueReflectionChains truth;
    int longRuns = 0;
    auto addChain = [&](const QList<SyntheticSpot> &spots) {
        const int id = truth.chains.size();
        QList<Peak3D> chain;
        int strongest = 0;
        for (int i = 0; i < spots.size(); ++i) {
            chain.append(chainPeak(series, spots.at(i)));
            if (spots.at(i).intensity > spots.at(strongest).intensity)
                strongest = i;
        }
        // The merged peak is a copy of the strongest member, the earliest on a tie, but with x and
        // y put back into frame pixels. Its id is its position in chains, reflections and
        // strongestSpots, which grow together.
        Peak3D merged = chain.at(strongest);
        const SyntheticSpot &spot = spots.at(strongest);
        merged.x = spot.x;
        merged.y = spot.y;
        merged.id = id;
        truth.reflections.append(merged);
        truth.chains.append(chain);
        truth.strongestSpots.append(spot);
        return id;
    };
    for (const Run &run : runs) {
        // The order of the tests matters: longRuns goes up just for runs of two spots or more, and
        // not at all when splitEvery is 0. With splitEvery 3 the third, sixth and ninth such runs
        // are cut after their first spot, and splitPairs keeps the ids of the two parts.
        if (run.spots.size() >= 2 && splitEvery > 0 && ++longRuns % splitEvery == 0) {
            const int first = addChain(run.spots.mid(0, 1));
            const int second = addChain(run.spots.mid(1));
            truth.splitPairs.append(qMakePair(first, second));
        } else {
            addChain(run.spots);
        }
    }
    return truth;
}
