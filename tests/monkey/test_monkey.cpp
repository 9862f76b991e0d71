// The real window under a few thousand seeded random actions: no crash, no
// sanitizer report, no frozen event loop, and the window still opens its
// project afterwards.  Three fixed seeds run with the suite;
// TESRAP_MONKEY_SEED (and TESRAP_MONKEY_ACTIONS) run one more by hand:
//
//   TESRAP_MONKEY_SEED=12345 TESRAP_MONKEY_ACTIONS=20000 \
//       build-asan/tests/test_monkey --gtest_filter='*Environment*'
#include "monkey.h"

#include "app/mainwindow.h"
#include "support/seriesproject.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <iostream>

namespace {

int actionCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("TESRAP_MONKEY_ACTIONS", &ok);
    return ok && n > 0 ? n : 4000;
}

void runMonkey(std::uint32_t seed, int actions)
{
    installMonkeyDeathReport(seed);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SyntheticSeriesSpec spec;
    spec.width = spec.height = 192;
    spec.beamCentre = QPointF(96.25, 94.5);
    spec.frameCount = 8;
    spec.tiltStart = -2;
    spec.baseName = QStringLiteral("monkey");
    SyntheticSeries series;
    QString error;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), series, TruePeakList | TrueShifts | TrueUnitCell | TrueHotPixels,
                                      &error))
        << error.toStdString();

    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.loadDataset(series.projectPath), 1);
    std::cout << "Monkey: seed " << seed << ", " << actions << " actions" << std::endl;
    {
        Monkey monkey(window, seed, dir.path(), series.projectPath);
        monkey.run(actions);
        // Whatever the actions left, the window opens its project again.
        EXPECT_FALSE(window.isBusy());
        if (!window.isVisible())
            window.show();
        EXPECT_EQ(window.loadDataset(series.projectPath), 1);
        EXPECT_EQ(window.series.frameFiles.size(), spec.frameCount);
        if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("TESRAP_MONKEY_JOURNAL"))
            std::cerr << Monkey::journalText().toStdString();
    }
}

class MonkeySeeds : public ::testing::TestWithParam<std::uint32_t>
{
};

} // namespace

TEST_P(MonkeySeeds, RandomActionsOnTheRealWindow)
{
    runMonkey(GetParam(), actionCount());
}

INSTANTIATE_TEST_SUITE_P(Fixed, MonkeySeeds, ::testing::Values(20261219u, 7u, 4242u));

TEST(Monkey, SeedFromTheEnvironment)
{
    bool ok = false;
    const qint64 seed = qEnvironmentVariable("TESRAP_MONKEY_SEED").toLongLong(&ok);
    if (!ok)
        GTEST_SKIP() << "TESRAP_MONKEY_SEED is not set";
    runMonkey(std::uint32_t(seed), actionCount());
}
