/*
 * Expands a space group number into its full list of symmetry operations and uses that list to
 * decide which reflections are systematically absent. A compact code per group yields a few
 * generators, and completeGroup multiplies these until nothing new appears. SpaceGroup::setNumber
 * takes the finished list from a process-wide cache, together with a table that groups
 * translations by rotation. isSystematicallyAbsent uses that table only while it still belongs to
 * the object's own operation list, so copying and assignment have to tie it to the new list.
 */
#include "crystal/spacegroup.h"

#include "crystal/peak3d.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

struct SpaceGroupRow
{
    char symbol[12];
    // Must hold the longest code plus its terminating zero: F d -3 m has 34 characters, made of
    // two leading digits, seven generators of four characters and a four-character tail.
    char code[40];
};

// Symbols and compact generator codes by number (row n - 1). Rotation
// letters a..n and translation letters A..K as in SpaceGroupGenerators; the
// tail after the generators (origin shift to the second choice) is not read.
const SpaceGroupRow kSpaceGroups[230] = {
    {"P 1", "000"},
    {"P -1", "100"},
    {"P 2", "01cHHH0"},
    {"P 21", "01cHDH0"},
    {"C 2", "02aDDHcHHH0"},
    {"P m", "01jHHH0"},
    {"P c", "01jHHD0"},
    {"C m", "02aDDHjHHH0"},
    {"C c", "02aDDHjHHD0"},
    {"P 2/m", "11cHHH0"},
    {"P 21/m", "11cHDH0"},
    {"C 2/m", "12aDDHcHHH0"},
    {"P 2/c", "11cHHD0"},
    {"P 21/c", "11cHDD0"},
    {"C 2/c", "12aDDHcHHD0"},
    {"P 2 2 2", "02bHHHcHHH0"},
    {"P 2 2 21", "02bHHDcHHD0"},
    {"P 21 21 2", "02bHHHcDDH0"},
    {"P 21 21 21", "02bDHDcHDD0"},
    {"C 2 2 21", "03aDDHbHHDcHHD0"},
    {"C 2 2 2", "03aDDHbHHHcHHH0"},
    {"F 2 2 2", "04aHDDaDHDbHHHcHHH0"},
    {"I 2 2 2", "03aDDDbHHHcHHH0"},
    {"I 21 21 21", "03aDDDbDHDcHDD0"},
    {"P m m 2", "02bHHHjHHH0"},
    {"P m c 21", "02bHHDjHHD0"},
    {"P c c 2", "02bHHHjHHD0"},
    {"P m a 2", "02bHHHjDHH0"},
    {"P c a 21", "02bHHDjDHH0"},
    {"P n c 2", "02bHHHjHDD0"},
    {"P m n 21", "02bDHDjDHD0"},
    {"P b a 2", "02bHHHjDDH0"},
    {"P n a 21", "02bHHDjDDH0"},
    {"P n n 2", "02bHHHjDDD0"},
    {"C m m 2", "03aDDHbHHHjHHH0"},
    {"C m c 21", "03aDDHbHHDjHHD0"},
    {"C c c 2", "03aDDHbHHHjHHD0"},
    {"A m m 2", "03aHDDbHHHjHHH0"},
    {"A b m 2", "03aHDDbHHHjHDH0"},
    {"A m a 2", "03aHDDbHHHjDHH0"},
    {"A b a 2", "03aHDDbHHHjDDH0"},
    {"F m m 2", "04aHDDaDHDbHHHjHHH0"},
    {"F d d 2", "04aHDDaDHDbHHHjBBB0"},
    {"I m m 2", "03aDDDbHHHjHHH0"},
    {"I b a 2", "03aDDDbHHHjDDH0"},
    {"I m a 2", "03aDDDbHHHjDHH0"},
    {"P m m m", "12bHHHcHHH0"},
    {"P n n n", "03bHHHcHHHhDDD1BBB"},
    {"P c c m", "12bHHHcHHD0"},
    {"P b a n", "03bHHHcHHHhDDH1BBH"},
    {"P m m a", "12bDHHcHHH0"},
    {"P n n a", "12bDHHcDDD0"},
    {"P m n a", "12bDHDcDHD0"},
    {"P c c a", "12bDHHcHHD0"},
    {"P b a m", "12bHHHcDDH0"},
    {"P c c n", "12bDDHcHDD0"},
    {"P b c m", "12bHHDcHDD0"},
    {"P n n m", "12bHHHcDDD0"},
    {"P m m n", "03bHHHcDDHhDDH1BBH"},
    {"P b c n", "12bDDDcHHD0"},
    {"P b c a", "12bDHDcHDD0"},
    {"P n m a", "12bDHDcHDH0"},
    {"C m c m", "13aDDHbHHDcHHD0"},
    {"C m c a", "13aDDHbHDDcHDD0"},
    {"C m m m", "13aDDHbHHHcHHH0"},
    {"C c c m", "13aDDHbHHHcHHD0"},
    {"C m m a", "13aDDHbHDHcHDH0"},
    {"C c c a", "04aDDHbDDHcHHHhHDD1HBB"},
    {"F m m m", "14aHDDaDHDbHHHcHHH0"},
    {"F d d d", "05aHDDaDHDbHHHcHHHhBBB1KKK"},
    {"I m m m", "13aDDDbHHHcHHH0"},
    {"I b a m", "13aDDDbHHHcDDH0"},
    {"I b c a", "13aDDDbDHDcHDD0"},
    {"I m m a", "13aDDDbHDHcHDH0"},
    {"P 4", "02bHHHgHHH0"},
    {"P 41", "02bHHDgHHB0"},
    {"P 42", "02bHHHgHHD0"},
    {"P 43", "02bHHDgHHF0"},
    {"I 4", "03aDDDbHHHgHHH0"},
    {"I 41", "03aDDDbDDDgHDB0"},
    {"P -4", "02bHHHmHHH0"},
    {"I -4", "03aDDDbHHHmHHH0"},
    {"P 4/m", "12bHHHgHHH0"},
    {"P 42/m", "12bHHHgHHD0"},
    {"P 4/n", "03bHHHgDDHhDDH1JBH"},
    {"P 42/n", "03bHHHgDDDhDDD1JJJ"},
    {"I 4/m", "13aDDDbHHHgHHH0"},
    {"I 41/a", "04aDDDbDDDgHDBhHDB1HJK"},
    {"P 4 2 2", "03bHHHgHHHcHHH0"},
    {"P 4 21 2", "03bHHHgDDHcDDH0"},
    {"P 41 2 2", "03bHHDgHHBcHHH0"},
    {"P 41 21 2", "03bHHDgDDBcDDB0"},
    {"P 42 2 2", "03bHHHgHHDcHHH0"},
    {"P 42 21 2", "03bHHHgDDDcDDD0"},
    {"P 43 2 2", "03bHHDgHHFcHHH0"},
    {"P 43 21 2", "03bHHDgDDFcDDF0"},
    {"I 4 2 2", "04aDDDbHHHgHHHcHHH0"},
    {"I 41 2 2", "04aDDDbDDDgHDBcDHF0"},
    {"P 4 m m", "03bHHHgHHHjHHH0"},
    {"P 4 b m", "03bHHHgHHHjDDH0"},
    {"P 42 c m", "03bHHHgHHDjHHD0"},
    {"P 42 n m", "03bHHHgDDDjDDD0"},
    {"P 4 c c", "03bHHHgHHHjHHD0"},
    {"P 4 n c", "03bHHHgHHHjDDD0"},
    {"P 42 m c", "03bHHHgHHDjHHH0"},
    {"P 42 b c", "03bHHHgHHDjDDH0"},
    {"I 4 m m", "04aDDDbHHHgHHHjHHH0"},
    {"I 4 c m", "04aDDDbHHHgHHHjHHD0"},
    {"I 41 m d", "04aDDDbDDDgHDBjHHH0"},
    {"I 41 c d", "04aDDDbDDDgHDBjHHD0"},
    {"P -4 2 m", "03bHHHmHHHcHHH0"},
    {"P -4 2 c", "03bHHHmHHHcHHD0"},
    {"P -4 21 m", "03bHHHmHHHcDDH0"},
    {"P -4 21 c", "03bHHHmHHHcDDD0"},
    {"P -4 m 2", "03bHHHmHHHjHHH0"},
    {"P -4 c 2", "03bHHHmHHHjHHD0"},
    {"P -4 b 2", "03bHHHmHHHjDDH0"},
    {"P -4 n 2", "03bHHHmHHHjDDD0"},
    {"I -4 m 2", "04aDDDbHHHmHHHjHHH0"},
    {"I -4 c 2", "04aDDDbHHHmHHHjHHD0"},
    {"I -4 2 m", "04aDDDbHHHmHHHcHHH0"},
    {"I -4 2 d", "04aDDDbHHHmHHHcDHF0"},
    {"P 4/m m m", "13bHHHgHHHcHHH0"},
    {"P 4/m c c", "13bHHHgHHHcHHD0"},
    {"P 4/n b m", "04bHHHgHHHcHHHhDDH1JJH"},
    {"P 4/n n c", "04bHHHgHHHcHHHhDDD1JJJ"},
    {"P 4/m b m", "13bHHHgHHHcDDH0"},
    {"P 4/m n c", "13bHHHgHHHcDDD0"},
    {"P 4/n m m", "04bHHHgDDHcDDHhDDH1JBH"},
    {"P 4/n c c", "04bHHHgDDHcDDDhDDH1JBH"},
    {"P 42/m m c", "13bHHHgHHDcHHH0"},
    {"P 42/m c m", "13bHHHgHHDcHHD0"},
    {"P 42/n b c", "04bHHHgDDDcHHDhDDD1JBJ"},
    {"P 42/n n m", "04bHHHgDDDcHHHhDDD1JBJ"},
    {"P 42/m b c", "13bHHHgHHDcDDH0"},
    {"P 42/m n m", "13bHHHgDDDcDDD0"},
    {"P 42/n m c", "04bHHHgDDDcDDDhDDD1JBJ"},
    {"P 42/n c m", "04bHHHgDDDcDDHhDDD1JBJ"},
    {"I 4/m m m", "14aDDDbHHHgHHHcHHH0"},
    {"I 4/m c m", "14aDDDbHHHgHHHcHHD0"},
    {"I 41/a m d", "05aDDDbDDDgHDBcDHFhHDB1HBK"},
    {"I 41/a c d", "05aDDDbDDDgHDBcDHBhHDB1HBK"},
    {"P 3", "01nHHH0"},
    {"P 31", "01nHHC0"},
    {"P 32", "01nHHE0"},
    {"R 3", "02aECCnHHH0"},
    {"P -3", "11nHHH0"},
    {"R -3", "12aECCnHHH0"},
    {"P 3 1 2", "02nHHHfHHH0"},
    {"P 3 2 1", "02nHHHeHHH0"},
    {"P 31 1 2", "02nHHCfHHE0"},
    {"P 31 2 1", "02nHHCeHHH0"},
    {"P 32 1 2", "02nHHEfHHC0"},
    {"P 32 2 1", "02nHHEeHHH0"},
    {"R 3 2", "03aECCnHHHeHHH0"},
    {"P 3 m 1", "02nHHHkHHH0"},
    {"P 3 1 m", "02nHHHlHHH0"},
    {"P 3 c 1", "02nHHHkHHD0"},
    {"P 3 1 c", "02nHHHlHHD0"},
    {"R 3 m", "03aECCnHHHkHHH0"},
    {"R 3 c", "03aECCnHHHkHHD0"},
    {"P -3 1 m", "12nHHHfHHH0"},
    {"P -3 1 c", "12nHHHfHHD0"},
    {"P -3 m 1", "12nHHHeHHH0"},
    {"P -3 c 1", "12nHHHeHHD0"},
    {"R -3 m", "13aECCnHHHeHHH0"},
    {"R -3 c", "13aECCnHHHeHHD0"},
    {"P 6", "02nHHHbHHH0"},
    {"P 61", "02nHHCbHHD0"},
    {"P 65", "02nHHEbHHD0"},
    {"P 62", "02nHHEbHHH0"},
    {"P 64", "02nHHCbHHH0"},
    {"P 63", "02nHHHbHHD0"},
    {"P -6", "02nHHHiHHH0"},
    {"P 6/m", "12nHHHbHHH0"},
    {"P 63/m", "12nHHHbHHD0"},
    {"P 6 2 2", "03nHHHbHHHeHHH0"},
    {"P 61 2 2", "03nHHCbHHDeHHC0"},
    {"P 65 2 2", "03nHHEbHHDeHHE0"},
    {"P 62 2 2", "03nHHEbHHHeHHE0"},
    {"P 64 2 2", "03nHHCbHHHeHHC0"},
    {"P 63 2 2", "03nHHHbHHDeHHH0"},
    {"P 6 m m", "03nHHHbHHHkHHH0"},
    {"P 6 c c", "03nHHHbHHHkHHD0"},
    {"P 63 c m", "03nHHHbHHDkHHD0"},
    {"P 63 m c", "03nHHHbHHDkHHH0"},
    {"P -6 m 2", "03nHHHiHHHkHHH0"},
    {"P -6 c 2", "03nHHHiHHDkHHD0"},
    {"P -6 2 m", "03nHHHiHHHlHHH0"},
    {"P -6 2 c", "03nHHHiHHDlHHD0"},
    {"P 6/m m m", "13nHHHbHHHeHHH0"},
    {"P 6/m c c", "13nHHHbHHHeHHD0"},
    {"P 63/m c m", "13nHHHbHHDeHHD0"},
    {"P 63/m m c", "13nHHHbHHDeHHH0"},
    {"P 2 3", "03bHHHcHHHdHHH0"},
    {"F 2 3", "05aHDDaDHDbHHHcHHHdHHH0"},
    {"I 2 3", "04aDDDbHHHcHHHdHHH0"},
    {"P 21 3", "03bDHDcHDDdHHH0"},
    {"I 21 3", "04aDDDbDHDcHDDdHHH0"},
    {"P m -3", "13bHHHcHHHdHHH0"},
    {"P n -3", "04bHHHcHHHdHHHhDDD1JJJ"},
    {"F m -3", "15aHDDaDHDbHHHcHHHdHHH0"},
    {"F d -3", "06aHDDaDHDbHHHcHHHdHHHhBBB1KKK"},
    {"I m -3", "14aDDDbHHHcHHHdHHH0"},
    {"P a -3", "13bDHDcHDDdHHH0"},
    {"I a -3", "14aDDDbDHDcHDDdHHH0"},
    {"P 4 3 2", "04bHHHcHHHdHHHeHHH0"},
    {"P 42 3 2", "04bHHHcHHHdHHHeDDD0"},
    {"F 4 3 2", "06aHDDaDHDbHHHcHHHdHHHeHHH0"},
    {"F 41 3 2", "06aHDDaDHDbHDDcDDHdHHHeFBF0"},
    {"I 4 3 2", "05aDDDbHHHcHHHdHHHeHHH0"},
    {"P 43 3 2", "04bDHDcHDDdHHHeBFF0"},
    {"P 41 3 2", "04bDHDcHDDdHHHeFBB0"},
    {"I 41 3 2", "05aDDDbDHDcHDDdHHHeFBB0"},
    {"P -4 3 m", "04bHHHcHHHdHHHlHHH0"},
    {"F -4 3 m", "06aHDDaDHDbHHHcHHHdHHHlHHH0"},
    {"I -4 3 m", "05aDDDbHHHcHHHdHHHlHHH0"},
    {"P -4 3 n", "04bHHHcHHHdHHHlDDD0"},
    {"F -4 3 c", "06aHDDaDHDbHHHcHHHdHHHlDDD0"},
    {"I -4 3 d", "05aDDDbDHDcHDDdHHHlBBB0"},
    {"P m -3 m", "14bHHHcHHHdHHHeHHH0"},
    {"P n -3 n", "05bHHHcHHHdHHHeHHHhDDD1JJJ"},
    {"P m -3 n", "14bHHHcHHHdHHHeDDD0"},
    {"P n -3 m", "05bHHHcHHHdHHHeDDDhDDD1JJJ"},
    {"F m -3 m", "16aHDDaDHDbHHHcHHHdHHHeHHH0"},
    {"F m -3 c", "16aHDDaDHDbHHHcHHHdHHHeDDD0"},
    {"F d -3 m", "07aHDDaDHDbHDDcDDHdHHHeFBFhBBB1KKK"},
    {"F d -3 c", "07aHDDaDHDbHDDcDDHdHHHeFBFhFFF1III"},
    {"I m -3 m", "15aDDDbHHHcHHHdHHHeHHH0"},
    {"I a -3 d", "15aDDDbDHDcHDDdHHHeFBB0"},
};

bool inRange(int n)
{
    return n >= 1 && n <= 230;
}

// Rotation parts are integer matrices, so a key from the rounded entries
// separates exactly the rotations that equalSymmetryMatrices tells apart.
int rotationKey(const SymmetryMatrix &r)
{
    // Reads the nine entries as base-3 digits, with -1, 0, 1 stored as 0, 1, 2. The identity gives
    // 211121112 in base 3, which is 16484; the largest key is 19682. Entries outside -1..1 would
    // make keys collide, so callers check isIntegerMatrix first.
    int key = 0;
    for (double v : r.m)
        key = key * 3 + (int(std::lround(v)) + 1);
    return key;
}

bool isIntegerMatrix(const SymmetryMatrix &r)
{
    for (double v : r.m)
        if (v != std::round(v) || v < -1.0 || v > 1.0)
            return false;
    return true;
}

// Index of the operations of a growing list by rotation, to find the
// candidates that isEquivalentOperation has to look at. Gives the same
// answer as a linear search over the whole list.
class OperationIndex
{
public:
    // Keeps a reference to the caller's vector and stores positions instead of pointers, so the
    // vector may reallocate as it grows but must outlive the index.
    explicit OperationIndex(const std::vector<SymmetryOperation> &list) : list_(list)
    {
        for (std::size_t i = 0; i < list.size(); ++i)
            add(i);
    }

    bool containsEquivalent(const SymmetryOperation &op) const
    {
        // Operations with a non-integer rotation are in no bucket, so once the list holds one, or
        // when op itself is one, only a scan of the whole list gives a complete answer.
        if (!exact_ || !isIntegerMatrix(op.rotation)) {
            for (const SymmetryOperation &o : list_)
                if (isEquivalentOperation(o, op))
                    return true;
            return false;
        }
        const int key = rotationKey(op.rotation);
        for (std::size_t b = 0; b < keys_.size(); ++b) {
            if (keys_[b] != key)
                continue;
            // Sharing the rotation is not enough: operations of one bucket can still differ in
            // translation, which isEquivalentOperation settles.
            for (std::size_t i : members_[b])
                if (isEquivalentOperation(list_[i], op))
                    return true;
        }
        return false;
    }

    // Call this right after appending element i to the list, and once per element; the index does
    // not notice growth by itself.
    void add(std::size_t i)
    {
        const SymmetryMatrix &r = list_[i].rotation;
        if (!isIntegerMatrix(r)) {
            exact_ = false;
            return;
        }
        const int key = rotationKey(r);
        for (std::size_t b = 0; b < keys_.size(); ++b)
            if (keys_[b] == key) {
                members_[b].push_back(i);
                return;
            }
        // keys_ and members_ run in parallel, so both must grow together: members_[b] holds the
        // list positions whose rotation has the key keys_[b].
        keys_.push_back(key);
        members_.push_back({i});
    }

private:
    const std::vector<SymmetryOperation> &list_;
    std::vector<int> keys_;
    std::vector<std::vector<std::size_t>> members_;
    bool exact_ = true;
};

} // namespace

struct SpaceGroup::AbsenceTable
{
    // One entry per distinct rotation among the operations with a non-zero
    // translation: the integer rotation and the translations that go with it.
    struct Entry
    {
        // Row by row, in the order of SymmetryMatrix::m, so that r[0], r[3], r[6] form the first
        // column.
        int r[9];
        std::vector<double> t; // three per operation
    };
    std::vector<Entry> entries;
    bool usable = true; // false when some rotation is not an integer matrix
};

namespace {

std::shared_ptr<const SpaceGroup::AbsenceTable>
buildAbsenceTable(const std::vector<SymmetryOperation> &ops)
{
    auto table = std::make_shared<SpaceGroup::AbsenceTable>();
    for (const SymmetryOperation &op : ops) {
        const double *t = op.translation;
        // A zero translation gives phase 0 for every reflection and so can never cause an absence;
        // leaving it out keeps the table short.
        if (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0)
            continue;
        if (!isIntegerMatrix(op.rotation)) {
            // The entries gathered so far are incomplete, but absenceTableMatches rejects a table
            // that is not usable, so they are not read.
            table->usable = false;
            return table;
        }
        int r[9];
        for (int i = 0; i < 9; ++i)
            r[i] = int(op.rotation.m[i]);
        // Looks for an entry with the same rotation, so that the index test in
        // isSystematicallyAbsent runs once per rotation instead of once per operation. The pointer
        // goes into the vector and is therefore set again after push_back.
        SpaceGroup::AbsenceTable::Entry *entry = nullptr;
        for (auto &e : table->entries)
            if (std::equal(r, r + 9, e.r)) {
                entry = &e;
                break;
            }
        if (!entry) {
            table->entries.push_back({});
            entry = &table->entries.back();
            std::copy(r, r + 9, entry->r);
        }
        // Appends three numbers per operation, which keeps the size of t a multiple of 3, as the
        // stepping loop in isSystematicallyAbsent needs.
        entry->t.insert(entry->t.end(), t, t + 3);
    }
    return table;
}

struct CachedGroup
{
    // One flag per group: threads asking for different groups do not wait for each other, while a
    // second thread asking for the same group waits until its list is complete.
    std::once_flag once;
    std::vector<SymmetryOperation> operations;
    std::shared_ptr<const SpaceGroup::AbsenceTable> absence;
};

// The operation lists of the 230 groups, generated on first use, shared by
// the whole process.
CachedGroup &cachedGroup(int n)
{
    static CachedGroup cache[230];
    // There is no range check here; n must be 1..230, which setNumber ensures before calling.
    CachedGroup &g = cache[n - 1];
    // If generation throws, the flag stays unset and the next call tries again. After success the
    // entry is only read, so references to it can be shared between threads.
    std::call_once(g.once, [&g, n] {
        g.operations = spaceGroupOperations(n);
        g.absence = buildAbsenceTable(g.operations);
    });
    return g;
}

bool phaseIsFractional(double p)
{
    // The margin absorbs rounding in sums of products with fractions such as 1/3, which binary
    // numbers cannot hold exactly. A phase of 2.0 is integral; 0.5 rounds to 1, is off by 0.5 and
    // counts as fractional.
    return std::fabs(p - roundHalfAway(p)) > 1e-7;
}

} // namespace

std::string spaceGroupSymbol(int n)
{
    return inRange(n) ? std::string(kSpaceGroups[n - 1].symbol) : std::string();
}

std::string spaceGroupGeneratorCode(int n)
{
    return inRange(n) ? std::string(kSpaceGroups[n - 1].code) : std::string();
}

int laueGroupNumber(int n)
{
    if (!inRange(n))
        return -1;
    // The result is itself a space group number, that of a centrosymmetric group standing for the
    // Laue class. The tests run upward and each relies on the ones before: 14 fails n <= 2, passes
    // n <= 15 and gives 10, P 2/m.
    if (n <= 2)
        return 2;
    if (n <= 15)
        return 10;
    if (n <= 74)
        return 47;
    if (n <= 88)
        return 83;
    if (n <= 142)
        return 123;
    if (n <= 148)
        return 147;
    if (n <= 167) {
        switch (n) {
        // Class -3m has two settings relative to the hexagonal axes. The groups listed here, such
        // as 151 (P 31 1 2), go to 162, P -3 1 m; the others, such as 152 (P 31 2 1) and the
        // rhombohedral ones, go to 164, P -3 m 1.
        case 149: case 151: case 153: case 157: case 159: case 162: case 163:
            return 162;
        default:
            return 164;
        }
    }
    if (n <= 176)
        return 175;
    if (n <= 194)
        return 191;
    if (n <= 206)
        return 200;
    return 221;
}

std::vector<SymmetryOperation> generatorOperations(int n)
{
    std::vector<SymmetryOperation> list;
    // The identity goes in first and is the whole result for a number outside 1..230, whose code
    // is empty.
    list.push_back(SpaceGroupGenerators::makeOperation(0, 7, 7, 7));
    const std::string code = spaceGroupGeneratorCode(n);
    if (code.empty())
        return list;
    // The first character tells whether the inversion at the origin is a generator; for P -1 it is
    // the only one besides the identity.
    if (code[0] == '1')
        list.push_back(SpaceGroupGenerators::makeOperation(7, 7, 7, 7));
    // A single digit counts the four-character generators that follow. Looping by this count also
    // keeps the tail of the code from being read as a generator.
    const int g = code[1] - '0';
    for (int k = 0; k < g; ++k) {
        // For C 2/c, code 12aDDHcHHD0, k = 0 reads aDDH as (0, 3, 3, 7) and k = 1 reads cHHD as
        // (2, 7, 7, 3).
        const char *p = code.c_str() + 2 + 4 * k;
        list.push_back(SpaceGroupGenerators::makeOperation(p[0] - 'a', p[1] - 'A',
                                                           p[2] - 'A', p[3] - 'A'));
    }
    return list;
}

std::vector<SymmetryOperation> completeGroup(const std::vector<SymmetryOperation> &generators)
{
    std::vector<SymmetryOperation> list;
    // 192 is the largest number of operations a space group has in its conventional cell, as in F
    // m -3 m: 48 rotations times 4 lattice points.
    list.reserve(192);
    list = generators;
    // Built after the generators are in the list, because the constructor indexes just what it
    // finds there.
    OperationIndex index(list);
    bool grew = true;
    // Operations appended late in a pass have not been combined with the earlier values of i, so
    // passes repeat until one adds nothing; the list is then closed under composition. This ends
    // only if the generators span a finite group up to lattice translations.
    while (grew) {
        grew = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The size is read again at each step, so operations found in this pass already take
            // part in it. Starting at i includes each operation's product with itself.
            for (std::size_t j = i; j < list.size(); ++j) {
                // Composition does not commute, so both orders are tried. The closing pass over
                // 192 operations makes 37056 products, which is why the lookup goes through the
                // index.
                for (int order = 0; order < 2; ++order) {
                    SymmetryOperation c = order == 0 ? composeOperations(list[i], list[j])
                                                     : composeOperations(list[j], list[i]);
                    // Done before the lookup so that the form tested is also the form stored.
                    c.normalizeTranslation();
                    if (!index.containsEquivalent(c)) {
                        list.push_back(c);
                        index.add(list.size() - 1);
                        grew = true;
                    }
                }
            }
        }
    }
    return list;
}

std::vector<SymmetryOperation> spaceGroupOperations(int n)
{
    // Computes the list afresh on each call; setNumber avoids that cost by going through
    // cachedGroup.
    return completeGroup(generatorOperations(n));
}

SpaceGroup::SpaceGroup(const SpaceGroup &other)
    : number(other.number), operations(other.operations)
{
    // The table is recognised by the address of the operation list, and the copied vector has a
    // buffer of its own. The shared table is therefore tied to the new address, and only if it
    // matched the source's list.
    if (other.absenceTableMatches()) {
        absence_ = other.absence_;
        absenceFor_ = operations.data();
        absenceForSize_ = operations.size();
    }
}

SpaceGroup &SpaceGroup::operator=(const SpaceGroup &other)
{
    if (this != &other) {
        // The copy constructor ties the table to the copy's buffer. Moving a std::vector hands
        // that buffer over, so the recorded address remains the right one.
        SpaceGroup copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool SpaceGroup::absenceTableMatches() const
{
    // Compares address and length, not contents, which keeps the check cheap enough to run for
    // each reflection.
    return absence_ && absence_->usable && absenceFor_ == operations.data()
        && absenceForSize_ == operations.size();
}

bool SpaceGroup::setNumber(int n)
{
    if (!inRange(n))
        return false;
    // Returns before touching operations, so asking for the current number does not reload the
    // list from the cache.
    if (n == number)
        return true;
    const CachedGroup &g = cachedGroup(n);
    number = n;
    operations = g.operations;
    absence_ = g.absence;
    // Recorded only after the assignment to operations, which may move the vector to another
    // buffer.
    absenceFor_ = operations.data();
    absenceForSize_ = operations.size();
    return true;
}

bool SpaceGroup::isSystematicallyAbsent(int h, int k, int l) const
{
    // Without operations there is no condition to break, so no reflection is reported absent.
    if (operations.empty())
        return false;
    const double dh = h, dk = k, dl = l;
    // Fast path: the table built for the current operation list, which
    // groups the operations by rotation.
    if (absenceTableMatches()) {
        for (const AbsenceTable::Entry &e : absence_->entries) {
            const int *r = e.r;
            // 64-bit products and sums keep large indices from overflowing int in the comparison.
            const long long lh = h, lk = k, ll = l;
            // Multiplies the indices as a row vector by the rotation and goes on only if they come
            // back unchanged. For a twofold screw along b, diag(-1, 1, -1) with translation (0,
            // 1/2, 0), the reflection (0 1 0) is unchanged with phase 0.5 and so absent, (0 2 0)
            // has phase 1 and stays, and (1 1 0) becomes (-1 1 0) and is skipped.
            if (lh * r[0] + lk * r[3] + ll * r[6] != lh || lh * r[1] + lk * r[4] + ll * r[7] != lk
                || lh * r[2] + lk * r[5] + ll * r[8] != ll)
                continue;
            const double *t = e.t.data();
            // One fractional phase is enough. Lattice centring is covered here too: its rotation
            // is the identity, which leaves every reflection unchanged, so the phase alone
            // decides.
            for (std::size_t i = 0; i < e.t.size(); i += 3)
                if (phaseIsFractional(dh * t[i] + dk * t[i + 1] + dl * t[i + 2]))
                    return true;
        }
        // The table covers every operation with a non-zero translation, so the loop below could
        // find nothing more.
        return false;
    }
    // Reached when the table does not belong to the present list or is not usable; the same
    // condition is then tested one operation at a time.
    for (const SymmetryOperation &op : operations) {
        const double *t = op.translation;
        if (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0)
            continue;
        const double *r = op.rotation.m;
        const int hh = int(dh * r[0] + dk * r[3] + dl * r[6]);
        const int kk = int(dh * r[1] + dk * r[4] + dl * r[7]);
        const int ll = int(dh * r[2] + dk * r[5] + dl * r[8]);
        if (hh == h && kk == k && ll == l && phaseIsFractional(dh * t[0] + dk * t[1] + dl * t[2]))
            return true;
    }
    return false;
}
