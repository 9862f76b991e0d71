// The window's mapping commands: peaks of the series into reciprocal space
// and the raw 3D view, the frame conversions, reflections back onto frames,
// and the groups of the raw view from peak tags and back.
#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QGroupBox>

#include <memory>

namespace {

// Only the measured fields are filled. The centred position, xyz and d* keep their defaults until
// transformPeaksTo3D computes them.
Peak3D peakAt(double x, double y, double intensity, int id, int frame)
{
    Peak3D p;
    p.x = x;
    p.y = y;
    p.intensity = intensity;
    p.id = id;
    p.frame = frame;
    return p;
}

// Three frames with the beam at (512, 512) and the peaks of the worked
// example: (812, 712) maps to d* = 0.360544.
std::unique_ptr<MainWindow> windowWithSeries()
{
    auto w = std::make_unique<MainWindow>();
    w->shifts.beamCenterX = 512;
    w->shifts.beamCenterY = 512;
    w->constants.wavelength = 0.0251;
    w->constants.pixelSize = 0.001;
    w->constants.rotationAxisAngle = 0;
    w->syncParameters(false);
    w->series.tiltAngles = {0, 10, 20};
    // A frame position is the centred position plus beam centre plus shift. On frame 2 the peak at
    // (814, 709) is thus centred at (300, 200), like (812, 712) on frame 0, and (522, 509) is
    // centred at (8, 0).
    w->shifts.shiftCorrections = {QPointF(0, 0), QPointF(0, 0), QPointF(2, -3)};
    w->peaks.peaksPerFrame = {{peakAt(812, 712, 1500, 0, 0), peakAt(512, 1312, 40000, 1, 0)},
                        {},
                        {peakAt(814, 709, 800, 2, 2), peakAt(522, 509, 5, 3, 2)}};
    return w;
}

} // namespace

TEST(PeaksTo3D, MapsEveryFrameAndShowsThoseInsideTheWindow)
{
    auto w = windowWithSeries();
    // The mapping has to come before showPeaksIn3D, which selects by the d* computed here. Peaks
    // are changed in place and the empty frame keeps its entry.
    w->transformPeaksTo3D();
    ASSERT_EQ(w->peaks.peaksPerFrame.size(), 3);
    const Peak3D &p = w->peaks.peaksPerFrame[0][0];
    // The flat value would be 300 * 0.001 = 0.3; the curvature of the Ewald sphere at this
    // wavelength shortens it to 0.299988. The tolerance of 1e-6 is tight enough to tell them
    // apart.
    EXPECT_NEAR(p.xyz.x, 0.299988, 1e-6);
    EXPECT_NEAR(p.xyz.y, 0.199992, 1e-6);
    EXPECT_NEAR(p.dStar, 0.360544, 1e-6);
    const Peak3D &shifted = w->peaks.peaksPerFrame[2][0];
    EXPECT_DOUBLE_EQ(shifted.xCentred, 300);
    EXPECT_DOUBLE_EQ(shifted.yCentred, 200);
    EXPECT_EQ(shifted.tilt, 20);
    EXPECT_TRUE(w->peaks.peaksPerFrame[1].isEmpty());

    // intensity 40000 is above 32768; the peak at (522, 509) lies inside
    w->showPeaksIn3D();
    ASSERT_EQ(w->peaks.shownPeaksPerFrame.size(), 3);
    EXPECT_EQ(w->peaks.shownPeaksPerFrame[0].size(), 1);
    EXPECT_TRUE(w->peaks.shownPeaksPerFrame[1].isEmpty());
    EXPECT_EQ(w->peaks.shownPeaksPerFrame[2].size(), 2);
    ASSERT_EQ(w->view3DRaw->pointCount(), 3);
    // The view numbers its points through all frames without gaps. The peak with id 1 is filtered
    // out by its intensity, so point 1 is the peak with id 2.
    EXPECT_EQ(w->view3DRaw->peaks().at(1).id, 2);
    EXPECT_EQ(w->view3DRaw->groupCount(), 1);

    // editing the resolution window refills the view at once
    w->dStarMinBox->setValue(0.1);
    EXPECT_DOUBLE_EQ(w->params.dStarMin, 0.1);
    // The peak centred at (8, 0) has d* near 0.008, below the new minimum of 0.1, and drops out.
    // The two peaks near 0.36 remain.
    EXPECT_EQ(w->view3DRaw->pointCount(), 2);
    EXPECT_EQ(w->peaks.shownPeaksPerFrame[2].size(), 1);
}

TEST(PeaksTo3D, MismatchedShiftsStopWithARedLine)
{
    auto w = windowWithSeries();
    w->shifts.shiftCorrections.removeLast();
    const QList<QList<Peak3D>> before = w->peaks.peaksPerFrame;
    w->transformPeaksTo3D();
    EXPECT_EQ(w->peaks.peaksPerFrame.size(), before.size());
    // Frame 0 has a shift of its own and could be mapped, yet its xyz is still zero: the counts
    // are compared before any peak is touched.
    EXPECT_EQ(w->peaks.peaksPerFrame[0][0].xyz, Vec3D());
    const QList<LogLine> log = logLines(w->messageEdit);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last().text,
              QStringLiteral("The number of frames for peaks does not match that of the shift correction data. Stop."));
    EXPECT_EQ(log.last().colour, QColor(Qt::red));
}

TEST(PeaksTo3D, StretchingFollowsTheApplyStretchingGroup)
{
    auto w = windowWithSeries();
    w->stretchAmplitudeBox->setValue(4);
    w->stretchAzimuthBox->setValue(20);
    QGroupBox &group = *w->applyStretchingGroup;
    w->transformPeaksTo3D();
    EXPECT_DOUBLE_EQ(w->peaks.peaksPerFrame[0][0].xCentred, 300);  // unchecked
    // The amplitude is taken over from its box even while the group is unchecked; the group
    // decides only whether it is applied.
    EXPECT_DOUBLE_EQ(w->constants.stretchAmplitude, 4);

    group.setChecked(true);
    w->transformPeaksTo3D();
    EXPECT_NE(w->peaks.peaksPerFrame[0][0].xCentred, 300);
    group.setChecked(false);
    w->transformPeaksTo3D();
    // Unchecking brings back exactly 300, because each mapping starts from the frame position x, y
    // and not from the centred position of the run before. Repeated runs therefore do not add up.
    EXPECT_DOUBLE_EQ(w->peaks.peaksPerFrame[0][0].xCentred, 300);
}

TEST(PeaksTo3D, FrameConversionsAndAxisMeasures)
{
    auto w = windowWithSeries();
    struct Case {
        int frame;
        QPointF centred, onFrame;
    };
    // Frame 2 adds its shift: 300 + 512 + 2 = 814 and 200 + 512 - 3 = 709. Frames 3 and -1 do not
    // exist and give (0, 0) in both directions, which is also the centred position of the beam, so
    // callers have to check the frame themselves.
    const Case cases[] = {
        {0, QPointF(300, 200), QPointF(812, 712)},
        {2, QPointF(300, 200), QPointF(814, 709)},
        {3, QPointF(300, 200), QPointF(0, 0)},
        {-1, QPointF(300, 200), QPointF(0, 0)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(w->calPeak2DPosFrame(c.frame, c.centred), c.onFrame) << c.frame;
        const QPointF back = w->calPeak2DPosCenterCorrected(c.frame, c.onFrame);
        EXPECT_EQ(back, c.frame >= 0 && c.frame < 3 ? c.centred : QPointF(0, 0)) << c.frame;
    }
    // With the axis at 0 degrees the distance is the size of the centred y: 459 - 512 + 3 = -50
    // gives 50. The point (514, 459) is centred at (0, -50), at right angles to the axis, and the
    // sign is dropped here too.
    EXPECT_FLOAT_EQ(w->distanceToRotationAxis(2, QPointF(600, 459)), 50);
    EXPECT_FLOAT_EQ(w->angleToRotationAxis(2, QPointF(514, 459)), 90);
    EXPECT_EQ(w->distanceToRotationAxis(5, QPointF(600, 459)), 0);
    EXPECT_EQ(w->angleToRotationAxis(-1, QPointF(600, 459)), 0);
    EXPECT_EQ(w->calClosestFrame(14.9), 1);
    // 15 lies midway between the tilts 10 and 20, and the tie goes to the earlier frame.
    EXPECT_EQ(w->calClosestFrame(15), 1);
}

TEST(PeaksTo3D, ReflectionsBackOntoFramesReportWhatStopsThem)
{
    auto w = windowWithSeries();
    w->transformPeaksTo3D();
    Peak3D cut = w->peaks.peaksPerFrame[0][0];
    Peak3D never = cut;
    // The sphere's diameter is 2 / 0.0251, about 79.7, so a vector of length 90 cannot meet it at
    // any tilt.
    never.xyz = Vec3D(90, 0, 0);
    never.setHKL(1, -2, 13);

    QList<Peak3D> list{cut, never};
    w->calFramePosition(list);
    EXPECT_EQ(list[0].x, cut.x);
    EXPECT_EQ(logTexts(w->messageEdit).last(), QStringLiteral("Reflection (  1, -2, 13) is not cut by Ewald sphere."));

    // Three tilts with a single shift are accepted here, whereas transformPeaksTo3D refuses
    // unequal counts.
    w->shifts.shiftCorrections = {QPointF(0, 0)};  // the crossing near 0.93 degrees is frame 0
    QList<Peak3D> one{cut};
    w->calFramePosition(one);
    EXPECT_EQ(one[0].frame, 0);
    EXPECT_NEAR(one[0].tilt, 0.935, 1e-3);

    // The tilt closest to 0.935 is now that of frame 1, while only frame 0 has a shift. The
    // reflection is reported and its position left as it was.
    w->series.tiltAngles = {20, 0};
    one = {cut};
    w->calFramePosition(one);
    EXPECT_EQ(one[0].x, cut.x);
    const QString last = logTexts(w->messageEdit).last();
    EXPECT_TRUE(last.startsWith(QStringLiteral("Frame No. from tilt angle 0.935"))) << last.toStdString();
    EXPECT_TRUE(last.endsWith(QStringLiteral(" degrees is out of range!")));
}

TEST(PeakGroups, TagsBecomeGroupsOfTheRawViewAndComeBack)
{
    auto w = windowWithSeries();
    w->tabWidget->setCurrentIndex(w->tabWidget->count() - 1);
    w->transformPeaksTo3D();
    // tags: 0 | 0, 2 || 0, 5 | none
    w->peaks.peakTags = {{{0}, {0, 2}}, {}, {{0, 5}, {}}};
    // Tags are indexed by frame, then by peak. A peak goes into one group only, here that of the
    // last tag in its list: the peak tagged 0 and 2 joins Label2 and is missing from group 0.
    w->buildPeakGroupsFromTags();

    EXPECT_EQ(w->tabWidget->currentWidget(), w->view3DRaw);
    ASSERT_EQ(w->view3DRaw->pointCount(), 3);  // the untagged peak is left out, the window is not applied
    EXPECT_EQ(w->view3DRaw->peaks().at(1).intensity, 40000);
    ASSERT_EQ(w->peaks.shownPeaksPerFrame.size(), 3);
    EXPECT_EQ(w->peaks.shownPeaksPerFrame[2].size(), 1);
    ASSERT_EQ(w->view3DRaw->groupCount(), 3);
    EXPECT_EQ(w->view3DRaw->groupLabels().at(1), QStringLiteral("Label2"));
    // Members are indices into the view's point list, which runs on across frames, not indices
    // within a frame.
    EXPECT_EQ(w->view3DRaw->groupMembers().at(1), QList<int>{1});
    // tag 5 had to be appended after tag 2
    EXPECT_EQ(w->view3DRaw->groupLabels().at(2), QStringLiteral("Label5"));
    EXPECT_EQ(w->view3DRaw->groupMembers().at(2), QList<int>{2});
    EXPECT_EQ(w->view3DRaw->groupMembers().at(0), QList<int>{0});

    // The way back is not an exact inverse: each peak gets its single group number, so {0, 2}
    // returns as {1} and {0, 5} as {2}. The untagged peak, absent from the view, keeps an empty
    // list.
    w->collectPeakTagsFromGroups();
    // group numbers are the new tags: Label2 is now group 1, Label5 group 2
    const QVector<QVector<QList<int>>> expected{{{0}, {1}}, {}, {{2}, {}}};
    EXPECT_EQ(w->peaks.peakTags, expected);

    // a tag table of another shape changes nothing
    const QList<Peak3D> shown = w->view3DRaw->peaks();
    // Here the number of frames fits, but frame 2 has one tag list for two peaks. The next table
    // has one frame for three. Both are refused and the view keeps its points and groups.
    w->peaks.peakTags = {{{0}, {0}}, {}, {{0}}};
    w->buildPeakGroupsFromTags();
    EXPECT_EQ(w->view3DRaw->pointCount(), shown.size());
    w->peaks.peakTags = {{{0}, {0}}};
    w->buildPeakGroupsFromTags();
    EXPECT_EQ(w->view3DRaw->groupCount(), 3);
}
