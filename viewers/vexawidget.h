#ifndef TESRAP_VIEWERS_VEXAWIDGET_H
#define TESRAP_VIEWERS_VEXAWIDGET_H

#include "crystal/peak3d.h"
#include "viewers/vexamodel.h"

#include <QColor>
#include <QGLWidget>
#include <QList>
#include <QPoint>
#include <QString>
#include <vector>

class QAction;

// The OpenGL view of reciprocal space. Its points, groups and selection
// live in a VexaModel it owns (see there); the widget forwards to the
// model, repaints and reports every change of the display data through
// pointDisplayDataChanged. It draws the points with the axes inset, the
// canvas grid and the lattice of the unit cell, turns, pans and zooms with
// the mouse and picks points inside a band through the GL selection buffer.
//
// GL runs only inside initializeGL, resizeGL and paintGL, or after
// makeCurrent() while the widget has a valid context; without one the
// setters only store their values.
class VexaWidget : public QGLWidget
{
    Q_OBJECT

public:
    // At most this many lattice points are drawn in one paint; larger
    // ranges are drawn shrunk around the origin.
    static constexpr long long maxLatticePoints = 1000000;

    explicit VexaWidget(QWidget *parent);
    ~VexaWidget() override;

    const VexaModel &model() const { return model_; }

    // ---- points
    void setPeaks(const QList<Peak3D> &list);
    void setPoints(const QList<Vec3D> &positions, const QList<HKLRef> &refs);
    int updatePeakHkl(const QList<Peak3D> &list) { return model_.updatePeakHkl(list); }
    const QList<Peak3D> &peaks() const { return model_.peaks(); }
    int pointCount() const { return model_.pointCount(); }

    // ---- groups
    void insertGroup(int index, const QString &label, const QList<int> &members, const QColor &colour);
    void insertGroupByIds(int index, const QString &label, const QList<int> &ids, const QColor &colour);
    void removeGroups(const QList<int> &groups);
    void mergeGroups(QList<int> groups);
    bool setGroupLabel(int group, const QString &label) { return model_.setGroupLabel(group, label); }
    bool setGroupColor(int group, const QColor &colour);
    bool setGroupVisible(int group, bool visible);
    const QList<QString> &groupLabels() const { return model_.groupLabels(); }
    const QList<QColor> &groupColors() const { return model_.groupColors(); }
    const QList<bool> &groupVisibility() const { return model_.groupVisibility(); }
    const QList<QList<int>> &groupMembers() const { return model_.groupMembers(); }
    int groupCount() const { return model_.groupCount(); }
    static QColor nextGroupColor() { return VexaModel::nextGroupColor(); }

    // ---- selection
    void clearSelection();
    void selectPoints(const QList<int> &indices, bool addToSelection);
    QList<int> selectedIndices() const { return model_.selectedPoints(); }
    QList<int> uniteIndexLists(const QList<int> &a, const QList<int> &b) const
    {
        return model_.uniteIndexLists(a, b);
    }

    // ---- per-point display data (parallel to peaks())
    double pointSizeRatio() const { return model_.pointSizeRatio(); }
    const std::vector<float> &pointSizes() const { return model_.pointSizes(); }
    const std::vector<unsigned char> &pointShown() const { return model_.pointShown(); }
    QColor pointColor(int i) const { return model_.pointColor(i); }
    const std::vector<int> &idToIndex() const { return model_.idToIndex(); }

    // ---- appearance and lattice
    float pointAlpha() const { return pointAlpha_; }
    float canvasGridAlpha() const { return canvasGridAlpha_; }
    QColor backgroundColor() const { return backgroundColor_; }
    QColor canvasGridColor() const { return canvasGridColor_; }
    bool lightingOn() const { return lightingOn_; }
    bool keepSquareViewport() const { return keepSquareViewport_; }
    void setShowCanvasGrid(bool on);
    void setShowLatticePoints(bool on);
    void setShowLatticeLines(bool on);
    bool showCanvasGrid() const { return showCanvasGrid_; }
    bool showLatticePoints() const { return showLatticePoints_; }
    bool showLatticeLines() const { return showLatticeLines_; }
    void setLatticeRange(int h, int k, int l);
    void latticeRange(int &h, int &k, int &l) const;
    // The ranges the lattice is drawn with: the stored ones, shrunk to at
    // most maxLatticePoints points; true when they had to be shrunk.
    bool drawnLatticeRange(int &h, int &k, int &l) const;
    // Three vectors a*, b*, c* for the lattice.
    void setUnitCellVectors(const Vec3D &a, const Vec3D &b, const Vec3D &c);
    // Exactly three vectors set the cell; any other count empties it.
    void setUnitCell(const QList<Vec3D> &basis);
    void clearUnitCell();
    const QList<Vec3D> &unitCellVectors() const { return unitCellVectors_; }

    // ---- view transform (modelView is column-major, as OpenGL keeps it)
    // Turns the view so that v points at the viewer; zoom and pan stay. A
    // zero vector changes nothing.
    void viewAlong(const Vec3D &v);
    // Turns the scene about the screen's vertical, horizontal or viewing
    // axis (degrees, counter-clockwise seen from the positive axis).
    void rotateAboutVerticalAxis(double angle);
    void rotateAboutHorizontalAxis(double angle);
    void rotateAboutViewAxis(double angle);
    // The model-space direction that points at the viewer.
    Vec3D viewDirection() const;
    void getView(float matrix[16], float &panX, float &panY, float &zoomOffset) const;
    void setView(const float matrix[16], float panX, float panY, float zoomOffset);
    void resetView();
    // Zooms so that every point lies in the view, centred (pan 0). A view
    // does so by itself once for each new cloud: at its first drawing after
    // points come into an empty view.
    void fitCloudToView();
    bool cloudFitPending() const { return cloudFitPending_; }
    const float *modelView() const { return modelView_; }
    float zoomOffset() const { return zoomOffset_; }
    float panX() const { return panX_; }
    float panY() const { return panY_; }
    float halfSize() const { return halfSize_; }
    int mouseMode() const { return mouseMode_; }

    // Point indices of the shown points inside the current band, by the GL
    // selection pass; empty without points or without a GL context.
    QList<int> pickPoints();

Q_SIGNALS:
    void selectionChanged(VexaWidget *view);
    void pointDisplayDataChanged(VexaWidget *view);
    void textMessage(const QString &text);

public Q_SLOTS:
    void setDisplayMode(QAction *action);
    void setLightIntensity(int value);
    void setLight(bool on);
    void setAspectRatio(bool keepSquare);
    void setBackgroundColor(const QColor &colour);
    void setCanvasGridColor(const QColor &colour);
    // Stores the ratio and recomputes every point size from it.
    void setPointSizeRatio(double ratio);
    // Size statistics of the shown points to the debug output.
    void calPointSizes() { model_.calPointSizes(); }
    void setPointAlpha(float alpha);
    void setCanvasGridAlpha(float alpha);
    // The selection becomes a new group "Label%1" in the next cycle colour.
    void addSelectedPeaksAsNewGroup();

private Q_SLOTS:
    void changeBackGroundColor();
    void changeCanvasGridColor();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    // Repaint and report after the model recoloured.
    void displayDataChanged(bool recoloured);
    // Makes the context current; false (and nothing may be drawn) while
    // the widget has no valid context.
    bool makeContextCurrent();
    // fitCloudToView's zoom and pan without the repaint: false (nothing
    // changed) when the points have no extent.
    bool fitZoomToCloud();
    void applyLights();
    void drawAxesInset();
    void drawPoints();
    void drawCanvasGrid();
    void drawLatticePoints();
    void drawLatticeLines();
    void drawBand();
    QString singlePointMessage(const Peak3D &p) const;
    void clampZoom();

    VexaModel model_;

    float halfSize_ = 2.0f;
    float zoomOffset_ = 0.0f;
    float panX_ = 0.0f;
    float panY_ = 0.0f;
    float modelView_[16];
    float pointAlpha_ = 0.8f;
    float canvasGridAlpha_ = 0.05f;
    QColor backgroundColor_{0, 0, 0};
    QColor canvasGridColor_{255, 255, 255};
    bool showCanvasGrid_ = true;
    bool showLatticePoints_ = false;
    bool showLatticeLines_ = false;
    int latticeRange_[3] = {1, 1, 1};
    float latticePointSize_ = 5.0f;
    QColor latticePointColor_{0, 255, 0};
    QList<Vec3D> unitCellVectors_;
    bool lightingOn_ = false;
    int lightIntensity_ = 10;
    bool keepSquareViewport_ = true;
    bool cloudFitPending_ = true;
    int viewWidth_ = 0;
    int viewHeight_ = 0;

    int mouseMode_ = 0;  // 0 idle, 1 pan, 2 rotate, 3 zoom, 4 band
    QPoint lastMousePos_;
    QPoint bandStart_;
    QPoint bandEnd_;
    Vec3D trackballVector_;
    bool pickingPass_ = false;
    std::vector<unsigned int> selectBuffer_;  // kept between picks
    // drawing arrays, kept between paints
    std::vector<int> sizeStepOf_;
    std::vector<int> stepStart_;
    std::vector<int> stepFill_;
    std::vector<float> vertexArray_;
    std::vector<float> colourArray_;

    QAction *backgroundColorAction_ = nullptr;
    QAction *canvasGridColorAction_ = nullptr;
};

#endif
