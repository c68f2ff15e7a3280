// The 14-bit chroma index of 24-bit LogLuv words.
//
// CIE (u', v') is cut into square cells of side UV14 step: rows of constant
// v' from a starting v', each row a run of u' cells inside the visible gamut,
// numbered row after row. The index of a cell is the number of cells before
// its row plus its place in the row; an index decodes to the cell's center.
//
// The cell layout must be exactly libtiff's, since libtiff's SGILog24 codec
// writes and reads these indices in files. libtiff does not export its
// encoder, so the layout is read off libtiff's own codec once, on first use:
// every index is written as a raw 24-bit word into a small in-memory LogLuv
// file and decoded back to XYZ, and the rows are rebuilt from the decoded
// centers.
#ifndef OSTRAVUE_UV14_H
#define OSTRAVUE_UV14_H

// Number of index values of a 14-bit field.
constexpr int UV14_N = 16384;

// Builds the cell layout (once); false when libtiff could not supply it.
bool uv14Ready();

// Center (u', v') of cell k: 0, or -1 (outputs unchanged) when k is not a
// cell or the layout is not available.
int uv14decode(double *up, double *vp, int k);

// Cell of (u', v'): its index, or -1 outside the gamut or without layout.
int uv14encode(double u, double v);

#endif
