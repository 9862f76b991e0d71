#ifndef TESRAP_APP_MAINWINDOW_H
#define TESRAP_APP_MAINWINDOW_H

#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QMainWindow>
#include <QMap>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QSet>
#include <QStringList>
#include <QVector>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "app/runstate.h"
#include "frames/framechecks.h"
#include "fit/lmfit.h"
#include "image/spots.h"
#include "state/framedefaults.h"
#include "state/windowstate.h"

struct FrameLoadNotes;
class HeapReleaseInBackground;
class FftPlanHold;
class FftMeasurementPause;
struct DirectBeamFit;
struct CellUncertainty;
struct CellVerdict;
struct DisplayWindow;
struct MergingParameters;
struct HklAndP4pFiles;
class QAction;
class QModelIndex;
class QActionGroup;
class QCheckBox;
class QColor;
class QComboBox;
class QDockWidget;
class QDoubleSpinBox;
class QGraphicsLineItem;
class QGraphicsPathItem;
class QGraphicsPolygonItem;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QToolBar;
class QToolBox;
class QToolButton;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotMarker;

template <typename T>
class CImgObj;

class BaseImgView;
class CircleItem;
class CrossItem;
class MessageEdit;
class OriginalImgScene;
class TabWidget;
class TableModel;
class TaskbarButton;
class TextDataWidget;
class TextItem;
class VexaWidget;
struct EwaldGeometry;
struct BasisPrologue;
struct TiltSeriesGeometry;

// The one main window. It owns all processing state of the program; every
// processing command is a method of this class and works on these members
// directly. Method definitions are spread over the source folders by
// subject (app/, frames/, reciprocal/, viewers/).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // ---- non-widget state, by subject (app/windowstate.h)
    SeriesState series;
    ExperimentConstants constants;
    ShiftState shifts;
    PeakState peaks;
    CellState cell;
    ProcessingParameters params;
    FilterCache filters;
    // What the open series' frames gave (app/commands/framedefaults.cpp).
    FrameDefaults frameDefaults;

    // ---- run and view state
    bool runningPeakHunting = false;
    // Worker threads of the per-frame peak search; 0: one per core.
    int peakHuntingThreads = 0;
    // Threads that read the shift evaluation's frames and transform their
    // regions; 0: up to four, one per core.
    int shiftEvaluationThreads = 0;
    bool runningIntensityJob = false;
    bool autoContrastPending = true;
    int playDirection = 0;
    std::vector<double> zoomFactors;
    int zoomIndex = 3;
    int currentToolItem = 0;
    VexaWidget *current3DView = nullptr;

    // ---- titles and text
    QMap<int, QString> tabTitles;
    QMap<int, QString> toolPageTitles;
    QMap<int, QString> peakTableColumnTitles;
    QLocale locale;

    // ---- overlay and plot items (owned by their scene or plot)
    QList<CrossItem *> crossMarkers;
    QList<CircleItem *> circleMarkers;
    QList<TextItem *> hklLabels;
    QList<QGraphicsPolygonItem *> maskItems;
    // The detector defects of the mask, drawn as the polygons are.
    QGraphicsPathItem *detectorMaskItem = nullptr;
    QGraphicsLineItem *rotationAxisLine = nullptr;
    QList<QwtPlotMarker *> curveMarkers;

    // ---- central widgets
    OriginalImgScene *imageScene = nullptr;
    BaseImgView *imageView = nullptr;
    TabWidget *tabWidget = nullptr;
    VexaWidget *view3DRaw = nullptr;
    VexaWidget *view3DMerged = nullptr;
    QTableView *peakTableView = nullptr;
    TableModel *peakTableModel = nullptr;
    QProgressBar *progressBar = nullptr;

    // ---- docks
    QDockWidget *controlDock = nullptr;
    QDockWidget *messageDock = nullptr;
    QToolBox *toolBox = nullptr;
    MessageEdit *messageEdit = nullptr;
    QDockWidget *curveDock = nullptr;
    QwtPlot *curvePlot = nullptr;
    QwtPlotCurve *intensityCurve = nullptr;
    QDockWidget *textDataDock = nullptr;
    TextDataWidget *textDataWidget = nullptr;

    // ---- actions, menus, tool bar
    QAction *openAction = nullptr;
    QAction *zoomInAction = nullptr;
    QAction *zoomOutAction = nullptr;
    QActionGroup *selectionSizeGroup = nullptr;
    QList<QAction *> selectionSizeActions;
    QList<QAction *> paletteActions;
    QActionGroup *paletteGroup = nullptr;
    QAction *exitAction = nullptr;
    QAction *copyWindowAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *aboutQtAction = nullptr;
    QAction *copyCurveDataAction = nullptr;
    QAction *copyCurveWindowAction = nullptr;
    QAction *copySelectedRowsAction = nullptr;
    QAction *copyAllRowsAction = nullptr;
    QList<QAction *> peakTableColumnActions;  // one visibility action per column
    QList<bool> peakTableColumnSizedByUser;   // widths the fills leave alone
    bool fittingPeakTableColumns = false;     // the widths are being set by the program
    QAction *showPeakLabelsAction = nullptr;
    QAction *recentSeparatorAction = nullptr;
    QList<QAction *> recentSeriesActions;
    QMenu *fileMenu = nullptr;
    QMenu *editMenu = nullptr;
    QMenu *viewMenu = nullptr;
    QMenu *windowMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QToolBar *toolBar = nullptr;
    QSlider *frameSlider = nullptr;
    QSpinBox *frameSpinBox = nullptr;
    QComboBox *zoomCombo = nullptr;

    // ---- page "Frames"
    QTableWidget *fileTable = nullptr;
    QDoubleSpinBox *wavelengthBox = nullptr;
    QDoubleSpinBox *pixelSizeBox = nullptr;
    QDoubleSpinBox *rotationAxisBox = nullptr;
    QCheckBox *showRotationAxisCheck = nullptr;
    QToolButton *findRotationAxisButton = nullptr;  // "Find": findRotationAxis
    QDoubleSpinBox *tiltRelaxationBox = nullptr;
    QDoubleSpinBox *contrastMinBox = nullptr;
    QDoubleSpinBox *contrastMaxBox = nullptr;
    QPushButton *playForwardButton = nullptr;
    QPushButton *playBackwardButton = nullptr;
    QPushButton *stopPlayButton = nullptr;
    QSpinBox *playDelayBox = nullptr;
    QTimer *playTimer = nullptr;  // owned (no parent)

    // ---- page "Peak Search"
    QDoubleSpinBox *peakRadiusBox = nullptr;
    QDoubleSpinBox *integrationRadiusBox = nullptr;
    QDoubleSpinBox *backgroundRadiusBox = nullptr;
    QDoubleSpinBox *peakThresholdBox = nullptr;
    QTableWidget *maskTable = nullptr;
    QCheckBox *showFoundPeaksCheck = nullptr;
    QCheckBox *showMaskCheck = nullptr;
    QDoubleSpinBox *integration2DRadiusBox = nullptr;
    QDoubleSpinBox *integration2DBackgroundBox = nullptr;
    QPushButton *runPeakHuntingButton = nullptr;

    // ---- page "Shift Evaluation" (null until the page is built)
    QTableWidget *shiftTable = nullptr;  // x and y shift of each frame
    QDoubleSpinBox *beamCenterXBox = nullptr;
    QDoubleSpinBox *beamCenterYBox = nullptr;

    // ---- page "3D Peak Merging"
    QGroupBox *applyStretchingGroup = nullptr;
    QDoubleSpinBox *stretchAmplitudeBox = nullptr;
    QDoubleSpinBox *stretchAzimuthBox = nullptr;
    QDoubleSpinBox *dStarMaxBox = nullptr;
    QDoubleSpinBox *dStarMinBox = nullptr;
    QDoubleSpinBox *intensityMaxBox = nullptr;
    QDoubleSpinBox *intensityMinBox = nullptr;
    QTableWidget *rawGroupTable = nullptr;  // row r: group r of the raw 3D view
    QDoubleSpinBox *minDistance3DBox = nullptr;
    QDoubleSpinBox *maxDistance2DBox = nullptr;
    QDoubleSpinBox *maxLength3DBox = nullptr;
    QDoubleSpinBox *minLength2DBox = nullptr;
    QRadioButton *pointIntensityRadio = nullptr;
    QRadioButton *integration2DRadio = nullptr;
    QRadioButton *maximumIntensityRadio = nullptr;
    QRadioButton *integration3DRadio = nullptr;
    QPushButton *mergeButton = nullptr;

    // ---- page "Shift Evaluation"
    QPushButton *runShiftButton = nullptr;

    // ---- Intensity Extraction controls (built, never placed on a page)
    QDoubleSpinBox *dStarLimitBox = nullptr;
    QRadioButton *positionFromMatrixRadio = nullptr;
    QSpinBox *windowRadiusBox = nullptr;
    QSpinBox *backgroundSizeBox = nullptr;
    QCheckBox *showEstimatedPositionCheck = nullptr;
    QPushButton *runIntensityButton = nullptr;

    // ---- page "Unit Cell Refinement"
    QDoubleSpinBox *refineIntensityLowBox = nullptr;
    QDoubleSpinBox *refineIntensityHighBox = nullptr;
    QDoubleSpinBox *refineDStarLowBox = nullptr;
    QDoubleSpinBox *refineDStarHighBox = nullptr;
    QCheckBox *refineSubpixelCheck = nullptr;
    QCheckBox *outputPeakListCheck = nullptr;
    QPushButton *runRefinementButton = nullptr;
    QPushButton *runRefinementFromHklButton = nullptr;
    // ---- page "3D View Control": the appearance and groups of current3DView
    QWidget *viewControlPage = nullptr;
    QDoubleSpinBox *pointSizeBox = nullptr;
    QSpinBox *pointTransparencyBox = nullptr;  // percent
    QGroupBox *canvasGridGroup = nullptr;
    QSpinBox *gridTransparencyBox = nullptr;   // percent
    QCheckBox *showLatticePointsCheck = nullptr;
    QCheckBox *showLatticeLinesCheck = nullptr;
    QSpinBox *hRangeBox = nullptr;
    QSpinBox *kRangeBox = nullptr;
    QSpinBox *lRangeBox = nullptr;
    QTableWidget *peakGroupTable = nullptr;  // row = group number
    QLineEdit *selectedCountEdit = nullptr;
    QPushButton *addGroupButton = nullptr;
    QComboBox *rotationStepCombo = nullptr;  // degrees, typed or chosen
    // context actions of peakGroupTable
    QAction *mergeGroupsAction = nullptr;
    QAction *removeGroupsAction = nullptr;
    QAction *resetGroupsAction = nullptr;

    // ---- page "Unit Cell Determination and Indexing"
    QList<QLineEdit *> cellParameterEdits;  // a, b, c, alpha, beta, gamma
    QPushButton *loadCellButton = nullptr;
    QPushButton *exportCellButton = nullptr;
    QTableWidget *selectionGroupTable = nullptr;  // row r = group r of view3DMerged
    QRadioButton *autoHuntingRadio = nullptr;
    QRadioButton *manualHuntingRadio = nullptr;
    QGroupBox *cellRangeGroup = nullptr;
    QDoubleSpinBox *cellRangeMinBox = nullptr;
    QDoubleSpinBox *cellRangeMaxBox = nullptr;
    QPushButton *searchCellButton = nullptr;
    QGroupBox *manualAssignGroup = nullptr;
    QDoubleSpinBox *aStarLengthBox = nullptr;
    QDoubleSpinBox *bStarLengthBox = nullptr;
    QDoubleSpinBox *cStarLengthBox = nullptr;
    QRadioButton *reciprocalSpaceRadio = nullptr;
    QRadioButton *realSpaceRadio = nullptr;
    QList<QLabel *> matrixAxisLabels;  // 0-2 column heads, 3-5 row heads
    QList<QLineEdit *> matrixEdits;    // row i, column j at 3i + j
    QPushButton *testCellButton = nullptr;
    QPushButton *transformButton = nullptr;
    QDoubleSpinBox *indexThresholdBox = nullptr;
    QCheckBox *outputIndexingCheck = nullptr;
    QCheckBox *outputStatisticsCheck = nullptr;
    QCheckBox *outputRefinedCellCheck = nullptr;  // never placed on the page
    QPushButton *indexButton = nullptr;
    QComboBox *pointGroupCombo = nullptr;  // item data: space-group number

    // ---- services shared by every command
    QString timeStamp() const;
    // Copies every processing control into its member (true) or every
    // member into its control (false).
    void syncParameters(bool toFields);
    void releaseFrameImages();
    static void deleteFrameImages(std::vector<CImgObj<float> *> &images);
    // Shows the status-bar progress bar with the range 0..maximum and the
    // format ("%v/%m" over frames or files, "%p%" over items); with
    // taskbar, the task-bar button shows the same progress.
    void startProgress(int maximum, const QString &format, bool taskbar = false, int minimum = 0);
    // Sets the bar's value (signalled at once); it is painted with the
    // window's next paint, or with paint false only with the next value
    // painted or the end of the progress.
    void setProgressValue(int value, bool paint = true);
    // The progress of a loop on the window's thread: every value is set
    // (setProgressValue), and the events are pumped with it at most every
    // kProgressPumpInterval milliseconds, since a pump that paints costs
    // more than a step of such a loop.
    void pumpProgress(int value);
    static constexpr qint64 kProgressPumpInterval = 40;
    void endProgress();
    TaskbarButton *taskbarButton() const { return taskbarButton_; }

    // Busy guard: a long command holds it while it runs and pumps events.
    // Requests that would free or replace what the command uses (opening
    // files, closing the window, starting another command) ask
    // refuseWhileBusy() first, which shows a status-bar message and returns
    // true while a command runs. A close request made meanwhile is carried
    // out when the command has ended.
    bool isBusy() const { return busyDepth_ > 0; }
    bool refuseWhileBusy();
    class BusyScope
    {
    public:
        // command names what runs ("peak hunting") for the refusals.
        explicit BusyScope(MainWindow *window, const QString &command = QString());
        ~BusyScope();
        BusyScope(const BusyScope &) = delete;
        BusyScope &operator=(const BusyScope &) = delete;

    private:
        MainWindow *window_;
    };
    bool closePending() const { return closePending_; }
    // The busy guard's rule for frame navigation: while a command holds the
    // guard, the frame images are the command's (a sum being exported, the
    // frame being searched or measured), so no request frees or replaces
    // them. Choosing another frame (spin box, slider, file table, their
    // keys and wheel, "Move up/down", auto-play) is refused like every
    // other busy request and the selectors go back to the frame shown; a
    // command shows frames itself within a CommandShowsFrames scope.
    bool refuseFrameNavigation(int nIndex);
    class CommandShowsFrames
    {
    public:
        explicit CommandShowsFrames(MainWindow *window) : window_(window) { ++window_->commandShowsFrames_; }
        ~CommandShowsFrames() { --window_->commandShowsFrames_; }
        CommandShowsFrames(const CommandShowsFrames &) = delete;
        CommandShowsFrames &operator=(const CommandShowsFrames &) = delete;

    private:
        MainWindow *window_;
    };
    // The busy guard for a named request ("Open", "Search for Unit Cell"):
    // besides the status-bar message, a red log line says what was refused
    // and what to wait for.
    bool refuseWhileBusy(const QString &request);
    // Checks made before a command starts: a value that makes it
    // meaningless is refused with a red log line naming its box, and the
    // command does not start (true: refused).
    bool refuseUnlessPositive(const QString &command, const QDoubleSpinBox *box, const QString &boxName);
    bool refuseReversedRange(const QString &command, const QDoubleSpinBox *low, const QDoubleSpinBox *high,
                             const QString &rangeName);
    // Wavelength and pixel size, which every mapping into reciprocal space
    // divides by or scales with.
    bool refuseUnusableGeometry(const QString &command);
    // The geometry, "Max. 2D Distance" and the resolution and intensity
    // ranges a merge works with.
    bool refuseMeaninglessMergeValues(const QString &command);

    // ---- frame loading and hot pixels
    // Appends the images of the frame file at path to images (DM3, MRC or a
    // raster picture) with the hot pixels repaired; logs in red (unless
    // logFailure is false) and returns false when the file cannot be read.
    // notes (when given) receives what the reading noted.
    bool loadFrameImages(std::vector<CImgObj<float> *> &images, const QString &path, bool logFailure = true,
                         FrameLoadNotes *notes = nullptr);
    // While a project opens, the first frame that the shift file's check
    // read is kept for the frame view, which shows it next: loadFrameImages
    // takes it instead of reading the file again, as long as the file and
    // the hot pixels are as they were. The opener drops what is left.
    void keepOpeningFirstFrame(std::vector<CImgObj<float> *> &images, const FrameLoadNotes &notes);
    bool takeOpeningFirstFrame(std::vector<CImgObj<float> *> &images, const QString &path, FrameLoadNotes &notes);
    void dropOpeningFirstFrame();
    // The log lines of a frame file that could not be read: status is what
    // readFrameFile returned (not Loaded), reason the text it gave.
    void logFrameLoadFailure(const QString &path, int status, const QString &reason);
    // A frame just read, held to its series: when its first image (of those
    // from firstNew on) is not of the size of the series' first frame, a
    // red line names both sizes, those images are freed and false is
    // returned. What the reading noted (pixels set to 0, bytes beyond the
    // data) is logged once per frame file of the series. log false: quiet.
    bool acceptLoadedFrame(const QString &path, std::vector<CImgObj<float> *> &images, std::size_t firstNew,
                           const FrameLoadNotes &notes, bool log = true);
    // The size test alone, for frames read in part; an MRC frame's mode
    // (-1 for other files) must be that of the first frame too.
    bool acceptFrameSize(const QString &path, int width, int height, int mrcMode = -1, bool log = true);
    void logFrameLoadNotes(const QString &path, const FrameLoadNotes &notes);
    // Names in red the frame files of the list that do not exist ("%1: no
    // such file", the first ten of them, then how many more).
    void logMissingFrames(const QStringList &paths);
    // Removes the temporary files of ours that saves interrupted by a kill
    // left in folder, with a black line naming them; with the project's
    // folder (dataDir, projectName), one more black line names the files
    // there that earlier versions' saves may have left but that a user may
    // have named so, which are left. Every command that saves files into a
    // folder sweeps it first (saveFolderSwept: once per folder and series).
    void removeStaleTemporaries(const QString &folder, bool besideProject = false);
    void sweepSaveFolder(const QString &pathOrFolder, bool isFolder = false);
    // A direct beam that the shift evaluation fitted at (x, y) on the
    // series' frames that did not converge or lies off the frames: true
    // after a red line saying so and that the centre stays.
    bool refuseFittedBeamCentre(const DirectBeamFit &fit, double x, double y);
    // Whether a shift file's centre (from line of path) lies on the frames
    // of the series; false after a red line saying where it lies.
    bool shiftCentreFitsFrames(const QString &path, const QPointF &centre, int line);
    // The size frames are held to (empty until the first frame is read),
    // and the MRC mode (-1: none).
    QSize seriesFrameSize() const { return firstFrameSize_; }
    int seriesFrameMode() const { return firstFrameMode_; }
    // The hot pixels as the frame reader takes them: columns and rows.
    void hotPixelColumnsAndRows(std::vector<int> &xs, std::vector<int> &ys) const;
    // Reads a hot-pixel list; on success it replaces hotPixels.
    bool loadHotPixelFile(const QString &path);
    // Reads "hotpixels.txt" in dataDir and logs the outcome.
    void loadHotPixels();
    // Makes the detector defects found in frames sampled from the series
    // the "Detector" entry of the mask and logs them once (none: nothing).
    void takeDetectorDefects(std::shared_ptr<DetectorDefects> defects);

    // ---- side files: peak list, shift corrections, unit cell
    // Writes every frame's peaks with their tag masks (whole or not at all).
    bool writePeakList(const QString &path);
    // 1 when peaksPerFrame and peakTags were replaced from the file, else 0
    // (a wrong line or a frame beyond the series is logged in red).
    int readPeakList(const QString &path);
    // After a peak list was read: one black line naming the frame on which
    // it ends when the frames after it have no peaks in it (a list cut
    // short ends so too; the file cannot tell the two apart).
    void notePeakListEnd();
    QString peakTagMaskString(int frame, int peak) const;
    QList<int> peakTagsFromMaskString(const QString &text) const;
    // Writes beamCenterX/Y and shiftCorrections; remembers the folder.
    bool saveShiftFile(const QString &path);
    // 1 when the file was read and its shift count is the frame count: the
    // centre, the shifts and the shift table are then taken over.
    int loadShiftFile(const QString &path);
    // Shows shiftCorrections in the shift table (when the page exists).
    void fillShiftTable();
    // Appends one row (x and y shift, two decimals) to the shift table.
    void appendShiftTableRow(const QPointF &shift);
    // Fills row of the shift table with the shift.
    void setShiftTableRow(int row, const QPointF &shift);
    // Writes unitCellBasis (three vectors); remembers the folder.
    bool saveUnitCellFile(const QString &path);
    // The basis of the file, or an empty list.
    QList<Vec3D> loadUnitCellFile(const QString &path);

    // ---- opening files and recent series
    void rememberLastDirectory(const QString &path);
    void setCurrentSeries(const QStringList &files);
    void updateRecentFileActions();
    // The File menu's entries for the series given, newest first.
    void showRecentSeries(const QList<QStringList> &series);
    // Opens a reflection list, a project or a new frame series, chosen by
    // the suffix of the first file; refused while a command runs.
    void openFiles(const QStringList &files);

    // ---- opening a project or an image series
    // Opens a .vexa project with its side files (hot pixels, peak list,
    // shift corrections, unit cell). 1 when the project file was read, 0
    // when it is unusable (logged; the open series stays as it was) or a
    // command is running.
    int loadDataset(const QString &path);
    // Opens image files as a series with tilts i * 0.1 degrees; the
    // constants stay. 1, or 0 when a command is running.
    int setupSeriesFromFiles(const QStringList &files);
    // The blue line that heads the lines of an open: "Opened <name> (<n>
    // frames)."
    void logOpenedSeries(const QString &name, int frames);
    // Empties what belongs to the open series: frames, hot pixels, peaks,
    // shifts, cell, both 3D views, indexed peaks, merged reflections, and
    // what shows them (cell panel, lattice, group tables, curve, marks,
    // status bar).
    void resetProcessingState();
    // tiltSegmentStarts from beamTilts: true where a new beam-tilt sweep
    // starts (a step more than 1.5 times the step before it).
    void markTiltSegmentStarts();
    // Adopts candidateBasis as the cell of the window and both 3D views
    // when it holds three vectors; otherwise both views drop their cell.
    void updateUnitCell();

    // ---- defaults from the frames (app/commands/framedefaults.cpp)
    // When a series opens: "Resolution Range" Max. from the frame's
    // farthest corner, shown in its box and logged, and the survey of the
    // frames started (the peak threshold from the sample frames' noise when
    // it ends). A value the user set, stored or typed, stays in its box,
    // the frames' value beside it in the log.
    void takeDefaultsFromFrames();
    // "Resolution Range" Max. from the farthest corner about the shift
    // evaluation's beam centre (the frame centre until there is one),
    // unless the user has set the box; logged when it changes, and always
    // while the series opens.
    void takeDStarMaxFromFrameCorner(bool openingSeries);
    // The threshold the settings store keeps: the box's value when the
    // user set it, else the stored one; NaN when the user has set none.
    double thresholdToStore();
    // Before a series opens (and anything of the open touches the boxes):
    // the user's own values in the boxes the frames fill, which the new
    // series shows again.
    void keepUsersOwnDefaults();
    // The direct beam as the peak search leaves it out with the threshold
    // in force: its rings taken on the sample frames at the first call, and
    // again when the shift evaluation, or the band pass, has changed since
    // (the noise again only with the band pass). Radius 0: no beam.
    // kernels, when given, receive the kernels of a measurement made now.
    // What the measurement left free in the heaps goes back to the system
    // on trimming's thread when one is given (the caller's work goes on
    // meanwhile), else before the call returns.
    DirectBeamExclusion directBeamExclusion(FilterCache *kernels = nullptr,
                                            HeapReleaseInBackground *trimming = nullptr);
    // The frames' noise (ProcessingParameters::frameNoise) when it was
    // measured with the band pass in force, else 0.
    double frameNoiseOfBandPass() const;
    // The noise of the sample frames, unless it is current for the band
    // pass; withBeam, the beam's rings too, about the centres of the shift
    // evaluation (or of the frames' sum), unless taken about them already.
    // A measurement made now builds its kernels in kernels when given (a
    // hunt starts with them), else in a cache of its own.
    void measureSampleFrames(bool withBeam, FilterCache *kernels = nullptr);
    // While the threshold box shows the frames' value, a band pass changed
    // since it was taken takes the frames' noise through the new band pass,
    // and the box the threshold from it, logged; a value the user typed
    // stays. kernels: as measureSampleFrames's.
    void thresholdFollowsBandPass(FilterCache *kernels = nullptr);
    // The threshold of the frames' noise as measured, into the box and the
    // parameters, logged; false (nothing changed) when the frames gave none.
    bool takeThresholdFromNoise();
    // The survey of a series just opened, on a thread of its own: the
    // detector defects of frames sampled from it and the noise of the
    // sample frames (the open does not wait for it). Its results are taken
    // when it ends, once no command holds the busy guard, or at once,
    // waiting for it, by what needs them: the peak search and its test, the
    // mask's "Clear". Until then the threshold box shows the stored
    // threshold, and a value the user types meanwhile stays.
    struct FrameSurvey;
    void startFrameSurvey();
    // ended: called as the survey ends (its mask and threshold then also
    // refresh the peaks shown on the frame).
    void settleFrameSurvey(bool ended = false);
    // settleFrameSurvey() once the survey's thread has ended, the window's
    // events pumped while it runs: for a command that holds the busy guard.
    void waitForFrameSurvey();
    // For the outermost command, before it transforms anything: waits for
    // the measurements of the frame size's search plans where they are
    // queued or under way, within what they would save searching the
    // frames on the workers, with the window's events taken meanwhile and
    // while keepWaiting says so; the command then holds the plans.
    void awaitFramePlans(int frames, int workers, const std::function<bool()> &keepWaiting);
    // What the measured plans save a frame of a megapixel on one core, in
    // seconds: the bound of that wait (a test raises it).
    static double measuredPlansSavePerMegapixel;
    // Run by the survey's thread as its work ends (a test slows the survey
    // with it); empty by default.
    static std::function<void()> frameSurveyEnds;
    // Run by a worker of the peak search as it starts the search of a frame
    // (0-based; a test holds the search with it); empty by default.
    static std::function<void(int)> peakSearchFrameStarts;
    // A survey of the series before is stopped and its results dropped.
    void cancelFrameSurvey();
    // Whether a survey runs, or has ended and its results wait to be taken.
    bool frameSurveyPending() const;
    std::shared_ptr<FrameSurvey> frameSurvey_;
    bool frameSurveyEndedWhileBusy_ = false;

    // ---- unit-cell hunting and the unit-cell panel
    // The merged reflections of the group chosen in selectionGroupTable
    // (group 0 when nothing is selected). False when no group can be used:
    // after a warning, or with a red log line when the merged view has no
    // points (merge first).
    bool collectSelectedGroupPeaks(QList<Peak3D> &peaks);
    // The groups of the merged 3D view in selectionGroupTable: label, count
    // and colour, row r = group r.
    void fillSelectionGroupTable();
    // Writes the adopted cell as the project's unit-cell side file. Without
    // an open project nothing is written (logged); a failed write is logged
    // in red.
    bool saveProjectUnitCellFile();
    // The reflections the cell search uses: those whose chain reaches the
    // first or the last frame (their rocking curves are cut, and with them
    // their positions along the beam) are left out when enough others
    // remain; with fewer, unless the cell found with them is better
    // determined (logged with the count either way; edgesKept tells which).
    QList<Peak3D> reflectionsForCellSearch(const QList<Peak3D> &selected, bool &edgesKept);
    // The basis the cell search finds for reflections (difference vectors
    // in the "Unit Cell Range", averaged, chosen, fitted to the
    // reflections), with the shortest averaged difference vector (1/Å) and
    // the fit's uncertainty; logged with its progress when logged, else
    // quietly.
    QList<Vec3D> searchBasis(const QList<Peak3D> &reflections, bool logged, float &shortestVector,
                             CellUncertainty &uncertainty);
    // The found basis judged on the reflections the search used: a
    // supercell replaced by the cell its indices fit, then the share of
    // those reflections that index with it logged, with the likely cause in
    // red when too few do; the cell is marked doubtful until a search finds
    // one that passes. shortestVector: the shortest averaged difference
    // vector (1/Å). A cell the data fix poorly (uncertainty, from the fit of
    // the basis) is said to be one in red, with its cause: a thin wedge, or
    // the cut reflections kept in (edgesKept).
    void judgeFoundCell(QList<Vec3D> &basis, const QList<Peak3D> &used, float shortestVector,
                        const CellUncertainty &uncertainty, bool edgesKept);
    // The red cause line of a found cell that indexes too few of used
    // (indexed: used in the basis); poorlyFixed: the cell's uncertainty is
    // already beyond the verdict's, so the cell is not said to fit.
    void logCellDoubt(const CellVerdict &verdict, const QList<Peak3D> &indexed, const QList<Vec3D> &basis,
                      const QList<Peak3D> &used, float shortestVector, bool poorlyFixed);
    // The "Index Threshold" from the scatter of used about basis, put into
    // its box unless the user has set the box; true when the box's value
    // changed (the caller logs it).
    bool takeIndexThresholdFromScatter(const QList<Peak3D> &used, const QList<Vec3D> &basis);
    // The red line after "Unit cell not found." that names the cause it can
    // see: no difference vectors in the "Unit Cell Range", or the shortest
    // ones at its limit.
    void logCellNotFoundCause(float shortestVector);
    // The red line of a cell its reflections fix poorly, with the cause.
    void logPoorlyFixedCell(const CellUncertainty &fixing, bool edgesKept);
    // Indexing's count line: the direct beam out of both counts, red when
    // fewer than half index.
    void logIndexedFraction(const QList<Peak3D> &collected, const QList<Peak3D> &kept);

    // ---- shift evaluation and the direct beam
    // Coarse direct-beam position on a centred spectrum (whole pixels),
    // through the window's FFT engine.
    QPointF correlationPeakShift(const CImgObj<COMPLEX> &spectrum);
    // The frames of a shift evaluation whose regions hold no beam (peaks:
    // regionBeamPeak of each frame evaluated) take their neighbours' shift,
    // named in one red line.
    void replaceShiftsOfFramesWithoutBeam(const std::vector<double> &beamPeaks);

    // ---- peaks in reciprocal space
    // The geometry constants as the members and "Apply Stretching" hold them.
    EwaldGeometry currentEwaldGeometry() const;
    Vec3D projectOntoEwaldSphere(const Vec3D &p) const;
    // Pixels from the rotation-axis line through the frame's beam centre,
    // and the angle (0..90 degrees) of the spot's direction to the axis; 0
    // for a frame without shift correction.
    float distanceToRotationAxis(int frame, const QPointF &position) const;
    float angleToRotationAxis(int frame, const QPointF &position) const;

    // ---- 3D merging, rocking curves and the peak table
    // The peak table shows exactly these reflections, one row each, after
    // the space group is taken from "Reflection Grouping".
    void fillPeak3DTable(const QList<Peak3D> &reflections);
    int fitLorentzianCurve(const QList<QPointF> &points, double &p0, double &p1, double &p2, double &e0,
                           double &e1, double &e2);
    void createPeakTableColumnActions();
    // Widens every peak-table column that the user has not sized by hand
    // to its header text and to the widest of its cells; never narrows.
    void fitPeakTableColumnWidths();

    // ---- peak tags and the groups of the raw 3D view
    // Hands the tagged peaks to the raw view with one group per user tag.
    void buildPeakGroupsFromTags();
    // Rebuilds peakTags from the raw view's group membership.
    void collectPeakTagsFromGroups();

    // ---- frame view
    // Enables the frame spin box and slider with the range 1..n, or
    // disables them (ranges kept) when there is no frame.
    void setImageIndexRange(int n);
    // The contrast range of a newly opened series from its first frame.
    void autoContrastRange();
    // One row per frame: file name and the three tilts.
    void fillFileTable();
    // The name item of every row of the file table, in row order.
    void fileTableItems(QList<QTableWidgetItem *> &items);
    // ---- peak hunting
    // Rebuilds the filter kernels whose sigma or frame size changed.
    void updateFilterKernels(double peakRadius, double backgroundRadius, double integrationRadius, QSize size);
    // The band-passed frame of a spectrum (zero frequency at (0, 0)) with
    // the parameters of the controls; false for an empty spectrum.
    bool bandPassFilterFrame(const CImgObj<COMPLEX> &spectrum, CImgObj<float> &out);

    // ---- frame overlays
    void drawCrossMarkers(const QList<QPointF> &points, const QColor &color, int size);
    void clearCrossMarkers();
    void drawCircleMarkers(const QList<QPointF> &points);
    void clearCircleMarkers();
    void drawPeakHklLabels(const QList<Peak3D> &peaks);
    void clearPeakHklLabels();
    // The mask polygons as hidden items of the frame scene.
    void drawMaskPolygons();
    // Removes the mask items and unchecks "Show".
    void clearMaskPolygons();
    // Reads a mask file, lists its polygons in the mask table and draws
    // them; false (nothing changed) when the file gives no mask.
    bool loadMaskIntoTable(const QString &path);

    // Makes (true) or removes (false) the connections through which editing
    // a processing control acts at once.  Calls come in pairs, false then
    // true, around programmatic updates of those controls.
    void connectGuiSignals(bool connect);

    // ---- cell refinement and peak refits on the frames
    // Exchange of the Intensity Extraction values (part of syncParameters).
    void syncRefinementPageParameters(bool toFields);
    // The pairs of every frame's peaks inside the "d* Range" window, with
    // the progress bar over frames.
    QVector<QList<PeakPair>> buildPeakPairs(const QVector<QList<Peak3D>> &peaksPerFrame);
    // Refines the cell of unitCellBasis from difference vectors of peaks on
    // the same frames and logs the result; the refined cell takes the
    // place of the start only where it is the better determined
    // (chooseCellInUse).
    void refineCellFromDifferenceVectors(const QVector<QList<Peak3D>> &peaksPerFrame);
    // The refined cell (a*, b*, c*) with its e.s.d.s made the cell in use:
    // the candidate and the adopted cell, the views, the panel, the .uc
    // file and the cell of an existing .p4p file.
    void adoptRefinedCell(const QList<Vec3D> &basis, const CellEsds &esds);
    // The peaks moved from the whole pixel of their maximum to the centre
    // of their spot on the frame (spotCentroid); a peak whose spot gives
    // no centre keeps its pixel. The frame lists as they came when the
    // frames are not those of the lists.
    QVector<QList<Peak3D>> centrePeaksOnSpots(QVector<QList<Peak3D>> peaksPerFrame);
    // Refits every peak's position on its frame in place; the fit results
    // per frame (empty when refused).
    QVector<QList<std::vector<double>>> refinePeakPositionOnFrame(QVector<QList<Peak3D>> &peaksPerFrame);
    // Loads frame i and fits the profile of each of framePeaks there: xs,
    // ys take the refitted positions, fits the fit results; *unconverged
    // counts the peaks whose fit did not converge inside its window (they
    // keep their positions). With "Show Found Peaks" the peaks are shown as
    // green crosses before the fit and yellow ones after it, each for a
    // pause. False (a red log line where the frame holds no image) when the
    // frame cannot be read.
    bool fitPeakProfilesOnFrame(int i, const QList<Peak3D> &framePeaks, QList<double> &xs, QList<double> &ys,
                                QList<std::vector<double>> &fits, int *unconverged = nullptr);
    // Pumps events for ms milliseconds, or until runningIntensityJob is
    // cleared (the Stop of the refits).
    void pauseRefitDisplay(int ms);
    // The black line that counts the peaks whose refit was not taken.
    void logUnconvergedRefits(int count);
    // The start shared by the intensity extraction and the peak refits: the
    // auto-play stops and the controls are copied into the parameters; a
    // click while one of them runs clears runningIntensityJob instead (true:
    // that was the Stop).
    bool stopClickOfIntensityJob();
    // ---- 3D view control panel
    // Shows the settings, groups and selection count of current3DView on
    // the "3D View Control" page.
    void update3DViewControls();
    // Only its group table and selection count (no control is set, so the
    // connections of connectGuiSignals stay as they are).
    void update3DViewGroupControls();
    // One row per group of the view: label, count, colour and (on
    // peakGroupTable only) the eye mark; lockMarks makes the colour and eye
    // cells unselectable. Nothing when either is null.
    void fillPointGroupTable(QTableWidget *table, VexaWidget *view, bool lockMarks);
    // The group a command works on: the row of the first selected item of
    // table, else of cell (0, 0) made current. -1 after a warning box when
    // nothing is selected or the row is not one of groupCount groups.
    int chosenGroupRow(QTableWidget *table, int groupCount);
    // The distinct rows of the selected items of peakGroupTable.
    QList<int> selectedPointGroupRows() const;
    // The step of the rotation buttons in degrees; 0 (logged in red) when
    // the typed step is no number.
    double rotationStep();

    // ---- indexing
    // The space-group number of the current "Reflection Grouping" item.
    int selectedPointGroupNumber() const;
    // Progress of an item loop: the value shown and the event loop pumped
    // (pumpProgress).
    void showItemProgress(int value);

public Q_SLOTS:
    // Indexes the merged reflections of the selected group with the cell,
    // sorts them into indexed, unindexed, on-edge and duplicated ones, puts
    // the indexed ones back onto their frames and, as the page asks, writes
    // the result files and logs the reflection statistics.
    void runIndexing();
    // The chain peaks of the reflections onto their frames, with the
    // reflections' integer indices: indexedPeaksPerFrame and peakFrameById.
    void buildIndexedPeaksOnFrame(QList<Peak3D> reflections);
    bool reflectionExistInList(HKLRef ref, QList<HKLRef> list);
    // One list of peaks per frame of the series; a peak on a frame outside
    // the series ends the sorting with a log line.
    QVector<QList<Peak3D>> sortPeakFrame(const QList<Peak3D> &peaks);
    QList<QList<Peak3D>> takeDuplicateReflections(const QList<Peak3D> &reflections);
    // The reflections inside the measured tilt range (no control starts it).
    void removeOutsiderReflections(QList<Peak3D> &reflections);
    float getEffectiveDStar(const QList<Peak3D> &reflections);
    QList<HKLRef> calAllReflections2(const QList<Peak3D> &reflections);
    QList<HKLRef> calAllReflections(const QList<Peak3D> &reflections);
    QList<HKLRef> getRoundedHKLRef(const QList<Peak3D> &reflections);
    // The table of indexed reflections in the log.
    void outputIndexingResultsToWindow(const QList<Peak3D> &reflections);
    // <dataDir>/<projectName>.hkl and .p4p.
    void outputIndexingResultsToFile(const QList<Peak3D> &reflections);
    // <dataDir>/<projectName>.ipf from indexedPeaksPerFrame.
    bool outputIndexedReflectionsOnFrames();
    // The log lines of those two, for files written as the cores report.
    void logHklAndP4pFiles(const HklAndP4pFiles &files, const QString &hklPath, const QString &p4pPath);
    void logIndexedPeaksFile(bool written, const QString &path);
    void reportReflectionConditions(const QList<Peak3D> &reflections, double threshold);
    void testSpaceGroupReflectionConditions(const QList<Peak3D> &reflections);

public Q_SLOTS:
    // Frame display and navigation.  Frame numbers are 1-based here, as in
    // the controls.
    void refreshImageView();
    // After a frame failed to load: no picture, no pixel values, the failure
    // in the status bar.
    void showFrameLoadFailure(const QString &path);
    void switchToImgIndex(int nIndex);
    void currentFileChangedInFileList(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void fileTableSelectionChanged();
    void playImageForward();
    void playImageBackward();
    void stopImagePlay();
    void playOneImage();
    void imagePlayIntervalChanged(int nNewInterval);
    void selSizeChanged2();
    void selRectChanged(QRectF rectSel);
    void mouseMoving(QPointF posF);
    void updateScale(int nIndex);
    void zoomIn();
    void zoomOut();
    void paletteChanged(QAction *a);

public Q_SLOTS:
    // The shown central tab: actions and controls follow it, and a 3D tab
    // becomes the view the 3D View Control page acts on.
    void updateControls(int tab);
    // Marks the open tool-box page with a down arrow and a bold title.
    void toolBoxPageChanged(int index);
    // A picture of the shown tab on the clipboard.
    void copyWindow();
    void about();
    void switchLayoutDirection();

public:
    void setToolBoxItemBold(int index, bool bold);
    void copyWidgetToClipboard(QWidget *widget);

public Q_SLOTS:
    // The shift of every frame against the reference region, the direct
    // beam on the averaged region, the shift table and the shift file.
    void runShiftEvaluation();
    // Fits the direct beam on every frame where the shifts put it and logs
    // each fit. False when the call only stopped a running job (or was
    // refused while another command runs), true otherwise.
    bool fitDirectBeam();
    // "Load..." and "Export..." of the shift table.
    void loadEDShift();
    void saveEDShift();

public Q_SLOTS:
    // Peak hunting through the series; a second call while it runs stops it.
    void runPeakHunting();
    // The same search on the frame shown, drawn as crosses.
    void testCurrentPatternForPeaks();
    // Writes the smoothed frame shown as <folder of path>/N<name>.mrc.
    void outputSmoothedImage(const QString &path);
    void loadPeakHuntingMask();
    void clearPeakHuntingMask();
    void showPeakText();
    void enableShowPeaks(bool bEnabled);
    void visualMoniteringPeakHuntingToggled(bool bEnabled);
    void peakHuntingParametersChanged();
    void showRotationAxisLine();
    void showPeakHuntingMask(bool bShow);

public Q_SLOTS:
    void open();
    void openRecentFile();
    void setButtonStatus(QPushButton *button, ButtonStatus status);
    void statusBarMessage(const QString &text);

    // Maps peaksPerFrame to reciprocal space in place.
    void transformPeaksTo3D();
    // After a geometry control changed: the peaks of all frames mapped
    // again and the raw 3D view refilled.
    void recalculate3DPeakPositionsAndUpdateView();
    // The peaks inside the display window into shownPeaksPerFrame and the
    // raw 3D view.
    void showPeaksIn3D();
    // Beam-centred position <-> frame position; (0, 0) for a frame without
    // shift correction.
    QPointF calPeak2DPosFrame(int frame, QPointF position);
    QPointF calPeak2DPosCenterCorrected(int frame, QPointF position);
    // Index of the nearest tilt angle, -1 without frames.
    int calClosestFrame(double angle);
    // Frame number, position and tilt of each reflection from its xyz; the
    // list is replaced only when every reflection could be placed.
    void calFramePosition(QList<Peak3D> &reflections);

    // Least-squares refinement of the cell (Å, degrees, in and out) against
    // the reflections' h, k, l and d*; logs the cell before and after.
    void unitCellRefinement(QList<Peak3D> reflections, double &a, double &b, double &c, double &alpha,
                            double &beta, double &gamma);
    // "Run" of the "Unit Cell Refinement" page.
    void runUnitCellRefinement();
    // Refits the positions of indexedPeaksPerFrame in place; a second call
    // while it runs stops it.
    void runIntensityExtraction();
    // Refitted copies of the peaks, one list per frame processed.
    QVector<QList<Peak3D>> refinePeakPosition(QVector<QList<Peak3D>> peaksPerFrame);
    void showEstimatedPeakPosition();
    void updateExpectedPeakPositionFromOrientationMatrix();
    // The "3D View Control" page acting on current3DView (nothing while no
    // 3D view has been current).
    void pointSize3DChanged(double v);
    void pointAlpha3DChanged(int v);
    void canvasGridTransparencyChanged(int v);
    void canvasGridToggled(bool on);
    void unitCellLatticePointsToggled(bool on);
    void unitCellLatticeLinesToggled(bool on);
    void unitCellLatticeRangeChanged();
    void pointGroupTableLabelEdidted(int row, int column);
    void pointGroupTableCellClicked(int row, int column);
    void addSelectedAsNewGroup();
    void removeSelectedPeakGroups();
    void mergeSelectedPeakGroups();
    void resetSelectedPeakGroups();
    void rotate3DViewUp();
    void rotate3DViewDown();
    void rotate3DViewLeft();
    void rotate3DViewRight();
    void rotate3DViewClockwise();
    void rotate3DViewCounterClockwise();
    // Look along a*, b*, c* of the cell, or along the direct axes a, b, c.
    void rotateAlongRA();
    void rotateAlongRB();
    void rotateAlongRC();
    void rotateAlongA();
    void rotateAlongB();
    void rotateAlongC();
    // From pointDisplayDataChanged of both views.
    void vexaViewPointDisplayDataChanged(VexaWidget *view);

    // Links the peaks of the group chosen in rawGroupTable into reflection
    // chains, merges them and fits their rocking curves; shows the result
    // in the merged view and the peak table.
    void peakReduction3D();
    // One chain (beam-relative x, y) merged by its strongest peak or by the
    // line integral; 1 with peakOut written, 0 with it untouched.
    int mergeReflectionsMax(Peak3D &peakOut, QList<Peak3D> listClosedPeakChains);
    int mergeReflectionsLineIntegration(Peak3D &peakOut, QList<Peak3D> listClosedPeakChains);
    // The rocking curve of chain id: 1-based frames and intensities.
    bool getReflectionChainData(int id, QVector<double> &frames, QVector<double> &intensities);
    // The Lorentzian fit of every merged reflection's rocking curve.
    void fitIntensityProfileForSharpPeaks();
    bool getContinuousBeamTiltSeriesBound(QVector<double> vecFrame, QVector<double> vecInt, int &nLowerBound,
                                          int &nUpperBound);
    QList<QPointF> extractSubChain(QVector<double> vecFrame, QVector<double> vecInt, int nLowerBound,
                                   int nUpperBound);
    QList<QPointF> getBeamTiltSeriesDataForFitting(QVector<double> vecFrame, QVector<double> vecInt);
    void fitIntensity(QList<QPointF> listInt, QList<double> &listParaResult);
    QVector<QPointF> calcFittedCurveData(double dfI, double dfFrame, double dfC, QPointF ptFrameRange);
    QList<double> findPeaksInCurve(QList<QPointF> points);

    // Peak table: columns follow their header actions; copies of the
    // selected (or all) visible cells; a row click plots its curve.
    void updatePeakTableColumnVisability();
    void copySelectedReflectionsInPeakTable();
    void copyAllReflectionsInPeakTable();
    void updateCurveWindow(const QModelIndex &index);

    // "Search for Unit Cell": the reciprocal basis from the difference
    // vectors of the selected merged reflections, adopted, shown and saved.
    void runUnitCellHunting();
    // The six cell edits from unitCellBasis (empty without a usable cell).
    void updateUnitCellInfo();
    // Manual (true) or Auto determination of the cell.
    void switchtoManualUnitCellHunting(bool manual);
    // One basis vector := viewing direction of the current 3D view times its
    // length box.
    void unitCellHuntingManualAssignRA();
    void unitCellHuntingManualAssignRB();
    void unitCellHuntingManualAssignRC();
    // One basis vector rescaled to its length box.
    void unitCellHuntingManualUpdateRA();
    void unitCellHuntingManualUpdateRB();
    void unitCellHuntingManualUpdateRC();
    // Reads the nine matrix edits into transformMatrix.
    void unitCellTransformatinMatrixEdited();
    // The matrix grid's heads for "Real" or "Reciprocal"; releases "Test".
    void updateCellTransformMatrixLabels();
    // The user has set "Index Threshold": the value stays theirs.
    void indexThresholdEdited() { cell.indexThresholdTyped = true; }
    // "Test" down: the transformed cell previewed; up: the candidate again.
    void testUnitCellToggled(bool on);
    // "Transform": the transformed cell adopted, saved, the matrix reset.
    void transformUnitCellClicked();
    // transformMatrix applied to candidateBasis in the chosen space; the
    // result becomes unitCellBasis. False when nothing was transformed.
    bool transformUnitCell();

public Q_SLOTS:
    // ---- tilt refinements and cubic cells: experimental commands that no
    // control starts (reached by name through the meta-object system)
    // The reflections worth a tilt fit, refinedTilt set; logs one line.
    QList<Peak3D> filterReflections(QList<Peak3D> reflections, double dRA, double Int);
    // Logs the refined tilts against the crossing angles under two bases.
    void calExpectedFrameNo(QList<Vec3D> first, QList<Vec3D> second, QList<Peak3D> reflections);
    // Fits the nine basis components to the nominal tilts of cellFitPeaks
    // (filtered again) and logs the refined cell; stores nothing.
    void refineBasisVectors();
    // Fits the basis to the tilts from the rocking-curve centres; returns
    // the refined basis (empty without a cell).
    QList<Vec3D> refineUnitCellUsingFrameNo(QList<Peak3D> reflections);
    // The cubic test cell nearest the unit cell, its orientation fitted to
    // the reflections' positions; returns its basis (empty without a cell).
    QList<Vec3D> testFindCubicCell(QList<Peak3D> reflections);
    // The same orientation fitted to the reflections' refined tilts.
    QList<Vec3D> refineCubicUnitCell(QList<Peak3D> reflections);

public:
    // The least-squares driver of these refinements; logs a refusal of
    // fewer residuals than parameters in red.
    int runLmdifFit(LmdifFunction fcn, int m, QList<double> &parameters, QList<double> &errors);
    // The orientation fit of the cubic cell with its two log lines.
    int fitCubicOrientation(const QList<Peak3D> &reflections, QList<double> &parameters, QList<double> &errors);

private:
    // After a merge: the peaks the "Resolution Range" and "Intensity Range"
    // left out, when there are any.
    void logPeaksLeftOutOfMerging();
    // The raw view's display window and the merging parameters as the
    // fields hold them (after syncParameters); the intensity measure of
    // merging from the "Intensity In Frames" radios.
    DisplayWindow rawDisplayWindow() const;
    MergingParameters mergingParameters() const;
    TiltSeriesGeometry tiltSeriesGeometry() const;
    // The start line and the basis prologue in the log; false after its red
    // line when no refinement may start from the unit cell.
    bool logBasisPrologue(const QString &startLine, BasisPrologue &prologue);
    // The start orientation of the cubic cell with a spin search of the
    // given trials, logged; false without a usable unit cell.
    bool cubicStartOrientation(const QString &startLine, int trials, QList<double> &angles);
    void logFitRefusal(int m, int n);
    // The lines "a* ...", "b* ...", "c* ..." of a basis.
    void logBasisVectors(const QList<Vec3D> &basis);

public Q_SLOTS:
    // ---- measurements on the frames that no control starts (reached by
    // name); extractIntensity shares runningIntensityJob with the refits.
    // Logs every peak's direction from its frame's beam centre and its
    // distance over |(h, k)|, and writes the table as <project>_pos.txt.
    void testStreching(QList<Peak3D> peaks);
    // Point and 2D intensities of the peaks on their frames (in place), the
    // peaks renumbered over all frames and shown as the merged peaks. False
    // when the call only stopped a running job or was refused.
    bool extractIntensity(QVector<QList<Peak3D>> &peaksPerFrame);
    // The intensity-weighted centroid of every record's disc on image.
    void refine2DPeakPosition(QList<double> &xs, QList<double> &ys, const CImgObj<float> &image,
                              std::vector<RefIntPara> records);
    // Chains of the peaks (beam-relative x, y) over the frames and the
    // direction of the rotation axis from where they start, in the log.
    void testRotationAxis(QList<QList<Peak3D>> peaksPerFrame);
    // "Find" of the "Frames" page: the rotation axis from the coinciding
    // difference vectors of the merged reflections, logged and, when the
    // user agrees, taken into rotationAxisBox (the peaks are then mapped
    // and merged again).
    void findRotationAxis();
    // Per frame, the projections of a*, b*, c* fitted to the differences of
    // its peak pairs, in the log; nothing is stored.
    void refineDirectBeamPosition(QVector<QList<PeakPair>> vecListPeakPair);

public:
    // The "Intensity" dock without a curve or markers.
    void clearIntensityCurve();

public:
    // ---- frame exports, the reciprocal-space volume, saving frames and the
    // file order of the series
    QAction *saveCurrentAction = nullptr;
    QAction *saveSeriesAction = nullptr;
    QAction *exportScaledFramesAction = nullptr;
    QAction *exportReciprocalVolumeAction = nullptr;
    QAction *exportSmvAction = nullptr;
    // Threads of the exports (frames read ahead, rows of a frame mapped into
    // the volume); 0: one per core.
    int exportThreads = 0;

    // The sums of the frames of every tilt segment as <directory>/NNN.mrc.
    void exportSummedFrames(const QString &directory);
    // The save dialog of "Save Current Image" with the name completed by
    // the suffix of its filter; empty when cancelled.
    QString getImageSaveFileName(bool dialogConfirmsOverwrite);
    // An 8-bit image as a grey picture in the format of the suffix of path,
    // written whole or not at all.
    static bool saveImage8Bit(CImgObj<unsigned char> *image, const QString &path);
    // The column-0 items of the file table in the order given, and the
    // images of the frame re-ordered to match.
    void applyFileTableOrder(const QList<QTableWidgetItem *> &newOrder);

public Q_SLOTS:
    void saveCurrent();
    void saveSeries();
    void exportBinnedFrames();
    void exportSMVImages();
    void export3DReciprocalVolmue();
    // "Run from HKL list...": a folder, then the summed export into it.
    void runUnitCellRefinementFromLoadingData();
    void moveSelFileUp();
    void moveSelFileDown();
    void moveSelFileTop();
    void moveSelFileBottom();

private:
    void createExportActions();
    void addExportActionsToFileMenu();
    // The move commands: the selected block of file-table rows to its new
    // first row, given the first row f and the row count n and k of the
    // table and the block (-1: it cannot move).
    void moveSelectedFiles(const std::function<int(int f, int k, int n)> &target);
    // ---- end of frame exports

public:
    // ---- side files the user picks, reflection lists, 3D exports, movie
    QAction *exportMovieFramesAction = nullptr;  // "&File" menu; on while a 3D tab shows
    QAction *exportGroupPeaksAction = nullptr;   // context menu of peakGroupTable

public Q_SLOTS:
    // "Load..." and "Export..." under the raw group table: the peak list
    // replaces the found peaks and rebuilds the raw view and its groups;
    // the export first takes the groups of the raw view into the tags.
    void loadRawPeaks();
    void saveRawPeaks();
    // "Load..." and "Export..." of the unit cell: a loaded cell is adopted
    // and both 3D views show its lattice lines with range 1.
    void loadUnitCell();
    void exportUnitCell();
    // "Load HKL...": the reflections of a SHELX file with the current cell
    // in the merged view; false when refused or cancelled.
    bool loadShelxFile();
    // Reflections given by indices and intensity placed with the current
    // reciprocal basis as the merged reflections (merged view, peak table).
    // Each id names an empty reflection chain: the list has no curves.
    void showHKL3D(QList<HKL5> reflections);
    // The chosen (else all) groups of the current 3D view as a text file.
    void exportSelectedPeak3D();
    // Group 0 of the current 3D view as a short dump (no control starts it).
    void exportPeak3D();
    // PNG images of the current 3D view turned by the rotation step.
    void grab3DMovieFrames();
    // Diagnostics that no control starts: the cell's lattice points in the
    // merged view (both arguments are ignored), and the 2D difference
    // vectors of the peaks against a cubic reference cell in the log.
    void testIndexing(std::list<double>, std::list<double>);
    void test2DIndexing(QList<Peak3D> peaks);
    // The width below which a dock shows too little to be read: 40
    // characters of the log, the minimum its page asks for elsewhere.
    int minimumUsefulDockWidth(const QDockWidget *dock) const;

private Q_SLOTS:
    // The rocking curve of reflection nIndex in the "Intensity" dock.
    bool showPeakInCurve(int nIndex);
    void copyIntensityCurveData();
    void copyIntensityCurveWindow();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    static void registerMetaTypes();
    void createActions();
    void createMenus();
    void createToolBars();
    void createDockWindows();
    void createFilesPage();
    // Appends a page to the tool box, closed, with the title of its page id.
    void appendToolPage(QWidget *page, int pageId);
    void createShiftEvaluationPage();
    void syncShiftPageParameters(bool toFields);
    void createPeakSearchPage();
    void syncPeakSearchPageParameters(bool toFields);
    void connectPeakSearchPageSignals(bool connect);
    void connectRotationAxisLineSignals(bool connect);
    bool bandPassFilterFrame(const CImgObj<COMPLEX> &spectrum, CImgObj<float> &out, CImgObj<COMPLEX> &scratch);
    // After the mask changed: the live peak test again, or no crosses.
    void refreshPeakTestAfterMaskChange();
    // Empties the mask, its table and its items (no busy check).
    void resetPeakHuntingMask();
    // The mask table: a row per polygon, then the detector defects' entry.
    void fillMaskTable();
    void createRotationAxisLine();
    void createPeakMergingPage();
    // "Index Merged Peaks" starts runIndexing.
    void connectIndexingCommand();
    // <dataDir>/<projectName> + suffix; empty when the series has no folder
    // or no project name.
    QString resultFilePath(const QString &suffix) const;
    void syncMergingPageParameters(bool toFields);
    void createUnitCellPage();
    void syncUnitCellPageParameters(bool toFields);
    void connectUnitCellPageSignals(bool connect);
    void manualAssignBasisVector(int index, const QDoubleSpinBox *lengthBox);
    void manualRescaleBasisVector(int index, const QDoubleSpinBox *lengthBox);
    // Logs a constant that its box cannot show exactly (it is kept).
    void reportUnshownConstant(const QDoubleSpinBox *box, const QString &name, double member);
    void createIntensityExtractionPage();
    void createUnitCellRefinementPage();
    void create3DViewControlPage();
    // The rows of the "3D View Control" page in syncParameters and
    // connectGuiSignals.
    void syncViewControlPageParameters(bool toFields);
    void connectViewControlSignals(bool connect);
    // Along row `axis` of the direct basis (0 a, 1 b, 2 c) or of the
    // reciprocal basis.
    void viewAlongCellAxis(int axis, bool direct);
    void rotateCurrent3DView(int screenAxis, double angle);
    // Read-only list table: alternating rows 20 pixels high, single
    // selection of whole rows.
    static void setupListTable(QTableWidget *table);
    void createIntensityCurveDock();
    void createCentralWidgets();
    // Tab 3 "Peak Table": the view over the sorting proxy of the model.
    void createPeakTableTab();
    void createTextDataDock();
    // The frame tab with the frame range of a newly opened series.
    void showNewSeriesInFrameView();
    // The largest zoom step up to 100 % that shows the whole frame, centred;
    // nothing while the frame view is not on screen.
    void fitFrameToView();
    // A newly opened series' frame keeps fitting the frame view, as the view
    // is shown and takes its size (the window laid out, restored, maximized),
    // until the user chooses a zoom.
    bool frameFitPending_ = false;
    void readSettings();
    void useFirstStartLayout();
    // Docks that a layout stored while the window was small left narrower
    // than they are of use come back at their useful width (done once the
    // restored window is laid out).
    void widenNarrowDocks();
    bool shownOnce_ = false;
    void writeSettings();
    void releaseBusy();

    void syncParameterRows(bool toFields);
    bool showingParameters_ = false;
    // The log line of an FFT measurement stopped (time or output limit).
    void listenToFftMeasurements();
    int busyDepth_ = 0;
    // The FFT plans the outermost command uses from its start to its end;
    // no measurement starts meanwhile, but those the command waits for.
    std::unique_ptr<FftPlanHold> fftPlanHold_;
    std::unique_ptr<FftMeasurementPause> fftMeasurementPause_;
    QString runningCommand_;  // of the outermost BusyScope that named one
    int commandShowsFrames_ = 0;  // CommandShowsFrames scopes open
    int shownFrame_ = 0;          // 1-based frame of frameImages, 0 for none
    // The frame file the frame view last failed to show; showing it again
    // (a tab switch back to the frames) does not log the failure again.
    QString failedFramePath_;
    QSize firstFrameSize_;              // of the series' first frame, once read
    // (see keepOpeningFirstFrame)
    struct KeptFrame
    {
        QString path;
        QList<QPoint> hotPixels;
        qint64 bytes = -1;
        qint64 modified = 0;  // ms since the epoch
        std::vector<CImgObj<float> *> images;
        FrameLoadNotes notes;
    };
    bool keepingFirstFrame_ = false;  // while a project opens
    KeptFrame keptFirstFrame_;
    int firstFrameMode_ = -1;           // its MRC mode
    QStringList notedFrames_;           // frame files whose notes were logged
    QSet<QString> sweptSaveFolders_;    // folders swept of stale temporaries
    bool closePending_ = false;
    TaskbarButton *taskbarButton_ = nullptr;
    // Since the last pump of pumpProgress (invalid before the first).
    QElapsedTimer sinceProgressPump_;
};

#endif
