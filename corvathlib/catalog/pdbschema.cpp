// The catalog schema, the search schema and the field accessor by catalog id.
#include <cstring>
#include <initializer_list>

#include "base/dmessage.h"
#include "catalog/ostravue.h"

namespace {

// One row of the catalog schema. The constructor hands name, type, descrip, flags and format to
// Field; id is not passed on, but serves to check the number Field gives back.
struct PDBFieldDef {
  PDBFieldID id;
  const char *name;
  DBDataType type;
  int flags;
  const char *descrip;
  DBDisplayFormat *format;  // null: the type's default routine
};

// Short aliases keep each table row on one line. Rows combine them with |, and 0 means that none
// of them applies.
constexpr int kSummary = DBFDsummary;
constexpr int kHidden = DBFDhidden;
constexpr int kDescr = DBFDdescriptive;
constexpr int kRequired = DBFDrequired;
constexpr int kIndex = DBFDindex;
constexpr int kMulti = DBFDmulti;

// In id order; the constructor checks that each definition lands on its id.
const PDBFieldDef kCatalogFields[PDBFend] = {
    {PDBFfile, "File", DBDTstring, kSummary | kRequired | kIndex, "File name", nullptr},
    {PDBFlocation, "Location", DBDTstring, kMulti | kRequired, "File location", PDBformatFolder},
    {PDBFnbytes, "NBytes", DBDTint, kRequired | kIndex, "File length (bytes)", nullptr},
    {PDBFhashval, "HashVal", DBDTint, kHidden | kRequired | kIndex, "File hash value", nullptr},
    {PDBFformat, "Format", DBDTstring, 0, "File format", nullptr},
    {PDBFmodtime, "ModTime", DBDTint, kHidden, "File modified time", nullptr},
    {PDBFcapdate, "CapDate", DBDTstring, kSummary, "Capture date", PDBformatDate},
    {PDBFsubject, "Subject", DBDTstring, kSummary | kDescr | kRequired, "Subject", nullptr},
    {PDBFtitle, "Title", DBDTstring, kSummary | kDescr, "Title", nullptr},
    {PDBFowner, "Owner", DBDTstring, kDescr, "Content owner", nullptr},
    {PDBFhistory, "History", DBDTstring, kMulti, "History", nullptr},
    {PDBFalbum, "Album", DBDTstring, kMulti | kSummary | kDescr, "Album", nullptr},
    {PDBFposition, "Position", DBDTint, kMulti | kHidden | kDescr, "Position in album", nullptr},
    {PDBFcaption, "Caption", DBDTstring, kMulti | kDescr, "Caption", nullptr},
    {PDBFkeyword, "Keyword", DBDTstring, kMulti | kSummary | kDescr, "Keyword for search", nullptr},
    {PDBFcomment, "Comment", DBDTstring, kMulti | kSummary | kDescr, "Comment", nullptr},
    {PDBFsource, "Source", DBDTint, 0, "Image source class", PDBformatSource},
    {PDBFmake, "Make", DBDTstring, 0, "Source manufacturer", nullptr},
    {PDBFmodel, "Model", DBDTstring, 0, "Source model", nullptr},
    {PDBFversion, "Version", DBDTstring, 0, "Source software version", nullptr},
    {PDBFquality, "Quality", DBDTint, 0, "Compression quality (0-100)", nullptr},
    {PDBFcrop, "Crop", DBDTint, kMulti | kHidden | kDescr, "Cropping rectangle", nullptr},
    {PDBForient, "Orient", DBDTint, kHidden | kDescr, "Rotation for display (degrees CW)", nullptr},
    {PDBFflip, "Flip", DBDTint, kHidden | kDescr, "Flip horiz. (1) or vert. (2)", nullptr},
    {PDBFredeye, "RedEye", DBDTint, kMulti | kHidden | kDescr, "Red-eye removal regions", nullptr},
    {PDBFxsize, "XSize", DBDTint, 0, "Image width", nullptr},
    {PDBFysize, "YSize", DBDTint, 0, "Image height", nullptr},
    {PDBFxdensity, "XDensity", DBDTfloat, 0, "Horizontal density (ppi)", nullptr},
    {PDBFydensity, "YDensity", DBDTfloat, 0, "Vertical density (ppi)", nullptr},
    {PDBFxangle, "XAngle", DBDTfloat, 0, "Horizontal view angle (degrees)", nullptr},
    {PDBFyangle, "YAngle", DBDTfloat, 0, "Vertical view angle (degrees)", nullptr},
    {PDBFview, "View", DBDTstring, 0, "View specification (Radiance)", nullptr},
    {PDBFstonits, "StoNits", DBDTfloat, kHidden, "Sample to Nits conversion factor", nullptr},
    {PDBFexptime, "ExpTime", DBDTfloat, 0, "Exposure duration (seconds)", PDBformatExposure},
    {PDBFaperture, "Aperture", DBDTfloat, 0, "F-stop", PDBformatAperture},
    {PDBFasa, "ASA", DBDTfloat, 0, "Sensitivity (ASA)", nullptr},
    {PDBFflash, "Flash", DBDTint, 0, "Flash setting", PDBformatFlash},
    {PDBFwhitebal, "WhiteBal", DBDTint, 0, "White balance (illuminant)", PDBformatWhiteBal},
    {PDBFfocus, "Focus", DBDTfloat, 0, "Focus distance (meters)", nullptr},
};

// The search schema's fields, in its own id order.
const PDBFieldID kSearchFields[] = {PDBFsubject, PDBFcapdate, PDBFalbum, PDBFkeyword};

}  // namespace

// Registers the table rows in array order, so a field's number comes from its row's place and not
// from its id member. A new field therefore needs its enumerator and its row at the same position.
// The array bound is PDBFend: an extra row does not compile, while a forgotten one leaves a zeroed
// element with a null name at the end.
PDBFieldInfo::PDBFieldInfo() {
  for (int i = 0; i < PDBFend; i++) {
    const PDBFieldDef &d = kCatalogFields[i];
    // Code elsewhere uses PDBFieldID values directly as field numbers, so a mismatch would make
    // lookups reach the wrong field. If the Subject and Title rows were swapped, the number
    // returned for Title would be PDBFsubject and the check would fail. The return then leaves the
    // remaining fields undefined and the sort order below unset.
    if (Field(d.name, d.type, d.descrip, d.flags, d.format) != d.id) {
      DMESSAGE(DMCassert, "enumeration error in PDBFieldInfo");
      return;
    }
  }
  // Reached only when every id matched, which matters because the sort keys below are given as
  // ids.
  sord.Clear();
  for (PDBFieldID id : {PDBFfile, PDBFcapdate, PDBFsubject, PDBFowner}) sord.AddSort(id, false);
}

// Builds the smaller schema by taking names and details from PDBFInfo, so a change to one of these
// catalog fields carries over without a second table. PDBFInfo must already be constructed.
PDBSearchFieldInfo::PDBSearchFieldInfo() {
  int want = 0;
  for (PDBFieldID id : kSearchFields) {
    // Numbers here are positions in kSearchFields, not catalog ids: Subject must come back as 0,
    // CapDate as 1, Album as 2 and Keyword as 3.
    if (Field(PDBFInfo.GetName(id), PDBFInfo.GetDetails(id)) != want++) {
      DMESSAGE(DMCassert, "define error in PDBSearchFieldInfo");
      return;
    }
  }
}

// Both in this one file so that the search schema, which copies from the
// catalog schema, is constructed after it.
const PDBFieldInfo PDBFInfo;
// Definition order settles construction order only within one source file. Static objects in other
// files have no such guarantee and should not use either schema while they are being constructed.
const PDBSearchFieldInfo PDBSFInfo;

// Lets callers name a field by catalog id even when the record follows another schema, such as the
// search schema, where fields are numbered differently. The result is a reference, so it must not
// be used after the record is gone.
const DBField &PDBgetField(const DBRecord &rec, PDBFieldID id) {
  const DBFieldInfo *fi = rec.GetFieldInfo();
  // A record without field info has nothing to translate against; -1 sends it to the empty field.
  int rid = fi ? fi->XlateID(&PDBFInfo, id) : -1;
  return rec[rid];  // out of range gives the shared empty field
}
