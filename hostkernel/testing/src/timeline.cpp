// The one timeline of kernel events (hk/timeline.h) and the recorders the
// kernel side calls for the events it alone sees (PHY calls, handler runs,
// deferred contexts).
#include <hk/timeline.h>

#include <cinttypes>
#include <cstdio>

#include "internal.h"
#include "phy/phy_internal.h"

extern "C" {
#include <linux/ktime.h>
}

namespace hk {

namespace {

// Keeps kernel events of different kinds in one numbered list, so a test can ask what came before
// what. The note_ recorders build a payload and a line of text and hand both to Timeline::add().
// Queries work on the copy that events() returns, and the is_ functions build the predicates that
// filter(), find() and before() apply. The payload type must match the event's kind, since
// predicates check the kind and then take the payload out by type. A reset clears the list.
const bool reset_registered = [] {
  on_reset([] { timeline().clear(); });
  return true;
}();

}  // namespace

// A function-local static, so it exists whenever it is first needed, even during static
// initialization.
Timeline& timeline() {
  static Timeline t;
  return t;
}

void Timeline::add(Event::Kind kind, decltype(Event::what) what, std::string text) {
  int64_t now = ktime_get();
  std::lock_guard<std::mutex> g(lock_);
  // The number is taken under the same lock as the append, so list order and seq order agree.
  events_.push_back(Event{kind, next_++, now, std::move(what), std::move(text)});
}

// Extends the newest log event even if other kinds were added after it. Without any log event the
// text is dropped.
void Timeline::append_to_last_log(const std::string& text) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (it->kind == Event::Kind::Log) {
      // The payload and the event's text are both extended, because is_log() searches the first
      // and dump() prints the second.
      std::get<LogLine>(it->what).text += text;
      it->text += text;
      return;
    }
  }
}

// Returns a copy, so callers can loop and run predicates without holding the lock, and a predicate
// may itself use the timeline.
std::vector<Event> Timeline::events() const {
  std::lock_guard<std::mutex> g(lock_);
  return events_;
}

std::vector<Event> Timeline::filter(const EventPred& pred) const {
  std::vector<Event> out;
  for (auto& e : events())
    if (pred(e))
      out.push_back(e);
  return out;
}

std::vector<Event> Timeline::of(Event::Kind kind) const { return filter(is_kind(kind)); }

std::vector<std::string> Timeline::lines(std::initializer_list<Event::Kind> kinds) const {
  std::vector<std::string> out;
  for (auto& e : events())
    for (Event::Kind k : kinds)
      if (e.kind == k) {
        out.push_back(e.text);
        // Keeps an event from appearing twice when its kind is listed twice.
        break;
      }
  return out;
}

// Returns the event's seq, not its index, or -1 if nothing matches. Passing the result plus one as
// from finds the next match.
int64_t Timeline::find(const EventPred& pred, uint64_t from) const {
  for (auto& e : events())
    if (e.seq >= from && pred(e))
      return static_cast<int64_t>(e.seq);
  return -1;
}

// Compares first matches only: with a at 3 and 7 and b at 5 the answer is true. If either never
// happened it is false.
bool Timeline::before(const EventPred& a, const EventPred& b) const {
  int64_t first_a = find(a);
  int64_t first_b = find(b);
  return first_a >= 0 && first_b >= 0 && first_a < first_b;
}

size_t Timeline::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return events_.size();
}

void Timeline::clear() {
  std::lock_guard<std::mutex> g(lock_);
  // The sequence counter is not reset, so numbers go on rising and none is reused after a clear.
  events_.clear();
}

std::string Timeline::dump() const {
  std::string s;
  for (auto& e : events()) {
    char head[48];
    // Nanoseconds become milliseconds: 1,500,000 prints as 1.500 ms.
    snprintf(head, sizeof(head), "%6" PRIu64 " %10.3f ms ", e.seq, e.time_ns / 1e6);
    s += head + e.text;
    // Text that already ends in a newline, as a log line may, gets no second one.
    if (s.back() != '\n')
      s += '\n';
  }
  return s;
}

EventPred is_kind(Event::Kind kind) {
  return [kind](const Event& e) { return e.kind == kind; };
}

EventPred is_mmio(MmioAccess::Op op, uint64_t base, int64_t offset) {
  return [=](const Event& e) {
    if (e.kind != Event::Kind::Mmio)
      return false;
    const auto& a = std::get<MmioAccess>(e.what);
    // A negative offset matches every offset in the window at base.
    return a.op == op && a.base == base && (offset < 0 || a.offset == (uint64_t)offset);
  };
}

EventPred is_log(const std::string& part) {
  return [part](const Event& e) {
    return e.kind == Event::Kind::Log &&
           std::get<LogLine>(e.what).text.find(part) != std::string::npos;
  };
}

EventPred is_phy(const std::string& op) {
  return [op](const Event& e) {
    return e.kind == Event::Kind::Phy && std::get<PhyCall>(e.what).op == op;
  };
}

// Compares the whole text, so what must be spelled as power_text() writes it, for example "vdd on"
// or "reset=1".
EventPred is_power(const std::string& what) {
  return [what](const Event& e) { return e.kind == Event::Kind::Power && e.text == "power " + what; };
}

EventPred is_sleep() { return is_kind(Event::Kind::Sleep); }

// Matches either starts or ends, not both, and part may be anywhere in the job's name.
EventPred is_job(bool start, const std::string& part) {
  return [=](const Event& e) {
    return e.kind == (start ? Event::Kind::JobStart : Event::Kind::JobEnd) &&
           std::get<JobEvent>(e.what).name.find(part) != std::string::npos;
  };
}

// The kernel side's recorders.

void note_phy_call(const PhyJournalEntry& c) {
  // An init call on a phy named p0 that returned 0 reads "phy init p0 -> 0"; an empty name shows
  // as "(none)".
  timeline().add(Event::Kind::Phy,
                 PhyCall{c.op, c.phy, c.name, c.result, c.reached_provider, c.opts, c.mode,
                         c.submode},
                 "phy " + c.op + " " + (c.name.empty() ? "(none)" : c.name) + " -> " +
                     std::to_string(c.result));
}

// The text tells the two kinds of handler apart, as in "irq 5 foo hard -> 1" and "irq 5 foo thread
// -> 1".
void note_handler_run(unsigned irq, const std::string& name, bool thread, int result) {
  timeline().add(Event::Kind::Irq, IrqRun{irq, name, thread, result},
                 "irq " + std::to_string(irq) + " " + name + (thread ? " thread" : " hard") +
                     " -> " + std::to_string(result));
}

void note_job(bool start, const char* context, const std::string& name) {
  timeline().add(start ? Event::Kind::JobStart : Event::Kind::JobEnd, JobEvent{context, name},
                 std::string(start ? "start " : "end ") + context + " " + name);
}

}  // namespace hk
