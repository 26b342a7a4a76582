#!/usr/bin/env python3
"""Draws the sync spinner images of the utility library's resource bundle:
a ring open at the top right with an arrow head, in grey (plain) and black
(template, only the alpha counts). Run from the repository root."""
import math
import struct
import zlib

OUT = "Sources/Vorbane/Resources/Marquelle_Vorbane.bundle"
SAMPLES = 4  # per axis, for smooth edges


def inside(x, y, size):
    c = size / 2.0
    dx, dy = x - c, c - y  # y up
    r = math.hypot(dx, dy)
    outer, thickness = size * 0.40, max(1.5, size * 0.13)
    angle = math.degrees(math.atan2(dy, dx)) % 360
    # The ring leaves out 20..80 degrees (top right).
    if outer - thickness <= r <= outer and not (20 <= angle <= 80):
        return True
    # Arrow head at the ring's end at 80 degrees, pointing clockwise.
    mid = outer - thickness / 2
    ax, ay = mid * math.cos(math.radians(80)), mid * math.sin(math.radians(80))
    head = thickness * 1.6
    # Triangle: base across the ring at 80 deg, tip towards smaller angles.
    tx, ty = mid * math.cos(math.radians(80 - 40)), mid * math.sin(math.radians(80 - 40))
    nx, ny = math.cos(math.radians(80)), math.sin(math.radians(80))
    p1 = (ax + nx * head, ay + ny * head)
    p2 = (ax - nx * head, ay - ny * head)
    p3 = (tx, ty)

    def side(a, b, p):
        return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])

    s1, s2, s3 = side(p1, p2, (dx, dy)), side(p2, p3, (dx, dy)), side(p3, p1, (dx, dy))
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def png(path, size, rgb):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    if inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES, size):
                        hits += 1
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes(rgb) + bytes([alpha])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
                + chunk(b"IEND", b""))


for name, size in (("SyncSpinner", 16), ("SyncSpinnerSmall", 12)):
    png(f"{OUT}/{name}.png", size, (110, 110, 110))
    png(f"{OUT}/{name}Template.png", size, (0, 0, 0))
