// The information window (form InfoWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
//
// The header (signature "info") sits above the tab control, whose five tabs
// hold the descriptive fields ("iset"), the file fields ("ifil"), the
// camera fields ("iorg"), nothing, and the picture with its rotation and
// flip buttons ("ipic"). Labels are numbered from 160 in their signature.
// Every little arrows control holds an index as value - 50.
#ifndef OSTRAVUE_PINFOWIN_H
#define OSTRAVUE_PINFOWIN_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kInfoSig = FourCC("info");
enum : int {
  kInfoTabs = 128,
  kInfoFileName = 129,
  kInfoRecordArrows = 130,
  kInfoPosition = 131,
};

// The tabs, as the tab control counts them.
enum : int { kInfoTabSet = 1, kInfoTabFile, kInfoTabOrigin, kInfoTabNotes, kInfoTabPicture };

constexpr PCode kISetSig = FourCC("iset");
enum : int {
  kISetSubject = 132,
  kISetTitle = 133,
  kISetOwner = 134,
  kISetKeywordArrows = 135,
  kISetKeyword = 136,
  kISetCommentArrows = 137,
  kISetComment = 138,
  kISetAlbumArrows = 139,
  kISetAlbum = 140,
  kISetCaption = 141,
  kISetSubjectButton = 142,
  kISetTitleButton = 143,
  kISetOwnerButton = 144,
  kISetKeywordButton = 146,
  kISetCommentButton = 148,
  kISetCaptionButton = 151,
  kISetAlbumLabel = 160,
};

constexpr PCode kIFilSig = FourCC("ifil");
enum : int {
  kIFilLocation = 130,
  kIFilLength = 131,
  kIFilFormat = 132,
  kIFilQuality = 133,
  kIFilWidth = 134,
  kIFilHeight = 135,
  kIFilHistory = 136,
  kIFilHistoryArrows = 137,
  kIFilDate = 140,
  kIFilRename = 141,
  kIFilLabel = 160,  // 160 to 166, one per field above
};

// The thirteen origin fields, 129 to 141: make, source, model, version,
// exposure time, aperture, ASA, horizontal angle, vertical angle, focus
// distance, white balance, flash, capture date; their labels 160 to 172.
constexpr PCode kIOrgSig = FourCC("iorg");
enum : int { kIOrgFirst = 129, kIOrgCount = 13, kIOrgLabel = 160 };

// The picture tab's buttons: "cw90", "cc90", "c180", "flhz", "flvt".
constexpr PCode kIPicSig = FourCC("ipic");
enum : int { kIPicFirst = 128, kIPicCount = 5 };

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kInfoControls[] = {
    {kInfoSig, kInfoTabs},          {kInfoSig, kInfoFileName},      {kInfoSig, kInfoRecordArrows},
    {kInfoSig, kInfoPosition},      {kISetSig, kISetSubject},       {kISetSig, kISetTitle},
    {kISetSig, kISetOwner},         {kISetSig, kISetKeywordArrows}, {kISetSig, kISetKeyword},
    {kISetSig, kISetCommentArrows}, {kISetSig, kISetComment},       {kISetSig, kISetAlbumArrows},
    {kISetSig, kISetAlbum},         {kISetSig, kISetCaption},       {kISetSig, kISetSubjectButton},
    {kISetSig, kISetTitleButton},   {kISetSig, kISetOwnerButton},   {kISetSig, kISetKeywordButton},
    {kISetSig, kISetCommentButton}, {kISetSig, kISetCaptionButton}, {kISetSig, kISetAlbumLabel},
    {kIFilSig, kIFilLocation},      {kIFilSig, kIFilLength},        {kIFilSig, kIFilFormat},
    {kIFilSig, kIFilQuality},       {kIFilSig, kIFilWidth},         {kIFilSig, kIFilHeight},
    {kIFilSig, kIFilHistory},       {kIFilSig, kIFilHistoryArrows}, {kIFilSig, kIFilDate},
    {kIFilSig, kIFilRename},        {kIFilSig, kIFilLabel},         {kIFilSig, kIFilLabel + 1},
    {kIFilSig, kIFilLabel + 2},     {kIFilSig, kIFilLabel + 3},     {kIFilSig, kIFilLabel + 4},
    {kIFilSig, kIFilLabel + 5},     {kIFilSig, kIFilLabel + 6},     {kIOrgSig, kIOrgFirst},
    {kIOrgSig, kIOrgFirst + 1},     {kIOrgSig, kIOrgFirst + 2},     {kIOrgSig, kIOrgFirst + 3},
    {kIOrgSig, kIOrgFirst + 4},     {kIOrgSig, kIOrgFirst + 5},     {kIOrgSig, kIOrgFirst + 6},
    {kIOrgSig, kIOrgFirst + 7},     {kIOrgSig, kIOrgFirst + 8},     {kIOrgSig, kIOrgFirst + 9},
    {kIOrgSig, kIOrgFirst + 10},    {kIOrgSig, kIOrgFirst + 11},    {kIOrgSig, kIOrgFirst + 12},
    {kIOrgSig, kIOrgLabel},         {kIOrgSig, kIOrgLabel + 1},     {kIOrgSig, kIOrgLabel + 2},
    {kIOrgSig, kIOrgLabel + 3},     {kIOrgSig, kIOrgLabel + 4},     {kIOrgSig, kIOrgLabel + 5},
    {kIOrgSig, kIOrgLabel + 6},     {kIOrgSig, kIOrgLabel + 7},     {kIOrgSig, kIOrgLabel + 8},
    {kIOrgSig, kIOrgLabel + 9},     {kIOrgSig, kIOrgLabel + 10},    {kIOrgSig, kIOrgLabel + 11},
    {kIOrgSig, kIOrgLabel + 12},    {kIPicSig, kIPicFirst},         {kIPicSig, kIPicFirst + 1},
    {kIPicSig, kIPicFirst + 2},     {kIPicSig, kIPicFirst + 3},     {kIPicSig, kIPicFirst + 4},
};

#endif
