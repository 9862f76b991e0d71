// Command of frames/peaklistfile.cpp (peak tags).
// Peak tags and the groups of the raw 3D view: tag t of a peak is
// membership of group t of "3D View Raw".
#include "app/mainwindow.h"

#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <QHash>

namespace {
// Valid tags run from 0 to 63.
const int tagCount = 64;
}

void MainWindow::buildPeakGroupsFromTags()
{
    // Tags are matched to peaks purely by position, so both lists need the same frames, and below
    // the same peaks per frame. A mismatch returns before the view or the shown peaks are touched.
    if (peaks.peakTags.size() != peaks.peaksPerFrame.size())
        return;
    QVector<QList<int>> members(tagCount);
    QList<Peak3D> flat;
    QList<QList<Peak3D>> perFrame;
    perFrame.reserve(peaks.peaksPerFrame.size());
    for (int f = 0; f < peaks.peaksPerFrame.size(); ++f) {
        const QList<Peak3D> &framePeaks = peaks.peaksPerFrame.at(f);
        const QVector<QList<int>> &tags = peaks.peakTags.at(f);
        if (tags.size() != framePeaks.size())
            return;
        QList<Peak3D> tagged;
        for (int p = 0; p < framePeaks.size(); ++p) {
            const QList<int> &peakTagList = tags.at(p);
            if (peakTagList.isEmpty())
                continue;
            // Position of this peak in the flat list, which is what group members refer to. After
            // three tagged peaks on frame 0, the first on frame 1 gets 3.
            const int k = flat.size();
            for (int t : peakTagList) {
                if (t >= 0 && t < tagCount)
                    members[t].append(k);
            }
            flat.append(framePeaks.at(p));
            tagged.append(framePeaks.at(p));
        }
        perFrame.append(tagged);
    }

    tabWidget->setCurrentWidget(view3DRaw);
    peaks.shownPeaksPerFrame = perFrame;

    view3DRaw->setUpdatesEnabled(false);
    // The peaks go in first, because the groups refer to them by position.
    view3DRaw->setPeaks(flat);
    // Group 0 is not inserted; peaks with only tag 0 are still shown.
    for (int t = 1; t < tagCount; ++t) {
        if (!members.at(t).isEmpty())
            view3DRaw->insertGroup(t, tr("Label%1").arg(t), members.at(t), VexaWidget::nextGroupColor());
    }
    view3DRaw->setUpdatesEnabled(true);
}

void MainWindow::collectPeakTagsFromGroups()
{
    const QList<QList<int>> &members = view3DRaw->groupMembers();
    const QList<Peak3D> &shown = view3DRaw->peaks();

    peaks.peakTags.clear();
    peaks.peakTags.reserve(peaks.peaksPerFrame.size());
    // First position of every ID within its frame.
    QVector<QHash<int, int>> positionById(peaks.peaksPerFrame.size());
    for (int f = 0; f < peaks.peaksPerFrame.size(); ++f) {
        const QList<Peak3D> &framePeaks = peaks.peaksPerFrame.at(f);
        // Every peak gets a list, even an empty one, which keeps the sizes buildPeakGroupsFromTags
        // checks.
        peaks.peakTags.append(QVector<QList<int>>(framePeaks.size()));
        QHash<int, int> &byId = positionById[f];
        // Walking backwards lets the earliest duplicate overwrite later ones: IDs 7, 9, 7 map 7 to
        // position 0.
        for (int q = framePeaks.size() - 1; q >= 0; --q)
            byId.insert(framePeaks.at(q).id, q);
    }

    for (int g = 0; g < members.size(); ++g) {
        for (int m : members.at(g)) {
            if (m < 0 || m >= shown.size())
                continue;
            const Peak3D &peak = shown.at(m);
            if (peak.frame < 0 || peak.frame >= peaks.peaksPerFrame.size())
                continue;
            // Found by frame and ID because the view may hold only some of the peaks; unknown IDs
            // are skipped.
            const auto it = positionById.at(peak.frame).constFind(peak.id);
            if (it != positionById.at(peak.frame).constEnd())
                peaks.peakTags[peak.frame][it.value()].append(g);
        }
    }
}
