#!/usr/bin/env python3
"""Draws the program's pictures as PNG files next to this script.

Standard library only (zlib + struct), shapes anti-aliased by 4x4 supersampling, so the
pictures can be re-made anywhere: python3 make_icons.py
"""
import math
import os
import struct
import zlib

SS = 4  # samples per pixel and axis


def write_png(path, width, height, pixels):
    """pixels: list of rows of (r, g, b, a) tuples, 0..255."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(size, layers):
    """layers: list of (inside(x, y) -> bool, colour(x, y) -> (r, g, b, a)) in unit
    coordinates 0..1, painted in order with alpha blending."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    r = g = b = a = 0.0
                    for inside, colour in layers:
                        if inside(x, y):
                            cr, cg, cb, ca = colour(x, y)
                            ca /= 255.0
                            r = cr * ca + r * (1 - ca)
                            g = cg * ca + g * (1 - ca)
                            b = cb * ca + b * (1 - ca)
                            a = ca + a * (1 - ca)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            n = SS * SS
            a = acc[3] / n
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(min(255, round(c / n / a)) for c in acc[:3]) + (round(a * 255),))
        rows.append(row)
    return rows


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_in, r_out):
    return lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def triangle(p0, p1, p2):
    def side(a, b, x, y):
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])

    def inside(x, y):
        d0, d1, d2 = side(p0, p1, x, y), side(p1, p2, x, y), side(p2, p0, x, y)
        return (d0 >= 0 and d1 >= 0 and d2 >= 0) or (d0 <= 0 and d1 <= 0 and d2 <= 0)
    return inside


def solid(r, g, b, a=255):
    return lambda x, y: (r, g, b, a)


def vertical(top, bottom, y0=0.0, y1=1.0):
    def colour(x, y):
        t = min(1.0, max(0.0, (y - y0) / (y1 - y0)))
        return tuple(round(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,)
    return colour


def radial(centre, edge, cx, cy, r):
    def colour(x, y):
        t = min(1.0, math.hypot(x - cx, y - cy) / r)
        return tuple(round(centre[i] + (edge[i] - centre[i]) * t) for i in range(3)) + (255,)
    return colour


def app_icon(size):
    """A MIDI socket seen from the front: a metal shell, a dark insulator with five pins on
    a half circle and the key notch, and a small green activity lamp."""
    c = 0.5
    layers = [
        (circle(c, c, 0.48), vertical((225, 230, 240), (110, 120, 140))),  # shell
        (circle(c, c, 0.40), vertical((60, 70, 95), (20, 25, 40))),        # insulator
        (rect(0.44, 0.08, 0.56, 0.22), vertical((225, 230, 240), (170, 178, 195))),  # key
    ]
    for k in range(5):
        angle = math.radians(45 * k)  # a half circle under the centre, the key above
        px = c + 0.26 * math.cos(angle)
        py = 0.46 + 0.26 * math.sin(angle)
        layers.append((circle(px, py, 0.055), radial((255, 255, 255), (190, 195, 205),
                                                     px - 0.015, py - 0.015, 0.06)))
    layers.append((circle(c, 0.42, 0.08), radial((190, 255, 190), (0, 170, 0), c - 0.02, 0.40, 0.085)))
    return render(size, layers)


def bullet(size):
    return render(size, [
        (circle(0.5, 0.5, 0.45), radial((255, 230, 120), (200, 60, 0), 0.38, 0.36, 0.55)),
    ])


def play(size):
    return render(size, [
        (triangle((0.25, 0.15), (0.85, 0.5), (0.25, 0.85)), vertical((90, 220, 90), (0, 130, 0))),
    ])


def rec(size):
    return render(size, [
        (circle(0.5, 0.5, 0.36), radial((255, 150, 150), (200, 0, 0), 0.42, 0.40, 0.4)),
    ])


def stop(size):
    return render(size, [
        (rounded_rect(0.2, 0.2, 0.8, 0.8, 0.06), vertical((110, 110, 130), (30, 30, 45))),
    ])


def pause(size):
    bars = vertical((110, 130, 220), (20, 40, 150))
    return render(size, [
        (rounded_rect(0.2, 0.18, 0.42, 0.82, 0.04), bars),
        (rounded_rect(0.58, 0.18, 0.8, 0.82, 0.04), bars),
    ])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pictures = [
        ("sonvedra-16.png", app_icon, 16),
        ("sonvedra-32.png", app_icon, 32),
        ("sonvedra-48.png", app_icon, 48),
        ("sonvedra-64.png", app_icon, 64),
        ("bullet.png", bullet, 9),
        ("play.png", play, 16),
        ("rec.png", rec, 16),
        ("stop.png", stop, 16),
        ("pause.png", pause, 16),
    ]
    for name, draw, size in pictures:
        write_png(os.path.join(here, name), size, size, draw(size))


if __name__ == "__main__":
    main()
