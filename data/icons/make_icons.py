#!/usr/bin/env python3
# Draws the program icon (a white "Q" on a blue rounded square) as PNG files.
# Run once after changing it; the PNGs are kept in the repository.
import math, struct, sys, zlib

def pixel(x, y):
    # x, y in 0..1; returns (r, g, b, a) of one sample
    r = 0.2  # corner radius of the square
    cx, cy = min(max(x, r), 1 - r), min(max(y, r), 1 - r)
    if math.hypot(x - cx, y - cy) > r:
        return (0, 0, 0, 0)
    top, bottom = (59, 130, 246), (29, 78, 216)
    base = tuple(int(top[i] + (bottom[i] - top[i]) * y) for i in range(3)) + (255,)
    d = math.hypot(x - 0.47, y - 0.47)
    ring = 0.2 <= d <= 0.3
    # the tail of the Q: a bar from the ring towards the lower right
    t = ((x - 0.55) + (y - 0.55)) / 2
    px, py = 0.55 + t, 0.55 + t
    tail = 0 <= t <= 0.2 and math.hypot(x - px, y - py) <= 0.055
    return (255, 255, 255, 255) if ring or tail else base

def render(size, ss=4):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(ss):
                for si in range(ss):
                    p = pixel((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size)
                    a = p[3]
                    for k in range(3):
                        acc[k] += p[k] * a
                    acc[3] += a
            n = ss * ss
            a = acc[3] / n
            rgb = [int(acc[k] / acc[3]) if acc[3] else 0 for k in range(3)]
            row += bytes(rgb + [int(a)])
        rows.append(bytes(row))
    return rows

def png(size, path):
    raw = b''.join(b'\0' + r for r in render(size))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) \
        + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(data)

for s in (32, 128, 256):
    png(s, f'{s}x{s}.png')
