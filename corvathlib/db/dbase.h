// The record database: typed multi-valued fields and records with a text
// exchange form, schemas and the text header of a database file, and record
// lists. Include this header to use any of it.
#ifndef OSTRAVUE_DBASE_H
#define OSTRAVUE_DBASE_H

#include "dbfield.h"
#include "dbhdrlink.h"
#include "dbheader.h"
#include "dbreclist.h"
#include "dbrecord.h"
#include "dbschema.h"
#include "dbstrings.h"

#endif
