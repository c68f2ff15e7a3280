// The view commands of the main window: which fields the browser lists and
// how large its thumbnails are, with the check marks of their menu items.
#include "catalog/ostravue.h"
#include "core/commands/pcommands.h"
#include "core/shell/papp.h"

static const PCode kFieldCmds[4] = {kCmdVall, kCmdVset, kCmdVfil, kCmdVcap};

static int FieldBit(PCode cmd) {
  for (int i = 0; i < 4; ++i)
    if (kFieldCmds[i] == cmd) return 1 << i;
  return 0;
}

void setDisplayFields(PCode cmd, bool toggle) {
  if (cmd == 0) {
    gDisplayFields = 0;
    for (PCode c : kFieldCmds) checkMenuCommand(c, false);
  } else {
    int bit = FieldBit(cmd);
    if (!bit) return;
    if (!toggle && (gDisplayFields & bit)) return;
    gDisplayFields ^= bit;
    checkMenuCommand(cmd, gDisplayFields & bit);
    if (gDisplayFields & bit) {
      // "All fields" and the three groups exclude each other.
      int others = bit == PDFall ? (PDFset | PDFfile | PDFcamera) : PDFall;
      for (int i = 0; i < 4; ++i)
        if (others & (1 << i)) {
          gDisplayFields &= ~(1 << i);
          checkMenuCommand(kFieldCmds[i], false);
        }
    }
  }
  if (!gBrowser) return;
  if (gDisplayFields & PDFall) {
    gBrowser->SetDisplayFields(1);
  } else if (gDisplayFields) {
    static const int setIds[] = {PDBFsubject, PDBFtitle,   PDBFcomment, PDBFowner,
                                 PDBFalbum,   PDBFcaption, PDBFkeyword};
    static const int fileIds[] = {PDBFlocation, PDBFnbytes, PDBFformat, PDBFquality,
                                  PDBFxsize,    PDBFysize,  PDBFhistory};
    static const int camIds[] = {PDBFsource,   PDBFmake,  PDBFmodel,  PDBFversion, PDBFexptime,
                                 PDBFaperture, PDBFasa,   PDBFxangle, PDBFyangle,  PDBFfocus,
                                 PDBFwhitebal, PDBFflash, PDBFcapdate};
    int ids[1 + 7 + 7 + 13];
    int n = 0;
    ids[n++] = PDBFfile;
    if (gDisplayFields & PDFset)
      for (int id : setIds) ids[n++] = id;
    if (gDisplayFields & PDFfile)
      for (int id : fileIds) ids[n++] = id;
    if (gDisplayFields & PDFcamera)
      for (int id : camIds) ids[n++] = id;
    gBrowser->SetDisplayFieldList(ids, n);
  } else {
    gBrowser->SetDisplayFields(9);
  }
  gBrowser->Redisplay();
}

static const PCode kSizeCmds[4] = {kCmdTpvw, kCmdTlrg, kCmdTmed, kCmdTsml};

void setThumbSize(PCode cmd, bool toggle) {
  for (PCode c : kSizeCmds) checkMenuCommand(c, false);
  int denom = 0;
  for (int i = 0; i < 4; ++i)
    if (kSizeCmds[i] == cmd) denom = 1 << i;
  if (toggle && denom == gThumbDenom)
    denom = 0;
  else if (denom)
    checkMenuCommand(cmd, true);
  if (denom == gThumbDenom) return;
  gThumbDenom = denom;
  if (gBrowser) {
    gBrowser->SetThumbDenominator(denom);
    gBrowser->Redisplay();
  }
}

void thumbIncr(int amt) {
  int d = gThumbDenom;
  for (; amt > 0; --amt) d = d == 0 ? 8 : d > 1 ? d / 2 : 1;
  for (; amt < 0; ++amt) d = d == 0 ? 0 : d < 8 ? d * 2 : 0;
  PCode cmd = 0;
  for (int i = 0; i < 4; ++i)
    if (d == 1 << i) cmd = kSizeCmds[i];
  setThumbSize(cmd, false);
}
