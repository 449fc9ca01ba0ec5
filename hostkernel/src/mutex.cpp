// Kernel mutexes: real locks with the kernel's ownership rules.
#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/mutex.h>
}

namespace {

std::mutex state_mutex;
std::condition_variable released;

unsigned long self() {
  // Never 0: 0 marks a free lock.
  return static_cast<unsigned long>(pthread_self()) | 1ul;
}

}  // namespace

extern "C" {

void __mutex_init(struct mutex* lock, const char* name) {
  lock->owner = 0;
  lock->name = name;
}

void mutex_destroy(struct mutex* lock) {
  if (__atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE))
    hk::kernel_fault(std::string("mutex_destroy of locked mutex ") +
                     (lock->name ? lock->name : "?"));
}

void mutex_lock(struct mutex* lock) {
  hk::check_may_sleep("mutex_lock");
  unsigned long me = self();
  std::unique_lock<std::mutex> g(state_mutex);
  if (lock->owner == me) {
    hk::kernel_fault(std::string("recursive locking of mutex ") + (lock->name ? lock->name : "?"));
    return;
  }
  released.wait(g, [&] { return lock->owner == 0; });
  __atomic_store_n(&lock->owner, me, __ATOMIC_RELEASE);
}

int mutex_lock_interruptible(struct mutex* lock) {
  mutex_lock(lock);
  return 0;
}

int mutex_lock_killable(struct mutex* lock) {
  mutex_lock(lock);
  return 0;
}

int mutex_trylock(struct mutex* lock) {
  std::lock_guard<std::mutex> g(state_mutex);
  if (lock->owner)
    return 0;
  __atomic_store_n(&lock->owner, self(), __ATOMIC_RELEASE);
  return 1;
}

void mutex_unlock(struct mutex* lock) {
  {
    std::lock_guard<std::mutex> g(state_mutex);
    if (lock->owner != self()) {
      hk::kernel_fault(std::string("mutex_unlock of ") + (lock->name ? lock->name : "?") +
                       (lock->owner ? " by a thread that does not own it" : " that is not locked"));
      return;
    }
    __atomic_store_n(&lock->owner, 0ul, __ATOMIC_RELEASE);
  }
  released.notify_all();
}

bool mutex_is_locked(struct mutex* lock) {
  return __atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) != 0;
}

bool hk_mutex_held(struct mutex* lock) {
  return __atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) == self();
}

}  // extern "C"
