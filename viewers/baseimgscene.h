// The scene of a frame view: one 8-bit display image per float image of the
// current frame file, the shown one drawn through a colour table, a hidden
// overlay layer and an information text.
//
// Scene coordinates are image pixels: pixel (x, y) covers [x, x+1) x
// [y, y+1), the picture lies at (0, 0) and the scene rectangle is that of
// the shown image.
#ifndef TESRAP_VIEWERS_BASEIMGSCENE_H
#define TESRAP_VIEWERS_BASEIMGSCENE_H

#include <QGraphicsScene>
#include <QImage>
#include <QPointF>
#include <QRgb>
#include <QSize>
#include <QVector>
#include <vector>

template <typename T>
class CImgObj;
class QGraphicsPixmapItem;
class TextItem;

class BaseImgScene : public QGraphicsScene
{
    Q_OBJECT

public:
    explicit BaseImgScene(QWidget *parent);
    ~BaseImgScene() override;

    // Selects colour table i (0..3) and redraws; the current index is
    // returned unchanged, without a redraw, when i is already selected or
    // names no table.
    int setPaletteIndex(int i);
    int paletteIndex() const { return paletteNo; }

    std::vector<CImgObj<unsigned char> *> &displayImages() { return images; }
    int currentIndex() const { return current; }
    // Width and height of the shown display image, (-1, -1) when none.
    QSize currentImageSize() const;

    void setShowProgress(bool on) { showProgress = on; }
    void setInfoText(int x, int y, const QString &text);
    void setInfoTextVisible(bool on);
    bool infoTextVisible() const { return infoTextOn; }

    // Deletes every display image; the last picture stays until the next
    // redraw.
    void clearImages();
    // Appends a copy of image; the first image added becomes current.
    void addImage(const CImgObj<unsigned char> *image);
    // Display images by the percentile levels of each frame (0.1 % cut at
    // both ends, 1000 bins).
    void setImages(const std::vector<CImgObj<float> *> &frames);
    // Display images by explicit ranges: entry i of ranges is (min, max) of
    // frame i, entry i of outRanges (when given with one entry per frame)
    // its output range, else 0..255.  Nothing changes when ranges does not
    // hold one entry per frame.
    void setImagesWithRanges(const std::vector<CImgObj<float> *> &frames, const std::vector<QPointF> &ranges,
                             const std::vector<QPointF> *outRanges = nullptr);
    // False (nothing changes) above 255.
    bool setOverlayAlpha(unsigned alpha);
    const QVector<QRgb> &overlayColors() const { return overlayColorTable; }
    // Entry i of the new order is old entry order[i]; only a permutation
    // other than the identity reorders.
    bool reorderImages(const std::vector<int> &order);

    QGraphicsPixmapItem *pictureItem() const { return imageItem; }
    QGraphicsPixmapItem *overlayPictureItem() const { return overlayItem; }
    TextItem *infoTextItem() const { return infoText; }

Q_SIGNALS:
    void mouseMoving(QPointF posF);

public Q_SLOTS:
    virtual void updateScene();
    virtual int switchToIndex(int nIndex);
    virtual void updateOverlay();

protected:
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;

private:
    // Takes ownership of image and appends it (addImage without the copy).
    void appendImage(CImgObj<unsigned char> *image);
    template <typename Scale>
    void buildImages(const std::vector<CImgObj<float> *> &frames, Scale scale);
    // The picture of the shown display image through the colour table.
    QPixmap picture(const CImgObj<unsigned char> &image);

    QWidget *progressParent;
    int paletteNo = 0;
    const QVector<QRgb> *colorTable = nullptr;
    int overlayAlpha = 160;
    QVector<QRgb> overlayColorTable;
    bool infoTextOn = false;
    int current = -1;
    bool overlayOn = false;
    QGraphicsPixmapItem *imageItem = nullptr;
    QGraphicsPixmapItem *overlayItem = nullptr;
    std::vector<CImgObj<unsigned char> *> images;
    std::vector<CImgObj<unsigned char> *> overlayImages;
    bool showProgress = true;
    TextItem *infoText = nullptr;
    // The 32-bit picture the shown pixmap is made from, written again for
    // every frame: it stays allocated, so showing a frame maps no new
    // memory, and the pixmap shares it without a copy.
    QImage picture32;
};

#endif
