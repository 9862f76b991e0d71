// The main window as it stands after construction, its run-state services,
// the busy guard and the settings round trip through a restart.
#include "app/application.h"
#include "state/constants.h"
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "app/taskbarprogress.h"
#include "image/imgobj.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolBox>
#include <memory>

namespace {

// Removes all the settings stored for the application. A MainWindow reads them when it is
// constructed, so a test that expects defaults must call this first; RoundTripThroughRestart, for
// one, leaves its values in the store.
void clearStore()
{
    QSettings(organizationName, applicationName).clear();
}

// The values are held as double so that numbers, flags and indices can share one table; the name
// tells which row failed.
struct Default {
    const char *name;
    double actual;
    double expected;
};

} // namespace

// Checks the members themselves, not the controls that show them. The store is emptied first,
// because peakRadius, backgroundRadius, workingDir and others would otherwise come from an earlier
// run.
TEST(MainWindowState, DefaultsAfterConstruction)
{
    clearStore();
    MainWindow w;
    const Default table[] = {
        {"wavelength", w.constants.wavelength, 0.0251},
        {"pixelSize", w.constants.pixelSize, 0.001},
        {"rotationAxisAngle", w.constants.rotationAxisAngle, 0},
        {"tiltRelaxation", w.constants.tiltRelaxation, 0},
        {"stretchAmplitude", w.constants.stretchAmplitude, 0},
        {"stretchAzimuth", w.constants.stretchAzimuth, 0},
        {"beamCenterX", w.shifts.beamCenterX, 0},
        {"beamCenterY", w.shifts.beamCenterY, 0},
        {"peakRadius", w.params.peakRadius, 5},
        {"integrationRadius", w.params.integrationRadius, 0.5},
        {"backgroundRadius", w.params.backgroundRadius, 10},
        {"peakThreshold", w.params.peakThreshold, 1},
        {"integration2DRadius", w.params.integration2DRadius, 15},
        {"integration2DBackground", w.params.integration2DBackground, 3},
        {"dStarMax", w.params.dStarMax, 1},
        {"dStarMin", w.params.dStarMin, 0},
        {"intensityMax", w.params.intensityMax, 32768},
        {"intensityMin", w.params.intensityMin, 0},
        {"minDistance3D", w.params.minDistance3D, 10},
        {"maxDistance2D", w.params.maxDistance2D, 5},
        {"maxLength3D", w.params.maxLength3D, 30},
        {"minLength2D", w.params.minLength2D, 0},
        {"cellRangeMin", w.params.cellRangeMin, 3},
        {"cellRangeMax", w.params.cellRangeMax, 30},
        {"indexThreshold", w.params.indexThreshold, 0.05},
        {"windowRadius", double(w.params.windowRadius), 10},
        {"backgroundSize", double(w.params.backgroundSize), 2},
        {"dStarLimit", w.params.dStarLimit, 1},
        {"pointSizeRatio", w.params.pointSizeRatio, 2},
        {"canvasGridAlpha", w.params.canvasGridAlpha, 0.05},
        {"cachedBandPassSigma1", w.filters.cachedBandPassSigma1, -1},
        {"cachedBandPassSigma2", w.filters.cachedBandPassSigma2, -1},
        {"cachedLowPassSigma", w.filters.cachedLowPassSigma, -1},
        {"useIntensity2D", double(w.peaks.useIntensity2D), 0},
        {"playDirection", double(w.playDirection), 0},
        {"zoomIndex", double(w.zoomIndex), 3},
        {"currentToolItem", double(w.currentToolItem), 0},
    };
    for (const Default &d : table)
        EXPECT_DOUBLE_EQ(d.actual, d.expected) << d.name;

    EXPECT_EQ(w.series.workingDir, QStringLiteral("./"));
    EXPECT_FALSE(w.runningPeakHunting);
    EXPECT_FALSE(w.runningIntensityJob);
    EXPECT_TRUE(w.autoContrastPending);
    EXPECT_EQ(w.filters.kernelSize, QSize(0, 0));
    EXPECT_EQ(w.zoomFactors, (std::vector<double>{0.125, 0.25, 0.5, 1, 2, 4, 8}));
    // Ties index and list together: entry 3 is the factor 1, so a factor inserted before it would
    // also need a new starting index.
    EXPECT_EQ(w.zoomFactors[w.zoomIndex], 1.0);
    EXPECT_EQ(w.current3DView, nullptr);
    // The nine entries form a 3 by 3 matrix, and i % 4 == 0 picks 0, 4 and 8, its diagonal. The
    // start is thus the identity.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(w.cell.transformMatrix[i], (i % 4 == 0) ? 1.0 : 0.0) << i;
    EXPECT_TRUE(w.series.frameFiles.isEmpty());
    EXPECT_TRUE(w.peaks.peaksPerFrame.isEmpty());
    EXPECT_TRUE(w.cell.unitCellBasis.isEmpty());
    EXPECT_TRUE(w.peaks.mergedPeaksCopy.isEmpty());

    // value() yields an empty string for a missing entry, so a title that is not there fails the
    // comparison instead of ending the test run.
    EXPECT_EQ(w.tabTitles.value(0), QStringLiteral("Experimental"));
    EXPECT_EQ(w.tabTitles.value(3), QStringLiteral("Peak Table"));
    EXPECT_EQ(w.toolPageTitles.size(), 8);
    EXPECT_EQ(w.toolPageTitles.value(5), QStringLiteral("Intensity Extraction"));
    EXPECT_EQ(w.peakTableColumnTitles.size(), 26);
    EXPECT_EQ(w.peakTableColumnTitles.value(10), QString::fromUtf8("d*(\u00C5\u207B\u00B9)"));
    EXPECT_EQ(w.peakTableColumnTitles.value(22), QStringLiteral("x\""));
}

TEST(MainWindowState, DocksStatusBarAndProgressAtStart)
{
    clearStore();
    MainWindow w;
    // The name serves as both object name and title. QMainWindow finds a dock by its object name
    // when it restores a saved layout, so renaming one loses its stored place.
    struct DockCase {
        QDockWidget *dock;
        const char *name;
        Qt::DockWidgetArea area;
        const char *shortcut;
    } docks[] = {
        {w.controlDock, "Control", Qt::LeftDockWidgetArea, "Ctrl+N"},
        {w.messageDock, "Messages", Qt::BottomDockWidgetArea, "Ctrl+M"},
        {w.curveDock, "Intensity", Qt::BottomDockWidgetArea, "Ctrl+P"},
    };
    for (const DockCase &d : docks) {
        // A null dock ends the test here, since the following checks dereference it.
        ASSERT_NE(d.dock, nullptr) << d.name;
        EXPECT_EQ(d.dock->objectName(), QString::fromLatin1(d.name));
        EXPECT_EQ(d.dock->windowTitle(), QString::fromLatin1(d.name));
        EXPECT_EQ(w.dockWidgetArea(d.dock), d.area) << d.name;
        EXPECT_EQ(d.dock->toggleViewAction()->shortcut(), QKeySequence(QString::fromLatin1(d.shortcut)));
        EXPECT_FALSE(d.dock->toggleViewAction()->icon().isNull()) << d.name;
        EXPECT_TRUE(w.windowMenu->actions().contains(d.dock->toggleViewAction())) << d.name;
    }
    EXPECT_EQ(w.controlDock->widget(), w.toolBox);
    EXPECT_EQ(w.messageDock->widget(), w.messageEdit);
    // The corners decide which area takes the space where two meet: the left docks reach up into
    // the top left corner, and the right docks down into the bottom right one, beside the bottom
    // docks.
    EXPECT_EQ(w.corner(Qt::TopLeftCorner), Qt::LeftDockWidgetArea);
    EXPECT_EQ(w.corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);
    EXPECT_EQ(w.messageEdit->fontFace(), QStringLiteral("Courier"));
    EXPECT_EQ(w.messageEdit->palette().color(QPalette::Inactive, QPalette::Base), QColor(248, 248, 248));
    EXPECT_EQ(w.centralWidget(), w.tabWidget);
    EXPECT_TRUE(w.acceptDrops());

    // The status text and the picture belong to a window that is on screen, so the test waits
    // until it is exposed. The progress bar must be hidden even then, which a window not yet shown
    // could not prove.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Ready"));
    EXPECT_FALSE(w.progressBar->isVisible());
    // Kept as a test artefact, to look at.
    QDir().mkpath(QStringLiteral(TESRAP_ARTIFACT_DIR));
    EXPECT_TRUE(w.grab().save(QStringLiteral(TESRAP_ARTIFACT_DIR "/mainwindow-start.png")));
    w.close();
}

TEST(MainWindowRunState, TimeStampHasTwoDigitFields)
{
    MainWindow w;
    const QString stamp = w.timeStamp();
    // The pattern takes hours from 00 to 23 and minutes and seconds from 00 to 59, and is anchored
    // at both ends. "09:05:07" matches; "9:5:7" and "24:00:00" do not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d$")).match(stamp).hasMatch())
        << stamp.toStdString();
}

// setButtonStatus sets text and icon together. The button starts with a text of its own, so "Stop"
// and "Run" can have come from nothing but the calls.
TEST(MainWindowRunState, ButtonStatusRunStopAndInvalid)
{
    MainWindow w;
    QPushButton button(QStringLiteral("Start"));
    w.setButtonStatus(&button, ::Stop);
    EXPECT_EQ(button.text(), QStringLiteral("Stop"));
    // The cache key identifies the contents of an icon, which makes it possible to tell that Run
    // brings a different one.
    const qint64 stopIcon = button.icon().cacheKey();
    w.setButtonStatus(&button, ::Run);
    EXPECT_EQ(button.text(), QStringLiteral("Run"));
    EXPECT_NE(button.icon().cacheKey(), stopIcon);
    EXPECT_FALSE(button.icon().isNull());

    // An unknown state changes nothing but still pumps pending events.
    bool delivered = false;
    // A queued call waits for the event loop, so delivered can become true only if setButtonStatus
    // handles events before it returns.
    QMetaObject::invokeMethod(&w, [&] { delivered = true; }, Qt::QueuedConnection);
    w.setButtonStatus(&button, static_cast<ButtonStatus>(7));
    EXPECT_EQ(button.text(), QStringLiteral("Run"));
    EXPECT_TRUE(delivered);
}

// The order is startProgress, then setProgressValue for each step, then endProgress, which hides
// the indicators again. The third argument of startProgress decides whether the task bar takes
// part.
TEST(MainWindowRunState, ProgressProtocolOnBarAndTaskbar)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const int n = 5;
    // In the format of QProgressBar, %v is the current value and %m the maximum, so the third of
    // five steps reads "3/5".
    w.startProgress(n, QStringLiteral("%v/%m"), true);
    EXPECT_TRUE(w.progressBar->isVisible());
    TaskbarProgress *task = w.taskbarButton()->progress();
    EXPECT_TRUE(task->isVisible());
    EXPECT_EQ(task->maximum(), n);
    for (int i = 0; i < n; ++i) {
        w.setProgressValue(i + 1);
        EXPECT_EQ(w.progressBar->text(), QStringLiteral("%1/%2").arg(i + 1).arg(n));
        EXPECT_EQ(task->value(), i + 1);
    }
    w.endProgress();
    EXPECT_FALSE(w.progressBar->isVisible());
    EXPECT_FALSE(task->isVisible());

    // Loops over items show a percentage, and leave the task bar alone.
    w.startProgress(200, QStringLiteral("%p%"));
    w.setProgressValue(50);
    EXPECT_EQ(w.progressBar->text(), QStringLiteral("25%"));
    EXPECT_FALSE(task->isVisible());
    w.endProgress();
    w.close();
}

// Walks through a close request that arrives during a command: it is refused at first, remembered
// as pending, and carried out after the BusyScope has ended.
TEST(MainWindowBusyGuard, RefusesWhileBusyAndClosesAfterwards)
{
    auto *w = new MainWindow;
    // The window is still questioned after it has closed and is deleted by hand at the end.
    // Deletion on close would make both of these touch freed memory.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_FALSE(w->refuseWhileBusy());
    {
        // The window counts as busy for the lifetime of this object, so the end of the block is
        // what releases it.
        MainWindow::BusyScope busy(w);
        EXPECT_TRUE(w->isBusy());
        EXPECT_TRUE(w->refuseWhileBusy());
        EXPECT_FALSE(w->statusBar()->currentMessage().isEmpty());
        // A close request while the command runs does not close yet.
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->closePending());
    }
    EXPECT_FALSE(w->isBusy());
    // ... and is carried out once the command has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 5000);
    EXPECT_FALSE(w->closePending());
    delete w;
}

// The first window stores its settings on closing, and the second one reads them. Each lives in
// its own block, so the first is destroyed before the second is built. Values marked as not stored
// must come back as defaults, which shows that they did not slip into the store.
TEST(MainWindowSettings, RoundTripThroughRestart)
{
    clearStore();
    {
        MainWindow w;
        EXPECT_DOUBLE_EQ(w.params.peakRadius, 5);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // closing copies the controls into the members before they are stored
        w.peakRadiusBox->setValue(7);
        w.backgroundRadiusBox->setValue(12.5);
        w.peakThresholdBox->setValue(2);
        w.integration2DRadiusBox->setValue(11);
        w.integration2DBackgroundBox->setValue(4);
        w.integrationRadiusBox->setValue(3);  // not stored
        // Transparency is in percent and the member is its complement: 75 becomes 1 - 0.75 = 0.25,
        // the canvasGridAlpha expected after the restart.
        w.gridTransparencyBox->setValue(75);  // the member follows its control
        w.series.workingDir = QStringLiteral("/tmp/somewhere");
        w.constants.wavelength = 0.0197;     // from the project; not stored
        w.close();
    }
    QSettings raw(organizationName, applicationName);
    // The key is part of the stored format, spelling included. Under another spelling the value
    // would be missing and read as 0, not 11.
    EXPECT_DOUBLE_EQ(raw.value(QStringLiteral("PeakSearch/Peak2DIntegrationRadious")).toDouble(), 11);
    EXPECT_TRUE(raw.contains(QStringLiteral("geometry")));
    EXPECT_TRUE(raw.contains(QStringLiteral("windowState")));
    {
        MainWindow w;
        EXPECT_DOUBLE_EQ(w.params.peakRadius, 7);
        EXPECT_DOUBLE_EQ(w.params.backgroundRadius, 12.5);
        EXPECT_DOUBLE_EQ(w.params.peakThreshold, 2);
        EXPECT_DOUBLE_EQ(w.params.integration2DRadius, 11);
        EXPECT_DOUBLE_EQ(w.params.integration2DBackground, 4);
        EXPECT_DOUBLE_EQ(w.params.integrationRadius, 0.5);
        EXPECT_DOUBLE_EQ(w.params.canvasGridAlpha, 0.25);
        EXPECT_DOUBLE_EQ(w.constants.wavelength, 0.0251);
        EXPECT_EQ(w.series.workingDir, QStringLiteral("/tmp/somewhere"));
    }
}

// A key that exists but holds no number does not fall back to the default: "abc" converts to 0 and
// peakRadius becomes 0, not 5. The missing key for backgroundRadius still gives its default of 10.
TEST(MainWindowSettings, NonNumericValueReadsAsZero)
{
    clearStore();
    QSettings(organizationName, applicationName).setValue(QStringLiteral("PeakSearch/PeakRadius"), QStringLiteral("abc"));
    MainWindow w;
    EXPECT_DOUBLE_EQ(w.params.peakRadius, 0);
    EXPECT_DOUBLE_EQ(w.params.backgroundRadius, 10);
    // Without this the text "abc" would stay in the store and reach windows made by later tests.
    clearStore();
}

namespace {
// An object whose event handler throws what the scientific library throws.
class Thrower : public QObject
{
public:
    // Must be set before a User event is sent, since calling an empty std::function throws an
    // exception of its own.
    std::function<void()> thrower;
    bool event(QEvent *e) override
    {
        // Other event types go straight to QObject. When thrower throws, the base class is not
        // reached and the exception leaves through the event delivery.
        if (e->type() == QEvent::User)
            thrower();
        return QObject::event(e);
    }
};
} // namespace

// Covers the thrown types one by one: narrow and wide literals, both string classes and a standard
// exception. Each must lead to one warning with the thrown text, and sendEvent must return
// normally. The line break at the end of the fourth text is gone in the warning.
TEST(ApplicationEvents, ThrownTextsBecomeAnExceptionWarning)
{
    // Events are delivered through the application object, so the test has a meaning only if that
    // object is an Application and not a plain QApplication.
    ASSERT_NE(qobject_cast<Application *>(QCoreApplication::instance()), nullptr);
    struct Case {
        std::function<void()> thrower;
        QString text;
    } cases[] = {
        {[] { throw "Unknown tag"; }, QStringLiteral("Unknown tag")},
        {[] { throw L"ShiftCenter: Width and Height should both be even!"; },
         QStringLiteral("ShiftCenter: Width and Height should both be even!")},
        {[] { throw std::wstring(L"wide"); }, QStringLiteral("wide")},
        {[] { throw std::string("Eorror in CDF2::fft2d\n"); }, QStringLiteral("Eorror in CDF2::fft2d")},
        {[] { throw std::runtime_error("out of memory"); }, QStringLiteral("out of memory")},
    };
    for (const Case &c : cases) {
        QStringList shown;
        // The answerer takes the place of the dialog, which would otherwise wait for a user, and
        // records what would have been shown.
        Dialogs::setAnswerer([&](const Dialogs::Request &r) {
            EXPECT_EQ(r.kind, Dialogs::Request::Warning);
            EXPECT_EQ(r.title, QStringLiteral("Exception"));
            shown << r.text;
            return Dialogs::Answer{};
        });
        Thrower target;
        target.thrower = c.thrower;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&target, &event);
        // Reset before the assertions, because the lambda refers to the local list shown and a
        // failing ASSERT leaves the function at once.
        Dialogs::setAnswerer({});
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first(), c.text);
    }
}

// Runs once without frames and once with three, so that an empty list is covered as well. The
// window owns the images put into frameImages: closing frees them and empties the list.
TEST(MainWindowShutdown, CloseFreesLoadedFramesAndAccepts)
{
    for (int loaded : {0, 3}) {
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        for (int i = 0; i < loaded; ++i) {
            auto *image = new CImgObj<float>;
            // resize() reports success as 1; the image goes into the list only after that.
            ASSERT_EQ(image->resize(16, 8), 1);
            w.series.frameImages.push_back(image);
        }
        EXPECT_TRUE(w.close()) << loaded;
        EXPECT_TRUE(w.series.frameImages.empty()) << loaded;
        // releasing again (as the destructor does) is harmless
        w.releaseFrameImages();
        EXPECT_TRUE(w.series.frameImages.empty());
    }
}

// With an empty store the window takes at least 80 percent of the available screen each way, and
// afterwards the size it was closed with.
TEST(MainWindowSettings, FirstStartTakesMostOfTheScreenAndLaterStartsTheStoredSize)
{
    QSettings(organizationName, applicationName).clear();
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    QSize stored;
    {
        MainWindow w;
        // The multiplication comes first: 1920 * 8 / 10 is 1536, whereas 8 / 10 on its own would
        // be 0 in integers.
        EXPECT_GE(w.width(), screen.width() * 8 / 10);
        EXPECT_GE(w.height(), screen.height() * 8 / 10);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // The frame tab keeps most of the height beside the bottom docks.
        EXPECT_GE(w.tabWidget->height(), w.messageDock->height());
        w.resize(screen.width() * 6 / 10, screen.height() * 6 / 10);
        // The size is read back instead of reusing the requested one, since the minimum sizes of
        // the contents can keep a window larger than asked.
        stored = w.size();
        w.close();
    }
    MainWindow restarted;
    EXPECT_EQ(restarted.size(), stored);
    QSettings(organizationName, applicationName).clear();
}

TEST(MainWindowSettings, ADockSavedTooNarrowComesBackAtAUsefulWidth)
{
    // A layout saved while the window was small (the log squeezed to 90 px
    // beside the other bottom docks) is not kept on the next start.
    QSettings(organizationName, applicationName).clear();
    {
        MainWindow w;
        w.resize(1024, 700);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_EQ(w.dockWidgetArea(w.messageDock), Qt::BottomDockWidgetArea);
        w.resizeDocks({w.messageDock}, {90}, Qt::Horizontal);
        QCoreApplication::processEvents();
        // Makes sure the narrow layout has really come about before it is saved. If the dock had
        // refused to shrink, the rest would pass without testing anything.
        ASSERT_LE(w.messageDock->width(), 100);
        w.close();
    }
    // the next start has room (a larger screen, the window made larger
    // before the layout is shown)
    MainWindow restarted;
    // The order matters: the docks need the room when the layout is shown, and 1600 pixels leave
    // enough for the useful widths.
    restarted.resize(1600, 1000);
    restarted.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&restarted));
    QCoreApplication::processEvents();
    EXPECT_GE(restarted.messageDock->width(), restarted.minimumUsefulDockWidth(restarted.messageDock));
    // A lower bound for the limit itself, so that the check above cannot pass through a minimum of
    // nearly nothing.
    EXPECT_GE(restarted.minimumUsefulDockWidth(restarted.messageDock), 200);
    // The other docks must not pay for the wider log. Hidden ones are skipped, as their width says
    // nothing about the layout.
    for (QDockWidget *dock : {restarted.controlDock, restarted.curveDock, restarted.textDataDock})
        if (dock->isVisible())
            EXPECT_GE(dock->width(), restarted.minimumUsefulDockWidth(dock)) << dock->windowTitle().toStdString();
    QSettings(organizationName, applicationName).clear();
}
