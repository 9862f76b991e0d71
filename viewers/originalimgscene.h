// The frame scene of the main window: the base scene with the selection
// rectangle and its list of preset sizes.
#ifndef TESRAP_VIEWERS_ORIGINALIMGSCENE_H
#define TESRAP_VIEWERS_ORIGINALIMGSCENE_H

#include "viewers/baseimgscene.h"

#include <QList>
#include <QRectF>

class SelRectItem;

class OriginalImgScene : public BaseImgScene
{
    Q_OBJECT

public:
    explicit OriginalImgScene(QWidget *parent);

    // Appends the preset (-w/2, -h/2, w, h).
    void addSelectionRect(int w, int h);
    // Moves every preset to the centre of the scene rectangle.
    void centerSelectionRects();
    // Shows preset i (1..count-1) when the shown image can hold it; any
    // other index, or a preset larger than the image, hides the rectangle.
    // The preset left shows again where the user left it.
    void setSelectionRectIndex(int i);
    int selectionRectIndex() const { return selectionIndex; }
    // The selection in image coordinates; (0, 0, 0, 0) when none is shown.
    QRectF currentSelectionRect() const;
    const QList<QRectF> &selectionPresets() const { return selectionRects; }
    SelRectItem *selectionItem() const { return selRect; }

Q_SIGNALS:
    void selRectPosChanged(QRectF rectSel);

public Q_SLOTS:
    // Keeps the rectangle's outline one screen pixel wide.
    void updateViewScale(double scale);

private Q_SLOTS:
    void updateSelRectBoundingBox(QRectF rect);
    void reemitSelRectPosChanged(QRectF rectSel);

private:
    int selectionIndex = 0;
    SelRectItem *selRect = nullptr;
    QList<QRectF> selectionRects;
};

#endif
