// Camera-response records: a fitted response kept per camera (make, model,
// version) and given back to a later build, which then skips the fit.
//
// Record layout (schema CDBFInfo), one record per camera:
//
//   Make | Model | Version | Red          | Green        | Blue
//   S      S       S         F x (deg+1)    F x (deg+1)    F x (deg+1)
//
// Each channel holds its polynomial's coefficients as single-precision
// floats, lowest order first; all three channels have one degree.
#include "hdr/phdrimg.h"

namespace {

enum { CDBFmake, CDBFmodel, CDBFversion, CDBFred, CDBFgreen, CDBFblue, CDBFend };

struct CDBFieldDef {
  int id;
  const char *name;
  DBDataType type;
  const char *descrip;
  int flags;
};

const CDBFieldDef kResponseFields[CDBFend] = {
    {CDBFmake, "Make", DBDTstring, "Camera manufacturer", 0},
    {CDBFmodel, "Model", DBDTstring, "Camera model", 0},
    {CDBFversion, "Version", DBDTstring, "Camera version", 0},
    {CDBFred, "Red", DBDTfloat, "Red response coefficients", DBFDmulti},
    {CDBFgreen, "Green", DBDTfloat, "Green response coefficients", DBFDmulti},
    {CDBFblue, "Blue", DBDTfloat, "Blue response coefficients", DBFDmulti},
};

}  // namespace

CDBFieldInfo::CDBFieldInfo() {
  for (const CDBFieldDef &d : kResponseFields) {
    if (Field(d.name, d.type, d.descrip, d.flags) != d.id) {
      DMESSAGE(DMCassert, "enumeration error in CDBFieldInfo");
      return;
    }
  }
}

const CDBFieldInfo CDBFInfo;

bool PPolynomial::Get(DBField *f) const {
  if (!f || degree < 0 || degree > 5) return false;
  float c[6];
  for (int k = 0; k <= degree; k++) c[k] = static_cast<float>(coef[k]);
  f->Set(c, degree + 1);
  return true;
}

bool PPolynomial::Set(const DBField &f) {
  degree = -1;
  const int n = f.GetNV();
  if (n < 1 || n > 6 || f.GetDT() != DBDTfloat) return false;
  float c[6];
  if (f.Get(c, n) != n) return false;
  for (int k = 0; k < 6; k++) coef[k] = k < n ? c[k] : 0.0;
  degree = n - 1;
  return true;
}

bool PHDImageMaker::GetResponse(DBRecord *crp) {
  if (!crp || !Compute()) return false;
  crp->Init(&CDBFInfo);
  bool all = true;
  for (int i = CDBFmake; i <= CDBFversion; i++)
    all = crp->SetField(i, ipi[0].pci.GetRecord()) && all;
  for (int c = 0; c < 3; c++) {
    DBField f;
    all = soln.ply[c].Get(&f) && crp->SetField(CDBFred + c, f) && all;
  }
  return all;
}

bool PHDImageMaker::SetResponse(const DBRecord &cr) {
  if (cr.GetFieldInfo() != &CDBFInfo) return false;
  haveSoln &= ~HDSresponse;
  bool ok = soln.ply[0].Set(cr[CDBFred]);
  if (ok) {
    soln.ply[1].Set(cr[CDBFgreen]);
    soln.ply[2].Set(cr[CDBFblue]);
    ok = soln.ply[1].degree == soln.ply[0].degree && soln.ply[2].degree == soln.ply[0].degree;
  }
  if (!ok) {
    // Leave no half-read curve behind: the response is fitted again.
    for (auto &p : soln.ply) p = PPolynomial::linearPoly1;
    return false;
  }
  haveSoln |= HDSresponse;
  solveFlags &= ~HDSresponse;
  return true;
}
