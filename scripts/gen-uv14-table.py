#!/usr/bin/env python3
"""Derives the chroma cells of 24-bit LogLuv words.

    scripts/gen-uv14-table.py > corvathlib/tone/uv14table.cpp

A 24-bit LogLuv word keeps its chroma in a 14-bit index of a cell of CIE
(u', v'): the chart is cut into squares of one side, rows of constant v' from
a starting v', each row a run of cells inside the visible gamut, numbered row
after row. The index of a cell is the number of cells before its row plus its
place in the row; an index decodes to the cell's center. Files carry these
indices, so the cells must be exactly those of libtiff's SGILog24 codec,
which writes and reads them.

libtiff does not export its cell table, but its codec is reachable from
python through its C interface (ctypes), so the layout is read off the codec
here, once: every index is written as a raw word (with luminance 1) into a
one-row LogLuv file, the file is read back as floating-point XYZ, and the
rows are rebuilt from the decoded centers:
  * the side is the distance between the first two centers;
  * a center one side to the right of the last, on the same v', continues the
    row; one a side higher starts the next row; anything else (libtiff decodes
    indices past the last cell as the neutral point) ends the cells.
The decoded centers went through single-precision XYZ, so the side, the
starting v' and each row's starting u' are rounded to 6 decimals, the
precision of the layout's definition, and every decoded center is checked to
lie within 2e-6 of the center the rounded layout gives; the script fails
otherwise, and when libtiff cannot be loaded.

tests/tone/uv14_test.cpp checks the committed table against libtiff's codec
in both directions.
"""
import ctypes
import ctypes.util
import os
import sys
import tempfile

N = 16384  # values of a 14-bit index

# tiff.h
TAG_IMAGEWIDTH, TAG_IMAGELENGTH = 256, 257
TAG_COMPRESSION, TAG_PHOTOMETRIC, TAG_PLANARCONFIG = 259, 262, 284
TAG_SGILOGDATAFMT = 65560
COMPRESSION_SGILOG24, PHOTOMETRIC_LOGLUV, PLANARCONFIG_CONTIG = 34677, 32845, 1
SGILOGDATAFMT_FLOAT, SGILOGDATAFMT_RAW = 0, 2

TOLERANCE = 2e-6


def load_libtiff():
    name = ctypes.util.find_library("tiff")
    if not name:
        sys.exit("gen-uv14-table: libtiff not found")
    lib = ctypes.CDLL(name)
    lib.TIFFOpen.restype = ctypes.c_void_p
    lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.TIFFClose.argtypes = [ctypes.c_void_p]
    for f in (lib.TIFFWriteScanline, lib.TIFFReadScanline):
        f.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16]
    return lib


def set_field(lib, tif, tag, value, ctype=ctypes.c_int):
    if lib.TIFFSetField(ctypes.c_void_p(tif), ctypes.c_uint32(tag), ctype(value)) != 1:
        sys.exit("gen-uv14-table: libtiff refused tag %d" % tag)


def decoded_centers(lib):
    """(u', v') of every index as libtiff's codec decodes it."""
    fd, path = tempfile.mkstemp(suffix=".tif")
    os.close(fd)
    try:
        tif = lib.TIFFOpen(path.encode(), b"w")
        if not tif:
            sys.exit("gen-uv14-table: cannot write a TIFF file")
        set_field(lib, tif, TAG_IMAGEWIDTH, N, ctypes.c_uint32)
        set_field(lib, tif, TAG_IMAGELENGTH, 1, ctypes.c_uint32)
        set_field(lib, tif, TAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV)
        set_field(lib, tif, TAG_COMPRESSION, COMPRESSION_SGILOG24)
        set_field(lib, tif, TAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        set_field(lib, tif, TAG_SGILOGDATAFMT, SGILOGDATAFMT_RAW)
        words = (ctypes.c_uint32 * N)(*[(768 << 14) | k for k in range(N)])  # Y = 1
        wrote = lib.TIFFWriteScanline(tif, words, 0, 0) > 0
        lib.TIFFClose(tif)
        if not wrote:
            sys.exit("gen-uv14-table: libtiff did not write the indices")
        tif = lib.TIFFOpen(path.encode(), b"r")
        if not tif:
            sys.exit("gen-uv14-table: cannot read the TIFF file back")
        set_field(lib, tif, TAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT)
        xyz = (ctypes.c_float * (3 * N))()
        read = lib.TIFFReadScanline(tif, xyz, 0, 0) > 0
        lib.TIFFClose(tif)
        if not read:
            sys.exit("gen-uv14-table: libtiff did not decode the indices")
    finally:
        os.unlink(path)
    centers = []
    for k in range(N):
        x, y, z = xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]
        d = x + 15.0 * y + 3.0 * z
        if not d > 0:
            sys.exit("gen-uv14-table: index %d decodes to black" % k)
        centers.append((4.0 * x / d, 9.0 * y / d))
    return centers


def rebuild(centers):
    """(side, starting v', rows of [starting u', cells, first index])."""
    u, v = [c[0] for c in centers], [c[1] for c in centers]
    step = u[1] - u[0]
    if not 1e-4 < step < 0.1:
        sys.exit("gen-uv14-table: implausible cell side %g" % step)
    rows = [[u[0] - step / 2, 1, 0]]
    k = 1
    while k < N:
        dv = v[k] - v[k - 1]
        if -step / 4 < dv < step / 4 and u[k] - u[k - 1] > step / 2:
            rows[-1][1] += 1
        elif step / 2 < dv < 1.5 * step:
            rows.append([u[k] - step / 2, 1, k])
        else:
            break
        k += 1
    return step, v[0] - step / 2, rows


def main():
    centers = decoded_centers(load_libtiff())
    step, vstart, rows = rebuild(centers)
    step, vstart = round(step, 6), round(vstart, 6)
    for row in rows:
        row[0] = round(row[0], 6)
    ncells = rows[-1][2] + rows[-1][1]
    for r, (ustart, nus, ncum) in enumerate(rows):
        for i in range(nus):
            u, v = centers[ncum + i]
            if (abs(u - (ustart + (i + 0.5) * step)) > TOLERANCE or
                    abs(v - (vstart + (r + 0.5) * step)) > TOLERANCE):
                sys.exit("gen-uv14-table: cell %d is off the rounded layout" % (ncum + i))

    out = sys.stdout
    out.write("// Generated by scripts/gen-uv14-table.py; do not edit by hand.\n")
    out.write("// The chroma cells of libtiff's SGILog24 codec (see the script).\n")
    out.write("// clang-format off\n")
    out.write('#include "tone/uv14.h"\n\n')
    out.write("const double UV14_STEP = %.6f;\n" % step)
    out.write("const double UV14_VSTART = %.6f;\n" % vstart)
    out.write("const int UV14_NCELLS = %d;\n" % ncells)
    out.write("const int UV14_NROWS = %d;\n\n" % len(rows))
    out.write("const UV14Row UV14_ROWS[] = {\n")
    for ustart, nus, ncum in rows:
        out.write("    {%.6f, %d, %d},\n" % (ustart, nus, ncum))
    out.write("};\n")


if __name__ == "__main__":
    main()
