#include "viewers/baseimgview.h"

#include <QWheelEvent>
#include <cmath>

BaseImgView::BaseImgView(QGraphicsScene *scene) : QGraphicsView(scene)
{
    // The scene hears of every move over the picture, not only drags.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

double BaseImgView::currentScale() const
{
    return transform().m11();
}

void BaseImgView::setScale(double s)
{
    if (std::fabs(s - currentScale()) <= 0.001)
        return;
    const QTransform old = transform();
    resetTransform();
    translate(old.dx(), old.dy());
    scale(s, s);
    emit scaleChanged(s);
}

void BaseImgView::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta > 0)
        emit zoomIn();
    else
        emit zoomOut();
    event->accept();
}
