// The image window's commands and its link to the browser: the link the
// controller (PImager) reaches the browser, the captions, the information
// window and the questions through; the handler of the image window's
// commands; and opening images from the browser's selection or a file.
#ifndef OSTRAVUE_PIMAGECMDS_H
#define OSTRAVUE_PIMAGECMDS_H

#include "core/toolkit/pfourcc.h"
#include "core/toolkit/pplatform.h"

class PImager;
class PImagerLink;

// What the shell lends the image window (null: answered as Cancel, nothing
// shown): its modal questions, the status line, and the check of the
// selected records' files before they open (false: the user cancelled).
struct PImageShellHooks {
  PCode (*confirm)(const char *msg, const char *third) = nullptr;
  int (*options)(PWindow *w, unsigned setM, unsigned clrM, bool showAlways) = nullptr;
  int (*position)(int npos, int oldp) = nullptr;
  void (*echo)(const char *act, int nrecs) = nullptr;
  bool (*checkRecords)(bool all) = nullptr;
};
extern PImageShellHooks gImageShellHooks;

// A link over the application's browser (gBrowser), its context and the
// information window (gInfo).
PImagerLink *PnewBrowserImagerLink();

// The image controller the shell made (null before and after).
extern PImager *gImagerView;

// Carries out cmd for the image window in front: PEShandled,
// PESuserCanceled, or PESnotHandled when the image window leaves it to the
// application.
int PImageCommand(PCode cmd);
// The image window's keys (PEKkey): true when taken.
bool PImageKey(int key, int mods);

// "open" in the catalog window and the browser's double click and Return:
// the selected records' images (their files verified first), or with
// nothing selected an image file the user picks; then the window comes to
// the front.
void PopenImages();
// "open" of the application: an image file the user picks.
bool PchooseAndOpenImage();

#endif
