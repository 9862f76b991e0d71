#ifndef TESRAP_APP_WINDOWSTATE_H
#define TESRAP_APP_WINDOWSTATE_H

// The window's non-widget state, grouped by subject. MainWindow holds one
// record of each; processing cores take exactly the records they read and
// write, so they run and are tested without a window. Every member keeps
// its own name inside its record.

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
#include <vector>

#include "crystal/peak3d.h"
#include "crystal/spacegroup.h"
#include "frames/peakhuntingmask.h"
#include "reciprocal/cellinuse.h"
#include "image/fft2dplan.h"
#include "image/imgobj.h"

// The open frame series: its files, tilts and the images of the frame
// currently loaded.
struct SeriesState
{
    QStringList frameFiles;           // absolute paths in series order
    QList<double> stageTilts;         // degrees
    QList<double> beamTilts;          // degrees
    QList<double> tiltAngles;         // overall tilt of each frame, degrees
    QList<bool> tiltSegmentStarts;    // true where a beam-tilt sweep starts
    QList<QPoint> hotPixels;
    std::vector<CImgObj<float> *> frameImages;  // owned by the window
    QString dataDir;
    QString projectName;
    QString projectFile;              // the project the series was opened from; empty for image files
    QString workingDir;

    int frameCount() const { return frameFiles.size(); }
};

// The experimental constants of the project.
struct ExperimentConstants
{
    double wavelength = 0.0251;     // Angstrom
    double pixelSize = 0.001;       // 1/Angstrom per pixel
    double rotationAxisAngle = 0;   // degrees, in the frame
    double tiltRelaxation = 0;      // degrees
    double stretchAmplitude = 0;    // percent
    double stretchAzimuth = 0;      // degrees
};

// Frame shifts against the first frame and the direct-beam centre.
struct ShiftState
{
    QList<QPointF> shiftCorrections;  // pixels, one per frame when valid
    double beamCenterX = 0;
    double beamCenterY = 0;
};

// Peaks of the frames, the merged reflections and what indexing made of
// them.
struct PeakState
{
    QList<QList<Peak3D>> peaksPerFrame;
    QVector<QVector<QList<int>>> peakTags;
    QList<QList<Peak3D>> shownPeaksPerFrame;
    QList<Peak3D> mergedPeaks;
    QList<Peak3D> mergedPeaksCopy;
    QList<QList<Peak3D>> reflectionChains;
    int useIntensity2D = 0;
    QVector<QList<Peak3D>> indexedPeaksPerFrame;
    std::vector<int> peakFrameById;
    QList<Vec3D> loadedReflectionPositions;
    QList<HKLRef> loadedReflections;
    // Spots inside its polygons are dropped by peak hunting.
    PeakHuntingMask peakHuntingMask;
};

// The cell being worked on, the adopted cell and the space group.
struct CellState
{
    QList<Vec3D> candidateBasis;  // a*, b*, c* being worked on
    QList<Vec3D> unitCellBasis;   // the current cell; ready with 3 vectors
    double transformMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    SpaceGroup spaceGroup;
    // The cell search found judgedBasis but doubts it (few reflections
    // index with it, or they fix it poorly); the doubt holds for that cell
    // only, not for one set or transformed from it.
    bool doubtful = false;
    QList<Vec3D> judgedBasis;
    bool doubtsCellInForce() const { return doubtful && unitCellBasis == judgedBasis; }
    // The e.s.d.s of the cell esdsBasis: the found cell's from the
    // search's fit, or the refined cell's once it is in use. They hold for
    // that cell only: one set or transformed has none stated.
    QList<Vec3D> esdsBasis;
    CellEsds esds;
    CellEsds esdsOfCellInForce() const { return unitCellBasis == esdsBasis ? esds : CellEsds(); }
    // The "Index Threshold" taken from the reflections' scatter about the
    // last found cell (0: none); indexThresholdTyped: the user has set the
    // box, and the value stays theirs.
    double dataIndexThreshold = 0;
    bool indexThresholdTyped = false;

    bool ready() const { return unitCellBasis.size() == 3; }
};

// Processing parameters mirrored by the page controls (syncParameters).
struct ProcessingParameters
{
    double peakRadius = 5;
    double integrationRadius = 0.5;
    double backgroundRadius = 10;
    double peakThreshold = 1;
    double integration2DRadius = 15;
    double integration2DBackground = 3;
    double dStarMax = 1;
    double dStarMin = 0;
    double intensityMax = 32768;
    double intensityMin = 0;
    double minDistance3D = 10;
    double maxDistance2D = 5;
    double maxLength3D = 30;
    double minLength2D = 0;
    double cellRangeMin = 3;
    double cellRangeMax = 30;
    double indexThreshold = 0.05;
    int windowRadius = 10;
    int backgroundSize = 2;
    double dStarLimit = 1;
    double pointSizeRatio = 2;
    double canvasGridAlpha = 0.05;
    // Not a control: the noise of the series' band-passed background that
    // the threshold's default was taken from (0 when it was not measured for
    // this band pass). The peak test raises the threshold where a frame's
    // own noise stands above it; without it, above the frame's median noise.
    double frameNoise = 0;
};

// The whole-frame filters of peak hunting: the FFT engine and the kernels
// cached per frame size and sigmas.
struct FilterCache
{
    Fft2dPlan fftEngine;
    CImgObj<float> lowPassKernel;
    CImgObj<float> bandPassKernel;
    // bandPassKernel over the periodic Laplacian's transform,
    // 2 cos(2 pi q / w) + 2 cos(2 pi r / h) - 4 (0 at zero frequency): the
    // band pass of a frame's smooth component from its border steps.
    CImgObj<float> bandPassOverLaplacian;
    // The low pass in real space: the periodic Gaussian of lowPassKernel
    // is the product of a row and a column profile, taps -K .. K of each
    // (empty when the Gaussian is too wide for the frame to be cut there).
    std::vector<float> lowPassRowTaps;
    std::vector<float> lowPassColumnTaps;
    double cachedBandPassSigma1 = -1;
    double cachedBandPassSigma2 = -1;
    double cachedLowPassSigma = -1;
    QSize kernelSize{0, 0};
};

#endif
