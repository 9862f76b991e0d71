// The plain form of space-group generation: closure of the generators with a
// search of the whole list for every product. The tests compare the
// program's indexed closure with it, and a benchmark uses it as baseline.
#ifndef TESRAP_TESTS_SUPPORT_GROUPCLOSURE_H
#define TESRAP_TESTS_SUPPORT_GROUPCLOSURE_H

#include "crystal/spacegroup.h"

#include <vector>

std::vector<SymmetryOperation> completeGroupLinear(const std::vector<SymmetryOperation> &generators);

#endif
