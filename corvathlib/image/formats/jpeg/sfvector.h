// Vector forms of the statistical dequantizer's per-coefficient steps, and
// the run-time choice between them and the portable form. The choice never
// changes the output: each form gives the same bits.
#ifndef OSTRAVUE_SFVECTOR_H
#define OSTRAVUE_SFVECTOR_H

#include "image/formats/jpeg/sfidct.h"

// The form DCTdequantizer::All uses for the non-zero coefficients.
enum SfVecPath { SVPportable, SVPavx2 };

// Whether this processor can run the form (the portable one always).
bool sf_vec_supported(SfVecPath p);
// The form in use: AVX2 when the processor has it, unless set otherwise.
SfVecPath sf_vec_path();
// Chooses the form for the whole process; false, and nothing changed, when
// the processor cannot run it.
bool sf_set_vec_path(SfVecPath p);

// out[k] = the dequantized value of coefficient k for every k whose
// coefficient is not zero; the other entries are left as they are.
// REQUIRES: dq is a statistical block (cid 0 with the class-0 tables) and
// sf_vec_supported(SVPavx2).
void sf_nonzero_avx2(const DCTdequantizer &dq, float *out);

#endif
