// A direct cell by its six parameters (and its volume where it was worked
// out): the one type the cell search, the report and the refinements pass.
#ifndef TESRAP_RECIPROCAL_CELLPARAMETERS_H
#define TESRAP_RECIPROCAL_CELLPARAMETERS_H

struct CellParameters
{
    double a = 0.0, b = 0.0, c = 0.0;              // Å
    double alpha = 0.0, beta = 0.0, gamma = 0.0;   // degrees
    double volume = 0.0;                           // Å^3; 0 where it was not worked out
};

#endif
