// Kernel mutexes: real locks with the kernel's ownership rules, sleeping on
// the layer's common sleep (sleep.h), so a test can wait for a thread to be
// asleep on one and end an interruptible or killable wait with a signal
// (hk::Task).
#include <mutex>
#include <pthread.h>
#include <string>

#include "sleep.h"

#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/mutex.h>
}

namespace {

using hk::detail::WaitMode;

unsigned long self() {
  // Never 0: 0 marks a free lock.
  return static_cast<unsigned long>(pthread_self()) | 1ul;
}

std::string name_of(const struct mutex* lock) {
  return lock->name ? lock->name : "?";
}

int lock_mutex(struct mutex* lock, WaitMode mode, const char* what) {
  hk::check_may_sleep(what);
  unsigned long me = self();
  std::unique_lock g(hk::detail::sleep_lock());
  if (lock->owner == me) {
    hk::kernel_fault("recursive locking of mutex " + name_of(lock));
    return -EDEADLK;
  }
  if (lock->owner) {
    int ret = hk::detail::sleep_until(g, mode, [&] { return lock->owner == 0; },
                                              std::string(what) + " of " + name_of(lock));
    if (ret)
      return ret;
  }
  __atomic_store_n(&lock->owner, me, __ATOMIC_RELEASE);
  return 0;
}

}  // namespace

extern "C" {

void __mutex_init(struct mutex* lock, const char* name) {
  lock->owner = 0;
  lock->name = name;
}

void mutex_destroy(struct mutex* lock) {
  if (__atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE))
    hk::kernel_fault("mutex_destroy of locked mutex " + name_of(lock));
}

void mutex_lock(struct mutex* lock) {
  lock_mutex(lock, WaitMode::uninterruptible, "mutex_lock");
}

int mutex_lock_interruptible(struct mutex* lock) {
  return lock_mutex(lock, WaitMode::interruptible, "mutex_lock_interruptible");
}

int mutex_lock_killable(struct mutex* lock) {
  return lock_mutex(lock, WaitMode::killable, "mutex_lock_killable");
}

int mutex_trylock(struct mutex* lock) {
  std::lock_guard g(hk::detail::sleep_lock());
  if (lock->owner)
    return 0;
  __atomic_store_n(&lock->owner, self(), __ATOMIC_RELEASE);
  return 1;
}

void mutex_unlock(struct mutex* lock) {
  std::lock_guard g(hk::detail::sleep_lock());
  if (lock->owner != self()) {
    hk::kernel_fault("mutex_unlock of " + name_of(lock) +
                     (lock->owner ? " by a thread that does not own it" : " that is not locked"));
    return;
  }
  __atomic_store_n(&lock->owner, 0ul, __ATOMIC_RELEASE);
  hk::detail::wake_sleepers();
}

bool mutex_is_locked(struct mutex* lock) {
  return __atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) != 0;
}

bool hk_mutex_held(struct mutex* lock) {
  return __atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) == self();
}

}  // extern "C"
