// Vector forms of the statistical dequantizer's per-coefficient steps, and
// the run-time choice between them and the portable form. The choice never
// changes the output: each form gives the same bits.
#ifndef OSTRAVUE_SFVECTOR_H
#define OSTRAVUE_SFVECTOR_H

#include "image/formats/jpeg/sfidct.h"

// The form DCTdequantizer::All takes.
enum SfVecPath { SVPportable, SVPavx2 };

// Whether this processor can run the form (the portable one always).
bool sf_vec_supported(SfVecPath p);
// The form in use: AVX2 when the processor has it, unless set otherwise.
SfVecPath sf_vec_path();
// Chooses the form for the whole process; false, and nothing changed, when
// the processor cannot run it.
bool sf_set_vec_path(SfVecPath p);

// All 64 dequantized coefficients of a statistical block, eight at a time:
// m and offs are, per coefficient, the scale and the offset of the distSmall
// row (in distSmall taken as one flat array) for coefficients quantized to
// zero, as the portable form computes them for the block's DC value.
// REQUIRES: dq is a statistical block (cid 0 with the class-0 tables) and
// sf_vec_supported(SVPavx2).
void sf_all_avx2(const DCTdequantizer &dq, const float *m, const int32_t *offs, float *out);

#endif
