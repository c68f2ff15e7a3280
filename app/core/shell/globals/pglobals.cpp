/*
 * Defines the shell's shared state; pointers without an initialiser start null, as statics do, so
 * code can test them before the windows exist.
 */
#include "core/shell/globals/pglobals.h"

PWindow *gMainWindow, *gImageWindow, *gInfoWindow, *gInputWindow, *gAboutWindow, *gConfirmWindow,
    *gPositionWindow, *gProgressWindow, *gSaveWindow, *gHDRWindow, *gDateWindow, *gWebWindow,
    *gShowWindow, *gAlertWindow;
PWindowDrawer *gMainDrawer, *gImageDrawer;
PTabControlDrawer *gSelect;
PBrowser *gBrowser;
PImagerIface *gImager;
PInfoIface *gInfo;
// On Linux this link leads to the running program itself.
std::string gThumbWorkerPath = "/proc/self/exe";
PContext *gMainContext = nullptr;
PCode gConfirmResponse = kAnswerOK;
bool gVolumeInserted = false;
DMsgClass gAlertLastClass = DMCnerr;
char gAlbum[256];
int gDisplayFields = 0;
int gThumbDenom = 0;
const char *gAboutText = nullptr;
std::string gHelpIndex;
