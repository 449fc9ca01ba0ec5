/*
 * Sleeping locks with the kernel's rules: the owner unlocks, a mutex is not
 * taken recursively, and it is not taken in atomic context. Violations fail
 * the test.
 */
#ifndef _HK_LINUX_MUTEX_H
#define _HK_LINUX_MUTEX_H

#include <linux/compiler.h>
#include <linux/types.h>

struct mutex {
	/* Owning thread while locked, 0 when free. */
	unsigned long owner;
	const char *name;
};

#define __MUTEX_INITIALIZER(lockname) { .owner = 0, .name = #lockname }
#define DEFINE_MUTEX(mutexname) \
	struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

HK_EXTERN_C_BEGIN
void __mutex_init(struct mutex *lock, const char *name);
void mutex_destroy(struct mutex *lock);
void mutex_lock(struct mutex *lock);
int __must_check mutex_lock_interruptible(struct mutex *lock);
int __must_check mutex_lock_killable(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);
/* The calling thread holds the lock. */
bool hk_mutex_held(struct mutex *lock);
HK_EXTERN_C_END

#define mutex_init(mutex) __mutex_init((mutex), #mutex)
#define mutex_lock_nested(lock, subclass) mutex_lock(lock)
#define lockdep_assert_held(l) WARN_ON(!hk_mutex_held(l))

#endif
