/*
 * Measures known peaks on a frame and prepares them for the steps after merging. The low-pass step
 * leaves its image in the work buffers, and that image is what the intensity step expects. The
 * intensity step also fills the caller's integration records, the same type from which centroids
 * are computed. Chains are built last, once the peaks carry their ids.
 */
#include "frames/intensitymeasurement.h"

#include <list>

bool smoothFrame(const CImgObj<float> &frame, const FilterCache &kernels, Fft2dPlan &fft, PeakSearchWork &work)
{
    if (frame.isEmpty() || kernels.kernelSize != QSize(frame.width(), frame.height()))
        return false;
    return frameSpectrum(frame, fft, work.spectrum)
           && filterSpectrum(work.spectrum, kernels.lowPassKernel, frame.width(), fft, work.filtered, work.smoothed);
}

IntensityMeasure measurePeakIntensities(const CImgObj<float> &smoothed, QList<Peak3D> &peaks, int radius,
                                        int ringWidth, int firstId, std::vector<RefIntPara> &integration)
{
    std::list<double> xs, ys;
    for (const Peak3D &p : peaks) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    const std::list<double> values = sampleValues(smoothed, xs, ys);
    // A differing count means some position gave no value. Leaving here, before the first write,
    // keeps both the peaks and the old integration records intact.
    if (values.size() != std::size_t(peaks.size()))
        return IntensityMeasure::Outside;
    integration.clear();
    buildRefIntParas(integration, xs, ys, radius, ringWidth);
    integrateSpots(smoothed, integration);

    // The values sit in a list, so an iterator walks them in step with j; the records are indexed
    // by j and must be in peak order.
    auto value = values.cbegin();
    for (int j = 0; j < peaks.size(); ++j, ++value) {
        Peak3D &p = peaks[j];
        p.intensity = *value;
        p.intensity2D = double(integration[std::size_t(j)].intensity);
        p.id = firstId + j;
    }
    return IntensityMeasure::Measured;
}

void spotCentroids(const CImgObj<float> &image, const std::vector<RefIntPara> &records, QList<double> &xs,
                   QList<double> &ys)
{
    xs.clear();
    ys.clear();
    xs.reserve(int(records.size()));
    ys.reserve(int(records.size()));
    const int w = image.width();
    const int h = image.height();
    const float *data = image.data();
    for (const RefIntPara &s : records) {
        const int r = s.peakRadius;
        // Summed as long long, since two large int values could overflow and slip past the border
        // test.
        const long long R = (long long)r + s.ringWidth;
        double cx = s.x, cy = s.y;
        // The ring must fit too, although just the disc is read: with w = 100 and R = 5, centres 5
        // to 94 pass.
        if (data != nullptr && r >= 0 && s.ringWidth >= 0 && s.x - R >= 0 && s.x + R < w && s.y - R >= 0
            && s.y + R < h) {
            float sum = 0.0f;
            double sx = 0.0, sy = 0.0;
            for (int dy = -r; dy <= r; ++dy) {
                const float *row = data + std::size_t(s.y + dy) * std::size_t(w);
                for (int dx = -r; dx <= r; ++dx) {
                    // Corners of the square are left out: r = 2 keeps 13 of 25 pixels, and r = 0
                    // keeps the centre alone.
                    if (dx * dx + dy * dy > r * r)
                        continue;
                    const float v = row[s.x + dx];
                    sum += v;
                    sx += double(v * float(s.x + dx));
                    sy += double(v * float(s.y + dy));
                }
            }
            // An empty disc has no centre of mass: the spot stays put.
            if (sum != 0.0f) {
                // Values 1 at column 10 and 3 at column 11 give 43 / 4 = 10.75.
                cx = sx / double(sum);
                cy = sy / double(sum);
            }
        }
        xs << cx;
        ys << cy;
    }
}

QList<QList<Peak3D>> singlePeakChains(const QVector<QList<Peak3D>> &peaksPerFrame, const ShiftState &shifts)
{
    QList<QList<Peak3D>> chains;
    for (int i = 0; i < peaksPerFrame.size(); ++i) {
        for (Peak3D p : peaksPerFrame.at(i)) {
            p.frame = i;
            // p is a copy, so the caller's peaks keep their frame positions. With beam centre 1024
            // and correction 1.5, x = 1030 becomes 4.5.
            if (i < shifts.shiftCorrections.size()) {
                p.x -= shifts.beamCenterX + shifts.shiftCorrections.at(i).x();
                p.y -= shifts.beamCenterY + shifts.shiftCorrections.at(i).y();
            }
            chains.append(QList<Peak3D>{p});
        }
    }
    return chains;
}
