#!/usr/bin/env python3
"""Turns a small PNG into C++ code that returns it as a ui::BitmapResource.

usage: png_to_cpp.py <input.png> <output.cpp> <namespace> <function>

Reads 8-bit truecolour PNGs (RGB or RGBA, not interlaced); pixels become
0x00BBGGRR values row by row, as the window model keeps bitmaps. Fully
transparent pixels become light grey (0xc0c0c0), the toolbars' mask colour.
"""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos = 8
    header = None
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise SystemExit(f"{path}: only 8-bit RGB or RGBA without interlacing is read")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                best = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + best) & 0xFF
        rows.append(line)
        previous = line
    pixels = []
    for line in rows:
        for x in range(width):
            r, g, b = line[x * channels:x * channels + 3]
            if channels == 4 and line[x * channels + 3] == 0:
                r = g = b = 0xC0
            pixels.append(r | (g << 8) | (b << 16))
    return width, height, pixels


def main():
    source, target, namespace, function = sys.argv[1:5]
    width, height, pixels = read_png(source)
    values = ",\n".join(
        "        " + ", ".join(f"0x{p:06x}" for p in pixels[i:i + 8]) for i in range(0, len(pixels), 8))
    text = (f"// Generated from {source.split('/')[-1]} by tools/png_resource/png_to_cpp.py; edit the picture.\n"
            "#include \"platform/ui/Resources.h\"\n\n"
            f"namespace {namespace} {{\n\n"
            f"ui::BitmapResource {function}() {{\n"
            f"    return ui::BitmapResource{{{width}, {height}, {{\n{values}}}}};\n"
            "}\n\n"
            f"}}  // namespace {namespace}\n")
    with open(target, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
