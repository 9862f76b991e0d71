/*
 * Drives the main window with a seeded stream of random input and keeps the last actions in a ring
 * for a report at death. run() spins a local event loop in which step() reschedules itself by
 * timer; act() draws a kind of action and a target among liveWidgets(), and the action is noted
 * before its events are sent, so a crash finds it in the journal. Journal, count and seed are
 * globals shared by the handlers, the watchdog thread and the Monkey, so use one Monkey at a time.
 * Adding, dropping or reordering a below() call changes what a seed does from there on.
 */
#include "monkey.h"

#include "viewers/dialogs.h"
#include "app/mainwindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QGLWidget>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QOpenGLWidget>
#include <QShortcut>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBox>
#include <QWheelEvent>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
// GCC announces AddressSanitizer by a macro, Clang through __has_feature. That test sits in an #if
// of its own below, since a preprocessor without __has_feature could not parse it in the same
// condition.
#define TESRAP_MONKEY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define TESRAP_MONKEY_SANITIZED 1
#endif
#endif

namespace {

// ------------------------------------------------------------ journal
// Fixed storage written as the actions happen, so that a dying process can
// print it with write() alone.
constexpr int journalSize = 40;
constexpr int entrySize = 240;
char journal[journalSize][entrySize];
// Counts every entry since the Monkey was made, not just those kept; the slot of entry n is n %
// journalSize.
std::atomic<int> journalCount{0};
std::uint32_t journalSeed = 0;

void writeAll(const char *text)
{
    // write() may take only part of the text, so the loop goes on from where it stopped; on an
    // error it gives up, as there is nowhere left to report to.
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= std::size_t(n);
    }
}

// Signal-safe: fixed buffers and write().
void printJournal(const char *why)
{
    char head[160];
    std::snprintf(head, sizeof head, "\nMonkey: %s\nMonkey: seed %u (TESRAP_MONKEY_SEED=%u repeats it); last actions:\n",
                  why, unsigned(journalSeed), unsigned(journalSeed));
    writeAll(head);
    const int count = journalCount.load();
    // Once the ring has wrapped, only the last journalSize entries exist: with a count of 45 the
    // loop runs from 5 to 44, that is slots 5 to 39 and then 0 to 4, oldest first.
    const int first = count > journalSize ? count - journalSize : 0;
    for (int i = first; i < count; ++i) {
        writeAll("  ");
        writeAll(journal[i % journalSize]);
        writeAll("\n");
    }
}

#if defined(TESRAP_MONKEY_SANITIZED)
void onSanitizerDeath()
{
    printJournal("a sanitizer ended the run");
}
#endif

void onSignal(int signal)
{
    printJournal(signal == SIGABRT ? "the process aborted" : "the process crashed");
    // With the default action back in place, raising the signal again ends the process by that
    // same signal, so whoever started it sees a crash and not an ordinary exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::int64_t nowMs()
{
    // The steady clock does not jump when the system time is set, so the watchdog cannot take such
    // a change for a freeze.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives class name, object name and button text or window title, as in QPushButton#apply "Apply";
// parts that are empty are left out, and a null widget gives an empty string.
QString describe(const QWidget *w)
{
    if (!w)
        return QString();
    QString text = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        text += QLatin1Char('#') + w->objectName();
    if (const auto *b = qobject_cast<const QAbstractButton *>(w)) {
        if (!b->text().isEmpty())
            text += QStringLiteral(" \"%1\"").arg(b->text());
    } else if (w->isWindow() && !w->windowTitle().isEmpty()) {
        text += QStringLiteral(" \"%1\"").arg(w->windowTitle());
    }
    return text;
}

// Combo boxes count only while editable: a fixed list has no text to type into.
bool isInput(const QWidget *w)
{
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    const auto *combo = qobject_cast<const QComboBox *>(w);
    return combo && combo->isEditable();
}

bool isInteractive(const QWidget *w)
{
    // The last condition takes in the viewport of any scroll area, because lists, tables and
    // graphics views get their mouse events there and not on the area itself.
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
           || qobject_cast<const QComboBox *>(w) || qobject_cast<const QLineEdit *>(w)
           || qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QTabBar *>(w)
           || qobject_cast<const QMenuBar *>(w) || qobject_cast<const QMenu *>(w)
           || qobject_cast<const QGLWidget *>(w) || qobject_cast<const QOpenGLWidget *>(w)
           || (w->parentWidget() && qobject_cast<const QAbstractScrollArea *>(w->parentWidget())
               && static_cast<const QAbstractScrollArea *>(w->parentWidget())->viewport() == w);
}

// A widget of the frame view or a 3D view: drags and wheels go there most.
bool isView(const QWidget *w)
{
    if (qobject_cast<const QGLWidget *>(w) || qobject_cast<const QOpenGLWidget *>(w))
        return true;
    const auto *view = w->parentWidget() ? qobject_cast<const QGraphicsView *>(w->parentWidget()) : nullptr;
    return view && view->viewport() == w;
}

bool usable(const QWidget *w)
{
    return w->isVisible() && w->isEnabled() && w->width() > 0 && w->height() > 0;
}

// The widgets that can be acted on now, in the order of the widget tree:
// those of the open menu, else of the modal dialog, else of the window (its
// docks too, also when they float).  Tool tips, which come and go with the
// clock, are never among them, nor is the set of top-level windows, whose
// order is not fixed: the same seed then makes the same choices.
QList<QWidget *> liveWidgets(QWidget *window)
{
    // An open menu, and after it a modal dialog, keeps input from the windows beneath it, so the
    // search starts at the innermost one that a user could reach.
    QWidget *root = QApplication::activePopupWidget();
    if (!root)
        root = QApplication::activeModalWidget();
    if (!root)
        root = window;
    QList<QWidget *> out;
    if (!usable(root))
        return out;
    // The root is a candidate too, as findChildren() returns only what lies below it.
    out << root;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (usable(w) && w->windowType() != Qt::ToolTip)
            out << w;
    return out;
}

// Plain numbers stand beside values at the edges of parsing: 1e300 fits a double but overflows a
// float, "1,5" has a decimal comma, "%1" is a placeholder to QString::arg(), and the last one is a
// two-byte UTF-8 letter.
const char *const typedTexts[] = {"0",     "1",   "-1",      "12.5", "1e300",  "-1e300", "nan", "inf", "99999999",
                                  "0.0001", "abc", "<b>x</b>", "1,5",  "  7 ",  "-0",     "3.",  "%1",  "\xc3\xa5"};

const Qt::Key keys[] = {Qt::Key_Tab,      Qt::Key_Backtab,  Qt::Key_Return, Qt::Key_Escape, Qt::Key_Up,
                        Qt::Key_Down,     Qt::Key_Left,     Qt::Key_Right,  Qt::Key_PageUp, Qt::Key_PageDown,
                        Qt::Key_Home,     Qt::Key_End,      Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Space,
                        Qt::Key_0,        Qt::Key_5,        Qt::Key_A,      Qt::Key_Plus,   Qt::Key_Minus,
                        Qt::Key_F1,       Qt::Key_F5};

} // namespace

#if defined(TESRAP_MONKEY_SANITIZED)
// Each sanitizer runtime loaded (AddressSanitizer's and UBSan's are
// libraries of their own) gets the callback: either may end the run.
int setDeathCallbackIn(struct dl_phdr_info *info, size_t, void *)
{
    const char *name = info->dlpi_name;
    // Returning 0 makes dl_iterate_phdr() go on to the next library; any other value would end the
    // walk before a second runtime is found.
    if (!name || (!std::strstr(name, "libasan") && !std::strstr(name, "libubsan")))
        return 0;
    // RTLD_NOLOAD gives a handle only to a library that is already in the process, so the lookup
    // never brings in a runtime by itself.
    if (void *library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
        using Set = void (*)(void (*)());
        if (auto set = reinterpret_cast<Set>(dlsym(library, "__sanitizer_set_death_callback")))
            set(onSanitizerDeath);
    }
    return 0;
}
#endif

void installMonkeyDeathReport(std::uint32_t seed)
{
    // Set here as well as in the constructor, so that a crash before the Monkey exists still names
    // the seed.
    journalSeed = seed;
#if defined(TESRAP_MONKEY_SANITIZED)
    __sanitizer_set_death_callback(onSanitizerDeath);
    dl_iterate_phdr(setDeathCallbackIn, nullptr);
#else
    // Without a sanitizer nobody else reports these signals. In a sanitized build they are left
    // alone, so the runtime can print its own report and then call onSanitizerDeath().
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(s, onSignal);
#endif
    // The sanitizers leave an abort to the default action.
    std::signal(SIGABRT, onSignal);
}

QString Monkey::journalText()
{
    QString text = QStringLiteral("seed %1; last actions:\n").arg(journalSeed);
    const int count = journalCount.load();
    for (int i = count > journalSize ? count - journalSize : 0; i < count; ++i)
        text += QStringLiteral("  ") + QString::fromUtf8(journal[i % journalSize]) + QLatin1Char('\n');
    return text;
}

Monkey::Monkey(MainWindow &window, std::uint32_t seed, const QString &folder, const QString &project)
    : window_(window), random_(seed), folder_(folder), project_(project)
{
    // The journal outlives a Monkey, so each new one starts it afresh; entries of an earlier one
    // are no longer printed.
    journalSeed = seed;
    journalCount = 0;
    lastEventMs_ = nowMs();
    // A filter on the application object sees the events of every object in the main thread, which
    // is what lets eventFilter() serve as a heartbeat.
    qApp->installEventFilter(this);

    // Every dialog of the seam gets an answer drawn from the same seed:
    // cancel, or a file or folder inside the test's own folder.
    Dialogs::setAnswerer([this](const Dialogs::Request &r) {
        Dialogs::Answer answer;
        // Drawn for every request, whatever its kind. For opening a file, 1 gives the real
        // project, 2 a path named as missing, and 0 and 3 leave the list empty, so half of those
        // dialogs are cancelled.
        const int pick = below(4);
        switch (r.kind) {
        case Dialogs::Request::OpenFile:
        case Dialogs::Request::OpenFiles:
            if (pick == 1)
                answer.files << project_;
            else if (pick == 2)
                answer.files << folder_ + QStringLiteral("/missing.file");
            break;
        case Dialogs::Request::SaveFile:
            // Only three names are in use, so a longer run comes back to the same path and saves
            // over its own files.
            if (pick != 0)
                answer.files << folder_ + QStringLiteral("/saved_%1.out").arg(below(3));
            break;
        case Dialogs::Request::ExistingDirectory:
            if (pick != 0)
                answer.files << folder_;
            break;
        case Dialogs::Request::Colour:
            answer.colour = pick == 0 ? QColor() : QColor::fromHsv(below(360), 200, 200);
            break;
        default: {
            const QMessageBox::StandardButton buttons[] = {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes,
                                                           QMessageBox::No};
            answer.button = buttons[pick];
            break;
        }
        }
        note(QStringLiteral("dialog %1 \"%2\" answered %3")
                 .arg(int(r.kind))
                 .arg(r.title)
                 .arg(answer.files.isEmpty() ? QString::number(int(answer.button)) : answer.files.join(QLatin1Char(','))));
        return answer;
    });

    // Must be true before the thread starts, or its loop could end at once. The watch lasts from
    // here to the destructor and not just during run(), so the main thread has to process events
    // in between too.
    watching_ = true;
    watchdog_ = std::thread([this] {
        while (watching_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // watching_ is read again after the sleep, so a Monkey being destroyed is not taken
            // for frozen. With a look every 200 ms, a freeze is noticed up to about 0.2 s after
            // the limit.
            if (watching_ && nowMs() - lastEventMs_.load() > freezeLimitMs) {
                printJournal("the event loop processed no event for 10 s");
                // _Exit() runs no destructors or exit handlers, which could wait for the very
                // thread that is stuck.
                std::_Exit(3);
            }
        }
    });
}

Monkey::~Monkey()
{
    // The thread is stopped first, which takes up to one sleep of 200 ms. The filter and the
    // answerer both point to this object and have to go before it does.
    watching_ = false;
    if (watchdog_.joinable())
        watchdog_.join();
    qApp->removeEventFilter(this);
    Dialogs::setAnswerer({});
}

bool Monkey::eventFilter(QObject *, QEvent *)
{
    lastEventMs_.store(nowMs(), std::memory_order_relaxed);
    // False lets the event go on to its receiver: the filter only takes the time.
    return false;
}

int Monkey::below(int n)
{
    // With n of 1 or less the result is 0 and no random number is used up. An empty list gives 0
    // as well, so callers must check for one before they index.
    return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(random_);
}

void Monkey::note(const QString &action, const QWidget *w, const QPoint &at)
{
    QString text = QStringLiteral("#%1 %2").arg(done_).arg(action);
    if (w)
        text += QLatin1Char(' ') + describe(w);
    if (at.x() >= 0)
        text += QStringLiteral(" at (%1, %2)").arg(at.x()).arg(at.y());
    // Cut to 239 bytes, which leaves room for the terminating zero that printJournal() relies on.
    const QByteArray bytes = text.toUtf8().left(entrySize - 1);
    const int i = journalCount.load() % journalSize;
    std::memcpy(journal[i], bytes.constData(), std::size_t(bytes.size()));
    journal[i][bytes.size()] = '\0';
    // Counted only after the text is in place, so a report does not take in a slot that has yet to
    // be filled.
    ++journalCount;
}

void Monkey::run(int actions)
{
    remaining_ = actions;
    done_ = 0;
    finished_ = false;
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    // A random action may close the window, and Qt would then quit the application in the middle
    // of the run; step() shows the window again instead. The caller's setting is restored at the
    // end.
    QApplication::setQuitOnLastWindowClosed(false);
    QEventLoop loop;
    connect(this, &Monkey::finished, &loop, &QEventLoop::quit);
    // Fires only once loop.exec() is running, so finished() cannot be emitted before there is a
    // loop to quit.
    QTimer::singleShot(0, this, &Monkey::step);
    loop.exec();
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}

void Monkey::step()
{
    // A timer may still be due after the run has ended, for instance one started inside a dialog's
    // own event loop.
    if (finished_)
        return;
    if (remaining_ > 0) {
        --remaining_;
        ++done_;
        // The next step is due even while this one opens a menu or a
        // dialog and runs its event loop.
        QTimer::singleShot(1, this, &Monkey::step);
        // A hidden window has no usable widgets, so without this every later action would find
        // nothing to act on.
        if (!window_.isVisible()) {
            note(QStringLiteral("show the window again"));
            window_.show();
        }
        act();
        return;
    }
    // Done: close what is open, wait for the running command, then stop.
    if (QWidget *popup = QApplication::activePopupWidget()) {
        // One thing is closed on each pass and the next pass looks again, so menus and nested
        // dialogs go from the innermost outwards.
        note(QStringLiteral("close menu"), popup);
        popup->close();
    } else if (QWidget *modal = QApplication::activeModalWidget()) {
        note(QStringLiteral("close dialog"), modal);
        modal->close();
    } else if (quitAtEnd_ && quitPasses_ < 0) {
        // Read before the key is sent, since quitting may itself stop the command.
        busyAtQuit_ = window_.isBusy();
        note(QStringLiteral("Ctrl+Q%1 to").arg(busyAtQuit_ ? QStringLiteral(" while a command runs") : QString()),
             &window_);
        // Leaving -1 marks the key as sent: later passes count up from here and do not press
        // Ctrl+Q again.
        quitPasses_ = 0;
        // (pressed in the window, made the active one as a user's click
        // makes it)
        window_.raise();
        window_.activateWindow();
        QApplication::setActiveWindow(&window_);
        // The focus may be in another window, such as a floating dock; the key then goes to the
        // main window itself.
        QWidget *target = QApplication::focusWidget();
        if (!target || target->window() != &window_)
            target = &window_;
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    } else if (quitAtEnd_ && !window_.isVisible()) {
        finished_ = true;
        emit finished();
        return;
    } else if (quitAtEnd_ && ++quitPasses_ > quitPassLimit) {
        // The passes after Ctrl+Q count 1 to 300 at 10 ms each, so the window gets about 3 s
        // before the 301st gives up. Passes spent on closing a menu or dialog are not counted.
        note(QStringLiteral("the window is still open after Ctrl+Q"), &window_);
        quitRefused_ = true;
        finished_ = true;
        emit finished();
        return;
    } else if (!quitAtEnd_ && !window_.isBusy()) {
        // Without a quit the run ends only when the window is idle, and there is no limit on the
        // passes: a long command is waited for.
        finished_ = true;
        emit finished();
        return;
    }
    QTimer::singleShot(10, this, &Monkey::step);
}

void Monkey::act()
{
    // An open menu or dialog is left now and then.
    QWidget *popup = QApplication::activePopupWidget();
    QWidget *modal = QApplication::activeModalWidget();
    // The draw is made only while something is open. One action in four then presses Escape, so
    // the run does not stay in one menu or dialog for good.
    if ((popup || modal) && below(4) == 0) {
        QWidget *target = popup ? popup : modal;
        note(QStringLiteral("Escape to"), target);
        QTest::keyClick(target, Qt::Key_Escape);
        return;
    }
    // The limits below are running totals in percent: 30 click, 7 double click, 13 drag, 8 wheel,
    // 12 key, 6 shortcut, 14 type and 10 change a page.
    const int kind = below(100);
    QWidget *w = pickWidget();
    if (!w)
        return;
    if (kind < 30)
        click(w, false);
    else if (kind < 37)
        click(w, true);
    else if (kind < 50)
        drag(w);
    else if (kind < 58)
        wheel(w);
    else if (kind < 70)
        key(w);
    else if (kind < 76)
        shortcut();
    else if (kind < 90)
        type(w);
    else
        changePage();
}

QWidget *Monkey::pickWidget()
{
    const QList<QWidget *> all = liveWidgets(&window_);
    if (all.isEmpty())
        return nullptr;
    QList<QWidget *> interactive;
    for (QWidget *w : all)
        if (isInteractive(w))
            interactive << w;
    // The other 15 in 100 draw from the whole list, so labels, frames and the root get input now
    // and then.
    if (!interactive.isEmpty() && below(100) < 85)
        return interactive.at(below(interactive.size()));
    return all.at(below(all.size()));
}

QPoint Monkey::pointIn(QWidget *w)
{
    return QPoint(below(w->width()), below(w->height()));
}

void Monkey::click(QWidget *w, bool twice)
{
    const QPoint at = pointIn(w);
    const int b = below(10);
    // Of ten draws, 0 to 7 give the left button, 8 the right and 9 the middle one.
    const Qt::MouseButton button = b < 8 ? Qt::LeftButton : (b == 8 ? Qt::RightButton : Qt::MiddleButton);
    const Qt::KeyboardModifiers modifiers = below(8) == 0 ? Qt::ControlModifier : (below(8) == 0 ? Qt::ShiftModifier : Qt::NoModifier);
    if (button == Qt::RightButton && below(2) == 0) {
        // the context menu that a right click on the screen asks for
        note(QStringLiteral("context menu"), w, at);
        // QTest's right click sends only press and release; the context menu event normally comes
        // from the window system, so it is made by hand here.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at), modifiers);
        QApplication::sendEvent(w, &event);
        return;
    }
    note(QString::fromLatin1(twice ? "double click %1" : "click %1").arg(int(button)), w, at);
    QPointer<QWidget> guard(w);
    if (twice)
        QTest::mouseDClick(w, button, modifiers, at);
    else
        QTest::mouseClick(w, button, modifiers, at);
}

void Monkey::drag(QWidget *w)
{
    // Most drags go to the frame view and the 3D views.
    if (below(10) < 7) {
        QList<QWidget *> views;
        for (QWidget *v : liveWidgets(&window_))
            if (isView(v))
                views << v;
        if (!views.isEmpty())
            w = views.at(below(views.size()));
    }
    const Qt::MouseButton button = below(4) == 0 ? Qt::RightButton : Qt::LeftButton;
    const Qt::KeyboardModifiers modifiers = below(4) == 0 ? Qt::ShiftModifier : Qt::NoModifier;
    QPoint at = pointIn(w);
    note(QStringLiteral("drag %1").arg(int(button)), w, at);
    // Any of these events may delete the widget, for instance by closing its dialog. The QPointer
    // then turns null, and w must not be touched again.
    QPointer<QWidget> guard(w);
    QTest::mousePress(w, button, modifiers, at);
    const int moves = 2 + below(5);
    for (int i = 0; i < moves && guard && guard->isVisible(); ++i) {
        at = pointIn(w);
        // A move has no button of its own, hence NoButton, while the held one goes into the
        // buttons state, by which widgets tell a drag from a hover.
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, button, modifiers);
        QApplication::sendEvent(w, &move);
    }
    // A widget that was merely hidden still gets its release, so it is not left with a button held
    // down.
    if (guard)
        QTest::mouseRelease(w, button, modifiers, at);
}

void Monkey::wheel(QWidget *w)
{
    const QPoint at = pointIn(w);
    // One to three notches either way, without 0. Qt counts 120 to a notch, so -2 steps make an
    // angle delta of -240.
    const int steps = (below(2) == 0 ? -1 : 1) * (1 + below(3));
    const Qt::KeyboardModifiers modifiers = below(4) == 0 ? Qt::ControlModifier : Qt::NoModifier;
    note(QStringLiteral("wheel %1").arg(steps), w, at);
    QWheelEvent event(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

void Monkey::key(QWidget *w)
{
    QWidget *target = QApplication::focusWidget();
    // Keys go mostly to the focus, as a user's do; one draw in three takes the picked widget
    // instead, which reaches widgets that seldom get the focus.
    if (!target || !usable(target) || below(3) == 0)
        target = w;
    const Qt::Key k = keys[below(int(sizeof keys / sizeof keys[0]))];
    const int m = below(10);
    const Qt::KeyboardModifiers modifiers =
        m == 0 ? Qt::ControlModifier : (m == 1 ? Qt::ShiftModifier : (m == 2 ? Qt::AltModifier : Qt::NoModifier));
    note(QStringLiteral("key %1 modifiers %2").arg(int(k), 0, 16).arg(int(modifiers), 0, 16), target);
    QTest::keyClick(target, k, modifiers);
}

void Monkey::shortcut()
{
    QList<QKeySequence> sequences;
    // Gathered anew each time, because actions become enabled and disabled as the window's state
    // changes.
    for (QAction *a : window_.findChildren<QAction *>())
        if (a->isEnabled() && !a->shortcut().isEmpty())
            sequences << a->shortcut();
    for (QShortcut *s : window_.findChildren<QShortcut *>())
        if (s->isEnabled() && !s->key().isEmpty())
            sequences << s->key();
    if (sequences.isEmpty())
        return;
    const QKeySequence sequence = sequences.at(below(sequences.size()));
    QWidget *target = QApplication::focusWidget();
    if (!target || !usable(target))
        target = &window_;
    note(QStringLiteral("shortcut %1 to").arg(sequence.toString()), target);
    QTest::keySequence(target, sequence);
}

void Monkey::type(QWidget *w)
{
    QWidget *target = QApplication::focusWidget();
    if (!target || !usable(target) || !isInput(target) || below(3) == 0) {
        QList<QWidget *> inputs;
        for (QWidget *i : liveWidgets(&window_))
            if (isInput(i))
                inputs << i;
        target = inputs.isEmpty() ? w : inputs.at(below(inputs.size()));
        // The click gives the field the focus, as a user would before typing.
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, pointIn(target));
    }
    const char *text = typedTexts[below(int(sizeof typedTexts / sizeof typedTexts[0]))];
    const bool select = below(2) == 0;
    const int end = below(3);
    note(QStringLiteral("type \"%1\"%2%3 into").arg(QString::fromUtf8(text), select ? " over all" : "",
                                                  end == 0 ? " + Return" : (end == 1 ? " + Tab" : "")),
         target);
    // Selecting, typing and the click before them can each set off a handler that removes the
    // field, so it is checked again before every further key.
    QPointer<QWidget> guard(target);
    if (select)
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    if (guard)
        QTest::keyClicks(target, QString::fromUtf8(text));
    if (guard && end == 0)
        QTest::keyClick(target, Qt::Key_Return);
    else if (guard && end == 1)
        QTest::keyClick(target, Qt::Key_Tab);
}

void Monkey::changePage()
{
    QList<QTabBar *> bars;
    QList<QAbstractButton *> pageButtons;
    for (QWidget *w : liveWidgets(&window_)) {
        if (auto *bar = qobject_cast<QTabBar *>(w))
            bars << bar;
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            if (qobject_cast<QToolBox *>(b->parentWidget()))
                pageButtons << b;
    }
    // With both kinds present a coin decides; with one kind only, that one is taken without a
    // draw.
    if (!pageButtons.isEmpty() && (bars.isEmpty() || below(2) == 0)) {
        QAbstractButton *b = pageButtons.at(below(pageButtons.size()));
        note(QStringLiteral("tool-box page"), b);
        QTest::mouseClick(b, Qt::LeftButton);
        return;
    }
    if (bars.isEmpty())
        return;
    QTabBar *bar = bars.at(below(bars.size()));
    // An empty bar has no tab to hit, and below(0) would still answer 0.
    if (bar->count() == 0)
        return;
    const int index = below(bar->count());
    const QPoint at = bar->tabRect(index).center();
    note(QStringLiteral("tab %1 of").arg(index), bar, at);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, at);
}
