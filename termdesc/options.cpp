/*
 * Reads the argument list once from left to right and reports the outcome as an Options value,
 * printing nothing itself. The first help request or error ends the pass, and a repeated option
 * overrides its earlier value.
 */
#include "options.h"

namespace termdesc {

namespace {

// Accepts exactly these spellings; out is left untouched when none matches.
bool ParseBool(std::string_view v, bool& out) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return out = true, true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return out = false, true;
  return false;
}

// Starts from fresh Options, so settings parsed before the error are dropped.
Options Fail(std::string message) {
  Options o;
  o.action = Options::Action::kError;
  o.error = std::move(message);
  return o;
}

}  // namespace

Options ParseOptions(const std::vector<std::string_view>& args, std::string term_default) {
  Options o;
  o.term = std::move(term_default);
  for (std::size_t i = 0; i < args.size(); i++) {
    std::string_view arg = args[i];
    // A lone "-" counts as a non-option and ends parsing.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view name = arg.substr(1);
    if (name[0] == '-') name.remove_prefix(1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return Fail("bad option syntax: " + std::string(arg));
    std::string_view value;
    bool has_value = false;
    // Splits at the first "=" only: "-term=a=b" gives the value "a=b", and "-term=" an explicit
    // empty one.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      o.action = Options::Action::kHelp;
      return o;
    }
    if (name == "term") {
      if (!has_value) {
        if (i + 1 >= args.size()) return Fail("option needs an argument: -term");
        // Taken whatever it looks like, so "-term -x" sets the term to "-x".
        value = args[++i];
      }
      o.term = std::string(value);
    } else if (name == "x") {
      // A value for -x must be attached with "="; in "-x false" the word "false" ends parsing and
      // x stays true.
      bool x = true;
      if (has_value && !ParseBool(value, x))
        return Fail("invalid boolean value \"" + std::string(value) + "\" for -x");
      o.extended = x;
    } else {
      return Fail("unknown option: -" + std::string(name));
    }
  }
  return o;
}

std::string Usage(std::string_view program, std::string_view term_default) {
  std::string u = "usage: ";
  u += program;
  u += " [-term NAME] [-x]\n";
  u += "  -term string\n\tterm name (default \"";
  u += term_default;
  u += "\")\n";
  u += "  -x bool\n\textended options (default false)\n";
  return u;
}

}  // namespace termdesc
