/*
 * Spin locks and the local interrupt state. Each lock is a real lock
 * between threads; holding one is atomic context, so a sleeping call under
 * it fails the test, and so do recursion and unlocking a lock that is not
 * held (5.10's kernel/locking/spinlock_debug.c spin_bug() cases). Each lock
 * remembers the contexts it was taken in: taken in a hard interrupt handler
 * and elsewhere with interrupts enabled (or in a timer and elsewhere with
 * bottom halves enabled) is the inconsistent use lockdep reports
 * (kernel/locking/lockdep.c mark_lock_irq()), and fails the test too.
 */
#ifndef _HK_LINUX_SPINLOCK_H
#define _HK_LINUX_SPINLOCK_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/preempt.h>

typedef struct spinlock {
	int locked;		/* 1 while held */
	unsigned long owner;	/* the holding thread, 0 when free */
	const char *name;
	unsigned int usage;	/* contexts seen, for the lockdep-like check */
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(lockname) \
	{ .locked = 0, .owner = 0, .name = #lockname, .usage = 0 }
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

HK_EXTERN_C_BEGIN
void hk_spin_lock_init(spinlock_t *lock, const char *name);
/* The lock forms take the call site, for the messages of misuse. */
void hk_spin_lock(spinlock_t *lock, const char *file, int line);
void hk_spin_lock_irq(spinlock_t *lock, const char *file, int line);
void hk_spin_lock_bh(spinlock_t *lock, const char *file, int line);
unsigned long hk_spin_lock_irqsave(spinlock_t *lock, const char *file,
				   int line);
int hk_spin_trylock(spinlock_t *lock, const char *file, int line);
void spin_unlock(spinlock_t *lock);
void spin_unlock_irq(spinlock_t *lock);
void spin_unlock_bh(spinlock_t *lock);
void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
int spin_is_locked(spinlock_t *lock);
/* The calling thread holds the lock. */
bool hk_spin_held(spinlock_t *lock);

unsigned long hk_local_irq_save(void);
void local_irq_restore(unsigned long flags);
void local_irq_disable(void);
void local_irq_enable(void);
bool irqs_disabled(void);
void local_bh_disable(void);
void local_bh_enable(void);
HK_EXTERN_C_END

#define spin_lock_init(lock) hk_spin_lock_init((lock), #lock)
#define spin_lock(lock) hk_spin_lock((lock), __FILE__, __LINE__)
#define spin_lock_irq(lock) hk_spin_lock_irq((lock), __FILE__, __LINE__)
#define spin_lock_bh(lock) hk_spin_lock_bh((lock), __FILE__, __LINE__)
#define spin_trylock(lock) hk_spin_trylock((lock), __FILE__, __LINE__)
#define spin_lock_irqsave(lock, flags) \
	do { (flags) = hk_spin_lock_irqsave((lock), __FILE__, __LINE__); } while (0)
#define local_irq_save(flags) do { (flags) = hk_local_irq_save(); } while (0)
#define assert_spin_locked(lock) WARN_ON(!hk_spin_held(lock))

#endif
