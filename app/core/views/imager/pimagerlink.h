// What the image window needs of the rest of the application, which it may
// not include (no view includes another, and the shell is above the views):
// the browser's display list and its change protocol, the captions of the
// current album, the information window, the modal questions, the status
// line and the writing of image files. The application implements it over
// the browser (core/ops/pimagecmds.cpp); tests give a stand-in.
//
// Every default answers as if there were no browser and the user cancelled.
#ifndef OSTRAVUE_PIMAGERLINK_H
#define OSTRAVUE_PIMAGERLINK_H

#include <string>
#include <vector>

#include "core/toolkit/pfourcc.h"
#include "core/toolkit/pplatform.h"
#include "db/dbrecord.h"
#include "image/pimage.h"

class PImagerLink {
 public:
  virtual ~PImagerLink() = default;

  // ---- the browser's display list
  // The display index of the record of rec's file, or -1.
  virtual int FindRecord(const DBRecord &rec) const {
    (void)rec;
    return -1;
  }
  // Display record i, or null.
  virtual const DBRecord *Record(int i) const {
    (void)i;
    return nullptr;
  }
  // Whether display record i is the only one selected.
  virtual bool IsOnlySelected(int i) const {
    (void)i;
    return false;
  }
  // Makes display record i the only selected one, shown and scrolled into
  // view.
  virtual void SelectOnly(int i) { (void)i; }
  virtual void SelectNone() {}
  // Replaces the display list by rec alone (source "*EX"), reconciled with
  // the catalog, selected and shown; false without a browser.
  virtual bool ShowExternal(const DBRecord &rec) {
    (void)rec;
    return false;
  }
  // The selected display records, in display order.
  virtual std::vector<DBRecord> SelectedRecords() const { return {}; }

  // ---- the change protocol (see PBrowser)
  virtual void NewChange(const char *name) { (void)name; }
  virtual DBRecord *ChangeRecord(int i) {
    (void)i;
    return nullptr;
  }
  // The number of catalog records changed; negative on failure.
  virtual int CompleteChange() { return 0; }
  virtual void NoChange() {}

  // ---- captions of the current album
  virtual bool CanCaption(const DBRecord &rec) const {
    (void)rec;
    return false;
  }
  virtual bool GetCaption(const DBRecord &rec, std::string *cap) const {
    (void)rec, (void)cap;
    return false;
  }
  // Sets the caption of the lone selected record (asks when text is null).
  virtual void SetCaption(const char *text) { (void)text; }

  // ---- the information window: display record i, or (i < 0) own
  virtual void ShowInfo(int i, const DBRecord *own) { (void)i, (void)own; }
  virtual void RefreshInfo() {}

  // ---- questions and reports
  // A yes/no question with an optional third button: kAnswerOK,
  // kAnswerCancel, the third button's code, or 0 when interrupted.
  virtual PCode Confirm(const char *msg, const char *third) {
    (void)msg, (void)third;
    return kAnswerCancel;
  }
  // optionsDialog of the shell; -1 for Cancel.
  virtual int Options(PWindow *w, unsigned setM, unsigned clrM, bool showAlways) {
    (void)w, (void)setM, (void)clrM, (void)showAlways;
    return -1;
  }
  // positionDialog of the shell; -1 for Cancel.
  virtual int Position(int npos, int oldp) {
    (void)npos, (void)oldp;
    return -1;
  }
  // The status line: act and "1 record" or "%d records".
  virtual void Echo(const char *act, int n) { (void)act, (void)n; }

  // ---- writing image files
  // saveImage: asks for the name and format and writes rec's image (ims
  // null) or the pixels ims; rec then describes the new file.
  virtual bool SaveImage(DBRecord *rec, const _ImgStruct *ims) {
    (void)rec, (void)ims;
    return false;
  }
};

#endif
