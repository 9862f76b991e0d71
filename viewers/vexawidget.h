#ifndef TESRAP_VIEWERS_VEXAWIDGET_H
#define TESRAP_VIEWERS_VEXAWIDGET_H

#include "crystal/peak3d.h"

#include <QBitArray>
#include <QColor>
#include <QGLWidget>
#include <QList>
#include <QString>
#include <vector>

class QAction;

// The OpenGL view of reciprocal space. It holds the displayed points
// (copies of Peak3D records) with their per-point display data, the point
// groups, the selection and the point sizes. The data model makes no GL
// call: GL state is touched only inside initializeGL, resizeGL and paintGL.
//
// Groups are five parallel lists indexed by the group number: labels,
// colours, visible flags, member point indices and a membership bit per
// point. Group 0 ("Unlabeled") always holds exactly the points that are in
// no other group; every recolour recomputes it.
class VexaWidget : public QGLWidget
{
    Q_OBJECT

public:
    explicit VexaWidget(QWidget *parent);
    ~VexaWidget() override;

    // ---- points
    // Replaces the points: selection emptied, groups dropped and group 0
    // "Unlabeled" (white) made of every point; sizes recomputed. A list with
    // a negative ID leaves the view without points.
    void setPeaks(const QList<Peak3D> &list);
    // A plain reflection list: one point per position with the reflection's
    // intensity and ID = its index. Lists of different lengths are ignored.
    void setPoints(const QList<Vec3D> &positions, const QList<HKLRef> &refs);
    // Copies h, k, l into every point with the record's ID; the number of
    // point updates. No repaint, no signal.
    int updatePeakHkl(const QList<Peak3D> &list);
    const QList<Peak3D> &peaks() const { return peaks_; }
    int pointCount() const { return peaks_.size(); }

    // ---- groups
    // Inserts a visible group at index (an index past the end appends) and
    // recolours. Member indices outside the points are kept in the list but
    // not marked.
    void insertGroup(int index, const QString &label, const QList<int> &members, const QColor &colour);
    // As insertGroup, the members given by their IDs; unknown IDs skipped.
    void insertGroupByIds(int index, const QString &label, const QList<int> &ids, const QColor &colour);
    // Removes the listed groups (never group 0); their points that are in no
    // remaining group fall back to group 0.
    void removeGroups(const QList<int> &groups);
    // Unites the listed groups into the lowest of them (its label and
    // colour).
    void mergeGroups(QList<int> groups);
    bool setGroupLabel(int group, const QString &label);
    bool setGroupColor(int group, const QColor &colour);
    bool setGroupVisible(int group, bool visible);
    const QList<QString> &groupLabels() const { return groupLabels_; }
    const QList<QColor> &groupColors() const { return groupColors_; }
    const QList<bool> &groupVisibility() const { return groupVisible_; }
    const QList<QList<int>> &groupMembers() const { return groupMembers_; }
    int groupCount() const { return groupLabels_.size(); }

    // The next colour of the new-group cycle; one cycle for the whole
    // program, shared by every view and by the groups rebuilt from tags.
    static QColor nextGroupColor();

    // ---- selection
    // Empties the selection and recolours.
    void clearSelection();
    // The selection of a band pick: replaces the selection (or adds to it)
    // with the ascending union of the indices, then recolours.
    void selectPoints(const QList<int> &indices, bool addToSelection);
    QList<int> selectedIndices() const { return selectedPoints_; }
    // Ascending union without duplicates of the indices that name points.
    QList<int> uniteIndexLists(const QList<int> &a, const QList<int> &b) const;

    // ---- per-point display data (parallel to peaks())
    double pointSizeRatio() const { return pointSizeRatio_; }
    const std::vector<float> &pointSizes() const { return pointSizes_; }
    const std::vector<unsigned char> &pointShown() const { return pointShown_; }
    // The colour of point i as drawn (0..1 components as 8-bit values).
    QColor pointColor(int i) const;
    const std::vector<int> &idToIndex() const { return idToIndex_; }

    // ---- appearance and lattice
    float pointAlpha() const { return pointAlpha_; }
    float canvasGridAlpha() const { return canvasGridAlpha_; }
    QColor backgroundColor() const { return backgroundColor_; }
    QColor canvasGridColor() const { return canvasGridColor_; }
    bool lightingOn() const { return lightingOn_; }
    bool keepSquareViewport() const { return keepSquareViewport_; }
    // Three vectors a*, b*, c* for the lattice.
    void setUnitCellVectors(const Vec3D &a, const Vec3D &b, const Vec3D &c);
    // Exactly three vectors set the cell; any other count empties it.
    void setUnitCell(const QList<Vec3D> &basis);
    void clearUnitCell();
    const QList<Vec3D> &unitCellVectors() const { return unitCellVectors_; }

    // ---- view transform (modelView is column-major, as OpenGL keeps it)
    // Turns the view so that v points at the viewer; zoom and pan stay.
    void viewAlong(const Vec3D &v);
    // The model-space direction that points at the viewer.
    Vec3D viewDirection() const;
    void getView(float matrix[16], float &panX, float &panY, float &zoomOffset) const;
    void setView(const float matrix[16], float panX, float panY, float zoomOffset);
    void resetView();
    const float *modelView() const { return modelView_; }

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
    void calPointSizes();
    void setPointAlpha(float alpha);
    void setCanvasGridAlpha(float alpha);
    // The selection becomes a new group "Label%1" in the next cycle colour.
    void addSelectedPeaksAsNewGroup();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    bool rebuildIdMap();
    void recolour();

    // points
    QList<Peak3D> peaks_;
    std::vector<float> pointSizes_;
    std::vector<unsigned char> pointShown_;
    std::vector<float> pointR_, pointG_, pointB_;
    std::vector<int> pointForName_;
    std::vector<int> idToIndex_;
    QList<int> selectedPoints_;
    float sizeBucketValues_[64] = {};
    int sizeBucketCounts_[64] = {};
    std::vector<std::vector<int>> sizeBucketMembers_;  // filled by calPointSizes only

    // groups
    QList<QString> groupLabels_;
    QList<QColor> groupColors_;
    QList<bool> groupVisible_;
    QList<QList<int>> groupMembers_;
    QList<QBitArray> groupBits_;

    // view and appearance
    float halfSize_ = 2.0f;
    float zoomOffset_ = 0.0f;
    float panX_ = 0.0f;
    float panY_ = 0.0f;
    float modelView_[16];
    double pointSizeRatio_ = 2.0;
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
    int viewWidth_ = 0;
    int viewHeight_ = 0;
    bool pickingPass_ = false;
};

#endif
