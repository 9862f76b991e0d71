// Command of frames/noiseestimate.cpp.
// The defaults a series takes from its own frames when it opens: the peak
// threshold from the noise of a few sample frames, "Resolution Range" Max.
// from the frame's farthest corner, and the direct beam that the peak
// search leaves out.
//
// The threshold and the detector defects come from a survey of the frames
// that the open starts on a thread of its own and does not wait for: they
// are taken when it ends, or by the first command that needs them.
//
// Who wins: the user. A box whose value differs from the frames' value
// holds the user's value, and so does a box that shows the value the user
// set before (in the settings store or typed for an earlier series). The
// user's value stays, for this series and the next ones; the frames' value
// fills a box only while the user has set none, and is logged beside the
// user's otherwise. Typing the frames' value into a box gives it back to
// the frames. The settings store keeps the threshold the user set, and
// none without one: a value of the frames is never stored.
#include "app/mainwindow.h"

#include "app/pages/pagecontrols.h"
#include "frames/detectordefects.h"
#include "frames/frameloading.h"
#include "frames/framereadahead.h"
#include "image/fft2dplan.h"
#include "parallel/blocks.h"
#include "reciprocal/ewaldgeometry.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <thread>

namespace {

// The first images of the frame files read, by frame number; the window's
// own frame (borrowed) is not freed.
struct LoadedFrames
{
    std::map<int, const CImgObj<float> *> images;
    const CImgObj<float> *borrowed = nullptr;
    ~LoadedFrames()
    {
        for (const auto &image : images)
            if (image.second != borrowed)
                delete image.second;
    }
    const CImgObj<float> *at(int frame) const
    {
        const auto found = images.find(frame);
        return found == images.end() ? nullptr : found->second;
    }
};

// The sample frames of files and their neighbours in the series (the next,
// or for the last the one before), read on a few threads into loaded; the
// frame numbered shown (-1: none) is borrowed as shownImage.
void readSampleFrames(const QStringList &files, const QVector<int> &sampleFrames, const std::vector<int> &hotX,
                      const std::vector<int> &hotY, int shown, const CImgObj<float> *shownImage, LoadedFrames &loaded)
{
    const int n = files.size();
    bool shownWanted = false;
    std::vector<int> toRead;
    auto want = [&](int i) {
        if (i < 0 || i >= n || std::find(toRead.begin(), toRead.end(), i) != toRead.end())
            return;
        if (i == shown && shownImage) {
            shownWanted = true;
            return;
        }
        toRead.push_back(i);
    };
    for (int i : sampleFrames) {
        want(i);
        want(i + 1 < n ? i + 1 : i - 1);
    }
    // (the frame shown is not read again)
    if (shownWanted) {
        loaded.borrowed = shownImage;
        loaded.images[shown] = shownImage;
    }
    // (each frame into its own slot)
    std::vector<CImgObj<float> *> read(toRead.size(), nullptr);
    forEachBlock(int(toRead.size()), 1, defaultBlockWorkers(), [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            std::vector<CImgObj<float> *> images;
            if (readFrameFile(files.at(toRead[std::size_t(k)]), hotX, hotY, images) == FrameLoadStatus::Loaded &&
                !images.empty()) {
                read[std::size_t(k)] = images.front();
                images.erase(images.begin());
            }
            MainWindow::deleteFrameImages(images);
        }
    });
    for (std::size_t k = 0; k < toRead.size(); ++k)
        if (read[k])
            loaded.images[toRead[k]] = read[k];
}

// The sample frames that loaded, each with its neighbour (null when that
// did not load).
void sampleFramesAndPartners(const LoadedFrames &loaded, const QVector<int> &sampleFrames, int n,
                             std::vector<const CImgObj<float> *> &frames,
                             std::vector<const CImgObj<float> *> &partners, std::vector<int> *used = nullptr)
{
    for (int i : sampleFrames) {
        const int partner = i + 1 < n ? i + 1 : i - 1;
        if (!loaded.at(i))
            continue;
        frames.push_back(loaded.at(i));
        partners.push_back(loaded.at(partner));
        if (used)
            used->push_back(i);
    }
}

// A box shows the frames' value (not the user's) while it shows value.
bool showsValue(const QDoubleSpinBox *box, double value)
{
    return std::isfinite(value) && box->value() == shownValue(box, value);
}

// The threshold the noise gives, as the box would show it.
double thresholdOfNoise(const QDoubleSpinBox *box, const FrameNoise &noise)
{
    return shownValue(box, noiseThresholdMultiple * noise.sigma);
}

void setWithoutSignal(QDoubleSpinBox *box, double value)
{
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

// The user's value in a box that is given the frames' value frames (NaN:
// none yet), or the user's value users (NaN: none), or without either
// placeholder: NaN while the box holds no value of the user's. The user's
// value stays the user's where the frames happen to give it too.
double usersValueIn(const QDoubleSpinBox *box, double frames, double users, double placeholder)
{
    const double value = box->value();
    if (std::isfinite(users) && value == shownValue(box, users))
        return users;
    if (std::isfinite(frames))
        return showsValue(box, frames) ? std::numeric_limits<double>::quiet_NaN() : value;
    return std::isfinite(users) || value != shownValue(box, placeholder) ? value
                                                                         : std::numeric_limits<double>::quiet_NaN();
}

// Whether the frames' noise was measured through the band pass the
// parameters now give.
bool noiseOfBandPass(const FrameDefaults &d, const ProcessingParameters &params)
{
    return d.noise.measured && d.peakRadius == params.peakRadius && d.backgroundRadius == params.backgroundRadius;
}

} // namespace

// What a survey reads and gives: it owns copies of all it reads, so that
// the window may change (or open another series) while it runs.
struct MainWindow::FrameSurvey
{
    QStringList files;
    std::vector<int> hotX, hotY;
    QVector<int> sampleFrames;
    // a copy of the frame shown (numbered shown), which is not read again
    int shown = -1;
    CImgObj<float> shownImage;
    ProcessingParameters params;
    std::thread thread;
    std::atomic<bool> cancelled{false};
    // filled by the thread, read once it has been joined
    std::shared_ptr<DetectorDefects> defects;
    FrameNoise noise;
    std::shared_ptr<KeptSampleBoxes> boxes;
    std::shared_ptr<FilterCache> kernels;
    bool taken = false;
    // set by the thread as it ends
    std::atomic<bool> ended{false};
};

std::function<void()> MainWindow::frameSurveyEnds;

void MainWindow::startFrameSurvey()
{
    cancelFrameSurvey();
    const int n = series.frameFiles.size();
    if (n == 0)
        return;
    auto survey = std::make_shared<FrameSurvey>();
    survey->files = series.frameFiles;
    hotPixelColumnsAndRows(survey->hotX, survey->hotY);
    survey->sampleFrames = noiseSampleFrames(n, noiseSampleCount);
    if (shownFrame_ == frameSlider->value() && !series.frameImages.empty() && series.frameImages.front() &&
        !series.frameImages.front()->isEmpty() && survey->shownImage.copyFrom(*series.frameImages.front()))
        survey->shown = shownFrame_ - 1;
    // (the band pass of the page as it stands; nothing else is taken from
    // the controls here)
    exchangeValue(peakRadiusBox, params.peakRadius, true);
    exchangeValue(backgroundRadiusBox, params.backgroundRadius, true);
    survey->params = params;
    FrameSurvey *s = survey.get();
    const std::weak_ptr<FrameSurvey> mine = survey;
    frameSurvey_ = survey;
    s->thread = std::thread([this, s, mine] {
        // (the pages of the survey's frames and band passes go back to the
        // system as they are freed: they would otherwise stay resident
        // under the commands that follow. Only the survey's own: the
        // window's thread and the shift evaluation beside it keep what they
        // free for reuse, where a trim threshold of nothing, which holds
        // for every thread, made each of their frames fault in afresh)
        {
            const FreedPagesGoBack pagesGoBack;
            // (one plan per size for the whole survey, as for a command)
            const FftPlanHold plans;
            s->defects =
                std::make_shared<DetectorDefects>(surveyDetectorDefects(s->files, s->hotX, s->hotY, usableCores()));
            if (!s->cancelled) {
                LoadedFrames loaded;
                readSampleFrames(s->files, s->sampleFrames, s->hotX, s->hotY, s->shown, &s->shownImage, loaded);
                std::vector<const CImgObj<float> *> frames, partners;
                std::vector<int> used;
                sampleFramesAndPartners(loaded, s->sampleFrames, s->files.size(), frames, partners, &used);
                auto kernels = std::make_shared<FilterCache>();
                // (with the boxes the hunt's rings are taken from: a few
                // boxes of a frame's size, where the frames would be read
                // and band-passed again)
                auto boxes = std::make_shared<KeptSampleBoxes>();
                if (!s->cancelled)
                    s->noise = measureFrameNoise(frames, partners, {}, s->params, *kernels, 0, &boxes->crops);
                if (s->noise.measured && !kernels->kernelSize.isEmpty())
                    s->kernels = std::move(kernels);
                if (boxes->crops.kept) {
                    for (std::size_t k : boxes->crops.frames)
                        boxes->frameNumbers.push_back(used[k]);
                    boxes->hotX = s->hotX;
                    boxes->hotY = s->hotY;
                    s->boxes = std::move(boxes);
                }
            }
            s->shownImage = CImgObj<float>();
        }
        trimFreedHeapMemory();
        if (frameSurveyEnds)
            frameSurveyEnds();
        s->ended = true;
        if (s->cancelled)
            return;
        // (taken on the window's thread; a survey replaced meanwhile is not,
        // nor one made later where this one was)
        QMetaObject::invokeMethod(
            this,
            [this, mine] {
                const std::shared_ptr<FrameSurvey> survey = mine.lock();
                if (survey && survey == frameSurvey_)
                    settleFrameSurvey(true);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::waitForFrameSurvey()
{
    const std::shared_ptr<FrameSurvey> survey = frameSurvey_;
    if (survey && !survey->taken) {
        // (the sample frames of 2048 x 2048 frames take a good part of a
        // second: the window keeps drawing and answering meanwhile)
        QTimer tick;
        tick.start(20);
        while (!survey->ended.load())
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    settleFrameSurvey();
}

bool MainWindow::frameSurveyPending() const
{
    return frameSurvey_ && !frameSurvey_->taken;
}

void MainWindow::cancelFrameSurvey()
{
    if (!frameSurvey_)
        return;
    frameSurvey_->cancelled = true;
    if (frameSurvey_->thread.joinable())
        frameSurvey_->thread.join();
    frameSurvey_.reset();
    frameSurveyEndedWhileBusy_ = false;
}

void MainWindow::settleFrameSurvey(bool ended)
{
    const std::shared_ptr<FrameSurvey> survey = frameSurvey_;
    if (!survey || survey->taken)
        return;
    // (as it ends, a command that runs meanwhile keeps the window as it is:
    // the results are taken when the command has ended, or by the command)
    if (ended && isBusy()) {
        frameSurveyEndedWhileBusy_ = true;
        return;
    }
    if (survey->thread.joinable())
        survey->thread.join();
    survey->taken = true;
    frameSurveyEndedWhileBusy_ = false;
    if (survey->files != series.frameFiles)
        return;
    takeDetectorDefects(survey->defects);

    FrameDefaults &d = frameDefaults;
    d.sampleFrames = survey->sampleFrames;
    d.noise = survey->noise;
    d.keptBoxes = std::move(survey->boxes);
    d.keptKernels = std::move(survey->kernels);
    d.ringsTaken = false;
    d.aboutShifts = false;
    d.peakRadius = survey->params.peakRadius;
    d.backgroundRadius = survey->params.backgroundRadius;
    // The user's value stays: the one the box had at the open, or one
    // typed since.
    const double frames = thresholdOfNoise(peakThresholdBox, d.noise);
    const bool usersValue =
        std::isfinite(usersValueIn(peakThresholdBox, d.threshold, d.usersThreshold, peakThresholdWithoutSettings));
    if (usersValue && d.noise.measured && frames > 0) {
        d.threshold = frames;
        messageEdit->appendMessage(tr("Peak threshold %1 stays as set; the frames' noise gives %2.")
                                       .arg(peakThresholdBox->textFromValue(peakThresholdBox->value()),
                                            peakThresholdBox->textFromValue(frames)),
                                   Qt::black);
    } else if (usersValue || !takeThresholdFromNoise()) {
        // Frames without noise (or none that could be read) leave the
        // threshold the box has: the user's, or that of an empty store.
        messageEdit->appendMessage(
            d.noise.measured ? tr("The frames show no noise to take the peak threshold from: it stays %1.")
                                   .arg(peakThresholdBox->textFromValue(peakThresholdBox->value()))
                             : tr("No sample frame could be read to take the peak threshold from: it stays %1.")
                                   .arg(peakThresholdBox->textFromValue(peakThresholdBox->value())),
            Qt::black);
    }
    // The crosses of "Show Found Peaks" on the frame shown follow the mask
    // and the threshold (a command that needs them draws its own).
    if (ended)
        refreshPeakTestAfterMaskChange();
}

double MainWindow::thresholdToStore()
{
    FrameDefaults &d = frameDefaults;
    d.usersThreshold = usersValueIn(peakThresholdBox, d.threshold, d.usersThreshold, peakThresholdWithoutSettings);
    return d.usersThreshold;
}

void MainWindow::keepUsersOwnDefaults()
{
    thresholdToStore();
    FrameDefaults &d = frameDefaults;
    d.usersDStarMax = usersValueIn(dStarMaxBox, d.dStarMax, d.usersDStarMax, dStarMaxAtStart);
}

void MainWindow::measureSampleFrames(bool withBeam, FilterCache *kernelsWanted)
{
    settleFrameSurvey();
    const int n = series.frameFiles.size();
    if (n == 0)
        return;
    FrameDefaults &d = frameDefaults;
    const bool aboutShifts = shifts.shiftCorrections.size() == n;
    const QPointF shiftCentre(shifts.beamCenterX, shifts.beamCenterY);
    QList<QPointF> sampleShifts;
    if (aboutShifts)
        for (int i : d.sampleFrames)
            sampleShifts.append(shifts.shiftCorrections[i]);
    // The frames' noise does not depend on where the beam is: with the same
    // band pass, a new centre (a shift evaluation run) takes the rings again
    // and keeps the noise, and so the threshold taken from it.
    const bool noiseCurrent = noiseOfBandPass(d, params);
    const bool ringsCurrent = noiseCurrent && d.ringsTaken && d.aboutShifts == aboutShifts &&
                              (!aboutShifts || (d.shiftCentre == shiftCentre && d.sampleShifts == sampleShifts));
    if (!(ringsCurrent || (noiseCurrent && !withBeam))) {
        if (d.sampleFrames.isEmpty())
            d.sampleFrames = noiseSampleFrames(n, noiseSampleCount);
        if (aboutShifts) {
            sampleShifts.clear();
            for (int i : d.sampleFrames)
                sampleShifts.append(shifts.shiftCorrections[i]);
        }
        // Each sample frame with its neighbour in the series (the next, or
        // for the last the one before): their difference is the noise.
        std::vector<int> hotX, hotY;
        hotPixelColumnsAndRows(hotX, hotY);
        // The first rings with the noise measured: from the boxes the
        // open's measurement kept, when they hold them.
        const std::shared_ptr<const KeptSampleBoxes> boxes = std::move(d.keptBoxes);
        bool fromBoxes = false;
        if (noiseCurrent && withBeam && boxes && boxes->hotX == hotX && boxes->hotY == hotY &&
            boxes->frameNumbers == d.sampleFrames) {
            std::vector<QPointF> centres;
            for (int i : boxes->frameNumbers)
                centres.push_back(aboutShifts ? shiftCentre + shifts.shiftCorrections[i] : boxes->crops.centre);
            fromBoxes = measureBeamProfileFromCrops(boxes->crops, centres, params, d.noise.beam);
        }
        if (!fromBoxes) {
            // (the window's image is the frame shown only while it holds
            // that frame: after a shift evaluation run with another tab in
            // front it holds the last frame's region, and the frame is read)
            const int shown = shownFrame_ == frameSlider->value() ? shownFrame_ - 1 : -1;
            const CImgObj<float> *shownImage =
                !series.frameImages.empty() && series.frameImages.front() && !series.frameImages.front()->isEmpty()
                    ? series.frameImages.front()
                    : nullptr;
            // No events are taken from here to the end of the measurement:
            // a frame chosen, a series opened or a search on the frame shown
            // meanwhile would free the frame borrowed, or these defaults,
            // under it. (A dozen frames are read, once per series and band
            // pass.)
            LoadedFrames loaded;
            readSampleFrames(series.frameFiles, d.sampleFrames, hotX, hotY, shownImage ? shown : -1, shownImage,
                             loaded);
            std::vector<const CImgObj<float> *> frames, partners;
            std::vector<int> used;
            sampleFramesAndPartners(loaded, d.sampleFrames, n, frames, partners, &used);
            std::vector<QPointF> centres;
            if (aboutShifts)
                for (int i : used)
                    centres.push_back(shiftCentre + shifts.shiftCorrections[i]);
            FilterCache ownKernels;
            FilterCache &kernels = kernelsWanted ? *kernelsWanted : ownKernels;
            if (noiseCurrent)
                d.noise.beam = measureBeamProfile(frames, partners, centres, params, kernels);
            else
                d.noise = measureFrameNoise(frames, partners, centres, params, kernels,
                                            withBeam ? largestRingRadius : 0);
        }
        d.ringsTaken = withBeam;
        d.aboutShifts = aboutShifts;
        d.shiftCentre = shiftCentre;
        d.sampleShifts = sampleShifts;
        d.peakRadius = params.peakRadius;
        d.backgroundRadius = params.backgroundRadius;
    }
}

void MainWindow::thresholdFollowsBandPass(FilterCache *kernels)
{
    settleFrameSurvey();
    FrameDefaults &d = frameDefaults;
    if (series.frameFiles.isEmpty() || !d.noise.measured || !showsValue(peakThresholdBox, d.threshold) ||
        std::isfinite(usersValueIn(peakThresholdBox, d.threshold, d.usersThreshold, peakThresholdWithoutSettings)) ||
        noiseOfBandPass(d, params))
        return;
    measureSampleFrames(false, kernels);
    takeThresholdFromNoise();
}

bool MainWindow::takeThresholdFromNoise()
{
    const FrameNoise &noise = frameDefaults.noise;
    const double threshold = thresholdOfNoise(peakThresholdBox, noise);
    if (!noise.measured || !(threshold > 0))
        return false;
    frameDefaults.threshold = threshold;
    params.peakThreshold = threshold;
    setWithoutSignal(peakThresholdBox, threshold);
    messageEdit->appendMessage(
        tr("Peak threshold %1 from the frames' noise.").arg(peakThresholdBox->textFromValue(threshold)), Qt::black);
    return true;
}

DirectBeamExclusion MainWindow::directBeamExclusion(FilterCache *kernels, HeapReleaseInBackground *trimming)
{
    DirectBeamExclusion exclusion;
    const int n = series.frameFiles.size();
    if (n == 0)
        return exclusion;
    // (what the sample frames, their band passes and their rings left free
    // in the heaps goes back to the system: the hunt's workers would
    // otherwise find it cut into pieces too small for their frames, and take
    // more. Not as each block is freed: giving back and taking again every
    // band pass cost a third of the measurement.)
    measureSampleFrames(true, kernels);
    if (trimming)
        trimming->startTrim();
    else
        trimFreedHeapMemory();
    const FrameDefaults &d = frameDefaults;
    const bool aboutShifts = shifts.shiftCorrections.size() == n;
    const QPointF shiftCentre(shifts.beamCenterX, shifts.beamCenterY);
    // Frames without noise have no threshold from it, and no halo of it.
    if (!d.noise.measured || !d.noise.beam.measured ||
        !(thresholdOfNoise(peakThresholdBox, d.noise) > 0))
        return exclusion;
    exclusion.radius = directBeamRadius(d.noise.beam, d.noise.sigma, params.peakThreshold);
    if (aboutShifts) {
        exclusion.centre = shiftCentre;
        exclusion.shifts = shifts.shiftCorrections;
    } else if (!d.noise.beam.centres.empty()) {
        exclusion.centre = d.noise.beam.centres.front();
    }
    return exclusion;
}

double MainWindow::frameNoiseOfBandPass() const
{
    return noiseOfBandPass(frameDefaults, params) ? frameDefaults.noise.sigma : 0.0;
}

void MainWindow::takeDefaultsFromFrames()
{
    // What the user set before this series stays the user's (as the
    // boxes showed it before the open).
    const double threshold = frameDefaults.usersThreshold;
    const double dStarMax = frameDefaults.usersDStarMax;
    frameDefaults = FrameDefaults();
    frameDefaults.usersThreshold = threshold;
    frameDefaults.usersDStarMax = dStarMax;
    if (series.frameFiles.isEmpty())
        return;
    // (the user's threshold; without one, the frames' when their survey
    // ends, and until then that of an empty store)
    const double shown = std::isfinite(threshold) ? threshold : peakThresholdWithoutSettings;
    params.peakThreshold = shown;
    setWithoutSignal(peakThresholdBox, shown);
    startFrameSurvey();
    takeDStarMaxFromFrameCorner(true);
    // The crosses of "Show Found Peaks" on the frame shown follow the new
    // threshold.
    peakHuntingParametersChanged();
}

void MainWindow::takeDStarMaxFromFrameCorner(bool openingSeries)
{
    // (the size of the frames, not of what the window holds while the
    // shift evaluation runs)
    if (openingSeries && !series.frameImages.empty() && series.frameImages.front() &&
        !series.frameImages.front()->isEmpty())
        frameDefaults.frameSize = QSize(series.frameImages.front()->width(), series.frameImages.front()->height());
    const QSize frame = frameDefaults.frameSize;
    if (frame.isEmpty())
        return;
    // A value the user has set stays (while the series opens, as it was
    // before the open, and logged beside the corner's).
    if (!openingSeries)
        frameDefaults.usersDStarMax =
            usersValueIn(dStarMaxBox, frameDefaults.dStarMax, frameDefaults.usersDStarMax, dStarMaxAtStart);
    const bool usersValue = std::isfinite(frameDefaults.usersDStarMax);
    if (usersValue && !openingSeries)
        return;
    const bool centreKnown = !shifts.shiftCorrections.isEmpty();
    const QPointF centre = centreKnown ? QPointF(shifts.beamCenterX, shifts.beamCenterY)
                                       : QPointF(0.5 * frame.width(), 0.5 * frame.height());
    double farthest = 0;
    for (const QPointF corner : {QPointF(0, 0), QPointF(frame.width() - 1, 0), QPointF(0, frame.height() - 1),
                                 QPointF(frame.width() - 1, frame.height() - 1)}) {
        const QPointF d = (corner - centre) * constants.pixelSize;
        const Vec3D onSphere = ::projectOntoEwaldSphere(constants.wavelength, Vec3D(float(d.x()), float(d.y()), 0));
        farthest = std::max(farthest, double(std::sqrt(onSphere.x * onSphere.x + onSphere.y * onSphere.y +
                                                       onSphere.z * onSphere.z)));
    }
    if (!std::isfinite(farthest) || !(farthest > 0))
        return;
    // (rounded up to what the box shows, so that the corner is inside)
    const double step = std::pow(10.0, -dStarMaxBox->decimals());
    const double value = shownValue(dStarMaxBox, std::ceil(farthest / step - 1e-9) * step);
    frameDefaults.dStarMax = value;
    if (usersValue) {
        setWithoutSignal(dStarMaxBox, frameDefaults.usersDStarMax);
        params.dStarMax = dStarMaxBox->value();
        messageEdit->appendMessage(tr("Resolution Range Max. %1 stays as set; the frame's farthest corner gives %2.")
                                       .arg(dStarMaxBox->textFromValue(dStarMaxBox->value()) + dStarMaxBox->suffix(),
                                            dStarMaxBox->textFromValue(value) + dStarMaxBox->suffix()),
                                   Qt::black);
        return;
    }
    const bool changed = dStarMaxBox->value() != value;
    params.dStarMax = value;
    // (while the series opens, its peaks are not shown yet: the box's slot
    // would only take the other controls into their members)
    if (changed && openingSeries)
        setWithoutSignal(dStarMaxBox, value);
    else if (changed)
        dStarMaxBox->setValue(value);
    if (changed || openingSeries)
        messageEdit->appendMessage(
            (centreKnown ? tr("Resolution Range Max. %1 from the frame's farthest corner about the beam centre.")
                         : tr("Resolution Range Max. %1 from the frame's farthest corner about the frame's centre."))
                .arg(dStarMaxBox->textFromValue(value) + dStarMaxBox->suffix()),
            Qt::black);
}
