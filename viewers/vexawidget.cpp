// The 3D view: forwarding to its data model, drawing with fixed-function
// OpenGL, mouse and keyboard handling and picking through the selection
// buffer.
#include "viewers/vexawidget.h"

#include "viewers/dialogs.h"
#include "viewers/viewgeometry.h"
#include "state/numbertext.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace VG = ViewGeometry;

// The two colour actions are children of the widget, so Qt deletes them with it. The rotation, pan
// and zoom start from resetView, before any GL context is needed.
VexaWidget::VexaWidget(QWidget *parent) : QGLWidget(parent, nullptr, Qt::WindowFlags())
{
    backgroundColorAction_ = new QAction(tr("Background Color..."), this);
    connect(backgroundColorAction_, &QAction::triggered, this, &VexaWidget::changeBackGroundColor);
    addAction(backgroundColorAction_);
    canvasGridColorAction_ = new QAction(tr("Canvas Grid Color..."), this);
    connect(canvasGridColorAction_, &QAction::triggered, this, &VexaWidget::changeCanvasGridColor);
    addAction(canvasGridColorAction_);
    // Under this policy Qt builds the context menu from the widget's own action list, so the
    // addAction calls above are what fills it.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    VG::identity(modelView_);
    resetView();
    // paintGL swaps the buffers itself, because pickPoints also runs it directly and that pass
    // must not reach the screen. With automatic swapping left on, a normal repaint would swap
    // twice.
    setAutoBufferSwap(false);
    setAutoFillBackground(false);
}

VexaWidget::~VexaWidget() = default;

// Turns the model's "did it recolour" answer into one repaint and one signal. The operations that
// recolour the model end here, so a refused operation causes neither.
void VexaWidget::displayDataChanged(bool recoloured)
{
    if (!recoloured)
        return;
    update();
    emit pointDisplayDataChanged(this);
}

// Setters may run before the widget has a GL context. They store their value first and touch GL
// only if this returns true; initializeGL and resizeGL apply the stored values later.
bool VexaWidget::makeContextCurrent()
{
    if (!isValid() || context() == nullptr || !context()->isValid())
        return false;
    makeCurrent();
    return true;
}

// ---------------------------------------------------------------- model

void VexaWidget::setPeaks(const QList<Peak3D> &list)
{
    model_.setPeaks(list);
    // An empty result arms the fit, so the next points to arrive are fitted when they are painted.
    // Replacing points by other points does not arm it, which keeps the user's pan and zoom.
    if (model_.pointCount() == 0)
        cloudFitPending_ = true;
    displayDataChanged(true);
}

void VexaWidget::setPoints(const QList<Vec3D> &positions, const QList<HKLRef> &refs)
{
    // Must be read before the model is changed, since afterwards the old point count is gone.
    // Going from 0 to 500 points arms the fit; going from 500 to 600 does not.
    const bool wasEmpty = model_.pointCount() == 0;
    const bool changed = model_.setPoints(positions, refs);
    if (changed && (wasEmpty || model_.pointCount() == 0))
        cloudFitPending_ = true;
    displayDataChanged(changed);
}

void VexaWidget::fitCloudToView()
{
    if (fitZoomToCloud())
        update();
}

// Measures the largest distance of a point from the origin, not from the centre of the cloud. The
// view turns about the origin, so a window fitting this radius holds the cloud in whatever
// orientation it is turned to.
bool VexaWidget::fitZoomToCloud()
{
    float radius = 0.0f;
    for (const Peak3D &p : model_.peaks())
        radius = std::max(radius, std::sqrt(p.xyz.x * p.xyz.x + p.xyz.y * p.xyz.y + p.xyz.z * p.xyz.z));
    // Covers no points, all points at the origin, and an infinite radius. A NaN coordinate never
    // gets this far, because std::max keeps the old radius when the comparison with NaN is false.
    if (!(radius > 0.0f) || !std::isfinite(radius))
        return false;
    panX_ = panY_ = 0.0f;
    zoomOffset_ = VG::fittingZoomOffset(halfSize_, radius, width(), height(), keepSquareViewport_);
    // Cleared only after a successful fit; a cloud without a usable radius leaves the request
    // pending and paintGL tries again at the next paint. The rotation is not touched.
    cloudFitPending_ = false;
    return true;
}

void VexaWidget::insertGroup(int index, const QString &label, const QList<int> &members, const QColor &colour)
{
    displayDataChanged(model_.insertGroup(index, label, members, colour));
}

void VexaWidget::insertGroupByIds(int index, const QString &label, const QList<int> &ids, const QColor &colour)
{
    displayDataChanged(model_.insertGroupByIds(index, label, ids, colour));
}

void VexaWidget::removeGroups(const QList<int> &groups)
{
    displayDataChanged(model_.removeGroups(groups));
}

void VexaWidget::mergeGroups(QList<int> groups)
{
    // a merge is a removal and an insertion, each reported as it happens
    // in the model; one report for the whole is enough here
    displayDataChanged(model_.mergeGroups(std::move(groups)));
}

bool VexaWidget::setGroupColor(int group, const QColor &colour)
{
    const bool done = model_.setGroupColor(group, colour);
    displayDataChanged(done);
    return done;
}

bool VexaWidget::setGroupVisible(int group, bool visible)
{
    const bool done = model_.setGroupVisible(group, visible);
    displayDataChanged(done);
    return done;
}

void VexaWidget::addSelectedPeaksAsNewGroup()
{
    // the new group and the emptied selection: two recolours
    if (model_.selectedPoints().isEmpty())
        return;
    model_.addSelectedPeaksAsNewGroup();
    displayDataChanged(true);
}

void VexaWidget::clearSelection()
{
    displayDataChanged(model_.clearSelection());
}

void VexaWidget::selectPoints(const QList<int> &indices, bool addToSelection)
{
    displayDataChanged(model_.selectPoints(indices, addToSelection));
}

// A new size repaints but does not emit pointDisplayDataChanged, unlike the operations that go
// through displayDataChanged.
void VexaWidget::setPointSizeRatio(double ratio)
{
    if (model_.setPointSizeRatio(ratio))
        update();
}

// ---------------------------------------------------------------- appearance

void VexaWidget::setDisplayMode(QAction *)
{
    clearSelection();
}

void VexaWidget::setLightIntensity(int value)
{
    lightIntensity_ = value;
    // Light settings are GL state that paintGL does not set again, so a change has to be sent to
    // the context here.
    if (makeContextCurrent())
        applyLights();
    update();
}

void VexaWidget::setLight(bool on)
{
    lightingOn_ = on;
    if (makeContextCurrent()) {
        if (on)
            glEnable(GL_LIGHTING);
        else
            glDisable(GL_LIGHTING);
    }
    update();
}

void VexaWidget::setAspectRatio(bool keepSquare)
{
    keepSquareViewport_ = keepSquare;
    // The viewport is set only in resizeGL, and Qt does not call that when just the aspect rule
    // changes, so it is called by hand with the present size.
    if (makeContextCurrent())
        resizeGL(width(), height());
    update();
}

void VexaWidget::setBackgroundColor(const QColor &colour)
{
    // An invalid colour keeps the old one. changeBackGroundColor hands over the dialog's answer
    // unchecked and depends on this test.
    if (!colour.isValid())
        return;
    backgroundColor_ = colour;
    if (makeContextCurrent())
        qglClearColor(backgroundColor_);
    update();
}

void VexaWidget::setCanvasGridColor(const QColor &colour)
{
    if (!colour.isValid())
        return;
    canvasGridColor_ = colour;
    update();
}

void VexaWidget::changeBackGroundColor()
{
    setBackgroundColor(Dialogs::getColor(backgroundColor_, this, QString()));
}

void VexaWidget::changeCanvasGridColor()
{
    setCanvasGridColor(Dialogs::getColor(canvasGridColor_, this, QString()));
}

void VexaWidget::setPointAlpha(float alpha)
{
    pointAlpha_ = alpha;
    update();
}

void VexaWidget::setCanvasGridAlpha(float alpha)
{
    canvasGridAlpha_ = alpha;
    update();
}

void VexaWidget::setShowCanvasGrid(bool on)
{
    showCanvasGrid_ = on;
    update();
}

void VexaWidget::setShowLatticePoints(bool on)
{
    showLatticePoints_ = on;
    update();
}

void VexaWidget::setShowLatticeLines(bool on)
{
    showLatticeLines_ = on;
    update();
}

void VexaWidget::setLatticeRange(int h, int k, int l)
{
    latticeRange_[0] = h;
    latticeRange_[1] = k;
    latticeRange_[2] = l;
    update();
}

void VexaWidget::latticeRange(int &h, int &k, int &l) const
{
    h = latticeRange_[0];
    k = latticeRange_[1];
    l = latticeRange_[2];
}

// Limits copies of the range, so latticeRange still reports what was asked for while the drawing
// methods use the reduced numbers.
bool VexaWidget::drawnLatticeRange(int &h, int &k, int &l) const
{
    latticeRange(h, k, l);
    return VG::limitLatticeRange(h, k, l, maxLatticePoints);
}

void VexaWidget::setUnitCellVectors(const Vec3D &a, const Vec3D &b, const Vec3D &c)
{
    unitCellVectors_ = {a, b, c};
    update();
}

void VexaWidget::setUnitCell(const QList<Vec3D> &basis)
{
    // The setters leave this list either empty or with exactly three vectors. The lattice drawing
    // tests for three before it takes elements 0 to 2.
    if (basis.size() == 3)
        unitCellVectors_ = basis;
    else
        unitCellVectors_.clear();
    update();
}

void VexaWidget::clearUnitCell()
{
    unitCellVectors_.clear();
    update();
}

// ---------------------------------------------------------------- view

void VexaWidget::viewAlong(const Vec3D &v)
{
    if (VG::viewAlong(v, modelView_))
        update();
}

void VexaWidget::rotateAboutVerticalAxis(double angle)
{
    VG::rotateAboutScreenAxis(modelView_, angle, VG::Vertical);
    update();
}

void VexaWidget::rotateAboutHorizontalAxis(double angle)
{
    VG::rotateAboutScreenAxis(modelView_, angle, VG::Horizontal);
    update();
}

void VexaWidget::rotateAboutViewAxis(double angle)
{
    VG::rotateAboutScreenAxis(modelView_, angle, VG::ViewAxis);
    update();
}

// The matrix is stored by columns, so elements 2, 6 and 10 form its third row: for a rotation, the
// data direction that lands on the eye's z axis. The identity matrix gives (0, 0, 1).
Vec3D VexaWidget::viewDirection() const
{
    return Vec3D(modelView_[2], modelView_[6], modelView_[10]);
}

void VexaWidget::getView(float matrix[16], float &panX, float &panY, float &zoomOffset) const
{
    std::copy(modelView_, modelView_ + 16, matrix);
    panX = panX_;
    panY = panY_;
    zoomOffset = zoomOffset_;
}

void VexaWidget::setView(const float matrix[16], float panX, float panY, float zoomOffset)
{
    std::copy(matrix, matrix + 16, modelView_);
    panX_ = panX;
    panY_ = panY;
    zoomOffset_ = zoomOffset;
    // The given zoom may lie below the minimum, so a getView after this call can return a larger
    // zoomOffset than was passed in.
    clampZoom();
    update();
}

void VexaWidget::resetView()
{
    VG::identity(modelView_);
    zoomOffset_ = panX_ = panY_ = 0.0f;
    update();
}

// Sets a lower bound only; nothing here limits zoomOffset_ upwards. The drag, the wheel and
// setView call it right after changing the offset.
void VexaWidget::clampZoom()
{
    zoomOffset_ = std::max(zoomOffset_, VG::minimumZoomOffset(halfSize_));
}

// ---------------------------------------------------------------- mouse and keys

void VexaWidget::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->pos();
    setFocus(Qt::OtherFocusReason);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // buttons() is compared for equality, so pressing a second button while one is held matches
    // neither branch and the running drag keeps its mode. The modes are 1 pan, 2 rotate, 3 zoom, 4
    // selection band, and 0 for none.
    if (event->buttons() == Qt::LeftButton) {
        // Control is tested before Shift, so Control+Shift also starts a band.
        if (modifiers & Qt::ControlModifier) {
            mouseMode_ = 4;
            // Both corners start at the same pixel, so a click without movement leaves a band of
            // no size, which the release handler ignores.
            bandStart_ = bandEnd_ = pos;
        } else if (!(modifiers & Qt::ShiftModifier)) {
            mouseMode_ = 2;
            setCursor(Qt::CrossCursor);
            trackballVector_ = VG::trackball(pos.x(), pos.y(), width(), height());
        } else {
            mouseMode_ = 1;
            setCursor(Qt::SizeAllCursor);
            lastMousePos_ = pos;
        }
    } else if (event->buttons() == Qt::RightButton) {
        mouseMode_ = 3;
        setCursor(Qt::SizeVerCursor);
        lastMousePos_ = pos;
    }
}

void VexaWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (mouseMode_ == 0)
        return;
    const QPoint pos = event->pos();
    const float w = float(std::max(1, width()));
    const float h = float(std::max(1, height()));
    switch (mouseMode_) {
    case 1:
        // A drag across the full width moves the pan by 3 units: 100 pixels to the right in a
        // widget 600 wide adds 0.5. The vertical term is subtracted because widget y runs
        // downwards.
        panX_ += 3.0f * float(pos.x() - lastMousePos_.x()) / w;
        panY_ -= 3.0f * float(pos.y() - lastMousePos_.y()) / h;
        lastMousePos_ = pos;
        break;
    case 2: {
        const Vec3D v = VG::trackball(pos.x(), pos.y(), width(), height());
        // The turn is applied to the matrix step by step, from the previous trackball vector to
        // the present one. The vector must then be replaced, or the next move would repeat the
        // part already turned.
        VG::trackballTurn(trackballVector_, v, modelView_);
        trackballVector_ = v;
        break;
    }
    case 3:
        zoomOffset_ += 3.0f * float(pos.y() - lastMousePos_.y()) / h;
        clampZoom();
        lastMousePos_ = pos;
        break;
    case 4:
        bandEnd_ = pos;
        break;
    default:
        break;
    }
    update();
}

void VexaWidget::wheelEvent(QWheelEvent *event)
{
    // A usual wheel notch reports 120, so in a widget 600 pixels high it lowers the offset by 0.2,
    // down to the limit set by clampZoom.
    zoomOffset_ -= float(event->angleDelta().y()) / float(std::max(1, height()));
    clampZoom();
    update();
}

QString VexaWidget::singlePointMessage(const Peak3D &p) const
{
    // The spacing is the reciprocal of dStar: 0.25 gives 4.000. A dStar of zero is shown as 0
    // instead of dividing by it.
    const double d = p.dStar != 0 ? 1.0 / p.dStar : 0.0;
    // Each arg() fills the lowest-numbered marker still left, so the calls must stay in the order
    // of the fields. The frame is counted from 0 in the record and shown from 1.
    return QStringLiteral("ID=%L1, h.k.l.=(%L2,%L3,%L4),xyz=[%L5,%L6,%L7]; I=%L8, d=%L9, No.frame=%L10, xy=(%L11,%L12)")
        .arg(ungroupedNumber(p.id))
        .arg(ungroupedNumber(double(p.h), 0, 'f', 2))
        .arg(ungroupedNumber(double(p.k), 0, 'f', 2))
        .arg(ungroupedNumber(double(p.l), 0, 'f', 2))
        .arg(ungroupedNumber(double(p.xyz.x), 0, 'f', 5))
        .arg(ungroupedNumber(double(p.xyz.y), 0, 'f', 5))
        .arg(ungroupedNumber(double(p.xyz.z), 0, 'f', 5))
        .arg(ungroupedNumber(double(p.intensity), 0, 'f', 1))
        .arg(ungroupedNumber(d, 0, 'f', 3))
        .arg(ungroupedNumber(p.frame + 1))
        .arg(ungroupedNumber(double(p.x)))
        .arg(ungroupedNumber(double(p.y)));
}

void VexaWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // The band needs both a width and a height; an exactly horizontal or vertical drag selects
    // nothing and leaves the selection as it was.
    if (mouseMode_ == 4 && bandEnd_.x() != bandStart_.x() && bandEnd_.y() != bandStart_.y()) {
        const QList<int> picked = pickPoints();
        // Shift is read at release, not at press, so it can still be added while the band is being
        // drawn.
        const bool add = event->modifiers() & Qt::ShiftModifier;
        // The message describes the hits of this band alone, not the united selection that results
        // when Shift adds to an earlier one.
        if (picked.size() == 1)
            emit textMessage(singlePointMessage(model_.peaks().at(picked.first())));
        else
            emit textMessage(tr("%L1 selected").arg(picked.size()));
        // Calls the model directly rather than selectPoints, so that the mode can be reset before
        // the change is reported. Without Shift, a band that hits nothing empties the selection.
        model_.selectPoints(picked, add);
        mouseMode_ = 0;  // the band is not drawn any more
        displayDataChanged(true);
        emit selectionChanged(this);
    }
    mouseMode_ = 0;
    setCursor(Qt::ArrowCursor);
    update();
}

void VexaWidget::mouseDoubleClickEvent(QMouseEvent *)
{
    clearSelection();
}

void VexaWidget::keyPressEvent(QKeyEvent *event)
{
    QGLWidget::keyPressEvent(event);
}

void VexaWidget::keyReleaseEvent(QKeyEvent *event)
{
    // The modifiers must be exactly Control when A is released: Control+Shift+A does nothing, nor
    // does letting go of Control first.
    if (event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier)
        addSelectedPeaksAsNewGroup();
    QGLWidget::keyReleaseEvent(event);
}

// ---------------------------------------------------------------- picking

QList<int> VexaWidget::pickPoints()
{
    // Picking redraws the points in GL's selection mode through a projection narrowed to the band.
    // GL then reports the names of the points it would have drawn, and these are turned back into
    // point indices.
    QList<int> picked;
    const int n = model_.pointCount();
    if (n == 0 || !makeContextCurrent())
        return picked;
    // one hit record of 4 words (name count, two depths, name) per point
    const size_t words = size_t(n) * 4;
    // The buffer only grows and is reused between picks. GL is told the size needed for this pick,
    // which is the same bound the reading loop uses.
    if (selectBuffer_.size() < words)
        selectBuffer_.resize(words);
    // GL requires the buffer to be set before selection mode is entered.
    glSelectBuffer(GLsizei(words), selectBuffer_.data());
    // Stays set for the whole paintGL call, which reads it to narrow the projection and to leave
    // out clearing, axes, grid, lattice, band and buffer swap.
    pickingPass_ = true;
    glRenderMode(GL_SELECT);
    glInitNames();
    // glLoadName replaces the top of the name stack and is an error on an empty one, so a
    // placeholder is pushed for drawPoints to overwrite.
    glPushName(0);
    paintGL();
    // Leaving selection mode is what returns the number of hit records. A negative number skips
    // the loop below, so the result is an empty list.
    const GLint hits = glRenderMode(GL_RENDER);
    pickingPass_ = false;
    // hits < 0: the buffer overflowed and holds nothing usable
    const std::vector<int> &names = model_.pointForName();
    size_t at = 0;
    for (GLint hit = 0; hit < hits; ++hit) {
        if (at + 3 > words)
            break;
        const GLuint count = selectBuffer_[at];
        // Steps over the name count and the two depths. A record {1, near, far, 7} therefore adds
        // names[7], the index drawPoints stored under name 7.
        at += 3;
        for (GLuint j = 0; j < count && at < words; ++j, ++at) {
            const GLuint name = selectBuffer_[at];
            if (name < names.size())
                picked.append(names[name]);
        }
    }
    return picked;
}

// ---------------------------------------------------------------- drawing

void VexaWidget::applyLights()
{
    // Maps the setting linearly to the brightness: 10 gives 0.4, 35 gives 0.9 and 40 gives 1.0.
    const float intensity = 0.4f + float(lightIntensity_ - 10) * 0.02f;
    const GLfloat ambient[] = {0.1f, 0.1f, 0.1f, 1.0f};
    const GLfloat diffuse[] = {intensity, intensity, intensity, 1.0f};
    // The fourth component is 0, which makes these directional lights: the first three numbers are
    // a direction, not a place. They form two opposite pairs.
    const GLfloat positions[4][4] = {
        {1, 1, 0, 0}, {-1, -1, 0, 0}, {-0.1f, -0.1f, 1, 0}, {0.1f, 0.1f, -1, 0}};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    for (int i = 0; i < 4; ++i) {
        const GLenum light = GLenum(GL_LIGHT0 + i);
        // Set for all four lights because GL's default diffuse colour is black for every light but
        // the first. Ambient is set for the first alone, as its default already adds nothing.
        glLightfv(light, GL_DIFFUSE, diffuse);
        // GL transforms a light's position by the modelview matrix in force at this call. paintGL
        // pops its rotation at the end, so the lights stay fixed to the viewer and do not turn
        // with the data.
        glLightfv(light, GL_POSITION, positions[i]);
        glEnable(light);
    }
    if (lightingOn_)
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
}

void VexaWidget::initializeGL()
{
    qglClearColor(backgroundColor_);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    applyLights();
    glEnable(GL_POINT_SMOOTH);
    // Stippling stays on, but GL's default pattern is solid, so lines look unbroken until drawBand
    // sets a dashed pattern for itself.
    glEnable(GL_LINE_STIPPLE);
    glEnable(GL_BLEND);
    glEnable(GL_ALPHA_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void VexaWidget::resizeGL(int w, int h)
{
    viewWidth_ = w;
    viewHeight_ = h;
    const VG::Viewport v = VG::viewport(w, h, keepSquareViewport_);
    glViewport(v.x, v.y, v.width, v.height);
}

void VexaWidget::paintGL()
{
    // (the paint under way draws the fitted view: no second one is asked for)
    if (cloudFitPending_ && !pickingPass_ && model_.pointCount() > 0)
        fitZoomToCloud();
    // The same method serves the screen and the picking pass, so that both use the same rotation
    // and window and a pick matches what is seen.
    if (!pickingPass_) {
        qglClearColor(backgroundColor_);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glMatrixMode(GL_MODELVIEW);
    // glMultMatrixf multiplies onto the current matrix. Without this push and the pop at the end,
    // the rotation would pile up from one paint to the next.
    glPushMatrix();
    glMultMatrixf(modelView_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (!pickingPass_) {
        drawAxesInset();
        // The inset has its own projection and leaves the modelview matrix selected. Both must be
        // put back before the main window is set, because glOrtho multiplies onto what is there.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
    } else {
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        VG::Viewport viewport;
        viewport.x = vp[0];
        viewport.y = vp[1];
        viewport.width = vp[2];
        viewport.height = vp[3];
        const VG::PickRegion r =
            VG::pickRegion(bandStart_.x(), bandStart_.y(), bandEnd_.x(), bandEnd_.y(), viewport);
        // Must come before glOrtho: the pick matrix enlarges the band's region to fill the whole
        // clip volume and has to act after the normal projection.
        gluPickMatrix(r.x, r.y, r.width, r.height, vp);
    }
    const VG::Ortho o = VG::viewWindow(halfSize_, zoomOffset_, panX_, panY_);
    glOrtho(o.left, o.right, o.bottom, o.top, o.nearZ, o.farZ);
    glMatrixMode(GL_MODELVIEW);
    // With GL's depth test left off, as it is by default, later drawing covers earlier drawing:
    // points first, then grid, lattice and band.
    drawPoints();
    if (!pickingPass_) {
        if (showCanvasGrid_)
            drawCanvasGrid();
        if (showLatticePoints_)
            drawLatticePoints();
        if (showLatticeLines_)
            drawLatticeLines();
        if (mouseMode_ == 4)
            drawBand();
    }
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glFlush();
    if (!pickingPass_)
        swapBuffers();
}

// Runs while the view's rotation is on the modelview matrix, so the small axes turn with the data.
// Pan and zoom do not enter, since the window comes from the inset alone.
void VexaWidget::drawAxesInset()
{
    const VG::AxesInset inset = VG::axesInset(viewWidth_, viewHeight_, halfSize_);
    const VG::Ortho &o = inset.window;
    glOrtho(o.left, o.right, o.bottom, o.top, o.nearZ, o.farZ);
    glMatrixMode(GL_MODELVIEW);
    const float L = inset.axisLength;
    glBegin(GL_LINES);
    glColor4f(1, 0, 0, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(L, 0, 0);
    glColor4f(0, 1, 0, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(0, L, 0);
    glColor4f(0, 0, 1, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 0, L);
    glEnd();
    glColor4f(1, 1, 1, 1);
    // The letters stand a tenth beyond the line ends: an axis of length 2 has its label at 2.2.
    const double t = 1.1 * double(L);
    renderText(t, 0.0, 0.0, QStringLiteral("x"));
    renderText(0.0, t, 0.0, QStringLiteral("y"));
    renderText(0.0, 0.0, t, QStringLiteral("z"));
}

void VexaWidget::drawPoints()
{
    const int n = model_.pointCount();
    if (n == 0)
        return;
    const QList<Peak3D> &peaks = model_.peaks();
    const std::vector<unsigned char> &shown = model_.pointShown();
    std::vector<int> &forName = model_.pointForName();

    if (pickingPass_) {
        // Every point under its own name; size and colour do not change
        // what is hit. Points that project well outside the band cannot be
        // hit and are not handed to the GL, which decides on the others.
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        VG::Viewport viewport;
        viewport.x = vp[0];
        viewport.y = vp[1];
        viewport.width = vp[2];
        viewport.height = vp[3];
        const VG::PickRegion region =
            VG::pickRegion(bandStart_.x(), bandStart_.y(), bandEnd_.x(), bandEnd_.y(), viewport);
        const VG::Ortho o = VG::viewWindow(halfSize_, zoomOffset_, panX_, panY_);
        const float *m = modelView_;
        // Pixels per data unit: a viewport 600 wide over a window of 3 units gives 200.
        const double sx = double(viewport.width) / double(o.right - o.left);
        const double sy = double(viewport.height) / double(o.top - o.bottom);
        // Slack in pixels, so that rounding differences between this estimate and GL's own
        // projection do not drop a point at the band's edge.
        const double margin = 2.0;
        const double xMin = region.x - region.width / 2 - margin, xMax = region.x + region.width / 2 + margin;
        const double yMin = region.y - region.height / 2 - margin, yMax = region.y + region.height / 2 + margin;
        GLuint k = 0;
        for (int i = 0; i < n; ++i) {
            if (!shown[size_t(i)])
                continue;
            const Vec3D &q = peaks.at(i).xyz;
            // The first row of the column-stored matrix times the point gives its horizontal eye
            // position; the window's left edge and the scale then turn it into a pixel.
            const double wx = viewport.x + (double(m[0] * q.x + m[4] * q.y + m[8] * q.z) - o.left) * sx;
            const double wy = viewport.y + (double(m[1] * q.x + m[5] * q.y + m[9] * q.z) - o.bottom) * sy;
            // Written as a negated "inside" test so that a point with NaN coordinates is skipped
            // as well.
            if (!(wx >= xMin && wx <= xMax && wy >= yMin && wy <= yMax))
                continue;
            // Names count the points handed to GL, not all points, so this table is the only way
            // back from a name to a point index.
            forName[k] = i;
            glLoadName(k++);
            const Vec3D &p = peaks.at(i).xyz;
            // One begin/end pair per point is needed because glLoadName is not allowed between
            // glBegin and glEnd.
            glBegin(GL_POINTS);
            glVertex3f(p.x, p.y, p.z);
            glEnd();
        }
        return;
    }

    // Points of (nearly) the same size are drawn together from client-side
    // arrays: sizes are taken to 1/8 pixel, and one draw call per size
    // replaces a begin/end pair and a size change per point. Within a size
    // the points keep their order; smaller sizes are drawn first.
    const float f = VG::zoomFactor(halfSize_, zoomOffset_);
    const std::vector<float> &sizes = model_.pointSizes();
    const std::vector<float> &r = model_.pointR();
    const std::vector<float> &g = model_.pointG();
    const std::vector<float> &b = model_.pointB();
    GLfloat sizeRange[2] = {1.0f, 64.0f};
    glGetFloatv(GL_POINT_SIZE_RANGE, sizeRange);
    // The largest point size GL offers, in eighths of a pixel: 64 pixels give 512 steps.
    const int maxStep = std::max(1, int(std::ceil(sizeRange[1] * 8.0f)));

    sizeStepOf_.resize(size_t(n));
    // Steps run from 1 to maxStep and are counted one place higher, so the highest index used is
    // maxStep + 1.
    stepStart_.assign(size_t(maxStep) + 2, 0);
    int drawn = 0;
    for (int i = 0; i < n; ++i) {
        if (!shown[size_t(i)])
            continue;
        forName[size_t(drawn++)] = i;
        // Size in eighths of a pixel after zooming: a size of 2.3 at factor 1 gives 18.4, hence
        // step 18, drawn at 2.25 pixels.
        const float px = sizes[size_t(i)] * f * 8.0f;
        // Compared before rounding, so that a huge, infinite or NaN size ends at maxStep and is
        // never converted to an integer. Very small sizes are raised to step 1.
        const int step = px < float(maxStep) ? std::max(1, int(std::lround(px))) : maxStep;
        sizeStepOf_[size_t(i)] = step;
        ++stepStart_[size_t(step) + 1];
    }
    if (drawn == 0)
        return;
    // Running sums turn the counts into start positions. With two points at step 3 and one at step
    // 5, entries 3 to 6 become 0, 2, 2, 3: step 3 starts at 0 and step 5 at 2.
    for (size_t s = 1; s < stepStart_.size(); ++s)
        stepStart_[s] += stepStart_[s - 1];
    vertexArray_.resize(size_t(drawn) * 3);
    colourArray_.resize(size_t(drawn) * 4);
    // The filling loop advances these copies as write positions; stepStart_ itself must survive,
    // as the drawing loop takes its ranges from it.
    stepFill_.assign(stepStart_.begin(), stepStart_.end());
    const float alpha = pointAlpha_;
    for (int i = 0; i < n; ++i) {
        if (!shown[size_t(i)])
            continue;
        const size_t at = size_t(stepFill_[size_t(sizeStepOf_[size_t(i)])]++);
        const Vec3D &p = peaks.at(i).xyz;
        float *v = &vertexArray_[at * 3];
        v[0] = p.x;
        v[1] = p.y;
        v[2] = p.z;
        float *c = &colourArray_[at * 4];
        c[0] = r[size_t(i)];
        c[1] = g[size_t(i)];
        c[2] = b[size_t(i)];
        c[3] = alpha;
    }

    // The matching pop switches the arrays off again and drops the pointers into vectors that the
    // next paint may reallocate.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertexArray_.data());
    glColorPointer(4, GL_FLOAT, 0, colourArray_.data());
    for (int step = 1; step <= maxStep; ++step) {
        const int first = stepStart_[size_t(step)];
        // The next step's start is this step's end, so the difference is the number of points of
        // this size.
        const int count = stepStart_[size_t(step) + 1] - first;
        if (count == 0)
            continue;
        glPointSize(float(step) / 8.0f);
        glDrawArrays(GL_POINTS, first, count);
    }
    glPopClientAttrib();
}

void VexaWidget::drawCanvasGrid()
{
    glPushMatrix();
    // Drops the rotation, so the grid stays parallel to the screen while the data turns; pan and
    // zoom still act through the projection.
    glLoadIdentity();
    glPushAttrib(GL_LINE_BIT);
    const float red = float(canvasGridColor_.redF());
    const float green = float(canvasGridColor_.greenF());
    const float blue = float(canvasGridColor_.blueF());
    for (int i = -40; i <= 40; ++i) {
        const float t = -0.1f * float(i);
        float alpha = canvasGridAlpha_;
        // Lines are 0.1 apart from -4 to 4, and each fifth one, every 0.5, is heavier. Its alpha
        // is raised by half but capped: 0.3 becomes 0.45 and 0.8 becomes 1.
        if (i % 5 == 0) {
            glLineWidth(2.0f);
            alpha = std::min(1.0f, 1.5f * canvasGridAlpha_);
        } else {
            glLineWidth(1.0f);
        }
        glColor4f(red, green, blue, alpha);
        // Line width cannot change between glBegin and glEnd, so every grid step has its own pair.
        glBegin(GL_LINES);
        glVertex3f(t, 4, 0);
        glVertex3f(t, -4, 0);
        glVertex3f(-4, t, 0);
        glVertex3f(4, t, 0);
        glEnd();
    }
    glPopAttrib();
    glPopMatrix();
}

namespace {

inline Vec3D combine(int i, const Vec3D &a, int j, const Vec3D &b, int k, const Vec3D &c)
{
    return Vec3D(float(i) * a.x + float(j) * b.x + float(k) * c.x, float(i) * a.y + float(j) * b.y + float(k) * c.y,
                 float(i) * a.z + float(j) * b.z + float(k) * c.z);
}

inline void vertex(const Vec3D &v)
{
    glVertex3f(v.x, v.y, v.z);
}

} // namespace

void VexaWidget::drawLatticePoints()
{
    if (unitCellVectors_.size() != 3)
        return;
    int H, K, L;
    // Uses the limited range, since the loops draw (2H+1)(2K+1)(2L+1) points: a range of 2, 2, 2
    // makes 125.
    drawnLatticeRange(H, K, L);
    const Vec3D &a = unitCellVectors_.at(0), &b = unitCellVectors_.at(1), &c = unitCellVectors_.at(2);
    glColor4f(float(latticePointColor_.redF()), float(latticePointColor_.greenF()),
              float(latticePointColor_.blueF()), float(latticePointColor_.alphaF()));
    GLfloat previousSize = 1.0f;
    glGetFloatv(GL_POINT_SIZE, &previousSize);
    glPointSize(latticePointSize_);
    glBegin(GL_POINTS);
    for (int i = -H; i <= H; ++i)
        for (int j = -K; j <= K; ++j)
            for (int k = -L; k <= L; ++k)
                vertex(combine(i, a, j, b, k, c));
    glEnd();
    glPointSize(previousSize);
}

void VexaWidget::drawLatticeLines()
{
    if (unitCellVectors_.size() != 3)
        return;
    int H, K, L;
    drawnLatticeRange(H, K, L);
    const Vec3D &a = unitCellVectors_.at(0), &b = unitCellVectors_.at(1), &c = unitCellVectors_.at(2);
    glBegin(GL_LINES);
    glColor4f(0, 0, 1, 0.5f);
    // One line per (i, j) pair runs along c from -L to L; the next two loops do the same along b
    // and a. A range of 2, 2, 2 gives 25 lines in each direction.
    for (int i = -H; i <= H; ++i)
        for (int j = -K; j <= K; ++j) {
            vertex(combine(i, a, j, b, L, c));
            vertex(combine(i, a, j, b, -L, c));
        }
    glColor4f(0, 1, 0, 0.5f);
    for (int i = -H; i <= H; ++i)
        for (int k = -L; k <= L; ++k) {
            vertex(combine(i, a, K, b, k, c));
            vertex(combine(i, a, -K, b, k, c));
        }
    glColor4f(1, 0, 0, 0.5f);
    for (int j = -K; j <= K; ++j)
        for (int k = -L; k <= L; ++k) {
            vertex(combine(H, a, j, b, k, c));
            vertex(combine(-H, a, j, b, k, c));
        }
    glEnd();

    glPushAttrib(GL_LINE_BIT);
    // The three cell vectors are drawn opaque over the fainter lattice, with a width that follows
    // the zoom. This needs a new glBegin, as the width cannot change inside one.
    glLineWidth(3.0f * VG::zoomFactor(halfSize_, zoomOffset_));
    const Vec3D origin(0, 0, 0);
    glBegin(GL_LINES);
    glColor4f(1, 0, 0, 1);
    vertex(origin);
    vertex(a);
    glColor4f(0, 1, 0, 1);
    vertex(origin);
    vertex(b);
    glColor4f(0, 0, 1, 1);
    vertex(origin);
    vertex(c);
    glEnd();
    glPopAttrib();
}

void VexaWidget::drawBand()
{
    glPushMatrix();
    // The corners below are unprojected with the matrices read back here, so the rotation has to
    // be removed first for the band to lie flat on the screen.
    glLoadIdentity();
    GLint viewport[4];
    GLdouble modelview[16], projection[16];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    GLdouble x1, y1, x2, y2, z;
    // Mouse y counts from the top and GL's from the bottom: y = 100 in a widget 400 high becomes
    // 300. The returned depth is not used; the band is drawn at z = 0.
    gluUnProject(GLdouble(bandStart_.x()), GLdouble(height() - bandStart_.y()), 0.0, modelview, projection, viewport, &x1, &y1, &z);
    gluUnProject(GLdouble(bandEnd_.x()), GLdouble(height() - bandEnd_.y()), 0.0, modelview, projection, viewport, &x2, &y2, &z);
    glPushAttrib(GL_LINE_BIT);
    // Alternating bits, each repeated three times, give dashes of three pixels. The surrounding
    // attribute push and pop bring back the solid pattern for all other lines.
    glLineStipple(3, 0xAAAA);
    glColor4f(1, 1, 0, 0.8f);
    glBegin(GL_LINE_STRIP);
    glVertex3d(x1, y1, 0);
    glVertex3d(x2, y1, 0);
    glVertex3d(x2, y2, 0);
    glVertex3d(x1, y2, 0);
    glVertex3d(x1, y1, 0);
    glEnd();
    glPopAttrib();
    glPopMatrix();
}
