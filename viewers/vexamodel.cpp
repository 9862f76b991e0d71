// The data of a 3D view: points, per-point display data, groups, selection
// and point sizes.
#include "viewers/vexamodel.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// Shared by every view for the whole run; never reset.
int groupColourCounter = -1;
// Advances only when a selection becomes a group, so such groups are named Label0, Label1 and so
// on across all views.
int newGroupLabelCounter = 0;

} // namespace

VexaModel::VexaModel() = default;

// ---------------------------------------------------------------- points

void VexaModel::setPeaks(const QList<Peak3D> &list)
{
    // The order below matters: the ID map decides whether the points are kept, the per-point
    // arrays take their number, and only then may sizes and colours be written into them.
    peaks_ = list;
    if (peaks_.isEmpty()) {
        idToIndex_.clear();
    } else if (!rebuildIdMap()) {
        // Without a usable ID map the view holds no points at all, and the
        // per-point arrays follow.
        peaks_.clear();
    }
    const size_t n = size_t(peaks_.size());
    pointSizes_.assign(n, 0.0f);
    pointShown_.assign(n, 0);
    pointR_.assign(n, 0.0f);
    pointG_.assign(n, 0.0f);
    pointB_.assign(n, 0.0f);
    pointForName_.assign(n, 0);
    // The size buckets stay empty until calPointSizes() runs for the new points.
    sizeBucketMembers_.clear();
    std::fill(std::begin(sizeBucketCounts_), std::end(sizeBucketCounts_), 0);

    selectedPoints_.clear();
    // Applies the ratio already in force to the new intensities; pointSizes_ must have its new
    // length by now.
    setPointSizeRatio(pointSizeRatio_);

    groupLabels_.clear();
    groupColors_.clear();
    groupVisible_.clear();
    groupMembers_.clear();
    groupBits_.clear();
    QList<int> all;
    all.reserve(int(n));
    for (int i = 0; i < int(n); ++i)
        all.append(i);
    // Group 0 collects the points that belong to no other group. It is inserted last because
    // insertGroup() recolours, which writes to the per-point arrays.
    insertGroup(0, QCoreApplication::translate("VexaWidget", "Unlabeled"), all, QColor(255, 255, 255));
}

// Needs at least one point. The map is a plain array indexed by ID, so IDs 2 and 5 give six
// entries with -1 in the gaps, and its memory grows with the largest ID. When an ID occurs twice
// the later point wins. A negative ID fails and leaves the map empty.
bool VexaModel::rebuildIdMap()
{
    idToIndex_.clear();
    int maxId = peaks_.first().id;
    int minId = maxId;
    for (const Peak3D &p : peaks_) {
        maxId = std::max(maxId, int(p.id));
        minId = std::min(minId, int(p.id));
    }
    if (minId < 0)
        return false;
    idToIndex_.assign(size_t(maxId) + 1, -1);
    for (int i = 0; i < peaks_.size(); ++i)
        idToIndex_[size_t(peaks_.at(i).id)] = i;
    return true;
}

bool VexaModel::setPoints(const QList<Vec3D> &positions, const QList<HKLRef> &refs)
{
    // A mismatch is refused before anything changes, so the old points stay.
    if (positions.size() != refs.size())
        return false;
    QList<Peak3D> list;
    list.reserve(positions.size());
    for (int i = 0; i < positions.size(); ++i) {
        Peak3D p;
        p.xyz = positions.at(i);
        const Vec3D &v = p.xyz;
        p.dStar = double(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
        p.intensity = refs.at(i).intensity;
        p.h = p.k = p.l = 0;
        p.tilt = 0;
        p.frame = 0;
        // IDs equal the list indices here, so the ID map built by setPeaks() maps every number to
        // itself.
        p.id = i;
        list.append(p);
    }
    setPeaks(list);
    return true;
}

int VexaModel::updatePeakHkl(const QList<Peak3D> &list)
{
    if (peaks_.isEmpty())
        return 0;
    // Points by ID, so that every record finds all points that share its
    // ID without a pass over all points.
    std::vector<int> first(idToIndex_.size(), -1), next(size_t(peaks_.size()), -1);
    // Builds a chain of points per ID; going backwards makes the chains ascend. Points with IDs 7,
    // 3, 7 give first[7] = 0, next[0] = 2 and next[2] = -1.
    for (int i = peaks_.size() - 1; i >= 0; --i) {
        const size_t id = size_t(peaks_.at(i).id);
        next[size_t(i)] = first[id];
        first[id] = i;
    }
    int updates = 0;
    for (const Peak3D &p : list) {
        if (p.id < 0 || size_t(p.id) >= first.size())
            continue;
        for (int q = first[size_t(p.id)]; q >= 0; q = next[size_t(q)]) {
            peaks_[q].h = p.h;
            peaks_[q].k = p.k;
            peaks_[q].l = p.l;
            // Counts points written, not records: a record whose ID two points share adds 2, and a
            // repeated record counts again.
            ++updates;
        }
    }
    return updates;
}

QColor VexaModel::pointColor(int i) const
{
    // An index outside the points gives an invalid QColor, which a caller can tell from black.
    if (i < 0 || size_t(i) >= pointR_.size())
        return QColor();
    return QColor(qRound(pointR_[size_t(i)] * 255.0f), qRound(pointG_[size_t(i)] * 255.0f),
                  qRound(pointB_[size_t(i)] * 255.0f));
}

// ---------------------------------------------------------------- groups

bool VexaModel::insertGroup(int index, const QString &label, const QList<int> &members, const QColor &colour)
{
    // Five parallel lists describe the groups, and an entry must be inserted in all of them at the
    // same place. The index is clamped, so a too large one appends. The new group starts visible.
    const int g = groupLabels_.size();
    index = std::max(0, std::min(index, g));
    const int n = peaks_.size();
    QBitArray bits(n);
    for (int m : members) {
        if (m >= 0 && m < n)
            bits.setBit(m);
    }
    groupLabels_.insert(index, label);
    groupMembers_.insert(index, members);
    groupColors_.insert(index, colour);
    groupVisible_.insert(index, true);
    groupBits_.insert(index, bits);
    return recolour();
}

// Unknown IDs are dropped silently. An ID shared by several points brings in only the one the map
// holds, the last of them.
bool VexaModel::insertGroupByIds(int index, const QString &label, const QList<int> &ids, const QColor &colour)
{
    QList<int> members;
    members.reserve(ids.size());
    for (int id : ids) {
        if (id < 0 || size_t(id) >= idToIndex_.size())
            continue;
        const int i = idToIndex_[size_t(id)];
        if (i >= 0)
            members.append(i);
    }
    return insertGroup(index, label, members, colour);
}

bool VexaModel::removeGroups(const QList<int> &groups)
{
    const int g = groupLabels_.size();
    if (g <= 1 || groups.isEmpty())
        return false;
    // Group 0 is carried over even when the caller names it, because points that lose their last
    // group fall back to it in recolour(). The groups that remain close up, so numbers held by a
    // caller may be stale afterwards.
    QList<QString> labels{groupLabels_.first()};
    QList<QColor> colours{groupColors_.first()};
    QList<bool> visible{groupVisible_.first()};
    QList<QList<int>> members{groupMembers_.first()};
    QList<QBitArray> bits{groupBits_.first()};
    for (int i = 1; i < g; ++i) {
        if (groups.contains(i))
            continue;
        labels.append(groupLabels_.at(i));
        colours.append(groupColors_.at(i));
        visible.append(groupVisible_.at(i));
        members.append(groupMembers_.at(i));
        bits.append(groupBits_.at(i));
    }
    groupLabels_ = labels;
    groupColors_ = colours;
    groupVisible_ = visible;
    groupMembers_ = members;
    groupBits_ = bits;
    return recolour();
}

bool VexaModel::mergeGroups(QList<int> groups)
{
    const int g = groupLabels_.size();
    // Numbers that name no group take no part.
    for (int i = groups.size() - 1; i >= 0; --i) {
        if (groups.at(i) < 0 || groups.at(i) >= g)
            groups.removeAt(i);
    }
    if (g < 2 || groups.size() < 2)
        return false;
    // The lowest number becomes the target and gives the merged group its label and colour.
    // Merging 4 and 2 removes both and inserts the union at 2; the groups below 2 do not move.
    std::sort(groups.begin(), groups.end());
    const int target = groups.first();
    const QString label = groupLabels_.at(target);
    const QColor colour = groupColors_.at(target);
    // The members are gathered before the removal, which renumbers the groups.
    QList<int> members;
    for (int group : groups)
        members = uniteIndexLists(members, groupMembers_.at(group));
    removeGroups(groups);
    return insertGroup(target, label, members, colour);
}

bool VexaModel::setGroupLabel(int group, const QString &label)
{
    if (group < 0 || group >= groupLabels_.size())
        return false;
    groupLabels_[group] = label;
    return true;
}

bool VexaModel::setGroupColor(int group, const QColor &colour)
{
    if (group < 0 || group >= groupColors_.size())
        return false;
    groupColors_[group] = colour;
    recolour();
    return true;
}

bool VexaModel::setGroupVisible(int group, bool visible)
{
    if (group < 0 || group >= groupVisible_.size())
        return false;
    // Hiding a group does not send its points to group 0: they vanish unless another visible group
    // or the selection shows them.
    groupVisible_[group] = visible;
    recolour();
    return true;
}

QColor VexaModel::nextGroupColor()
{
    static const QColor cycle[9] = {
        QColor(Qt::green),    QColor(Qt::cyan),     QColor(Qt::blue),
        QColor(Qt::magenta),  QColor(Qt::yellow),   QColor(Qt::darkCyan),
        QColor(Qt::gray),     QColor(Qt::darkYellow), QColor(Qt::darkMagenta),
    };
    // The counter moves before and after the pick, so it steps by two. From -1 it picks entries 0,
    // 2, 4, 6, 8 and then 10 % 9 = 1, 3, 5, 7, using all nine colours before green returns.
    ++groupColourCounter;
    const QColor colour = cycle[groupColourCounter % 9];
    ++groupColourCounter;
    return colour;
}

bool VexaModel::addSelectedPeaksAsNewGroup()
{
    if (selectedPoints_.isEmpty())
        return false;
    const QColor colour = nextGroupColor();
    const QString label = QStringLiteral("Label%1").arg(newGroupLabelCounter);
    // The group must be made before the selection is cleared, since it takes its members from
    // there. This call still paints the points red; clearSelection() recolours them in the group's
    // colour.
    insertGroup(groupLabels_.size(), label, selectedPoints_, colour);
    ++newGroupLabelCounter;
    clearSelection();
    return true;
}

// ---------------------------------------------------------------- selection

bool VexaModel::clearSelection()
{
    selectedPoints_.clear();
    return recolour();
}

bool VexaModel::selectPoints(const QList<int> &indices, bool addToSelection)
{
    if (!addToSelection)
        selectedPoints_.clear();
    // The union also cleans up the input: the selection comes out ascending, without duplicates
    // and without indices outside the points.
    selectedPoints_ = uniteIndexLists(selectedPoints_, indices);
    return recolour();
}

QList<int> VexaModel::uniteIndexLists(const QList<int> &a, const QList<int> &b) const
{
    const int n = peaks_.size();
    // One flag per point makes the result sorted and unique. With five points, {3, 1} and {1, 9}
    // give {1, 3}.
    std::vector<char> flags(size_t(n), 0);
    for (const QList<int> *list : {&a, &b}) {
        for (int i : *list) {
            if (i >= 0 && i < n)
                flags[size_t(i)] = 1;
        }
    }
    QList<int> united;
    for (int i = 0; i < n; ++i) {
        if (flags[size_t(i)])
            united.append(i);
    }
    return united;
}

// Derives the visibility and colour of every point from the groups and the selection, and rebuilds
// group 0 on the way. Later steps override earlier ones: group 0, then the mean of the visible
// groups, then the selection. Whatever changes groups, visibility or selection must end here, or
// the per-point arrays go stale.
bool VexaModel::recolour()
{
    const int g = groupLabels_.size();
    if (g == 0)
        return false;
    const int n = peaks_.size();
    const bool visible0 = groupVisible_.first();
    const QColor colour0 = groupColors_.first();
    QList<int> &members0 = groupMembers_.first();
    QBitArray &bits0 = groupBits_.first();
    // Members given to group 0 are discarded; its list holds exactly the points found in no other
    // group.
    members0.clear();
    if (bits0.size() != n)
        bits0.resize(n);

    auto inGroup = [this](int group, int i) {
        const QBitArray &bits = groupBits_.at(group);
        return i < bits.size() && bits.testBit(i);
    };

    // 8-bit components per point; -1 for a colour never set
    std::vector<int> red(size_t(n), -1), green(size_t(n), 0), blue(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        bool other = false;
        // Hidden groups count as well, so their points do not turn up in group 0.
        for (int group = 1; group < g && !other; ++group)
            other = inGroup(group, i);
        if (other) {
            bits0.clearBit(i);
            continue;
        }
        bits0.setBit(i);
        pointShown_[size_t(i)] = visible0 ? 1 : 0;
        red[size_t(i)] = colour0.red();
        green[size_t(i)] = colour0.green();
        blue[size_t(i)] = colour0.blue();
        members0.append(i);
    }
    for (int i = 0; i < n; ++i) {
        if (bits0.testBit(i))
            continue;
        int r = 0, gr = 0, b = 0, count = 0;
        for (int group = 1; group < g; ++group) {
            if (!groupVisible_.at(group) || !inGroup(group, i))
                continue;
            const QColor &c = groupColors_.at(group);
            r += c.red();
            gr += c.green();
            b += c.blue();
            ++count;
        }
        if (count > 0) {
            pointShown_[size_t(i)] = 1;
            // Overlapping groups mix by integer mean: blue (0, 0, 255) and green (0, 255, 0) give
            // (0, 127, 127).
            red[size_t(i)] = r / count;
            green[size_t(i)] = gr / count;
            blue[size_t(i)] = b / count;
        } else {
            pointShown_[size_t(i)] = 0;
        }
    }
    // Runs last so that a selected point is red and shown even when its groups are hidden.
    for (int s : selectedPoints_) {
        if (s < 0 || s >= n)
            continue;
        pointShown_[size_t(s)] = 1;
        red[size_t(s)] = 255;
        green[size_t(s)] = 0;
        blue[size_t(s)] = 0;
    }
    for (int i = 0; i < n; ++i) {
        // Only red starts at -1, so it alone tells whether a colour was set; points without one
        // become black.
        const bool set = red[size_t(i)] >= 0;
        pointR_[size_t(i)] = set ? red[size_t(i)] / 255.0f : 0.0f;
        pointG_[size_t(i)] = set ? green[size_t(i)] / 255.0f : 0.0f;
        pointB_[size_t(i)] = set ? blue[size_t(i)] / 255.0f : 0.0f;
    }
    return true;
}

// ---------------------------------------------------------------- sizes

bool VexaModel::setPointSizeRatio(double ratio)
{
    // Stored even without points, because setPeaks() applies it to the next list.
    pointSizeRatio_ = ratio;
    const int n = peaks_.size();
    if (n == 0)
        return false;
    float maxIntensity = float(peaks_.first().intensity);
    for (const Peak3D &p : peaks_)
        maxIntensity = std::max(maxIntensity, float(p.intensity));
    // The strongest point is scaled to 4000. With ratio 1 its size is 0.1 x ln(4000) squared,
    // about 6.9.
    const float k = 4000.0f / maxIntensity;
    const float scale = float(0.1 * ratio);
    for (int i = 0; i < n; ++i) {
        float s = k * float(peaks_.at(i).intensity);
        // Also a strongest intensity of 0 (0 x inf) or a NaN intensity:
        // the smallest size.
        if (!(s >= 1.01f))
            s = 1.01f;
        const float l = std::log(s);
        pointSizes_[size_t(i)] = scale * l * l;
    }
    return true;
}

// Sorts the shown points into 64 size classes. Neither recolour() nor setPointSizeRatio()
// refreshes them, so this must run again after either for the classes to match.
void VexaModel::calPointSizes()
{
    const int n = peaks_.size();
    float minSize = 0.0f, maxSize = 0.0f;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        if (!pointShown_[size_t(i)])
            continue;
        const float s = pointSizes_[size_t(i)];
        if (!any) {
            minSize = maxSize = s;
            any = true;
        } else {
            minSize = std::min(minSize, s);
            maxSize = std::max(maxSize, s);
        }
    }
    qDebug() << "Point size range:" << minSize << " - " << maxSize;
    sizeBucketMembers_.assign(64, std::vector<int>());
    for (int b = 0; b < 64; ++b) {
        // The class values run evenly from the smallest to the largest size. With sizes from 1 to
        // 7.3 the step is 0.1, so a size of 2.55 falls in class 15, whose value is 2.5.
        sizeBucketValues_[b] = b * (maxSize - minSize) / 63.0f + minSize;
        qDebug() << "Point sizes #" << b << ":" << sizeBucketValues_[b];
        sizeBucketCounts_[b] = 0;
    }
    for (int i = 0; i < n; ++i) {
        if (!pointShown_[size_t(i)])
            continue;
        int b = 0;
        // Equal sizes would divide by zero, so all points then go to class 0.
        if (maxSize != minSize)
            b = int((pointSizes_[size_t(i)] - minSize) * 63.0f / (maxSize - minSize));
        // Guards the array index against rounding at the ends of the range.
        b = std::max(0, std::min(63, b));
        sizeBucketMembers_[size_t(b)].push_back(i);
        ++sizeBucketCounts_[b];
    }
    int total = 0;
    for (int b = 0; b < 64; ++b) {
        qDebug() << b << ":" << sizeBucketCounts_[b];
        total += sizeBucketCounts_[b];
    }
    qDebug() << "Total:" << total;
}
