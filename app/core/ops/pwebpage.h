// The "eweb" command: the selected records (all displayed records when none
// is selected) exported as a web album page, with the web window's options.
#ifndef OSTRAVUE_PWEBPAGE_H
#define OSTRAVUE_PWEBPAGE_H

#include "core/toolkit/pplatform.h"

class PContextState;

// The options dialog of the shell (optionsDialog): the open options' bits
// that were checked, or -1 for Cancel.
typedef int PWebOptionsFn(PWindow *wind, unsigned setM, unsigned clrM, bool showAlways);

// Exports the records of pcont (the browser's context when null) as the
// page fname with its images in the folder "img" beside it. The number of
// records exported; 0 when there was nothing to do or the user cancelled
// the options (the page is then left as it was); -1 when the page could
// not be written. Cancelling the progress stops after the record being
// written, and the page is still closed with its foot.
int saveWebPage(const char *fname, PContextState *pcont, PWebOptionsFn *ask);

// The control cid of signature "eweb" in the web window, or null.
PControl *webControl(int cid);

// "eweb": the save dialog ("Web Page", "Untitled.htm"), then saveWebPage
// with the browser's context.
void exportWebPage(PWebOptionsFn *ask);

#endif
