#!/usr/bin/env python3
"""Derives the statistics tables of the JPEG reader's statistical inverse DCT.

    scripts/gen-jpeg-sftables.py > corvathlib/image/formats/jpeg/sftables.cpp

The reader reconstructs luminance coefficients not at the centres of their
quantization bins but with a small random offset drawn from distributions that
describe where, inside a bin, real image coefficients tend to lie. This script
measures those distributions and writes the four tables:

  componTabQT0[2][64][16]  for a coefficient quantized to zero, by coefficient
                           (natural order) and bin of the relative step
                           b = step / (8 * block mean) (16 bins of width
                           0.21/16, the last open): the row of distSmall to
                           draw its magnitude from; 20 = too few samples.
  distSmall[20][37]        20 distributions of |x|/step in [0, 0.5] for zeroed
                           coefficients; row 0 is the broadest (uniform), rows
                           get steadily more concentrated near 0.
  componTabQT[2][64][16]   for a non-zero coefficient, by coefficient and bin of
                           its relative magnitude d = |value| / (8 * mean)
                           (ordinateQT edges 10^(3(i-15)/16)): a bias byte;
                           the reader turns byte - 128 into a signed index e of
                           distLarge (negative: toward zero).
  distLarge[12][29]        distributions of the offset in steps for |e| = 0..11;
                           row 0 is centred (no bias), row i is centred on
                           0.04 * i so that the reader's shift, 0.67 times a
                           sample, grows with |e|.

Measurement. The images are the project's own synthetic test family (smooth
gradients, hard-edged shapes and texture), made below with a fixed seed. Each
8x8 block goes through the JPEG forward DCT and is quantized with the
standard luminance table (ITU-T T.81 Annex K.1) scaled at qualities 30, 50,
75 and 90, exactly as libjpeg scales it. For every coefficient the true value
x and its quantized value v give:
  * v == 0: the sample |x| / step, binned by (k, relative step);
  * v != 0: the offset (|x| - |v| step) / step, binned by (k, relative
    magnitude), together with the ratio step / bin width that the reader's
    index formula uses.

Choices. A zeroed coefficient takes the distSmall row whose mean is closest to
SMALL_SHRINK times the measured mean magnitude: drawing from the full measured
spread with a random sign would add as much error as it removes, so the drawn
detail is kept smaller (the reader's full-size decode is required to stay
within 1 dB PSNR of the plain decode). A non-zero coefficient gets the bias
byte that maps the bin's median step/width ratio to the distLarge row whose
shift, 0.67 * 0.04 * |e|, is closest to the measured mean offset; at least
|e| = 1 is used for AC coefficients so that the broad row 0 only serves the
DC coefficient. Cells with fewer than MIN_SAMPLES samples get no statistics
(20 in componTabQT0, 128 in componTabQT). Class 1 (chrominance) tables are
written as "no statistics": the reader uses class 0 only.

Rows fixed by the reader's definition are imposed after measuring:
componTabQT0[0][1], componTabQT0[0][63], componTabQT[0][0], componTabQT[0][1]
and distLarge[0].
"""
import math
import random
import sys

SMALL_SHRINK = 0.5
MIN_SAMPLES = 40
QUALITIES = (30, 50, 75, 90)
SIZE = 192
SEED = 20261215

STD_LUMA = [
    16, 11, 10, 16, 24, 40, 51, 61,
    12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,
    14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77,
    24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103, 99]

ORDINATE = [10 ** (3 * (i - 15) / 16) for i in range(16)]

FIXED_QT0_1 = [2, 2, 3, 3, 3, 3, 3] + [4] * 9
FIXED_QT0_63 = [12] + [20] * 15
FIXED_QT_0 = [128] * 16
FIXED_QT_1 = [90, 114, 107, 109, 111, 111, 108, 105, 102, 99, 96, 89, 81, 69, 53, 128]


def quant_table(quality):
    """libjpeg's jpeg_quality_scaling and jpeg_add_quant_table (baseline)."""
    scale = 5000 // quality if quality < 50 else 200 - quality * 2
    return [min(255, max(1, (q * scale + 50) // 100)) for q in STD_LUMA]


def make_image(rng, kind):
    """One synthetic luminance image of the test family, values 0..255."""
    img = [[0.0] * SIZE for _ in range(SIZE)]
    ax, ay = rng.uniform(-1, 1), rng.uniform(-1, 1)
    base = rng.uniform(40, 200)
    shapes = [(rng.uniform(0, SIZE), rng.uniform(0, SIZE), rng.uniform(10, 60),
               rng.uniform(-80, 80)) for _ in range(4)]
    waves = [(rng.uniform(0.05, 0.9), rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi),
              rng.uniform(2, 14)) for _ in range(3)]
    for y in range(SIZE):
        for x in range(SIZE):
            v = base + 60 * (ax * (x / SIZE - 0.5) + ay * (y / SIZE - 0.5))
            if kind != 0:
                for cx, cy, r, dv in shapes:
                    if (x - cx) ** 2 + (y - cy) ** 2 < r * r:
                        v += dv
            if kind != 1:
                for f, th, ph, amp in waves:
                    v += amp * math.sin(f * (x * math.cos(th) + y * math.sin(th)) + ph)
                v += rng.gauss(0, 1.5)
            img[y][x] = min(255.0, max(0.0, v))
    return img


COS = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]
CU = [math.sqrt(0.5) if u == 0 else 1.0 for u in range(8)]


def fdct(block):
    """JPEG forward DCT of a level-shifted 8x8 block, natural order."""
    tmp = [[0.0] * 8 for _ in range(8)]
    for y in range(8):
        row = block[y]
        for u in range(8):
            tmp[y][u] = CU[u] / 2 * sum(row[x] * COS[u][x] for x in range(8))
    out = [0.0] * 64
    for u in range(8):
        for v in range(8):
            out[v * 8 + u] = CU[v] / 2 * sum(tmp[y][u] * COS[v][y] for y in range(8))
    return out


def step_bin(b):
    return 15 if b >= 0.21 else min(15, int(b * 76.190475))


def mag_bin(d):
    for i, edge in enumerate(ORDINATE):
        if edge > d:
            return i
    return 15


def measure():
    rng = random.Random(SEED)
    small = [[[] for _ in range(16)] for _ in range(64)]
    large = [[[] for _ in range(16)] for _ in range(64)]
    ratio = [[[] for _ in range(16)] for _ in range(64)]
    for n in range(6):
        img = make_image(rng, n % 3)
        coefs = []
        for by in range(0, SIZE, 8):
            for bx in range(0, SIZE, 8):
                coefs.append(fdct([[img[by + y][bx + x] - 128 for x in range(8)]
                                   for y in range(8)]))
        for quality in QUALITIES:
            qt = quant_table(quality)
            for c in coefs:
                dc = round(c[0] / qt[0]) * qt[0] + 1024
                if dc < 1:
                    continue
                normf = 1 / dc
                for k in range(64):
                    q = qt[k]
                    v = round(c[k] / q)
                    if v == 0:
                        small[k][step_bin(q * normf)].append(abs(c[k]) / q)
                    else:
                        d = abs(v * q) * normf
                        i = mag_bin(d)
                        w = ORDINATE[0] if i == 0 else ORDINATE[i] - ORDINATE[i - 1]
                        large[k][i].append((abs(c[k]) - abs(v) * q) / q)
                        ratio[k][i].append(q * normf / w)
    return small, large, ratio


def dist_small_rows():
    """Row c: 37 quantiles of an exponential truncated to [0, 0.5]."""
    rows = []
    for c in range(20):
        lam = 0.0 if c == 0 else 1.6 * 1.28 ** c  # rate per unit magnitude
        row = []
        for j in range(37):
            p = (j + 0.5) / 37
            if lam == 0:
                row.append(0.5 * p)
            else:
                z = 1 - math.exp(-lam * 0.5)
                row.append(-math.log(1 - p * z) / lam)
        rows.append(row)
    return rows


def dist_large_rows():
    rows = [[-0.48 + 0.97 * j / 28 for j in range(29)]]
    for i in range(1, 12):
        mu = 0.04 * i
        spread = min(0.05, 0.5 - mu)
        rows.append([mu + spread * (2 * (j + 0.5) / 29 - 1) for j in range(29)])
    return rows


def main():
    small, large, ratio = measure()
    dsmall = dist_small_rows()
    dlarge = dist_large_rows()
    small_means = [sum(r) / len(r) for r in dsmall]
    large_shift = [0.67 * sum(r) / len(r) for r in dlarge]

    qt0 = [[20] * 16 for _ in range(64)]
    qt = [[128] * 16 for _ in range(64)]
    for k in range(64):
        for b in range(16):
            s = small[k][b]
            if len(s) >= MIN_SAMPLES:
                target = SMALL_SHRINK * sum(s) / len(s)
                qt0[k][b] = min(range(20), key=lambda c: abs(small_means[c] - target))
        if qt0[k][0] > 19:
            # The first bin always has a row; take the nearest measured one.
            qt0[k][0] = next((r for r in qt0[k] if r <= 19), 19)
        for i in range(16):
            s = large[k][i]
            if len(s) < MIN_SAMPLES or k == 0:
                continue
            delta = sum(s) / len(s)
            e = min(range(1, 12), key=lambda j: abs(large_shift[j] - abs(delta)))
            if delta < 0:
                e = -e
            rs = sorted(ratio[k][i])
            sw = rs[len(rs) // 2]
            # t = (byte - 128) / 64 * sw must land in e's interval [e/6, (e+1)/6).
            t = (e + (0.5 if e > 0 else -0.5)) / 6
            qt[k][i] = max(0, min(255, round(128 + 64 * t / sw)))

    qt0[1], qt0[63] = FIXED_QT0_1, FIXED_QT0_63
    qt[0], qt[1] = FIXED_QT_0, FIXED_QT_1

    out = sys.stdout
    out.write("// Generated by scripts/gen-jpeg-sftables.py; do not edit by hand.\n")
    out.write("// Statistics of quantized DCT coefficients measured on the project's\n")
    out.write("// synthetic test images (see the script for the derivation).\n")
    out.write("// clang-format off\n")
    out.write('#include "sfidct.h"\n\n')

    def bytes3(name, tab):
        out.write("const unsigned char %s[2][64][16] = {\n  {\n" % name)
        for k in range(64):
            out.write("    {%s},\n" % ", ".join(str(x) for x in tab[k]))
        out.write("  },\n  {\n")
        # Class 1: no statistics (the first bin of a row must still name a row).
        empty = [19] + [20] * 15 if name == "componTabQT0" else [128] * 16
        for k in range(64):
            out.write("    {%s},\n" % ", ".join(str(x) for x in empty))
        out.write("  },\n};\n\n")

    def floats2(name, rows):
        out.write("const float %s[%d][%d] = {\n" % (name, len(rows), len(rows[0])))
        for r in rows:
            out.write("    {%s},\n" % ", ".join("%.5ff" % x for x in r))
        out.write("};\n\n")

    out.write("const float ordinateQT[16] = {%s};\n\n" %
              ", ".join("%.6ff" % x for x in ORDINATE))
    bytes3("componTabQT", qt)
    bytes3("componTabQT0", qt0)
    floats2("distSmall", dsmall)
    floats2("distLarge", dlarge)


if __name__ == "__main__":
    main()
