// Reader/writer semaphores: a FIFO of waiters per semaphore, served the way
// the kernel's rwsem serves them: a new arrival queues behind any waiter; a
// writer at the head waits for every reader to leave; when a reader is at
// the head and no writer holds the lock, every queued reader goes in at
// once (up to 256), also those behind queued writers, which keep their
// places.
#include <deque>
#include <map>

// sleep.h brings in the C++ library, which must come before any kernel
// header (their macros, such as __init, clash with it).
#include "sleep.h"

#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/rwsem.h>
}

namespace {

using hk::detail::WaitMode;

struct Waiter {
  bool write;
  bool granted = false;
};

std::map<rw_semaphore*, std::deque<Waiter*>>& queues() {
  static std::map<rw_semaphore*, std::deque<Waiter*>> q;
  return q;
}

// With the sleep lock held: hand the semaphore to whoever may have it now.
void grant(rw_semaphore* sem) {
  auto it = queues().find(sem);
  if (it == queues().end()) return;
  auto& q = it->second;
  if (!q.empty() && !sem->writer) {
    if (q.front()->write) {
      if (sem->readers == 0) {
        sem->writer = 1;
        q.front()->granted = true;
        q.pop_front();
      }
    } else {
      constexpr int kMaxReaderWakeups = 256;
      int woken = 0;
      for (auto w = q.begin(); w != q.end() && woken < kMaxReaderWakeups;) {
        if ((*w)->write) {
          ++w;
          continue;
        }
        sem->readers++;
        (*w)->granted = true;
        w = q.erase(w);
        woken++;
      }
    }
  }
  if (q.empty()) queues().erase(it);
  hk::detail::wake_sleepers();
}

bool queued(rw_semaphore* sem) {
  auto it = queues().find(sem);
  return it != queues().end() && !it->second.empty();
}

bool can_take(rw_semaphore* sem, bool write) {
  if (queued(sem) || sem->writer) return false;
  return !write || sem->readers == 0;
}

void take(rw_semaphore* sem, bool write) {
  if (write)
    sem->writer = 1;
  else
    sem->readers++;
}

int down(rw_semaphore* sem, bool write, WaitMode mode) {
  hk::check_may_sleep(write ? "down_write" : "down_read");
  std::unique_lock lk(hk::detail::sleep_lock());
  if (can_take(sem, write)) {
    take(sem, write);
    return 0;
  }
  Waiter w{write};
  queues()[sem].push_back(&w);
  int ret = hk::detail::sleep_until(lk, mode, [&] { return w.granted; },
                                              write ? "down_write" : "down_read");
  if (ret && !w.granted) {
    auto& q = queues()[sem];
    std::erase(q, &w);
    // Those queued behind this waiter may go now.
    grant(sem);
    return ret;
  }
  return 0;
}

int trydown(rw_semaphore* sem, bool write) {
  std::lock_guard lk(hk::detail::sleep_lock());
  if (!can_take(sem, write)) return 0;
  take(sem, write);
  return 1;
}

}  // namespace

extern "C" {

void __init_rwsem(struct rw_semaphore* sem, const char* name) {
  std::lock_guard lk(hk::detail::sleep_lock());
  queues().erase(sem);
  sem->readers = 0;
  sem->writer = 0;
  sem->name = name;
}

void down_read(struct rw_semaphore* sem) {
  down(sem, false, WaitMode::uninterruptible);
}

int down_read_killable(struct rw_semaphore* sem) {
  return down(sem, false, WaitMode::killable);
}

int down_read_trylock(struct rw_semaphore* sem) {
  return trydown(sem, false);
}

void up_read(struct rw_semaphore* sem) {
  std::lock_guard lk(hk::detail::sleep_lock());
  if (sem->readers <= 0 || sem->writer) {
    hk::kernel_fault(std::string("up_read of ") + sem->name + " not held for reading");
    return;
  }
  sem->readers--;
  grant(sem);
}

void down_write(struct rw_semaphore* sem) {
  down(sem, true, WaitMode::uninterruptible);
}

int down_write_killable(struct rw_semaphore* sem) {
  return down(sem, true, WaitMode::killable);
}

int down_write_trylock(struct rw_semaphore* sem) {
  return trydown(sem, true);
}

void up_write(struct rw_semaphore* sem) {
  std::lock_guard lk(hk::detail::sleep_lock());
  if (!sem->writer) {
    hk::kernel_fault(std::string("up_write of ") + sem->name + " not held for writing");
    return;
  }
  sem->writer = 0;
  grant(sem);
}

int rwsem_is_locked(struct rw_semaphore* sem) {
  std::lock_guard lk(hk::detail::sleep_lock());
  return sem->readers || sem->writer;
}

}  // extern "C"
