// The record database: typed multi-valued fields and records with a text
// exchange form, schemas and the text header of a database file, and record
// lists. Include this header to use any of it.
#ifndef OSTRAVUE_DBASE_H
#define OSTRAVUE_DBASE_H

#include "db/dbfield.h"
#include "db/dbhdrlink.h"
#include "db/dbheader.h"
#include "db/dbreclist.h"
#include "db/dbrecord.h"
#include "db/dbschema.h"
#include "db/dbstrings.h"

#endif
