#ifndef TESRAP_VIEWERS_DRAWINGPAUSED_H
#define TESRAP_VIEWERS_DRAWINGPAUSED_H

#include <QPointer>
#include <QWidget>

// Holds back the drawing of a widget while a command changes it step by
// step and pumps events in between: what the command changes is drawn once,
// when the pause ends (at the end of the scope, or at resume()). A widget
// whose drawing was already held back stays so.
class DrawingPaused
{
public:
    explicit DrawingPaused(QWidget *widget) : widget_(widget), resume_(widget && widget->updatesEnabled())
    {
        if (resume_)
            widget->setUpdatesEnabled(false);
    }
    ~DrawingPaused() { resume(); }
    DrawingPaused(const DrawingPaused &) = delete;
    DrawingPaused &operator=(const DrawingPaused &) = delete;

    void resume()
    {
        if (resume_ && widget_)
            widget_->setUpdatesEnabled(true);
        resume_ = false;
    }

private:
    QPointer<QWidget> widget_;
    bool resume_;
};

#endif
