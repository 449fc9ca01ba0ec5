// The scheduler of kernel contexts: the job queue, the timer wheel, the
// pool threads the jobs run on, the sleepers, and the dispatcher thread
// that decides what runs next and when virtual time passes (sched.h).
#include "sched.h"
#include "time.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "internal.h"

extern "C" {
#include <linux/jiffies.h>
#include <linux/preempt.h>
#include <linux/timer.h>
}

namespace hk::sched {

namespace {

using detail::sleep_cond;
using detail::wake_sleepers;
using detail::WaitMode;

struct Exec {
  Job job;
  uint64_t number = 0;
  bool asleep = false;  // in a kernel sleep: the next job may start
  std::string where;    // what it sleeps in, while asleep
};

struct Queued {
  uint64_t number;
  Job job;
};

struct Sleeper {
  const std::function<bool()>* ready;
  WaitMode mode;
  std::shared_ptr<detail::TaskState> task;
  uint64_t deadline_ns;
  Exec* exec;  // the job the sleeping thread runs, nullptr outside jobs
  bool woken = false;
};

struct Worker {
  Exec* exec = nullptr;
};

using WheelKey = std::tuple<uint64_t, uint64_t, timer_list*>;  // due ns, arming, timer

struct State {
  std::list<Queued> queue;
  std::list<Exec*> started;
  std::list<Sleeper*> sleepers;
  std::set<WheelKey> wheel;
  std::vector<Worker*> idle;
  uint64_t numbers = 0;
  uint64_t armings = 0;
  bool threaded = false;
  int held = 0;
  bool quiescent = false;
  bool dispatcher = false;
};

// Never destroyed: pool threads and the dispatcher outlive static
// destruction at exit.
State& st() {
  static State* s = new State;
  return *s;
}

thread_local Exec* tl_exec = nullptr;

void changed() {
  st().quiescent = false;
  wake_sleepers();
}

const char* context_name(Ctx ctx) {
  switch (ctx) {
    case Ctx::task: return "task";
    case Ctx::hardirq: return "hardirq";
    case Ctx::softirq: return "softirq";
    case Ctx::irq_thread: return "irq_thread";
    case Ctx::worker: return "worker";
  }
  return "?";
}

void run_in_context(const Job& job) {
  note_job(true, context_name(job.ctx), job.name);
  switch (job.ctx) {
    case Ctx::hardirq:
      hk_hardirq_enter();
      job.run();
      hk_hardirq_exit();
      break;
    case Ctx::softirq:
      hk_softirq_enter();
      job.run();
      hk_softirq_exit();
      break;
    default:
      job.run();
      break;
  }
  note_job(false, context_name(job.ctx), job.name);
  // As 5.10's kernel/workqueue.c process_one_work(): a job that returns
  // in atomic context leaked a lock or a preempt count.
  if (hk_in_atomic())
    kernel_fault("BUG: " + job.name + " returned in atomic context (a spin lock left held?)");
}

void worker_main(Worker* w) {
  std::unique_lock lk(detail::sleep_lock());
  for (;;) {
    sleep_cond().wait(lk, [w] { return w->exec != nullptr; });
    Exec* e = w->exec;
    tl_exec = e;
    lk.unlock();
    run_in_context(e->job);
    lk.lock();
    tl_exec = nullptr;
    st().started.remove(e);
    delete e;
    w->exec = nullptr;
    st().idle.push_back(w);
    changed();
  }
}

bool lane_busy(const void* lane) {
  if (!lane) return false;
  for (Exec* e : st().started)
    if (e->job.lane == lane) return true;
  return false;
}

bool awake_exec() {
  for (Exec* e : st().started)
    if (!e->asleep) return true;
  return false;
}

void start(Queued q) {
  auto* e = new Exec{std::move(q.job), q.number, false, ""};
  st().started.push_back(e);
  Worker* w;
  if (st().idle.empty()) {
    w = new Worker;
    std::thread(worker_main, w).detach();
  } else {
    w = st().idle.back();
    st().idle.pop_back();
  }
  w->exec = e;
  changed();
}

// Starts the first job whose lane is free (every such job in threaded
// mode). A due hard interrupt goes first: the processor takes it as soon as
// interrupts are enabled, before the scheduler picks the next thread
// (5.10's entry code: the interrupt returns before schedule() runs).
bool start_startable() {
  bool any = false;
  if (!st().threaded) {
    for (auto it = st().queue.begin(); it != st().queue.end(); ++it) {
      if (it->job.ctx != Ctx::hardirq || lane_busy(it->job.lane)) continue;
      Queued q = std::move(*it);
      st().queue.erase(it);
      start(std::move(q));
      return true;
    }
  }
  for (auto it = st().queue.begin(); it != st().queue.end();) {
    if (lane_busy(it->job.lane)) {
      ++it;
      continue;
    }
    Queued q = std::move(*it);
    it = st().queue.erase(it);
    start(std::move(q));
    any = true;
    if (!st().threaded) break;
  }
  return any;
}

void evaluate_sleepers() {
  for (Sleeper* s : st().sleepers) {
    if (s->woken) continue;
    if ((*s->ready)() || detail::task_signal_stops(*s->task, s->mode)) {
      s->woken = true;
      if (s->exec) s->exec->asleep = false;
      wake_sleepers();
    }
  }
}

bool demand() {
  if (st().threaded) return true;
  for (Sleeper* s : st().sleepers)
    if (!s->exec && !s->woken) return true;
  return false;
}

// Where the clock may move while nothing runs: the next timer or the
// nearest deadline of a sleeper, whichever is first; none without a
// sleeper that lets time pass.
std::optional<uint64_t> advance_target() {
  std::optional<uint64_t> deadline;
  for (Sleeper* s : st().sleepers)
    if (!s->woken && s->deadline_ns && (!deadline || s->deadline_ns < *deadline))
      deadline = s->deadline_ns;
  if (!deadline) return std::nullopt;
  if (!st().wheel.empty())
    deadline = std::min(*deadline, std::get<0>(*st().wheel.begin()));
  return deadline;
}

void dispatcher_main() {
  std::unique_lock lk(detail::sleep_lock());
  for (;;) {
    evaluate_sleepers();
    if (!demand() || (!st().threaded && awake_exec())) {
      sleep_cond().wait(lk);
      continue;
    }
    if (start_startable()) continue;
    if (awake_exec()) {
      sleep_cond().wait(lk);
      continue;
    }
    if (st().held == 0) {
      auto target = advance_target();
      uint64_t now = hk::vtime::now_ns();
      if (target && *target > now) {
        lk.unlock();
        hk::vtime::advance_ns(*target - now);
        lk.lock();
        continue;
      }
    }
    if (!st().quiescent) {
      st().quiescent = true;
      continue;  // once more, for the sleepers that wait for this
    }
    sleep_cond().wait(lk);
  }
}

void ensure_dispatcher() {
  if (st().dispatcher) return;
  st().dispatcher = true;
  std::thread(dispatcher_main).detach();
}

// Moves the timers whose bucket the clock has reached into the queue, in
// the order of their buckets and, within one, of their arming.
void collect_due_timers() {
  uint64_t now = hk::vtime::now_ns();
  auto& wheel = st().wheel;
  while (!wheel.empty() && std::get<0>(*wheel.begin()) <= now) {
    auto [due, arming, t] = *wheel.begin();
    wheel.erase(wheel.begin());
    (void)due;
    Job job;
    job.ctx = Ctx::softirq;
    job.lane = &st().wheel;  // one timer base: callbacks run one at a time
    job.owner = t;
    job.name = "timer";
    job.run = [t, arming = arming] {
      void (*fn)(struct timer_list*);
      {
        std::lock_guard g(detail::sleep_lock());
        if (t->hk_armed != arming) return;  // re-armed or deleted meanwhile
        t->hk_armed = 0;                     // detached before the call
        fn = t->function;
      }
      fn(t);
    };
    enqueue(std::move(job));
  }
}

}  // namespace

uint64_t enqueue(Job job) {
  ensure_dispatcher();
  uint64_t n = ++st().numbers;
  st().queue.push_back({n, std::move(job)});
  changed();
  return n;
}

bool dequeue(const void* owner) {
  bool found = false;
  for (auto it = st().queue.begin(); it != st().queue.end();) {
    if (it->job.owner == owner) {
      it = st().queue.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  if (found) changed();
  return found;
}

bool is_queued(const void* owner) {
  for (auto& q : st().queue)
    if (q.job.owner == owner) return true;
  return false;
}

bool is_running(const void* owner) {
  for (Exec* e : st().started)
    if (e->job.owner == owner) return true;
  return false;
}

bool group_busy(const void* group, uint64_t upto) {
  for (auto& q : st().queue)
    if (q.job.group == group && q.number <= upto) return true;
  for (Exec* e : st().started)
    if (e->job.group == group && e->number <= upto) return true;
  return false;
}

uint64_t owner_last(const void* owner) {
  uint64_t n = 0;
  for (auto& q : st().queue)
    if (q.job.owner == owner) n = std::max(n, q.number);
  for (Exec* e : st().started)
    if (e->job.owner == owner) n = std::max(n, e->number);
  return n;
}

bool owner_busy(const void* owner, uint64_t upto) {
  for (auto& q : st().queue)
    if (q.job.owner == owner && q.number <= upto) return true;
  for (Exec* e : st().started)
    if (e->job.owner == owner && e->number <= upto) return true;
  return false;
}

uint64_t last_number() { return st().numbers; }

size_t queued_jobs(Ctx ctx) {
  size_t n = 0;
  for (auto& q : st().queue)
    if (q.job.ctx == ctx) n++;
  return n;
}

size_t started_jobs() { return st().started.size(); }

size_t queued_in_group(const void* group) {
  size_t n = 0;
  for (auto& q : st().queue)
    if (q.job.group == group) n++;
  return n;
}

const Job* current_job() { return tl_exec ? &tl_exec->job : nullptr; }

Ctx current_ctx() { return tl_exec ? tl_exec->job.ctx : Ctx::task; }

uint64_t jiffy_ns(unsigned long j) {
  return (uint64_t)(j - INITIAL_JIFFIES) * (NSEC_PER_SEC / HZ);
}

void arm_timer(struct timer_list* t) {
  ensure_dispatcher();
  t->hk_armed = ++st().armings;
  st().wheel.insert({jiffy_ns(t->hk_bucket), t->hk_armed, t});
  changed();
  // A bucket already reached (an expiry in the past) is due at once.
  collect_due_timers();
}

bool disarm_timer(struct timer_list* t) {
  if (!t->hk_armed) return false;
  st().wheel.erase({jiffy_ns(t->hk_bucket), t->hk_armed, t});
  t->hk_armed = 0;
  dequeue(t);
  changed();
  return true;
}

void for_each_armed_timer(const std::function<void(struct timer_list*)>& fn) {
  std::vector<timer_list*> all;
  for (auto& k : st().wheel) all.push_back(std::get<2>(k));
  for (auto& q : st().queue)
    if (q.job.ctx == Ctx::softirq) all.push_back(static_cast<timer_list*>(const_cast<void*>(q.job.owner)));
  for (timer_list* t : all) fn(t);
}

size_t armed_timers() {
  size_t n = st().wheel.size();
  for (auto& q : st().queue)
    if (q.job.ctx == Ctx::softirq) n++;
  return n;
}

int sleep(std::unique_lock<std::mutex>& lk, WaitMode mode, const std::function<bool()>& ready,
          uint64_t deadline_ns, bool count_sleeper, const char* what) {
  ensure_dispatcher();
  Sleeper s{&ready, mode, detail::current_task(), deadline_ns, tl_exec};
  if (tl_exec) {
    tl_exec->asleep = true;
    tl_exec->where = what && *what ? what : "a kernel sleep";
  }
  st().sleepers.push_back(&s);
  if (count_sleeper) detail::count_sleeper(1);
  changed();
  int ret = 0;
  for (;;) {
    sleep_cond().wait(lk, [&] { return s.woken; });
    if (ready()) break;
    if (detail::task_signal_stops(*s.task, mode)) {
      ret = -EINTR;
      break;
    }
    s.woken = false;
    if (tl_exec) tl_exec->asleep = true;
    changed();
  }
  st().sleepers.remove(&s);
  if (tl_exec) tl_exec->asleep = false;
  if (count_sleeper) detail::count_sleeper(-1);
  changed();
  return ret;
}

bool quiescent() { return st().quiescent; }

void preempt_point() {
  Ctx ctx = current_ctx();
  if (ctx == Ctx::hardirq || ctx == Ctx::softirq) return;
  std::unique_lock lk(detail::sleep_lock());
  if (st().threaded) return;
  for (;;) {
    auto it = st().queue.begin();
    for (; it != st().queue.end(); ++it)
      if (it->job.ctx == Ctx::hardirq && !lane_busy(it->job.lane)) break;
    if (it == st().queue.end()) return;
    Queued q = std::move(*it);
    st().queue.erase(it);
    uint64_t n = q.number;
    start(std::move(q));
    // The interrupted context neither runs nor counts as asleep: nothing
    // else starts until the handler has returned.
    sleep_cond().wait(lk, [n] {
      for (Exec* e : st().started)
        if (e->number == n) return false;
      return true;
    });
  }
}

std::vector<std::pair<uint64_t, std::string>> unfinished_jobs() {
  std::unique_lock lk(detail::sleep_lock());
  // A context that is running, not asleep, is on its way to its return: a
  // context that woke the test's thread (a completion, an event) goes on
  // beside it, and the test may reach its end first. Only one asleep when
  // nothing else can run stays stuck for good; a running one is waited for
  // (within a bound: one spinning for good is reported as running).
  sleep_cond().wait_for(lk, std::chrono::seconds(10), [] { return !awake_exec(); });
  std::vector<std::pair<uint64_t, std::string>> out;
  for (Exec* e : st().started)
    out.emplace_back(e->number, e->job.name + (e->asleep ? ", asleep in " + e->where
                                                         : ", running"));
  return out;
}

void time_advanced() {
  std::lock_guard g(detail::sleep_lock());
  collect_due_timers();
  changed();
}

void set_threaded(bool on) {
  std::lock_guard g(detail::sleep_lock());
  st().threaded = on;
  ensure_dispatcher();
  changed();
}

bool threaded() {
  std::lock_guard g(detail::sleep_lock());
  return st().threaded;
}

void hold_time(int delta) {
  std::lock_guard g(detail::sleep_lock());
  st().held += delta;
  changed();
}

void reset() {
  std::lock_guard g(detail::sleep_lock());
  // What a previous test left behind belongs to memory that is gone.
  st().queue.clear();
  st().wheel.clear();
  st().threaded = false;
  st().held = 0;
  changed();
}

}  // namespace hk::sched
