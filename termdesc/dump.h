// Printing a terminal description as terminfo source text.
#pragma once

#include <string>
#include <string_view>

#include "terminfo/terminfo.h"

namespace termdesc {

// A string value as source text (escapes for control, special and
// non-ASCII bytes).
std::string escape(std::string_view value);

// The whole source text of `record`: the comment line naming `program` and
// the file, the names line, then booleans, numbers and strings, each block
// sorted by name; with `extended` each standard block is followed by its
// extended block.
std::string Dump(const terminfo::Terminfo& record, std::string_view program, bool extended);

// argv[0] as printed in the comment line: a leading "./" removed.
std::string_view ProgramName(std::string_view argv0);

}  // namespace termdesc
