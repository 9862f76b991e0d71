// Helpers shared by the image-file tests: raw file bytes, an independent
// reader run through the system's Python, and a file-size limit that makes
// writes come up short.
#ifndef TESRAP_TESTS_FORMATS_TESTUTIL_H
#define TESRAP_TESTS_FORMATS_TESTUTIL_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace formats_test {

inline std::vector<unsigned char> readFile(const std::string &path)
{
    std::vector<unsigned char> bytes;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

inline bool writeFile(const std::string &path, const void *data, std::size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    return writeFile(path, bytes.data(), bytes.size());
}

inline bool fileExists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct PythonRun
{
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a script with the system's Python (the one that has mrcfile, fabio
// and numpy).  A test that needs it fails when it cannot run: the test
// set-up installs those packages.
inline PythonRun runPython(const QString &script, const QStringList &args)
{
    PythonRun run;
    QProcess p;
    p.start(QStringLiteral(TESRAP_PYTHON), QStringList{QStringLiteral("-c"), script} + args);
    run.started = p.waitForStarted(30000);
    if (!run.started)
        return run;
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// True when the system's Python runs but has no module of that name, so a
// test of an independent reader can skip with a message instead of failing.
inline bool pythonModuleMissing(const char *module)
{
    const PythonRun run = runPython(QStringLiteral("import %1").arg(QLatin1String(module)), {});
    return run.started && run.exitCode != 0 && run.err.contains("ModuleNotFoundError");
}

#define EXPECT_PYTHON_OK(run)                                                                  \
    do {                                                                                       \
        ASSERT_TRUE((run).started) << "cannot start " TESRAP_PYTHON;                          \
        ASSERT_EQ((run).exitCode, 0) << (run).err.constData() << (run).out.constData();       \
    } while (0)

// While it lives, files may grow to at most `bytes` bytes: a write beyond
// that fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        if (m_ok) {
            struct rlimit limit = m_old;
            limit.rlim_cur = bytes;
            m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
    }
    ~FileSizeLimit()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_ok; }

private:
    struct rlimit m_old {};
    bool m_ok = false;
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace formats_test

#endif // TESRAP_TESTS_FORMATS_TESTUTIL_H
