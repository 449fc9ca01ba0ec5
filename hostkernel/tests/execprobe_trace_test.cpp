// The execution-model scenarios of vm/execprobe, run against the layer.
// vm/run runs this with EXECPROBE_TRACE=<file> and compares the file with
// what the same module logs in the 5.10 guest.
#include <hk/hk.h>
#include <hk/task.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class ExecProbe : public hk::KernelTest {
 protected:
  hk::Watchdog watchdog{60};
};

TEST_F(ExecProbe, RunsEveryScenarioToTheEnd) {
  std::vector<std::string> trace;
  {
    hk::Module m("execprobe");
    for (auto& l : hk::log().lines())
      if (l.text.rfind("execprobe: ", 0) == 0) trace.push_back(l.text);
  }
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "execprobe: done\n");
  if (const char* out = std::getenv("EXECPROBE_TRACE")) {
    std::ofstream f(out);
    for (auto& t : trace) f << t;
    ASSERT_TRUE(f.good()) << out;
  }
}

}  // namespace
