// termdesc: prints the compiled terminal description of a terminal type as
// terminfo source text.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "dump.h"
#include "options.h"
#include "terminfo/terminfo.h"

namespace {

// One line on standard error: local date and time, then the message.
void LogError(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("TERM");
  const std::string term_default = env ? env : "";
  const std::string_view program = termdesc::ProgramName(argc > 0 ? argv[0] : "termdesc");

  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  termdesc::Options o = termdesc::ParseOptions(args, term_default);
  switch (o.action) {
    case termdesc::Options::Action::kHelp:
      std::fputs(termdesc::Usage(program, term_default).c_str(), stderr);
      return 0;
    case termdesc::Options::Action::kError:
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                   o.error.c_str());
      std::fputs(termdesc::Usage(program, term_default).c_str(), stderr);
      return 2;
    case termdesc::Options::Action::kRun:
      break;
  }

  auto r = terminfo::Load(o.term);
  if (!r) {
    LogError(r.error().message());
    return 1;
  }
  const std::string text = termdesc::Dump(*r.value(), program, o.extended);
  // Errors in writing the output are ignored.
  (void)!std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
