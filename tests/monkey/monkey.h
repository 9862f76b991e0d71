// A seeded monkey for the real window: random clicks, double clicks, keys,
// shortcuts, wheel turns, drags and typed text sent through Qt's own event
// functions to the visible, enabled widgets found by walking the widget
// tree, with every dialog of the dialog seam answered from the same seed.
//
// The same seed makes the same choices in the same states.  The last
// actions are kept in a journal that is printed, with the seed, when the
// run fails: a failed check, a crash or a sanitizer's report (through the
// handlers that install() sets), or an event loop that processed no event
// for the freeze limit (the watchdog then ends the process).
#ifndef TESRAP_TESTS_MONKEY_MONKEY_H
#define TESRAP_TESTS_MONKEY_MONKEY_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

class MainWindow;

class Monkey : public QObject
{
    Q_OBJECT
public:
    // folder: where the dialogs' answers point (the test's own folder);
    // project: the project file a dialog may open.
    Monkey(MainWindow &window, std::uint32_t seed, const QString &folder, const QString &project);
    ~Monkey() override;

    // Sends actions actions, then closes whatever menu or dialog is left
    // open; returns once the window is quiet again.
    void run(int actions);
    // Ends the run with Ctrl+Q instead, as a user quits, whatever still
    // runs (menus and dialogs left open are closed first); the run then
    // returns once the window has closed, or, when it is still open after
    // quitPassLimit passes of the event loop, with quitRefused() set.
    void setQuitAtEnd(bool quit) { quitAtEnd_ = quit; }
    bool quitRefused() const { return quitRefused_; }
    // Whether a command ran when Ctrl+Q came.
    bool busyAtQuit() const { return busyAtQuit_; }
    static constexpr int quitPassLimit = 300;  // of 10 ms each

    // The journal's last entries with the seed, one per line.
    static QString journalText();

    // The freeze limit: no event processed for this long ends the run.
    static constexpr int freezeLimitMs = 10000;

Q_SIGNALS:
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void step();
    void act();
    // The kinds of action.
    void click(QWidget *w, bool twice);
    void drag(QWidget *w);
    void wheel(QWidget *w);
    void key(QWidget *w);
    void shortcut();
    void type(QWidget *w);
    void changePage();

    QWidget *pickWidget();
    QPoint pointIn(QWidget *w);
    int below(int n);
    void note(const QString &action, const QWidget *w = nullptr, const QPoint &at = QPoint(-1, -1));

    MainWindow &window_;
    std::mt19937 random_;
    QString folder_;
    QString project_;
    int remaining_ = 0;
    int done_ = 0;
    bool finished_ = false;
    bool quitAtEnd_ = false;
    int quitPasses_ = -1;  // -1 until Ctrl+Q was sent
    bool quitRefused_ = false;
    bool busyAtQuit_ = false;

    std::atomic<std::int64_t> lastEventMs_{0};
    std::atomic<bool> watching_{false};
    std::thread watchdog_;
};

// Installs the handlers that print the seed and the journal when the
// process dies (a sanitizer's report, a crash signal).
void installMonkeyDeathReport(std::uint32_t seed);

#endif
