// JSON texts of the verbs that print JSON (info --json, the catalog value
// sets with --json).
#ifndef OSTRAVUE_CLI_CLIJSON_H
#define OSTRAVUE_CLI_CLIJSON_H

#include <string>
#include <string_view>

// Appends s as a JSON string. Valid UTF-8 passes through; any other byte is
// taken as Latin-1 (as old camera and catalog texts often are) and escaped,
// so the output is always valid JSON.
void CliJsonString(std::string &out, std::string_view s);

#endif
