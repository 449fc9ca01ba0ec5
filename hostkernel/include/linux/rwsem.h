/*
 * Reader/writer semaphores that really block, with the kernel's queueing:
 * a new reader queues behind a waiting writer (down_read_trylock fails while
 * one waits), so readers cannot starve a writer; writers are served in
 * arrival order, and when a reader reaches the head of the queue every
 * queued reader goes in. down_write_killable ends with -EINTR on a fatal signal
 * (hk::Task::kill).
 */
#ifndef _HK_LINUX_RWSEM_H
#define _HK_LINUX_RWSEM_H

#include <linux/compiler.h>
#include <linux/types.h>

struct rw_semaphore {
	/* Guarded by the layer's sleep lock; the wait queue lives beside it. */
	int readers;
	int writer;
	const char *name;
};

#define __RWSEM_INITIALIZER(lockname) \
	{ .readers = 0, .writer = 0, .name = #lockname }
#define DECLARE_RWSEM(lockname) \
	struct rw_semaphore lockname = __RWSEM_INITIALIZER(lockname)

HK_EXTERN_C_BEGIN
void __init_rwsem(struct rw_semaphore *sem, const char *name);
void down_read(struct rw_semaphore *sem);
int __must_check down_read_killable(struct rw_semaphore *sem);
int down_read_trylock(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
int __must_check down_write_killable(struct rw_semaphore *sem);
int down_write_trylock(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
int rwsem_is_locked(struct rw_semaphore *sem);
HK_EXTERN_C_END

#define init_rwsem(sem) __init_rwsem((sem), #sem)

#endif
