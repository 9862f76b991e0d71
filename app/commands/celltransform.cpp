// Command of reciprocal/celltransform.cpp.
// The cell transformation of the unit-cell panel (preview and adoption both
// run it) and the 3D view turned along the direct axes.
#include "app/mainwindow.h"
#include "reciprocal/cellreport.h"
#include "reciprocal/celltransform.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <QRadioButton>

// Starts from candidateBasis and writes unitCellBasis, so repeated runs do not add up: a matrix
// that doubles an axis still gives twice the candidate's axis on the second run. On false, neither
// the stored cell nor the views have changed.
bool MainWindow::transformUnitCell()
{
    const TransformSpace space = realSpaceRadio->isChecked() ? TransformSpace::Real : TransformSpace::Reciprocal;
    QList<Vec3D> transformed;
    switch (transformReciprocalBasis(cell.candidateBasis, cell.transformMatrix, space, transformed)) {
    case CellTransformOutcome::MissingBasis:
        messageEdit->appendMessage(tr("Unit cell information is missing."));
        return false;
    case CellTransformOutcome::SingularMatrix:
        messageEdit->appendMessage(tr("TransformUnitCell: singlular matrix!"), Qt::red);
        return false;
    case CellTransformOutcome::Transformed:
        break;
    }
    // The stored basis and both views take the same three vectors before the panel is refreshed,
    // so they agree on the cell.
    cell.unitCellBasis = transformed;
    view3DRaw->setUnitCellVectors(transformed[0], transformed[1], transformed[2]);
    view3DMerged->setUnitCellVectors(transformed[0], transformed[1], transformed[2]);
    updateUnitCellInfo();

    CellParameters result;
    // The basis is already adopted here. Co-planar vectors cost just the logged cell parameters,
    // and the result is still true.
    if (!directCellParameters(transformed, result)) {
        messageEdit->appendMessage(tr("Warning: co-planar reciprocal basis vectors!"), Qt::red);
        return true;
    }
    const QString text = cellParameterText(
        tr("Transformed unit cell: a=%L1 \u00C5, b=%L2 \u00C5, c=%L3 \u00C5, \u03B1=%L4\u00B0, \u03B2=%L5\u00B0, "
           "\u03B3=%L6\u00B0, V=%L7 \u00C5\u00B3"),
        result);
    messageEdit->appendMessageHtml(latticeTypeLinkHtml(text, result), Qt::black);
    return true;
}

