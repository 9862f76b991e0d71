// The view of a frame scene.  The mouse wheel asks for zoom steps; the main
// window answers them through setScale.  Holding the right button over the
// picture reads pixel values, so the context menu of a right click opens
// when the button is released without the pointer having moved (on every
// platform, as Windows does it), not when it is pressed.
#ifndef TESRAP_VIEWERS_BASEIMGVIEW_H
#define TESRAP_VIEWERS_BASEIMGVIEW_H

#include <QGraphicsView>

class BaseImgView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit BaseImgView(QGraphicsScene *scene);

    double currentScale() const;
    // Scales to s, keeping the translation; nothing (and no signal) when s
    // is within 0.001 of the current scale.
    void setScale(double s);

Q_SIGNALS:
    void scaleChanged(double scale);
    void zoomIn();
    void zoomOut();
    // The view was shown or took another size.
    void resized();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool rightClickPending_ = false;
    QPoint rightPressAt_;
};

#endif
