// Reading a record list text that comes from outside the catalog (a record
// file, the clipboard): the record list text form, checked more closely than
// the list's own reading, because what a person or another program wrote is
// taken whole or not at all.
//
//   File<sep>Subject<sep>Keyword<newline>         the name line
//   "a.jpg"<sep>"Trip"<sep>"sea","sky"<newline>   one line per record
//
// Rules:
//   - a UTF-8 byte order mark before the name line is skipped;
//   - the separator is the name line's first character that cannot be part
//     of a field name (letters, digits, underscore); a double quote or a
//     backslash there refuses the text; a line without one is a single
//     field;
//   - a comma there makes a comma-separated text: the fields of each line
//     are separated by the commas outside double-quoted strings, so every
//     field holds one value (the comma being the record text form's own
//     separator of values, a field of several values cannot be written in
//     such a text);
//   - names the schema does not know are warned about and their values
//     dropped; a name line without any name the schema knows refuses the
//     text;
//   - a line (a record may continue past a line break inside a quoted
//     string) holds at most kMaxRecordLine bytes of valid UTF-8;
//   - each record line is read to its end with the name line's separator: a
//     line that stops early leaves its last fields empty, one that goes on
//     with anything else (another separator, a stray character, a value the
//     field cannot take) refuses the text; empty lines are skipped.
// A refused text appends nothing and is reported once (data class) with the
// line it failed at, unless quiet.
#ifndef OSTRAVUE_PRECORDTEXT_H
#define OSTRAVUE_PRECORDTEXT_H

#include <cstddef>
#include <string_view>

class DBRecordList;

enum : size_t { kMaxRecordLine = size_t(1) << 18 };

// Whether the n bytes at s are valid UTF-8 (no overlong forms, surrogates
// or values past U+10FFFF).
bool PvalidUtf8(const char *s, size_t n);

// Appends the records of text to out, converted into out's schema by field
// name. name is what messages call the text ("'%s'"). With cut set, the
// text was cut off at some length: an unfinished last line is dropped
// instead of refused. quiet reports nothing (not even unknown names). The
// number of records appended (0 for a text of no records), -1 when refused.
// REQUIRES: out has a schema.
int PreadRecordText(std::string_view text, const char *name, DBRecordList *out, bool cut = false,
                    bool quiet = false);

#endif
