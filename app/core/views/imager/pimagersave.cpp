// PImager: saving the image in another form, by the options of the save
// window (see pimagemath.h for which are open and what each choice does).
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "catalog/ostravue.h"
#include "core/forms/psave.h"
#include "core/views/imager/pimagemath.h"
#include "core/views/imager/pimager.h"
#include "files/pfiles.h"
#include "image/imgreader.h"

namespace {

// Gives the index of a standard field in rec's own layout, or -1 if the record has no layout or
// lacks the field. The helpers below then silently do nothing.
int FieldOf(const DBRecord &rec, PDBFieldID id) {
  const DBFieldInfo *fi = rec.GetFieldInfo();
  if (!fi) return -1;
  if (fi == &PDBFInfo) return id;
  return fi->XlateID(&PDBFInfo, id);
}

void Clear(DBRecord *rec, PDBFieldID id) {
  if (const int f = FieldOf(*rec, id); f >= 0) rec->ClearField(f);
}

void SetInt(DBRecord *rec, PDBFieldID id, long v) {
  if (const int f = FieldOf(*rec, id); f >= 0) rec->SetField(f, v);
}

void SetFloat(DBRecord *rec, PDBFieldID id, float v) {
  if (const int f = FieldOf(*rec, id); f >= 0) rec->SetField(f, v);
}

// The record of pixels w x h made from rec's picture: no crop, orientation
// or red-eye regions any more, the new size, the densities scaled by zoom
// and, when the axes were exchanged, exchanged with the view angles.
void DescribeRendered(DBRecord *rec, int w, int h, double zoom, bool swapped) {
  // All old values are read before anything is written. A pair is written back only if both of its
  // axes had a value, so no density or angle is made up.
  float xd = PDBgetField(*rec, PDBFxdensity).GetFloat();
  float yd = PDBgetField(*rec, PDBFydensity).GetFloat();
  float xa = PDBgetField(*rec, PDBFxangle).GetFloat();
  float ya = PDBgetField(*rec, PDBFyangle).GetFloat();
  const bool hasD =
      PDBgetField(*rec, PDBFxdensity).GetNV() && PDBgetField(*rec, PDBFydensity).GetNV();
  const bool hasA = PDBgetField(*rec, PDBFxangle).GetNV() && PDBgetField(*rec, PDBFyangle).GetNV();
  if (swapped) std::swap(xd, yd), std::swap(xa, ya);
  // These corrections are already in the pixels; left in the record, they would be applied a
  // second time.
  for (PDBFieldID id : {PDBFcrop, PDBForient, PDBFflip, PDBFredeye}) Clear(rec, id);
  SetInt(rec, PDBFxsize, w);
  SetInt(rec, PDBFysize, h);
  if (hasD)
    SetFloat(rec, PDBFxdensity, float(xd * zoom)), SetFloat(rec, PDBFydensity, float(yd * zoom));
  // The angles are not scaled, since resampling changes the number of pixels but not the view. A
  // density of 300 at zoom 0.5 does become 150, which keeps the printed size.
  if (hasA) SetFloat(rec, PDBFxangle, xa), SetFloat(rec, PDBFyangle, ya);
}

// The stored pixels of rec's crop, through its orientation, without tone
// mapping, into out (allocated; its csp is the file's native one, kept in
// cs).
bool CropStored(const DBRecord &rec, PImageRing *ir, _ImgStruct *out, _ImgColorSpace *cs) {
  _ImgReader *rd = PopenImageD(rec, false);
  if (!rd) return false;
  _ImgRect r;
  // Without a crop the whole frame is read. The rectangle's members are in the order left, right,
  // top, bottom.
  if (!ir->CropRect(&r)) r = _ImgRect{0, rd->xres, 0, rd->yres};
  _ImgReadBuf rb{};
  rb.cs = rd->cs;
  rb.r = r;
  rb.subsample = 1;
  const int w = r.xright - r.xleft, h = r.ybottom - r.ytop;
  _ImgStruct in{};
  in.xres = w, in.yres = h, in.csp = &rd->cs;
  bool ok = PnewImage(&in, 0) != 0;
  if (ok) {
    rb.buf = in.img;
    ok = rd->ri->ReadRec(rd, &rb) == IREnone;
    if (!ok) PreportReaderErr(rd);
  }
  *cs = rb.cs;
  // Both images refer to the caller's colour space from here on, because out outlives the reader
  // that is closed below.
  in.csp = cs;
  POrient o = ir->Orientation();
  // The orientation needs the size of the crop, not of the file, to map its pixels. A crop of 600
  // x 400 with exchanged axes comes out as 400 x 600.
  o.SetOrigSize(w, h);
  if (ok) {
    *out = _ImgStruct{};
    out->csp = cs;
    out->xres = o.GetWidth(), out->yres = o.GetHeight();
    ok = PnewImage(out, 0) != 0;
  }
  if (ok) {
    const int ps = ImgPixelSize(cs);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int dx, dy;
        o.MapToCorrect(&dx, &dy, x, y);
        // Rows are stepped by rowsize, which need not equal width times pixel size. The long
        // arithmetic keeps the offsets of large images from overflowing an int.
        std::memcpy(out->img + long(dy) * out->rowsize + long(dx) * ps,
                    in.img + long(y) * in.rowsize + long(x) * ps, size_t(ps));
      }
  }
  PfreeImage(&in);
  rd->ri->Close(rd);
  return ok;
}

}  // namespace

void PImager::SaveImage() {
  savedTemp = false;
  if (!iring || !iring->Ready()) return;
  if (ShowRunning()) StopShow();
  // keep is the untouched record, which goes back into iring whenever the saving fails after this
  // point; rec collects the changes.
  const DBRecord keep = iring->GetRec();
  DBRecord rec = keep;
  PSaveState st;
  st.toneMapped = iring->UsesTM();
  _ImgRect crop;
  // Any orientation, crop or red-eye region counts as a correction. Fewer than four red-eye values
  // do not make a region.
  st.corrected = !iring->Orientation().IsNoop() || iring->CropRect(&crop) ||
                 PDBgetField(rec, PDBFredeye).GetNV() >= 4;
  st.zoom = iring->GetZoom();
  st.region = iring->SomeSelected() == 1;
  st.lossy = iring->IsLossy();
  const DBField &qf = PDBgetField(rec, PDBFquality);
  st.storedQuality = qf.GetNV() ? int(qf.GetInt()) : -1;
  const int quality = st.storedQuality >= 0 ? st.storedQuality : 90;
  PControl *qc = gSaveWindow ? gSaveWindow->GetControl(kSaveSig, kSaveQuality) : nullptr;
  if (qc) qc->SetValue(quality);
  unsigned setM, clrM;
  PsaveOptionMasks(st, &setM, &clrM);
  const int opts = link->Options(gSaveWindow, setM, clrM, true);
  if (opts < 0) return;
  st.quality = qc ? qc->GetValue() : quality;
  // The quality is written if the user changed it or none was stored. A stored 80 left at 80
  // leaves the field alone, while a missing one is filled in even with the default of 90.
  if (st.quality != quality || st.storedQuality < 0) SetInt(&rec, PDBFquality, st.quality);
  if (opts & kSaveOptRegion) {
    _ImgRect r;
    if (!iring->GetOrigSelection(&r) || r.xright <= r.xleft || r.ybottom <= r.ytop) {
      DMESSAGE(DMCparameter, "Cannot get image selection!");
      return;
    }
    // The crop field takes left, top, right, bottom, unlike the member order of _ImgRect.
    const long v[4] = {r.xleft, r.ytop, r.xright, r.ybottom};
    if (const int f = FieldOf(rec, PDBFcrop); f >= 0) rec.SetField(f, v, 4);
    // The ring must know the new crop before the plan is carried out, since CropStored and
    // MapImage take it from there. The selection has been read by now and can go.
    iring->UpdateRec(rec);
    iring->ClearSelection();
    rectShown = false;
  }
  const PSaveChoice c = PsavePlanFor(unsigned(opts), st);
  bool ok = false;
  switch (c.plan) {
    case PSPnoResample:
      DMESSAGE(DMCparameter, "Cannot resample HDR images (yet)");
      // This undoes the crop that the region option may have put into the ring.
      iring->UpdateRec(keep);
      return;
    case PSPunhandled:
      DMESSAGEF(DMCparameter, "Unhandled save option (0x%x)", unsigned(opts));
      iring->UpdateRec(keep);
      return;
    case PSPcopy:
      ok = link->SaveImage(&rec, nullptr);
      break;
    case PSPstored:
      // The stored pixels are saved whole, so a crop must not go along in the record.
      Clear(&rec, PDBFcrop);
      ok = link->SaveImage(&rec, nullptr);
      break;
    case PSPstoredCrop: {
      _ImgStruct px{};
      _ImgColorSpace cs{};
      // px starts zeroed and is freed on both paths, whether CropStored got as far as allocating
      // it or not.
      if (CropStored(rec, iring, &px, &cs)) {
        DescribeRendered(&rec, px.xres, px.yres, 1, iring->XYswapped());
        ok = link->SaveImage(&rec, &px);
      }
      PfreeImage(&px);
      break;
    }
    case PSPrender: {
      // Render the view as shown, at 1:1 or at the zoom, then give the
      // window its own zoom and offset back.
      const bool wasFit = iring->IsZoomToFit();
      int ox, oy;
      iring->GetOffset(&ox, &oy);
      const double z = c.atZoom ? iring->GetZoom() : 1;
      // The zoom becomes a ratio over 10000, so 0.3333 is set as 3333/10000. It has to be set
      // before GetOrient, whose width and height give the size of the buffer.
      iring->SetZoomRatio(int(std::lround(z * 10000)), 10000);
      iring->SetOffset(0, 0);
      POrient o;
      iring->GetOrient(&o);
      _ImgStruct px{};
      px.csp = &ICS_sRGB;
      px.xres = o.GetWidth(), px.yres = o.GetHeight();
      if (PnewImage(&px, 0) && iring->MapImage(&px, bgRGB)) {
        DescribeRendered(&rec, px.xres, px.yres, z, iring->XYswapped());
        ok = link->SaveImage(&rec, &px);
      }
      PfreeImage(&px);
      if (wasFit) {
        iring->SetZoomToFit();
      } else if (int num, den; sizeControl && PzoomRatio(sizeControl->GetValue(), &num, &den)) {
        iring->SetZoomRatio(num, den);
        // The offset is in pixels of the zoom, so the zoom is restored first.
        iring->SetOffset(ox, oy);
      }
      break;
    }
  }
  if (!ok) {
    iring->UpdateRec(keep);
    irDrawn = nullptr;
    return;
  }
  // The image is the new file from now on, seen whole.
  char old[PFILE_MAXPATH];
  // The old path is taken from keep while cloz still marks the image as temporary; the lines below
  // clear that mark and replace the record.
  const bool temp = iring->cloz != nullptr && PcurrentFile(old, sizeof old, keep);
  iring->cloz = nullptr;
  std::erase(temporary, iring);
  iring->SetImage(rec);
  iring->SetDisplaySpace(&ICS_sRGB, ldDyn, ldMax);
  iring->SetZoomToFit();
  if (temp) {
    char now[PFILE_MAXPATH];
    // The temporary file is deleted unless the new image was written to the same path, where
    // unlinking would destroy what was just saved.
    if (!PcurrentFile(now, sizeof now, rec) || strcmp(now, old) != 0) unlink(old);
  }
  savedTemp = true;
  irDrawn = nullptr;
}
