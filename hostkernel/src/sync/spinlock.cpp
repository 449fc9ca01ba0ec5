// Spin locks and the local interrupt and bottom-half state. The misuse
// checks are 5.10's kernel/locking/spinlock_debug.c (spin_bug(): recursion,
// already unlocked, wrong owner) and the irq-safety rule of
// kernel/locking/lockdep.c (mark_lock_irq(): a lock used in a hard
// interrupt and elsewhere with interrupts enabled, or in a softirq and
// elsewhere with bottom halves enabled, is inconsistent).
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include <mutex>

#include "kernel/sched.h"
#include "internal.h"

extern "C" {
#include <linux/preempt.h>
#include <linux/spinlock.h>
}

namespace {

// Bits collected in a lock's usage from all threads until hk_spin_lock_init() clears them. An
// acquisition with interrupts and bottom halves enabled adds 2 and 8; a later one in a hard
// interrupt adds 1, and 1 with 2 is the reported conflict.
enum : unsigned {
  kUsedInHardirq = 1,
  kEnabledHardirq = 2,
  kUsedInSoftirq = 4,
  kEnabledSoftirq = 8,
  kReported = 16,
};

struct Held {
  spinlock_t* lock;
  std::string site;
  bool borrowed = false;  // reported as a lockup, never really taken
};

// One entry per acquisition, in order, so a recursively taken lock appears twice.
thread_local std::vector<Held> held;
// A plain flag that does not nest, unlike bh_off, which counts.
thread_local bool irqs_off = false;
thread_local int bh_off = 0;

// Threads interrupted at a preemption point, waiting for a hard
// interrupt's return (their locks stay held meanwhile).
std::mutex preempted_mutex;
std::vector<unsigned long> preempted_threads;

}  // namespace

namespace {

// The low bit is forced on because owner 0 means nobody holds the lock.
unsigned long self() { return static_cast<unsigned long>(pthread_self()) | 1ul; }

std::string name_of(const spinlock_t* l) { return l->name ? l->name : "?"; }

bool hardirqs_enabled() { return !irqs_off && !hk_in_hardirq(); }

// Usage as lockdep marks it at acquisition.
void mark_usage(spinlock_t* lock) {
  unsigned u = 0;
  if (hk_in_hardirq()) u |= kUsedInHardirq;
  else if (!irqs_off) u |= kEnabledHardirq;
  // Bottom halves count as enabled only when hard interrupts are enabled too, since disabling
  // those also keeps softirqs out.
  if (hk_in_softirq()) u |= kUsedInSoftirq;
  else if (hardirqs_enabled() && bh_off == 0) u |= kEnabledSoftirq;
  // The result holds this acquisition's bits and all earlier ones, so the conflict shows whichever
  // side comes second.
  unsigned all = __atomic_or_fetch(&lock->usage, u, __ATOMIC_SEQ_CST);
  // One report per lock; kReported silences later acquisitions.
  if (all & kReported) return;
  const char* what = nullptr;
  if ((all & kUsedInHardirq) && (all & kEnabledHardirq))
    what = "{IN-HARDIRQ-W} -> {HARDIRQ-ON-W}";
  else if ((all & kUsedInSoftirq) && (all & kEnabledSoftirq))
    what = "{IN-SOFTIRQ-W} -> {SOFTIRQ-ON-W}";
  if (!what) return;
  __atomic_or_fetch(&lock->usage, kReported, __ATOMIC_SEQ_CST);
  hk::kernel_fault("WARNING: inconsistent lock state: " + std::string(what) + " usage of " +
                   name_of(lock) + (u & (kUsedInHardirq | kUsedInSoftirq)
                                        ? " (now in interrupt context)"
                                        : " (now with interrupts enabled)"));
}

void irq_off() {
  // Only the change from on to off enters atomic context. Two disables followed by one enable
  // therefore still balance, as irq_on() exits once.
  if (irqs_off) return;
  irqs_off = true;
  hk_atomic_enter();
}

unsigned long self();

bool is_preempted(unsigned long owner) {
  std::lock_guard g(preempted_mutex);
  for (unsigned long t : preempted_threads)
    if (t == owner) return true;
  return false;
}

// Interrupts enabled again: a due hard interrupt is taken here (5.10's
// local_irq_enable() and the unlock forms that restore interrupts).
void preemption_point() {
  if (irqs_off || hk_in_hardirq()) return;
  {
    // Listed before the interrupt can run, so that take() in a hard interrupt recognises this
    // thread as the interrupted owner. The scope drops the mutex first, because is_preempted()
    // needs it meanwhile.
    std::lock_guard g(preempted_mutex);
    preempted_threads.push_back(self());
  }
  hk::sched::preempt_point();
  std::lock_guard g(preempted_mutex);
  for (auto it = preempted_threads.begin(); it != preempted_threads.end(); ++it) {
    if (*it == self()) {
      preempted_threads.erase(it);
      break;
    }
  }
}

void irq_on() {
  if (!irqs_off) return;
  // The flag must be cleared before preemption_point(), which returns at once while it is set.
  irqs_off = false;
  hk_atomic_exit();
  preemption_point();
}

bool try_take(spinlock_t* lock) {
  int expected = 0;
  // Acquire ordering pairs with the release store of locked in release(), making the previous
  // holder's writes visible.
  return __atomic_compare_exchange_n(&lock->locked, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}

void take(spinlock_t* lock, const char* file, int line) {
  hk_atomic_enter();
  mark_usage(lock);
  std::string site = hk::format("%s:%d", file, line);
  // Only this thread stores its own id as owner, so a match means recursion. Spinning would never
  // end; the second entry in held lets the first release() leave the lock taken.
  if (__atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) == self()) {
    hk::kernel_fault("BUG: spinlock recursion on " + name_of(lock) + " at " + site);
    held.push_back({lock, site});
    return;
  }
  for (unsigned spins = 1; !try_take(lock); spins++) {
    // A hard interrupt spinning on a lock that the context it interrupted
    // holds never gets it: on the board the processor hangs here.
    if (spins % 1024 == 0 && hk_in_hardirq() &&
        is_preempted(__atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE))) {
      hk::kernel_fault("BUG: spinlock lockup: " + name_of(lock) + " taken at " + site +
                       " in a hard interrupt is held by the context it interrupted (a lock "
                       "shared with the handler taken without disabling interrupts)");
      // The lock still belongs to the interrupted thread, so locked and owner stay untouched; the
      // borrowed entry tells release() to drop only the bookkeeping.
      held.push_back({lock, site, true});
      return;
    }
    std::this_thread::yield();
  }
  __atomic_store_n(&lock->owner, self(), __ATOMIC_RELEASE);
  held.push_back({lock, site});
}

void release(spinlock_t* lock) {
  // Borrowed entries go first, as the owner check below would report them as a wrong owner.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->lock == lock && it->borrowed) {
      // Converts the reverse iterator to a forward one on the same element, as erase() requires.
      held.erase(std::next(it).base());
      hk_atomic_exit();
      return;
    }
  }
  if (!__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE)) {
    hk::kernel_fault("BUG: spinlock already unlocked: " + name_of(lock));
    return;
  }
  if (__atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) != self()) {
    hk::kernel_fault("BUG: spinlock wrong owner: " + name_of(lock));
    return;
  }
  // Recursion pushed the lock twice; the outer holding stays.
  int mine = 0;
  // Counted before the entry is erased: 2 means an outer holding remains and the lock stays taken,
  // 1 means it is freed.
  for (auto& h : held)
    if (h.lock == lock) mine++;
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->lock == lock) {
      held.erase(std::next(it).base());
      break;
    }
  }
  if (mine <= 1) {
    // The owner is cleared before locked. In the other order, a new holder could store its id in
    // between and have it wiped.
    __atomic_store_n(&lock->owner, 0ul, __ATOMIC_RELEASE);
    __atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
  }
  hk_atomic_exit();
}

}  // namespace

namespace hk {

// The leading :: picks the file-local function; without it this would call itself.
void preemption_point() { ::preemption_point(); }

// Describes why the calling thread is atomic, naming held locks first, then interrupts, then
// bottom halves. Empty when none applies.
std::string spin_atomic_reason() {
  std::string r;
  for (auto& h : held) r += (r.empty() ? "under spin lock " : ", ") + name_of(h.lock) + " taken at " + h.site;
  if (r.empty() && irqs_off) r = "with interrupts disabled";
  if (r.empty() && bh_off) r = "with bottom halves disabled";
  return r;
}

}  // namespace hk

extern "C" {

void hk_spin_lock_init(spinlock_t* lock, const char* name) {
  lock->locked = 0;
  lock->owner = 0;
  lock->name = name;
  lock->usage = 0;
}

void hk_spin_lock(spinlock_t* lock, const char* file, int line) { take(lock, file, line); }

void spin_unlock(spinlock_t* lock) { release(lock); }

void hk_spin_lock_irq(spinlock_t* lock, const char* file, int line) {
  // Interrupts go off before the lock is taken, so mark_usage() does not record it as taken with
  // interrupts enabled.
  irq_off();
  take(lock, file, line);
}

void spin_unlock_irq(spinlock_t* lock) {
  // The lock is released first, because irq_on() may run a due interrupt whose handler wants it.
  release(lock);
  irq_on();
}

void hk_spin_lock_bh(spinlock_t* lock, const char* file, int line) {
  local_bh_disable();
  take(lock, file, line);
}

void spin_unlock_bh(spinlock_t* lock) {
  // Undoes hk_spin_lock_bh() in reverse order, so bottom halves stay disabled until the lock is
  // free.
  release(lock);
  local_bh_enable();
}

unsigned long hk_spin_lock_irqsave(spinlock_t* lock, const char* file, int line) {
  // Remembers whether interrupts were already off. With nested pairs the outer gets 0 and the
  // inner 1, so only the outer restore enables them.
  unsigned long flags = irqs_off ? 1 : 0;
  irq_off();
  take(lock, file, line);
  return flags;
}

void spin_unlock_irqrestore(spinlock_t* lock, unsigned long flags) {
  release(lock);
  if (!flags) irq_on();
}

int hk_spin_trylock(spinlock_t* lock, const char* file, int line) {
  // A lock this thread already owns is a plain failure here, not a reported recursion.
  if (__atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) == self()) return 0;
  if (!try_take(lock)) return 0;
  // Atomic context and usage are recorded only after success, so a failed attempt leaves nothing
  // to undo.
  hk_atomic_enter();
  mark_usage(lock);
  __atomic_store_n(&lock->owner, self(), __ATOMIC_RELEASE);
  held.push_back({lock, hk::format("%s:%d", file, line)});
  return 1;
}

int spin_is_locked(spinlock_t* lock) { return __atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE); }

bool hk_spin_held(spinlock_t* lock) {
  // False for a borrowed lock, whose owner is still the interrupted thread.
  return __atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) == self();
}

unsigned long hk_local_irq_save(void) {
  unsigned long flags = irqs_off ? 1 : 0;
  irq_off();
  return flags;
}

void local_irq_restore(unsigned long flags) {
  if (!flags) irq_on();
}

void local_irq_disable(void) { irq_off(); }

void local_irq_enable(void) { irq_on(); }

// Also true inside a hard interrupt, whereas hk_local_irqs_off() reports the thread's own flag
// alone.
bool irqs_disabled(void) { return irqs_off || hk_in_hardirq(); }

bool hk_bh_disabled(void) { return bh_off > 0; }

bool hk_local_irqs_off(void) { return irqs_off; }

void local_bh_disable(void) {
  // Calls nest, and each one enters atomic context once, to be matched by one local_bh_enable().
  bh_off++;
  hk_atomic_enter();
}

void local_bh_enable(void) {
  // An unmatched enable is reported and changes neither count, so bh_off does not go negative.
  if (bh_off == 0) {
    hk::kernel_fault("local_bh_enable without local_bh_disable");
    return;
  }
  bh_off--;
  hk_atomic_exit();
}

}  // extern "C"
