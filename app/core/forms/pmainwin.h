// The catalog window (form MainWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PMAINWIN_H
#define OSTRAVUE_PMAINWIN_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kMainSig = FourCC("pict");
enum : int {
  kMainSelectors = 128,
  kMainCatalogName = 131,
  kMainStatus = 132,
  kMainSpinner = 133,
  kMainReload = 134,
  kMainSortField = 135,
  kMainReverse = 136,
  kMainInfo = 137,
  kMainAdd = 138,
  kMainThumbFill = 139,  // the background filling of the thumbnail cache
  // The selector lists, one in each tab (folders, timeline, subjects,
  // albums, keywords, owners).
  kMainFolderList = 140,
  kMainTimelineList = 141,
  kMainSubjectList = 142,
  kMainAlbumList = 143,
  kMainKeywordList = 144,
  kMainOwnerList = 145,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kMainControls[] = {
    {kMainSig, kMainSelectors},  {kMainSig, kMainCatalogName},  {kMainSig, kMainStatus},
    {kMainSig, kMainSpinner},    {kMainSig, kMainReload},       {kMainSig, kMainSortField},
    {kMainSig, kMainReverse},    {kMainSig, kMainInfo},         {kMainSig, kMainAdd},
    {kMainSig, kMainFolderList}, {kMainSig, kMainTimelineList}, {kMainSig, kMainSubjectList},
    {kMainSig, kMainAlbumList},  {kMainSig, kMainKeywordList},  {kMainSig, kMainOwnerList},
    {kMainSig, kMainThumbFill},
};

#endif
