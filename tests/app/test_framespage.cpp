// The "Frames" page and the exchange of its values with the members.
#include "state/constants.h"
#include "app/mainwindow.h"
#include "support/gui/guiconnections.h"
#include "viewers/originalimgscene.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <QToolBox>

// Pins the state of the page right after construction, with no file open: first the table, then
// the number boxes, then the playback controls. The shown texts depend on the default constants as
// well as on the boxes, so a changed default wavelength fails here too.
TEST(FramesPage, ControlsAsBuilt)
{
    MainWindow w;
    ASSERT_GE(w.toolBox->count(), 1);
    EXPECT_EQ(w.toolBox->itemText(0), QStringLiteral("Frames"));
    EXPECT_EQ(w.toolBox->currentIndex(), 0);

    EXPECT_EQ(w.fileTable->columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << w.fileTable->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Name", "Stage", "Beam", "Overall"}));
    EXPECT_EQ(w.fileTable->rowCount(), 0);
    // This bars editing by the user; code can still change a cell through its item, as
    // FileTableColumnsFitTheirTexts does.
    EXPECT_EQ(w.fileTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(w.fileTable->verticalHeader()->defaultSectionSize(), 20);

    // One row per box. Decimals and suffix both enter the shown text: six decimals turn 0.0251
    // into "0.025100" before the unit, while one decimal and a degree sign give "0.0°". A space
    // before the unit is part of the suffix itself.
    struct Box {
        QDoubleSpinBox *box;
        double min, max, step;
        int decimals;
        QString suffix;
        QString shown;  // text at start, in the pinned en_US locale
    } boxes[] = {
        {w.wavelengthBox, 0, 10000, 0.0005, 6, QString::fromUtf8(" \u00C5"), QString::fromUtf8("0.025100 \u00C5")},
        {w.pixelSizeBox, 0, 10000, 0.00005, 6, QString::fromUtf8(" \u00C5\u207B\u00B9"), QString::fromUtf8("0.001000 \u00C5\u207B\u00B9")},
        {w.rotationAxisBox, -180, 180, 0.1, 1, QString::fromUtf8("\u00B0"), QString::fromUtf8("0.0\u00B0")},
        {w.contrastMinBox, -1000000, 1000000, 10, 2, QString(), "0.00"},
        {w.contrastMaxBox, -1000000, 1000000, 10, 2, QString(), "0.00"},
        {w.tiltRelaxationBox, -180, 180, 1, 1, QString::fromUtf8("\u00B0"), QString::fromUtf8("0.0\u00B0")},
    };
    for (const Box &b : boxes) {
        EXPECT_EQ(b.box->minimum(), b.min);
        EXPECT_EQ(b.box->maximum(), b.max);
        EXPECT_DOUBLE_EQ(b.box->singleStep(), b.step);
        EXPECT_EQ(b.box->decimals(), b.decimals);
        EXPECT_EQ(b.box->suffix(), b.suffix);
        EXPECT_EQ(b.box->text(), b.shown);
        // The alignment can also carry a vertical flag, so the horizontal one is masked out rather
        // than comparing the whole value.
        EXPECT_TRUE(b.box->alignment() & Qt::AlignRight);
    }
    EXPECT_TRUE(w.wavelengthBox->isGroupSeparatorShown());
    EXPECT_FALSE(w.tiltRelaxationBox->isGroupSeparatorShown());
    // isVisible() is false for a child of a window that is not shown. Without this call the check
    // on tiltRelaxationBox would pass without proving anything, and the one on wavelengthBox would
    // fail.
    w.show();
    EXPECT_FALSE(w.tiltRelaxationBox->isVisible());
    EXPECT_TRUE(w.wavelengthBox->isVisible());

    EXPECT_EQ(w.playDelayBox->minimum(), 0);
    EXPECT_EQ(w.playDelayBox->maximum(), 1000000);
    EXPECT_EQ(w.playDelayBox->singleStep(), 10);
    EXPECT_EQ(w.playDelayBox->suffix(), QStringLiteral(" ms"));
    EXPECT_FALSE(w.playTimer->isActive());
    EXPECT_EQ(w.playForwardButton->text(), QString(QChar(0x25BA)));
    EXPECT_FALSE(w.showRotationAxisCheck->isChecked());
    w.close();
}

// syncParameters(false) writes the members into the controls, and syncParameters(true) reads the
// controls back. A box holds less than a member can, because of its range and its decimals, so the
// round trip must not replace a member by what its box shows unless the box was changed in
// between.
TEST(FramesPage, ConstantsSurviveTheirBoxes)
{
    // An angle outside the box's range is shown brought into it by whole
    // turns; a value the box cannot show exactly is reported and kept.
    struct Case {
        double axis;
        double shownAxis;
    };
    // 200 - 360 = -160 and -190 + 360 = 170. 540 loses two turns and becomes -180, not one turn to
    // become 180. 31.26 is within the range, but the box has one decimal and shows 31.3.
    const Case cases[] = {{200, -160}, {-190, 170}, {540, -180}, {31.26, 31.3}, {-180, -180}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.axis);
        MainWindow w;
        // The log may already hold messages from the start, so its length is noted and the new
        // entries are cut out later with mid(before).
        const int before = logTexts(w.messageEdit).size();
        w.constants.rotationAxisAngle = c.axis;
        // This value needs nine decimals and the box has six. The wavelength below needs five and
        // fits.
        w.constants.pixelSize = 0.001234567;
        w.constants.wavelength = 0.01969;
        w.syncParameters(false);
        EXPECT_DOUBLE_EQ(w.rotationAxisBox->value(), c.shownAxis);
        // The boxes were not edited since they were filled, so the members must come back intact.
        // In the check below, whole turns drop out of the difference, so 200 and -160 would both
        // pass; for 31.26 the rounded 31.3 would leave 0.04 and fail.
        w.syncParameters(true);
        // the same direction in the plane of the frame
        EXPECT_NEAR(std::remainder(w.constants.rotationAxisAngle - c.axis, 360.0), 0, 1e-12);
        EXPECT_DOUBLE_EQ(w.constants.pixelSize, 0.001234567);
        EXPECT_DOUBLE_EQ(w.constants.wavelength, 0.01969);
        const QStringList log = logTexts(w.messageEdit).mid(before);
        // One report for the two calls together: showing and reading back must not each add their
        // own.
        EXPECT_TRUE(log.filter(QStringLiteral("Pixel Size: the value 0.001234567 cannot be shown exactly")).size() == 1)
            << log.join('\n').toStdString();
    }

    // A value outside the range is shown clamped but kept as it is.
    MainWindow w;
    w.constants.pixelSize = 20000;
    w.syncParameters(false);
    EXPECT_DOUBLE_EQ(w.pixelSizeBox->value(), 10000);
    w.syncParameters(true);
    EXPECT_DOUBLE_EQ(w.constants.pixelSize, 20000);
    // Editing the box is what changes the member.
    w.pixelSizeBox->setValue(0.0025);
    // The box has moved from 10000 to 0.0025, so this time the member takes its value and the
    // 20000 is gone.
    w.syncParameters(true);
    EXPECT_DOUBLE_EQ(w.constants.pixelSize, 0.0025);

    // Setting the control only where it differs: no signal for equal values.
    int changes = 0;
    // The wavelength box already shows the default 0.0251 here, so the counter sees just the two
    // calls below. The same signal also starts the recalculation of the peak positions, which
    // equal values must not set off.
    QObject::connect(w.wavelengthBox, qOverload<double>(&QDoubleSpinBox::valueChanged), [&] { ++changes; });
    w.syncParameters(false);
    EXPECT_EQ(changes, 0);
    w.constants.wavelength = 0.0197;
    w.syncParameters(false);
    EXPECT_EQ(changes, 1);
}

// An empty path leaves the directory as it was, and a file path is cut down to its directory. The
// path is handled as text: the test creates neither the file nor the directory.
TEST(FramesPage, WorkingDirectoryFollowsFiles)
{
    MainWindow w;
    const QString before = w.series.workingDir;
    w.rememberLastDirectory(QString());
    EXPECT_EQ(w.series.workingDir, before);
    w.rememberLastDirectory(QStringLiteral("/data/run1/scan.vexa"));
    EXPECT_EQ(w.series.workingDir, QStringLiteral("/data/run1"));
}


// Each entry names its signal twice, as SIGNAL() text and as a member pointer, with the slot it
// must reach. Geometry values lead to the recalculation of the 3D peak positions, contrast limits
// to the image view, and the d* and intensity limits to showPeaksIn3D.
TEST(FramesPage, ConnectionsOfTheFramesAndMergingPages)
{
    MainWindow w;
    // qOverload picks the double form where valueChanged is overloaded. It has to stay the same
    // signal as the text in doubleText.
    const auto doubleChanged = qOverload<double>(&QDoubleSpinBox::valueChanged);
    const char *doubleText = SIGNAL(valueChanged(double));
    const auto remap = &MainWindow::recalculate3DPeakPositionsAndUpdateView;
    expectGuiConnections(
        w, {
               guiConnection("fileTable", w.fileTable, SIGNAL(itemSelectionChanged()),
                             &QTableWidget::itemSelectionChanged, w, &MainWindow::fileTableSelectionChanged),
               guiConnection("imageScene selection", w.imageScene, SIGNAL(selRectPosChanged(QRectF)),
                             &OriginalImgScene::selRectPosChanged, w, &MainWindow::selRectChanged),
               guiConnection("imageScene mouse", w.imageScene, SIGNAL(mouseMoving(QPointF)),
                             &BaseImgScene::mouseMoving, w, &MainWindow::mouseMoving),
               guiConnection("wavelengthBox", w.wavelengthBox, doubleText, doubleChanged, w, remap),
               guiConnection("pixelSizeBox", w.pixelSizeBox, doubleText, doubleChanged, w, remap),
               guiConnection("rotationAxisBox", w.rotationAxisBox, doubleText, doubleChanged, w, remap),
               guiConnection("contrastMinBox", w.contrastMinBox, doubleText, doubleChanged, w,
                             &MainWindow::refreshImageView),
               guiConnection("contrastMaxBox", w.contrastMaxBox, doubleText, doubleChanged, w,
                             &MainWindow::refreshImageView),
               guiConnection("tiltRelaxationBox", w.tiltRelaxationBox, doubleText, doubleChanged, w, remap),
               guiConnection("stretchAmplitudeBox", w.stretchAmplitudeBox, doubleText, doubleChanged, w, remap),
               guiConnection("stretchAzimuthBox", w.stretchAzimuthBox, doubleText, doubleChanged, w, remap),
               guiConnection("applyStretchingGroup", w.applyStretchingGroup, SIGNAL(toggled(bool)),
                             &QGroupBox::toggled, w, remap),
               guiConnection("dStarMinBox", w.dStarMinBox, doubleText, doubleChanged, w, &MainWindow::showPeaksIn3D),
               guiConnection("dStarMaxBox", w.dStarMaxBox, doubleText, doubleChanged, w, &MainWindow::showPeaksIn3D),
               guiConnection("intensityMinBox", w.intensityMinBox, doubleText, doubleChanged, w,
                             &MainWindow::showPeaksIn3D),
               guiConnection("intensityMaxBox", w.intensityMaxBox, doubleText, doubleChanged, w,
                             &MainWindow::showPeaksIn3D),
           });
}

// The tilt columns of the file table are as wide as their texts, as a
// plain table lays them out, as its contents and its font change.
TEST(FramesPage, FileTableColumnsFitTheirTexts)
{
    // Declared before the window, so the directory is removed after the window that was given its
    // files is gone.
    QTemporaryDir dir;
    // Makes a project of 24 small frames in a subdirectory of its own, which is created before the
    // generator writes into it. The start and step of the tilt decide how long the texts in the
    // table become.
    const auto series = [&](const QString &name, double tiltStart, double tiltStep) {
        SyntheticSeriesSpec spec;
        spec.baseName = name;
        spec.frameCount = 24;
        spec.width = spec.height = 64;
        spec.tiltStart = tiltStart;
        spec.tiltStep = tiltStep;
        spec.sweepLength = 5;
        SyntheticSeries made;
        EXPECT_TRUE(QDir(dir.path()).mkpath(name));
        EXPECT_TRUE(generateSyntheticSeries(spec, dir.filePath(name), made));
        return made;
    };
    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    // The widths mean something only once the frame survey has ended and the pending layout events
    // have been handled.
    const auto open = [&](const SyntheticSeries &s) {
        w.openFiles({s.projectPath});
        waitForFrameSurvey(w);
        QCoreApplication::processEvents();
    };

    QHeaderView *header = w.fileTable->horizontalHeader();
    // Copies the table into a plain QTableWidget with the same font, resize modes and hidden rows,
    // lets both lay out their columns and compares columns 1 to 3. A real table as the measure
    // avoids fixed pixel numbers, which would change with font and style. Returns the width of
    // column 1, so that callers can compare one state with another.
    const auto expectPlainWidths = [&](const char *when) {
        SCOPED_TRACE(when);
        QTableWidget plain(w.fileTable->rowCount(), w.fileTable->columnCount());
        plain.setFont(w.fileTable->font());
        for (int c = 0; c < plain.columnCount(); ++c) {
            // An item belongs to one table at a time, so headers and cells are cloned.
            plain.setHorizontalHeaderItem(c, w.fileTable->horizontalHeaderItem(c)->clone());
            plain.horizontalHeader()->setSectionResizeMode(c, header->sectionResizeMode(c));
        }
        for (int r = 0; r < plain.rowCount(); ++r) {
            for (int c = 0; c < plain.columnCount(); ++c)
                plain.setItem(r, c, w.fileTable->item(r, c)->clone());
            plain.setRowHidden(r, w.fileTable->isRowHidden(r));
        }
        plain.show();
        QCoreApplication::processEvents();
        // (the headers' own slot, as a change of their geometry calls it)
        QMetaObject::invokeMethod(header, "resizeSections");
        QMetaObject::invokeMethod(plain.horizontalHeader(), "resizeSections");
        for (int c = 1; c < 4; ++c)
            EXPECT_EQ(header->sectionSize(c), plain.horizontalHeader()->sectionSize(c)) << "column " << c;
        return header->sectionSize(1);
    };

    open(series(QStringLiteral("first"), -35.5, 3.25));
    ASSERT_EQ(w.fileTable->rowCount(), 24);
    const int stage = expectPlainWidths("opened");
    w.fileTable->item(5, 1)->setText(QStringLiteral("-1234.50\u00B0"));
    EXPECT_GT(expectPlainWidths("a wider text"), stage);
    // Hidden rows do not count towards the width of the contents, so the column must return to
    // exactly its earlier width.
    w.fileTable->setRowHidden(5, true);
    EXPECT_EQ(expectPlainWidths("its row hidden"), stage);
    w.fileTable->setRowHidden(5, false);
    QFont large = w.fileTable->font();
    large.setPointSize(large.pointSize() + 6);
    w.fileTable->setFont(large);
    EXPECT_GT(expectPlainWidths("a larger font"), stage);
    // A default QFont drops the enlarged one and lets the inherited font apply again. Otherwise
    // the last comparison with stage would mix font size with text length.
    w.fileTable->setFont(QFont());
    // Tilts from 2.0 in steps of 0.05 have no minus sign and one digit before the point, unlike
    // those from -35.5. A column that could grow but not shrink would fail here.
    open(series(QStringLiteral("second"), 2.0, 0.05));
    EXPECT_LT(expectPlainWidths("a series of narrower tilts"), stage);
    w.close();
}
