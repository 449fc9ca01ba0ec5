// The captured kernel log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hk {

struct LogLine {
  int level;            // LOGLEVEL_ERR (3), LOGLEVEL_INFO (6), ...
  std::string device;   // dev_name() of dev_* messages, empty for printk
  std::string driver;   // the bound driver's name, if any
  std::string text;     // formatted text as the caller gave it (line feed kept)
};

class Log {
 public:
  const std::vector<LogLine>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // A line with this level and exact text (and device, when given).
  bool contains(int level, std::string_view text, std::string_view device = {}) const;
  // Lines with exactly this text, at any level.
  size_t count(std::string_view text) const;
  // Lines at this level.
  size_t count_level(int level) const;
  // Every line, one per row, for failure messages.
  std::string dump() const;
  // Debug messages (dev_dbg, pr_debug) are dropped unless kept.
  void keep_debug(bool keep) { keep_debug_ = keep; }
  bool keeps_debug() const { return keep_debug_; }
  // Also echo every line to stderr (HK_LOG=1 in the environment does too).
  void echo(bool on) { echo_ = on; }

  void add(LogLine line);
  void append_to_last(std::string_view text);

 private:
  std::vector<LogLine> lines_;
  bool keep_debug_ = false;
  bool echo_ = false;
};

Log& log();

}  // namespace hk
