// Mutexes that really block, on the layer's common sleep: the owner
// unlocks, nobody takes one twice, and the interruptible and killable forms
// end with -EINTR on a signal the test sends (hk::Task).
#include <atomic>
#include <mutex>

#include "sleep.h"

#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/mutex.h>

namespace {

using hk::detail::WaitMode;

// Implements the kernel mutex calls on one shared sleep lock, which guards each mutex's owner
// field. An owner is a per-thread number counted from 1, so 0 can mean free. Lockers wait until
// the owner is 0 and then write their own number; unlocking clears it and wakes the sleepers.
unsigned long self() {
  static std::atomic<unsigned long> next{1};
  thread_local unsigned long id = next++;
  return id;
}

int lock(struct mutex* m, WaitMode mode) {
  hk_might_sleep(__FILE__, __LINE__);
  const unsigned long me = self();
  std::unique_lock lk(hk::detail::sleep_lock());
  if (WARN(m->owner == me, "mutex %s taken twice by one thread", m->name))
    return -EDEADLK;
  if (m->owner == 0) {
    m->owner = me;
    return 0;
  }
  // The owner is tested and then set under the same lk, so two woken threads cannot both take the
  // mutex. An interrupted wait returns its error with the owner untouched.
  int ret = hk::detail::sleep_until(lk, mode, [m] { return m->owner == 0; });
  if (ret)
    return ret;
  m->owner = me;
  return 0;
}

}  // namespace

extern "C" {

void __mutex_init(struct mutex* m, const char* name) {
  std::lock_guard lk(hk::detail::sleep_lock());
  m->owner = 0;
  m->name = name;
}

void mutex_destroy(struct mutex* m) {
  std::lock_guard lk(hk::detail::sleep_lock());
  WARN(m->owner != 0, "mutex %s destroyed while locked", m->name);
}

void mutex_lock(struct mutex* m) {
  lock(m, WaitMode::uninterruptible);
}

int mutex_lock_interruptible(struct mutex* m) {
  return lock(m, WaitMode::interruptible);
}

int mutex_lock_killable(struct mutex* m) {
  return lock(m, WaitMode::killable);
}

int mutex_trylock(struct mutex* m) {
  std::lock_guard lk(hk::detail::sleep_lock());
  if (m->owner != 0)
    return 0;
  m->owner = self();
  return 1;
}

void mutex_unlock(struct mutex* m) {
  std::lock_guard lk(hk::detail::sleep_lock());
  if (WARN(m->owner != self(), "mutex %s unlocked by a thread that does not hold it", m->name))
    return;
  // The owner must be cleared before the wake-up, because sleepers test it to decide whether to go
  // on.
  m->owner = 0;
  hk::detail::wake_sleepers();
}

bool mutex_is_locked(struct mutex* m) {
  std::lock_guard lk(hk::detail::sleep_lock());
  return m->owner != 0;
}

bool hk_mutex_held(struct mutex* m) {
  std::lock_guard lk(hk::detail::sleep_lock());
  return m->owner == self();
}

}  // extern "C"
