/*
 * Measures how background, noise, texture and spots in a series of MRC frames change with the
 * distance from the beam, and lays the result out as text. measureBackgroundProfile reads one
 * frame at a time, locates the beam on it and takes medians in rings around that point. Noise and
 * texture come from the difference of consecutive frames, so the order of the paths matters and
 * the previous frame is carried along with its beam and radii. Spots are maxima of a band-passed
 * frame, judged against the spread around them. The measuring and the table share the radii and
 * bands below, which keeps columns and values in step.
 */
#include "support/backgroundprofile.h"

#include "image/imgobj.h"
#include "image/mrcfile.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Radii in pixels. Each stands for a ring reaching 1 px to either side, except 0, which stands for
// a small disc around the beam.
const QVector<double> kProfileRadii = {0, 5, 10, 20, 40, 60, 80, 100, 120, 140, 160, 200, 250, 300};
// Bands include their lower edge and exclude the upper one, so a pixel at exactly 80 px counts in
// the second band only.
const QVector<ProfileBand> kNoiseBands = {{40, 80}, {80, 140}, {140, 200}, {200, 260}};
const QVector<ProfileBand> kTextureBands = {{40, 80}, {80, 140}, {140, 220}, {220, 300}};
// Lower edges of the height classes, the last one open upwards. They must ascend, as the search
// for a class runs from the top down, and the first equals the threshold in spotHeights, so that
// every spot found has a class.
const QVector<double> kSpotHeights = {5.5, 10, 20, 50, 200};
// Starts at 15 px because spotHeights reports nothing nearer to the beam. A spot at 400 px or more
// falls in no band.
const QVector<ProfileBand> kSpotBands = {{15, 60}, {60, 120}, {120, 200}, {200, 400}};

namespace {

// Reorders values. For an even count it takes the upper of the two middle values, so {1, 2, 3, 4}
// gives 3. An empty list gives NaN, which then carries through sums and means.
double medianOf(std::vector<float> &values)
{
    if (values.empty())
        return std::nan("");
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The standard deviation about the mean, in which outliers count in full: {1, 3} gives sqrt(5 - 4)
// = 1.
double plainSpread(const std::vector<float> &values)
{
    double sum = 0.0, squares = 0.0;
    for (float v : values) {
        sum += v;
        squares += double(v) * v;
    }
    // A divisor of at least 1 makes an empty list give 0 instead of NaN.
    const double n = double(std::max<std::size_t>(values.size(), 1));
    // Rounding can leave the difference slightly below zero for nearly equal values; the square
    // root would then be NaN.
    return std::sqrt(std::max(squares / n - (sum / n) * (sum / n), 0.0));
}

// 1.4826 times the median absolute deviation: the sigma of a Gaussian that
// the outliers (spots, dead pixels) do not move.
double robustSpread(std::vector<float> &values)
{
    // Overwrites values with their deviations, so a caller that needs them must use them first.
    // {1, 2, 3, 4, 100} has median 3 and deviations 2, 1, 0, 1, 97, whose median 1 gives 1.4826.
    const double m = medianOf(values);
    for (float &v : values)
        v = float(std::fabs(v - m));
    return 1.4826 * medianOf(values);
}

// Convolution with a unit Gaussian, separable, the edge pixels repeated.
class Gaussian
{
public:
    explicit Gaussian(double sigma)
    {
        // Cut off at three sigma on either side: 7 weights for sigma 1, 37 for sigma 6.
        const int reach = int(std::ceil(3.0 * sigma));
        double sum = 0.0;
        std::vector<double> exact;
        for (int k = -reach; k <= reach; ++k) {
            exact.push_back(std::exp(-0.5 * k * k / (sigma * sigma)));
            sum += exact.back();
        }
        // Dividing by the sum keeps the level of a flat area, so the two Gaussians of a band pass
        // cancel there.
        for (double v : exact)
            weights.push_back(float(v / sum));
    }

    // Filters along the rows into row, then along the columns into out. Both are resized here and
    // can be reused from frame to frame; in must hold w * h pixels.
    void apply(const std::vector<float> &in, int w, int h, std::vector<float> &row, std::vector<float> &out) const
    {
        const int reach = int(weights.size() / 2);
        row.resize(in.size());
        out.resize(in.size());
        padded.resize(std::size_t(w + 2 * reach));
        for (int y = 0; y < h; ++y) {
            const float *line = in.data() + std::size_t(y) * w;
            // Lays the line out with reach extra pixels at each end, so the inner loop needs no
            // bounds check. With a reach of 3, entries 0 to 3 all hold pixel 0.
            for (int i = 0; i < w + 2 * reach; ++i)
                padded[std::size_t(i)] = line[std::clamp(i - reach, 0, w - 1)];
            float *target = row.data() + std::size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                float s = 0.0f;
                for (std::size_t k = 0; k < weights.size(); ++k)
                    s += weights[k] * padded[std::size_t(x) + k];
                target[x] = s;
            }
        }
        for (int y = 0; y < h; ++y) {
            float *target = out.data() + std::size_t(y) * w;
            // The column pass adds up whole weighted rows, which follows the memory order, so the
            // target row must start from zero even when the buffer holds an earlier result.
            std::fill(target, target + w, 0.0f);
            for (int k = -reach; k <= reach; ++k) {
                const float weight = weights[std::size_t(k + reach)];
                const float *source = row.data() + std::size_t(std::clamp(y + k, 0, h - 1)) * w;
                for (int x = 0; x < w; ++x)
                    target[x] += weight * source[x];
            }
        }
    }

private:
    std::vector<float> weights;
    // Scratch line changed by the const apply, so one object must not serve two threads at the
    // same time.
    mutable std::vector<float> padded;
};

// The difference of Gaussians of sigma 1 and 6 px, with its buffers.
class BandPass
{
public:
    // in and out must be different vectors: the narrow result is written to out before the wide
    // Gaussian reads in. row is scratch for both passes.
    void apply(const std::vector<float> &in, int w, int h, std::vector<float> &out)
    {
        narrow.apply(in, w, h, row, out);
        wide.apply(in, w, h, row, broad);
        for (std::size_t k = 0; k < out.size(); ++k)
            out[k] -= broad[k];
    }

private:
    Gaussian narrow{1.0}, wide{6.0};
    std::vector<float> row, broad;
};

// The distance of every pixel from centre.
void distances(int w, int h, const QPointF &centre, std::vector<float> &out)
{
    // Computed once per frame and shared by the many collect calls, which then only compare.
    out.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[std::size_t(y) * w + x] = float(std::hypot(x - centre.x(), y - centre.y()));
}

// The values of image at distances (radius, from the centre) in [from, to).
void collect(const std::vector<float> &image, int w, int h, const QPointF &centre, const std::vector<float> &radius,
             double from, double to, std::vector<float> &out)
{
    out.clear();
    // Only the square around the outer circle is searched, clipped to the image. radius must
    // therefore have been computed from the same centre, or part of the ring could lie outside the
    // square.
    const int y0 = std::max(0, int(std::floor(centre.y() - to))), y1 = std::min(h - 1, int(std::ceil(centre.y() + to)));
    const int x0 = std::max(0, int(std::floor(centre.x() - to))), x1 = std::min(w - 1, int(std::ceil(centre.x() + to)));
    const float lo = float(from), hi = float(to);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const std::size_t k = std::size_t(y) * w + x;
            if (radius[k] >= lo && radius[k] < hi)
                out.push_back(image[k]);
        }
}

// The maxima of a band-passed frame at least 15 px from the beam and 3 px
// from the edge, in local robust spreads (see BackgroundProfile), lone
// bright pixels of the frame (four times every neighbour) and ridges left
// out;
// heights gets those of 5.5 spreads or more.
void spotHeights(const std::vector<float> &frame, const std::vector<float> &bandPassed, int w, int h,
                 const QPointF &beam, std::vector<float> &scratch, std::vector<double> &heights,
                 std::vector<double> &radii)
{
    constexpr int tile = 32;
    // Only whole tiles count, but at least one each way. A width of 100 gives 3 tiles, and columns
    // 96 to 99 enter no spread; the lookup further down gives them the last tile's value.
    const int tx = std::max(1, w / tile), ty = std::max(1, h / tile);
    std::vector<double> spread(std::size_t(tx) * std::size_t(ty)), local(spread.size());
    for (int j = 0; j < ty; ++j)
        for (int i = 0; i < tx; ++i) {
            scratch.clear();
            for (int y = j * tile; y < std::min(h, (j + 1) * tile); ++y)
                for (int x = i * tile; x < std::min(w, (i + 1) * tile); ++x)
                    scratch.push_back(bandPassed[std::size_t(y) * w + x]);
            spread[std::size_t(j) * tx + i] = robustSpread(scratch);
        }
    for (int j = 0; j < ty; ++j)
        for (int i = 0; i < tx; ++i) {
            // The median over the tile and its neighbours, up to nine, keeps a single tile crowded
            // with spots from raising its own threshold.
            scratch.clear();
            for (int b = std::max(0, j - 1); b <= std::min(ty - 1, j + 1); ++b)
                for (int a = std::max(0, i - 1); a <= std::min(tx - 1, i + 1); ++a)
                    scratch.push_back(float(spread[std::size_t(b) * tx + a]));
            local[std::size_t(j) * tx + i] = medianOf(scratch);
        }
    heights.clear();
    radii.clear();
    // The margin of 3 px keeps the ridge test below, which reaches 3 px each way, inside the
    // image.
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
            const std::size_t k = std::size_t(y) * w + x;
            const float v = bandPassed[k];
            if (v <= 0.0f || std::hypot(x - beam.x(), y - beam.y()) < 15.0)
                continue;
            const double noise = local[std::size_t(std::min(ty - 1, y / tile)) * tx + std::min(tx - 1, x / tile)];
            // Written as a negation so that NaN is refused along with zero; a flat area would
            // otherwise lead to a division by zero.
            if (!(noise > 0.0) || v < 5.5 * noise)
                continue;
            bool top = true, lone = true;
            for (int dy = -2; dy <= 2 && top; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const float n = bandPassed[std::size_t(y + dy) * w + x + dx];
                    // Of equal neighbours the first in reading order wins, so a flat top of two
                    // equal pixels gives one spot and not two or none.
                    if (n > v || (n == v && (dy < 0 || (dy == 0 && dx < 0)))) {
                        top = false;
                        break;
                    }
                    // Tested on the raw frame, because the band pass smears a single bright pixel
                    // into its neighbours. One of the eight neighbours with a quarter of the value
                    // is enough: 100 beside 400 clears the flag.
                    if (std::abs(dx) <= 1 && std::abs(dy) <= 1 && 4.0f * frame[std::size_t(y + dy) * w + x + dx] >= frame[k])
                        lone = false;
                }
            // (a ridge, as a line of wide pixels gives it, is no spot: it
            // stays high 3 px along it either way)
            const auto at = [&](int dx, int dy) { return bandPassed[std::size_t(y + dy) * w + x + dx]; };
            // min asks for both sides at once: the value must exceed half the peak 3 px away in
            // both directions along x, or in both along y. A spot with a shoulder on one side only
            // is kept.
            const bool ridge = std::min(at(-3, 0), at(3, 0)) > 0.5f * v || std::min(at(0, -3), at(0, 3)) > 0.5f * v;
            if (top && !lone && !ridge) {
                // The two lists grow together, so entry i of each belongs to the same spot.
                heights.push_back(v / noise);
                radii.push_back(std::hypot(x - beam.x(), y - beam.y()));
            }
        }
}

bool readFrame(const QString &path, std::vector<float> &pixels, int &w, int &h, QString *error)
{
    std::vector<CImgObj<float> *> images;
    std::string reason;
    const int status = readMrc(path.toStdWString(), images, &reason);
    // Takes ownership of every image before the first return, so the failure paths free them too.
    // Only the first image is used.
    std::vector<std::unique_ptr<CImgObj<float>>> owned(images.begin(), images.end());
    if (status == 0 || owned.empty()) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromStdString(reason));
        return false;
    }
    const CImgObj<float> &image = *owned.front();
    if (!pixels.empty() && (image.width() != w || image.height() != h)) {
        if (error)
            *error = QStringLiteral("%1 differs in size from the frames before it").arg(path);
        return false;
    }
    w = image.width();
    h = image.height();
    // Copies the pixels, as the image is freed on return.
    pixels.assign(image.data(), image.data() + image.count());
    return true;
}

} // namespace

// Finds the peak of a 5 x 5 mean, then refines it to a fraction of a pixel by a weighted centroid
// within 15 px. The mean keeps a single hot pixel from winning: 1000 on an empty background counts
// as only 40.
QPointF brightestDiscCentre(const float *pixels, int width, int height)
{
    std::vector<double> smooth(std::size_t(width) * std::size_t(height), 0.0);
    // The 2 px border is never smoothed and stays 0. If no mean is above 0, best stays at the
    // first pixel and the result is (0, 0).
    std::size_t best = 0;
    for (int y = 2; y + 2 < height; ++y)
        for (int x = 2; x + 2 < width; ++x) {
            double s = 0.0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i)
                    s += pixels[std::size_t(y + j) * width + x + i];
            const std::size_t k = std::size_t(y) * width + x;
            smooth[k] = s / 25.0;
            if (smooth[k] > smooth[best])
                best = k;
        }
    const int bx = int(best % std::size_t(width)), by = int(best / std::size_t(width));
    const double half = 0.5 * smooth[best];
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (int y = std::max(0, by - 15); y <= std::min(height - 1, by + 15); ++y)
        for (int x = std::max(0, bx - 15); x <= std::min(width - 1, bx + 15); ++x) {
            // Only the excess over half the peak has weight, so the weights fall to zero at the
            // rim of the disc and a background below half the peak does not pull the centre.
            const double v = smooth[std::size_t(y) * width + x] - half;
            if (v > 0.0 && std::hypot(x - bx, y - by) <= 15.0) {
                sw += v;
                sx += v * x;
                sy += v * y;
            }
        }
    return sw > 0.0 ? QPointF(sx / sw, sy / sw) : QPointF(bx, by);
}

// Adds up sums over frames and frame pairs in profile and divides them at the end. On failure it
// returns false and profile may hold unfinished sums, so it must not be used then.
bool measureBackgroundProfile(const QStringList &framePaths, BackgroundProfile &profile, QString *error)
{
    profile = BackgroundProfile();
    profile.background.fill(0.0, kProfileRadii.size());
    profile.bandBackground.fill(0.0, kNoiseBands.size());
    profile.bandNoise.fill(0.0, kNoiseBands.size());
    profile.varianceOverMean.fill(0.0, kNoiseBands.size());
    profile.bandNoisePlain.fill(0.0, kNoiseBands.size());
    profile.plainVarianceOverMean.fill(0.0, kNoiseBands.size());
    profile.textureRatio.fill(0.0, kTextureBands.size());
    profile.spotShares.fill(0.0, kSpotHeights.size());
    profile.spotsByBand.fill(0.0, kSpotBands.size());
    std::vector<float> spotsOnFrame, strongOnFrame;
    std::vector<double> heights, radii;
    std::vector<float> ownBandPassed;
    int w = 0, h = 0;
    std::vector<float> previous, current, difference, bandPassed, bandPassedDifference, values;
    std::vector<float> radius, previousRadius;
    BandPass bandPass;
    QPointF previousBeam;
    double beamX = 0.0, beamY = 0.0;
    int pairs = 0;
    for (const QString &path : framePaths) {
        if (!readFrame(path, current, w, h, error))
            return false;
        const QPointF beam = brightestDiscCentre(current.data(), w, h);
        beamX += beam.x();
        beamY += beam.y();
        ++profile.frames;
        distances(w, h, beam, radius);
        bandPass.apply(current, w, h, ownBandPassed);
        spotHeights(current, ownBandPassed, w, h, beam, values, heights, radii);
        for (double r : radii)
            for (int i = 0; i < kSpotBands.size(); ++i)
                if (r >= kSpotBands.at(i).from && r < kSpotBands.at(i).to)
                    profile.spotsByBand[i] += 1.0;
        // Kept per frame, as the medians over the frames are taken at the end.
        spotsOnFrame.push_back(float(heights.size()));
        strongOnFrame.push_back(float(std::count_if(heights.begin(), heights.end(), [](double v) { return v >= 8.0; })));
        for (double v : heights)
            for (int i = kSpotHeights.size() - 1; i >= 0; --i)
                if (v >= kSpotHeights.at(i)) {
                    profile.spotShares[i] += 1.0;
                    break;
                }
        for (int i = 0; i < kProfileRadii.size(); ++i) {
            const double r = kProfileRadii.at(i);
            // Radius 0 takes the disc within 1.5 px, as a ring around it would hold hardly a
            // pixel.
            collect(current, w, h, beam, radius, r > 0 ? r - 1.0 : 0.0, r > 0 ? r + 1.0 : 1.5, values);
            // A ring wholly outside the frame gives NaN for that radius: in a 400 x 400 frame with
            // a central beam the corners are about 283 px away, so radius 300 finds nothing.
            profile.background[i] += medianOf(values);
        }
        // The first frame has no partner, so n frames give n - 1 pairs.
        if (!previous.empty()) {
            difference.resize(current.size());
            for (std::size_t k = 0; k < current.size(); ++k)
                difference[k] = current[k] - previous[k];
            for (int i = 0; i < kNoiseBands.size(); ++i) {
                const ProfileBand &band = kNoiseBands.at(i);
                collect(previous, w, h, previousBeam, previousRadius, band.from, band.to, values);
                const double mean = medianOf(values);
                // Selected with the previous frame's beam and radii, so that noise and mean
                // background come from the same pixels.
                collect(difference, w, h, previousBeam, previousRadius, band.from, band.to, values);
                // The difference of two independent frames has twice the variance of one: a sigma
                // of 10 each gives 14.1, and dividing by the root of 2 returns 10. The plain
                // spread must come first, as robustSpread overwrites values.
                profile.bandNoisePlain[i] += plainSpread(values) / std::sqrt(2.0);
                const double noise = robustSpread(values) / std::sqrt(2.0);
                profile.bandBackground[i] += mean;
                profile.bandNoise[i] += noise;
            }
            bandPass.apply(previous, w, h, bandPassed);
            bandPass.apply(difference, w, h, bandPassedDifference);
            for (int i = 0; i < kTextureBands.size(); ++i) {
                const ProfileBand &band = kTextureBands.at(i);
                collect(bandPassed, w, h, previousBeam, previousRadius, band.from, band.to, values);
                const double frameSpread = robustSpread(values);
                collect(bandPassedDifference, w, h, previousBeam, previousRadius, band.from, band.to, values);
                // Structure that stays the same from frame to frame cancels in the difference but
                // not in the frame itself. The ratio is therefore near 1 for pure noise and rises
                // with lasting texture.
                profile.textureRatio[i] += frameSpread / (robustSpread(values) / std::sqrt(2.0));
            }
            ++pairs;
        }
        // Hands the frame and its radii on without copying; the older buffers are filled anew in
        // the next round.
        std::swap(previous, current);
        std::swap(previousRadius, radius);
        previousBeam = beam;
    }
    // Keeps the divisions by the number of frames below from dividing by zero.
    if (profile.frames == 0) {
        if (error)
            *error = QStringLiteral("no frames");
        return false;
    }
    profile.meanBeam = QPointF(beamX / profile.frames, beamY / profile.frames);
    for (double &v : profile.background)
        v /= profile.frames;
    // With a single frame there is no pair and the noise values stay 0.
    for (int i = 0; i < kNoiseBands.size() && pairs > 0; ++i) {
        profile.bandBackground[i] /= pairs;
        profile.bandNoise[i] /= pairs;
        // Must follow the two divisions above, as it uses the means over the pairs: a sigma of 20
        // on a background of 400 gives 400 / 400 = 1.
        profile.varianceOverMean[i] = profile.bandNoise[i] * profile.bandNoise[i] / profile.bandBackground[i];
        profile.bandNoisePlain[i] /= pairs;
        profile.plainVarianceOverMean[i] =
            profile.bandNoisePlain[i] * profile.bandNoisePlain[i] / profile.bandBackground[i];
    }
    for (double &v : profile.textureRatio)
        v /= std::max(pairs, 1);
    double all = 0.0;
    for (double v : profile.spotShares)
        all += v;
    // Turns counts into shares that add up to 1; without any spot they stay 0.
    for (double &v : profile.spotShares)
        v /= std::max(all, 1.0);
    for (double &v : profile.spotsByBand)
        v /= profile.frames;
    profile.spotsPerFrame = medianOf(spotsOnFrame);
    profile.strongSpotsPerFrame = medianOf(strongOnFrame);
    return true;
}

// Lays out blocks of fixed width: a label of 16 characters, then columns of 8 for the radii and 10
// for the bands and height classes.
QString profileTable(const BackgroundProfile &profile)
{
    QString text = QStringLiteral("%1 frames, beam near (%2, %3)\n")
                       .arg(profile.frames)
                       .arg(profile.meanBeam.x(), 0, 'f', 1)
                       .arg(profile.meanBeam.y(), 0, 'f', 1);
    text += QStringLiteral("r (px)          ");
    for (double r : kProfileRadii)
        text += QStringLiteral("%1").arg(r, 8, 'f', 0);
    text += QStringLiteral("\nbackground      ");
    for (double v : profile.background)
        text += QStringLiteral("%1").arg(v, 8, 'f', 0);
    text += QStringLiteral("\n\nr (px)          ");
    // The inner string is put together first, so that the padding to 10 applies to the whole
    // label, such as 40-80.
    for (const ProfileBand &b : kNoiseBands)
        text += QStringLiteral("%1").arg(QStringLiteral("%1-%2").arg(b.from).arg(b.to), 10);
    // Starts its own line, so the header before it needs no line break at its end.
    const auto row = [&](const char *name, const QVector<double> &values, int decimals) {
        text += QStringLiteral("\n") + QString::fromLatin1(name).leftJustified(16);
        for (double v : values)
            text += QStringLiteral("%1").arg(v, 10, 'f', decimals);
    };
    row("background", profile.bandBackground, 0);
    row("noise (sigma)", profile.bandNoise, 1);
    row("variance / mean", profile.varianceOverMean, 2);
    row("noise (plain)", profile.bandNoisePlain, 1);
    row("plain var / mean", profile.plainVarianceOverMean, 2);
    text += QStringLiteral("\n\nr (px)          ");
    for (const ProfileBand &b : kTextureBands)
        text += QStringLiteral("%1").arg(QStringLiteral("%1-%2").arg(b.from).arg(b.to), 10);
    row("band pass ratio", profile.textureRatio, 2);
    text += QStringLiteral("\n\nspots per frame (median) at 5.5 local spreads %1, at 8 %2; by height (spreads)\n")
                .arg(profile.spotsPerFrame, 0, 'f', 0)
                .arg(profile.strongSpotsPerFrame, 0, 'f', 0);
    for (int i = 0; i < kSpotHeights.size(); ++i)
        text += (i + 1 < kSpotHeights.size() ? QStringLiteral("%1-%2").arg(kSpotHeights.at(i)).arg(kSpotHeights.at(i + 1))
                                             : QStringLiteral("%1-").arg(kSpotHeights.at(i)))
                    .rightJustified(10);
    text += QStringLiteral("\n");
    for (double v : profile.spotShares)
        text += QStringLiteral("%1 %").arg(100.0 * v, 8, 'f', 0);
    text += QStringLiteral("\n\nr (px)          ");
    for (const ProfileBand &b : kSpotBands)
        text += QStringLiteral("%1").arg(QStringLiteral("%1-%2").arg(b.from).arg(b.to), 10);
    row("spots per frame", profile.spotsByBand, 1);
    text += QStringLiteral("\n");
    return text;
}
