// Command of reciprocal/unitcelllattice.cpp: two diagnostics of indexing
// that no control starts. testIndexing shows the lattice points of the cell
// in the merged 3D view; test2DIndexing compares the 2D difference vectors
// of a peak list with the d* values of a cubic reference cell in the log.
#include "reciprocal/unitcelllattice.h"

#include "app/mainwindow.h"
#include "crystal/crystalparacal.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <cmath>

// Both list arguments are unnamed and have no effect; the cell comes from the window or from the
// values below.
void MainWindow::testIndexing(std::list<double>, std::list<double>)
{
    // These values serve when no cell is ready. They are float literals widened to double, so
    // 20.091f is only near 20.091, to about seven digits.
    double a = double(20.091f), b = double(20.0f), c = double(13.37f);
    double alpha = double(90.0f), beta = double(89.6f), gamma = double(90.0f);
    // the current cell when there is one (the values stay when it fails)
    if (cell.ready())
        cellParametersFromBasis(cell.unitCellBasis, a, b, c, alpha, beta, gamma);
    UnitCellLattice lattice;
    lattice.setCell(a, b, c, alpha, beta, gamma);
    lattice.enumerateReflections(1.0);
    // A reference into lattice, which therefore has to live until the loop below has copied the
    // indices.
    const std::vector<HklIndex> &indices = lattice.reflections();
    messageEdit->appendMessage(tr("%L1 reflection built.").arg(qulonglong(indices.size())), Qt::black);
    QApplication::processEvents();

    QList<HKL5> list;
    list.reserve(int(indices.size()));
    for (const HklIndex &i : indices) {
        HKL5 r;
        r.h = i.h;
        r.k = i.k;
        r.l = i.l;
        // Every point gets the same intensity and flag, so the view tells them apart by position
        // only.
        r.intensity = 100.0f;
        r.flag = 0;
        list << r;
    }
    showHKL3D(list);
}

void MainWindow::test2DIndexing(QList<Peak3D> peakList)
{
    // Stores the box value in the shared constants, where it stays after this method has returned.
    constants.pixelSize = pixelSizeBox->value();
    const double pixelSize = constants.pixelSize;
    const double dStarMax = dStarMaxBox->value();

    std::vector<Vec2D> points;
    for (const Peak3D &p : qAsConst(peakList)) {
        // d* only decides which peaks take part, with both limits excluded; what is compared
        // further down are the positions x and y.
        if (p.dStar > 0.01 && p.dStar < dStarMax)
            points.push_back(Vec2D{float(p.x), float(p.y)});
    }
    auto log = [this](const QString &line) { messageEdit->appendMessage(line, Qt::black); };
    log(QStringLiteral("Total: %1 points.").arg(points.size()));

    sortByLength2D(points);
    for (size_t i = 0; i < points.size(); ++i) {
        const Vec2D &v = points[i];
        const double length = double(std::sqrt(v.x * v.x + v.y * v.y));
        log(QStringLiteral("%1 %2 %3 %4 %5")
                .arg(qulonglong(i + 1), 4)
                .arg(double(v.x) / pixelSize, 8, 'f', 2)
                .arg(double(v.y) / pixelSize, 8, 'f', 2)
                .arg(length, 8, 'f', 4)
                .arg(1.0 / length, 8, 'f', 3));
    }

    CCrystalParaCal reference;
    reference.setCell(20.734, 20.734, 20.734, 90, 90, 90);
    QList<Peak3D> calculated;
    // In a cubic cell d* does not depend on the order of the indices, so h <= k <= l is enough:
    // (1, 2, 3) stands for (3, 2, 1) too. Indices 0 to 9 give 220 triples, (0, 0, 0) among them.
    for (int h = 0; h <= 9; ++h) {
        for (int k = h; k <= 9; ++k) {
            for (int l = k; l <= 9; ++l) {
                Peak3D p;
                p.setHKL(h, k, l);
                p.dStar = reference.dStar(h, k, l);
                calculated << p;
            }
        }
    }
    log(QStringLiteral("Total calculated d*: %1").arg(calculated.size()));

    std::vector<Vec2D> differences = pairDifferenceVectors2D(points);
    log(QStringLiteral("Total: %1 difference vectors.").arg(differences.size()));
    sortByLength2D(differences);
    // The box value is divided by 100, so 5 gives a tolerance of 0.05. The grouping comes after
    // the sort, and counts[i] is read below as the count of differences[i], so the two must keep
    // the same order and length.
    const std::vector<int> counts = groupVectors2D(differences, double(float(backgroundSizeBox->value()) / 100.0f));

    long long occurrences = 0;
    for (size_t i = 0; i < differences.size(); ++i) {
        const QPointF p = applyStretching(QPointF(differences[i].x, differences[i].y), 0.79, 122.7);
        const float xs = float(p.x() * pixelSize), ys = float(p.y() * pixelSize);
        const float length = std::sqrt(xs * xs + ys * ys);
        log(QStringLiteral("%1 %2 %3 %4 %5 %6")
                .arg(qulonglong(i + 1), 4)
                .arg(double(xs) / pixelSize, 8, 'f', 2)
                .arg(double(ys) / pixelSize, 8, 'f', 2)
                .arg(double(length), 8, 'f', 4)
                .arg(1.0 / double(length), 8, 'f', 3)
                .arg(counts[i], 3));
        // Logs every reference reflection that fits, so one vector can have several lines below it
        // or none.
        for (const Peak3D &r : qAsConst(calculated)) {
            // The window is 5% of the measured length: for 0.5 a reference d* must differ by less
            // than 0.025. (0, 0, 0) has d* 0, so its difference is the full length and it never
            // passes, which keeps 1 / d* finite in the line below.
            const double difference = std::fabs(double(length) - r.dStar);
            if (difference < 0.05 * double(length))
                log(QStringLiteral("  %1 %2 %3 %4 %5 %6")
                        .arg(roundHalfAway(r.h), 6, 'g')
                        .arg(roundHalfAway(r.k), 6, 'g')
                        .arg(roundHalfAway(r.l), 6, 'g')
                        .arg(r.dStar, 8, 'f', 4)
                        .arg(1.0 / r.dStar, 8, 'f', 3)
                        .arg(difference, 8, 'f', 3));
        }
        // Adds up the group sizes, so the total can be larger than the number of vectors listed.
        occurrences += counts[i];
    }
    log(QStringLiteral("Total: %1 occ.").arg(occurrences));
}
