// Saves written whole through a temporary file of our own: the target is
// replaced or left as it was, no temporary stays, the temporary's name is
// one the sweep of stale temporaries knows, and what QSaveFile kept (the
// link at the path, the file's permissions) is kept.
#include "frames/sidefileio.h"
#include "frames/staletemporaries.h"
#include "image/filestream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

TEST(WholeFileWriter, ReplacesTheTargetOrLeavesItAndNoTemporaryStays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("run.pk");
    put(target, "old");
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));

    {
        // while it is written, the one other name is a temporary of ours
        WholeFileWriter save(target);
        ASSERT_TRUE(save.open());
        ASSERT_TRUE(save.write(QByteArray("new")));
        QStringList during = names(dir.path());
        during.removeOne("run.pk");
        ASSERT_EQ(during.size(), 1);
        EXPECT_TRUE(isOurSaveTemporary(during.first())) << during.first().toStdString();
        EXPECT_TRUE(during.first().startsWith("run.pk.")) << during.first().toStdString();
        EXPECT_EQ(contents(target), "old");
        ASSERT_TRUE(save.commit());
    }
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(names(dir.path()), QStringList{"run.pk"});
    // (a new file would be readable by others)
    const QFileDevice::Permissions mode = QFileInfo(target).permissions();
    EXPECT_TRUE(mode.testFlag(QFileDevice::ReadGroup));
    EXPECT_FALSE(mode.testFlag(QFileDevice::ReadOther));

    {
        // given up half-way: the target stays as it was
        WholeFileWriter save(target);
        ASSERT_TRUE(save.open());
        ASSERT_TRUE(save.write(QByteArray("half")));
    }
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(names(dir.path()), QStringList{"run.pk"});

    // A link at the path stays a link; the file it points to is replaced.
    const QString real = dir.filePath("real.sc");
    put(real, "old");
    ASSERT_TRUE(QFile::link(real, dir.filePath("link.sc")));
    ASSERT_TRUE(saveFileWhole(dir.filePath("link.sc"), "new"));
    EXPECT_TRUE(QFileInfo(dir.filePath("link.sc")).isSymLink());
    EXPECT_EQ(contents(real), "new");

    // A target that may not be written, or a folder that is not there: no
    // save, nothing made.
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner));
    if (!QFileInfo(target).isWritable()) {  // (root writes anything)
        EXPECT_FALSE(saveFileWhole(target, "newer"));
        EXPECT_EQ(contents(target), "new");
    }
    EXPECT_FALSE(saveFileWhole(dir.filePath("no/such/folder/x.uc"), "x"));
    EXPECT_FALSE(saveFileWhole(QString(), "x"));
    EXPECT_EQ(names(dir.path()), (QStringList{"link.sc", "real.sc", "run.pk"}));
}

TEST(WholeFileWriter, TemporaryNamesFitTheLongestFileNameAndAreNeverAUsersName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name of 250 bytes, ending in two-byte characters: its temporary is
    // cut to 255 bytes at a character's end.
    QString longName = QString(200, QLatin1Char('f'));
    while (longName.toUtf8().size() < 246)
        longName += QChar(0xE9);
    longName += QStringLiteral(".mrc");
    const std::string temporary = saveTemporaryName(longName.toUtf8().toStdString());
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_TRUE(QString::fromUtf8(temporary.c_str()).toUtf8() == QByteArray(temporary.c_str()))
        << "cut inside a character";
    EXPECT_TRUE(isOurSaveTemporary(QString::fromStdString(temporary)));
    // both writers save under such a name
    const QByteArray bytes(5000, 'x');
    EXPECT_TRUE(saveFileWhole(dir.filePath(longName), bytes));
    EXPECT_TRUE(writeFileWhole(bytes.constData(), std::size_t(bytes.size()), dir.filePath(longName + "2").toStdWString()));
    EXPECT_EQ(contents(dir.filePath(longName)), bytes);
    for (const QString &name : names(dir.path()))
        EXPECT_FALSE(isOurSaveTemporary(name)) << "left: " << name.toStdString();

    // Names a user gives, earlier versions' temporaries among them, are not ours.
    for (const char *name : {"x.pk.backup", "x.sc.before", "x.uc.OLD123", "notes.tmp1_2", "frame.img.tmp4242_3",
                             "run.pk.~tesrap-unfinished-save-", "run.pk.~tesrap-unfinished-save-12",
                             "run.pk.~tesrap-unfinished-save-12-3.bak", ".~tesrap-unfinished-save-1-2"})
        EXPECT_FALSE(isOurSaveTemporary(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(isOurSaveTemporary(QStringLiteral("run.pk.~tesrap-unfinished-save-12-3")));
}
