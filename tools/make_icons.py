#!/usr/bin/env python3
"""Draws the program's icons and splash image into resources/images/.

Plain standard-library Python (zlib + struct): each icon is a simple glyph
on a transparent square, so the set can be regenerated anywhere.
Run from the project root: tools/make_icons.py
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "resources", "images")


def png(path, w, h, pixel):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixel(x, y))
    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def icon(name, inside, colour, size=32):
    def pixel(x, y):
        u, v = (x + 0.5) / size, (y + 0.5) / size
        return colour + (255,) if inside(u, v) else (0, 0, 0, 0)
    png(os.path.join(OUT, name), size, size, pixel)


def ramp(name, stops, size=32):
    def pixel(x, y):
        t = x / (size - 1)
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t <= t1:
                f = (t - t0) / (t1 - t0) if t1 > t0 else 0
                return tuple(int(c0[i] + f * (c1[i] - c0[i])) for i in range(3)) + (255,)
        return stops[-1][1] + (255,)
    png(os.path.join(OUT, name), size, size, pixel)


disc = lambda cx, cy, r: (lambda u, v: (u - cx) ** 2 + (v - cy) ** 2 <= r * r)
ring = lambda cx, cy, r0, r1: (lambda u, v: r0 * r0 <= (u - cx) ** 2 + (v - cy) ** 2 <= r1 * r1)
box = lambda x0, y0, x1, y1: (lambda u, v: x0 <= u <= x1 and y0 <= v <= y1)
frame = lambda x0, y0, x1, y1, t: (lambda u, v: box(x0, y0, x1, y1)(u, v) and not box(x0 + t, y0 + t, x1 - t, y1 - t)(u, v))
union = lambda *fs: (lambda u, v: any(f(u, v) for f in fs))


def lattice(u, v):
    # a small reciprocal lattice: dots on a slanted grid
    for i in range(-3, 4):
        for j in range(-3, 4):
            cx, cy = 0.5 + 0.22 * i + 0.08 * j, 0.5 + 0.2 * j
            if (u - cx) ** 2 + (v - cy) ** 2 < 0.004:
                return True
    return False


def main():
    os.makedirs(OUT, exist_ok=True)
    blue, red, green, grey, dark = (40, 90, 200), (200, 40, 40), (30, 150, 60), (110, 110, 110), (40, 40, 40)
    icon("tesra.png", union(ring(0.5, 0.5, 0.40, 0.47), lattice), blue, 64)
    icon("run.png", lambda u, v: 0.25 <= u <= 0.8 and abs(v - 0.5) <= 0.6 * (0.8 - u), green)
    icon("stop.png", box(0.22, 0.22, 0.78, 0.78), red)
    icon("exit.png", union(frame(0.15, 0.15, 0.6, 0.85, 0.07), box(0.45, 0.46, 0.9, 0.54)), dark)
    icon("open_document_32.png", union(frame(0.1, 0.3, 0.9, 0.85, 0.07), box(0.1, 0.2, 0.45, 0.3)), (200, 150, 40))
    icon("save_32.png", union(frame(0.12, 0.12, 0.88, 0.88, 0.07), box(0.3, 0.12, 0.7, 0.4)), blue)
    icon("saveseries_32.png", union(frame(0.05, 0.05, 0.7, 0.7, 0.06), frame(0.3, 0.3, 0.95, 0.95, 0.06)), blue)
    icon("zoomin.png", union(ring(0.42, 0.42, 0.22, 0.3), box(0.3, 0.39, 0.54, 0.45), box(0.39, 0.3, 0.45, 0.54),
                             lambda u, v: abs((u - v)) < 0.07 and u > 0.62 and u < 0.92), dark)
    icon("zoomout.png", union(ring(0.42, 0.42, 0.22, 0.3), box(0.3, 0.39, 0.54, 0.45),
                              lambda u, v: abs((u - v)) < 0.07 and u > 0.62 and u < 0.92), dark)
    ramp("grey.png", [(0, (0, 0, 0)), (1, (255, 255, 255))])
    ramp("inversedgrey.png", [(0, (255, 255, 255)), (1, (0, 0, 0))])
    ramp("bluered.png", [(0, (0, 0, 255)), (0.5, (0, 255, 0)), (1, (255, 0, 0))])
    ramp("redblue.png", [(0, (255, 0, 0)), (0.5, (0, 255, 0)), (1, (0, 0, 255))])
    for side, name in [(0, "selection_noneb.png"), (64, "selection64b.png"), (128, "selection128b.png"),
                       (256, "selection256b.png"), (512, "selection512b.png"), (1024, "selection1024b.png")]:
        if side == 0:
            g = union(frame(0.15, 0.15, 0.85, 0.85, 0.05), lambda u, v: abs(u - v) < 0.05 and 0.15 < u < 0.85)
        else:
            h = 0.12 + 0.07 * math.log2(side / 64)
            g = union(frame(0.05, 0.05, 0.95, 0.95, 0.03), box(0.5 - h, 0.5 - h, 0.5 + h, 0.5 + h))
        icon(name, g, (0, 120, 200))
    icon("messages.png", union(frame(0.1, 0.15, 0.9, 0.75, 0.06), box(0.25, 0.3, 0.75, 0.35), box(0.25, 0.45, 0.6, 0.5),
                               lambda u, v: 0.2 <= u <= 0.4 and 0.75 <= v <= 0.95 - (u - 0.2)), dark)
    icon("textdata.png", union(*[frame(0.1 + 0.27 * i, 0.1 + 0.27 * j, 0.37 + 0.27 * i, 0.37 + 0.27 * j, 0.04)
                                 for i in range(3) for j in range(3)]), grey)
    icon("icon_eye.png", union(ring(0.5, 0.5, 0.28, 0.36), disc(0.5, 0.5, 0.14)), dark)
    icon("icon_gear3.png", union(ring(0.5, 0.5, 0.12, 0.3),
                                 lambda u, v: 0.3 <= math.hypot(u - 0.5, v - 0.5) <= 0.42 and
                                 math.cos(8 * math.atan2(v - 0.5, u - 0.5)) > 0.3), grey)
    icon("arrowright4.png", lambda u, v: 0.3 <= u <= 0.75 and abs(v - 0.5) <= (0.75 - u), dark, 16)
    icon("arrowdown4.png", lambda u, v: 0.3 <= v <= 0.75 and abs(u - 0.5) <= (0.75 - v), dark, 16)
    icon("movies.png", union(frame(0.1, 0.2, 0.9, 0.8, 0.07),
                             *[box(0.14 + 0.16 * i, 0.22, 0.2 + 0.16 * i, 0.26) for i in range(5)]), dark)
    icon("ampphaxp.png", lambda u, v: abs(v - (0.5 - 0.3 * math.sin(6.28 * u))) < 0.06, red)
    icon("qtlogo-64.png", union(ring(0.5, 0.5, 0.25, 0.35), lambda u, v: abs(u - v) < 0.06 and u > 0.55), green, 64)

    W, H = 480, 300
    def splash(x, y):
        u, v = x / W, y / H
        r = math.hypot(u - 0.3, (v - 0.5) * H / W)
        glow = max(0.0, 1.0 - r * 4)
        base = (int(20 + 60 * glow), int(30 + 80 * glow), int(70 + 150 * glow))
        # diffraction spots on a lattice around the direct beam
        for i in range(-6, 7):
            for j in range(-4, 5):
                cx, cy = 0.3 + 0.05 * i + 0.015 * j, 0.5 + 0.09 * j
                d = (u - cx) ** 2 + ((v - cy) * H / W) ** 2
                if d < 0.00002 * (1 + ((i * 7 + j * 3) % 5)):
                    return (255, 255, 220, 255)
        # title bar of the name
        if 0.62 <= u <= 0.95 and 0.44 <= v <= 0.56:
            return (230, 230, 240, 255) if (int(u * 60) % 3) else (180, 190, 220, 255)
        return base + (255,)
    png(os.path.join(OUT, "Tesra_splash_Yrk.png"), W, H, splash)


if __name__ == "__main__":
    main()
