// The real window under a few thousand seeded random actions: no crash, no
// sanitizer report, no frozen event loop, and the window still opens its
// project afterwards.  Six fixed seeds run with the suite;
// TESRAP_MONKEY_SEED (and TESRAP_MONKEY_ACTIONS) run one more by hand:
//
//   TESRAP_MONKEY_SEED=12345 TESRAP_MONKEY_ACTIONS=20000 \
//       build-asan/tests/test_monkey --gtest_filter='*Environment*'
//
// With TESRAP_MONKEY_QUIT=1 that run ends with Ctrl+Q, whatever runs then,
// and the window must close within a few seconds.
#include "monkey.h"

#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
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

void runMonkey(std::uint32_t seed, int actions, bool quitAtEnd = false)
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
        monkey.setQuitAtEnd(quitAtEnd);
        monkey.run(actions);
        if (quitAtEnd) {
            std::cout << "Monkey: seed " << seed << ": Ctrl+Q while "
                      << (monkey.busyAtQuit() ? "a command ran" : "no command ran") << std::endl;
            EXPECT_FALSE(monkey.quitRefused()) << "the window stayed open after Ctrl+Q";
            // (the rest needs the window back)
            for (int i = 0; i < 3000 && window.isBusy(); ++i)
                QTest::qWait(10);
        }
        // What the seed reached: the summed export of "Run from HKL list...",
        // and requests (frame navigation among them) refused while a
        // command ran.
        const QStringList log = logTexts(window.messageEdit);
        std::cout << "Monkey: seed " << seed << ": the summed export ran "
                  << log.filter(QRegularExpression(QStringLiteral("^#001:"))).size() << " times; "
                  << log.filter(QStringLiteral(" was refused: ")).size() << " requests refused while a command ran, "
                  << log.filter(QRegularExpression(QStringLiteral("^Showing frame \\d+ was refused: "))).size()
                  << " of them frame changes, "
                  << log.filter(QStringLiteral(" was refused: the summed-frame export is running.")).size()
                  << " during the summed export" << std::endl;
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

// 101 once wrote into a freed frame sum (frame navigation during "Run from
// HKL list..."); 9 and 23 run that export and change frames while
// commands run.
INSTANTIATE_TEST_SUITE_P(Fixed, MonkeySeeds, ::testing::Values(20261219u, 7u, 4242u, 101u, 9u, 23u));

TEST(Monkey, SeedFromTheEnvironment)
{
    bool ok = false;
    const qint64 seed = qEnvironmentVariable("TESRAP_MONKEY_SEED").toLongLong(&ok);
    if (!ok)
        GTEST_SKIP() << "TESRAP_MONKEY_SEED is not set";
    runMonkey(std::uint32_t(seed), actionCount(), qEnvironmentVariableIsSet("TESRAP_MONKEY_QUIT"));
}
