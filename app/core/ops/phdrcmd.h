// The "mhdr" command: the selected records of the browser, one bracketed
// sequence of exposures, become one HDR picture. The selection is checked
// (checkHDR), the options are asked for in the HDR window (getHDROptions),
// the picture is built by the library's one routine for catalog records
// (PHDbuildFromRecords, the same as `ostravue-cli hdr`), written to a
// temporary floating-point TIFF file with a record of its own
// (recordTempHDR, saveTempHDR) and opened in the image window as a temporary
// image, which offers to save or delete it when it is closed (makeHDR).
// Nothing is added to the catalog here.
//
// The camera responses are gCamResponse (kept in the preferences under
// "CameraResponses"); they change only after a successful build with
// option 4.
//
// Temporary files: each is made by exclusive creation (mode 0600) in
// $TMPDIR (or /tmp when TMPDIR is unset or not absolute), under a name no
// other file has, and removed on every failure path. The files made here
// that still exist at quit are removed by PHDRremoveTempFiles (the shell
// calls it after the image window closed its images), so none outlives the
// application even when the image window did not delete it; a file put at
// such a name since (a picture saved over it) is left alone.
#ifndef OSTRAVUE_PHDRCMD_H
#define OSTRAVUE_PHDRCMD_H

#include <string>
#include <vector>

#include "core/toolkit/pfourcc.h"

class DBRecord;
class DBQuery;
class PWindow;
struct _ImgStruct;

// The build options: option n is check box "optn" 128 + n of the HDR
// window.
enum : unsigned {
  PHOuseResponse = 8,     // option 3: the stored response (no fit)
  PHOstoreResponse = 16,  // option 4: store the fitted response
  PHOalign = 32,          // option 5: align the exposures
  PHOexposures = 64       // option 6: correct the exposure ratios
};

// What the command needs of the shell (null: the defaults noted).
struct PHDRHooks {
  // The shell's optionsDialog (null: the window is not shown and the
  // options open are taken as they are set).
  int (*optionsDialog)(PWindow *wind, unsigned setM, unsigned clrM, bool showAlways) = nullptr;
  // Verifies the selected records' image files (checkRecords of the record
  // exchange; false when the user cancelled). Null: nothing verified.
  bool (*checkRecords)(bool all) = nullptr;
};
extern PHDRHooks gHDRHooks;

// True when the new image is open in the image window.
bool makeHDR();
// Options, build, temporary file and its record in *newr.
bool recordTempHDR(DBRecord *newr);
// The option bits, or -1 when the checks fail or the user cancels; *crind
// is the camera's position in gCamResponse (-1 when it has none).
int getHDROptions(int *crind);
// Null when the selection can be built, otherwise the reason. When dq is
// given (a query on CDBFInfo) it is set up to find the camera's response.
const char *checkHDR(DBQuery *dq);
// Writes im to a new temporary TIFF file and completes rec for it.
bool saveTempHDR(DBRecord *rec, const _ImgStruct *im);

// "Created HDR image from" and, for each of files from the last to the
// first, " '%s'" with the name; at most 511 characters: names that do not
// fit are left out and the text then ends with " ...".
std::string PHDRhistory(const std::vector<std::string> &files);

// The temporary files made by this module that still exist.
std::vector<std::string> PHDRtempFiles();
// Removes them (at quit).
void PHDRremoveTempFiles();

#endif
