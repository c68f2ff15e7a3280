#include "sfidct.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dmessage.h"

namespace {

constexpr float kNoise = 0.67f;

// AAN scale factors: aan[k] = cos(k pi / 16) * sqrt(2) for k > 0, 1 for k = 0.
constexpr float kAan[8] = {1.0f, 1.387039845f, 1.306562965f, 1.175875602f,
                           1.0f, 0.785694958f, 0.541196100f, 0.275899379f};

}  // namespace

// ---- dequantization ----

void DCTdequantizer::SetQuantizer(int component_id, const float *q, const int16_t *block) {
  qtab = q;
  cblock = block;
  cpos = 0;
  normf = 0;
  noisef = kNoise;
  tabQT0 = nullptr;
  tabQT = nullptr;
  for (int32_t &r : rub) r = std::rand();
  cid = component_id == 1 ? 0 : (component_id == 2 || component_id == 3) ? 1 : -1;
  if (cid == 0) {
    float x = cblock[0] * qtab[0] + 1024;
    if (x >= 1) {
      normf = 1 / x;
      tabQT0 = componTabQT0[0];
      tabQT = componTabQT[0];
      return;
    }
  }
  // Chrominance, other components and black luminance blocks.
  cid = -1;
}

unsigned DCTdequantizer::tabJump(int k, unsigned n) const {
  return (static_cast<unsigned>(k) ^ static_cast<unsigned>(rub[k >> 3])) % n;
}

int DCTdequantizer::randNeg(int k) const {
  return (static_cast<unsigned>(rub[k >> 3]) >> ((k & 7) + 3)) & 1;
}

float DCTdequantizer::val0(int k) const {
  float a = noisef;
  const float b = qtab[k] * normf;
  int bin;
  if (b >= 0.21f) {
    a *= 0.21f / b;
    bin = 15;
  } else {
    bin = static_cast<int>(b * 76.190475f);
    if (bin > 15) bin = 15;
  }
  const unsigned char *row = tabQT0[k];
  int c = row[bin];
  if (c > 19) {
    // No statistics for this step: use the nearest lower bin that has them,
    // with the detail shrunk in proportion. The first bin always has a row.
    int j = bin - 1;
    while (j > 0 && row[j] > 19) --j;
    a *= static_cast<float>(j) / bin;
    c = row[j];
  }
  float v = a * distSmall[c][tabJump(k, 37)] * qtab[k];
  return randNeg(k) ? -v : v;
}

int getQTindex(const unsigned char *row, float d, float s) {
  int i = 0;
  while (i < 15 && !(ordinateQT[i] > d)) ++i;
  const float w = i == 0 ? ordinateQT[0] : ordinateQT[i] - ordinateQT[i - 1];
  const float t = (row[i] - 128) / 64.0f * s / w;
  if (t <= -2) return -11;
  if (t >= 2) return 11;
  return static_cast<int>(6 * t);
}

float DCTdequantizer::val(int v, int k) const {
  const float r = v * qtab[k];
  const float d = std::fabs(r) * normf;
  const int e = getQTindex(tabQT[k], d, qtab[k] * normf);
  const float h = noisef * distLarge[e < 0 ? -e : e][tabJump(k, 29)] * qtab[k];
  // e >= 0 moves the value away from zero, e < 0 toward it.
  return ((v < 0) == (e < 0)) ? r + h : r - h;
}

float DCTdequantizer::GetRowEntry(int row) const {
  const int k = row * 8 + cpos;
  if (cid < 0) return cblock[k] * qtab[k];
  return cblock[k] != 0 ? val(cblock[k], k) : val0(k);
}

int byte_range_limit(float x) {
  // Corrupt data can give values far outside int; clamp before converting.
  if (!(x < 1e8f)) return 255;
  if (x < -1e8f) return 0;
  const int v = ((static_cast<int>(x) + 4) >> 3) + 128;
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

// ---- the transform ----

namespace {

// One 8x8 block: columns first, then rows (AAN). statistical = false gives
// libjpeg's plain float inverse DCT (with the 6b output descaling).
void sf_idct_block(const jpeg_component_info *compptr, const JCOEF *coef, JSAMPARRAY output_buf,
                   JDIMENSION output_col, bool statistical) {
  float q[64];
  const JQUANT_TBL *qt = compptr->quant_table;
  for (int k = 0; k < 64; ++k) q[k] = qt ? qt->quantval[k] : 0.0f;

  DCTdequantizer dq;
  dq.SetQuantizer(statistical ? compptr->component_id : -1, q, coef);

  float ws[64];
  for (int col = 0; col < 8; ++col) {
    dq.cpos = col;
    const float cs = kAan[col];
    if (dq.cid < 0 && coef[8 + col] == 0 && coef[16 + col] == 0 && coef[24 + col] == 0 &&
        coef[32 + col] == 0 && coef[40 + col] == 0 && coef[48 + col] == 0 && coef[56 + col] == 0) {
      const float dc = coef[col] * q[col] * cs;
      for (int r = 0; r < 8; ++r) ws[r * 8 + col] = dc;
      continue;
    }
    float in[8];
    for (int r = 0; r < 8; ++r) in[r] = dq.GetRowEntry(r) * kAan[r] * cs;

    float tmp0 = in[0], tmp1 = in[2], tmp2 = in[4], tmp3 = in[6];
    float tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    float tmp13 = tmp1 + tmp3, tmp12 = (tmp1 - tmp3) * 1.414213562f - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;

    float tmp4 = in[1], tmp5 = in[3], tmp6 = in[5], tmp7 = in[7];
    float z13 = tmp6 + tmp5, z10 = tmp6 - tmp5, z11 = tmp4 + tmp7, z12 = tmp4 - tmp7;
    tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * 1.414213562f;
    float z5 = (z10 + z12) * 1.847759065f;
    tmp10 = 1.082392200f * z12 - z5;
    tmp12 = -2.613125930f * z10 + z5;
    tmp6 = tmp12 - tmp7;
    tmp5 = tmp11 - tmp6;
    tmp4 = tmp10 + tmp5;

    ws[0 * 8 + col] = tmp0 + tmp7;
    ws[7 * 8 + col] = tmp0 - tmp7;
    ws[1 * 8 + col] = tmp1 + tmp6;
    ws[6 * 8 + col] = tmp1 - tmp6;
    ws[2 * 8 + col] = tmp2 + tmp5;
    ws[5 * 8 + col] = tmp2 - tmp5;
    ws[4 * 8 + col] = tmp3 + tmp4;
    ws[3 * 8 + col] = tmp3 - tmp4;
  }

  for (int r = 0; r < 8; ++r) {
    const float *w = ws + r * 8;
    JSAMPROW out = output_buf[r] + output_col;

    float tmp10 = w[0] + w[4], tmp11 = w[0] - w[4];
    float tmp13 = w[2] + w[6], tmp12 = (w[2] - w[6]) * 1.414213562f - tmp13;
    float tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13;
    float tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;

    float z13 = w[5] + w[3], z10 = w[5] - w[3], z11 = w[1] + w[7], z12 = w[1] - w[7];
    float tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * 1.414213562f;
    float z5 = (z10 + z12) * 1.847759065f;
    tmp10 = 1.082392200f * z12 - z5;
    tmp12 = -2.613125930f * z10 + z5;
    float tmp6 = tmp12 - tmp7;
    float tmp5 = tmp11 - tmp6;
    float tmp4 = tmp10 + tmp5;

    out[0] = static_cast<JSAMPLE>(byte_range_limit(tmp0 + tmp7));
    out[7] = static_cast<JSAMPLE>(byte_range_limit(tmp0 - tmp7));
    out[1] = static_cast<JSAMPLE>(byte_range_limit(tmp1 + tmp6));
    out[6] = static_cast<JSAMPLE>(byte_range_limit(tmp1 - tmp6));
    out[2] = static_cast<JSAMPLE>(byte_range_limit(tmp2 + tmp5));
    out[5] = static_cast<JSAMPLE>(byte_range_limit(tmp2 - tmp5));
    out[4] = static_cast<JSAMPLE>(byte_range_limit(tmp3 + tmp4));
    out[3] = static_cast<JSAMPLE>(byte_range_limit(tmp3 - tmp4));
  }
}

// libjpeg's inverse-DCT controller. The library keeps its definition private
// (jddctmgr.c); what it publishes is only the pointer cinfo->idct. Its head
// is the public method record of jpegint.h,
//   struct jpeg_inverse_dct { start_pass; inverse_DCT[MAX_COMPONENTS]; },
// followed by the method each table entry was set up for. This is the one
// place that depends on that layout; jpeg_sf_idct checks it before writing.
using idct_method = void (*)(j_decompress_ptr, jpeg_component_info *, JCOEFPTR, JSAMPARRAY,
                             JDIMENSION);
struct sf_idct_controller {
  void (*start_pass)(j_decompress_ptr);
  idct_method inverse_DCT[MAX_COMPONENTS];
  int cur_method[MAX_COMPONENTS];
};

// True when fn's code lies in the same shared object as libjpeg's public API.
bool in_libjpeg(void *fn) {
  Dl_info lib, f;
  if (!dladdr(reinterpret_cast<void *>(&jpeg_read_scanlines), &lib) || !lib.dli_fbase) return false;
  return dladdr(fn, &f) && f.dli_fbase == lib.dli_fbase;
}

// Runs fn and the plain transform on a probe block; the float inverse DCT
// and ours agree to within rounding.
bool behaves_as_float_idct(j_decompress_ptr cinfo, jpeg_component_info *compptr, idct_method fn) {
  JCOEF probe[64] = {};
  probe[0] = 3;
  probe[1] = -2;
  probe[8] = 1;
  probe[9] = 1;
  probe[18] = -1;
  probe[63] = 1;
  JSAMPLE theirs[8][8], ours[8][8];
  JSAMPROW rt[8], ro[8];
  for (int r = 0; r < 8; ++r) {
    rt[r] = theirs[r];
    ro[r] = ours[r];
  }
  fn(cinfo, compptr, probe, rt, 0);
  sf_idct_block(compptr, probe, ro, 0, false);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      if (std::abs(theirs[r][c] - ours[r][c]) > 1) return false;
  return true;
}

}  // namespace

void jpeg_sf_idct_float(j_decompress_ptr, jpeg_component_info *compptr, JCOEFPTR coef_block,
                        JSAMPARRAY output_buf, JDIMENSION output_col) {
  sf_idct_block(compptr, coef_block, output_buf, output_col, true);
}

bool jpeg_sf_idct(j_decompress_ptr cinfo) {
  if (!cinfo || !cinfo->idct || !cinfo->comp_info || cinfo->dct_method != JDCT_FLOAT) return false;
  // Reduced output keeps libjpeg's routines for every component, including
  // those it decodes at 8 x 8 to spare itself the upsampling: reduced decodes
  // must be exactly libjpeg's.
  if (cinfo->min_DCT_scaled_size != DCTSIZE) return false;
  auto *ctl = reinterpret_cast<sf_idct_controller *>(cinfo->idct);
  int n = cinfo->num_components;
  if (n < 1 || n > MAX_COMPONENTS) return false;
  bool replace[MAX_COMPONENTS] = {};
  bool all = true;
  for (int ci = 0; ci < n; ++ci) {
    jpeg_component_info *compptr = cinfo->comp_info + ci;
    if (!compptr->component_needed || compptr->DCT_scaled_size != DCTSIZE) {
      all = false;
      continue;
    }
    idct_method fn = ctl->inverse_DCT[ci];
    if (ctl->cur_method[ci] != JDCT_FLOAT || !fn || !in_libjpeg(reinterpret_cast<void *>(fn)) ||
        !behaves_as_float_idct(cinfo, compptr, fn)) {
      DMESSAGE(DMCtrace,
               "libjpeg's inverse-DCT table is not as expected; keeping libjpeg's float IDCT");
      return false;
    }
    replace[ci] = true;
  }
  for (int ci = 0; ci < n; ++ci)
    if (replace[ci]) ctl->inverse_DCT[ci] = jpeg_sf_idct_float;
  return all;
}
