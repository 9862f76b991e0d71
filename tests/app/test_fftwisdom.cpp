// FFTW's wisdom kept in the program's cache folder.
#include "app/application.h"
#include "image/fft2dplan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// Points FFTW's wisdom at a file directly in the cache folder, makes a plan, and checks that the
// file then exists, begins as FFTW wisdom and loads again.
TEST(FftWisdomCache, KeptInTheCacheFolderAndWrittenAfterANewPlan)
{
    // Clears the process-wide path on leaving, also when a failed ASSERT returns early.
    struct Reset {
        ~Reset() { setFftWisdomFile(std::string()); }
    } reset;
    // The tests' cache folder is a temporary one, never the user's.
    const QString cacheHome = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    ASSERT_FALSE(cacheHome.isEmpty());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    ASSERT_TRUE(folder.startsWith(cacheHome)) << folder.toStdString();

    const QString path = Application::keepFftWisdomInCache();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(folder).absolutePath());
    EXPECT_EQ(QString::fromStdString(fftWisdomFile()), path);
    // With no file left from before, the one opened below must come from this plan.
    QFile::remove(path);
    Fft2dPlan plan;
    ASSERT_EQ(plan.initialize(30, 46), 1);
    // Measurements run in the background, so the file is read only after they end.
    waitForFftMeasurements();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("(fftw-3"));
    file.close();
    EXPECT_TRUE(loadFftWisdom());
    QFile::remove(path);
}
