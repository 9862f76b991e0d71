/*
 * Builds a group by brute force: it multiplies the listed operations in pairs and appends each
 * product that has no equivalent in the list, until a whole pass adds none.
 */
#include "support/groupclosure.h"

std::vector<SymmetryOperation> completeGroupLinear(const std::vector<SymmetryOperation> &generators)
{
    std::vector<SymmetryOperation> list = generators;
    bool grew = true;
    while (grew) {
        grew = false;
        // The list grows inside these loops, so they use indices and reread size(); push_back may
        // reallocate and would leave iterators dangling.
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i; j < list.size(); ++j)
                for (int order = 0; order < 2; ++order) {
                    // Composition need not commute, and j starts at i, so both orders are formed
                    // here.
                    SymmetryOperation c = order == 0 ? composeOperations(list[i], list[j])
                                                     : composeOperations(list[j], list[i]);
                    c.normalizeTranslation();
                    bool found = false;
                    for (const SymmetryOperation &o : list)
                        if (isEquivalentOperation(o, c)) {
                            found = true;
                            break;
                        }
                    if (!found) {
                        list.push_back(c);
                        grew = true;
                    }
                }
    }
    return list;
}
