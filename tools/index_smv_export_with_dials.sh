#!/bin/sh
# Indexes the SMV export of a generated series with Debian's dials, the
# header taken as written: checks by hand (not in CI) that another
# processing suite reads the beam centre, distance, wavelength and
# oscillation of our SMV header as the program means them.
#
#   tools/index_smv_export_with_dials.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build) must hold tests/tesrap_smv_export_series; WORK_DIR
# (default a new temporary folder) receives the demo series, its .img files
# and the dials output. Needs xvfb-run and the Debian package dials.
#
# The SMV header names no rotation axis, so the axis is given to
# dials.import: the project's ROTATIONAXIS angle turned into the laboratory
# frame of an SMV reader (x along a row, y against the rows), in both
# senses of rotation and both hands of the angle; the script reports each
# and passes when one of them indexes to the true cell within 1 %.
set -eu
build=${1:-build}
work=${2:-$(mktemp -d /tmp/tesrap-smv-dials.XXXXXX)}
for tool in xvfb-run dials.import dials.find_spots dials.index; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool (apt-get install dials xvfb)"; exit 2; }
done
out=$(xvfb-run -a "$build/tests/tesrap_smv_export_series" "$work/series" 2>/dev/null)
images=$(echo "$out" | sed -n 1p)
truecell=$(echo "$out" | sed -n 2p)
angle=$(awk 'toupper($1) == "ROTATIONAXIS" {print $2}' "$images"/*.vexa)
echo "SMV frames in $images, rotation axis at $angle degrees"
head -c 512 "$(ls "$images"/*.img | head -n 1)" | tr -d '\000' | grep -E 'BEAM_CENTER|DISTANCE|PIXEL_SIZE|WAVELENGTH|OSC_'

cd "$work"
dials.import "$images"/*.img output.experiments=plain.expt >/dev/null
dials.find_spots plain.expt output.reflections=strong.refl >/dev/null
best=""
for hand in 1 -1; do
  for sense in 1 -1; do
    axis=$(/usr/bin/python3 -c "import math; a=math.radians($angle); print('%.6f,%.6f,0' % ($sense*math.cos(a), $sense*$hand*math.sin(a)))")
    name="axis_${hand}_${sense}"
    dials.import "$images"/*.img goniometer.axes="$axis" output.experiments="$name.expt" >/dev/null
    if dials.index "$name.expt" strong.refl output.experiments="$name.indexed.expt" \
        output.reflections="$name.indexed.refl" output.log="$name.index.log" >/dev/null 2>&1; then
      result=$(/usr/bin/python3 - "$name.indexed.expt" "$name.indexed.refl" "$truecell" <<'PY'
import sys
from dxtbx.model.experiment_list import ExperimentListFactory
from dials.array_family import flex
cell = ExperimentListFactory.from_json_file(sys.argv[1], check_format=False)[0].crystal.get_unit_cell().parameters()
refl = flex.reflection_table.from_file(sys.argv[2])
indexed = (refl.get_flags(refl.flags.indexed)).count(True)
true = [float(v) for line in open(sys.argv[3]) if not line.startswith('#') for v in line.split()][:3]
got = sorted(cell[:3])
worst = max(abs(g - t) / t for g, t in zip(got, sorted(true)))
print('%s indexed %d of %d, cell %s, worst length %.2f %%' % (
    'OK' if worst < 0.01 else 'OFF', indexed, len(refl), ' '.join('%.3f' % v for v in cell), 100 * worst))
PY
)
    else
      result="FAILED (see $work/$name.index.log)"
    fi
    echo "axis ($axis): $result"
    case "$result" in OK*) best="$axis";; esac
  done
done
if [ -n "$best" ]; then
  echo "indexed to the true cell with axis ($best)"
else
  echo "no axis indexed to the true cell"
  exit 1
fi
