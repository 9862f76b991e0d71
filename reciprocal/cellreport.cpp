#include "reciprocal/cellreport.h"

#include "state/constants.h"
#include "crystal/crystalparacal.h"
#include "crystal/peak3d.h"

#include <QCoreApplication>
#include <QSettings>

const QString latticeSymmetryServiceKey = QStringLiteral("Links/LatticeSymmetryService");
const QString latticeSymmetryServiceDefault = QStringLiteral("http://cci.lbl.gov");

bool directCellParameters(const QList<Vec3D> &reciprocal, CellParameters &cell)
{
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
    return text.arg(cell.a, 6, 'f', 3)
        .arg(cell.b, 6, 'f', 3)
        .arg(cell.c, 6, 'f', 3)
        .arg(cell.alpha, 6, 'f', 2)
        .arg(cell.beta, 6, 'f', 2)
        .arg(cell.gamma, 6, 'f', 2)
        .arg(cell.volume, 6, 'f', 1);
}

QString latticeSymmetryLinkBase()
{
    QSettings settings(organizationName, applicationName);
    QString host = settings.value(latticeSymmetryServiceKey, latticeSymmetryServiceDefault).toString();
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
