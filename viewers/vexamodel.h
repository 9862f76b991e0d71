#ifndef TESRAP_VIEWERS_VEXAMODEL_H
#define TESRAP_VIEWERS_VEXAMODEL_H

#include "crystal/peak3d.h"

#include <QBitArray>
#include <QColor>
#include <QList>
#include <QString>
#include <vector>

// The data of a 3D view: the displayed points (copies of Peak3D records)
// with their per-point display data, the point groups, the selection and
// the point sizes. A plain class without GL or signals; the view that owns
// it repaints and reports a change whenever an operation says it recoloured.
//
// Groups are five parallel lists indexed by the group number: labels,
// colours, visible flags, member point indices and a membership bit per
// point. Group 0 ("Unlabeled") always holds exactly the points that are in
// no other group; every recolour recomputes it.
//
// Operations that recolour return true when they did (the display data
// changed); false means nothing changed.
class VexaModel
{
public:
    VexaModel();

    // ---- points
    // Replaces the points: selection emptied, groups dropped and group 0
    // "Unlabeled" (white) made of every point; sizes recomputed. A list with
    // a negative ID leaves the model without points. Always recolours.
    void setPeaks(const QList<Peak3D> &list);
    // The points of a plain reflection list: one point per position with
    // the reflection's intensity and ID = its index. False (nothing done)
    // when the lists differ in length.
    bool setPoints(const QList<Vec3D> &positions, const QList<HKLRef> &refs);
    // Copies h, k, l into every point with the record's ID; the number of
    // point updates.
    int updatePeakHkl(const QList<Peak3D> &list);
    const QList<Peak3D> &peaks() const { return peaks_; }
    int pointCount() const { return peaks_.size(); }

    // ---- groups
    // Inserts a visible group at index (an index past the end appends) and
    // recolours. Member indices outside the points are kept in the list but
    // not marked.
    bool insertGroup(int index, const QString &label, const QList<int> &members, const QColor &colour);
    // As insertGroup, the members given by their IDs; unknown IDs skipped.
    bool insertGroupByIds(int index, const QString &label, const QList<int> &ids, const QColor &colour);
    // Removes the listed groups (never group 0); their points that are in no
    // remaining group fall back to group 0.
    bool removeGroups(const QList<int> &groups);
    // Unites the listed groups into the lowest of them (its label and
    // colour).
    bool mergeGroups(QList<int> groups);
    // No recolour.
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
    // The selection becomes a new group "Label%1" (one counter for the whole
    // program) in the next cycle colour and is emptied. False with an empty
    // selection.
    bool addSelectedPeaksAsNewGroup();

    // ---- selection
    // Empties the selection and recolours.
    bool clearSelection();
    // Replaces the selection (or adds to it) with the ascending union of
    // the indices, then recolours.
    bool selectPoints(const QList<int> &indices, bool addToSelection);
    const QList<int> &selectedPoints() const { return selectedPoints_; }
    // Ascending union without duplicates of the indices that name points.
    QList<int> uniteIndexLists(const QList<int> &a, const QList<int> &b) const;

    // ---- per-point display data (parallel to peaks())
    // Stores the ratio and recomputes every point size; false without
    // points (nothing to repaint).
    bool setPointSizeRatio(double ratio);
    double pointSizeRatio() const { return pointSizeRatio_; }
    const std::vector<float> &pointSizes() const { return pointSizes_; }
    const std::vector<unsigned char> &pointShown() const { return pointShown_; }
    const std::vector<float> &pointR() const { return pointR_; }
    const std::vector<float> &pointG() const { return pointG_; }
    const std::vector<float> &pointB() const { return pointB_; }
    // The colour of point i as drawn (0..1 components as 8-bit values).
    QColor pointColor(int i) const;
    const std::vector<int> &idToIndex() const { return idToIndex_; }
    // Selection name k of the last drawing pass -> point index; written by
    // the drawing loop.
    std::vector<int> &pointForName() { return pointForName_; }
    const std::vector<int> &pointForName() const { return pointForName_; }

    // Size statistics of the shown points to the debug output.
    void calPointSizes();

private:
    bool rebuildIdMap();
    bool recolour();

    QList<Peak3D> peaks_;
    std::vector<float> pointSizes_;
    std::vector<unsigned char> pointShown_;
    std::vector<float> pointR_, pointG_, pointB_;
    std::vector<int> pointForName_;
    std::vector<int> idToIndex_;
    QList<int> selectedPoints_;
    double pointSizeRatio_ = 2.0;
    float sizeBucketValues_[64] = {};
    int sizeBucketCounts_[64] = {};
    std::vector<std::vector<int>> sizeBucketMembers_;  // filled by calPointSizes only

    QList<QString> groupLabels_;
    QList<QColor> groupColors_;
    QList<bool> groupVisible_;
    QList<QList<int>> groupMembers_;
    QList<QBitArray> groupBits_;
};

#endif
