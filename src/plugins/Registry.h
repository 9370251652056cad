// The plug-in registry: its lines, the extension patterns of the enabled
// plug-ins and the lookup of the plug-in for an archive file. Nothing here
// knows a window: the main window builds its tables with BuildSpiTables and
// the plug-in manager edits rows made by the line codec.
#pragma once

#include <string>
#include <vector>

#include "vcl/Classes.h"

// Extension patterns (lower-cased), each with its plug-in number as object.
class TSpiStrings : public vcl::TStringList {
 public:
  // Index of the first pattern matching the file's name, or -1.
  int IndexOfFile(const std::string &fileName) const;
};

// Path of the registry file beside the executable.
std::string SpiListPath();

// One line of the registry file, read as comma text: the plug-in's
// extension patterns, its description, its location, and a last field "x"
// when it is disabled.
struct TSpiLine {
  // The fields before the description, and always the first field (a
  // disabled line of three fields lends it to both).
  std::vector<std::string> patterns;
  std::string description;
  std::string location;  // a bare DLL name or a full path
  bool enabled = true;
};
// false for a line of two fields or fewer.
bool ReadSpiLine(const std::string &line, TSpiLine *out);

// The tables of the enabled lines: every pattern, lower-cased, with the
// plug-in's number in `files` as its object, and each plug-in's location.
// Returns the open dialog's filter: all the patterns under one entry, then
// one entry per plug-in.
std::string BuildSpiTables(const vcl::TStringList &lines, TSpiStrings *exts,
                           vcl::TStringList *files);

// One row of the plug-in manager's list.
struct SpiRow {
  std::string description;
  std::string patterns;  // the patterns joined by ","
  std::string location;  // a bare DLL name or a full path
  bool enabled = true;
};

// The row a registry line shows; false for a line of two fields or fewer.
bool SpiRowFromLine(const std::string &line, SpiRow *row);
// The registry line written for a row. A double quote inside the
// description or the location is doubled, so the line reads back the same.
std::string SpiLineFromRow(const SpiRow &row);
// The patterns text of a plug-in's pattern list (its information text, up
// to the first NUL): ";" becomes ",", capitals become small letters, and
// only "*", ".", digits and small letters stay.
std::string SpiPatternsFromInfo(const char *info);
