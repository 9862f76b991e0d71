/*
 * Keeps one selection rectangle item and a list of presets, and fits the item to whichever preset
 * is chosen. A new scene rectangle becomes the item's limit and recentres the presets, while moves
 * of the item are passed on as a signal. The item holds the live position; a preset holds its size
 * and the place to show it next.
 */
#include "viewers/originalimgscene.h"

#include "viewers/selrectitem.h"

namespace {

bool fuzzySame(const QRectF &a, const QRectF &b)
{
    // qFuzzyCompare() does not work against zero, so both sides are shifted by one.
    return qFuzzyCompare(a.x() + 1.0, b.x() + 1.0) && qFuzzyCompare(a.y() + 1.0, b.y() + 1.0)
           && qFuzzyCompare(a.width() + 1.0, b.width() + 1.0) && qFuzzyCompare(a.height() + 1.0, b.height() + 1.0);
}

} // namespace

OriginalImgScene::OriginalImgScene(QWidget *parent) : BaseImgScene(parent)
{
    selectionIndex = 0;
    selRect = new SelRectItem();
    selRect->hide();
    selRect->setPenColor(Qt::yellow);
    addItem(selRect);
    connect(this, &QGraphicsScene::sceneRectChanged, this, &OriginalImgScene::updateSelRectBoundingBox);
    connect(selRect, &SelRectItem::positionChanged, this, &OriginalImgScene::reemitSelRectPosChanged);
}

void OriginalImgScene::updateViewScale(double scale)
{
    selRect->setPenWidth(static_cast<float>(1.0 / scale));
}

void OriginalImgScene::updateSelRectBoundingBox(QRectF rect)
{
    if (fuzzySame(rect, selRect->limitRect()))
        return;
    selRect->setLimitRect(rect);
    centerSelectionRects();
}

void OriginalImgScene::reemitSelRectPosChanged(QRectF rectSel)
{
    emit selRectPosChanged(rectSel);
}

void OriginalImgScene::addSelectionRect(int w, int h)
{
    // The first preset appended has index 0 and is never shown, as that index means no selection.
    selectionRects.append(QRectF(-w / 2.0, -h / 2.0, w, h));
}

void OriginalImgScene::centerSelectionRects()
{
    const QPointF c = sceneRect().center();
    for (QRectF &r : selectionRects)
        r = QRectF(c.x() - r.width() / 2, c.y() - r.height() / 2, r.width(), r.height());
}

void OriginalImgScene::setSelectionRectIndex(int i)
{
    const int n = selectionRects.size();
    // Saves the old preset's place before the item is reused: for a 200 by 100 preset with the
    // item at (600, 500), the stored corner is (500, 450).
    if (selectionIndex >= 1 && selectionIndex < n) {
        QRectF &left = selectionRects[selectionIndex];
        const QPointF p = selRect->scenePos();
        left.moveTo(p.x() - left.width() / 2, p.y() - left.height() / 2);
    }
    if (i >= 1 && i < n) {
        const QRectF preset = selectionRects[i];
        const QSize shown = currentImageSize();
        if (shown.width() >= preset.width() && shown.height() >= preset.height()) {
            const int w = static_cast<int>(preset.width());
            const int h = static_cast<int>(preset.height());
            // The size goes first, because the limit applied during setPos() depends on it.
            selRect->setSize(w, h);
            selRect->setPos(preset.x() + preset.width() / 2, preset.y() + preset.height() / 2);
            selRect->show();
            selectionIndex = i;
        } else {
            selectionIndex = 0;
            selRect->hide();
        }
        return;
    }
    selectionIndex = 0;
    selRect->setSize(0, 0);
    selRect->hide();
}

QRectF OriginalImgScene::currentSelectionRect() const
{
    // Preset 0 stands for no selection.
    if (selectionIndex <= 0 || selectionIndex >= selectionRects.size())
        return QRectF(0, 0, 0, 0);
    const QRectF &preset = selectionRects[selectionIndex];
    const QPointF p = selRect->scenePos();
    return QRectF(p.x() - preset.width() / 2, p.y() - preset.height() / 2, preset.width(), preset.height());
}
