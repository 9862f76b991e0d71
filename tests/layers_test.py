#!/usr/bin/env python3
"""The layers of the code, checked over the #include lines of the tree.

  lib/                          includes nothing of the layers above it;
  frames/, reciprocal/, state/  (the cores) include nothing of viewers/ or app/;
  viewers/                      includes nothing of app/;
  tests/lib, tests/frames, tests/reciprocal (the cores' tests) include nothing
                                of viewers/, app/ or tests/support/gui/.

An include is taken by its path as written ("app/mainwindow.h") and, where it
is a bare name ("mainwindow.h"), by the folder that holds a file of that name
beside the includer or in a layer folder.

Usage: layers_test.py ROOT      check the tree at ROOT; exit 1 on a violation
       layers_test.py --self-test
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = ('.h', '.hpp', '.cpp', '.cc', '.c')

# Folder of the includer -> the folders it must not reach.
FORBIDDEN = {
    'lib': ('frames', 'reciprocal', 'state', 'viewers', 'app'),
    'frames': ('viewers', 'app'),
    'reciprocal': ('viewers', 'app'),
    'state': ('viewers', 'app'),
    'viewers': ('app',),
    'tests/lib': ('frames', 'reciprocal', 'state', 'viewers', 'app', 'support/gui'),
    'tests/frames': ('viewers', 'app', 'support/gui'),
    'tests/reciprocal': ('viewers', 'app', 'support/gui'),
}
LAYER_DIRS = ('frames', 'reciprocal', 'state', 'viewers', 'app')


def target_folder(root, includer, name):
    """The top folder (or 'support/gui') an include names, or None."""
    parts = name.split('/')
    if len(parts) > 1:
        if parts[0] == 'support' and len(parts) > 2 and parts[1] == 'gui':
            return 'support/gui'
        return parts[0]
    # A bare name: beside the includer first, then in a layer folder.
    here = os.path.dirname(includer)
    if os.path.exists(os.path.join(root, here, name)):
        return None
    for d in LAYER_DIRS:
        for base, _, files in os.walk(os.path.join(root, d)):
            if name in files:
                return d
    return None


def violations(root):
    found = []
    for folder, forbidden in FORBIDDEN.items():
        top = os.path.join(root, folder)
        for base, _, files in os.walk(top):
            for f in sorted(files):
                if not f.endswith(SOURCES):
                    continue
                path = os.path.join(base, f)
                rel = os.path.relpath(path, root)
                with open(path, encoding='utf-8', errors='replace') as fh:
                    text = fh.read()
                for m in INCLUDE.finditer(text):
                    target = target_folder(root, rel, m.group(1))
                    if target in forbidden:
                        found.append('%s includes "%s" (%s/ is above %s/)' % (rel, m.group(1), target, folder))
    return found


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def write(rel, text):
            p = os.path.join(root, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, 'w') as fh:
                fh.write(text)
        write('app/mainwindow.h', '')
        write('viewers/view.h', '')
        write('frames/core.h', '#include "frames/other.h"\n')
        write('frames/other.h', '')
        write('reciprocal/good.cpp', '#include "frames/core.h"\n#include <QString>\n')
        if violations(root):
            print('self-test: a tree without violations was refused')
            return 1
        write('frames/bad.cpp', '#include "app/mainwindow.h"\n')
        write('state/bad.h', '  #  include "mainwindow.h"\n')
        write('reciprocal/bad.cpp', '#include "viewers/view.h"\n')
        write('viewers/bad.cpp', '#include "app/mainwindow.h"\n')
        write('tests/frames/test_bad.cpp', '#include "support/gui/logreader.h"\n')
        found = violations(root)
        expected = ['frames/bad.cpp', 'reciprocal/bad.cpp', 'state/bad.h', 'tests/frames/test_bad.cpp', 'viewers/bad.cpp']
        got = sorted(v.split(' ')[0] for v in found)
        if got != expected:
            print('self-test: expected violations in %s, found %s' % (expected, got))
            return 1
    print('self-test passed')
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == '--self-test':
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = violations(argv[1])
    for v in found:
        print(v)
    if found:
        print('%d include(s) reach above their layer' % len(found))
        return 1
    print('every include stays within its layer or below')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
