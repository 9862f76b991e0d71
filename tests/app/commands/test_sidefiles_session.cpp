// Side files the user picks, reflection files in the 3D views, the 3D
// exports and the movie, through the window's buttons and actions: a
// synthetic project is opened, merged and indexed; its raw peaks and cell
// are exported and loaded back into a fresh window; the .hkl that indexing
// wrote is shown in the merged view.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "frames/peaklistfile.h"
#include "reciprocal/reflectionlists.h"
#include "reciprocal/unitcelllattice.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/tablemodel.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <qwt_plot_curve.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <set>

namespace {

// How many times the signal is connected to this slot of the window; the
// connections are made again as they were.
template <typename Sender, typename Signal, typename Slot>
std::function<int()> connectionsTo(Sender *sender, Signal signal, MainWindow &w, Slot slot)
{
    // The returned closure keeps the raw sender pointer and a reference to the window, and touches
    // neither until it is called. Both must still be alive then. Because the connection is put
    // back before the count is returned, a click that follows still reaches the slot.
    return [sender, signal, &w, slot] {
        int n = 0;
        while (QObject::disconnect(sender, signal, &w, slot))
            ++n;
        for (int i = 0; i < n; ++i)
            QObject::connect(sender, signal, &w, slot);
        return n;
    };
}

// Answers the dialogs from a list of file names (none left: cancelled) and
// keeps every request.
struct DialogScript
{
    // Used up from the front, one name for each file dialog. The tests assign a new list before a
    // command rather than append, so a name left over from an earlier step can't answer the wrong
    // dialog.
    QStringList answers;
    // Message boxes are recorded here too, not just file dialogs, so comparing the size before and
    // after a command also shows whether an unexpected box came up.
    QList<Dialogs::Request> requests;

    DialogScript()
    {
        // The answerer is set for the whole program, not for one window, so one script serves all
        // windows of a test. It captures this, so the object must stay where it was built and must
        // not be copied.
        Dialogs::setAnswerer([this](const Dialogs::Request &r) {
            requests << r;
            Dialogs::Answer a;
            // Only open and save requests take a name from the list. A warning leaves the list
            // untouched, and with no name left the answer holds no files, which the commands see
            // as a cancelled dialog.
            if ((r.kind == Dialogs::Request::OpenFile || r.kind == Dialogs::Request::SaveFile) && !answers.isEmpty())
                a.files << answers.takeFirst();
            return a;
        });
    }
    // Takes the lambda with its this pointer out again before the object dies. The tests declare
    // the script ahead of their windows, so the windows are destroyed first and can still ask
    // while closing.
    ~DialogScript() { Dialogs::setAnswerer({}); }
    QStringList titles() const
    {
        QStringList t;
        for (const Dialogs::Request &r : requests)
            t << r.title;
        return t;
    }
};

// Searches all descendants and returns the first whose caption is exactly this text, dots
// included. A miss is recorded as a failure and gives null, but it does not end the calling test.
QPushButton *button(QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Looks only below the parent widget of the raw group table, because a caption as plain as
// "Load..." may also stand on buttons elsewhere in the window.
QPushButton *loadRawButton(MainWindow &w) { return button(w.rawGroupTable->parentWidget(), QStringLiteral("Load...")); }
QPushButton *exportRawButton(MainWindow &w)
{
    return button(w.rawGroupTable->parentWidget(), QStringLiteral("Export..."));
}
// Found by its object name, so a changed caption does not matter. The result is null when no such
// child exists.
QPushButton *loadHklButton(MainWindow &w)
{
    return w.viewControlPage->findChild<QPushButton *>(QStringLiteral("loadHklButton"));
}

// An empty log gives a default line, so a comparison with the expected text fails in the ordinary
// way where last() on an empty list would be invalid.
LogLine lastLine(const MainWindow &w)
{
    const QList<LogLine> lines = logLines(w.messageEdit);
    return lines.isEmpty() ? LogLine() : lines.last();
}

bool logHas(const MainWindow &w, const QString &fragment)
{
    for (const QString &line : logTexts(w.messageEdit))
        if (line.contains(fragment))
            return true;
    return false;
}

// The colour in which the window logs refusals and failures. Tests compare it along with the text,
// so an error logged as an ordinary message is noticed.
const QColor red(0xFF, 0, 0);

// The ids of the points of the raw view's group of this label.
std::set<int> groupIds(const VexaWidget *view, const QString &label)
{
    // Group members are positions in peaks(), not ids, so each one is looked up. Ids can be
    // compared between two windows even if the points are stored in another order. An unknown
    // label gives an empty set.
    std::set<int> ids;
    const int g = view->groupLabels().indexOf(label);
    if (g < 0)
        return ids;
    for (int m : view->groupMembers().at(g))
        ids.insert(view->peaks().at(m).id);
    return ids;
}

// Keeps one generated series for all tests of the suite. Tests that would write into the project
// folder or delete from it have to work on a copy, since the others load the same files.
class SideFilesSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        SyntheticSeriesSpec spec;
        // Frames run from 0 to 30. The refused peak list in a later test relies on this: it has 41
        // frames and a peak in frame 40. The base name "round" gives the side files their names,
        // round.pk, round.uc and round.hkl.
        spec.frameCount = 31;
        spec.renderedFrames = 1;
        spec.baseName = QStringLiteral("round");
        series = new SyntheticSeries;
        ASSERT_TRUE(generateSeriesProject(spec, dir->path(), *series, TruePeakList | TrueShifts | TrueUnitCell));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder from disk. Both pointers may still be
        // null if the setup stopped early, which delete accepts.
        delete series;
        delete dir;
    }
    // Static because googletest builds a new fixture object for each test, while the series has to
    // last for the whole suite.
    static inline QTemporaryDir *dir = nullptr;
    static inline SyntheticSeries *series = nullptr;
};

} // namespace

TEST_F(SideFilesSession, RawPeaksAndCellMakeTheRoundTripAndTheHklFileFillsTheMergedView)
{
    QTemporaryDir exports;
    QTemporaryDir project;
    // a copy of the project whose side files can go
    for (const QString &name : QDir(series->directory).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(series->directory).filePath(name), project.filePath(name)));
    // Keeps the file name but points into the copy, so the results written by indexing and the
    // removals further down leave the shared series as it was.
    const QString projectPath = project.filePath(QFileInfo(series->projectPath).fileName());

    DialogScript script;
    MainWindow w;
    ASSERT_EQ(w.loadDataset(projectPath), 1);
    ASSERT_TRUE(w.cell.ready());
    ASSERT_GT(w.view3DRaw->pointCount(), 300);

    // a group made by hand in the raw view
    QList<int> members;
    // Takes positions 0, 3, 6 up to 39, which makes 14 members. All are valid because more than
    // 300 points were required above. A scattered choice would not come back by chance as a run of
    // neighbouring points.
    for (int i = 0; i < 40; i += 3)
        members << i;
    w.view3DRaw->insertGroup(1, QStringLiteral("Label1"), members, QColor(Qt::red));
    const std::set<int> handGroup = groupIds(w.view3DRaw, QStringLiteral("Label1"));
    // Equal sizes show that the 14 points have 14 different ids. With a repeated id the set would
    // shrink and the comparison after reloading would prove less.
    ASSERT_EQ(handGroup.size(), size_t(members.size()));

    // the rest of the road: merge, index, results written
    w.fillPointGroupTable(w.rawGroupTable, w.view3DRaw, false);
    // Merging works on the rows selected in this table, as indexing does on those of the selection
    // table further down. Each table must therefore be filled first, then a row chosen, then the
    // button clicked.
    w.rawGroupTable->selectRow(0);
    w.mergeButton->click();
    ASSERT_GT(w.peaks.mergedPeaks.size(), 50);
    w.fillSelectionGroupTable();
    w.selectionGroupTable->selectRow(0);
    // Has to be ticked before the click, since the .hkl file that the last part of this test loads
    // is one of the results indexing writes.
    w.outputIndexingCheck->setChecked(true);
    w.indexButton->click();
    const QString hklPath = project.filePath(QStringLiteral("round.hkl"));
    ASSERT_TRUE(QFileInfo::exists(hklPath));

    // export through the buttons
    const QString pkPath = exports.filePath(QStringLiteral("raw peaks.pk"));
    const QString ucPath = exports.filePath(QStringLiteral("cell.uc"));
    script.answers = QStringList{pkPath};
    exportRawButton(w)->click();
    EXPECT_EQ(lastLine(w).text, QStringLiteral("%1>List of raw peaks saved to %2").arg(w.timeStamp(), pkPath));
    script.answers = QStringList{ucPath};
    QTest::mouseClick(w.exportCellButton, Qt::LeftButton);
    ASSERT_TRUE(QFileInfo::exists(pkPath));
    ASSERT_TRUE(QFileInfo::exists(ucPath));
    // Earlier steps may have added requests of their own, so only the last two titles are
    // compared, in the order of the two exports.
    EXPECT_EQ(script.titles().mid(script.titles().size() - 2),
              (QStringList{"Export Raw Peaks", "Export Unit Cell Data to File"}));

    // a fresh window on the project without its peak list and cell
    ASSERT_TRUE(QFile::remove(project.filePath(QStringLiteral("round.pk"))));
    ASSERT_TRUE(QFile::remove(project.filePath(QStringLiteral("round.uc"))));
    {
        // The first window stays open as the reference to compare with. The block ends the fresh
        // one before the work on the first goes on.
        MainWindow fresh;
        ASSERT_EQ(fresh.loadDataset(projectPath), 1);
        ASSERT_FALSE(fresh.cell.ready());
        ASSERT_EQ(fresh.view3DRaw->pointCount(), 0);

        script.answers = QStringList{pkPath};
        loadRawButton(fresh)->click();
        script.answers = QStringList{ucPath};
        fresh.loadCellButton->click();

        // Both this size and the size of each frame are asserted, not just expected, because the
        // loops index both lists with the same numbers and would run past the end of a shorter
        // one.
        ASSERT_EQ(fresh.peaks.peaksPerFrame.size(), w.peaks.peaksPerFrame.size());
        for (int f = 0; f < w.peaks.peaksPerFrame.size(); ++f) {
            const QList<Peak3D> &was = w.peaks.peaksPerFrame[f];
            const QList<Peak3D> &now = fresh.peaks.peaksPerFrame[f];
            ASSERT_EQ(now.size(), was.size()) << f;
            for (int p = 0; p < was.size(); ++p) {
                // Coordinates have passed through a text file, so they are compared within a
                // tolerance. The id must match exactly, as the group comparison after this loop
                // depends on it.
                EXPECT_NEAR(now[p].x, was[p].x, 1e-4);
                EXPECT_NEAR(now[p].y, was[p].y, 1e-4);
                EXPECT_NEAR(now[p].xyz.x, was[p].xyz.x, 1e-6);
                EXPECT_EQ(now[p].id, was[p].id);
            }
        }
        EXPECT_EQ(fresh.view3DRaw->pointCount(), w.view3DRaw->pointCount());
        EXPECT_EQ(groupIds(fresh.view3DRaw, QStringLiteral("Label1")), handGroup);

        ASSERT_TRUE(fresh.cell.ready());
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(fresh.cell.unitCellBasis[i].x, w.cell.unitCellBasis[i].x, 1e-7);
            EXPECT_NEAR(fresh.cell.unitCellBasis[i].y, w.cell.unitCellBasis[i].y, 1e-7);
            EXPECT_NEAR(fresh.cell.unitCellBasis[i].z, w.cell.unitCellBasis[i].z, 1e-7);
        }
        // One load of the cell has to reach both 3D views, each with the lattice drawn one cell
        // far along h, k and l. The vectors are compared exactly here because no file lies between
        // the window and its views.
        for (VexaWidget *view : {fresh.view3DRaw, fresh.view3DMerged}) {
            int h = 0, k = 0, l = 0;
            view->latticeRange(h, k, l);
            EXPECT_EQ(h, 1);
            EXPECT_EQ(k, 1);
            EXPECT_EQ(l, 1);
            EXPECT_TRUE(view->showLatticeLines());
            EXPECT_EQ(view->unitCellVectors(), fresh.cell.unitCellBasis);
        }
    }

    // "Load HKL..." with the file indexing wrote, in the merged window: one
    // point per line at h a* + k b* + l c*
    QFile hkl(hklPath);
    ASSERT_TRUE(hkl.open(QIODevice::ReadOnly));
    // A file that ends in a line break yields one empty piece after the split. Blank pieces are
    // skipped so that the number of entries equals the number of reflections.
    const QList<QByteArray> lines = hkl.readAll().split('\n');
    QList<int> hs, ks, ls;
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // The indices stand in fixed columns of four characters and are cut by position, because
        // wide values can touch with no space between them. The line "   1  -2  10" gives 1, -2
        // and 10. Whatever follows the twelfth character is ignored.
        hs << line.mid(0, 4).trimmed().toInt();
        ks << line.mid(4, 4).trimmed().toInt();
        ls << line.mid(8, 4).trimmed().toInt();
    }
    ASSERT_GT(hs.size(), 50);
    script.answers = QStringList{hklPath};
    const int dialogsBefore = script.requests.size();
    loadHklButton(w)->click();
    ASSERT_EQ(script.requests.size(), dialogsBefore + 1);
    EXPECT_EQ(script.requests.last().title, QStringLiteral("Load an HKL file"));
    EXPECT_EQ(script.requests.last().filter, QStringLiteral("HKL File (*.hkl);;All Files (*.*)"));
    // The count is formatted with the default locale, which may put in a group separator, as in
    // 1,234. The expected text is built the same way so that it holds under any locale.
    EXPECT_EQ(lastLine(w).text, QStringLiteral("%1 reflections loaded from %2.").arg(QLocale().toString(hs.size()), hklPath));

    // A reference into the view, not a copy. It is read before the second indexing below, which
    // may give the view other points.
    const QList<Peak3D> &shown = w.view3DMerged->peaks();
    ASSERT_EQ(shown.size(), hs.size());
    ASSERT_EQ(w.peaks.mergedPeaks.size(), hs.size());
    EXPECT_EQ(w.peakTableModel->rowCount(), hs.size());
    // These are reciprocal vectors. With a = (0.1, 0, 0), b = (0, 0.1, 0) and c = (0, 0, 0.1), the
    // reflection 1 -2 3 would lie at (0.1, -0.2, 0.3) and have a dStar of about 0.374, the length
    // of that vector.
    const Vec3D a = w.cell.unitCellBasis[0], b = w.cell.unitCellBasis[1], c = w.cell.unitCellBasis[2];
    for (int i = 0; i < hs.size(); ++i) {
        const Peak3D &p = shown[i];
        EXPECT_EQ(p.id, i);
        EXPECT_EQ(p.h, hs[i]);
        EXPECT_EQ(p.k, ks[i]);
        EXPECT_EQ(p.l, ls[i]);
        EXPECT_NEAR(p.xyz.x, hs[i] * a.x + ks[i] * b.x + ls[i] * c.x, 1e-5);
        EXPECT_NEAR(p.xyz.y, hs[i] * a.y + ks[i] * b.y + ls[i] * c.y, 1e-5);
        EXPECT_NEAR(p.xyz.z, hs[i] * a.z + ks[i] * b.z + ls[i] * c.z, 1e-5);
        EXPECT_NEAR(p.dStar, std::sqrt(double(p.xyz.x) * p.xyz.x + double(p.xyz.y) * p.xyz.y + double(p.xyz.z) * p.xyz.z),
                    1e-5);
    }
    // the closing zero line is a reflection at the origin
    EXPECT_EQ(shown.last().dStar, 0.0);

    // the chains of the merge are gone: a row click plots no unrelated
    // curve, and indexing puts no peak of an old chain onto the frames
    ASSERT_EQ(w.peaks.reflectionChains.size(), hs.size());
    // Called directly with the first row's index, in place of a mouse click on the table.
    w.updateCurveWindow(w.peakTableView->model()->index(0, 0));
    EXPECT_TRUE(lastLine(w).text.contains(QStringLiteral("loaded reflection list, which has no rocking curves")))
        << lastLine(w).text.toStdString();
    EXPECT_EQ(w.intensityCurve->dataSize(), 0u);
    // Indexing is run again only for its effect on the frames, so the writing of result files is
    // switched off first.
    w.outputIndexingCheck->setChecked(false);
    w.fillSelectionGroupTable();
    w.selectionGroupTable->selectRow(0);
    w.indexButton->click();
    int onFrames = 0;
    for (const QList<Peak3D> &frame : w.peaks.indexedPeaksPerFrame)
        onFrames += frame.size();
    EXPECT_EQ(onFrames, 0);

    // without a cell the command stops before its dialog
    MainWindow bare;
    bare.tabWidget->setCurrentWidget(bare.view3DMerged);
    // The script is shared with the first window, so its list already holds requests. An unchanged
    // count is what shows that this window opened no dialog.
    const int before = script.requests.size();
    loadHklButton(bare)->click();
    EXPECT_EQ(script.requests.size(), before);
    EXPECT_EQ(lastLine(bare).text, QStringLiteral("Unit cell is not ready. Stop."));
    EXPECT_EQ(lastLine(bare).colour, red);
    EXPECT_EQ(bare.view3DMerged->pointCount(), 0);
}

TEST_F(SideFilesSession, RefusedLoadsChangeNothing)
{
    QTemporaryDir files;
    DialogScript script;
    MainWindow w;
    ASSERT_EQ(w.loadDataset(series->projectPath), 1);
    // Copies by value. When the window changes its own lists these keep the old state, which the
    // refused loads below are compared with.
    const QList<QList<Peak3D>> peaksBefore = w.peaks.peaksPerFrame;
    const int pointsBefore = w.view3DRaw->pointCount();
    const QList<Vec3D> cellBefore = w.cell.unitCellBasis;
    ASSERT_GT(pointsBefore, 0);
    ASSERT_TRUE(w.cell.ready());

    // a peak list of a longer series
    QList<QList<Peak3D>> longer;
    // Makes 41 empty frames, numbered 0 to 40, so that the peak can be put into frame 40. The
    // series ends at frame 30, so the peak has no frame to belong to.
    for (int f = 0; f < 41; ++f)
        longer.append(QList<Peak3D>());
    Peak3D far;
    far.x = 100;
    far.y = 120;
    far.frame = 40;
    longer[40] << far;
    const QString longPath = files.filePath(QStringLiteral("long.pk"));
    {
        // The block closes the file, and so flushes it, before the window reads it. The text comes
        // from formatPeakList, so the refusal is due to the number of frames and not to an
        // unreadable format.
        QFile f(longPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(formatPeakList(longer, PeakTagLists()));
    }
    script.answers = QStringList{longPath};
    loadRawButton(w)->click();
    EXPECT_EQ(lastLine(w).text, QStringLiteral("This peak list file does not match the current vexa file in frame numbers."));
    EXPECT_EQ(lastLine(w).colour, red);
    EXPECT_EQ(w.view3DRaw->pointCount(), pointsBefore);
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), peaksBefore.size());
    for (int f = 0; f < peaksBefore.size(); ++f)
        EXPECT_EQ(w.peaks.peaksPerFrame[f].size(), peaksBefore[f].size());

    // a file that is no unit cell
    const QString badCell = files.filePath(QStringLiteral("bad.uc"));
    {
        QFile f(badCell);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A comment and a single line of two numbers, too little for the three vectors of three
        // components that a cell needs.
        f.write("# no cell here\n1 2\n");
    }
    script.answers = QStringList{badCell};
    w.loadCellButton->click();
    EXPECT_EQ(lastLine(w).text, QStringLiteral("Error occured when loading %1 as unit cell data.").arg(badCell));
    EXPECT_EQ(lastLine(w).colour, red);
    EXPECT_EQ(w.cell.unitCellBasis, cellBefore);

    // cancelled dialogs: nothing logged
    const int logSize = logTexts(w.messageEdit).size();
    // The loads above have used up their answers, so each of these four dialogs comes back without
    // a file. A cancelled command must not even log a message.
    for (QPushButton *b : {loadRawButton(w), exportRawButton(w), w.loadCellButton, w.exportCellButton})
        b->click();
    EXPECT_EQ(logTexts(w.messageEdit).size(), logSize);

    // while a command runs: refused before any dialog
    const int dialogs = script.requests.size();
    w.tabWidget->setCurrentWidget(w.view3DMerged);
    {
        // Marks the window as busy until the end of the block. The commands after it need the
        // window free again, so the scope must not be widened.
        MainWindow::BusyScope busy(&w);
        for (QPushButton *b : {loadRawButton(w), exportRawButton(w), w.loadCellButton, w.exportCellButton,
                               loadHklButton(w)})
            b->click();
    }
    EXPECT_EQ(script.requests.size(), dialogs);
    EXPECT_EQ(w.cell.unitCellBasis, cellBefore);
    EXPECT_EQ(w.view3DRaw->pointCount(), pointsBefore);

    // "Test" down while a cell is loaded: released first, then the file's
    // cell adopted
    w.testCellButton->setChecked(true);
    script.answers = QStringList{sideFilePath(*series, QStringLiteral("uc"))};
    w.loadCellButton->click();
    EXPECT_FALSE(w.testCellButton->isChecked());
    EXPECT_EQ(w.cell.unitCellBasis.size(), 3);

    // a write that fails is reported as a failure
    const QString nowhere = files.filePath(QStringLiteral("no/such/folder/raw.pk"));
    script.answers = QStringList{nowhere};
    exportRawButton(w)->click();
    EXPECT_EQ(lastLine(w).text, QStringLiteral("%1>Saving list of raw peaks to %2 failed.").arg(w.timeStamp(), nowhere));
    EXPECT_EQ(lastLine(w).colour, red);

    // no cell to export
    MainWindow bare;
    const QString cellPath = files.filePath(QStringLiteral("none.uc"));
    // A usable file name is offered all the same, so that the absence of the file at the end comes
    // from the missing cell and not from a cancelled dialog.
    script.answers = QStringList{cellPath};
    bare.exportCellButton->click();
    EXPECT_EQ(lastLine(bare).text, QStringLiteral("No unt cell data was saved."));
    EXPECT_EQ(lastLine(bare).colour, red);
    EXPECT_FALSE(QFileInfo::exists(cellPath));
}

TEST(SideFileCommands, EachButtonAndActionStartsItsCommandOnce)
{
    // No answers are ever given in this test, so each command stops at its dialog. Commands can
    // thus be started one after the other without changing the window or writing files.
    DialogScript script;
    MainWindow w;
    // Loading an HKL file stops before its dialog when there is no cell, so one is put in
    // directly: a cube with reciprocal vectors of length 0.1.
    w.cell.unitCellBasis = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.1f)};
    // The movie action is enabled only while a 3D view is in front, and trigger() on a disabled
    // action does nothing.
    w.tabWidget->setCurrentWidget(w.view3DMerged);
    // One command with what starts it and the dialog it must open. The two functions refer to the
    // window and to local pointers of this test, so a row can't be used outside it.
    struct Row {
        const char *name;
        QObject *sender;
        std::function<int()> connections;
        std::function<void()> start;
        const char *title;
        QString filter;
    };
    QPushButton *rawLoad = loadRawButton(w), *rawExport = exportRawButton(w), *hkl = loadHklButton(w);
    const Row rows[] = {
        {"raw Load...", rawLoad, connectionsTo(rawLoad, &QPushButton::clicked, w, &MainWindow::loadRawPeaks), [&] { rawLoad->click(); }, "Load Raw Peaks",
         QStringLiteral("Peak List Files (*.pk);;All Files (*.*)")},
        {"raw Export...", rawExport, connectionsTo(rawExport, &QPushButton::clicked, w, &MainWindow::saveRawPeaks), [&] { rawExport->click(); }, "Export Raw Peaks",
         QStringLiteral("Peak List Files (*.pk);;All Files (*.*)")},
        {"cell Load...", w.loadCellButton, connectionsTo(w.loadCellButton, &QPushButton::clicked, w, &MainWindow::loadUnitCell), [&] { w.loadCellButton->click(); }, "Load Unit Cell",
         QStringLiteral("Unit Cell Files (*.uc);;All Files (*.*)")},
        {"cell Export...", w.exportCellButton,
         connectionsTo(w.exportCellButton, &QPushButton::clicked, w, &MainWindow::exportUnitCell), [&] { w.exportCellButton->click(); },
         "Export Unit Cell Data to File", QStringLiteral("Unit Cell Files (*.uc);;All Files (*.*)")},
        {"Load HKL...", hkl, connectionsTo(hkl, &QPushButton::clicked, w, &MainWindow::loadShelxFile), [&] { hkl->click(); }, "Load an HKL file",
         QStringLiteral("HKL File (*.hkl);;All Files (*.*)")},
        {"group Export...", w.exportGroupPeaksAction,
         connectionsTo(w.exportGroupPeaksAction, &QAction::triggered, w, &MainWindow::exportSelectedPeak3D),
         [&] { w.exportGroupPeaksAction->trigger(); }, "Export 3D Peaks",
         QStringLiteral("Text Files (*.txt);;All Files (*.*)")},
        {"movie", w.exportMovieFramesAction,
         connectionsTo(w.exportMovieFramesAction, &QAction::triggered, w, &MainWindow::grab3DMovieFrames), [&] { w.exportMovieFramesAction->trigger(); },
         "Export Image Files", QStringLiteral("Image Files (*.png);;All Files (*.*)")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Building the table only stores the pointers, so a button that was not found first
        // matters here. The check must come before the functions are called.
        ASSERT_NE(r.sender, nullptr);
        EXPECT_EQ(r.connections(), 1);
        // A disabled button ignores click(). Checking this first tells that cause apart from a
        // command that did start but opened no dialog.
        if (auto *b = qobject_cast<QPushButton *>(r.sender))
            EXPECT_TRUE(b->isEnabled());
        script.requests.clear();
        r.start();
        ASSERT_EQ(script.requests.size(), 1);
        EXPECT_EQ(script.requests[0].title, QString::fromUtf8(r.title));
        EXPECT_EQ(script.requests[0].filter, r.filter);
    }
    // the table's context menu, in order
    const QList<QAction *> menu = w.peakGroupTable->actions();
    EXPECT_EQ(menu, (QList<QAction *>{w.mergeGroupsAction, w.removeGroupsAction, w.resetGroupsAction,
                                      w.exportGroupPeaksAction}));
    EXPECT_EQ(w.exportGroupPeaksAction->text(), QStringLiteral("Export..."));
    // the movie follows the 3D tabs
    EXPECT_TRUE(w.exportMovieFramesAction->isEnabled());
    w.tabWidget->setCurrentIndex(0);
    EXPECT_FALSE(w.exportMovieFramesAction->isEnabled());
    w.tabWidget->setCurrentWidget(w.view3DRaw);
    EXPECT_TRUE(w.exportMovieFramesAction->isEnabled());
    w.tabWidget->setCurrentWidget(w.peakTableView);
    EXPECT_FALSE(w.exportMovieFramesAction->isEnabled());
}

TEST(Export3DPeaks, ChosenGroupsOfTheCurrentViewInGroupOrder)
{
    QTemporaryDir dir;
    DialogScript script;
    MainWindow w;
    QList<Peak3D> points;
    for (int i = 0; i < 5; ++i) {
        Peak3D p;
        // The values differ from point to point and between fields, so a wrong point, a swapped
        // column or a lost sign changes the exported text.
        p.setHKL(i, -i, 0.5 * i);
        p.frame = 10 + i;
        p.xyz = Vec3D(0.1f * i, 0.2f, -0.05f * i);
        p.dStar = 0.25 * i;
        p.intensity = 100 + i;
        p.id = i;
        points << p;
    }
    // All five points start in group 0. The two groups inserted next take 1, 2 and 3 out of it and
    // leave 0 and 4, but group B does not take point 2 away from A.
    w.view3DMerged->setPeaks(points);
    w.view3DMerged->insertGroup(1, QStringLiteral("A"), {1, 2}, QColor(Qt::red));
    w.view3DMerged->insertGroup(2, QStringLiteral("B"), {2, 3}, QColor(Qt::blue));
    w.tabWidget->setCurrentWidget(w.view3DMerged);
    ASSERT_EQ(w.current3DView, w.view3DMerged);
    // Bringing the view to the front lists its groups in the table: group 0, A and B, in rows 0, 1
    // and 2.
    ASSERT_EQ(w.peakGroupTable->rowCount(), 3);

    // Runs the export on the rows selected at that moment and returns the bytes written. If no
    // file appeared the result is empty, so the comparison fails without a separate check.
    auto exported = [&](const QString &name) {
        const QString path = dir.filePath(name);
        script.answers = QStringList{path};
        w.exportGroupPeaksAction->trigger();
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    auto pick = [&](std::initializer_list<int> indices) {
        QList<Peak3D> list;
        for (int i : indices)
            list << points[i];
        return list;
    };

    // no row selected: every group in turn; point 2 is in A and in B
    w.peakGroupTable->clearSelection();
    EXPECT_EQ(exported(QStringLiteral("all.txt")), Peak3DExport(pick({0, 4, 1, 2, 2, 3})).text(true));
    // one row: that group alone
    w.peakGroupTable->selectRow(2);
    EXPECT_EQ(exported(QStringLiteral("b.txt")), Peak3DExport(pick({2, 3})).text(true));

    // a row the view no longer has: the "Error" box, no file dialog
    w.peakGroupTable->setRowCount(4);
    w.peakGroupTable->setItem(3, 0, new QTableWidgetItem(QStringLiteral("stale")));
    w.peakGroupTable->clearSelection();
    w.peakGroupTable->selectRow(3);
    script.requests.clear();
    w.exportGroupPeaksAction->trigger();
    ASSERT_EQ(script.requests.size(), 1);
    EXPECT_EQ(script.requests[0].kind, Dialogs::Request::Warning);
    EXPECT_EQ(script.requests[0].title, QStringLiteral("Error"));
    EXPECT_EQ(script.requests[0].text, QStringLiteral("Group index out of range!"));

    // the raw view writes no h, k, l; a write that fails is logged
    w.view3DRaw->setPeaks(points);
    w.tabWidget->setCurrentWidget(w.view3DRaw);
    w.peakGroupTable->clearSelection();
    EXPECT_EQ(exported(QStringLiteral("raw.txt")), Peak3DExport(points).text(false));
    // the short dump (no control starts it): group 0 of the current view
    const QString dump = dir.filePath(QStringLiteral("dump.pk"));
    script.answers = QStringList{dump};
    w.exportPeak3D();
    QFile dumped(dump);
    ASSERT_TRUE(dumped.open(QIODevice::ReadOnly));
    EXPECT_EQ(dumped.readAll(), shortPeak3DDump(points));

    const QString nowhere = dir.filePath(QStringLiteral("no/such/x.txt"));
    script.answers = QStringList{nowhere};
    w.exportGroupPeaksAction->trigger();
    EXPECT_EQ(lastLine(w).text, QStringLiteral("Failed to open file for writing: %1").arg(nowhere));
    EXPECT_EQ(lastLine(w).colour, red);
}

TEST(MovieFrames, OneImagePerStepUntilAFullTurn)
{
    QTemporaryDir dir;
    DialogScript script;
    MainWindow w;
    w.resize(1000, 800);
    w.show();
    // The frames are grabbed from a real window, so it has to be on screen before sizes and images
    // mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QList<Peak3D> points;
    for (int i = 0; i < 20; ++i) {
        Peak3D p;
        p.xyz = Vec3D(0.05f * i, 0.03f * (i % 5), -0.02f * i);
        p.id = i;
        points << p;
    }
    w.view3DMerged->setPeaks(points);
    w.tabWidget->setCurrentWidget(w.view3DMerged);
    VexaWidget *view = w.view3DMerged;
    // the tab shown takes the stack's size when its layout runs: the images
    // are compared with that size, so let it run first
    for (int i = 0; i < 200 && view->size() != view->parentWidget()->size(); ++i)
        QTest::qWait(10);
    ASSERT_EQ(view->size(), view->parentWidget()->size());
    // and the view's window must have that size too: on a loaded machine
    // the window system may still hold it at its first size, and the
    // images are drawn in the window
    const QSize pixels = view->size() * view->devicePixelRatio();
    for (int i = 0; i < 200 && view->grabFrameBuffer().size() != pixels; ++i) {
        QTest::qWait(10);
        view->updateGL();
    }
    ASSERT_EQ(view->grabFrameBuffer().size(), pixels);
    float start[16], panX, panY, zoom;
    // Must be read before the first movie, because a movie leaves the view turned. The comparison
    // below starts the raw view from these values.
    view->getView(start, panX, panY, zoom);

    // Types the step into the combo box as a user would and gives each movie a folder of its own,
    // so the files counted come from that run. The names are returned sorted, which makes first
    // and last the ends of the movie.
    auto run = [&](const QString &step, const QString &folder) {
        QDir(dir.path()).mkpath(folder);
        w.rotationStepCombo->setEditText(step);
        // The second dot is deliberate. The images must be called turn0000.png and so on, so
        // everything from the first dot is dropped and a four-digit number and the ending are
        // added.
        script.answers = QStringList{dir.filePath(folder + QStringLiteral("/turn.part.png"))};
        w.exportMovieFramesAction->trigger();
        return QDir(dir.filePath(folder)).entryList(QDir::Files, QDir::Name);
    };

    const QStringList seven = run(QStringLiteral("7"), QStringLiteral("seven"));
    // 360 / 7 is 51.4, and only whole steps within a full turn count. That makes 51 images,
    // numbered 0 to 50.
    ASSERT_EQ(seven.size(), 51);
    EXPECT_EQ(seven.first(), QStringLiteral("turn0000.png"));
    EXPECT_EQ(seven.last(), QStringLiteral("turn0050.png"));
    for (const QString &name : {seven.first(), seven.last()}) {
        QImage image;
        ASSERT_TRUE(image.load(dir.filePath(QStringLiteral("seven/") + name), "PNG")) << name.toStdString();
        EXPECT_EQ(image.size(), view->size() * view->devicePixelRatio()) << name.toStdString();
    }
    EXPECT_FALSE(w.progressBar->isVisible());
    // the view has turned 51 x 7 = 357 degrees: the raw view turned the same
    // way from the same start agrees
    w.view3DRaw->setView(start, panX, panY, zoom);
    for (int i = 0; i < 51; ++i)
        w.view3DRaw->rotateAboutVerticalAxis(7);
    // Compared within a tolerance because 51 turns one after another add up rounding errors.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(view->modelView()[i], w.view3DRaw->modelView()[i], 1e-4) << i;

    // 360 / 90 gives 4 images, and the leading blank in the step is accepted. A step of 400
    // exceeds a full turn and leaves none. Both runs come after the comparison above because they
    // may turn the view further.
    EXPECT_EQ(run(QStringLiteral(" 90"), QStringLiteral("ninety")).size(), 4);
    EXPECT_TRUE(run(QStringLiteral("400"), QStringLiteral("above")).isEmpty());

    // steps that make no movie: the message, no image
    for (const char *step : {"0", "-5", "abc", ""}) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(run(QString::fromLatin1(step), QStringLiteral("none")).isEmpty());
        EXPECT_EQ(lastLine(w).text, QStringLiteral("Unknown numberic format."));
        EXPECT_EQ(lastLine(w).colour, red);
    }
    // 360 / 0.05 would be 7200 images, twice the limit of 3600, so the command refuses before
    // writing the first one.
    EXPECT_TRUE(run(QStringLiteral("0.05"), QStringLiteral("tiny")).isEmpty());
    EXPECT_TRUE(lastLine(w).text.contains(QStringLiteral("at most 3,600"))) << lastLine(w).text.toStdString();
    EXPECT_EQ(lastLine(w).colour, red);
}

TEST(IndexingDiagnostics, LatticeOfTheCellAndTheDifferenceVectorReport)
{
    MainWindow w;
    // without a cell: the fixed cell is counted, then the display refuses
    w.testIndexing({}, {});
    QStringList log = logTexts(w.messageEdit);
    ASSERT_GE(log.size(), 2);
    UnitCellLattice fixed;
    // The float literals are widened on purpose. double(20.091f) is not quite 20.091, and such a
    // difference can move a reflection across the limit and change the count being compared.
    ASSERT_EQ(fixed.setCell(double(20.091f), 20.0, double(13.37f), 90, double(89.6f), 90), 1);
    fixed.enumerateReflections(1.0);
    // The count is logged before the display refuses, so it is the last line but one.
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("%1 reflection built.").arg(QLocale().toString(qulonglong(fixed.reflections().size()))));
    EXPECT_EQ(log.last(), QStringLiteral("Unit cell is not ready. Stop."));
    EXPECT_EQ(w.view3DMerged->pointCount(), 0);

    // with a 10 Å cube: its own lattice in the merged view
    w.cell.unitCellBasis = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.1f)};
    w.testIndexing({}, {});
    UnitCellLattice cube;
    // An edge of 10 Å and right angles correspond to the reciprocal vectors of length 1 / 10 = 0.1
    // given to the window, so both must enumerate the same reflections.
    ASSERT_EQ(cube.setCell(10, 10, 10, 90, 90, 90), 1);
    cube.enumerateReflections(1.0);
    EXPECT_EQ(w.view3DMerged->pointCount(), int(cube.reflections().size()));
    for (const Peak3D &p : w.view3DMerged->peaks())
        EXPECT_LT(p.dStar, 1.0);

    // the difference vectors: an empty list, then three spots
    w.messageEdit->clear();
    w.test2DIndexing({});
    EXPECT_EQ(logTexts(w.messageEdit), (QStringList{"Total: 0 points.", "Total calculated d*: 220",
                                                    "Total: 0 difference vectors.", "Total: 0 occ."}));
    w.messageEdit->clear();
    // These boxes are set before the call because the report depends on them. The pixel size has
    // to show up in the window's constants afterwards.
    w.pixelSizeBox->setValue(0.01);
    w.backgroundSizeBox->setValue(5);
    w.dStarMaxBox->setValue(1.0);
    QList<Peak3D> spots;
    for (const QPointF &xy : {QPointF(0, 10), QPointF(0, 20), QPointF(0, 30)}) {
        Peak3D p;
        p.x = xy.x();
        p.y = xy.y();
        p.dStar = 0.5;
        spots << p;
    }
    w.test2DIndexing(spots);
    log = logTexts(w.messageEdit);
    EXPECT_DOUBLE_EQ(w.constants.pixelSize, 0.01);
    // Makes sure the lines read by number below exist. With three spots the log holds the total,
    // one line per spot at 1 to 3, then the d* count at 4, the vector count at 5 and the groups
    // from 6 on.
    ASSERT_GE(log.size(), 8);
    EXPECT_EQ(log[0], QStringLiteral("Total: 3 points."));
    // The first spot at (0, 10) with a pixel size of 0.01: 10 / 0.01 = 1000.00, its distance from
    // the origin is 10.0000, and 1 / 10 = 0.100.
    EXPECT_EQ(log[1], QStringLiteral("   1     0.00  1000.00  10.0000    0.100"));
    EXPECT_EQ(log[4], QStringLiteral("Total calculated d*: 220"));
    // Each pair of spots counts once, so three spots give 3 x 2 / 2 = 3 vectors.
    EXPECT_EQ(log[5], QStringLiteral("Total: 3 difference vectors."));
    // differences (0,10) twice and (0,20): two groups of 2 and 1
    EXPECT_TRUE(log[6].startsWith(QStringLiteral("   1 "))) << log[6].toStdString();
    EXPECT_TRUE(log[6].endsWith(QStringLiteral("  2"))) << log[6].toStdString();
    // The closing total adds up the members of the groups, 2 + 1 = 3, and so equals the number of
    // vectors, not the number of groups.
    EXPECT_EQ(log.last(), QStringLiteral("Total: 3 occ."));
}

TEST_F(SideFilesSession, AReflectionListInTheRawViewLeavesThePeaksTagsAlone)
{
    QTemporaryDir files;
    DialogScript script;
    MainWindow w;
    ASSERT_EQ(w.loadDataset(series->projectPath), 1);
    // Exported before anything else is shown in the raw view. This file is the measure for the
    // second export.
    const QString before = files.filePath(QStringLiteral("before.pk"));
    script.answers = QStringList{before};
    exportRawButton(w)->click();

    // a reflection list opened into the raw view, and a group made there
    const QString list = files.filePath(QStringLiteral("list.txt"));
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1 1 0 0 0.10 0.00 0.00 1.0 100.0 ok\n2 0 1 0 0.00 0.10 0.00 1.0 200.0 ok\n");
    }
    w.openFiles({list});
    ASSERT_EQ(w.view3DRaw->pointCount(), 2);
    // Positions 0 and 1 are also valid in the peak list of the series. If the export took its
    // groups from whatever the view shows, two unrelated peaks would be tagged Label1 and the
    // files would differ.
    w.view3DRaw->insertGroup(1, QStringLiteral("Label1"), {0, 1}, QColor(Qt::red));

    const QString after = files.filePath(QStringLiteral("after.pk"));
    script.answers = QStringList{after};
    exportRawButton(w)->click();
    QFile a(before), b(after);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    // Compares the files byte for byte, so a change to the tags counts as much as a change to the
    // peaks. The log must also say that the view's groups were left out.
    EXPECT_EQ(b.readAll(), a.readAll());
    EXPECT_TRUE(logHas(w, QStringLiteral("does not show the peaks of the series")));
}
