// The reflection-list reader behind opening a ".txt" file.
#include "reciprocal/reflectionlists.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {
// Writes short texts to a temporary folder and reads them back through loadReflectionListText,
// which fills two parallel lists, positions and reflections. The tests check which lines are
// taken, how their columns are spread over the two lists, and what happens to the lists when the
// file cannot be read.
QString writeFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("cell.hkl.txt"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    // The file is flushed and closed when f goes out of scope, so the reader finds the whole text.
    return path;
}
} // namespace

TEST(ReflectionList, TakesOnlyCompleteLinesWithoutSInTheWord)
{
    QTemporaryDir dir;
    const QByteArray text =
        "# header line\n"
        "No  h k l x y z sig I flag\n"
        "1 1.9 -2.7 3 0.10 0.20 0.30 5.5 120.0 ok\r\n"
        "2 0 0 1 0.0 0.0 0.05 1 10 obs\n"       // word with s: skipped
        "3 1 1 1 0.1 0.1\n"                      // short: skipped
        "4 -1 0 2 -0.1 0.0 0.2 2.0 33.5 OK\r"    // CR line end
        "5 2 2 2 0.2 0.2 0.2 1.0 7.0 S\n"        // upper-case S: skipped
        "6 1 2 3 0.3 0.3 0.3 1.0 8.0\n";         // no word: skipped
    // The entry already in the list must be gone after a successful load, which replaces the
    // contents and does not append.
    QList<Vec3D> positions{Vec3D(9, 9, 9)};
    QList<HKLRef> reflections;
    ASSERT_TRUE(loadReflectionListText(writeFile(dir, text), positions, reflections));
    ASSERT_EQ(positions.size(), 2);
    ASSERT_EQ(reflections.size(), 2);
    EXPECT_EQ(reflections[0].h, 1);   // truncated toward zero
    EXPECT_EQ(reflections[0].k, -2);
    EXPECT_EQ(reflections[0].l, 3);
    EXPECT_DOUBLE_EQ(reflections[0].intensity, 120.0);
    EXPECT_DOUBLE_EQ(reflections[0].aux, 5.5);
    EXPECT_EQ(positions[0], Vec3D(0.10f, 0.20f, 0.30f));
    EXPECT_EQ(reflections[1].h, -1);
    EXPECT_FLOAT_EQ(positions[1].x, -0.1f);
}

TEST(ReflectionList, MissingFileLeavesListsUntouched)
{
    // Both lists start with one entry, so a reader that cleared them before opening the file would
    // be noticed.
    QList<Vec3D> positions{Vec3D(1, 2, 3)};
    QList<HKLRef> reflections{HKLRef()};
    EXPECT_FALSE(loadReflectionListText(QStringLiteral("/nonexistent/x.txt"), positions, reflections));
    EXPECT_FALSE(loadReflectionListText(QString(), positions, reflections));
    EXPECT_EQ(positions.size(), 1);
    EXPECT_EQ(reflections.size(), 1);
}

TEST(ReflectionList, AWordWithAnSInEitherCaseSkipsItsLine)
{
    QTemporaryDir dir;
    struct Case {
        const char *word;
        bool taken;
    };
    const Case cases[] = {{"sys", false}, {"Absent", false}, {"obs", false}, {"hkl", true}, {"ok", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // Truncation gives -2 and 2 here, where rounding would give -3 and 3.
        const QByteArray line = QByteArray("7 -2.9 2.9 0 0.1 0.2 0.3 1 5 ") + c.word + "\n";
        QList<Vec3D> positions;
        QList<HKLRef> reflections;
        ASSERT_TRUE(loadReflectionListText(writeFile(dir, line), positions, reflections));
        // A file whose only line is skipped still loads with success and leaves the list empty.
        ASSERT_EQ(reflections.size(), c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(reflections[0].h, -2);
            EXPECT_EQ(reflections[0].k, 2);
        }
    }
}
