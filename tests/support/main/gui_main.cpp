// Test entry for the widget tests: one application object as in the program, the settings store and
// the cache folder in a temporary folder, the Qt locale pinned and the C number locale as at
// program start.
#include <gtest/gtest.h>

#include "app/application.h"
#include "image/fft2dplan.h"
#include "support/main/sanitizeroptions.h"

#include <QApplication>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test process gets an X server of its own where Xvfb is installed:
// processes that ctest runs side by side then share no clipboard, focus or
// window stacking. TESRAP_TEST_DISPLAY=shared keeps the display given.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        if (qgetenv("TESRAP_TEST_DISPLAY") == "shared")
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const pid_t testProcess = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // The server ends with the test process, whatever ends it (a
            // sanitizer's report, a signal, a timeout of ctest): the kernel
            // sends SIGTERM when its parent dies, also if that happened
            // before this line.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != testProcess)
                _exit(0);
            // Nor does it hold the test's output open for ctest.
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                if (null > STDERR_FILENO)
                    close(null);
            }
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            return;
        }
        qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));
    }
    ~PrivateDisplay() { stop(); }

private:
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
};

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the test programs never unload a shared object:
// the graphics driver that the 3D views load is otherwise gone when the
// leak check runs at exit, and its leaks could not be told by library from
// leaks of this program's code (see tests/lsan.supp).
extern "C" __attribute__((visibility("default"))) int dlclose(void *)
{
    return 0;
}

namespace {

int threadsOfThisProcess()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    int threads = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Threads: %d", &threads) == 1)
            break;
    std::fclose(status);
    return threads;
}

// The leak check at exit stops every thread and reads its stack and its
// thread-local storage. Qt ends the thread of its D-Bus connection in an
// exit handler of its own and waits only until that thread says it is
// done, not until it is gone. Registered before Qt registers anything, this
// handler runs after Qt's and before the leak check, and waits up to two
// seconds for the main thread to be the only one left, so that the check
// meets no thread on its way out. (The tracer's crash at a widget test's
// exit, "Tracer caught signal 11", came from the runtime's reading of the
// dynamic thread-local blocks: see sanitizeroptions.h.)
void waitForTheOtherThreadsToEnd()
{
    for (int waited = 0; waited < 2000 && threadsOfThisProcess() > 1; ++waited)
        usleep(1000);
}

} // namespace
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

#if defined(__SANITIZE_ADDRESS__)
    std::atexit(waitForTheOtherThreadsToEnd);
#endif
    PrivateDisplay display;
    QTemporaryDir settingsDir;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
    qputenv("XDG_CACHE_HOME", settingsDir.path().toUtf8());
    qputenv("HOME", settingsDir.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    Q_INIT_RESOURCE(tesrap);
    Application app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    setFftMeasuringProgram(TESRAP_FFTMEASURE_PROGRAM);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
