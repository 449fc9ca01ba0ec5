// The command line of termdesc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace termdesc {

struct Options {
  enum class Action { kRun, kHelp, kError };
  Action action = Action::kRun;
  std::string error;      // the error line's text, for Action::kError
  std::string term;       // -term
  bool extended = false;  // -x
};

// Parses the arguments after the program name. Options take one or two
// dashes; a value follows as the next argument or after "="; parsing stops
// at the first non-option or after "--", and what follows is ignored.
// `term_default` is the value of -term when it is not given.
Options ParseOptions(const std::vector<std::string_view>& args, std::string term_default);

// The usage text, listing each option with its kind, help text and default.
std::string Usage(std::string_view program, std::string_view term_default);

}  // namespace termdesc
