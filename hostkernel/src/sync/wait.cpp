// Task states, sleeping with a timeout on the virtual clock, wait queues
// and completions, as 5.10's kernel/sched/core.c (try_to_wake_up(), the
// signal check of __schedule()), kernel/time/timer.c (schedule_timeout()),
// kernel/sched/wait.c and kernel/sched/completion.c. The wait lists and
// task states are guarded by the scheduler's lock (kernel/sched.h), which
// stands for each wait queue head's spin lock.
#include <cerrno>
#include <climits>
#include <string>

#include "kernel/sched.h"
#include "sleep.h"
#include "internal.h"

extern "C" {
#include <linux/completion.h>
#include <linux/jiffies.h>
#include <linux/list.h>
#include <linux/preempt.h>
#include <linux/sched.h>
#include <linux/timer.h>
#include <linux/wait.h>
}

namespace {

using hk::detail::sleep_lock;
using hk::detail::TaskState;
using hk::detail::WaitMode;

TaskState* task_of(struct task_struct* p) { return reinterpret_cast<TaskState*>(p); }

// signal_pending_state(): what a pending signal does to a sleep in state.
bool stops(long state, const TaskState& t) {
  if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL))) return false;
  if (state & TASK_INTERRUPTIBLE) return t.signal || t.fatal;
  return t.fatal;
}

// try_to_wake_up(), with the lock held.
int wake_locked(TaskState* t, unsigned int mask) {
  if (!(t->state & mask)) return 0;
  t->state = TASK_RUNNING;
  hk::detail::wake_sleepers();
  return 1;
}

void check_schedule(const char* what) {
  if (hk::take_atomic_sleep_reported()) return;
  if (hk_in_atomic())
    hk::kernel_fault(std::string("BUG: scheduling while atomic: ") + what + " " +
                     hk::atomic_reason());
}

// __schedule() for the current task: unless it is running (woken since it
// set its state) or a signal ends its sleep, it sleeps until woken.
// deadline_ns lets virtual time pass meanwhile.
void sleep_current(std::unique_lock<std::mutex>& lk, uint64_t deadline_ns) {
  TaskState* t = hk::detail::current_task().get();
  std::function<bool()> awake = [t] {
    if (stops(t->state, *t)) t->state = TASK_RUNNING;
    return t->state == TASK_RUNNING;
  };
  if (awake()) return;
  hk::sched::sleep(lk, WaitMode::uninterruptible, awake, deadline_ns, true,
                   deadline_ns ? "schedule_timeout (a timed wait)" : "schedule (a wait)");
}

struct ProcessTimer {
  struct timer_list timer;
  TaskState* task;
};

// timer.c process_timeout()
void process_timeout(struct timer_list* t) {
  auto* pt = reinterpret_cast<ProcessTimer*>(t);
  std::lock_guard g(sleep_lock());
  wake_locked(pt->task, TASK_NORMAL);
}

thread_local bool in_wake = false;  // __wake_up() holds the lock

}  // namespace

extern "C" {

struct task_struct* hk_current(void) {
  return reinterpret_cast<struct task_struct*>(hk::detail::current_task().get());
}

void hk_set_current_state(long state) {
  std::lock_guard g(sleep_lock());
  hk::detail::current_task()->state = state;
}

int wake_up_process(struct task_struct* p) {
  std::lock_guard g(sleep_lock());
  return wake_locked(task_of(p), TASK_NORMAL);
}

int signal_pending(struct task_struct* p) {
  std::lock_guard g(sleep_lock());
  return task_of(p)->signal || task_of(p)->fatal;
}

int fatal_signal_pending(struct task_struct* p) {
  std::lock_guard g(sleep_lock());
  return task_of(p)->fatal;
}

int signal_pending_state(long state, struct task_struct* p) {
  std::lock_guard g(sleep_lock());
  return stops(state, *task_of(p));
}

void schedule(void) {
  check_schedule("schedule");
  std::unique_lock lk(sleep_lock());
  sleep_current(lk, 0);
}

// timer.c schedule_timeout(): sleeps at most timeout jiffies (a timer on
// the wheel wakes the task); returns the jiffies left, 0 when it ran out.
long schedule_timeout(long timeout) {
  check_schedule("schedule_timeout");
  if (timeout == MAX_SCHEDULE_TIMEOUT) {
    schedule();
    return timeout;
  }
  if (timeout < 0) {
    hk::kernel_fault(hk::format("schedule_timeout: wrong timeout value %lx", timeout));
    hk_set_current_state(TASK_RUNNING);
    return 0;
  }
  unsigned long expire = (unsigned long)timeout + jiffies;
  ProcessTimer pt;
  hk_timer_setup(&pt.timer, process_timeout, 0);
  {
    std::unique_lock lk(sleep_lock());
    pt.task = hk::detail::current_task().get();
    hk::timer_arm_locked(&pt.timer, expire);
    sleep_current(lk, hk::sched::jiffy_ns(pt.timer.hk_bucket));
  }
  del_timer_sync(&pt.timer);
  long left = (long)(expire - jiffies);
  return left < 0 ? 0 : left;
}

long schedule_timeout_interruptible(long timeout) {
  hk_set_current_state(TASK_INTERRUPTIBLE);
  return schedule_timeout(timeout);
}

long schedule_timeout_killable(long timeout) {
  hk_set_current_state(TASK_KILLABLE);
  return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout) {
  hk_set_current_state(TASK_UNINTERRUPTIBLE);
  return schedule_timeout(timeout);
}

void hk_init_waitqueue_head(struct wait_queue_head* wq_head, const char* name) {
  hk_spin_lock_init(&wq_head->lock, name);
  INIT_LIST_HEAD(&wq_head->head);
}

int waitqueue_active(struct wait_queue_head* wq_head) {
  std::lock_guard g(sleep_lock());
  return !list_empty(&wq_head->head);
}

void init_wait_entry(struct wait_queue_entry* wq_entry, int flags) {
  wq_entry->flags = flags;
  wq_entry->priv = hk_current();
  wq_entry->func = autoremove_wake_function;
  INIT_LIST_HEAD(&wq_entry->entry);
}

// A head init_waitqueue_head never saw (zeroed memory): 5.10 takes its
// spin lock ("spinlock bad magic" with spin lock debugging) and adds to
// or walks its list, whose NULL pointers oops. The test fails instead;
// the wait ends as if interrupted and a wake-up finds nobody.
static bool uninitialised(const struct wait_queue_head* wq_head, const char* what) {
  if (wq_head->head.next && wq_head->head.prev)
    return false;
  hk::kernel_fault(std::string(what) + " on a wait queue head that init_waitqueue_head never set up");
  return true;
}

// wait.c prepare_to_wait_event(): a pending signal that ends this state
// takes the entry off and gives -ERESTARTSYS; otherwise the entry is
// queued (exclusive ones at the tail) and the state set.
long prepare_to_wait_event(struct wait_queue_head* wq_head, struct wait_queue_entry* wq_entry,
                           int state) {
  if (uninitialised(wq_head, "prepare_to_wait_event"))
    return -ERESTARTSYS;
  std::lock_guard g(sleep_lock());
  TaskState* t = hk::detail::current_task().get();
  if (stops(state, *t)) {
    list_del_init(&wq_entry->entry);
    return -ERESTARTSYS;
  }
  if (list_empty(&wq_entry->entry)) {
    if (wq_entry->flags & WQ_FLAG_EXCLUSIVE)
      list_add_tail(&wq_entry->entry, &wq_head->head);
    else
      list_add(&wq_entry->entry, &wq_head->head);
  }
  t->state = state;
  return 0;
}

void finish_wait(struct wait_queue_head* wq_head, struct wait_queue_entry* wq_entry) {
  (void)wq_head;
  std::lock_guard g(sleep_lock());
  hk::detail::current_task()->state = TASK_RUNNING;
  if (!list_empty(&wq_entry->entry)) list_del_init(&wq_entry->entry);
}

int default_wake_function(struct wait_queue_entry* wq_entry, unsigned mode, int flags,
                          void* key) {
  (void)flags;
  (void)key;
  TaskState* t = task_of(static_cast<struct task_struct*>(wq_entry->priv));
  if (in_wake) return wake_locked(t, mode);
  std::lock_guard g(sleep_lock());
  return wake_locked(t, mode);
}

int autoremove_wake_function(struct wait_queue_entry* wq_entry, unsigned mode, int sync,
                             void* key) {
  int ret = default_wake_function(wq_entry, mode, sync, key);
  if (ret) list_del_init(&wq_entry->entry);
  return ret;
}

// wait.c __wake_up_common(): every non-exclusive waiter, and nr exclusive
// ones (all when nr is 0), in list order.
void __wake_up(struct wait_queue_head* wq_head, unsigned int mode, int nr, void* key) {
  if (uninitialised(wq_head, "__wake_up"))
    return;
  std::lock_guard g(sleep_lock());
  in_wake = true;
  struct list_head* pos = wq_head->head.next;
  while (pos != &wq_head->head) {
    struct list_head* next = pos->next;
    auto* curr = list_entry(pos, struct wait_queue_entry, entry);
    unsigned flags = curr->flags;
    int ret = curr->func(curr, mode, 0, key);
    if (ret < 0) break;
    if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr) break;
    pos = next;
  }
  in_wake = false;
}

}  // extern "C"

// Completions: completion.c do_wait_for_common() and friends.
namespace {

long wait_common(struct completion* x, long timeout, long state) {
  hk_might_sleep(__FILE__, __LINE__);
  struct wait_queue_entry wait;
  init_wait_entry(&wait, WQ_FLAG_EXCLUSIVE);
  wait.func = default_wake_function;
  std::unique_lock lk(sleep_lock());
  if (!x->done) {
    list_add_tail(&wait.entry, &x->wait.head);
    TaskState* t = hk::detail::current_task().get();
    do {
      if (stops(state, *t)) {
        timeout = -ERESTARTSYS;
        break;
      }
      t->state = state;
      lk.unlock();
      timeout = schedule_timeout(timeout);
      lk.lock();
    } while (!x->done && timeout);
    list_del_init(&wait.entry);
    if (!x->done) return timeout;
  }
  if (x->done != UINT_MAX) x->done--;
  return timeout ? timeout : 1;
}

}  // namespace

extern "C" {

void complete(struct completion* x) {
  {
    std::lock_guard g(sleep_lock());
    if (x->done != UINT_MAX) x->done++;
  }
  __wake_up(&x->wait, TASK_NORMAL, 1, nullptr);
}

void complete_all(struct completion* x) {
  {
    std::lock_guard g(sleep_lock());
    x->done = UINT_MAX;
  }
  __wake_up(&x->wait, TASK_NORMAL, 0, nullptr);
}

void wait_for_completion(struct completion* x) {
  wait_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

unsigned long wait_for_completion_timeout(struct completion* x, unsigned long timeout) {
  return (unsigned long)wait_common(x, (long)timeout, TASK_UNINTERRUPTIBLE);
}

int wait_for_completion_interruptible(struct completion* x) {
  long t = wait_common(x, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
  return t == -ERESTARTSYS ? (int)t : 0;
}

long wait_for_completion_interruptible_timeout(struct completion* x, unsigned long timeout) {
  return wait_common(x, (long)timeout, TASK_INTERRUPTIBLE);
}

int wait_for_completion_killable(struct completion* x) {
  long t = wait_common(x, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
  return t == -ERESTARTSYS ? (int)t : 0;
}

long wait_for_completion_killable_timeout(struct completion* x, unsigned long timeout) {
  return wait_common(x, (long)timeout, TASK_KILLABLE);
}

bool try_wait_for_completion(struct completion* x) {
  std::lock_guard g(sleep_lock());
  if (!x->done) return false;
  if (x->done != UINT_MAX) x->done--;
  return true;
}

bool completion_done(struct completion* x) {
  std::lock_guard g(sleep_lock());
  return x->done != 0;
}

}  // extern "C"
