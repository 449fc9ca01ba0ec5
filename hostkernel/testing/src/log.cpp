// The kernel log as tests see it: every printk and dev_* message, in order.
#include <hk/log.h>
#include <hk/timeline.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/printk.h>
}

namespace hk {

namespace {
// Held by log_message while it builds and adds a line, so messages from several threads do not
// mix.
std::mutex log_mutex;
}  // namespace

// The text must match in full, including any trailing newline. An empty device matches every line.
bool Log::contains(int level, std::string_view text, std::string_view device) const {
  for (auto& l : lines_)
    if (l.level == level && l.text == text && (device.empty() || l.device == device))
      return true;
  return false;
}

size_t Log::count(std::string_view text) const {
  size_t n = 0;
  for (auto& l : lines_)
    n += l.text == text;
  return n;
}

size_t Log::count_level(int level) const {
  size_t n = 0;
  for (auto& l : lines_)
    n += l.level == level;
  return n;
}

std::string Log::dump() const {
  std::string s;
  for (auto& l : lines_) {
    s += "<" + std::to_string(l.level) + "> ";
    if (!l.driver.empty())
      s += l.driver + " ";
    if (!l.device.empty())
      s += l.device + ": ";
    s += l.text;
    if (s.empty() || s.back() != '\n')
      s += "\n";
  }
  return s;
}

void Log::add(LogLine line) {
  // HK_LOG is read once, at the first line added; setting it later has no effect.
  static const bool env_echo = getenv("HK_LOG") != nullptr;
  if (echo_ || env_echo)
    fprintf(stderr, "[kernel <%d>] %s%s%s", line.level, line.device.c_str(),
            line.device.empty() ? "" : ": ", line.text.c_str());
  std::string text = "log <" + std::to_string(line.level) + "> " +
                     (line.device.empty() ? "" : line.device + ": ") + line.text;
  // The timeline gets its copy first, because the next statement moves the line away.
  timeline().add(Event::Kind::Log, line, std::move(text));
  lines_.push_back(std::move(line));
}

// Extends the line in both the log and the timeline so that they agree. With nothing to continue,
// the text becomes a warning of its own.
void Log::append_to_last(std::string_view text) {
  if (lines_.empty())
    add({LOGLEVEL_WARNING, "", "", std::string(text)});
  else {
    lines_.back().text += text;
    timeline().append_to_last_log(std::string(text));
  }
}

Log& log() {
  static Log l;
  return l;
}

void log_message(const struct device* dev, int level, const std::string& text) {
  std::lock_guard<std::mutex> g(log_mutex);
  // Level -2 means a continuation and must be tested before the next step, which turns any other
  // negative level into a warning.
  if (level == -2) {
    log().append_to_last(text);
    return;
  }
  LogLine l{level < 0 ? LOGLEVEL_WARNING : level, "", "", text};
  if (dev) {
    l.device = dev_name(dev) ? dev_name(dev) : "";
    // A device without a driver leaves the driver name empty, and dump() then omits it.
    if (dev->driver && dev->driver->name)
      l.driver = dev->driver->name;
  }
  log().add(std::move(l));
}

bool log_keeps_debug() { return log().keeps_debug(); }

}  // namespace hk
