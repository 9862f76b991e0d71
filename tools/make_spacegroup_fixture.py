#!/usr/bin/python3
"""Writes tests/data/spacegroups_reference.txt from gemmi (Debian python3-gemmi).

Run once with Debian's python (/usr/bin/python3) and commit the result; the
program and the tests never call gemmi. For each of the 230 space groups, in
the standard setting (unique axis b, first origin choice, hexagonal axes for
R), the file gives the number of symmetry operations modulo lattice
translations (point-group order times centring multiplicity) and the
systematically absent reflections of the cube |h|, |k|, |l| <= 6.

Line layout (blank separated):
    n  order  absentCount  mask  hm
mask: the absence bits of the 13^3 reflections, h slowest, then k, then l,
each running -6..6, packed most significant bit first into bytes, prefixed
by the 4-byte big-endian length of the packed bytes, zlib-compressed and
written in base64 (the layout qUncompress reads). hm: gemmi's full
Hermann-Mauguin symbol with its blanks written as '_'.
"""
import base64
import os
import sys
import zlib

import gemmi

LIMIT = 6


def settings_ok(sg, n):
    if 143 <= n <= 167 and sg.hm.startswith('R'):
        return sg.ext == 'H'
    if 3 <= n <= 15:
        return sg.qualifier in ('b', 'b1')
    return sg.ext in ('\x00', '1')


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, 'tests', 'data', 'spacegroups_reference.txt')
    lines = ['# Space-group reference: gemmi %s, standard settings (unique axis b,'
             % gemmi.__version__,
             '# origin choice 1, hexagonal axes for R). Made by'
             ' tools/make_spacegroup_fixture.py.',
             '# n order absentCount mask(base64 of qCompress of the |h|,|k|,|l|<=6'
             ' bits, h slowest) hm']
    span = range(-LIMIT, LIMIT + 1)
    for n in range(1, 231):
        sg = gemmi.find_spacegroup_by_number(n)
        if not settings_ok(sg, n):
            sys.exit('unexpected setting for %d: %s %r' % (n, sg.hm, sg.ext))
        ops = sg.operations()
        order = len(ops.sym_ops) * len(ops.cen_ops)
        bits = [1 if ops.is_systematically_absent([h, k, l]) else 0
                for h in span for k in span for l in span]
        packed = bytearray((len(bits) + 7) // 8)
        for i, b in enumerate(bits):
            if b:
                packed[i // 8] |= 0x80 >> (i % 8)
        blob = len(packed).to_bytes(4, 'big') + zlib.compress(bytes(packed), 9)
        lines.append('%d %d %d %s %s' % (n, order, sum(bits),
                                         base64.b64encode(blob).decode('ascii'),
                                         sg.hm.replace(' ', '_')))
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print('wrote', out)


if __name__ == '__main__':
    main()
