// The 14-bit chroma index of 24-bit LogLuv words.
//
// CIE (u', v') is cut into square cells of side UV14_STEP: rows of constant
// v' from UV14_VSTART, each row a run of u' cells inside the visible gamut,
// numbered row after row. The index of a cell is the number of cells before
// its row plus its place in the row; an index decodes to the cell's center.
//
// The cell layout must be exactly libtiff's, since libtiff's SGILog24 codec
// writes and reads these indices in files. libtiff does not export its
// table, so scripts/gen-uv14-table.py reads the layout off libtiff's codec
// once and writes uv14table.cpp, which is committed; a test checks the table
// against the codec.
#ifndef OSTRAVUE_UV14_H
#define OSTRAVUE_UV14_H

// Number of index values of a 14-bit field.
constexpr int UV14_N = 16384;

// One row of cells: the left edge of its first cell, its cell count and the
// index of its first cell.
struct UV14Row {
  double ustart;
  int nus;
  int ncum;
};

// The layout (uv14table.cpp): side, bottom edge of the first row, number of
// cells (indices from UV14_NCELLS on are not cells) and the rows.
extern const double UV14_STEP;
extern const double UV14_VSTART;
extern const int UV14_NCELLS;
extern const int UV14_NROWS;
extern const UV14Row UV14_ROWS[];

// Center (u', v') of cell k: 0, or -1 (outputs unchanged) when k is not a
// cell.
int uv14decode(double *up, double *vp, int k);

// Cell of (u', v'): its index, or -1 outside the gamut.
int uv14encode(double u, double v);

#endif
