// Interrupt lines and handlers on the scheduler, as 5.10's kernel/irq/
// (manage.c request_threaded_irq(), __setup_irq(), __free_irq(),
// disable/enable_irq(), synchronize_irq(), irq_finalize_oneshot();
// handle.c __handle_irq_event_percpu(); chip.c handle_fasteoi_irq() and
// cond_unmask_eoi_irq() for the one-shot masking and the end of
// interrupt; resend.c check_irq_resend() for what is replayed;
// spurious.c note_interrupt() and __report_bad_irq() for "nobody cared";
// devres.c for the managed forms).
//
// Edge and level lines. An edge line (IRQF_TRIGGER_RISING/FALLING, or no
// trigger given) latches a raise: one that comes while the line cannot run
// is kept pending and replayed when it is unmasked. A level line
// (IRQF_TRIGGER_HIGH/LOW) is what the device drives: it fires while it is
// asserted and unmasked, again after every hard interrupt (and after the
// last one-shot thread) for as long as it stays asserted, and a level that
// dropped before it was taken is gone; 5.10 does not replay level lines
// (check_irq_resend()), the controller delivers them again while they are
// active.

#include <cerrno>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "kernel/irq.h"
#include "kernel/sched.h"
#include "internal.h"

extern "C" {
#include <linux/bug.h>
#include <linux/device.h>
#include <linux/interrupt.h>
#include <linux/jiffies.h>
#include <linux/of.h>
#include <linux/printk.h>
}

namespace {

using hk::detail::sleep_lock;
using hk::detail::WaitMode;
namespace sched = hk::sched;

struct Action {
  unsigned irq;
  irq_handler_t handler;
  irq_handler_t thread_fn;
  unsigned long flags;
  std::string name;
  const char* devname;  // the caller's pointer, which free_irq() returns
  void* dev_id;
  unsigned long thread_mask = 0;  // its bit in the line's one-shot mask
  bool run_thread = false;        // IRQTF_RUNTHREAD: woken, not yet run
};

struct Desc {
  unsigned irq;
  std::vector<Action*> actions;
  int depth = 1;  // no handler yet: shut down
  bool masked = true;
  bool oneshot = false;  // IRQS_ONESHOT: a handler asked for IRQF_ONESHOT
  bool pending = false;  // IRQS_PENDING
  unsigned long threads_oneshot = 0;
  int threads_active = 0;
  uint64_t count = 0;
  uint64_t unhandled = 0;
  unsigned trigger = 0;
  // The level of a level line: the sources holding it asserted (register
  // models, the test), and the test's own raise(), which one hard
  // interrupt takes away (a device on the line that its handler served).
  std::set<const void*> sources;
  bool pulse = false;
  // A level line fired again and again without ever dropping, while its
  // handlers claimed it: the host's guard against a storm 5.10 would not
  // survive either.
  uint64_t storm = 0;
  // spurious.c note_interrupt()'s counts.
  unsigned irq_count = 0;
  unsigned irqs_unhandled = 0;
  unsigned long last_unhandled = 0;
  unsigned threads_handled = 0;
  unsigned threads_handled_last = 0;
  bool spurious_disabled = false;
};

constexpr unsigned kSpuriousDeferred = 0x80000000u;
// Hard interrupts of a level line in a row that kept it asserted while a
// handler claimed each: a storm (the board would never leave the handler).
constexpr uint64_t kStormLimit = 100000;

bool is_level(const Desc* d) { return d->trigger & (IRQF_TRIGGER_HIGH | IRQF_TRIGGER_LOW); }
bool asserted(const Desc* d) { return !d->sources.empty() || d->pulse; }

struct State {
  std::map<unsigned, Desc> descs;
  std::map<std::pair<const device_node*, unsigned>, unsigned> mappings;
  unsigned next_virq = 40;
  std::vector<hk::irqs::HandlerRun> runs;
  size_t actions = 0;
};

State& st() {
  static State* s = new State;
  return *s;
}

Desc make_desc(unsigned irq) {
  Desc d;
  d.irq = irq;
  return d;
}

Desc* find(unsigned irq) {
  auto it = st().descs.find(irq);
  return it == st().descs.end() ? nullptr : &it->second;
}

// handle.c irq_default_primary_handler().
irqreturn_t default_primary(int, void*) { return IRQ_WAKE_THREAD; }

void queue_hardirq(Desc* d);

// chip.c unmask_irq(): an edge that came while the line was masked fires
// now; a level line fires when it is still asserted, and nothing of it is
// replayed (resend.c check_irq_resend() clears IRQS_PENDING for level
// lines: the controller delivers an active level by itself).
void unmask(Desc* d) {
  d->masked = false;
  if (d->depth != 0 || d->actions.empty()) return;
  if (is_level(d)) {
    d->pending = false;
    if (asserted(d)) queue_hardirq(d);
    return;
  }
  if (d->pending) {
    d->pending = false;
    queue_hardirq(d);
  }
}

void queue_thread(Desc* d, Action* a);

// manage.c __irq_wake_thread().
void wake_thread(Desc* d, Action* a) {
  if (a->run_thread) return;
  a->run_thread = true;
  d->threads_oneshot |= a->thread_mask;
  d->threads_active++;
  queue_thread(d, a);
}

// manage.c irq_finalize_oneshot(): the last thread of a one-shot line
// unmasks it, unless its thread was woken again meanwhile.
void finalize_oneshot(Desc* d, Action* a) {
  if (!d->oneshot || a->run_thread) return;
  d->threads_oneshot &= ~a->thread_mask;
  if (!d->threads_oneshot && d->depth == 0 && d->masked) unmask(d);
}

void run_thread(unsigned irq, Action* a) {
  irqreturn_t (*fn)(int, void*);
  {
    std::lock_guard g(sleep_lock());
    // irq_wait_for_interrupt(): runs when RUNTHREAD was set, clearing it.
    if (!a->run_thread) return;
    a->run_thread = false;
    fn = a->thread_fn;
  }
  irqreturn_t ret = fn((int)irq, a->dev_id);
  hk::note_handler_run(irq, a->name, true, (int)ret);
  std::lock_guard g(sleep_lock());
  st().runs.push_back({irq, a->name, true, (int)ret});
  Desc* d = find(irq);
  if (!d) return;
  // manage.c irq_thread(): a thread that handled it counts for
  // note_interrupt()'s deferred check.
  if (ret == IRQ_HANDLED) d->threads_handled++;
  finalize_oneshot(d, a);
  d->threads_active--;
  hk::detail::wake_sleepers();
}

void queue_thread(Desc* d, Action* a) {
  sched::Job job;
  job.ctx = sched::Ctx::irq_thread;
  job.lane = a;
  job.owner = a;
  job.name = "irq/" + std::to_string(d->irq) + "-" + a->name;
  unsigned irq = d->irq;
  job.run = [irq, a] { run_thread(irq, a); };
  sched::enqueue(std::move(job));
}

thread_local const Action* running_handler = nullptr;

// spurious.c __report_bad_irq(): the line and every handler on it.
void report_bad_irq(Desc* d) {
  hk::log_message(nullptr, LOGLEVEL_ERR,
                  hk::format("irq %u: nobody cared (try booting with the \"irqpoll\" option)\n",
                             d->irq));
  hk::log_message(nullptr, LOGLEVEL_ERR, "handlers:\n");
  for (Action* a : d->actions) {
    std::string line = hk::format("[<%p>] %s", (void*)a->handler,
                                  a->handler == default_primary ? "irq_default_primary_handler"
                                                                : a->name.c_str());
    if (a->thread_fn) line += hk::format(" threaded [<%p>] %s", (void*)a->thread_fn, a->name.c_str());
    hk::log_message(nullptr, LOGLEVEL_ERR, line + "\n");
  }
}

// spurious.c note_interrupt(), with the lock held; true when it disabled
// the line (the caller reports outside the lock).
bool note_interrupt(Desc* d, int action_ret) {
  if (action_ret & IRQ_WAKE_THREAD) {
    if (action_ret == IRQ_WAKE_THREAD) {
      // Only threads were woken: whether one handled the previous
      // interrupt is known at the next one.
      if (!(d->threads_handled_last & kSpuriousDeferred)) {
        d->threads_handled_last |= kSpuriousDeferred;
        return false;
      }
      unsigned handled = d->threads_handled | kSpuriousDeferred;
      if (handled != d->threads_handled_last) {
        action_ret = IRQ_HANDLED;
        d->threads_handled_last = handled;
      } else {
        action_ret = IRQ_NONE;
      }
    } else {
      d->threads_handled_last &= ~kSpuriousDeferred;
    }
  }
  if (action_ret == IRQ_NONE) {
    // An odd unhandled one more than HZ/10 after the last starts afresh.
    if (time_after(jiffies, d->last_unhandled + HZ / 10))
      d->irqs_unhandled = 1;
    else
      d->irqs_unhandled++;
    d->last_unhandled = jiffies;
  }
  if (++d->irq_count < 100000) return false;
  d->irq_count = 0;
  bool stuck = d->irqs_unhandled > 99900;
  d->irqs_unhandled = 0;
  if (!stuck) return false;
  report_bad_irq(d);
  hk::log_message(nullptr, LOGLEVEL_EMERG, hk::format("Disabling IRQ #%u\n", d->irq));
  // IRQS_SPURIOUS_DISABLED, depth++, irq_disable(). 5.10 then polls the
  // line every HZ/10 only when booted with irqpoll/irqfixup; the layer
  // does not poll.
  d->spurious_disabled = true;
  d->depth++;
  d->masked = true;
  return true;
}

// One hard interrupt: chip.c handle_fasteoi_irq() around handle.c
// __handle_irq_event_percpu() and spurious.c note_interrupt(). True when
// the line fires again at once: a level line without IRQF_ONESHOT still
// asserted at the end of interrupt (the processor takes it again before
// anything else runs, so the job goes on with it).
bool hardirq_once(unsigned irq) {
  std::vector<Action*> actions;
  {
    std::lock_guard g(sleep_lock());
    Desc* d = find(irq);
    if (!d) return false;
    // A level that dropped before the processor took it: nothing to take
    // (the controller's pending state follows the line).
    if (is_level(d) && !asserted(d)) return false;
    if (d->actions.empty() || d->depth > 0) {
      // Disabled or shut down: remembered (replayed for an edge only),
      // masked.
      d->pending = true;
      d->masked = true;
      return false;
    }
    if (d->oneshot) d->masked = true;
    d->count++;
    actions = d->actions;
  }
  int retval = IRQ_NONE;
  for (Action* a : actions) {
    running_handler = a;
    irqreturn_t res = a->handler((int)irq, a->dev_id);
    running_handler = nullptr;
    hk::note_handler_run(irq, a->name, false, (int)res);
    std::lock_guard g(sleep_lock());
    st().runs.push_back({irq, a->name, false, (int)res});
    if (res == IRQ_WAKE_THREAD) {
      Desc* d = find(irq);
      if (!a->thread_fn) {
        // handle.c warn_no_thread()
        hk::log_message(nullptr, LOGLEVEL_WARNING,
                        hk::format("IRQ %u device %s returned IRQ_WAKE_THREAD but no thread "
                                   "function available.",
                                   irq, a->name.c_str()));
      } else if (d) {
        wake_thread(d, a);
      }
    }
    retval |= res;
  }
  std::string fault;
  bool again = false;
  {
    std::lock_guard g(sleep_lock());
    Desc* d = find(irq);
    if (!d) return false;
    if (retval == IRQ_NONE) d->unhandled++;
    // The test's raise on a level line stands for a device whose handler
    // served it: this interrupt took it away.
    d->pulse = false;
    if (note_interrupt(d, retval))
      fault = hk::format("irq %u: nobody cared: the line stayed asserted with no handler "
                         "claiming it, and was disabled",
                         irq);
    if (is_level(d) && asserted(d) && retval != IRQ_NONE) {
      if (++d->storm >= kStormLimit) {
        d->depth++;
        d->masked = true;
        d->storm = 0;
        fault = hk::format("irq %u: interrupt storm: the level line stayed asserted through "
                           "%llu interrupts its handlers claimed; the line is disabled",
                           irq, (unsigned long long)kStormLimit);
      }
    }
    // cond_unmask_eoi_irq(): a line without IRQF_ONESHOT is unmasked at
    // the end of interrupt, so a level still asserted fires again at once;
    // a one-shot line stays masked while threads run.
    if (d->oneshot) {
      if (d->masked && !d->threads_oneshot && d->depth == 0) unmask(d);
    } else if (is_level(d) && asserted(d) && !d->masked && d->depth == 0 &&
               !d->actions.empty()) {
      again = true;
    }
  }
  if (!fault.empty()) hk::kernel_fault(fault);
  return again;
}

void run_hardirq(unsigned irq) {
  while (hardirq_once(irq)) {
  }
}

void queue_hardirq(Desc* d) {
  unsigned irq = d->irq;
  if (sched::is_queued(d)) return;  // one edge already waits
  sched::Job job;
  job.ctx = sched::Ctx::hardirq;
  job.lane = d;
  job.owner = d;
  job.name = "hard interrupt " + std::to_string(irq);
  job.run = [irq] { run_hardirq(irq); };
  sched::enqueue(std::move(job));
}

Action* find_action(Desc* d, void* dev_id) {
  for (Action* a : d->actions)
    if (a->dev_id == dev_id) return a;
  return nullptr;
}

void wait_for(std::unique_lock<std::mutex>& lk, const std::function<bool()>& done,
              const char* what) {
  if (!done()) sched::sleep(lk, WaitMode::uninterruptible, done, 0, true, what);
}

// The line's own context on the calling thread, with the lock held: its
// hard handler or one of its actions' threads ("" when it is neither).
std::string own_context(Desc* d) {
  const sched::Job* job = sched::current_job();
  if (!job || !d) return "";
  if (job->ctx == sched::Ctx::hardirq && job->owner == d) return job->name;
  if (job->ctx != sched::Ctx::irq_thread) return "";
  for (Action* a : d->actions)
    if (job->owner == a) return "the interrupt thread " + job->name;
  return "";
}

// manage.c __setup_irq(), with the lock held.
int setup(Desc* d, Action* a) {
  // The line's trigger type when the caller gives none.
  if (!(a->flags & IRQF_TRIGGER_MASK)) a->flags |= d->trigger;
  // The sharing checks come first: a NULL-handler request without
  // IRQF_ONESHOT that also mismatches the line's action is -EBUSY.
  if (!d->actions.empty()) {
    Action* old = d->actions.front();
    unsigned oldtype = d->trigger ? d->trigger : (old->flags & IRQF_TRIGGER_MASK);
    if (!((old->flags & a->flags) & IRQF_SHARED) || oldtype != (a->flags & IRQF_TRIGGER_MASK) ||
        ((old->flags ^ a->flags) & IRQF_ONESHOT)) {
      if (!(a->flags & IRQF_PROBE_SHARED))
        hk::log_message(nullptr, LOGLEVEL_ERR,
                        hk::format("genirq: Flags mismatch irq %u. %08lx (%s) vs. %08lx (%s)\n",
                                   d->irq, a->flags, a->name.c_str(), old->flags,
                                   old->name.c_str()));
      return -EBUSY;
    }
  }
  if (a->handler == default_primary && !(a->flags & IRQF_ONESHOT)) {
    hk::log_message(nullptr, LOGLEVEL_ERR,
                    hk::format("genirq: Threaded irq requested with handler=NULL and !ONESHOT "
                               "for %s (irq %u)\n",
                               a->name.c_str(), d->irq));
    return -EINVAL;
  }
  if (a->flags & IRQF_ONESHOT) {
    unsigned long used = 0;
    for (Action* o : d->actions) used |= o->thread_mask;
    unsigned long bit = 1;
    while (used & bit) bit <<= 1;
    a->thread_mask = bit;
  }
  bool first = d->actions.empty();
  d->actions.push_back(a);
  st().actions++;
  if (first) {
    d->oneshot = a->flags & IRQF_ONESHOT;
    if (!d->trigger) d->trigger = a->flags & IRQF_TRIGGER_MASK;
    // irq_startup(): enabled and unmasked; a cause that came before fires.
    d->depth = 0;
    unmask(d);
  }
  return 0;
}

// manage.c __free_irq(): the handler is gone once this returns; a hard
// handler running and a thread already woken finish first.
const void* free_action(unsigned irq, void* dev_id) {
  hk::check_may_sleep("free_irq");
  std::unique_lock lk(sleep_lock());
  Desc* d = find(irq);
  Action* a = d ? find_action(d, dev_id) : nullptr;
  if (!a) {
    lk.unlock();
    hk::kernel_fault(hk::format("WARNING: Trying to free already-free IRQ %u", irq));
    return nullptr;
  }
  // __free_irq() ends with kthread_stop() of the action's thread, which
  // waits for that thread to end: called from that thread (or from another
  // of the line's, which synchronize_irq() waits for) it never returns.
  if (std::string ctx = own_context(d); !ctx.empty()) {
    lk.unlock();
    hk::kernel_fault(hk::format("free_irq(%u) from %s: it waits for that context to return, "
                                "so it never returns",
                                irq, ctx.c_str()));
    return nullptr;
  }
  std::erase(d->actions, a);
  st().actions--;
  if (d->actions.empty()) {
    // irq_shutdown()
    d->depth = 1;
    d->masked = true;
    d->oneshot = false;
  }
  wait_for(lk, [d] { return !sched::is_running(d); }, "free_irq");
  // kthread_stop(): a woken thread runs once more, then ends.
  uint64_t upto = sched::owner_last(a);
  wait_for(lk, [a, upto] { return !sched::owner_busy(a, upto); }, "free_irq");
  if (a->run_thread) {  // its run was dropped with the line
    a->run_thread = false;
    d->threads_active--;
  }
  d->threads_oneshot &= ~a->thread_mask;
  const char* name = a->devname;
  delete a;
  return name;
}

int request(unsigned irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
            const char* devname, void* dev_id, Action** out) {
  // manage.c request_threaded_irq()
  if ((flags & IRQF_SHARED) && !dev_id) return -EINVAL;
  if (!(flags & IRQF_SHARED) && (flags & IRQF_COND_SUSPEND)) return -EINVAL;
  if ((flags & IRQF_NO_SUSPEND) && (flags & IRQF_COND_SUSPEND)) return -EINVAL;
  if (!handler) {
    if (!thread_fn) return -EINVAL;
    handler = default_primary;
  }
  // kzalloc(GFP_KERNEL) of the irqaction, then the request mutex and the
  // thread's creation: a sleeping call from here on.
  hk::check_may_sleep("request_threaded_irq");
  if (int err = hk_fault("irq")) return err;
  std::lock_guard g(sleep_lock());
  Desc* d = find(irq);
  if (!d) return -EINVAL;
  auto* a = new Action{irq, handler, thread_fn, flags, devname ? devname : "", devname, dev_id};
  int ret = setup(d, a);
  if (ret) {
    delete a;
    return ret;
  }
  if (out) *out = a;
  return 0;
}

void disable_nosync(Desc* d) {
  // manage.c __disable_irq(): the first disable masks the line.
  if (!d->depth++) d->masked = true;
}

// manage.c synchronize_irq(): waits for a running hard handler and for
// every woken thread of the line, so from one of them it never returns
// (disable_irq() is disable_irq_nosync() and this).
void synchronize(unsigned irq, bool threads, const char* caller) {
  std::unique_lock lk(sleep_lock());
  Desc* d = find(irq);
  if (!d) return;
  if (std::string ctx = own_context(d); !ctx.empty()) {
    lk.unlock();
    hk::kernel_fault(hk::format("%s(%u) from %s: it waits for that context to return, so it "
                                "never returns",
                                caller, irq, ctx.c_str()));
    return;
  }
  wait_for(lk, [d] { return !sched::is_running(d); }, caller);
  if (threads) wait_for(lk, [d] { return d->threads_active == 0; }, caller);
}

}  // namespace

namespace hk::irqs {

void raise(unsigned irq) {
  std::lock_guard g(sleep_lock());
  Desc& d = st().descs.try_emplace(irq, make_desc(irq)).first->second;
  if (is_level(&d)) {
    // A device the test stands for asserts the line until one hard
    // interrupt has run.
    d.pulse = true;
    if (!d.masked && d.depth == 0 && !d.actions.empty()) queue_hardirq(&d);
    return;
  }
  if (d.masked || d.depth > 0) {
    d.pending = true;
    return;
  }
  queue_hardirq(&d);
}

void set_level(unsigned irq, const void* source, bool high) {
  bool rising = false;
  {
    std::lock_guard g(sleep_lock());
    Desc& d = st().descs.try_emplace(irq, make_desc(irq)).first->second;
    bool was = asserted(&d);
    if (high)
      d.sources.insert(source);
    else
      d.sources.erase(source);
    bool now = asserted(&d);
    if (!is_level(&d)) {
      rising = !was && now;
    } else if (now && !was) {
      // Taken when the line can run; while it is masked or disabled the
      // controller holds it (nothing pending: unmasking finds it).
      if (!d.masked && d.depth == 0 && !d.actions.empty()) queue_hardirq(&d);
    } else if (!now && was) {
      // Dropped before the processor took it: gone.
      sched::dequeue(&d);
      d.storm = 0;
    }
  }
  // An edge line sees the rising edge of the level as a raise.
  if (rising) raise(irq);
}

void make_line(unsigned irq) {
  std::lock_guard g(sleep_lock());
  st().descs.try_emplace(irq, make_desc(irq));
}

LineState line(unsigned irq) {
  std::lock_guard g(sleep_lock());
  LineState s;
  Desc* d = find(irq);
  if (!d) return s;
  s.exists = true;
  s.depth = d->depth;
  s.masked = d->masked;
  s.pending = d->pending;
  s.count = d->count;
  s.unhandled = d->unhandled;
  s.trigger = d->trigger;
  s.level = is_level(d);
  s.asserted = asserted(d);
  s.spurious_disabled = d->spurious_disabled;
  for (Action* a : d->actions) s.handlers.push_back(a->name);
  return s;
}

std::vector<HandlerRun> runs() {
  std::lock_guard g(sleep_lock());
  return st().runs;
}

void clear_runs() {
  std::lock_guard g(sleep_lock());
  st().runs.clear();
}

// of/irq.c of_irq_parse_one() and irq_create_of_mapping(): the controller
// is the nearest interrupt-parent (the node's, else its ancestors'), its
// #interrupt-cells give the size of an entry; a GIC-style three-cell
// entry is (type, number, flags), shared peripheral interrupts counted
// from 32 and private ones from 16; a two-cell one is (number, flags).
int of_irq_get(const struct device_node* np, int index) {
  int len = 0;
  struct property* prop = of_find_property(np, "interrupts", &len);
  if (!prop || index < 0) return -EINVAL;
  const struct device_node* ctrl = nullptr;
  for (const struct device_node* n = np; n && !ctrl; n = n->parent) {
    u32 ph;
    if (!of_property_read_u32(n, "interrupt-parent", &ph)) {
      ctrl = of_find_node_by_phandle(ph);
      if (ctrl) of_node_put(const_cast<struct device_node*>(ctrl));
      if (!ctrl) return -EINVAL;
    }
  }
  if (!ctrl) return -EINVAL;
  u32 cells;
  if (of_property_read_u32(ctrl, "#interrupt-cells", &cells) || cells == 0) return -EINVAL;
  u32 cell[4] = {};
  if ((u32)len < (index + 1) * cells * 4 || cells > 4) return -EINVAL;
  for (u32 i = 0; i < cells; i++)
    of_property_read_u32_index(np, "interrupts", index * cells + i, &cell[i]);
  unsigned hwirq, trigger;
  if (cells >= 3) {
    hwirq = cell[1] + (cell[0] == 0 ? 32 : 16);
    trigger = cell[2] & IRQF_TRIGGER_MASK;
  } else if (cells == 2) {
    hwirq = cell[0];
    trigger = cell[1] & IRQF_TRIGGER_MASK;
  } else {
    hwirq = cell[0];
    trigger = 0;
  }
  std::lock_guard g(sleep_lock());
  auto key = std::make_pair(ctrl, hwirq);
  auto it = st().mappings.find(key);
  unsigned virq;
  if (it != st().mappings.end()) {
    virq = it->second;
  } else {
    virq = st().next_virq++;
    st().mappings[key] = virq;
  }
  Desc& d = st().descs.try_emplace(virq, make_desc(virq)).first->second;
  if (d.actions.empty()) d.trigger = trigger;
  return (int)virq;
}

std::string current_handler() {
  if (!running_handler) return "";
  return running_handler->name + " (irq " + std::to_string(running_handler->irq) + ")";
}

size_t handlers_alive() {
  std::lock_guard g(sleep_lock());
  return st().actions;
}

void reset() {
  std::lock_guard g(sleep_lock());
  st().runs.clear();
  // Lines whose handlers are gone start afresh; mappings die with trees.
  for (auto it = st().descs.begin(); it != st().descs.end();) {
    if (it->second.actions.empty())
      it = st().descs.erase(it);
    else
      ++it;
  }
  st().mappings.clear();
  st().next_virq = 40;
}

}  // namespace hk::irqs

extern "C" {

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
                         unsigned long flags, const char* name, void* dev) {
  return request(irq, handler, thread_fn, flags, name, dev, nullptr);
}

// devres.c devm_request_threaded_irq(): the record first (which can fail),
// the device's name when none is given, freed with the device.
int devm_request_threaded_irq(struct device* dev, unsigned int irq, irq_handler_t handler,
                              irq_handler_t thread_fn, unsigned long irqflags,
                              const char* devname, void* dev_id) {
  // devres_alloc(GFP_KERNEL) first: it may sleep.
  hk::check_may_sleep("devm_request_threaded_irq");
  if (hk_fault("alloc")) return -ENOMEM;
  if (!devname) devname = dev_name(dev);
  Action* a = nullptr;
  int rc = request(irq, handler, thread_fn, irqflags, devname, dev_id, &a);
  if (rc) return rc;
  hk::devres_add(dev, "devm_request_threaded_irq", [irq, dev_id] { free_irq(irq, dev_id); }, a);
  return 0;
}

void devm_free_irq(struct device* dev, unsigned int irq, void* dev_id) {
  Action* a = nullptr;
  {
    std::lock_guard g(sleep_lock());
    Desc* d = find(irq);
    a = d ? find_action(d, dev_id) : nullptr;
  }
  if (!a || !hk::devres_remove(dev, a))
    hk::kernel_fault("WARNING: devm_free_irq of an interrupt not requested with devm");
  free_irq(irq, dev_id);
}

const void* free_irq(unsigned int irq, void* dev_id) { return free_action(irq, dev_id); }

void disable_irq_nosync(unsigned int irq) {
  std::lock_guard g(sleep_lock());
  if (Desc* d = find(irq)) disable_nosync(d);
}

void disable_irq(unsigned int irq) {
  hk::check_may_sleep("disable_irq");
  disable_irq_nosync(irq);
  synchronize(irq, true, "disable_irq");
}

bool disable_hardirq(unsigned int irq) {
  disable_irq_nosync(irq);
  synchronize(irq, false, "disable_hardirq");
  std::lock_guard g(sleep_lock());
  Desc* d = find(irq);
  return !d || d->threads_active == 0;
}

// manage.c __enable_irq(): an enable without a disable warns; the last one
// unmasks and replays what came meanwhile.
void enable_irq(unsigned int irq) {
  std::unique_lock lk(sleep_lock());
  Desc* d = find(irq);
  if (!d) return;
  if (d->depth == 0) {
    lk.unlock();
    hk::kernel_fault(hk::format("WARNING: Unbalanced enable for IRQ %u", irq));
    return;
  }
  if (--d->depth == 0 && !d->actions.empty()) unmask(d);
}

void synchronize_irq(unsigned int irq) {
  hk::check_may_sleep("synchronize_irq");
  synchronize(irq, true, "synchronize_irq");
}

// manage.c synchronize_hardirq(): waits for the hard handler only; false
// when threads are still active.
bool synchronize_hardirq(unsigned int irq) {
  synchronize(irq, false, "synchronize_hardirq");
  std::lock_guard g(sleep_lock());
  Desc* d = find(irq);
  return !d || d->threads_active == 0;
}

void irq_wake_thread(unsigned int irq, void* dev_id) {
  std::lock_guard g(sleep_lock());
  Desc* d = find(irq);
  Action* a = d ? find_action(d, dev_id) : nullptr;
  if (a && a->thread_fn) wake_thread(d, a);
}

}  // extern "C"
