// A fixture with a generated series in a temporary folder, opened in the
// real window, shown at a size that holds every page.
#ifndef TESRAP_TESTS_SUPPORT_GUI_GENERATEDSESSION_H
#define TESRAP_TESTS_SUPPORT_GUI_GENERATEDSESSION_H

#include "app/mainwindow.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

class GeneratedSeriesSession : public ::testing::Test
{
protected:
    // Writes the series of spec with the side files named (TrueSideFile
    // flags) and opens its project through "Open" (called within
    // ASSERT_NO_FATAL_FAILURE).
    void openGenerated(const SyntheticSeriesSpec &spec, unsigned sideFiles)
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, sideFiles, &error)) << error.toStdString();
        w.resize(1200, 900);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.openFiles({truth.projectPath});
        ASSERT_EQ(w.series.frameFiles.size(), truth.spec.frameCount);
    }

    QTemporaryDir dir;
    SyntheticSeries truth;
    MainWindow w;
};

#endif
