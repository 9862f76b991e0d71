/*
 * Turns a reciprocal basis into a direct cell, then writes that cell as log text and as an HTML
 * link. The link's host is read from the settings store at each call, so a changed setting shows
 * in the next link made.
 */
#include "reciprocal/cellreport.h"

#include "state/numbertext.h"

#include "state/constants.h"
#include "crystal/crystalparacal.h"
#include "crystal/peak3d.h"

#include <QCoreApplication>
#include <QSettings>

const QString latticeSymmetryServiceKey = QStringLiteral("Links/LatticeSymmetryService");
const QString latticeSymmetryServiceDefault = QStringLiteral("http://cci.lbl.gov");

bool directCellParameters(const QList<Vec3D> &reciprocal, CellParameters &cell)
{
    // Filled in a local and copied out at the end, so the caller's cell keeps its old values when
    // the basis is refused.
    CellParameters out;
    if (!cellParametersFromBasis(reciprocal, out.a, out.b, out.c, out.alpha, out.beta, out.gamma))
        return false;
    CCrystalParaCal calculator;
    calculator.setCell(out.a, out.b, out.c, out.alpha, out.beta, out.gamma);
    out.volume = calculator.volume();
    cell = out;
    return true;
}

QString cellParameterText(const QString &text, const CellParameters &cell)
{
    // One "%L" anywhere switches all seven fields to the locale's digits.
    const bool localised = text.contains(QLatin1String("%L"));
    auto field = [localised](double v, int decimals) {
        return localised ? ungroupedNumber(v, 6, 'f', decimals) : QStringLiteral("%1").arg(v, 6, 'f', decimals);
    };
    // Each arg fills the lowest-numbered marker left, so this order must match the numbering in
    // text.
    return text.arg(field(cell.a, 3))
        .arg(field(cell.b, 3))
        .arg(field(cell.c, 3))
        .arg(field(cell.alpha, 2))
        .arg(field(cell.beta, 2))
        .arg(field(cell.gamma, 2))
        .arg(field(cell.volume, 1));
}

QString latticeSymmetryLinkBase()
{
    QSettings settings(organizationName, applicationName);
    QString host = settings.value(latticeSymmetryServiceKey, latticeSymmetryServiceDefault).toString();
    // The fixed path begins with a slash, so all trailing ones are cut from the host.
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host + QStringLiteral("/cctbx/cctbx_web.cgi?target_module=lattice_symmetry&ucparams");
}

QString latticeTypeLinkHtml(const QString &cellText, const CellParameters &cell)
{
    // QString::number never groups digits and always writes a decimal point.
    auto value = [](double v) { return QString::number(v, 'g', 6); };
    return QCoreApplication::translate("MainWindow", "<br>%1 <a href=\"%2=%3,%4,%5,%6,%7,%8\">Test lattice type</a>")
        .arg(cellText, latticeSymmetryLinkBase(), value(cell.a), value(cell.b), value(cell.c), value(cell.alpha),
             value(cell.beta), value(cell.gamma));
}
