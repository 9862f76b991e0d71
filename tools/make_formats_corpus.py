#!/usr/bin/env python3
"""Writes the corpus of hand-made MRC and DM3 files that the readers must
refuse cleanly (or read correctly), and its manifest.

    tools/make_formats_corpus.py [output folder]

The default output is tests/data/formats-corpus.  The files are committed;
run this again only to change or add cases.  The manifest lists every file
with the result the reader must give:

    mrc/<name>  <readMrc result>  <number of images>
    dm3/<name>  <loadDm3Image result>  <width>x<height> (or -)

Files under */found/ come from fuzzing runs and are not listed: the replay
test checks them for the readers' general promises only.
"""

import os
import struct
import sys

INT_MAX = 0x7FFFFFFF
INT_MIN = -0x80000000

# ---------------------------------------------------------------------------
# MRC

def mrc(nx, ny, nz, mode, data=b"", nsymbt=0):
    h = bytearray(1024)
    struct.pack_into("<iiii", h, 0, nx, ny, nz, mode)
    struct.pack_into("<i", h, 92, nsymbt)
    return bytes(h) + data


def u16(values):
    return b"".join(struct.pack("<H", v) for v in values)


def f32(values):
    return b"".join(struct.pack("<f", v) for v in values)


def mrc_cases():
    c = []
    c.append(("empty", b"", 0, 0))
    c.append(("header-1000-bytes", bytes(1000), 0, 0))
    c.append(("header-1023-bytes", mrc(2, 2, 1, 2)[:1023], 0, 0))
    c.append(("header-only-zeros", bytes(1024), 1, 0))
    c.append(("header-only-no-data", mrc(2, 2, 1, 2), 1, 0))
    sec = u16(range(6))  # one 3 x 2 mode 1 section
    c.append(("nx-zero", mrc(0, 2, 1, 1, sec * 4), 1, 0))
    c.append(("ny-zero", mrc(3, 0, 1, 1, sec * 4), 1, 0))
    c.append(("nx-negative", mrc(-3, 2, 1, 1, sec * 4), 1, 0))
    c.append(("ny-negative", mrc(3, -2, 1, 1, sec * 4), 1, 0))
    c.append(("nx-ny-int-min", mrc(INT_MIN, INT_MIN, 1, 1, sec * 4), 1, 0))
    c.append(("nz-zero", mrc(3, 2, 0, 1, sec * 2), 1, 0))
    c.append(("nz-negative", mrc(3, 2, -5, 1, sec * 2), 1, 0))
    c.append(("nz-huge-two-sections", mrc(3, 2, INT_MAX, 1, sec * 2), 1, 2))
    c.append(("nz-huge-no-data", mrc(3, 2, INT_MAX, 1), 1, 0))
    # NX * NY beyond 32 bits (unsigned and signed), section bytes beyond 32
    # bits, and NX * NY * NZ * 4 beyond 64 bits.
    c.append(("nx-ny-product-overflows-32-bits", mrc(65536, 65536, 1, 0, bytes(4096)), 1, 0))
    c.append(("nx-ny-product-beyond-int-max", mrc(46341, 46341, 1, 0, bytes(4096)), 1, 0))
    c.append(("section-bytes-overflow-32-bits", mrc(32768, 32768, 1, 2, bytes(4096)), 1, 0))
    c.append(("all-sizes-int-max-overflow-64-bits", mrc(INT_MAX, INT_MAX, INT_MAX, 2, bytes(4096)), 1, 0))
    c.append(("stack-bytes-overflow-32-bits-two-sections",
              mrc(64, 64, 1048577, 2, f32(range(64 * 64)) * 2), 1, 2))
    for mode in (3, 4, 5, 12, 101, -1, INT_MIN, INT_MAX):
        c.append(("mode-%d" % mode, mrc(2, 2, 1, mode, bytes(64)), 1, 0))
    c.append(("extended-header-negative", mrc(3, 2, 1, 1, sec, -12), 1, 0))
    c.append(("extended-header-int-min", mrc(3, 2, 1, 1, sec, INT_MIN), 1, 0))
    c.append(("extended-header-int-max", mrc(3, 2, 1, 1, sec, INT_MAX), 1, 0))
    c.append(("extended-header-past-the-end", mrc(3, 2, 1, 1, bytes(40) + sec, 41 + len(sec)), 1, 0))
    c.append(("extended-header-leaves-one-byte-short", mrc(3, 2, 1, 1, bytes(40) + sec[:-1], 40), 1, 0))
    c.append(("extended-header-then-one-section", mrc(3, 2, 3, 1, bytes(40) + sec, 40), 1, 1))
    c.append(("one-and-a-half-sections", mrc(3, 2, 3, 1, sec + sec[:6]), 1, 1))
    c.append(("last-section-one-byte-short", mrc(3, 2, 2, 1, sec + sec[:-1]), 1, 1))
    c.append(("mode-0-two-sections", mrc(3, 2, 2, 0, bytes([0, 1, 2, 0x7F, 0x80, 0xFF]) * 2), 1, 2))
    c.append(("mode-1-two-sections", mrc(3, 2, 2, 1, sec * 2), 1, 2))
    c.append(("mode-2-two-sections", mrc(3, 2, 2, 2, f32([0, 1.5, -2, 1e30, -1e-30, 7]) * 2), 1, 2))
    c.append(("mode-6-two-sections", mrc(3, 2, 2, 6, u16([0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF]) * 2), 1, 2))
    c.append(("mode-2-nan-and-infinity", mrc(2, 1, 1, 2, struct.pack("<II", 0x7FC00001, 0x7F800000)), 1, 1))
    c.append(("one-pixel", mrc(1, 1, 1, 0, b"\x05"), 1, 1))
    return c

# ---------------------------------------------------------------------------
# DM3

class Dm3:
    """Tags of a DM3 file; data values little-endian unless big is set."""

    def __init__(self, big=False):
        self.big = big
        self.e = ">" if big else "<"

    @staticmethod
    def directory(label, children, count=None, kind=20):
        lab = label.encode("latin-1")
        n = len(children) if count is None else count
        return (struct.pack(">BH", kind, len(lab)) + lab + struct.pack(">BBI", 0, 1, n)
                + b"".join(children))

    @staticmethod
    def entry(label, info, data=b"", n=None, label_length=None):
        lab = label.encode("latin-1")
        ll = len(lab) if label_length is None else label_length
        count = len(info) if n is None else n
        return (struct.pack(">BH", 21, ll) + lab + b"%%%%" + struct.pack(">i", count)
                + b"".join(struct.pack(">i", w) for w in info) + data)

    def u32(self, label, v):
        return self.entry(label, [5], struct.pack(self.e + "I", v))

    def i32(self, label, v):
        return self.entry(label, [3], struct.pack(self.e + "i", v))

    def file(self, tags, count=None):
        n = len(tags) if count is None else count
        body = b"".join(tags)
        return struct.pack(">IIIBBI", 3, len(body), 0 if self.big else 1, 1, 0, n) + body

    # Element type of the array that stores each image data type, and its
    # struct code.
    STORE = {1: (2, "h"), 2: (6, "f"), 6: (10, "B"), 7: (3, "i"), 9: (9, "b"),
             10: (4, "H"), 11: (5, "I"), 12: (7, "d")}

    def pixels(self, data_type, values):
        elem, code = self.STORE[data_type]
        return elem, b"".join(struct.pack(self.e + code, v) for v in values)

    def image(self, w, h, data_type=2, values=None, data=None, dims=None, type_entry=None):
        """The unlabelled directory of one image of an image list."""
        if values is None:
            values = [(i % 200) if data_type in (6, 10, 11) else (i % 200) - 50 for i in range(w * h)]
        if data is None:
            elem, raw = self.pixels(data_type, values)
            data = self.entry("Data", [20, elem, len(values)], raw)
        if dims is None:
            dims = self.directory("Dimensions", [self.u32("", w), self.u32("", h)])
        if type_entry is None:
            type_entry = self.i32("DataType", data_type)
        cal = self.directory("Calibrations", [self.directory("Brightness", [self.entry("Origin", [6], struct.pack(self.e + "f", 0))])])
        return self.directory("", [self.directory("ImageData", [cal, data, type_entry, dims]),
                                   self.entry("Name", [20, 4, 1], struct.pack(self.e + "H", 65))])

    def image_file(self, images, thumb=None, extra=(), image_list=None):
        tags = list(extra)
        tags.append(self.directory("ImageList", images) if image_list is None else image_list)
        if thumb is not None:
            tags.append(self.directory("Thumbnails", [self.directory("", [self.u32("ImageIndex", thumb)])]))
        return self.file(tags)


def dm3_cases():
    c = []
    le, be = Dm3(), Dm3(True)
    good = le.image_file([le.image(3, 2)])
    c.append(("empty", b"", -1, None))
    c.append(("header-17-bytes", good[:17], -1, None))
    c.append(("header-only-no-root-tags", le.file([]), -1, None))
    c.append(("header-only-one-root-tag-announced", le.file([], count=1), -1, None))
    c.append(("root-tag-count-endless", le.file([le.directory("ImageList", [le.image(3, 2)])], count=0xFFFFFFFF), -1, None))
    c.append(("root-tag-count-one-more", le.file([le.directory("ImageList", [le.image(3, 2)])], count=2), -1, None))
    c.append(("valid-little-endian-float", good, 1, (3, 2)))
    c.append(("valid-big-endian-uint16", be.image_file([be.image(3, 2, 10, [0x1234, 1, 2, 3, 4, 0xFFFF])]), 1, (3, 2)))
    for dt in sorted(Dm3.STORE):
        vals = [1, 2, 3, 4, 5, 6] if dt in (6, 10, 11) else [-1, 2, -3, 4, -5, 6]
        c.append(("valid-big-endian-type-%d" % dt, be.image_file([be.image(2, 3, dt, vals)]), 1, (2, 3)))
    c.append(("thumbnail-first-image-index-0", le.image_file([le.image(2, 2), le.image(5, 3)], thumb=0), 1, (5, 3)))
    c.append(("image-index-out-of-range", le.image_file([le.image(2, 2), le.image(5, 3)], thumb=5), 1, (2, 2)))
    c.append(("image-index-negative", le.image_file([le.image(2, 2), le.image(5, 3)], thumb=0xFFFFFFFF), 1, (2, 2)))
    empty_index = le.file([le.directory("ImageList", [le.image(2, 2), le.image(5, 3)]),
                           le.directory("Thumbnails", [le.directory("", [le.entry("ImageIndex", [18])])])])
    c.append(("image-index-without-data", empty_index, 1, (2, 2)))
    # Cut anywhere: in the header, a label, the info words, the data.
    for cut in (18, 19, 21, 30, 60, 100, 150, len(good) // 2, len(good) - 40, len(good) - 1):
        c.append(("truncated-at-%d" % cut, good[:cut], -1, None))
    # Labels.
    endless = bytearray(good)
    struct.pack_into(">H", endless, 19, 0xFFFF)
    c.append(("label-length-endless", bytes(endless), -1, None))
    c.append(("label-length-past-the-end",
              le.file([le.directory("ImageList", [le.image(3, 2)]), struct.pack(">BH", 21, 40) + b"abc" * 3]), -1, None))
    c.append(("zero-length-labels", le.image_file([le.image(3, 2)], extra=[le.u32("", 1), le.directory("", [le.i32("", 2)])]), 1, (3, 2)))
    # Info words.
    for name, n in (("info-count-zero", 0), ("info-count-negative", -1), ("info-count-int-min", INT_MIN),
                    ("info-count-int-max", INT_MAX), ("info-count-past-the-end", 64)):
        bad = le.entry("Bad", [3], struct.pack("<i", 1), n=n)
        c.append((name, le.image_file([le.image(3, 2)], extra=[bad]), -1, None))
    unknown = le.entry("Bad", [18, 0])
    c.append(("info-words-unknown-combination", le.image_file([le.image(3, 2)], extra=[unknown]), -1, None))
    for name, info in (("array-count-negative", [20, 4, -6]),
                       ("array-count-int-max-of-doubles", [20, 7, INT_MAX]),
                       ("array-bytes-overflow-32-bits", [20, 3, 0x40000001]),
                       ("structure-field-count-huge", [15, 0, INT_MAX, 0, 3]),
                       ("structure-field-count-negative", [15, 0, -2, 0, 3]),
                       ("array-of-structures-count-int-max", [20, 15, 0, 2, 0, 7, 0, 7, INT_MAX]),
                       ("array-of-structures-field-count-huge", [20, 15, 0, INT_MAX, 0, 7, 3])):
        c.append((name, le.image_file([le.image(3, 2)], extra=[le.entry("Bad", info, bytes(16))]), -1, None))
    # Directories.
    c.append(("image-list-child-count-endless",
              le.image_file([], image_list=le.directory("ImageList", [le.image(3, 2)], count=0xFFFFFFFF)), -1, None))
    c.append(("image-list-child-count-one-more",
              le.image_file([], image_list=le.directory("ImageList", [le.image(3, 2)], count=2)), -1, None))
    deep = le.directory("ImageList", [le.image(3, 2)])
    for _ in range(2000):
        deep = le.directory("", [deep])
    c.append(("nested-2000-deep", le.file([deep]), -1, None))
    kind7 = bytearray(good)
    kind7[18] = 7
    c.append(("tag-kind-7", bytes(kind7), -1, None))
    c.append(("tag-start-shorter-than-9-bytes", le.file([le.directory("ImageList", [le.image(3, 2)])], count=2) + b"\x15\x00\x00%%%%", -1, None))
    # The image itself.
    c.append(("image-list-empty", le.image_file([]), -1, None))
    c.append(("image-list-is-an-entry", le.image_file([], image_list=le.u32("ImageList", 1)), -1, None))
    c.append(("image-is-an-entry", le.image_file([le.u32("", 1)]), -1, None))
    elem, raw = le.pixels(2, range(5))
    c.append(("data-shorter-than-width-times-height",
              le.image_file([le.image(3, 2, data=le.entry("Data", [20, elem, 5], raw))]), -1, None))
    c.append(("data-elements-narrower-than-the-type",
              le.image_file([le.image(3, 2, 2, data=le.entry("Data", [20, 10, 6], bytes(range(6))))]), -1, None))
    c.append(("data-is-a-directory", le.image_file([le.image(3, 2, data=le.directory("Data", []))]), -1, None))
    c.append(("data-missing", le.image_file([le.image(3, 2, data=le.u32("Other", 0))]), -1, None))
    for name, w, h, dt in (("dimensions-product-overflows-32-bits", 65536, 65536, 6),
                           ("dimensions-product-beyond-int-max", 46341, 46341, 6),
                           ("dimensions-pixel-bytes-overflow-64-bits", 0xFFFFFFFF, 0xFFFFFFFF, 12),
                           ("width-zero", 0, 2, 2),
                           ("height-zero", 3, 0, 2)):
        dims = le.directory("Dimensions", [le.u32("", w), le.u32("", h)])
        c.append((name, le.image_file([le.image(3, 2, dt, dims=dims)]), -1, None))
    c.append(("dimensions-one-entry", le.image_file([le.image(3, 2, dims=le.directory("Dimensions", [le.u32("", 3)]))]), -1, None))
    short_dims = le.directory("Dimensions", [le.entry("", [4], b"\x03\x00"), le.entry("", [4], b"\x02\x00")])
    c.append(("dimensions-entries-of-2-bytes", le.image_file([le.image(3, 2, dims=short_dims)]), -1, None))
    for dt in (0, 3, 4, 5, 8, 13, 23, -1, INT_MAX):
        raw_data = le.entry("Data", [20, 10, 48], bytes(48))
        c.append(("data-type-%d" % dt, le.image_file([le.image(3, 2, data=raw_data, type_entry=le.i32("DataType", dt))]), -1, None))
    c.append(("data-type-entry-of-1-byte",
              le.image_file([le.image(3, 2, type_entry=le.entry("DataType", [10], b"\x02"))]), -1, None))
    return c

# ---------------------------------------------------------------------------

def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "tests", "data", "formats-corpus")
    lines = ["# file\tresult\timages (mrc) or width x height (dm3); written by tools/make_formats_corpus.py"]
    for kind, cases in (("mrc", mrc_cases()), ("dm3", dm3_cases())):
        os.makedirs(os.path.join(out, kind), exist_ok=True)
        names = set()
        for name, data, result, expect in cases:
            assert name not in names, name
            names.add(name)
            rel = "%s/%s.%s" % (kind, name, kind)
            with open(os.path.join(out, rel), "wb") as f:
                f.write(data)
            if kind == "mrc":
                what = str(expect)
            else:
                what = "%dx%d" % expect if expect else "-"
            lines.append("%s\t%d\t%s" % (rel, result, what))
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
