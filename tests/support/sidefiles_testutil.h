// Helpers of the side-file and frame-loading tests: files in a temporary
// folder and a comma-decimal locale (the log's lines: gui/sidefilelog.h).
#ifndef TESRAP_TESTS_SUPPORT_SIDEFILES_TESTUTIL_H
#define TESRAP_TESTS_SUPPORT_SIDEFILES_TESTUTIL_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QString>

#include <clocale>
#include <ostream>
#include <string>

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace sidefiles_test {

inline QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// While it lives, numbers follow a comma-decimal locale both in Qt
// (QLocale::setDefault) and in the C library (LC_NUMERIC).
class CommaDecimalLocale
{
public:
    CommaDecimalLocale()
    {
        const char *previous = std::setlocale(LC_NUMERIC, nullptr);
        m_previousC = previous ? previous : "C";
        m_cActive = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaDecimalLocale()
    {
        std::setlocale(LC_NUMERIC, m_previousC.c_str());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // The C library's locale could be set (the test set-up installs it).
    bool cActive() const { return m_cActive; }

private:
    std::string m_previousC;
    bool m_cActive = false;
};

} // namespace sidefiles_test

#endif
