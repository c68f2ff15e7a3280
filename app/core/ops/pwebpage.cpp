/*
 * Turns a record list into a web album page. exportWebPage asks for a path and hands it to
 * saveWebPage, which gathers the record indexes, opens the page author, asks for the options,
 * copies them into the author and feeds it one record at a time. Once the author is ready, each
 * way out ends it with either Abandon or Close. Sizes and quality are read from the web window's
 * controls, so that happens after the dialog has returned.
 */
#include "core/ops/pwebpage.h"

#include <cstdio>
#include <string>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/preport.h"
#include "core/exchange/web/webauthor.h"
#include "core/forms/pweb.h"
#include "core/ops/precords.h"
#include "core/shell/globals/pglobals.h"
#include "core/views/browser/pbrowser.h"
#include "display/pimagering.h"

namespace {

// Option 4 gives 0x10, the lowest bit of kOpenOptions, and 12 gives 0x1000, the highest.
constexpr unsigned Bit(int option) {
  return 1u << option;
}

// Options 4 to 12 are the window's; every other option is closed.
constexpr unsigned kOpenOptions = 0x1FF0u;

// The fallback stands when the web window or the control is missing, so an export does not depend
// on either.
int Value(int cid, int fallback) {
  PControl *c = webControl(cid);
  return c ? c->GetValue() : fallback;
}

}  // namespace

PControl *webControl(int cid) {
  return gWebWindow ? gWebWindow->GetControl(kWebControlSig, cid) : nullptr;
}

int saveWebPage(const char *fname, PContextState *pcont, PWebOptionsFn *ask) {
  if (!pcont && gBrowser) pcont = gBrowser->GetContext();
  if (!pcont || !fname || pcont->rdisp.GetSize() == 0) return 0;
  std::vector<int> recs;
  // NextSelected moves i to a selected index; the i++ then steps past it, so that record is not
  // found again.
  for (int i = 0; pcont->NextSelected(&i); i++) recs.push_back(i);
  if (recs.empty())
    for (int i = 0; i < pcont->rdisp.GetSize(); i++) recs.push_back(i);
  // At least 1: the list is not empty, and without a selection all of it is taken. The percentage
  // below divides by it.
  const int c = static_cast<int>(recs.size());
  // The records' files are verified first (found again when they moved),
  // when the records are the browser's.
  if (gBrowser && pcont == gBrowser->GetContext()) checkRecords(false);

  // Opened before the options are asked, so a page that cannot be started fails without troubling
  // the user with a dialog.
  WebAlbumAuthor wa(fname, gAlbum);
  if (!wa.Ready()) return -1;

  // The exposure options start from the preference at the first export
  // after start-up; afterwards the check boxes keep their last state. The
  // multiple's maximum (full size) is read then too.
  static bool first = true;
  static int fullMultiple = 0;
  // A closed option has its bit in both masks. A bit in setM alone presets the box on, in clrM
  // alone off, and in neither leaves it as it was.
  unsigned closed = ~kOpenOptions;
  if (!gAlbum[0]) closed |= Bit(kWebOptCaption);
  unsigned setM = closed, clrM = closed;
  if (first) {
    ((gPEMDefault & ExpModeAuto) ? setM : clrM) |= Bit(kWebOptAuto);
    ((gPEMDefault & ExpModeHuman) ? setM : clrM) |= Bit(kWebOptHuman);
    PControl *m = webControl(kWebMultiple);
    // Stays 0 without the control, and the test for full size further down then never holds.
    fullMultiple = m ? m->GetMaximum() : 0;
    first = false;
  }
  // A missing ask counts as Cancel.
  const int opts = ask ? ask(gWebWindow, setM, clrM, true) : -1;
  if (opts < 0) {
    wa.Abandon();
    DMESSAGE(DMCtrace, "User cancelled web export");
    return 0;
  }
  const unsigned o = static_cast<unsigned>(opts);
  wa.pem =
      ((o & Bit(kWebOptAuto)) ? ExpModeAuto : 0) | ((o & Bit(kWebOptHuman)) ? ExpModeHuman : 0);
  wa.linkorig = o & Bit(kWebOptOriginals);
  wa.infflags = 0;
  if (o & Bit(kWebOptTitle)) wa.infflags |= WAItitle;
  if (o & Bit(kWebOptDate)) wa.infflags |= WAIdate;
  if (o & Bit(kWebOptCaption)) wa.infflags |= WAIcaption;
  if (o & Bit(kWebOptDescription)) wa.infflags |= WAIsubject | WAIowner | WAIkeywords | WAIcomments;
  if (o & Bit(kWebOptFile)) wa.infflags |= WAIsize | WAIformat | WAIlength;
  if (o & Bit(kWebOptCamera)) wa.infflags |= WAIsource | WAIexposure;
  wa.album = gAlbum;
  wa.qual = Value(kWebQuality, wa.qual);
  wa.iwidth = wa.iheight = Value(kWebSize, wa.iwidth);
  // With a size of 200 and a maximum of 6, a multiple of 3 gives 600, 6 gives 0 for full size, and
  // 1 gives -1.
  const int m = Value(kWebMultiple, 3);
  if (m <= 1)
    wa.lwidth = wa.lheight = -1;
  else if (fullMultiple > 1 && m >= fullMultiple)
    wa.lwidth = wa.lheight = 0;
  else
    wa.lwidth = wa.lheight = m * wa.iwidth;

  int done = 0;
  for (int i : recs) {
    const DBField &f = PDBgetField(pcont->rdisp[i], PDBFfile);
    const char *name = f.GetNV() > 0 ? f.GetString(0) : nullptr;
    char msg[320];
    snprintf(msg, sizeof msg, "Converting '%s'...", name && *name ? name : "Unknown");
    // Reported before the record is converted: four records show 0, 25, 50 and 75, and 100 comes
    // only after a complete run.
    if (!PReportProgress(msg, 100 * done / c)) break;
    if (!wa.ImageLink(pcont->rdisp[i])) DMESSAGE(DMCwarning, "Error creating image link");
    done++;
  }
  if (done == c) PReportProgress("Done.", 100);
  if (!wa.Close()) {
    DMESSAGEF(DMCsystem, "Error writing web page '%s'", fname);
    return -1;
  }
  char buf[64];
  snprintf(buf, sizeof buf, done == 1 ? "Exported %d record" : "Exported %d records", done);
  PReportStatus(buf);
  DMESSAGE(DMCinfo, buf);
  return done;
}

void exportWebPage(PWebOptionsFn *ask) {
  if (!gPlatform || !gBrowser || gBrowser->ListSize() == 0) return;
  std::string path;
  // An empty path is treated like Cancel, and gConfirmResponse is set for whoever looks at the
  // answer afterwards.
  if (!gPlatform->ChooseSaveFile("Web Page", "Untitled.htm", FourCC("HTML"), FourCC("????"),
                                 &path) ||
      path.empty()) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGE(DMCtrace, "Save Web Page cancelled");
    return;
  }
  saveWebPage(path.c_str(), nullptr, ask);
}
