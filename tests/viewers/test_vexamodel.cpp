// The data model of the 3D view: points and the ID map, groups and their
// colours, the selection and the point sizes. No GL widget is involved.
#include "viewers/vexamodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The id also sets the position, 0.01 per id along x, so points with different ids do not
// coincide. The Miller indices keep their defaults until setHKL() is called.
Peak3D point(int id, double intensity = 100.0, int frame = 0)
{
    Peak3D p;
    p.id = id;
    p.intensity = intensity;
    p.frame = frame;
    p.xyz = Vec3D(0.01f * id, 0, 0);
    return p;
}

// Here id and list index are equal. Tests that must tell the two apart build their lists from
// point() with other ids.
QList<Peak3D> points(int n)
{
    QList<Peak3D> list;
    for (int i = 0; i < n; ++i)
        list.append(point(i));
    return list;
}

std::unique_ptr<VexaModel> makeView()
{
    return std::make_unique<VexaModel>();
}

// The name holds red, green and blue in two hex digits each and leaves out alpha, so comparing
// names ignores opacity.
QString name(const QColor &c)
{
    return c.name().toUpper();
}

} // namespace

// Group 0 comes into being with setPeaks(), not with the model. Until then there is nothing to
// change, and every one of these calls reports this by returning false.
TEST(VexaModel, NewViewIgnoresGroupOperations)
{
    auto view = makeView();
    EXPECT_FALSE(view->clearSelection());
    EXPECT_FALSE(view->setGroupColor(0, Qt::red));
    EXPECT_FALSE(view->setGroupVisible(0, false));
    EXPECT_FALSE(view->setGroupLabel(0, QStringLiteral("x")));
    EXPECT_FALSE(view->removeGroups({0, 1}));
    EXPECT_FALSE(view->mergeGroups({0, 1}));
    EXPECT_FALSE(view->setPointSizeRatio(3));
    EXPECT_EQ(view->groupCount(), 0);
}

TEST(VexaModel, SetPeaksBuildsTheIdMapAndGroupZero)
{
    auto view = makeView();
    view->setPeaks({point(5), point(2), point(9)});
    // The map is indexed by id and gives the position in the list, or -1 for an id not in use. The
    // largest id is 9, so it has 10 entries; id 5 came first and maps to 0.
    const std::vector<int> expected{-1, -1, 1, -1, -1, 0, -1, -1, -1, 2};
    EXPECT_EQ(view->idToIndex(), expected);
    ASSERT_EQ(view->groupCount(), 1);
    EXPECT_EQ(view->groupLabels().at(0), QStringLiteral("Unlabeled"));
    // Group members are positions in the point list, not ids: 0, 1, 2 here and not 5, 2, 9.
    EXPECT_EQ(view->groupMembers().at(0), (QList<int>{0, 1, 2}));
    EXPECT_TRUE(view->groupVisibility().at(0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view->pointShown()[size_t(i)], 1);
        EXPECT_EQ(name(view->pointColor(i)), QStringLiteral("#FFFFFF"));
    }

    // an empty list: no points, group 0 without members
    view->setPeaks({});
    EXPECT_EQ(view->pointCount(), 0);
    EXPECT_TRUE(view->idToIndex().empty());
    ASSERT_EQ(view->groupCount(), 1);
    EXPECT_TRUE(view->groupMembers().at(0).isEmpty());
}

TEST(VexaModel, NegativeIdLeavesAnEmptyViewThatStaysUsable)
{
    auto view = makeView();
    view->setPeaks(points(4));
    view->selectPoints({1, 3}, false);
    // An id is an index into the ID map, so -1 has no place there. The whole list is refused,
    // including the valid ids 3 and 7, and the four earlier points and their selection go too.
    view->setPeaks({point(3), point(-1), point(7)});
    EXPECT_EQ(view->pointCount(), 0);
    EXPECT_TRUE(view->pointSizes().empty());
    EXPECT_TRUE(view->pointShown().empty());
    EXPECT_TRUE(view->selectedPoints().isEmpty());
    ASSERT_EQ(view->groupCount(), 1);
    EXPECT_TRUE(view->groupMembers().at(0).isEmpty());

    // every later operation stays inside the (empty) arrays
    view->insertGroup(1, QStringLiteral("g"), {0, 1, 2}, Qt::green);
    view->selectPoints({0, 2}, true);
    view->setGroupVisible(0, false);
    view->setPointSizeRatio(3);
    view->calPointSizes();
    EXPECT_EQ(view->updatePeakHkl({point(3)}), 0);
    EXPECT_TRUE(view->selectedPoints().isEmpty());
    // The group was still added although none of its members exists; only the marks on points are
    // skipped.
    EXPECT_EQ(view->groupCount(), 2);
}

TEST(VexaModel, GroupColoursAreTheMeanOfTheVisibleGroups)
{
    auto view = makeView();
    view->setPeaks(points(4));
    // A point that joins a group leaves group 0, but it may be in several other groups: point 2 is
    // in both A and B.
    view->insertGroup(1, QStringLiteral("A"), {1, 2}, QColor(0x00, 0xFF, 0x00));
    view->insertGroup(2, QStringLiteral("B"), {2, 3}, QColor(0x00, 0x00, 0xFF));
    EXPECT_EQ(view->groupMembers().at(0), QList<int>{0});

    struct Case {
        const char *what;
        bool firstVisible;
        const char *colours[4];  // "" = hidden
    };
    // Point 2 mixes green and blue while both groups are visible: (255 + 0) / 2 = 127.5 is cut to
    // 127, or 7F. With A hidden it takes the pure blue of B, and point 1 has no visible group
    // left.
    const Case cases[] = {
        {"both visible", true, {"#FFFFFF", "#00FF00", "#007F7F", "#0000FF"}},
        {"first hidden", false, {"#FFFFFF", "", "#0000FF", "#0000FF"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first case sets a group visible that already is, and still gets true: the result
        // says that the group exists, not that something changed.
        ASSERT_TRUE(view->setGroupVisible(1, c.firstVisible));
        for (int i = 0; i < 4; ++i) {
            const bool shown = *c.colours[i] != 0;
            EXPECT_EQ(view->pointShown()[size_t(i)], shown ? 1 : 0) << i;
            if (shown)
                EXPECT_EQ(name(view->pointColor(i)), QString::fromLatin1(c.colours[i])) << i;
        }
    }
}

TEST(VexaModel, HiddenGroupZeroKeepsSelectedPointsInRed)
{
    auto view = makeView();
    view->setPeaks(points(4));
    view->insertGroup(1, QStringLiteral("A"), {3}, Qt::blue);
    view->selectPoints({1}, false);
    ASSERT_TRUE(view->setGroupVisible(0, false));
    EXPECT_EQ(view->pointShown()[0], 0);
    // Being selected overrides the hidden group 0. Point 0, in the same group but not selected, is
    // gone, and point 3 is shown through its own group.
    EXPECT_EQ(view->pointShown()[1], 1);
    EXPECT_EQ(name(view->pointColor(1)), QStringLiteral("#FF0000"));
    EXPECT_EQ(view->pointShown()[2], 0);
    EXPECT_EQ(view->pointShown()[3], 1);

    // The second argument true adds to the selection. The result is kept in ascending order,
    // whatever the order of the call.
    view->selectPoints({2, 0}, true);
    EXPECT_EQ(view->selectedPoints(), (QList<int>{0, 1, 2}));
    // With false the old selection is replaced. The repeated 3 counts once, and 17 and -1 are
    // dropped because they name no point.
    view->selectPoints({3, 3, 17, -1}, false);
    EXPECT_EQ(view->selectedPoints(), QList<int>{3});
    view->clearSelection();
    EXPECT_EQ(view->pointShown()[1], 0);
}

TEST(VexaModel, InsertGroupPositionsAndMemberMarks)
{
    auto view = makeView();
    view->setPeaks(points(3));
    // Positions outside the list are moved to its nearest end: 7 becomes 1, behind group 0, and -3
    // becomes 0. The second call therefore pushes the default group to 1 and this one to 2.
    view->insertGroup(7, QStringLiteral("past the end"), {2, 5}, Qt::green);
    view->insertGroup(-3, QStringLiteral("before the start"), {}, Qt::blue);
    EXPECT_EQ(view->groupLabels(),
              (QList<QString>{QStringLiteral("before the start"), QStringLiteral("Unlabeled"),
                              QStringLiteral("past the end")}));
    // the member list is kept as passed; only index 2 is marked
    EXPECT_EQ(view->groupMembers().at(2), (QList<int>{2, 5}));
    EXPECT_EQ(name(view->pointColor(2)), QStringLiteral("#00FF00"));

    view->setPeaks({point(4), point(8), point(6)});
    view->insertGroupByIds(1, QStringLiteral("by id"), {8, 6, 3, 100, -2}, Qt::cyan);
    // The ids are translated to indices first: 8 is at 1 and 6 at 2. Id 3 is unused, 100 is beyond
    // the map and -2 is negative, so they are left out, whereas insertGroup() keeps what it is
    // given.
    EXPECT_EQ(view->groupMembers().at(1), (QList<int>{1, 2}));
    EXPECT_EQ(view->groupMembers().at(0), QList<int>{0});
}

TEST(VexaModel, RemoveAndMergeGroups)
{
    auto view = makeView();
    // It can be called again for a fresh start because setPeaks() discards all groups but a new
    // group 0. Point 1 is in two groups, and points 4 and 5 stay in group 0.
    auto fourGroups = [&view]() {
        view->setPeaks(points(6));
        view->insertGroup(1, QStringLiteral("one"), {0, 1}, QColor(10, 0, 0));
        view->insertGroup(2, QStringLiteral("two"), {2}, QColor(20, 0, 0));
        view->insertGroup(3, QStringLiteral("three"), {3, 1}, QColor(30, 0, 0));
    };

    fourGroups();
    // The lowest number receives the others, whatever their order in the call, and keeps its label
    // and colour. The members are united and sorted: {0, 1} and {3, 1} give {0, 1, 3}.
    view->mergeGroups({3, 1});
    ASSERT_EQ(view->groupCount(), 3);
    EXPECT_EQ(view->groupLabels().at(1), QStringLiteral("one"));
    EXPECT_EQ(view->groupColors().at(1), QColor(10, 0, 0));
    EXPECT_EQ(view->groupMembers().at(1), (QList<int>{0, 1, 3}));
    EXPECT_EQ(view->groupLabels().at(2), QStringLiteral("two"));
    EXPECT_EQ(view->groupMembers().at(0), (QList<int>{4, 5}));

    // numbers that name no group are ignored
    fourGroups();
    // Without the unknown 9 only one group is left, and one group alone is not a merge.
    view->mergeGroups({2, 9});
    EXPECT_EQ(view->groupCount(), 4);

    // merging into group 0: the former group 0 becomes an ordinary group 1
    fourGroups();
    view->mergeGroups({0, 2});
    // Group 2 disappears into the former group 0, and a new empty group 0 is put in front: 4 - 1 +
    // 1 = 4.
    ASSERT_EQ(view->groupCount(), 4);
    EXPECT_EQ(view->groupLabels().at(0), QStringLiteral("Unlabeled"));
    EXPECT_TRUE(view->groupMembers().at(0).isEmpty());
    EXPECT_EQ(view->groupLabels().at(1), QStringLiteral("Unlabeled"));
    EXPECT_EQ(view->groupMembers().at(1), (QList<int>{2, 4, 5}));

    view->setPeaks(points(3));
    view->insertGroup(1, QStringLiteral("a"), {0}, Qt::green);
    view->insertGroup(2, QStringLiteral("b"), {1}, Qt::blue);
    EXPECT_TRUE(view->removeGroups({0}));  // nothing removed, still recoloured
    EXPECT_EQ(view->groupCount(), 3);
    view->removeGroups({2});
    EXPECT_EQ(view->groupCount(), 2);
    // Point 1 has no other group, so it returns to group 0. Group 0 thus holds the points that no
    // other group claims.
    EXPECT_EQ(view->groupMembers().at(0), (QList<int>{1, 2}));
    view->removeGroups({2});
    EXPECT_EQ(view->groupCount(), 2);
    view->removeGroups({1});
    EXPECT_EQ(view->groupCount(), 1);
    EXPECT_EQ(view->groupMembers().at(0), (QList<int>{0, 1, 2}));
    // With group 0 alone there is nothing that could be removed, so the call reports false, unlike
    // the one above that named group 0 while others existed.
    EXPECT_FALSE(view->removeGroups({1}));
}

TEST(VexaModel, NewGroupsFromTheSelectionShareOneColourCycleAndLabelCounter)
{
    const QColor cycle[9] = {Qt::green, Qt::cyan,     Qt::blue,       Qt::magenta,    Qt::yellow,
                             Qt::darkCyan, Qt::gray, Qt::darkYellow, Qt::darkMagenta};
    // Turns a colour back into its place in the cycle, or -1 for a colour outside it.
    auto indexInCycle = [&cycle](const QColor &c) {
        for (int i = 0; i < 9; ++i)
            if (cycle[i] == c)
                return i;
        return -1;
    };

    auto first = makeView();
    auto second = makeView();
    first->setPeaks(points(5));
    second->setPeaks(points(2));

    // an empty selection makes no group and moves no counter
    EXPECT_FALSE(first->addSelectedPeaksAsNewGroup());
    EXPECT_EQ(first->groupCount(), 1);

    QList<QColor> colours;
    QList<int> labelNumbers;
    for (int i = 0; i < 3; ++i) {
        first->selectPoints({i}, false);
        first->addSelectedPeaksAsNewGroup();
        EXPECT_TRUE(first->selectedPoints().isEmpty());
        colours << first->groupColors().last();
        // The first five characters are the word Label, so "Label12" gives 12.
        labelNumbers << first->groupLabels().last().mid(5).toInt();
        EXPECT_EQ(first->groupMembers().last(), QList<int>{i});
        EXPECT_TRUE(first->groupLabels().last().startsWith(QStringLiteral("Label")));
    }
    second->selectPoints({0, 1}, false);
    // A different model, yet its colour and label must continue those of the first: the counters
    // belong to the class, not to the object.
    second->addSelectedPeaksAsNewGroup();
    colours << second->groupColors().last();
    labelNumbers << second->groupLabels().last().mid(5).toInt();
    // With these six there are ten colours, one more than the cycle has, so the sequence must also
    // wrap round to its first colour.
    for (int i = 0; i < 6; ++i)
        colours << VexaModel::nextGroupColor();

    // every call moves two steps through the nine colours: from the start
    // green, blue, yellow, gray, darkMagenta, cyan, ...
    int at = indexInCycle(colours.first());
    // The start is read from the first colour because other tests in the same process may already
    // have moved the shared counter.
    ASSERT_GE(at, 0);
    for (const QColor &c : colours) {
        EXPECT_EQ(c, cycle[at]);
        // The step from 7 leads to 0 and from 8 to 1. As 2 and 9 have no common factor, all nine
        // colours come up before one repeats.
        at = (at + 2) % 9;
    }
    for (int i = 1; i < labelNumbers.size(); ++i)
        EXPECT_EQ(labelNumbers.at(i), labelNumbers.at(i - 1) + 1);
}

TEST(VexaModel, PointSizesGrowWithTheLogOfTheRelativeIntensity)
{
    auto view = makeView();
    view->setPeaks({point(0, 2000), point(1, 1000), point(2, 0.5), point(3, -5)});
    view->setPointSizeRatio(3);
    const std::vector<float> &sizes = view->pointSizes();
    // The relative intensity I / max * 4000 is not allowed below 1.01. At 1 the logarithm and the
    // size would be 0, below 1 the square would make weak points grow again, and a negative
    // intensity has no logarithm.
    const double smallest = 0.3 * std::pow(std::log(1.01), 2);
    // The strongest point always gets ln(4000), whatever its intensity: 0.3 * 8.294 squared is
    // about 20.6. Half the intensity still gives about 17.3.
    EXPECT_NEAR(sizes[0], 0.3 * std::pow(std::log(4000.0), 2), 1e-4);
    EXPECT_NEAR(sizes[1], 0.3 * std::pow(std::log(2000.0), 2), 1e-4);
    EXPECT_NEAR(sizes[2], smallest, 1e-6);  // 0.5 / 2000 * 4000 = 1 < 1.01
    EXPECT_NEAR(sizes[3], smallest, 1e-6);
    EXPECT_EQ(view->pointSizeRatio(), 3);

    // the ratio survives a new point list; all-zero intensities stay finite
    view->setPeaks({point(0, 0), point(1, 0)});
    EXPECT_EQ(view->pointSizeRatio(), 3);
    // The largest intensity is 0 here, so a plain division would be 0 / 0. The points get the
    // smallest size instead.
    EXPECT_NEAR(view->pointSizes()[0], smallest, 1e-6);
    EXPECT_TRUE(std::isfinite(view->pointSizes()[1]));
}

TEST(VexaModel, PointsFromAReflectionListAndIndicesByIdentity)
{
    auto view = makeView();
    HKLRef a, b;
    a.intensity = 50;
    b.intensity = 70;
    // One position with two reflections cannot be paired, so the call is refused and no point is
    // made.
    EXPECT_FALSE(view->setPoints({Vec3D(0.3f, 0.4f, 0)}, {a, b}));
    EXPECT_EQ(view->pointCount(), 0);
    EXPECT_TRUE(view->setPoints({Vec3D(0.3f, 0.4f, 0), Vec3D(0, 0, 0.2f)}, {a, b}));
    ASSERT_EQ(view->pointCount(), 2);
    // A reflection list brings no ids, so each point takes its position in the list as its id.
    EXPECT_EQ(view->peaks().at(1).id, 1);
    EXPECT_EQ(view->peaks().at(1).frame, 0);
    EXPECT_EQ(view->peaks().at(1).intensity, 70);
    EXPECT_NEAR(view->peaks().at(0).dStar, 0.5, 1e-7);

    // Id 4 occurs twice on purpose. The ID map has one entry per id, so a lookup there would reach
    // only one of the two points.
    view->setPeaks({point(4), point(2), point(4)});
    Peak3D indexed = point(4);
    indexed.setHKL(1, -2, 3);
    Peak3D unknown = point(11);
    // The result counts the points that were changed, not the entries passed: one entry updates
    // both points with id 4, and id 11 matches none.
    EXPECT_EQ(view->updatePeakHkl({indexed, unknown}), 2);
    EXPECT_EQ(view->peaks().at(0).k, -2);
    EXPECT_EQ(view->peaks().at(2).l, 3);
    EXPECT_EQ(view->peaks().at(1).h, 0);
}
