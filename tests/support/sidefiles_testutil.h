// Helpers of the side-file and frame-loading tests: files in a temporary
// folder and a comma-decimal locale (the log's lines: gui/sidefilelog.h).
#ifndef TESRAP_TESTS_SUPPORT_SIDEFILES_TESTUTIL_H
#define TESRAP_TESTS_SUPPORT_SIDEFILES_TESTUTIL_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QString>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A FIFO at path, for readers that must never open one. Should a reader
// wait in it after all (for a writer, for ever), a writer opens it after
// a few seconds and closes it at once, so that the reader goes on and the
// test fails instead of hanging; released() tells whether that happened.
class FifoAt
{
public:
    explicit FifoAt(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        m_watch = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            auto next = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!m_cv.wait_until(lock, next, [this] { return m_done; })) {
                // (without a reader waiting, the open fails: ENXIO)
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_released = true;
                    ::close(fd);
                }
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            }
        });
    }
    ~FifoAt() { released(); }
    FifoAt(const FifoAt &) = delete;
    FifoAt &operator=(const FifoAt &) = delete;

    bool made() const { return m_made; }
    // Ends the watch; whether a reader had to be released.
    bool released()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_watch.joinable())
            m_watch.join();
        return m_released;
    }

private:
    QByteArray m_path;
    bool m_made = false;
    bool m_released = false;
    bool m_done = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_watch;
};

} // namespace sidefiles_test

#endif
