/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Shared access to the programmable logic, and callbacks around its
 * re-initialization. Provided by the fabgate module.
 */
#ifndef FABGATE_H
#define FABGATE_H

/* Take shared access, sleeping while a re-initializer holds the logic. */
void acquire_fpga_access(void);
/* Take shared access only if that is possible at once: 1 taken, 0 not. */
int request_fpga_access(void);
/* Give back shared access taken by one of the two above. */
void release_fpga_access(void);

/*
 * pre_reinit runs when a re-initializer starts to open /dev/fabgate,
 * post_reinit when it has closed it (or its open failed while waiting).
 * Either may be NULL. Neither may register or unregister callbacks.
 */
void register_fpga_reinit_callback(void (*pre_reinit)(void *data),
				   void (*post_reinit)(void *data),
				   void *data);
void unregister_fpga_reinit_callback(void (*pre_reinit)(void *data),
				     void (*post_reinit)(void *data),
				     void *data);

#endif /* FABGATE_H */
