// Actions, menus and the tool bar of the main window.
#include "app/mainwindow.h"

#include "state/constants.h"
#include "app/shortcuts.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolBar>

// Fills the action members that createMenus and createToolBars place, so it has to run before
// both. The window is the parent and owner of the actions made here. firstFreeStandardKey looks
// for a key that the actions made so far leave free, so a fixed key that might collide with Help
// or Refresh belongs above those calls.
void MainWindow::createActions()
{
    openAction = new QAction(QIcon(QStringLiteral(":/images/open_document_32.png")), tr("&Open..."), this);
    openAction->setShortcuts(QKeySequence::Open);
    openAction->setStatusTip(tr("Open an existing file"));
    connect(openAction, &QAction::triggered, this, &MainWindow::open);
    createExportActions();

    // A pool of twenty blank, hidden entries sharing one slot. createMenus adds them to the File
    // menu once and then calls updateRecentFileActions, so a changed list needs no new menu, but
    // the pool has room for no more than twenty.
    for (int i = 0; i < 20; ++i) {
        auto *action = new QAction(this);
        action->setVisible(false);
        connect(action, &QAction::triggered, this, &MainWindow::openRecentFile);
        recentSeriesActions << action;
    }

    zoomInAction = new QAction(QIcon(QStringLiteral(":/images/zoomin.png")), tr("Zoom &In"), this);
    zoomInAction->setShortcuts(QKeySequence::ZoomIn);
    zoomInAction->setStatusTip(tr("Zoom in"));
    zoomOutAction = new QAction(QIcon(QStringLiteral(":/images/zoomout.png")), tr("Zoom &Out"), this);
    zoomOutAction->setShortcuts(QKeySequence::ZoomOut);
    zoomOutAction->setStatusTip(tr("Zoom out"));
    connect(zoomInAction, &QAction::triggered, this, &MainWindow::zoomIn);
    connect(zoomOutAction, &QAction::triggered, this, &MainWindow::zoomOut);

    // QT_TR_NOOP in the rows below merely marks the literals for translation; the tr calls in the
    // loop look them up at run time.
    struct SelectionSize {
        const char *icon;
        const char *text;
        const char *tip;
    };
    // The order of the rows counts: the row number is also the digit of the shortcut and the
    // position in selectionSizeActions, whose entry 0 is the one checked at the start.
    const SelectionSize sizes[] = {
        {"selection_noneb", QT_TR_NOOP("Select None"), QT_TR_NOOP("Select none for processing")},
        {"selection64b", QT_TR_NOOP("Select 64\u00D764"), QT_TR_NOOP("Select a 64\u00D764 area for processing")},
        {"selection128b", QT_TR_NOOP("Select 128\u00D7128"), QT_TR_NOOP("Select a 128\u00D7128 area for processing")},
        {"selection256b", QT_TR_NOOP("Select 256\u00D7256"), QT_TR_NOOP("Select a 256\u00D7256 area for processing")},
        {"selection512b", QT_TR_NOOP("Select 512\u00D7512"), QT_TR_NOOP("Select a 512\u00D7512 area for processing")},
        {"selection1024b", QT_TR_NOOP("Select 1024\u00D71024"), QT_TR_NOOP("Select a 1024\u00D71024 area for processing")},
    };
    selectionSizeGroup = new QActionGroup(this);
    // The bound has to match the number of rows in sizes: a larger one reads past the array, a
    // smaller one drops the last sizes.
    for (int i = 0; i < 6; ++i) {
        auto *action = new QAction(QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(sizes[i].icon))),
                                   tr(sizes[i].text), this);
        // The digit keys have consecutive codes, so adding i gives Ctrl+0 for "Select None" up to
        // Ctrl+5 for 1024×1024; row 3, for example, puts 256×256 on Ctrl+3.
        action->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_0 + i));
        action->setStatusTip(tr(sizes[i].tip));
        action->setCheckable(true);
        selectionSizeGroup->addAction(action);
        selectionSizeActions << action;
    }
    // In an exclusive group, picking another size also unchecks the old one. Both actions emit
    // toggled, so selSizeChanged2 runs twice for one change.
    selectionSizeGroup->setExclusive(true);
    selectionSizeActions[0]->setChecked(true);
    // Connected once "Select None" is checked, so nothing runs here.
    for (QAction *action : selectionSizeActions)
        connect(action, &QAction::toggled, this, &MainWindow::selSizeChanged2);

    struct Palette {
        const char *icon;
        const char *text;
        const char *tip;
        int key;
    };
    const Palette palettes[] = {
        {"grey", QT_TR_NOOP("Grey"), QT_TR_NOOP("Show images in grey scale"), Qt::Key_G},
        {"inversedgrey", QT_TR_NOOP("Inversed Grey"), QT_TR_NOOP("Show images in inversed grey scale"), Qt::Key_I},
        {"bluered", QT_TR_NOOP("Blue-red"), QT_TR_NOOP("Show images in blue-red scale"), Qt::Key_B},
        {"redblue", QT_TR_NOOP("Red-blue"), QT_TR_NOOP("Show images in red-blue scale"), Qt::Key_R},
    };
    paletteGroup = new QActionGroup(this);
    for (const Palette &p : palettes) {
        auto *action = new QAction(QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(p.icon))), tr(p.text), this);
        action->setShortcut(QKeySequence(Qt::CTRL + p.key));
        action->setStatusTip(tr(p.tip));
        action->setCheckable(true);
        paletteGroup->addAction(action);
        paletteActions << action;
    }
    paletteGroup->setExclusive(true);
    // triggered comes from the user's pick and not from setChecked, so checking the grey palette
    // on the next line does not call paletteChanged. The same holds for a later setChecked from
    // code.
    connect(paletteGroup, &QActionGroup::triggered, this, &MainWindow::paletteChanged);
    paletteActions[0]->setChecked(true);

    // context actions of the group table of the "3D View Control" page
    removeGroupsAction = new QAction(tr("Reset"), this);
    // The window given as parent just owns the action; with the widget context set below, the key
    // works through the widget the action is added to.
    removeGroupsAction->setShortcuts(QKeySequence::Delete);
    // The key acts in the group table only: elsewhere Delete belongs to the
    // focused control, and on X11 the Delete keys include Ctrl+D, the key
    // of "Copy Data".
    removeGroupsAction->setShortcutContext(Qt::WidgetShortcut);
    connect(removeGroupsAction, &QAction::triggered, this, &MainWindow::removeSelectedPeakGroups);
    mergeGroupsAction = new QAction(tr("Merge Selections"), this);
    connect(mergeGroupsAction, &QAction::triggered, this, &MainWindow::mergeSelectedPeakGroups);
    resetGroupsAction = new QAction(tr("Reset All"), this);
    connect(resetGroupsAction, &QAction::triggered, this, &MainWindow::resetSelectedPeakGroups);

    exitAction = new QAction(QIcon(QStringLiteral(":/images/exit.png")), tr("E&xit"), this);
    exitAction->setShortcut(QKeySequence(tr("Ctrl+Q")));
    exitAction->setStatusTip(tr("Quit"));
    // close goes through the window's closeEvent, which may refuse, so Exit behaves like the
    // window's own close button.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    copyWindowAction = new QAction(tr("Copy Window"), this);
    // Takes the first platform binding for Copy. value(0) gives an empty sequence when there is
    // none, which leaves the action without a key.
    copyWindowAction->setShortcut(QKeySequence::keyBindings(QKeySequence::Copy).value(0));
    copyWindowAction->setStatusTip(tr("Copy window to clipboard"));
    connect(copyWindowAction, &QAction::triggered, this, &MainWindow::copyWindow);

    aboutAction = new QAction(QIcon(QStringLiteral(":/images/tesra.png")), tr("A&bout %1...").arg(applicationName), this);
    // (Ctrl+P toggles the "Intensity" dock)
    aboutAction->setShortcut(firstFreeStandardKey(QKeySequence::HelpContents, this, QKeySequence(Qt::Key_F1)));
    connect(aboutAction, &QAction::triggered, this, &MainWindow::about);

    copyCurveDataAction = new QAction(tr("Copy Data"), this);
    copyCurveDataAction->setShortcut(QKeySequence(tr("Ctrl+D")));
    connect(copyCurveDataAction, &QAction::triggered, this, &MainWindow::copyIntensityCurveData);
    copyCurveWindowAction = new QAction(tr("Copy Window"), this);
    // The Cut key starts a copy here, since copyWindowAction already holds the Copy key.
    copyCurveWindowAction->setShortcut(QKeySequence::keyBindings(QKeySequence::Cut).value(0));
    connect(copyCurveWindowAction, &QAction::triggered, this, &MainWindow::copyIntensityCurveWindow);
    copySelectedRowsAction = new QAction(tr("Copy Selected"), this);
    connect(copySelectedRowsAction, &QAction::triggered, this, &MainWindow::copySelectedReflectionsInPeakTable);
    copyAllRowsAction = new QAction(tr("Copy All"), this);
    connect(copyAllRowsAction, &QAction::triggered, this, &MainWindow::copyAllReflectionsInPeakTable);

    showPeakLabelsAction = new QAction(tr("Show Peak Labels"), this);
    // A Refresh key of the desktop that no action above holds (GNOME's
    // Ctrl+R is the red-blue palette's).
    showPeakLabelsAction->setShortcut(firstFreeStandardKey(QKeySequence::Refresh, this, QKeySequence(Qt::Key_F5)));
    showPeakLabelsAction->setCheckable(true);
    // toggled, unlike the palettes' triggered, also follows setChecked, so code that sets this
    // action runs enableShowPeaks too.
    connect(showPeakLabelsAction, &QAction::toggled, this, &MainWindow::enableShowPeaks);

    aboutQtAction = new QAction(QIcon(QStringLiteral(":/images/qtlogo-64.png")), tr("About Qt..."), this);
    connect(aboutQtAction, &QAction::triggered, qApp, &QApplication::aboutQt);

    // 3D exports: the movie of the current 3D view and the points of the
    // chosen groups (context menu of the "Groups of peaks" table)
    exportMovieFramesAction =
        new QAction(QIcon(QStringLiteral(":/images/movies.png")), tr("&Export Frames for Movie..."), this);
    exportMovieFramesAction->setShortcut(QKeySequence(tr("Ctrl+Shift+M")));
    exportMovieFramesAction->setStatusTip(tr("&Export frames for making movie"));
    connect(exportMovieFramesAction, &QAction::triggered, this, &MainWindow::grab3DMovieFrames);
    exportGroupPeaksAction = new QAction(tr("Export..."), this);
    connect(exportGroupPeaksAction, &QAction::triggered, this, &MainWindow::exportSelectedPeak3D);
}

// Places actions that createActions must have made. The menus share the QAction objects with the
// tool bar, so a checked palette or a disabled action shows in both places without further code.
void MainWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(openAction);
    addExportActionsToFileMenu();
    fileMenu->addSeparator();
    // Heads the recent entries and stays reachable through its member. While the entries are
    // hidden, this separator and its two neighbours are adjacent, and QMenu by default draws such
    // a run as one.
    recentSeparatorAction = fileMenu->addSeparator();
    for (QAction *action : recentSeriesActions)
        fileMenu->addAction(action);
    fileMenu->addSeparator();
    updateRecentFileActions();
    fileMenu->addAction(exitAction);

    editMenu = menuBar()->addMenu(tr("&Edit"));
    editMenu->addAction(copyWindowAction);

    viewMenu = menuBar()->addMenu(tr("&View"));
    viewMenu->addAction(zoomInAction);
    viewMenu->addAction(zoomOutAction);
    viewMenu->addSeparator();
    for (QAction *action : paletteActions)
        viewMenu->addAction(action);

    windowMenu = menuBar()->addMenu(tr("&Window"));
    menuBar()->addSeparator();

    helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(aboutAction);
    helpMenu->addSeparator();
    helpMenu->addAction(aboutQtAction);
}

// Needs the actions from createActions, and zoomFactors, zoomIndex and the dock pointers set
// beforehand. The zoom box and the slider get their starting values before their signals are
// connected, so building the bar neither rescales nor switches a frame.
void MainWindow::createToolBars()
{
    toolBar = addToolBar(tr("ToolBar"));
    // QMainWindow's saveState and restoreState recognise a tool bar by its object name.
    toolBar->setObjectName(toolBar->windowTitle());
    toolBar->addAction(openAction);
    toolBar->addAction(saveCurrentAction);
    toolBar->addAction(saveSeriesAction);
    toolBar->addSeparator();

    toolBar->addAction(zoomInAction);
    toolBar->addAction(zoomOutAction);
    zoomCombo = new QComboBox(this);
    zoomCombo->setEditable(true);
    // A factor of 0.5 is shown as 50%. The items are added in the order of zoomFactors, so an
    // item's index is also that of its factor.
    for (double factor : zoomFactors)
        zoomCombo->addItem(tr("%L1%").arg(factor * 100, 0, 'g'));
    // The first addItem, which makes row 0 current, and this call both change the index;
    // connecting afterwards keeps them from reaching updateScale.
    zoomCombo->setCurrentIndex(zoomIndex);
    // This signal also follows index changes made by code, while activated below comes from the
    // user alone, so a zoom set by the program does not clear frameFitPending_ there.
    connect(zoomCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::updateScale);
    // a zoom the user picks is kept
    connect(zoomCombo, QOverload<int>::of(&QComboBox::activated), this, [this] { frameFitPending_ = false; });
    toolBar->addWidget(zoomCombo);
    toolBar->addSeparator();

    for (QAction *action : paletteActions)
        toolBar->addAction(action);
    toolBar->addSeparator();

    frameSlider = new QSlider(Qt::Horizontal, this);
    frameSlider->setTickInterval(1);
    frameSlider->setTickPosition(QSlider::TicksAbove);
    // A new slider stands at 0, so this range moves it to 1 and emits valueChanged while nothing
    // is connected yet.
    frameSlider->setRange(1, 20);
    toolBar->addWidget(frameSlider);
    frameSpinBox = new QSpinBox(this);
    frameSpinBox->setAlignment(Qt::AlignRight);
    toolBar->addWidget(frameSpinBox);
    // Slider and spin box feed the same slot, and valueChanged also follows setValue. Code that
    // copies a differing value from one to the other enters switchToImgIndex again unless it
    // blocks signals.
    connect(frameSlider, &QSlider::valueChanged, this, &MainWindow::switchToImgIndex);
    connect(frameSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &MainWindow::switchToImgIndex);
    toolBar->addSeparator();

    // The toggle action belongs to the dock and its check mark follows the dock's visibility. The
    // pointers are read now: one that is still null gets no button.
    for (QDockWidget *dock : {controlDock, messageDock, curveDock, textDataDock}) {
        if (dock)
            toolBar->addAction(dock->toggleViewAction());
    }
}

// ---- saving frames and the exports of the "&File" menu
void MainWindow::createExportActions()
{
    saveCurrentAction = new QAction(QIcon(QStringLiteral(":/images/save_32.png")), tr("&Save Current Image"), this);
    saveCurrentAction->setShortcuts(QKeySequence::Save);
    saveCurrentAction->setStatusTip(tr("Save current image to file"));
    connect(saveCurrentAction, &QAction::triggered, this, &MainWindow::saveCurrent);

    saveSeriesAction = new QAction(QIcon(QStringLiteral(":/images/saveseries_32.png")), tr("&Save Image Series"), this);
    saveSeriesAction->setShortcut(QKeySequence(tr("Ctrl+Shift+S")));
    saveSeriesAction->setStatusTip(tr("Save current image series to files"));
    connect(saveSeriesAction, &QAction::triggered, this, &MainWindow::saveSeries);

    exportScaledFramesAction = new QAction(tr("&Export Scaled Frames..."), this);
    // Shift keeps this apart from Ctrl+B, the blue-red palette's key, as it keeps Ctrl+Shift+R
    // below apart from the red-blue palette's Ctrl+R.
    exportScaledFramesAction->setShortcut(QKeySequence(tr("Ctrl+Shift+B")));
    exportScaledFramesAction->setStatusTip(tr("&Export frames after scaling"));
    connect(exportScaledFramesAction, &QAction::triggered, this, &MainWindow::exportBinnedFrames);

    exportReciprocalVolumeAction = new QAction(tr("&Export Reciprocal Space..."), this);
    exportReciprocalVolumeAction->setShortcut(QKeySequence(tr("Ctrl+Shift+R")));
    exportReciprocalVolumeAction->setStatusTip(tr("&Export reciprocal space as a volume in a stacked MRC file"));
    connect(exportReciprocalVolumeAction, &QAction::triggered, this, &MainWindow::export3DReciprocalVolmue);

    exportSmvAction = new QAction(tr("Export S&MV Images..."), this);
    // (Ctrl+Shift+M starts the movie frames: a key held by two actions
    // starts neither)
    exportSmvAction->setShortcut(QKeySequence(tr("Ctrl+Shift+V")));
    exportSmvAction->setStatusTip(tr("Export image frames in SMV format for &MOSFLM and XDS"));
    connect(exportSmvAction, &QAction::triggered, this, &MainWindow::exportSMVImages);
}

// Expects fileMenu and all six actions to exist. Five come from createExportActions, but
// exportMovieFramesAction is made near the end of createActions, so a call right after
// createExportActions would be too early.
void MainWindow::addExportActionsToFileMenu()
{
    fileMenu->addAction(saveCurrentAction);
    fileMenu->addAction(saveSeriesAction);
    fileMenu->addAction(exportMovieFramesAction);
    fileMenu->addAction(exportScaledFramesAction);
    fileMenu->addAction(exportReciprocalVolumeAction);
    fileMenu->addAction(exportSmvAction);
}
