// All 230 space groups against a reference made once from an independent
// crystallographic library (tests/data/spacegroups_reference.txt, written
// by tools/make_spacegroup_fixture.py): every operation as an xyz string,
// the number of operations and every systematic absence of the cube
// |h|, |k|, |l| <= 6.
#include "crystal/spacegroup.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kLimit = 6;
const int kSpan = 2 * kLimit + 1;

struct ReferenceGroup
{
    int number = 0;
    int order = 0;
    int absentCount = 0;
    QByteArray mask;     // one bit per reflection, h slowest, MSB first
    std::string symbol;  // the reference's full symbol, blanks restored
    std::set<std::string> operations; // xyz strings, translations in [0, 1)
};

std::vector<ReferenceGroup> loadReference()
{
    std::vector<ReferenceGroup> groups;
    std::ifstream in(TESRAP_TEST_DATA_DIR "/spacegroups_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        ReferenceGroup g;
        std::string mask, operations;
        fields >> g.number >> g.order >> g.absentCount >> mask >> g.symbol >> operations;
        if (!fields)
            continue;
        std::istringstream list(operations);
        for (std::string op; std::getline(list, op, ';');)
            g.operations.insert(op);
        g.mask = qUncompress(QByteArray::fromBase64(QByteArray::fromStdString(mask)));
        for (char &c : g.symbol)
            if (c == '_')
                c = ' ';
        groups.push_back(g);
    }
    return groups;
}

bool maskBit(const QByteArray &mask, int index)
{
    return (static_cast<unsigned char>(mask[index / 8]) >> (7 - index % 8)) & 1;
}

// The reference spells monoclinic groups with their full symbol
// ("P 1 21/c 1"); the program shows the short one ("P 21/c").
std::string shortSymbol(int n, const std::string &full)
{
    if (n < 3 || n > 15)
        return full;
    QStringList parts = QString::fromStdString(full).split(' ');
    if (parts.size() == 4 && parts[1] == "1" && parts[3] == "1")
        return (parts[0] + ' ' + parts[2]).toStdString();
    return full;
}

// One translation component reduced to [0, 1) as the reference writes it:
// "", "+1/2", "+2/3", "+3/8", ...
std::string translationText(double t)
{
    t -= std::floor(t);
    for (int d : {1, 2, 3, 4, 6, 8, 12, 24}) {
        const double p = t * d;
        const long n = std::lround(p);
        if (std::fabs(p - n) < 1e-6) {
            if (n == 0 || n == d)
                return "";
            long a = n, b = d;
            while (b) {
                const long r = a % b;
                a = b;
                b = r;
            }
            return "+" + std::to_string(n / a) + "/" + std::to_string(d / a);
        }
    }
    return "+?" + std::to_string(t);
}

// x' = R x + t as "x-y,x,z+1/3": terms in x, y, z order, the translation last.
std::string xyzText(const SymmetryOperation &op)
{
    std::string text;
    for (int r = 0; r < 3; ++r) {
        std::string row;
        for (int c = 0; c < 3; ++c) {
            const long v = std::lround(op.rotation(r, c));
            if (v == 0)
                continue;
            if (v < 0)
                row += '-';
            else if (!row.empty())
                row += '+';
            if (std::labs(v) != 1)
                row += std::to_string(std::labs(v)) + '*';
            row += "xyz"[c];
        }
        row += translationText(op.translation[r]);
        text += (r ? "," : "") + row;
    }
    return text;
}

} // namespace

TEST(SpaceGroupReference, AllGroupsMatchTheReference)
{
    const std::vector<ReferenceGroup> reference = loadReference();
    ASSERT_EQ(reference.size(), 230u) << "reference fixture missing or truncated";

    // The reference keeps the classic symbols ("C m c a", not "C m c e"),
    // as the program does, so all 230 compare directly.
    for (const ReferenceGroup &ref : reference) {
        SCOPED_TRACE("space group " + std::to_string(ref.number) + " " + ref.symbol);
        ASSERT_EQ(ref.mask.size(), (kSpan * kSpan * kSpan + 7) / 8);
        EXPECT_EQ(spaceGroupSymbol(ref.number), shortSymbol(ref.number, ref.symbol));

        SpaceGroup group;
        ASSERT_TRUE(group.setNumber(ref.number));
        EXPECT_EQ(int(group.operations.size()), ref.order);
        EXPECT_EQ(int(spaceGroupOperations(ref.number).size()), ref.order);

        // The operations themselves, not only their number: a screw axis of
        // the wrong hand has the same count and the same absences.
        std::set<std::string> ours;
        for (const SymmetryOperation &op : group.operations)
            ours.insert(xyzText(op));
        EXPECT_EQ(ref.operations.size(), size_t(ref.order));
        for (const std::string &op : ref.operations)
            EXPECT_TRUE(ours.count(op)) << "missing " << op;
        for (const std::string &op : ours)
            EXPECT_TRUE(ref.operations.count(op)) << "not in the reference " << op;

        int index = 0, absent = 0, mismatches = 0;
        for (int h = -kLimit; h <= kLimit; ++h)
            for (int k = -kLimit; k <= kLimit; ++k)
                for (int l = -kLimit; l <= kLimit; ++l, ++index) {
                    const bool expected = maskBit(ref.mask, index);
                    const bool got = group.isSystematicallyAbsent(h, k, l);
                    absent += got;
                    if (got != expected && ++mismatches <= 5)
                        ADD_FAILURE() << h << " " << k << " " << l << ": absent " << got
                                      << ", reference " << expected;
                }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(absent, ref.absentCount);
    }
}

TEST(SpaceGroupReference, OperationListAndCachedGroupAgree)
{
    // The group object answers from tables derived from its operations; the
    // direct rule over a plain copy of the list must give the same answers.
    const int numbers[] = {14, 70, 146, 167, 194, 220, 227, 228, 230};
    for (int n : numbers) {
        SpaceGroup cached;
        ASSERT_TRUE(cached.setNumber(n));
        SpaceGroup direct;
        direct.number = n;
        direct.operations = spaceGroupOperations(n);
        SpaceGroup copy = cached;
        for (int h = -kLimit; h <= kLimit; ++h)
            for (int k = -kLimit; k <= kLimit; ++k)
                for (int l = -kLimit; l <= kLimit; ++l) {
                    const bool a = cached.isSystematicallyAbsent(h, k, l);
                    ASSERT_EQ(a, direct.isSystematicallyAbsent(h, k, l)) << n << ": " << h << k << l;
                    ASSERT_EQ(a, copy.isSystematicallyAbsent(h, k, l)) << n << ": " << h << k << l;
                }
    }
}
