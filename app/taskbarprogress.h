#ifndef TESRAP_APP_TASKBARPROGRESS_H
#define TESRAP_APP_TASKBARPROGRESS_H

#include <QObject>

class QWindow;

// Progress on the desktop's task-bar button. Linux desktops have no common
// facility for it, so the indicator keeps its range, value and visibility
// (the commands set them; tests read them) and draws nothing.
class TaskbarProgress : public QObject
{
    Q_OBJECT
public:
    explicit TaskbarProgress(QObject *parent = nullptr) : QObject(parent) {}

    int minimum() const { return min_; }
    int maximum() const { return max_; }
    int value() const { return value_; }
    bool isVisible() const { return visible_; }

public Q_SLOTS:
    void setRange(int minimum, int maximum);
    void setMinimum(int minimum) { setRange(minimum, qMax(minimum, max_)); }
    void setMaximum(int maximum) { setRange(qMin(min_, maximum), maximum); }
    void setValue(int value);
    void setVisible(bool visible) { visible_ = visible; }
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    void reset() { value_ = min_; }

private:
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
    bool visible_ = false;
};

// The task-bar button of one window; owns its progress indicator.
class TaskbarButton : public QObject
{
    Q_OBJECT
public:
    explicit TaskbarButton(QObject *parent = nullptr);

    void setWindow(QWindow *window) { window_ = window; }
    QWindow *window() const { return window_; }
    TaskbarProgress *progress() const { return progress_; }

private:
    QWindow *window_ = nullptr;
    TaskbarProgress *progress_;
};

#endif
