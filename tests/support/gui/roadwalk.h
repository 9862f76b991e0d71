// The whole road through the window, as a user walks it at the window's
// default settings: File > Open of a synthetic project, the 64×64 reference
// region on the direct beam and the shift evaluation, the peak search
// (which merges), the merged group chosen for the cell search, indexing and
// the refinement from the "Unit Cell Refinement" page. Each step can be
// taken alone, so a test checks the window between steps; walk() takes
// them all. What the checks need is gathered in RoadResult as the steps
// go. A step that cannot go on fails the test fatally (check
// HasFatalFailure() after it).
#ifndef TESRAP_TESTS_SUPPORT_GUI_ROADWALK_H
#define TESRAP_TESTS_SUPPORT_GUI_ROADWALK_H

#include "crystal/peak3d.h"
#include "support/cellrelation.h"
#include "support/peakscore.h"
#include "support/syntheticseries.h"
#include "viewers/dialogs.h"

#include <QList>
#include <QPointF>
#include <QStringList>

#include <functional>

class MainWindow;
class QAction;

// While installed, the dialog of File > Open is answered with *openPath
// (when not empty) and every other dialog fails the test, unless other
// answers it (returns true). Remove it with Dialogs::setAnswerer({}).
void installRoadDialogs(const QString *openPath,
                        std::function<bool(const Dialogs::Request &, Dialogs::Answer &)> other = {});

// Shows the window (1400×1000) and opens the project with File > Open, the
// road's dialogs installed for the open (and left installed after it, with
// no path).
void openWithFileOpen(MainWindow &w, const QString &projectPath);
// Takes events until the survey of the frames that follows an open has
// ended and its results are in the window: the frames' threshold, the
// detector defects and their log lines.
void waitForFrameSurvey(MainWindow &w);

// The "Select 64×64" action of the "Shift Evaluation" page (null when the
// window has none).
QAction *reference64Action(MainWindow &w);

// A cell (a, b, c in Å, α, β, γ in degrees) refined in the setting of the
// basis found, expressed in the true setting: found* = R true*, so the true
// reciprocal metric is R^-1 G*_found R^-T and the direct one its inverse.
QList<double> cellInTrueSetting(const QList<double> &cell, const CellRelation &relation);

// The cell parameters of a reciprocal basis; empty when it has no three
// independent vectors.
QList<double> cellOfBasis(const QList<Vec3D> &reciprocal);

// The largest misfit of a cell against the truth: lengths relative, angles
// relative to their value (so 0.005 allows 0.45° on 90°).
double cellMisfit(const QList<double> &cell, const SyntheticSeriesSpec &truth);

// Lattice points per conventional cell of the spec's centring.
int centringMultiplicity(char centring);

struct RoadResult
{
    int frames = 0;
    // shift evaluation
    QPointF beamCentre;
    double worstShiftError = -1;    // pixels, against the truth's drift
    // peak search
    QList<QList<Peak3D>> peaksPerFrame;
    PeakScore peaks;                // against the truth, 2 px
    int merged = 0;
    int streaks = 0;                // of them in the "Streaks" group
    // cell search: the basis, its relation to the truth, the cell in the
    // found setting and in the true setting
    bool cellFound = false;
    QList<Vec3D> basis;
    CellRelation relation;
    bool rightLattice = false;      // R integer, one cell or the primitive cell of the centring
    QList<double> cellFoundInTrueSetting;
    // indexing: merged reflections (of the merged group) with whole indices
    int indexed = 0;
    double indexedFraction = 0;
    // refinement: the cell the log gives, as logged and in the true setting,
    // whether it is in use (it took the start's place in the window), and
    // the cell in use in the true setting: the refined cell or the start
    QList<double> refinedCell, refinedInTrueSetting;
    bool refinedAccepted = false;
    QList<double> resultInTrueSetting;
    // everything the log holds at the end of the last step taken
    QStringList log;
};

// The merged reflections of the merged view's "Streaks" group.
int streakCount(const MainWindow &w);

class RoadWalk
{
public:
    RoadWalk(MainWindow &w, const SyntheticSeries &truth);

    void open();            // File > Open
    void evaluateShifts();  // the 64×64 region on the direct beam, "Run"
    void huntPeaks();       // "Run" of the "Peak Search" page
    void searchCell();      // the merged group chosen, the cell searched
    void index();           // "Index", with its results written
    void refine();          // "Run" of the "Unit Cell Refinement" page
    // all of them in order, stopping at the first that cannot go on; a
    // cell search that finds no cell ends the walk without a failure
    // (result.cellFound tells)
    void walk();

    // A caller's change of controls, made by walk() just before the step
    // (the shift evaluation copies the fields back into every control, so
    // a change of a later page's control belongs before its own step).
    std::function<void(MainWindow &)> beforeShifts, beforePeakSearch, beforeCellSearch;

    RoadResult result;

private:
    MainWindow &w;
    const SyntheticSeries &truth;
};

#endif
