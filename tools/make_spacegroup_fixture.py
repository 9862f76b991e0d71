#!/usr/bin/python3
"""Writes tests/data/spacegroups_reference.txt from cctbx (Debian python3-cctbx).

Run once with Debian's python (/usr/bin/python3) and commit the result; the
program and the tests never call cctbx. For each of the 230 space groups, in
the ITA standard setting (unique axis b, first origin choice, hexagonal axes
for R), the file gives the number of symmetry operations modulo lattice
translations (point-group order times centring multiplicity), the
systematically absent reflections of the cube |h|, |k|, |l| <= 6 and every
operation as an xyz string.

Line layout (blank separated):
    n  order  absentCount  mask  hm  ops
mask: the absence bits of the 13^3 reflections, h slowest, then k, then l,
each running -6..6, packed most significant bit first into bytes, prefixed
by the 4-byte big-endian length of the packed bytes, zlib-compressed and
written in base64 (the layout qUncompress reads). hm: the full
Hermann-Mauguin symbol with its blanks written as '_' (no setting suffix).
ops: the operations, centring included, as cctbx's xyz strings with the
translations reduced to [0, 1), joined by ';', in sorted order.
"""
import base64
import os
import sys
import zlib

from cctbx import sgtbx

LIMIT = 6


def standard_setting(n):
    """The first origin choice where two are given; cctbx's default otherwise
    (unique axis b, hexagonal axes for R)."""
    default = sgtbx.space_group_info(n)
    try:
        first = sgtbx.space_group_info('%d:1' % n)
    except RuntimeError:
        return default
    return first


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, 'tests', 'data', 'spacegroups_reference.txt')
    lines = ['# Space-group reference: cctbx sgtbx, ITA standard settings (unique axis b,',
             '# origin choice 1, hexagonal axes for R). Made by'
             ' tools/make_spacegroup_fixture.py.',
             '# n order absentCount mask(base64 of qCompress of the |h|,|k|,|l|<=6'
             ' bits, h slowest) hm ops(xyz, translations in [0,1), ";"-joined)']
    span = range(-LIMIT, LIMIT + 1)
    for n in range(1, 231):
        info = standard_setting(n)
        symbol = info.type().lookup_symbol()
        setting = symbol.split(' :')[1] if ' :' in symbol else ''
        if setting not in ('', '1', 'H'):
            sys.exit('unexpected setting for %d: %s' % (n, symbol))
        group = info.group()
        ops = sorted({op.mod_positive().as_xyz() for op in group.all_ops()})
        if len(ops) != group.order_z():
            sys.exit('duplicate operations for %d' % n)
        bits = [1 if group.is_sys_absent((h, k, l)) else 0
                for h in span for k in span for l in span]
        packed = bytearray((len(bits) + 7) // 8)
        for i, b in enumerate(bits):
            if b:
                packed[i // 8] |= 0x80 >> (i % 8)
        blob = len(packed).to_bytes(4, 'big') + zlib.compress(bytes(packed), 9)
        hm = symbol.split(' :')[0]
        lines.append('%d %d %d %s %s %s' % (n, group.order_z(), sum(bits),
                                            base64.b64encode(blob).decode('ascii'),
                                            hm.replace(' ', '_'), ';'.join(ops)))
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print('wrote', out)


if __name__ == '__main__':
    main()
