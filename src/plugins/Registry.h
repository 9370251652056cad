// The plug-in registry: extension patterns of the enabled plug-ins and the
// lookup of the plug-in for an archive file.
#pragma once

#include <string>

#include "vcl/Classes.h"

// Extension patterns (lower-cased), each with its plug-in number as object.
class TSpiStrings : public vcl::TStringList {
 public:
  // Index of the first pattern matching the file's name, or -1.
  int IndexOfFile(const std::string &fileName) const;
};

// Path of the registry file beside the executable.
std::string SpiListPath();
