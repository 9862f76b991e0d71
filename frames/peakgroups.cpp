// Peak tags and the groups of the raw 3D view: tag t of a peak is
// membership of group t of "3D View Raw".
#include "app/mainwindow.h"

#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <QHash>

namespace {
// Tags run from 0 to 63; a peak whose tags all lie outside that range is still shown, but joins no
// group.
const int tagCount = 64;
}

// Flattens the tagged peaks of all frames into one list for the raw view and describes each group
// by indices into that list. The size checks return before the view or shownPeaksPerFrame is
// touched.
void MainWindow::buildPeakGroupsFromTags()
{
    if (peakTags.size() != peaksPerFrame.size())
        return;
    QVector<QList<int>> members(tagCount);
    QList<Peak3D> flat;
    QList<QList<Peak3D>> perFrame;
    perFrame.reserve(peaksPerFrame.size());
    for (int f = 0; f < peaksPerFrame.size(); ++f) {
        const QList<Peak3D> &peaks = peaksPerFrame.at(f);
        const QVector<QList<int>> &tags = peakTags.at(f);
        if (tags.size() != peaks.size())
            return;
        QList<Peak3D> tagged;
        for (int p = 0; p < peaks.size(); ++p) {
            const QList<int> &peakTagList = tags.at(p);
            if (peakTagList.isEmpty())
                continue;
            // The index the peak is about to take in flat: with two tagged peaks in frame 0, the
            // first tagged one of frame 1 gets 2.
            const int k = flat.size();
            for (int t : peakTagList) {
                if (t >= 0 && t < tagCount)
                    members[t].append(k);
            }
            flat.append(peaks.at(p));
            tagged.append(peaks.at(p));
        }
        // Appended even when empty, so that the index stays the frame number.
        perFrame.append(tagged);
    }

    tabWidget->setCurrentWidget(view3DRaw);
    shownPeaksPerFrame = perFrame;

    view3DRaw->setUpdatesEnabled(false);
    view3DRaw->setPeaks(flat);
    for (int t = 1; t < tagCount; ++t) {
        if (!members.at(t).isEmpty())
            view3DRaw->insertGroup(t, tr("Label%1").arg(t), members.at(t), VexaWidget::nextGroupColor());
    }
    view3DRaw->setUpdatesEnabled(true);
}

// The way back: each group member is traced to its peak by frame and ID, since positions in the
// view count only the peaks shown there.
void MainWindow::collectPeakTagsFromGroups()
{
    const QList<QList<int>> &members = view3DRaw->groupMembers();
    const QList<Peak3D> &shown = view3DRaw->peaks();

    peakTags.clear();
    peakTags.reserve(peaksPerFrame.size());
    // First position of every ID within its frame.
    QVector<QHash<int, int>> positionById(peaksPerFrame.size());
    for (int f = 0; f < peaksPerFrame.size(); ++f) {
        const QList<Peak3D> &peaks = peaksPerFrame.at(f);
        // One empty list per peak, which keeps the sizes buildPeakGroupsFromTags checks.
        peakTags.append(QVector<QList<int>>(peaks.size()));
        QHash<int, int> &byId = positionById[f];
        // Backwards, because insert overwrites: an ID at positions 2 and 5 ends up at 2.
        for (int q = peaks.size() - 1; q >= 0; --q)
            byId.insert(peaks.at(q).id, q);
    }

    for (int g = 0; g < members.size(); ++g) {
        for (int m : members.at(g)) {
            if (m < 0 || m >= shown.size())
                continue;
            const Peak3D &peak = shown.at(m);
            if (peak.frame < 0 || peak.frame >= peaksPerFrame.size())
                continue;
            const auto it = positionById.at(peak.frame).constFind(peak.id);
            if (it != positionById.at(peak.frame).constEnd())
                peakTags[peak.frame][it.value()].append(g);
        }
    }
}
