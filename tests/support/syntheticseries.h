// Synthetic rotation series for the tests: a crystal of known cell and
// orientation, rotated through a tilt range, rendered into MRC frames with
// spots exactly where its reciprocal-lattice points meet the Ewald sphere
// under the program's own geometry, plus a direct beam, a background, noise
// and a few hot pixels. The generator also writes the .vexa project and the
// true spot list, and can write the side files (peak list, shift
// corrections, unit cell, hot pixels) from the truth.
//
// Geometry, as the program maps peaks: frame i has the overall tilt T_i and
// the beam centre c_i = beamCentre + shift_i (pixels). A lattice point g
// (reciprocal-space frame, x along the rotation axis) is seen on frame i
// when s = rotationAboutX(-T_i) g lies within excitationLimit of the sphere
// of radius 1/lambda centred at C = (0, 0, 1/lambda); its spot is the
// central projection of s from C onto the plane z = 0, turned back by the
// rotation-axis angle (rotationAboutZ(-axis)), divided by the pixel size,
// distorted so that the stretching correction undoes it exactly, and moved
// to c_i.
#ifndef TESRAP_TESTS_SUPPORT_SYNTHETICSERIES_H
#define TESRAP_TESTS_SUPPORT_SYNTHETICSERIES_H

#include "crystal/peak3d.h"
#include "crystal/vec3d.h"

#include <QList>
#include <QPair>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <vector>

// A camera applied after the diffraction, as a real detector records the
// pattern. Off by default: a series without it is rendered exactly as
// before. With it, each frame's expected counts (background, diffuse
// scattering, beam, halo, spots) are multiplied by the per-pixel response
// (flat field, wide chip-boundary pixels, border rows and columns), drawn
// as counting noise with the gain, clamped at the saturation level and
// written as whole counts; dead pixels read 0 and the camera's own hot
// pixels (listed in no hot-pixel file) read near saturation on every frame.
struct SyntheticCamera
{
    bool enabled = false;
    // counting noise: value = gain * Poisson(mean / gain), so variance =
    // gain * mean (a Gaussian of that variance where mean / gain >= 64)
    double gain = 1.0;
    // Each event's counts are shared: this fraction goes to each of the four
    // neighbours (0 to 0.2), the rest stays, as a hybrid pixel's charge
    // cloud spreads. The gain stays the variance over the mean of one
    // pixel; over an area the noise is then larger than a pixel's own.
    double chargeSharing = 0.0;
    // per-pixel sensitivity 1 + N(0, flatFieldSpread), fixed for the series
    double flatFieldSpread = 0.0;
    // counts are clamped to 0..saturation (4095 or 65535)
    double saturation = 65535.0;
    // dead pixels (value 0 on every frame): this fraction of all pixels
    double deadFraction = 0.0;
    // hot pixels of the camera, in no list: on every frame at a level
    // between hotLevel and 1 times the saturation (fixed per pixel)
    int hotPixelCount = 0;
    double hotLevel = 0.5;
    // Lines of wide pixels at the chip boundaries: rows (or columns)
    // first .. first + width - 1 collect factor times the counts of a
    // normal pixel.
    struct Line
    {
        bool row = true;
        int first = 0;
        int width = 0;
        double factor = 1.0;
    };
    QVector<Line> lines;
    // rows and columns within borderWidth of the frame's edge collect
    // borderFactor times the counts
    int borderWidth = 0;
    double borderFactor = 1.0;
    // diffuse scattering on top of the background:
    // diffuseAmplitude * exp(-r / diffuseRadius), r from the beam (pixels)
    double diffuseAmplitude = 0.0;
    double diffuseRadius = 200.0;
    // What a specimen on its supporting film scatters around the beam, as
    // real frames hold it (each term off at amplitude 0). Inelastic
    // scattering, a Lorentzian-like core with a cut-off:
    // inelasticAmplitude (1 + (r / inelasticCore)^2)^(-inelasticPower / 2)
    // exp(-r / inelasticCutoff); a broad ring of raised background, as the
    // film's amorphous structure gives it:
    // ringAmplitude exp(-(r - ringRadius)^2 / (2 ringWidth^2)); r in pixels
    // from the beam.
    double inelasticAmplitude = 0.0;
    double inelasticCore = 2.0;
    double inelasticPower = 1.0;
    double inelasticCutoff = 120.0;
    double ringAmplitude = 0.0;
    double ringRadius = 125.0;
    double ringWidth = 15.0;
    // The scattered background of the terms above (and the halo and diffuse
    // term) is textured and flickers: multiplied by 1 + speckleContrast S,
    // S a fixed pattern of unit spread smoothed over speckleSize px (the
    // film's speckle, persisting over the series and so growing with the
    // background), and by 1 + flicker N(0, 1) drawn afresh for every pixel
    // of every frame (the speckle changing as the specimen turns), so that
    // neighbouring frames differ by a variance of gain * mean + (flicker *
    // mean)^2.
    double speckleContrast = 0.0;
    double speckleSize = 1.5;
    double flicker = 0.0;
    // Lines of dynamical scattering fixed to the crystal (Kikuchi-like):
    // about kikuchiLines straight lines cross each frame, each a ridge of
    // kikuchiExcess times the scattered background under it and a Gaussian
    // cross-section of kikuchiWidth px (sigma); they sweep over the frames
    // as the crystal turns, across the rotation axis, by the angle turned
    // over the wavelength and the pixel size. 0: none.
    int kikuchiLines = 0;
    double kikuchiExcess = 0.1;
    double kikuchiWidth = 1.0;
    // Of the reflections, strongFraction (by a hash of their indices) are
    // strongFactor times brighter and carry a diffuse halo: a Gaussian of
    // spotHaloSigma px and spotHaloShare of the spot's peak height.
    double strongFraction = 0.0;
    double strongFactor = 1.0;
    double spotHaloSigma = 5.0;
    double spotHaloShare = 0.0;
    // Slots of the tilt series with no frame, as a crystal-tracking camera
    // leaves them: of every missingPeriod slots (slot 0 first) the last
    // missingPerPeriod are left out of the project (5 and 2: slot indices
    // 3, 4, 8, 9, ... are missing). 0: every slot has its frame.
    int missingPeriod = 0;
    int missingPerPeriod = 0;
    // Rocking curve: > 0 gives each spot exp(-e^2 / (2 rockingSigma^2)) of
    // its intensity for the excitation error e (Å^-1), out to 3 sigma
    // (excitationLimit is then not used); 0 keeps the spec's cut.
    double rockingSigma = 0.0;
    // intensities fall with resolution as exp(-intensityFalloff d*^2) (Å^2)
    double intensityFalloff = 0.0;
    // The reflections' weights as a crystal's structure factors give them
    // (acentric Wilson statistics): exponentially distributed with a mean
    // of 1, so that most reflections are weak and a few strong; false: the
    // weights spread evenly over 0.15-1.
    bool wilsonWeights = false;
    // > 0: spotAmplitude holds for a crystal whose primitive cell has this
    // volume (Å^3); a crystal of the same size with another cell scatters
    // as much in all over a number of reflections that grows with its
    // cell's volume V, so that each is spotVolume / V times as strong.
    double spotVolume = 0.0;
    // a spot is visible when its peak height is at least visibleSigmas
    // times the noise of the background under it (and it lies outside the
    // saturated beam)
    double visibleSigmas = 5.0;
};

struct SyntheticSeriesSpec
{
    // crystal: direct cell (Å, degrees) and orientation (rotations about x,
    // then y, then z of the standard setting, degrees)
    double a = 12.0, b = 15.0, c = 18.0;
    double alpha = 90.0, beta = 95.0, gamma = 90.0;
    // Lattice centring 'P', 'A', 'B', 'C', 'I', 'F' or 'R' (hexagonal axes,
    // obverse): reflections the centring extinguishes make no spot.
    char centring = 'P';
    double orientation[3] = {20.0, 35.0, 10.0};

    // geometry
    double wavelength = 0.0251;         // Å
    double pixelSize = 0.0025;          // Å^-1 per pixel
    double rotationAxisAngle = 30.0;    // degrees, counter-clockwise on the frame
    double stretchAmplitude = 0.0;      // percent; the file keeps azimuth - 90
    double stretchAzimuth = 0.0;        // degrees, as the correction applies it
    // A projector lens's radial (pincushion, negative: barrel) distortion,
    // which the program does not correct: a spot r px from the beam is
    // drawn at r (1 + radialDistortion / 100 (r / (width / 2))^2), so the
    // value is the percentage at half the frame's width.
    double radialDistortion = 0.0;
    int width = 512, height = 512;      // pixels
    QPointF beamCentre{256.25, 250.5};  // on frame 0; two decimals survive the shift file

    // rotation: overall tilt of slot i = tiltStart + i * tiltStep; every
    // slot has a frame unless the camera leaves some out
    double tiltStart = -20.0;
    double tiltStep = 0.5;
    int frameCount = 41;                // slots of the tilt series
    // Beam-tilt sweeps of sweepLength frames: inside a sweep the beam tilt
    // rises by tiltStep per frame from 0 and the stage tilt stays; the next
    // sweep starts with beam tilt 0 again. 0: no sweeps (beam tilt 0, stage
    // tilt = overall tilt).
    int sweepLength = 0;
    // Degrees added to every tilt the series records (project, overall,
    // stage tilts, the tilts of the true peaks): the frames are rendered at
    // tiltStart + i * tiltStep, their recorded tilts are written off by
    // this offset.
    double tiltOffset = 0.0;

    // beam drift (pixels per frame, plus a sine wobble), rounded to 0.01
    double driftPerFrameX = 0.15, driftPerFrameY = -0.1;
    double wobbleAmplitude = 0.5;
    // Lasting jumps of the beam: from the slot given (0-based) on, the beam
    // and the pattern lie this far (pixels) beyond the drift; the jumps add
    // up. None by default.
    QList<QPair<int, QPointF>> beamJumps;

    // spots
    double excitationLimit = 0.004;     // Å^-1: distance from the sphere that still gives a spot
    double dStarMax = 0.9;              // Å^-1
    double spotSigma = 1.3;             // pixels
    double spotAmplitude = 2000.0;      // peak of a spot exactly on the sphere
    double edgeMargin = 8.0;            // pixels kept free of spot centres at the frame edges
    // Reflection conditions: with a space group (1..230), the reflections it
    // makes systematically absent get their intensity multiplied by
    // absentIntensityFactor (0: no spot at all); 0 applies none.
    int spaceGroup = 0;
    double absentIntensityFactor = 0.0;

    // image
    double background = 40.0;
    double directBeamAmplitude = 8000.0;
    double directBeamSigma = 4.0;
    double haloAmplitude = 300.0;       // diffuse background around the beam
    double haloRadius = 60.0;
    double noiseSigma = 3.0;
    int hotPixelCount = 4;
    float hotPixelValue = 60000.0f;
    unsigned seed = 1;

    // Frames (0-based) taken with the beam blanked: all the beam makes on
    // them (background, halo, beam, spots) at blankedLevel of its counts;
    // the noise of the plain series and the hot pixels as on the others.
    QList<int> blankedFrames;
    double blankedLevel = 0.01;

    // The camera model (off unless a preset or the caller turns it on).
    SyntheticCamera camera;

    // Frames from this index on are listed in the project but not rendered
    // or written (for benchmarks of commands that never read them); -1
    // renders all.
    int renderedFrames = -1;

    QString baseName = QStringLiteral("synthetic");

    // How the frames are written: MRC (one float section, "<base>_NNN.mrc")
    // or 16-bit grey TIFF ("<base>_NNN.tif", grey level = value * tiffScale
    // rounded and clamped to 0..65535).
    enum class FrameFormat { Mrc, Tiff16 };
    FrameFormat frameFormat = FrameFormat::Mrc;
    double tiffScale = 1.0;
    // MRC frames hold whole counts, each value rounded and clamped to
    // 0..65535 as a counting detector gives them (and as a 16-bit TIFF
    // with tiffScale 1 keeps them): the two formats then hold the same
    // pixels.
    bool integerCounts = false;
};

// One spot of the truth.
struct SyntheticSpot
{
    int frame = 0;
    double x = 0.0, y = 0.0;        // frame pixels
    double intensity = 0.0;         // peak height above the background
    double intensity2D = 0.0;       // integral of the spot
    int h = 0, k = 0, l = 0;
    Vec3D latticePoint;             // the lattice point g that made the spot, Å^-1
    double excitationError = 0.0;   // signed distance of s from the sphere, Å^-1
    // A person sees it on the frame: its peak height is at least 5 times the
    // noise under it (the camera's visibleSigmas) and it lies outside the
    // saturated beam.
    bool visible = true;
    // its reflection is systematically absent in the spec's space group
    bool absent = false;
    // one of the camera's strong reflections, with a diffuse halo
    bool strong = false;
};

// Pixels that the camera spoils, as flags in syntheticDefectMap.
enum SyntheticDefect : unsigned char {
    DeadPixel = 1,
    CameraHotPixel = 2,     // hot, in no list
    ListedHotPixel = 4,     // in series.hotPixels (hotpixels.txt)
    WidePixelLine = 8,
    BorderPixel = 16,
};

struct SyntheticSeries
{
    SyntheticSeriesSpec spec;
    QString directory;
    QString projectPath;            // <directory>/<baseName>.vexa
    QString truthPath;              // <directory>/<baseName>_truth.txt
    QStringList framePaths;         // absolute, in series order
    QList<int> frameSlots;          // the tilt-series slot of every frame (0-based)
    QList<double> stageTilts, beamTilts, overallTilts;
    QList<QPointF> shifts;          // drift of every frame relative to slot 0
    QList<Vec3D> reciprocalBasis;   // a*, b*, c* of the oriented crystal, Å^-1
    QList<QPoint> hotPixels;        // listed (hotpixels.txt)
    QList<QPoint> deadPixels;       // the camera's, value 0
    QList<QPoint> cameraHotPixels;  // the camera's, in no list
    QList<QList<SyntheticSpot>> spotsPerFrame;

    int spotCount() const;
    int visibleSpotCount() const;
};

// Builds the series in directory (which must exist): frames, project file
// and true spot list. False with a message when a file cannot be written.
bool generateSyntheticSeries(const SyntheticSeriesSpec &spec, const QString &directory, SyntheticSeries &series,
                             QString *error = nullptr);

// Flags of SyntheticDefect for every pixel (row by row) of the series'
// frames: dead, hot (listed or not), on a line of wide pixels, on the
// border band.
std::vector<unsigned char> syntheticDefectMap(const SyntheticSeries &series);

// The truth of the series (tilts, shifts, basis, spots) without writing any
// file; the directory and the project and truth paths stay empty.
void computeSyntheticTruth(const SyntheticSeriesSpec &spec, SyntheticSeries &series);

// Moves every reflection by Gaussian noise of sigma 1/Å per component, as
// measured positions scatter; dStar follows.
void addPositionNoise(QList<Peak3D> &reflections, double sigma, unsigned seed = 1);

// Side files from the truth, in the program's formats, written whole or not
// at all. The peak list gives every spot the tag mask maskForSpot returns
// (tag 0 alone, "8000000000000000", when it is empty).
bool writeTruePeakList(const SyntheticSeries &series, const QString &path,
                       const std::function<QString(int frame, int index)> &maskForSpot = {});
bool writeTrueShiftFile(const SyntheticSeries &series, const QString &path);
bool writeTrueUnitCellFile(const SyntheticSeries &series, const QString &path);
bool writeTrueHotPixelFile(const SyntheticSeries &series, const QString &path);

// The merged reflections of the truth, as merging by maximum makes them:
// one reflection per run of consecutive frames on which one lattice point
// gave a spot, positioned where the strongest spot of the run maps into
// reciprocal space (the lattice point moved onto the Ewald sphere of its
// frame), with that spot's frame, intensities and d*; id = the index of its
// chain. The chains hold every spot of the run, positioned the same way,
// with x, y relative to the beam centre of their frame. Runs are listed by
// their first frame, then in the order of the spots on it.
struct TrueReflectionChains
{
    QList<Peak3D> reflections;
    QList<QList<Peak3D>> chains;
    QList<SyntheticSpot> strongestSpots;  // by id: the spot each reflection stands for
    // With splitEvery, every splitEvery-th run of two or more frames is cut
    // after its first frame into two reflections with the same indices, as
    // a broken chain would come out of merging: the ids of the two parts.
    QList<QPair<int, int>> splitPairs;
};
TrueReflectionChains trueReflectionChains(const SyntheticSeries &series, int splitEvery = 0);

// The side-file paths next to the project: <base>.pk, <base>.sc, <base>.uc
// and "hotpixels.txt".
QString sideFilePath(const SyntheticSeries &series, const QString &suffix);

// A direct cell (Å, degrees) in the standard setting: a along x, b in the
// x-y plane.
void standardDirectBasis(double a, double b, double c, double alpha, double beta, double gamma, Vec3D &va,
                         Vec3D &vb, Vec3D &vc);

// The true spots as indexing leaves them on the frames: one list per frame,
// each spot a peak with its frame position, its position relative to the
// frame's beam centre, its integer h, k, l, its intensities and, as xyz and
// dStar, the lattice point that made it.
QVector<QList<Peak3D>> trueIndexedPeaksPerFrame(const SyntheticSeries &series);
// One reflection per lattice point seen: the strongest of its spots, with
// the chain number of first appearance as id.
QList<Peak3D> trueMergedReflections(const SyntheticSeries &series);

// The tilt (degrees) at which frame i was rendered: its recorded tilt less
// the spec's tiltOffset.
double renderedTilt(const SyntheticSeries &series, int frame);
// The rocking-curve centre of a lattice point near a frame, as a 1-based
// fractional frame number: where, on the rendered tilts, the point lies
// exactly on the sphere (the crossing nearest the frame's rendered tilt).
// Where slots are missing, the number is interpolated between the frames
// of the slots around it.
double trueRockingCurveCentre(const SyntheticSeries &series, const Vec3D &latticePoint, int frame);

// The reciprocal basis a*, b*, c* of a direct cell in the standard setting.
QList<Vec3D> reciprocalBasisOfCell(double a, double b, double c, double alpha, double beta, double gamma);

// The crystal of a table row (its name, cell, centring, space group and
// orientation) put into spec.
template <class Lattice>
void setCrystal(SyntheticSeriesSpec &spec, const Lattice &l)
{
    spec.baseName = QString::fromLatin1(l.name);
    spec.a = l.a;
    spec.b = l.b;
    spec.c = l.c;
    spec.alpha = l.alpha;
    spec.beta = l.beta;
    spec.gamma = l.gamma;
    spec.centring = l.centring;
    spec.spaceGroup = l.spaceGroup;
    for (int i = 0; i < 3; ++i)
        spec.orientation[i] = l.orientation[i];
}

#endif
