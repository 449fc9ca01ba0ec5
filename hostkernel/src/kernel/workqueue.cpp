// Work queues on the scheduler, as 5.10's kernel/workqueue.c.
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "kernel/sched.h"
#include "internal.h"

extern "C" {
#include <linux/bug.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/workqueue.h>
}

// The queue itself is the layer's own (the kernel's is opaque to drivers).
struct workqueue_struct {
  std::string name;
  unsigned int flags;
  int max_active;
  bool system;
};

namespace {

using hk::detail::sleep_lock;
using hk::detail::WaitMode;
namespace sched = hk::sched;

// Our own bit beside PENDING: a cancel_*_sync() owns the item (5.10 marks
// it WORK_OFFQ_CANCELING).
constexpr long kCanceling = 1;

size_t& live_queues() {
  static size_t n = 0;
  return n;
}

workqueue_struct* make_system(const char* name, unsigned flags, int max_active) {
  return new workqueue_struct{name, flags, max_active, true};
}

bool ordered(const workqueue_struct* wq) { return wq->flags & __WQ_ORDERED; }

// workqueue.c is_chained_work(): the caller is a work item of this queue.
bool chained(const workqueue_struct* wq) {
  const sched::Job* job = sched::current_job();
  return job && job->ctx == sched::Ctx::worker && job->group == wq;
}

void delayed_work_timer_fn(struct timer_list* t);

// workqueue.c __queue_work(), with the lock held. The item's PENDING bit is
// set by the caller.
void queue_locked(workqueue_struct* wq, struct work_struct* work) {
  if ((wq->flags & __WQ_DRAINING) && !chained(wq)) {
    // WARN_ON_ONCE(!is_chained_work(wq)); the item stays pending.
    hk::kernel_fault("WARNING: queue_work on workqueue " + wq->name + " while it drains");
    return;
  }
  sched::Job job;
  job.ctx = sched::Ctx::worker;
  job.lane = ordered(wq) ? static_cast<const void*>(wq) : static_cast<const void*>(work);
  job.owner = work;
  job.group = wq;
  job.name = "work on " + wq->name;
  job.run = [work] {
    work_func_t fn;
    {
      // process_one_work(): PENDING is cleared before the function runs,
      // so the item may queue itself again.
      std::lock_guard g(sleep_lock());
      clear_bit(WORK_STRUCT_PENDING_BIT, &work->data);
      fn = work->func;
    }
    fn(work);
  };
  sched::enqueue(std::move(job));
}

// workqueue.c __queue_delayed_work(), with the lock held and PENDING set.
void queue_delayed_locked(workqueue_struct* wq, struct delayed_work* dwork, unsigned long delay) {
  if (dwork->timer.function != delayed_work_timer_fn)
    hk::kernel_fault("WARNING: delayed work not set up with INIT_DELAYED_WORK");
  if (!delay) {
    queue_locked(wq, &dwork->work);
    return;
  }
  dwork->wq = wq;
  dwork->timer.expires = jiffies + delay;
  hk::timer_arm_locked(&dwork->timer, dwork->timer.expires);
}

void delayed_work_timer_fn(struct timer_list* t) {
  auto* dwork = reinterpret_cast<struct delayed_work*>(reinterpret_cast<char*>(t) -
                                                       offsetof(struct delayed_work, timer));
  std::lock_guard g(sleep_lock());
  queue_locked(dwork->wq, &dwork->work);
}

// workqueue.c try_to_grab_pending(), with the lock held: 1 when the item
// was pending (its timer or its place in the queue taken away), 0 when it
// was idle, -ENOENT when a cancel owns it. Either way but the last the
// caller now owns PENDING.
int grab_pending(struct work_struct* work, bool is_dwork) {
  if (is_dwork && hk::timer_disarm_locked(&to_delayed_work(work)->timer)) return 1;
  if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, &work->data)) return 0;
  if (sched::dequeue(work)) return 1;
  if (test_bit(kCanceling, &work->data)) return -ENOENT;
  return 1;  // refused by a draining queue: pending, nowhere queued
}

// workqueue.c __flush_work(): waits for the item's latest queueing or run
// to finish; false when there was none.
// From the item itself it waits for its own return (start_flush_work()
// inserts the barrier behind the running item): it never returns.
bool flush_locked(std::unique_lock<std::mutex>& lk, struct work_struct* work, const char* caller) {
  uint64_t upto = sched::owner_last(work);
  if (!upto) return false;
  const sched::Job* self = sched::current_job();
  if (self && self->owner == work) {
    std::string name = self->name;
    lk.unlock();
    hk::kernel_fault(std::string(caller) + " of a work item from its own function (" + name +
                     "): it waits for itself to return, so it never returns");
    lk.lock();
    return false;
  }
  std::function<bool()> done = [work, upto] { return !sched::owner_busy(work, upto); };
  sched::sleep(lk, WaitMode::uninterruptible, done, 0, true, caller);
  return true;
}

// workqueue.c __cancel_work_timer().
bool cancel_sync(struct work_struct* work, bool is_dwork) {
  const char* caller = is_dwork ? "cancel_delayed_work_sync" : "cancel_work_sync";
  hk::check_may_sleep(caller);
  std::unique_lock lk(sleep_lock());
  int ret;
  for (;;) {
    ret = grab_pending(work, is_dwork);
    if (ret != -ENOENT) break;
    // Another cancel owns it: wait for that one to finish.
    std::function<bool()> done = [work] { return !test_bit(kCanceling, &work->data); };
    sched::sleep(lk, WaitMode::uninterruptible, done, 0, true, caller);
  }
  set_bit(kCanceling, &work->data);
  flush_locked(lk, work, caller);
  clear_bit(kCanceling, &work->data);
  clear_bit(WORK_STRUCT_PENDING_BIT, &work->data);
  hk::detail::wake_sleepers();
  return ret > 0;
}

// flush_workqueue() waits for every item queued before it, the running
// one included: from one of the queue's own items (and so drain and
// destroy from there) it waits for itself and never returns.
bool flush_queue_locked(std::unique_lock<std::mutex>& lk, workqueue_struct* wq,
                        const char* caller) {
  if (chained(wq)) {
    std::string name = sched::current_job()->name;
    lk.unlock();
    hk::kernel_fault(std::string(caller) + " of " + wq->name + " from its own work item (" +
                     name + "): it waits for that item to return, so it never returns");
    lk.lock();
    return false;
  }
  uint64_t upto = sched::last_number();
  std::function<bool()> done = [wq, upto] { return !sched::group_busy(wq, upto); };
  if (!done()) sched::sleep(lk, WaitMode::uninterruptible, done, 0, true, caller);
  return true;
}

}  // namespace

namespace hk {

struct workqueue_struct* system_workqueue(const char* name, unsigned flags, int max_active) {
  return make_system(name, flags, max_active);
}

size_t workqueues_alive() {
  std::lock_guard g(sleep_lock());
  return live_queues();
}

}  // namespace hk

extern "C" {

struct workqueue_struct* system_wq = make_system("events", 0, 256);

void hk_init_work(struct work_struct* work, work_func_t func) {
  work->data = 0;
  INIT_LIST_HEAD(&work->entry);
  work->func = func;
}

void hk_init_delayed_work(struct delayed_work* dwork, work_func_t func) {
  hk_init_work(&dwork->work, func);
  hk_timer_setup(&dwork->timer, delayed_work_timer_fn, 0);
  dwork->wq = nullptr;
  dwork->cpu = 0;
}

struct workqueue_struct* alloc_workqueue(const char* fmt, unsigned int flags, int max_active,
                                         ...) {
  // workqueue.c alloc_workqueue(): kzalloc(GFP_KERNEL) of the queue, then
  // its pool workqueues and the queue mutex: it may sleep.
  hk::check_may_sleep("alloc_workqueue");
  if (int err = hk_fault("workqueue")) {
    (void)err;
    return nullptr;
  }
  char name[24];  // WQ_NAME_LEN
  va_list ap;
  va_start(ap, max_active);
  vsnprintf(name, sizeof(name), fmt, ap);
  va_end(ap);
  // alloc_workqueue(): an unbound queue of one active item is ordered.
  if ((flags & WQ_UNBOUND) && max_active == 1) flags |= __WQ_ORDERED;
  std::lock_guard g(sleep_lock());
  live_queues()++;
  return new workqueue_struct{name, flags, max_active, false};
}

bool queue_work_on(int cpu, struct workqueue_struct* wq, struct work_struct* work) {
  (void)cpu;
  std::lock_guard g(sleep_lock());
  if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, &work->data)) return false;
  queue_locked(wq, work);
  return true;
}

bool queue_delayed_work_on(int cpu, struct workqueue_struct* wq, struct delayed_work* dwork,
                           unsigned long delay) {
  std::lock_guard g(sleep_lock());
  if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, &dwork->work.data)) return false;
  dwork->cpu = cpu;
  queue_delayed_locked(wq, dwork, delay);
  return true;
}

// mod_delayed_work_on(): whatever the item's state, it is queued anew with
// this delay; true when it was pending (or being cancelled) before.
bool mod_delayed_work_on(int cpu, struct workqueue_struct* wq, struct delayed_work* dwork,
                         unsigned long delay) {
  std::lock_guard g(sleep_lock());
  int ret = grab_pending(&dwork->work, true);
  if (ret >= 0) {
    dwork->cpu = cpu;
    queue_delayed_locked(wq, dwork, delay);
  }
  return ret != 0;
}

bool flush_work(struct work_struct* work) {
  hk::check_may_sleep("flush_work");
  std::unique_lock lk(sleep_lock());
  return flush_locked(lk, work, "flush_work");
}

// flush_delayed_work(): a pending timer is fired at once, then flushed.
bool flush_delayed_work(struct delayed_work* dwork) {
  hk::check_may_sleep("flush_delayed_work");
  std::unique_lock lk(sleep_lock());
  if (hk::timer_disarm_locked(&dwork->timer))
    queue_locked(dwork->wq ? dwork->wq : system_wq, &dwork->work);
  return flush_locked(lk, &dwork->work, "flush_delayed_work");
}

bool cancel_work_sync(struct work_struct* work) { return cancel_sync(work, false); }

bool cancel_delayed_work_sync(struct delayed_work* dwork) {
  return cancel_sync(&dwork->work, true);
}

// __cancel_work(): takes a pending item away; a running one goes on.
bool cancel_delayed_work(struct delayed_work* dwork) {
  std::lock_guard g(sleep_lock());
  int ret = grab_pending(&dwork->work, true);
  if (ret < 0) return false;
  clear_bit(WORK_STRUCT_PENDING_BIT, &dwork->work.data);
  return ret > 0;
}

void flush_workqueue(struct workqueue_struct* wq) {
  hk::check_may_sleep("flush_workqueue");
  std::unique_lock lk(sleep_lock());
  flush_queue_locked(lk, wq, "flush_workqueue");
}

// drain_workqueue(): flushes until the queue is empty; meanwhile only its
// own items may queue more on it.
static void drain_queue(struct workqueue_struct* wq, const char* caller) {
  hk::check_may_sleep(caller);
  std::unique_lock lk(sleep_lock());
  wq->flags |= __WQ_DRAINING;
  for (;;) {
    if (!flush_queue_locked(lk, wq, caller)) break;
    if (!sched::group_busy(wq, UINT64_MAX)) break;
  }
  wq->flags &= ~__WQ_DRAINING;
}

void drain_workqueue(struct workqueue_struct* wq) { drain_queue(wq, "drain_workqueue"); }

// destroy_workqueue(): drains, then frees. A delayed item still armed for
// the queue would queue itself on freed memory later; 5.10 does not catch
// that, the layer fails the test.
void destroy_workqueue(struct workqueue_struct* wq) {
  drain_queue(wq, "destroy_workqueue");
  std::lock_guard g(sleep_lock());
  sched::for_each_armed_timer([wq](struct timer_list* t) {
    if (t->function != delayed_work_timer_fn) return;
    auto* dwork = reinterpret_cast<struct delayed_work*>(reinterpret_cast<char*>(t) -
                                                         offsetof(struct delayed_work, timer));
    if (dwork->wq == wq)
      hk::kernel_fault("destroy_workqueue of " + wq->name + " with delayed work still armed");
  });
  if (!wq->system) live_queues()--;
  delete wq;
}

}  // extern "C"
