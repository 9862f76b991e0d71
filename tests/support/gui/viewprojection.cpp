#include "support/gui/viewprojection.h"

#include "viewers/vexawidget.h"
#include "viewers/viewgeometry.h"

#include <QCoreApplication>
#include <QTest>
#include <QWindow>
#include <cmath>

namespace VG = ViewGeometry;

QPoint projectToWidget(const VexaWidget &view, const Vec3D &p)
{
    const float *m = view.modelView();
    const float ex = m[0] * p.x + m[4] * p.y + m[8] * p.z;
    const float ey = m[1] * p.x + m[5] * p.y + m[9] * p.z;
    const VG::Viewport vp = VG::viewport(view.width(), view.height(), view.keepSquareViewport());
    const VG::Ortho o = VG::viewWindow(view.halfSize(), view.zoomOffset(), view.panX(), view.panY());
    const double glX = vp.x + (ex - o.left) / (o.right - o.left) * vp.width;
    const double glY = vp.y + (ey - o.bottom) / (o.top - o.bottom) * vp.height;
    return QPoint(int(std::floor(glX)), view.height() - 1 - int(std::floor(glY)));
}

QImage paintAndGrab(VexaWidget &view)
{
    // A view just made current in its tab gets its show, resize and expose
    // events over more than one pass of the event loop on a busy machine, and
    // until the X server has mapped its window a paint may not reach the
    // frame buffer: wait for the exposure, and paint again while the grab
    // still holds nothing but one colour.
    (void)QTest::qWaitFor([&view] { return view.isVisible(); }, 5000);
    if (QWindow *window = view.windowHandle())
        (void)QTest::qWaitForWindowExposed(window, 5000);
    QImage image;
    for (int attempt = 0; attempt < 20; ++attempt) {
        QCoreApplication::processEvents();
        view.updateGL();
        image = view.grabFrameBuffer(false);
        const QRgb first = image.isNull() ? 0 : image.pixel(0, 0);
        bool uniform = true;
        for (int y = 0; y < image.height() && uniform; y += 3)
            for (int x = 0; x < image.width() && uniform; x += 3)
                uniform = image.pixel(x, y) == first;
        if (!uniform)
            break;
        QTest::qWait(50);
    }
    return image;
}

QList<Peak3D> peaksAt(const QList<Vec3D> &positions, double intensity)
{
    QList<Peak3D> list;
    for (int i = 0; i < positions.size(); ++i) {
        Peak3D p;
        p.id = i;
        p.intensity = intensity;
        p.xyz = positions.at(i);
        const Vec3D &v = p.xyz;
        p.dStar = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
        list.append(p);
    }
    return list;
}
