// The 230 space groups: symbols, Laue classes, generator codes, the
// operations generated from them, and systematic absences.
#pragma once

#include "crystal/symmetry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Short Hermann-Mauguin symbol of group n ("P 21/c"); empty outside 1..230.
std::string spaceGroupSymbol(int n);
// Compact generator code of group n; empty outside 1..230.
std::string spaceGroupGeneratorCode(int n);
// Number of the primitive centrosymmetric group that represents the Laue
// class of n; -1 outside 1..230.
int laueGroupNumber(int n);

// Identity, the inversion when the code carries one, then the coded
// generators with their translations as coded (not normalised).
std::vector<SymmetryOperation> generatorOperations(int n);
// Closure of the list under composition, modulo lattice translations.
std::vector<SymmetryOperation> completeGroup(const std::vector<SymmetryOperation> &generators);
// completeGroup(generatorOperations(n)), computed afresh on each call.
std::vector<SymmetryOperation> spaceGroupOperations(int n);

class SpaceGroup
{
public:
    int32_t number = 0; // 0 = no group
    std::vector<SymmetryOperation> operations;

    SpaceGroup() = default;
    SpaceGroup(const SpaceGroup &other);
    SpaceGroup &operator=(const SpaceGroup &other);
    SpaceGroup(SpaceGroup &&) = default;
    SpaceGroup &operator=(SpaceGroup &&) = default;

    // False, unchanged, outside 1..230; true without work when n is the
    // current number. The operation lists are generated once per process.
    bool setNumber(int n);

    bool isSystematicallyAbsent(int h, int k, int l) const;

    // Reflection-condition data derived from `operations`; shared by every
    // group object of the same number.
    struct AbsenceTable;

private:
    bool absenceTableMatches() const;

    std::shared_ptr<const AbsenceTable> absence_;
    const SymmetryOperation *absenceFor_ = nullptr;
    std::size_t absenceForSize_ = 0;
};
