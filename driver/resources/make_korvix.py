#!/usr/bin/env python3
"""Writes the driver's tracker model "korvix": korvix.obj, korvix.mtl and korvix.png.

The model is a small puck, 70 mm across and 18 mm high, with a bevelled top: one object, triangles
only, every face with texture coordinates and normals. The texture is a 64 x 64 PNG: a dark body with
a light ring on the top face. Run it from anywhere; it writes to rendermodels/korvix next to itself.
"""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rendermodels", "korvix")
SEGMENTS = 32
RADIUS = 0.035
BEVEL = 0.006
HEIGHT = 0.018


def write_obj(path):
    v, vt, vn, faces = [], [], [], []

    def vertex(p):
        v.append(p)
        return len(v)

    def uv(t):
        vt.append(t)
        return len(vt)

    def normal(n):
        length = math.sqrt(sum(c * c for c in n))
        vn.append(tuple(c / length for c in n))
        return len(vn)

    # The outline from the bottom edge up the side and over the bevel: (radius, height).
    rings = [(RADIUS, 0.0), (RADIUS, HEIGHT - BEVEL), (RADIUS - BEVEL, HEIGHT)]
    # Side and bevel bands: the texture's lower half.
    for band, ((r0, y0), (r1, y1)) in enumerate(zip(rings, rings[1:])):
        for i in range(SEGMENTS):
            a0 = 2 * math.pi * i / SEGMENTS
            a1 = 2 * math.pi * (i + 1) / SEGMENTS
            slope = (y1 - y0, r0 - r1)  # outward normal of the band in (radius, height)
            quad = []
            for a, r, y in ((a0, r0, y0), (a1, r0, y0), (a1, r1, y1), (a0, r1, y1)):
                p = vertex((r * math.cos(a), y, r * math.sin(a)))
                t = uv((a / (2 * math.pi), 0.05 + 0.2 * band + 0.2 * (y / HEIGHT)))
                n = normal((slope[0] * math.cos(a), slope[1], slope[0] * math.sin(a)))
                quad.append((p, t, n))
            faces.append((quad[0], quad[2], quad[1]))
            faces.append((quad[0], quad[3], quad[2]))
    # Top and bottom caps: the texture's upper half is the top seen from above.
    for top in (True, False):
        y = HEIGHT if top else 0.0
        r = RADIUS - BEVEL if top else RADIUS
        up = normal((0.0, 1.0 if top else -1.0, 0.0))
        centre = (vertex((0.0, y, 0.0)), uv((0.5, 0.75)), up)
        for i in range(SEGMENTS):
            a0 = 2 * math.pi * i / SEGMENTS
            a1 = 2 * math.pi * (i + 1) / SEGMENTS
            edge = []
            for a in (a0, a1):
                p = vertex((r * math.cos(a), y, r * math.sin(a)))
                t = uv((0.5 + 0.25 * math.cos(a), 0.75 + 0.25 * math.sin(a)))
                edge.append((p, t, up))
            faces.append((centre, edge[1], edge[0]) if top else (centre, edge[0], edge[1]))

    with open(path, "w", newline="\n") as f:
        f.write("# Korvane tracker puck\nmtllib korvix.mtl\no korvix\n")
        for p in v:
            f.write("v %.6f %.6f %.6f\n" % p)
        for t in vt:
            f.write("vt %.6f %.6f\n" % t)
        for n in vn:
            f.write("vn %.6f %.6f %.6f\n" % n)
        f.write("usemtl korvix\n")
        for face in faces:
            f.write("f " + " ".join("%d/%d/%d" % ref for ref in face) + "\n")


def write_mtl(path):
    with open(path, "w", newline="\n") as f:
        f.write("newmtl korvix\nKa 1 1 1\nKd 1 1 1\nKs 0.2 0.2 0.2\nNs 20\nmap_Kd korvix.png\n")


def write_png(path, size=64):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            colour = (38, 40, 46)  # body
            if y < size // 2:  # top face, seen from above: a light ring
                d = math.hypot(x - size / 2 + 0.5, y - size / 4 + 0.5) / (size / 4)
                if 0.55 < d < 0.75:
                    colour = (92, 214, 196)
            row += bytes(colour)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)  # 8-bit RGB
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


os.makedirs(HERE, exist_ok=True)
write_obj(os.path.join(HERE, "korvix.obj"))
write_mtl(os.path.join(HERE, "korvix.mtl"))
write_png(os.path.join(HERE, "korvix.png"))
