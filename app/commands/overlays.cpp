// Command of frames/peakhuntingmask.cpp (mask polygons) for viewers/markitem.cpp.
// What the main window draws over the frame besides the selection
// rectangle: peak crosses, integration circles, hkl labels of the indexed
// reflections of the frame shown, the rotation-axis line through the direct
// beam and the polygons of the peak-hunting mask.
#include "app/mainwindow.h"

#include "frames/textlinefile.h"
#include "image/imgobj.h"
#include "viewers/baseimgview.h"
#include "viewers/markitem.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/textitem.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QSpinBox>
#include <QTableWidget>

#include <cmath>

namespace {

// Bulk changes of the scene without a viewport update for every item; the
// callers redraw once through updateScene() where they need it.
class NoViewportUpdates
{
public:
    // The mode is read in the initialiser list, before the body changes it, so the destructor puts
    // back whatever the view had. If one guard is created inside another's scope, the inner one
    // restores "no updates" and only the outer one restores the original mode.
    explicit NoViewportUpdates(QGraphicsView *view) : view_(view), mode_(view->viewportUpdateMode())
    {
        view_->setViewportUpdateMode(QGraphicsView::NoViewportUpdate);
    }
    ~NoViewportUpdates() { view_->setViewportUpdateMode(mode_); }
    // A copy would restore the mode when it is destroyed, while the first guard still expects
    // updates to be off.
    NoViewportUpdates(const NoViewportUpdates &) = delete;
    NoViewportUpdates &operator=(const NoViewportUpdates &) = delete;

private:
    QGraphicsView *view_;
    QGraphicsView::ViewportUpdateMode mode_;
};

// QGraphicsScene::removeItem hands ownership back to the caller, so each item must be deleted
// here. Clearing the list afterwards leaves no dangling pointers for the next draw or clear.
template <typename Item>
void removeItems(QGraphicsScene *scene, QList<Item *> &items)
{
    for (Item *item : qAsConst(items)) {
        scene->removeItem(item);
        delete item;
    }
    items.clear();
}

// The width is one scene unit, not one screen pixel, so the dashes grow with the zoom.
QPen overlayPen(const QColor &color)
{
    QPen pen(color, 1.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

// This must run before showRotationAxisLine, which uses the pointer without a null test. The item
// then lives on in the scene and is only hidden, shown or given a new line.
void MainWindow::createRotationAxisLine()
{
    rotationAxisLine = new QGraphicsLineItem;
    rotationAxisLine->setPen(overlayPen(Qt::cyan));
    // With the item at the scene's origin, its own coordinates equal scene coordinates, so setLine
    // can later take frame positions directly.
    rotationAxisLine->setPos(0, 0);
    rotationAxisLine->setZValue(300);
    rotationAxisLine->hide();
    imageScene->addItem(rotationAxisLine);
}

void MainWindow::clearCrossMarkers()
{
    if (crossMarkers.isEmpty())
        return;
    NoViewportUpdates quiet(imageView);
    removeItems(imageScene, crossMarkers);
}

// Replaces the crosses drawn before, so an empty list simply clears them. The guard suppresses the
// repaint; the caller has to call for it.
void MainWindow::drawCrossMarkers(const QList<QPointF> &points, const QColor &color, int size)
{
    clearCrossMarkers();
    if (points.isEmpty())
        return;
    NoViewportUpdates quiet(imageView);
    crossMarkers.reserve(points.size());
    for (const QPointF &p : points) {
        auto *item = new CrossItem;
        item->setSize(float(size));
        item->setColor(color);
        item->setPenWidth(1);
        item->setPos(p);
        crossMarkers.append(item);
        imageScene->addItem(item);
    }
}

void MainWindow::clearCircleMarkers()
{
    if (circleMarkers.isEmpty())
        return;
    NoViewportUpdates quiet(imageView);
    removeItems(imageScene, circleMarkers);
}

// The radius is fixed when a circle is made: existing circles keep their size after
// params.windowRadius changes, until they are drawn again.
void MainWindow::drawCircleMarkers(const QList<QPointF> &points)
{
    clearCircleMarkers();
    if (points.isEmpty())
        return;
    NoViewportUpdates quiet(imageView);
    // The integration window radius as its control last handed it over.
    const int radius = params.windowRadius;
    for (const QPointF &p : points) {
        auto *item = new CircleItem;
        item->setSize(float(radius));
        item->setColor(Qt::green);
        item->setPenWidth(1);
        item->setPos(p);
        circleMarkers.append(item);
        imageScene->addItem(item);
    }
}

void MainWindow::clearPeakHklLabels()
{
    if (hklLabels.isEmpty())
        return;
    NoViewportUpdates quiet(imageView);
    removeItems(imageScene, hklLabels);
}

// Labels every peak passed in, whether or not it lies on the frame shown; the colour tells the two
// cases apart.
void MainWindow::drawPeakHklLabels(const QList<Peak3D> &peakList)
{
    clearPeakHklLabels();
    if (peakList.isEmpty())
        return;
    NoViewportUpdates quiet(imageView);
    // The spin box counts frames from 1, the peak tables from 0.
    const int f = frameSpinBox->value() - 1;
    for (const Peak3D &p : peakList) {
        // Peaks carry fractional indices. The label and the absence test use the same rounded
        // ones, so the colour always fits the text.
        const int h = int(roundHalfAway(p.h));
        const int k = int(roundHalfAway(p.k));
        const int l = int(roundHalfAway(p.l));
        const bool absent = cell.spaceGroup.isSystematicallyAbsent(h, k, l);
        auto *item = new TextItem;
        item->setZValue(200);
        item->setText(QStringLiteral("%L1,%L2,%L3").arg(h).arg(k).arg(l));
        item->setPos(p.x, p.y);
        item->setPen(QPen(Qt::black, 0.2));
        // The range test comes first because an ID may be negative or lie beyond the table; such a
        // peak counts as not on this frame and is not looked up.
        const bool onThisFrame = p.id >= 0 && std::size_t(p.id) < peaks.peakFrameById.size() &&
                                 peaks.peakFrameById[std::size_t(p.id)] == f;
        QColor color = onThisFrame ? QColor(0xFF, 0, 0) : QColor(Qt::green);
        // Reflections the space group forbids get their own pair of colours: magenta instead of
        // red on this frame, dark cyan instead of green elsewhere.
        if (absent)
            color = onThisFrame ? QColor(Qt::magenta) : QColor(Qt::darkCyan);
        item->setTextColor(color);
        hklLabels.append(item);
        imageScene->addItem(item);
    }
}

void MainWindow::showPeakText()
{
    const int frames = series.frameFiles.size();
    const int f = frameSpinBox->value() - 1;
    // The indexed list must have one entry per frame file. With a different count its entries
    // could not be matched to frames, so the labels are cleared instead. With no series both
    // counts are 0 and f < frames fails.
    if (showPeakLabelsAction->isChecked() && frames == peaks.indexedPeaksPerFrame.size() && f >= 0 && f < frames)
        drawPeakHklLabels(peaks.indexedPeaksPerFrame[f]);
    else
        clearPeakHklLabels();
    // Needed on both paths, since drawing and clearing run with viewport updates switched off.
    imageScene->updateScene();
}

void MainWindow::enableShowPeaks(bool)
{
    // showPeakText reads the action's state itself.
    showPeakText();
}

void MainWindow::visualMoniteringPeakHuntingToggled(bool bEnabled)
{
    if (bEnabled) {
        testCurrentPatternForPeaks();
    } else {
        clearCrossMarkers();
        // Only this branch redraws here, because testCurrentPatternForPeaks updates the scene
        // itself after drawing its crosses.
        imageScene->updateScene();
    }
}

void MainWindow::peakHuntingParametersChanged()
{
    if (showFoundPeaksCheck->isChecked())
        testCurrentPatternForPeaks();
}

// Takes the beam position on this frame and the angle from the control, finds where that line
// crosses the frame's borders, and shows the part between the crossings. If no such segment exists
// the line is hidden.
void MainWindow::showRotationAxisLine()
{
    if (!showRotationAxisCheck->isChecked()) {
        if (rotationAxisLine->isVisible()) {
            rotationAxisLine->hide();
            imageScene->updateScene();
        }
        return;
    }
    const int f = frameSpinBox->value() - 1;
    // Without a shift for this frame its beam position is unknown, so a line left from another
    // frame must not stay visible.
    if (f < 0 || f >= shifts.shiftCorrections.size()) {
        rotationAxisLine->hide();
        imageScene->updateScene();
        return;
    }
    const QPointF c = shifts.shiftCorrections[f] + QPointF(shifts.beamCenterX, shifts.beamCenterY);
    // The second point only gives the line a length, since setAngle keeps the start and the length
    // and moves the end. From c = (3, 4) the length is 5, and angle 0 puts the end at (8, 4).
    QLineF axis(c, QPointF(0, 0));
    axis.setAngle(rotationAxisBox->value());

    if (series.frameImages.empty() || series.frameImages.front() == nullptr) {
        rotationAxisLine->hide();
        return;
    }
    const double w = series.frameImages.front()->width();
    const double h = series.frameImages.front()->height();
    // Top, left, right and bottom. The tests for a horizontal and a vertical axis below rely on
    // the first two being top and left.
    const QLineF borders[4] = {QLineF(0, 0, w, 0), QLineF(0, 0, 0, h), QLineF(w, 0, w, h), QLineF(0, h, w, h)};

    QLineF segment;
    QPointF at;
    // An axis without direction (the beam at the origin) counts as
    // parallel to the top border.
    if (axis.length() == 0 || lineIntersection(axis, borders[0], &at) == 0) {
        // A horizontal axis meets only the left and right borders, so it is drawn across the full
        // width at the beam's height.
        segment = QLineF(0, c.y(), w, c.y());
    } else if (lineIntersection(axis, borders[1], &at) == 0) {
        segment = QLineF(c.x(), 0, c.x(), h);
    } else {
        // An oblique axis can give up to four crossings; those outside the frame are dropped. In a
        // 100 by 100 frame with the beam at (50, 50) and 45 degrees, all four borders give a
        // corner, (100, 0) or (0, 100), each twice.
        QList<QPointF> ends;
        for (const QLineF &border : borders) {
            if (lineIntersection(axis, border, &at) == 0)
                continue;
            // Rounding to whole pixels makes a corner found on two borders compare equal, and
            // keeps a crossing at -0.3 from being rejected.
            const QPoint p = at.toPoint();
            if (p.x() >= 0 && p.x() <= w && p.y() >= 0 && p.y() <= h)
                ends.append(QPointF(p));
        }
        if (ends.size() != 2) {
            QList<QPointF> distinct;
            for (int i = 0; i < ends.size(); ++i) {
                // A point is kept only if it does not occur again later, so the last of each set
                // of equals survives. The four corner hits above become two.
                if (!ends.mid(i + 1).contains(ends[i]))
                    distinct.append(ends[i]);
            }
            ends = distinct;
        }
        // No point remains when the axis misses the frame, and a single one when it only touches a
        // corner.
        if (ends.size() != 2) {
            rotationAxisLine->hide();
            return;
        }
        segment = QLineF(ends[0], ends[1]);
    }
    rotationAxisLine->setLine(segment);
    rotationAxisLine->show();
    imageScene->updateScene();
}

void MainWindow::clearMaskPolygons()
{
    if (!maskItems.isEmpty() || detectorMaskItem) {
        NoViewportUpdates quiet(imageView);
        removeItems(imageScene, maskItems);
        if (detectorMaskItem) {
            imageScene->removeItem(detectorMaskItem);
            delete detectorMaskItem;
            detectorMaskItem = nullptr;
        }
    }
    // Unticked even when there was nothing to remove: newly added mask items start hidden, so the
    // box and the items agree.
    showMaskCheck->setChecked(false);
}

namespace {

// A mask item as the frame scene shows it: hidden until "Show", dashed
// yellow over a faint yellow fill, above the frame's other overlays.
template <typename Item>
Item *addMaskItem(QGraphicsScene *scene, Item *item)
{
    item->hide();
    item->setPos(0, 0);
    item->setPen(overlayPen(Qt::yellow));
    item->setBrush(QColor(255, 255, 0, 32));
    scene->addItem(item);
    item->setZValue(300);
    return item;
}

} // namespace

void MainWindow::drawMaskPolygons()
{
    clearMaskPolygons();
    for (const QPolygonF &polygon : peaks.peakHuntingMask.getPolygons())
        maskItems.append(addMaskItem(imageScene, new QGraphicsPolygonItem(polygon)));
    // The detector defects: a square per pixel, a rectangle per line.
    if (const DetectorDefects *defects = peaks.peakHuntingMask.detectorDefects()) {
        // All detector defects share one path and therefore one item, however many pixels there
        // are.
        QPainterPath path;
        for (int y : defects->rows)
            path.addRect(QRectF(0, y, defects->width, 1));
        for (int x : defects->columns)
            path.addRect(QRectF(x, 0, 1, defects->height));
        // A pixel is stored as one index counted row by row: with width 100, index 205 is x = 5, y
        // = 2.
        for (std::int32_t p : defects->pixels())
            path.addRect(QRectF(p % defects->width, p / defects->width, 1, 1));
        detectorMaskItem = addMaskItem(imageScene, new QGraphicsPathItem(path));
    }
}

void MainWindow::showPeakHuntingMask(bool bShow)
{
    for (QGraphicsPolygonItem *item : qAsConst(maskItems))
        item->setVisible(bShow);
    if (detectorMaskItem)
        detectorMaskItem->setVisible(bShow);
}

void MainWindow::fillMaskTable()
{
    maskTable->setUpdatesEnabled(false);
    maskTable->clearContents();
    maskTable->setRowCount(0);
    auto append = [this](const QString &text, const QString &tip) {
        const int row = maskTable->rowCount();
        // The row must exist before setItem, which also hands the cell over to the table.
        maskTable->insertRow(row);
        auto *item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (!tip.isEmpty())
            item->setToolTip(tip);
        maskTable->setItem(row, 0, item);
    };
    // A polygon's row shows its number of points.
    for (const QPolygonF &polygon : peaks.peakHuntingMask.getPolygons())
        append(QStringLiteral("%L1").arg(polygon.size()), QString());
    if (const DetectorDefects *defects = peaks.peakHuntingMask.detectorDefects())
        append(tr("Detector"), tr("%L1 dead, %L2 hot and %L3 saturated pixels, %L4 rows and %L5 columns found in the "
                                  "frames")
                                   .arg(defects->dead.size())
                                   .arg(defects->hot.size())
                                   .arg(defects->saturated.size())
                                   .arg(defects->rows.size())
                                   .arg(defects->columns.size()));
    maskTable->setUpdatesEnabled(true);
}

// The table and the drawn polygons are rebuilt only after a successful load. On failure both stay
// as they were, and a message appears only if a refused value or a reason is known.
bool MainWindow::loadMaskIntoTable(const QString &path)
{
    if (peaks.peakHuntingMask.load(path) == 0) {
        const RefusedValue &refused = peaks.peakHuntingMask.refused();
        if (refused.isSet()) {
            messageEdit->appendMessage(MessageEdit::escaped(refusedValueMessage(path, refused)), Qt::red);
        } else {
            // (a pipe, a device, a file far too large for a mask)
            const QString reason = TextLineFile::refusalReason(path);
            if (!reason.isEmpty())
                messageEdit->appendMessage(tr("%1 is not used: %2.").arg(MessageEdit::escaped(path), reason),
                                           Qt::red);
        }
        return false;
    }
    fillMaskTable();
    drawMaskPolygons();
    return true;
}
