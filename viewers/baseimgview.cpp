/*
 * Turns wheel, resize and show events into signals and keeps the scale in the view's transform,
 * which only setScale changes here. A wheel step just emits zoomIn or zoomOut; the scale stays
 * until a receiver calls setScale. A right click runs through four handlers: viewportEvent
 * swallows the menu event of the mouse, the press stores its position, a move cancels the click,
 * and the release opens the menu.
 */
#include "viewers/baseimgview.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QShowEvent>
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
    // Translating before scaling carries the offsets over unmultiplied: with s = 2 a dx of 10
    // stays 10, while the reverse order would make it 20.
    translate(old.dx(), old.dy());
    scale(s, s);
    emit scaleChanged(s);
}

void BaseImgView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    emit resized();
}

void BaseImgView::showEvent(QShowEvent *event)
{
    QGraphicsView::showEvent(event);
    emit resized();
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

bool BaseImgView::viewportEvent(QEvent *event)
{
    // A menu asked for by the mouse waits for the release of the button.
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return true;
    }
    return QGraphicsView::viewportEvent(event);
}

void BaseImgView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        rightClickPending_ = true;
        rightPressAt_ = event->pos();
    }
    QGraphicsView::mousePressEvent(event);
}

void BaseImgView::mouseMoveEvent(QMouseEvent *event)
{
    // One move off the press point cancels the click for good; coming back to that point does not
    // restore it.
    if (rightClickPending_ && event->pos() != rightPressAt_)
        rightClickPending_ = false;
    QGraphicsView::mouseMoveEvent(event);
}

void BaseImgView::mouseReleaseEvent(QMouseEvent *event)
{
    QGraphicsView::mouseReleaseEvent(event);
    if (event->button() != Qt::RightButton)
        return;
    const bool click = rightClickPending_ && event->pos() == rightPressAt_;
    rightClickPending_ = false;
    if (click && contextMenuPolicy() == Qt::ActionsContextMenu && !actions().isEmpty())
        QMenu::exec(actions(), event->globalPos(), nullptr, this);
}
