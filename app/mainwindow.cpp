#include "app/mainwindow.h"
#include "app/pages/wheelfocus.h"

#include "app/taskbarprogress.h"
#include "image/fft2dplan.h"
#include "viewers/baseimgview.h"
#include "viewers/originalimgscene.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBox>

MainWindow::MainWindow() : QMainWindow(nullptr)
{
    registerMetaTypes();

    // 1. containers start empty; the beam centre at 0
    locale = QLocale::system();

    // 2. title tables
    tabTitles[0] = tr("Experimental");
    tabTitles[1] = tr("3D View Raw");
    tabTitles[2] = tr("3D View Merged");
    tabTitles[3] = tr("Peak Table");
    const char *pageTitles[] = {"Frames", "Shift Evaluation", "Peak Search", "3D Peak Merging",
                                "Unit Cell Determination and Indexing", "Intensity Extraction",
                                "Unit Cell Refinement", "3D View Control"};
    for (int i = 0; i < 8; ++i)
        toolPageTitles[i] = QString::fromUtf8(pageTitles[i]);
    const char *columnTitles[] = {"ID", "h.", "k.", "l.", "h", "k", "l", "Intensity", "Int.Fit",
                                  "d(\u00C5)", "d*(\u00C5\u207B\u00B9)", "No.Frame", "FNo.Fit",
                                  "HW.Frame", "d-RA(pix.)", "HW*d-RA", "\u03B1(\u00B0)",
                                  "\u03B1-RA(\u00B0)", "x", "y", "x'", "y'", "x\"", "y\"", "Alwd.",
                                  "RGroup"};
    for (int i = 0; i < 26; ++i)
        peakTableColumnTitles[i] = tr(columnTitles[i]);

    // 3. the left and right dock areas own the corners
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    // 4. zoom table
    zoomFactors = {0.125, 0.25, 0.5, 1, 2, 4, 8};
    zoomIndex = 3;
    currentToolItem = 0;

    // 5. actions, menus, docks and tool bars
    createActions();
    createMenus();
    createDockWindows();
    connectIndexingCommand();
    createIntensityCurveDock();
    createTextDataDock();
    createToolBars();

    // 6. status bar
    progressBar = new QProgressBar(this);
    progressBar->hide();
    statusBar()->addPermanentWidget(progressBar, 100);
    statusBar()->showMessage(tr("Ready"));
    taskbarButton_ = new TaskbarButton(this);

    // 7. no series yet
    frameSpinBox->setEnabled(false);
    frameSlider->setEnabled(false);

    // 8. central widgets
    createCentralWidgets();

    // 9. drops go to the opener
    setAcceptDrops(true);
    setCentralWidget(tabWidget);

    // 10. settings
    readSettings();

    // 11. grid opacity of both 3D views
    view3DRaw->setCanvasGridAlpha(float(params.canvasGridAlpha));
    view3DMerged->setCanvasGridAlpha(float(params.canvasGridAlpha));

    // 12. scalar defaults
    params.pointSizeRatio = 2;
    constants.tiltRelaxation = 0;
    constants.pixelSize = 0.001;
    constants.wavelength = 0.0251;
    autoContrastPending = true;
    params.integrationRadius = 0.5;
    constants.stretchAmplitude = 0;
    constants.stretchAzimuth = 0;
    runningPeakHunting = false;
    params.intensityMax = 32768;
    params.intensityMin = 0;
    params.dStarMax = dStarMaxAtStart;
    params.dStarMin = 0;
    params.minDistance3D = 10;
    params.maxDistance2D = 5;
    params.minLength2D = 0;
    params.maxLength3D = 30;
    params.cellRangeMin = 3;
    params.cellRangeMax = 30;
    params.indexThreshold = 0.05;
    filters.cachedBandPassSigma1 = filters.cachedBandPassSigma2 = filters.cachedLowPassSigma = -1;
    filters.kernelSize = QSize(0, 0);
    // The window's own transforms (the live test, the shift region) work on
    // one frame at a time: large frames use FFTW's threads for them.
    filters.fftEngine.setSpreadLargeTransforms(true);
    playDirection = 0;
    params.windowRadius = 10;
    params.backgroundSize = 2;
    params.dStarLimit = 1;
    runningIntensityJob = false;
    constants.rotationAxisAngle = rotationAxisBox->value();

    // 13. the rotation-axis overlay, hidden
    createRotationAxisLine();

    // 14. show the parameters in their controls
    syncParameters(false);

    // 15. editing a control acts from now on
    connectGuiSignals(true);

    // The wheel scrolls the pages; it changes a value only in the focused box.
    (new WheelNeedsFocus(this))->guard(toolBox);

    listenToFftMeasurements();
}

namespace {
// The window whose log tells of the FFT measurements' trouble (the one made
// last); read on the window thread only.
QPointer<MainWindow> &fftNoticeWindow()
{
    static QPointer<MainWindow> window;
    return window;
}
} // namespace

void MainWindow::listenToFftMeasurements()
{
    fftNoticeWindow() = this;
    // (called on the measuring thread: the line is written on the window's)
    setFftMeasurementNotice([](FftMeasurementTrouble trouble, int w, int h) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [trouble, w, h] {
                MainWindow *window = fftNoticeWindow();
                if (!window)
                    return;
                const QString size = QStringLiteral("%1 × %2").arg(w).arg(h);
                window->messageEdit->appendMessage(
                    trouble == FftMeasurementTrouble::TimedOut
                        ? tr("Measuring the FFT plan of %1 took longer than %2 s: the measuring program was "
                             "stopped, and the estimated plan is kept.")
                              .arg(size)
                              .arg(fftMeasurementTimeLimit())
                        : tr("The FFT measuring program wrote more than %1 MB for the plan of %2: it was stopped, "
                             "and the estimated plan is kept.")
                              .arg(kFftMeasurementOutputLimit >> 20)
                              .arg(size),
                    Qt::black);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::registerMetaTypes()
{
    // Record types in the signatures of slots that are invoked by name.
    qRegisterMetaType<ButtonStatus>("ButtonStatus");
    qRegisterMetaType<Peak3D>("Peak3D");
    qRegisterMetaType<QList<Peak3D>>("QList<Peak3D>");
    qRegisterMetaType<Vec3D>("Vec3D");
    qRegisterMetaType<QList<Vec3D>>("QList<Vec3D>");
    qRegisterMetaType<HKLRef>("HKLRef");
    qRegisterMetaType<QList<HKLRef>>("QList<HKLRef>");
    qRegisterMetaType<PeakPair>("PeakPair");
}

MainWindow::~MainWindow()
{
    cancelFrameSurvey();
    // closeEvent frees the frames already; a window destroyed without
    // being closed must not leak them.
    releaseFrameImages();
    delete playTimer;
}

void MainWindow::appendToolPage(QWidget *page, int pageId)
{
    toolBox->addItem(page, QIcon(QStringLiteral(":/images/arrowright4.png")), toolPageTitles.value(pageId));
}

void MainWindow::createDockWindows()
{
    toolBox = new QToolBox(this);
    createFilesPage();
    createShiftEvaluationPage();
    createPeakSearchPage();
    createPeakMergingPage();
    createUnitCellPage();
    createIntensityExtractionPage();
    createUnitCellRefinementPage();
    create3DViewControlPage();  // the last page
    updateCellTransformMatrixLabels();
    connect(toolBox, &QToolBox::currentChanged, this, &MainWindow::toolBoxPageChanged);
    setToolBoxItemBold(toolBox->currentIndex(), true);

    controlDock = new QDockWidget(tr("Control"), this);
    controlDock->setObjectName(controlDock->windowTitle());
    controlDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    controlDock->setWidget(toolBox);
    addDockWidget(Qt::LeftDockWidgetArea, controlDock);
    QAction *toggleControl = controlDock->toggleViewAction();
    toggleControl->setIcon(QIcon(QStringLiteral(":/images/icon_gear3.png")));
    toggleControl->setShortcut(QKeySequence(tr("Ctrl+N")));
    windowMenu->addAction(toggleControl);

    messageEdit = new MessageEdit(this);
    messageEdit->setFontFace(QStringLiteral("Courier"));
    messageEdit->setOpenExternalLinks(true);
    QPalette palette = messageEdit->palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        palette.setBrush(QPalette::ColorGroup(group), QPalette::Base, QBrush(QColor(248, 248, 248)));
    messageEdit->setPalette(palette);

    messageDock = new QDockWidget(tr("Messages"), this);
    messageDock->setObjectName(messageDock->windowTitle());
    messageDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    messageDock->setWidget(messageEdit);
    addDockWidget(Qt::BottomDockWidgetArea, messageDock);
    QAction *toggleMessages = messageDock->toggleViewAction();
    toggleMessages->setIcon(QIcon(QStringLiteral(":/images/messages.png")));
    toggleMessages->setShortcut(QKeySequence(tr("Ctrl+M")));
    windowMenu->addAction(toggleMessages);
}

void MainWindow::createCentralWidgets()
{
    imageScene = new OriginalImgScene(this);
    imageScene->setBackgroundBrush(QBrush(Qt::lightGray));
    imageScene->setShowProgress(false);
    for (int size : {0, 64, 128, 256, 512, 1024})
        imageScene->addSelectionRect(size, size);

    imageView = new BaseImgView(imageScene);
    connect(imageView, &BaseImgView::scaleChanged, imageScene, &OriginalImgScene::updateViewScale);
    imageView->setRenderHint(QPainter::Antialiasing, true);
    imageView->setAcceptDrops(false);
    imageView->setDragMode(QGraphicsView::ScrollHandDrag);
    connect(imageView, &BaseImgView::zoomIn, this, &MainWindow::zoomIn);
    connect(imageView, &BaseImgView::zoomOut, this, &MainWindow::zoomOut);
    // (the first view of a series fits the size the view takes once shown)
    connect(imageView, &BaseImgView::resized, this, [this] {
        if (frameFitPending_)
            fitFrameToView();
    });
    imageView->setContextMenuPolicy(Qt::ActionsContextMenu);
    imageView->addAction(showPeakLabelsAction);

    current3DView = nullptr;
    tabWidget = new TabWidget(this);
    connect(tabWidget, &QTabWidget::currentChanged, this, &MainWindow::updateControls);
    tabWidget->addTab(imageView, tabTitles.value(0));

    // tabs 1 and 2, after the frame view
    view3DRaw = new VexaWidget(this);
    view3DRaw->setAcceptDrops(false);
    tabWidget->addTab(view3DRaw, tabTitles.value(1));
    view3DMerged = new VexaWidget(this);
    view3DMerged->setAcceptDrops(false);
    tabWidget->addTab(view3DMerged, tabTitles.value(2));
    connect(view3DRaw, &VexaWidget::textMessage, this, &MainWindow::statusBarMessage);
    connect(view3DMerged, &VexaWidget::textMessage, this, &MainWindow::statusBarMessage);

    createPeakTableTab();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (isBusy()) {
        // The running command still uses the frames and the state: it is
        // stopped as its Stop does, and the window closes once it has
        // ended.
        closePending_ = true;
        runningPeakHunting = false;
        runningIntensityJob = false;
        statusBarMessage(tr("The window closes when the running command has stopped."));
        event->ignore();
        return;
    }
    releaseFrameImages();
    writeSettings();
    event->accept();
}
