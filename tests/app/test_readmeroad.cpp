// The README's road, walked as a newcomer walks it: the demo series that
// scripts/demo writes is opened and every step of the README's road table is
// taken through the window by the page and the controls the table names,
// each step's files are checked as written, and the refined cell is compared
// with the true cell written beside the series. The table's pages, controls
// and file types must all exist under those names in the window.
#include "app/mainwindow.h"
#include "image/imgobj.h"
#include "state/constants.h"
#include "support/demoseries.h"
#include "support/gui/logreader.h"
#include "viewers/dialogs.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBox>

#include <algorithm>
#include <cmath>

namespace {

struct RoadStep
{
    QString step, page;
    QStringList controls;  // the quoted names of the controls column
    QStringList writes;    // the file types of the writes column, e.g. ".sc"
};

QString readmeText()
{
    QFile file(QStringLiteral(TESRAP_SOURCE_DIR "/README.md"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList matches(const QString &text, const QString &pattern)
{
    QStringList out;
    QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

// The rows of the table under the heading "## The road".
QList<RoadStep> readmeRoad()
{
    const QString text = readmeText();
    const int start = text.indexOf(QStringLiteral("\n## The road\n"));
    if (start < 0)
        return {};
    const int end = text.indexOf(QStringLiteral("\n## "), start + 5);
    QList<RoadStep> steps;
    for (const QString &line : text.mid(start, end - start).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('|')))
            continue;
        const QStringList cells = line.split(QLatin1Char('|'));
        if (cells.size() < 6 || cells[1].trimmed() == QLatin1String("step") || cells[1].trimmed().startsWith(QLatin1Char('-')))
            continue;
        steps.append({cells[1].trimmed(), cells[2].trimmed(), matches(cells[3], QStringLiteral("\"([^\"]+)\"")),
                      matches(cells[4], QStringLiteral("`([^`]+)`"))});
    }
    return steps;
}

// The side-file table of "What it opens": its first column.
QStringList readmeFileTypes()
{
    const QString text = readmeText();
    const int start = text.indexOf(QStringLiteral("\n## What it opens\n"));
    const int end = text.indexOf(QStringLiteral("\n## "), start + 5);
    QStringList types;
    for (const QString &line : text.mid(start, end - start).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("| `")))
            types << matches(line.section(QLatin1Char('|'), 1, 1), QStringLiteral("`([^`]+)`"));
    return types;
}

QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

QWidget *page(MainWindow &w, const QString &title)
{
    for (int i = 0; i < w.toolBox->count(); ++i)
        if (w.toolBox->itemText(i) == title)
            return w.toolBox->widget(i);
    return nullptr;
}

// "Menu > Item" in the menu bar, or an action of the window by its text.
QAction *action(MainWindow &w, const QString &name)
{
    const QStringList path = name.split(QStringLiteral(" > "));
    if (path.size() == 2) {
        for (QAction *top : w.menuBar()->actions())
            if (top->menu() && plain(top->text()) == path[0])
                for (QAction *a : top->menu()->actions())
                    if (plain(a->text()) == path[1])
                        return a;
        return nullptr;
    }
    for (QAction *a : w.findChildren<QAction *>())
        if (plain(a->text()) == name)
            return a;
    return nullptr;
}

// A button or a titled group on the page.
QWidget *control(QWidget *onPage, const QString &name)
{
    for (QAbstractButton *b : onPage->findChildren<QAbstractButton *>())
        if (plain(b->text()) == name)
            return b;
    for (QGroupBox *g : onPage->findChildren<QGroupBox *>())
        if (plain(g->title()) == name)
            return g;
    return nullptr;
}

// Where a user sees the direct beam on the first frame: the brightest 9x9
// block (a hot pixel is one bright pixel, the beam a broad spot).
QPoint brightestBlock(const CImgObj<float> &frame)
{
    const int w = frame.width(), h = frame.height(), r = 4;
    double best = -1;
    QPoint at;
    for (int y = r; y < h - r; y += 2)
        for (int x = r; x < w - r; x += 2) {
            double sum = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    sum += frame.data()[std::size_t(y + dy) * w + (x + dx)];
            if (sum > best) {
                best = sum;
                at = QPoint(x, y);
            }
        }
    return at;
}

class ReadmeRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Dialogs::setAnswerer([this](const Dialogs::Request &r) {
            Dialogs::Answer answer;
            if (r.kind == Dialogs::Request::OpenFiles && !openPath.isEmpty())
                answer.files << openPath;
            else
                ADD_FAILURE() << "dialog: " << r.title.toStdString() << ": " << r.text.toStdString();
            return answer;
        });
    }
    void TearDown() override { Dialogs::setAnswerer({}); }

    QString openPath;
};

} // namespace

TEST_F(ReadmeRoad, NamesOnlyPagesControlsAndFilesTheWindowHas)
{
    const QList<RoadStep> road = readmeRoad();
    ASSERT_EQ(road.size(), 8) << "the README's road table";
    MainWindow w;
    QStringList written;
    for (const RoadStep &s : road) {
        QWidget *onPage = page(w, s.page);
        ASSERT_NE(onPage, nullptr) << s.step.toStdString() << ": no page " << s.page.toStdString();
        ASSERT_FALSE(s.controls.isEmpty()) << s.step.toStdString();
        for (const QString &c : s.controls)
            EXPECT_TRUE(control(onPage, c) || action(w, c))
                << s.step.toStdString() << ": no control " << c.toStdString() << " on " << s.page.toStdString();
        written << s.writes;
    }
    // every side file named is one the window reads or the road writes
    const QStringList known = QStringList{QLatin1Char('.') + shiftFileExtension, QLatin1Char('.') + peakListExtension,
                                          QLatin1Char('.') + unitCellFileExtension,
                                          QLatin1Char('.') + maskFileExtension, QStringLiteral("hotpixels.txt")} +
                              written;
    // and every export named is an action of the window
    const QString text = readmeText();
    const int exports = text.indexOf(QStringLiteral("\n## Exports\n"));
    ASSERT_GE(exports, 0);
    const QStringList exportNames = matches(text.mid(exports, text.indexOf(QStringLiteral("\n## "), exports + 5) - exports),
                                            QStringLiteral("\"([^\"]+)\""));
    ASSERT_GE(exportNames.size(), 6);
    for (const QString &name : exportNames)
        EXPECT_NE(action(w, name), nullptr) << "README names the export " << name.toStdString();

    const QStringList types = readmeFileTypes();
    ASSERT_GE(types.size(), 8);
    for (const QString &t : types)
        EXPECT_TRUE(known.contains(t)) << "README names " << t.toStdString();
}

TEST_F(ReadmeRoad, TheDemoSeriesReachesItsTrueCell)
{
    const QList<RoadStep> road = readmeRoad();
    ASSERT_EQ(road.size(), 8);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SyntheticSeries demo;
    QString error;
    ASSERT_TRUE(writeDemoSeries(dir.path(), demo, &error)) << error.toStdString();
    const QString base = demo.directory + QLatin1Char('/') + demo.spec.baseName;

    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    for (int i = 0; i < road.size(); ++i) {
        const RoadStep &s = road[i];
        SCOPED_TRACE(s.step.toStdString());
        w.toolBox->setCurrentWidget(page(w, s.page));
        for (const QString &name : s.controls) {
            QWidget *c = control(page(w, s.page), name);
            if (!c) {
                QAction *a = action(w, name);
                ASSERT_NE(a, nullptr) << name.toStdString();
                openPath = demo.projectPath;
                a->trigger();
                openPath.clear();
            } else if (auto *check = qobject_cast<QCheckBox *>(c)) {
                if (!check->isChecked())
                    QTest::mouseClick(check, Qt::LeftButton);
            } else if (auto *button = qobject_cast<QAbstractButton *>(c)) {
                ASSERT_TRUE(button->isEnabled()) << name.toStdString();
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                // the group of the merged reflections in the step's table
                auto *table = c->findChild<QTableWidget *>();
                ASSERT_NE(table, nullptr);
                ASSERT_GE(table->rowCount(), 1);
                table->selectRow(0);
                EXPECT_EQ(table->item(0, 1)->text().toInt(), w.peaks.mergedPeaks.size());
            }
        }
        if (i == 0) {
            ASSERT_EQ(w.series.frameFiles, demo.framePaths);
            ASSERT_FALSE(w.series.frameImages.empty());
        }
        if (i == 1) {
            // dragging the square onto the direct beam
            const QPoint beam = brightestBlock(*w.series.frameImages.front());
            EXPECT_LT(std::hypot(beam.x() - demo.spec.beamCentre.x(), beam.y() - demo.spec.beamCentre.y()), 3.0);
            w.imageScene->selectionItem()->setPos(QPointF(beam));
        }
        for (const QString &suffix : s.writes)
            EXPECT_TRUE(QFileInfo::exists(base + suffix)) << (base + suffix).toStdString();
    }

    // what the README shows: the window with the merged reflections and
    // their lattice (a widget grab leaves a GL view black: its own frame
    // buffer is painted in)
    w.tabWidget->setCurrentWidget(w.view3DMerged);
    QTest::qWait(50);
    QPixmap shot = w.grab();
    {
        QPainter painter(&shot);
        painter.drawImage(w.view3DMerged->mapTo(&w, QPoint(0, 0)), w.view3DMerged->grabFrameBuffer());
    }
    QDir().mkpath(QStringLiteral(TESRAP_ARTIFACT_DIR));
    shot.save(QStringLiteral(TESRAP_ARTIFACT_DIR "/readme_road.png"));

    // the refined cell against the true one beside the series; the cell
    // search may name the axes in another order
    const QList<double> refined =
        lastSix(logTexts(w.messageEdit), QStringLiteral("Unit cell after UCLS refinement: "));
    ASSERT_EQ(refined.size(), 6) << logTexts(w.messageEdit).join('\n').toStdString();
    QFile truthFile(demoTrueCellPath(demo));
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
    QList<double> truth;
    for (const QString &line : QString::fromLatin1(truthFile.readAll()).split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1Char('#')) && !line.trimmed().isEmpty())
            for (const QString &f : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                truth << f.toDouble();
    ASSERT_EQ(truth.size(), 6);
    QList<double> edges = refined.mid(0, 3), trueEdges = truth.mid(0, 3);
    std::sort(edges.begin(), edges.end());
    std::sort(trueEdges.begin(), trueEdges.end());
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(std::fabs(edges[i] - trueEdges[i]) / trueEdges[i], 0.003) << edges[i] << " vs " << trueEdges[i];
        EXPECT_LT(std::fabs(refined[3 + i] - truth[3 + i]), 0.3) << refined[3 + i];
    }
}
