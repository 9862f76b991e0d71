// The 3D view: painting 100,000 points (frames per second on the machine's
// GL, software llvmpipe under Xvfb) against painting the empty view, and
// picking among them with a band through the selection buffer.
//
// Needs a display (run under xvfb-run); the view is shown.
#include "viewers/vexawidget.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <memory>
#include <random>

namespace {

// n points in a ball of radius 1.5 1/A with intensities spread over four
// decades, as the peaks of a long series look.
QList<Peak3D> cloud(int n)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-1.5f, 1.5f);
    std::uniform_real_distribution<double> decade(0.0, 4.0);
    QList<Peak3D> list;
    list.reserve(n);
    while (list.size() < n) {
        Peak3D p;
        p.xyz = Vec3D(coordinate(random), coordinate(random), coordinate(random));
        if (p.xyz.x * p.xyz.x + p.xyz.y * p.xyz.y + p.xyz.z * p.xyz.z > 2.25f)
            continue;
        p.id = list.size();
        p.intensity = std::pow(10.0, decade(random));
        list.append(p);
    }
    return list;
}

std::unique_ptr<VexaWidget> shownView(int points)
{
    ensureApplication();
    auto view = std::make_unique<VexaWidget>(nullptr);
    view->resize(800, 800);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        qWarning("the 3D view was not exposed; the figures do not include drawing");
    view->setCanvasGridAlpha(0.05f);
    view->setPeaks(cloud(points));
    view->viewAlong(Vec3D(0.3f, 0.5f, 1.0f));
    QCoreApplication::processEvents();
    return view;
}

// One paint, waited for until the GL has finished it.
void paintOnce(VexaWidget &view)
{
    view.updateGL();
    view.makeCurrent();
    glFinish();
}

void BM_Paint3DView(benchmark::State &state)
{
    auto view = shownView(int(state.range(0)));
    for (auto _ : state)
        paintOnce(*view);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Pick3DPoints(benchmark::State &state)
{
    auto view = shownView(int(state.range(0)));
    // a band over the middle fifth of the view
    const QPoint a(320, 320), b(480, 480);
    QMouseEvent press(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(view.get(), &press);
    QMouseEvent move(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(view.get(), &move);
    int picked = 0;
    for (auto _ : state) {
        picked = view->pickPoints().size();
        benchmark::DoNotOptimize(picked);
    }
    state.counters["picked"] = picked;
    QMouseEvent release(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &release);
}

} // namespace

// 0 points: the baseline, clearing, the axes inset and the canvas grid
BENCHMARK(BM_Paint3DView)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pick3DPoints)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
