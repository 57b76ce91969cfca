#!/usr/bin/env python3
"""Draws the demo plant's logo, a monochrome mark with the plant's initials, and writes it as a
PNG (the company row's logotipo, the reports' header) and as ZPL graphic fields (^GFA, ASCII
compressed) for the demo box label at 203, 300 and 600 dpi. Standard library only.

    scripts/demo-logo.py            # writes sql/demo/logo.png and sql/demo/logo-{203,300,600}.zpl

The graphic fields are pasted into the demo's box label templates in sql/demo/seed.sql."""
import os
import struct
import zlib

SIZE = 128  # dots at 203 dpi: 16 mm

# 5 x 7 cells of the two initials of "Frigo Demo".
GLYPHS = {
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
}


def draw():
    ink = [[False] * SIZE for _ in range(SIZE)]

    def box(x0, y0, x1, y1):
        for y in range(max(0, y0), min(SIZE, y1)):
            for x in range(max(0, x0), min(SIZE, x1)):
                ink[y][x] = True

    # A frame with cut corners, 8 dots thick.
    t, c = 8, 16
    for y in range(SIZE):
        for x in range(SIZE):
            inside_cut = x + y >= c and (SIZE - 1 - x) + y >= c and x + (SIZE - 1 - y) >= c and \
                (SIZE - 1 - x) + (SIZE - 1 - y) >= c
            inner = t <= x < SIZE - t and t <= y < SIZE - t and \
                x + y >= c + t + 4 and (SIZE - 1 - x) + y >= c + t + 4 and \
                x + (SIZE - 1 - y) >= c + t + 4 and (SIZE - 1 - x) + (SIZE - 1 - y) >= c + t + 4
            ink[y][x] = inside_cut and not inner
    # The initials, cells of 8 dots, then a bar under them.
    cell, left, top = 8, 20, 26
    for i, letter in enumerate("FD"):
        for row, bits in enumerate(GLYPHS[letter]):
            for col, b in enumerate(bits):
                if b == "#":
                    x = left + i * 6 * cell + col * cell
                    y = top + row * cell
                    box(x, y, x + cell, y + cell)
    box(left, top + 7 * cell + 10, left + 11 * cell, top + 7 * cell + 18)
    return ink


def scaled(ink, size):
    n = len(ink)
    return [[ink[y * n // size][x * n // size] for x in range(size)] for y in range(size)]


def png(ink):
    w = h = len(ink)
    raw = b""
    for row in ink:
        bits = "".join("0" if dot else "1" for dot in row)  # 1-bit grey: 0 black
        bits += "1" * (-len(bits) % 8)
        raw += b"\0" + bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 1, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def repeat(count, char):
    """ZPL's ASCII compression of `count` times `char`: g..z for 20..400, G..Y for 1..19."""
    out = ""
    while count >= 400:
        out += "z"
        count -= 400
    if count >= 20:
        out += chr(ord("g") + count // 20 - 1)
        count %= 20
    if count:
        out += chr(ord("G") + count - 1)
    return out + char


def graphic_field(ink):
    w = len(ink[0])
    per_row = (w + 7) // 8
    rows = []
    for row in ink:
        bits = "".join("1" if dot else "0" for dot in row) + "0" * (per_row * 8 - w)
        rows.append("".join("%02X" % int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)))
    data, previous = "", None
    for hexrow in rows:
        if hexrow == previous:
            data += ":"
            continue
        previous = hexrow
        body = hexrow
        tail = ""
        if body.rstrip("0") != body:
            body, tail = body.rstrip("0"), ","
        elif body.rstrip("F") != body and body.rstrip("F") == "":
            body, tail = "", "!"
        i, enc = 0, ""
        while i < len(body):
            j = i
            while j < len(body) and body[j] == body[i]:
                j += 1
            n = j - i
            enc += body[i] * n if n <= 2 else repeat(n, body[i])
            i = j
        data += enc + tail
    total = per_row * len(ink)
    return "^GFA,%d,%d,%d,%s" % (total, total, per_row, data)


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sql", "demo")
    ink = draw()
    with open(os.path.join(here, "logo.png"), "wb") as f:
        f.write(png(ink))
    for dpi, size in ((203, SIZE), (300, SIZE * 3 // 2), (600, SIZE * 3)):
        with open(os.path.join(here, "logo-%d.zpl" % dpi), "w") as f:
            f.write(graphic_field(scaled(ink, size)) + "\n")


if __name__ == "__main__":
    main()
