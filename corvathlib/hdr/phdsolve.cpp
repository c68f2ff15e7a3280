// The HDR builder's solver: ordering the exposures, sampling patches, fitting
// the response polynomials and the exposure corrections, and the lazy
// Compute that runs what is still unsolved.
//
// The fit rests on one relation: a patch of one radiance seen at positions
// i and j (calibrations S_i, S_j) gives f(x_j) S_j = f(x_i) S_i, so with
// R = S_i / S_j every pair contributes f(x_j) - R f(x_i) = 0, linear in the
// coefficients. The top coefficient is eliminated through f(1) = 1, which
// leaves an n x n system per channel whatever the picture size.
#include <cmath>
#include <memory>

#include "catalog/ostravue.h"
#include "hdr/phdrimg.h"

// --- Polynomials ---------------------------------------------------------------

const PPolynomial PPolynomial::linearPoly1 = {1, {0.0, 1.0, 0, 0, 0, 0}};

// Horner's scheme from the top coefficient down; a negative degree counts as the zero polynomial.
double PPolynomial::Eval(double x) const {
  if (degree < 0) return 0;
  double y = coef[degree];
  for (int k = degree; k-- > 0;) y = y * x + coef[k];
  return y;
}

// Horner's scheme over k * coef[k]. For 1 + 2x + 3x^2 at x = 2, y starts at 6 and becomes 6 * 2 +
// 2 = 14.
double PPolynomial::Deriv(double x) const {
  if (degree < 1) return 0;
  double y = degree * coef[degree];
  for (int k = degree - 1; k >= 1; k--) y = y * x + k * coef[k];
  return y;
}

// Compares values at the 256 code centers, but different degrees never match. The tolerance is
// relative to p1 above eps and a fixed eps * eps below, and the two meet at y1 = eps. With eps =
// 0.005, that is 0.5% of y1, or 0.000025 near zero.
bool samePoly(const PPolynomial &p1, const PPolynomial &p2, double eps) {
  if (p1.degree != p2.degree) return false;
  for (int v = 256; v--;) {
    const double x = (v + 0.5) / 256;
    const double y1 = p1.Eval(x), d = std::fabs(p2.Eval(x) - y1);
    if (y1 > eps ? d > eps * y1 : d > eps * eps) return false;
  }
  return true;
}

void PHDSoln::Init() {
  for (auto &p : ply) p = PPolynomial::linearPoly1;
  for (auto &e : expadj) e = 1.0f;
}

// Gauss-Jordan elimination with row pivoting on a private copy, so a (row by row) and b stay
// intact. x is written only on success.
bool GJsolveLinearEq(int dim, const double *a, const double *b, double *x) {
  if (dim < 1 || !a || !b || !x) return false;
  const int cols = dim + 1;
  std::unique_ptr<double[]> m(new double[static_cast<size_t>(dim) * cols]);
  for (int i = 0; i < dim; i++) {
    for (int j = 0; j < dim; j++) m[i * cols + j] = a[i * dim + j];
    m[i * cols + dim] = b[i];
  }
  for (int k = 0; k < dim; k++) {
    int piv = k;
    for (int i = k + 1; i < dim; i++)
      if (std::fabs(m[i * cols + k]) > std::fabs(m[piv * cols + k])) piv = i;
    const double pv = m[piv * cols + k];
    if (pv == 0) return false;
    if (piv != k)
      for (int j = 0; j < cols; j++) std::swap(m[k * cols + j], m[piv * cols + j]);
    for (int j = 0; j < cols; j++) m[k * cols + j] /= pv;
    for (int i = 0; i < dim; i++) {
      if (i == k) continue;
      // Copied first because the loop below overwrites this very element at j = k.
      const double f = m[i * cols + k];
      if (f == 0) continue;
      for (int j = 0; j < cols; j++) m[i * cols + j] -= f * m[k * cols + j];
    }
  }
  for (int i = 0; i < dim; i++) x[i] = m[i * cols + dim];
  return true;
}

// --- The builder's bookkeeping -------------------------------------------------

PHDImageMaker::PHDImageMaker()
    : solveFlags(HDSresponse | HDSexposures | HDSoffsets),
      haveSoln(0),
      reportProgress(nullptr),
      nipi(0) {
  ord[0] = iord[0] = -1;
}

// A new exposure invalidates all earlier results, so everything is cleared before the slot is
// handed out. A full builder returns null and keeps its solution.
PCacheImage *PHDImageMaker::NewCacheImage() {
  if (nipi >= HDR_MAXEXP) return nullptr;
  ClearSoln(HDSresponse | HDSexposures | HDSoffsets);
  return &ipi[nipi++].pci;
}

const PCacheImage *PHDImageMaker::GetCacheImage(int i) const {
  return i >= 0 && i < nipi ? &ipi[i].pci : nullptr;
}

void PHDImageMaker::ClearSoln(int bits) {
  if (bits & HDSresponse)
    for (auto &p : soln.ply) p = PPolynomial::linearPoly1;
  if (bits & HDSexposures)
    for (auto &e : soln.expadj) e = 1.0f;
  if (bits & HDSoffsets)
    for (auto &e : ipi) e.xoff = e.yoff = 0;
  // Dropped whatever the bits, so the next Compute sorts again and rereads the calibrations.
  ord[0] = iord[0] = -1;
  haveSoln &= ~bits;
}

// Insertion sort by ascending stonits. ord maps rank to exposure and iord is its inverse:
// calibrations 8, 2, 4 give ord = 1, 2, 0 and iord = 2, 0, 1.
bool PHDImageMaker::SortExp() {
  for (int i = 0; i < nipi; i++) {
    const DBField &f = PDBgetField(ipi[i].pci.GetRecord(), PDBFstonits);
    const float s = f.GetNV() > 0 && f.GetDT() == DBDTfloat ? f.GetFloat() : 0.0f;
    // A factor of zero or below (or not a number) is no calibration: the
    // ratios between exposures would divide by it.
    if (!(s > 0) || !std::isfinite(s)) {
      DMESSAGEF(DMCdata, "%s: needs exposure calibration", ipi[i].FileName());
      // Earlier rounds may already have filled ord[0]; without this reset Compute would take the
      // partial order for a finished one.
      ord[0] = -1;
      return false;
    }
    ipi[i].stonits = s;
    int k = i;
    while (k > 0 && ipi[ord[k - 1]].stonits >= s) {
      ord[k] = ord[k - 1];
      k--;
    }
    ord[k] = i;
  }
  for (int k = 0; k < nipi; k++) iord[ord[k]] = k;
  return true;
}

// Returns the largest factor m a correction may reach; FindExposures keeps it within 1/m to m.
// Differing exposure times alone give 1.05, differing apertures alone 1.22, both 1.25; missing
// data gives 1.12.
double PHDImageMaker::MaxExpAdj(int i1, int i0) const {
  if (i1 == i0) return 1.0;
  if (i1 < 0 || i1 >= nipi || i0 < 0 || i0 >= nipi) return 1.12;
  const DBRecord &r1 = ipi[i1].pci.GetRecord(), &r0 = ipi[i0].pci.GetRecord();
  const DBField &t1 = PDBgetField(r1, PDBFexptime), &t0 = PDBgetField(r0, PDBFexptime);
  const DBField &a1 = PDBgetField(r1, PDBFaperture), &a0 = PDBgetField(r0, PDBFaperture);
  if (!t1.GetNV() || !t0.GetNV() || !a1.GetNV() || !a0.GetNV()) return 1.12;
  double m = 1.02;
  if (t1.GetFloat() != t0.GetFloat()) m += 0.03;
  if (a1.GetFloat() != a0.GetFloat()) m += 0.2;
  return m;
}

// A callback result of zero means cancel. Without a callback the solver runs to its end.
bool PHDImageMaker::Cancelled(const char *msg, int percent, const char *trace) {
  if (!reportProgress || reportProgress(msg, percent) != 0) return false;
  DMESSAGE(DMCtrace, trace);
  cancelled = true;
  return true;
}

// --- Fitting --------------------------------------------------------------------

namespace {

// Center of an 8-bit code's interval, so x stays strictly between 0 and 1 and the linear starting
// response is never zero.
double Xof(uint8_t v) {
  return (v + 0.5) / 256;
}

}  // namespace

// Averages f(x_k) / f(x_k-1) over the patches shared by neighboring ranks, which estimates S_k-1 /
// S_k, then turns these ratios into corrections.
bool PHDImageMaker::FindExposures(PHDSoln *sl, const PPatchSet *ps) {
  DASSERT(nipi == ps->nexp);
  float erat[HDR_MAXEXP];
  for (int k = nipi - 1; k >= 1; k--) {
    double sum = 0;
    int cnt = 0;
    for (int p = 0; p < ps->pcount; p++) {
      const PPatch &pk = ps->pval[p][k], &pj = ps->pval[p][k - 1];
      if (!pk.valid || !pj.valid) continue;
      for (int c = 0; c < 3; c++) {
        sum += sl->ply[c].Eval(Xof(pk.avg[c])) / sl->ply[c].Eval(Xof(pj.avg[c]));
        cnt++;
      }
    }
    // The fallback stores the present ratio of the two calibrations, so a change made to rank k -
    // 1 below carries over to rank k.
    if (cnt)
      erat[k] = static_cast<float>(sum / cnt);
    else  // no common patch: keep the correction as it is
      erat[k] = sl->expadj[k - 1] * At(k - 1).stonits / (sl->expadj[k] * At(k).stonits);
  }
  // Must run upward, since each step builds on the correction just set for k - 1. Rank 0 is the
  // anchor and is not changed. With calibrations 2 and 4 and a ratio of 0.48, e = 2 / (0.48 * 4) =
  // 1.042, which a limit of 1.02 would cut to 1.02.
  for (int k = 1; k < nipi; k++) {
    float e = sl->expadj[k - 1] * At(k - 1).stonits / (erat[k] * At(k).stonits);
    const float m = static_cast<float>(MaxExpAdj(ord[k], ord[0]));
    if (e > m)
      e = m;
    else if (e < 1 / m)
      e = 1 / m;
    sl->expadj[k] = e;
  }
  return true;
}

// Fits each channel separately with the corrections held fixed. On failure sl may be half updated,
// so Compute passes a copy.
bool PHDImageMaker::FindPoly(PHDSoln *sl, int n, const PPatchSet *ps) {
  DASSERT(nipi == ps->nexp);
  if (n < 1 || n > 5) return false;
  for (int c = 0; c < 3; c++) sl->ply[c].degree = n;
  for (int c = 3; c--;) {
    double M[5 * 5] = {}, r[5] = {}, a[6];
    // Uses every pair of exposures, not just neighbors as FindExposures and CompErr do.
    for (int i = nipi - 1; i >= 1; i--) {
      for (int j = i - 1; j >= 0; j--) {
        const float R = (sl->expadj[i] * At(i).stonits) / (sl->expadj[j] * At(j).stonits);
        for (int p = 0; p < ps->pcount; p++) {
          const PPatch &pi = ps->pval[p][i], &pj = ps->pval[p][j];
          if (!pi.valid || !pj.valid) continue;
          const double xj = Xof(pj.avg[c]), xi = Xof(pi.avg[c]);
          double pxj = 1, pxi = 1;
          for (int k = 0; k <= n; k++) {
            a[k] = pxj - R * pxi;
            pxj *= xj;
            pxi *= xi;
          }
          // Each pair's equation, multiplied by a[q], is added to row q. For n = 1, R = 2, xi =
          // 0.25 and xj = 0.5, a = {-1, 0}, so M = 1 and r = 0: the constant is 0, the top
          // coefficient 1, and f(x) = x.
          for (int q = 0; q < n; q++) {
            for (int k = 0; k < n; k++) M[q * n + k] += (a[k] - a[n]) * a[q];
            r[q] -= a[q] * a[n];
          }
        }
      }
    }
    double x[5];
    // Without a shared patch M stays all zero, and the solver reports failure.
    if (!GJsolveLinearEq(n, M, r, x)) return false;
    double top = 1;
    for (int k = 0; k < n; k++) {
      sl->ply[c].coef[k] = x[k];
      top -= x[k];
    }
    sl->ply[c].coef[n] = top;
  }
  return true;
}

// Alternates the two fits from a neutral start until the polynomials settle. Above degree 1 this
// takes at least two passes, because the linear start differs in degree.
bool PHDImageMaker::FindSoln(PHDSoln *sl, int n, const PPatchSet *ps) {
  sl->Init();
  for (int pass = 1;; pass++) {
    PPolynomial old[3] = {sl->ply[0], sl->ply[1], sl->ply[2]};
    if (!FindPoly(sl, n, ps) || !FindExposures(sl, ps)) return false;
    if (pass == 51) {
      DMESSAGEF(DMCwarning, "Poor convergence for order %d fit", n);
      return true;
    }
    if (samePoly(sl->ply[0], old[0], 0.005) && samePoly(sl->ply[1], old[1], 0.005) &&
        samePoly(sl->ply[2], old[2], 0.005))
      return true;
  }
}

// Root mean square of the relative radiance difference between neighboring ranks. The weights add
// up to 1, so gray radiances of 110 and 90 give w = 0.01, d = 0.2 and an error of 0.2, just the
// limit Compute accepts.
double PHDImageMaker::CompErr(const PHDSoln *sl, const PPatchSet *ps) const {
  DASSERT(nipi == ps->nexp);
  static const double lum[3] = {0.256, 0.678, 0.066};
  double err = 0;
  long cnt = 0;
  for (int k = nipi - 1; k >= 1; k--) {
    const double S1 = sl->expadj[k] * At(k).stonits;
    const double S0 = sl->expadj[k - 1] * At(k - 1).stonits;
    for (int p = 0; p < ps->pcount; p++) {
      const PPatch &p1 = ps->pval[p][k], &p0 = ps->pval[p][k - 1];
      if (!p1.valid || !p0.valid) continue;
      double rgb1[3], rgb0[3], sum = 0;
      for (int c = 0; c < 3; c++) {
        rgb1[c] = S1 * sl->ply[c].Eval(Xof(p1.avg[c]));
        rgb0[c] = S0 * sl->ply[c].Eval(Xof(p0.avg[c]));
        sum += (rgb1[c] + rgb0[c]) * lum[c];
      }
      const double w = 2 / sum;
      for (int c = 0; c < 3; c++) {
        const double d = w * (rgb1[c] - rgb0[c]);
        err += lum[c] * d * d;
      }
      cnt++;
    }
  }
  return std::sqrt(err / static_cast<double>(cnt));  // NaN without a pair
}

// --- Compute --------------------------------------------------------------------

bool PHDImageMaker::Compute() {
  cancelled = false;
  if (nipi < 1) {
    DMESSAGE(DMCdata, "Too few exposures to compute HDR image");
    return false;
  }
  if (ord[0] < 0 && !SortExp()) return false;
  int u = solveFlags & ~haveSoln;
  if (!u) return true;
  // One exposure has no partner to compare with: offsets and corrections can stay neutral, but a
  // response cannot be fitted.
  if (nipi < 2) {
    if (u & HDSresponse) {
      DMESSAGE(DMCdata, "Too few exposures to compute HDR image");
      return false;
    }
    haveSoln |= solveFlags;
    return true;
  }
  DMESSAGE(DMCtrace, "Begin HDR solver...");
  auto ps = std::make_unique<PPatchSet>();
  At(0).xoff = At(0).yoff = 0;
  for (int n = 0; n < nipi; n++) {
    // Rank order matters: the offset is computed against the previous rank, which has been
    // processed by then.
    PHDExposure &E = At(n);
    if (Cancelled("Analyzing Images", n * 100 / nipi, "User cancelled HDR solver")) return false;
    DMESSAGEF(DMCtrace, "Computing usability map for image %d...", n);
    if (!E.ComputeUsability()) return false;
    if (n > 0 && (u & HDSoffsets)) {
      DMESSAGE(DMCtrace, "Computing offset for image...");
      if (!E.ComputeOffset(&At(n - 1))) return false;
    }
    if (u & (HDSresponse | HDSexposures)) {
      DMESSAGE(DMCtrace, "Finding patches in image...");
      // Every later step needs the patches of every exposure.
      if (E.Add2Patches(ps.get()) < 0) {
        DMESSAGE(DMCresource, "Cannot load image");
        return false;
      }
      DMESSAGEF(DMCtrace, "%d patches total", ps->pcount);
    }
  }
  if (Cancelled("Analyzing Images", 100, "User cancelled HDR solver")) return false;
  // Recorded before the fit, so a failing fit does not cost the offsets.
  if (u & HDSoffsets) {
    haveSoln |= HDSoffsets;
    u &= ~HDSoffsets;
    if (!u) return true;
  }
  // The response is not to be solved here, so the polynomials in soln are used as they stand.
  if (u == HDSexposures) {
    if (!FindExposures(&soln, ps.get())) return false;
    haveSoln |= HDSexposures;
    return true;
  }
  double best = 1.0;
  for (int n = 1; n <= 5; n++) {
    DMESSAGEF(DMCtrace, "Finding polynomials of degree %d...", n);
    PHDSoln cand = soln;
    // If only the response is open, the corrections already in soln are kept; otherwise both are
    // fitted together.
    const bool ok = u == HDSresponse ? FindPoly(&cand, n, ps.get()) : FindSoln(&cand, n, ps.get());
    if (!ok) {
      DMESSAGEF(DMCwarning, "No solution of degree %d", n);
      continue;
    }
    const double err = CompErr(&cand, ps.get());
    DMESSAGEF(DMCtrace, "RMS error is %f", err);
    // Strictly less, so a tie keeps the lower degree, and a NaN error is never adopted.
    if (err < best) {
      soln = cand;
      best = err;
    }
  }
  if (best <= 0.2) {
    fitErr = best;
    haveSoln |= u;
    return true;
  }
  DMESSAGE(DMCdata, "Cannot solve for response function");
  return false;
}

// May run the whole solver. The pointer leads into soln, so a later ClearSoln or solve changes
// what it shows.
const PPolynomial *PHDImageMaker::GetPolynomial(int i) {
  if (i < 0 || i > 2 || !Compute()) return nullptr;
  return &soln.ply[i];
}

// Tabulates the response at the code centers used in the fit, with negative values raised to 0.
// der may be null; its slopes are per unit of x, not per code step.
bool PHDImageMaker::GetResponse(float resp[256], int i, float der[256]) {
  const PPolynomial *p = GetPolynomial(i);
  if (!p || !resp) return false;
  for (int v = 0; v < 256; v++) {
    const double x = (v + 0.5) / 256;
    const double y = p->Eval(x);
    resp[v] = y < 0 ? 0.0f : static_cast<float>(y);
    if (der) {
      const double d = p->Deriv(x);
      der[v] = d < 0 ? 0.0f : static_cast<float>(d);
    }
  }
  return true;
}

float PHDImageMaker::GetStoNits(int i) {
  if (!Compute()) return -1;
  // A negative index picks the middle rank, the upper one for an even count: ord[2] of four. ord
  // is valid only after Compute.
  if (i < 0) i = ord[nipi / 2];
  if (i >= nipi) {
    DMESSAGEF(DMCparameter, "No exposure %d in HDR builder", i);
    return -1;
  }
  // stonits is indexed by exposure but expadj by rank, hence iord.
  return ipi[i].stonits * soln.expadj[iord[i]];
}
