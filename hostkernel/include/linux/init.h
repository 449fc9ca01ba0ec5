#ifndef _HK_LINUX_INIT_H
#define _HK_LINUX_INIT_H

#include <linux/compiler.h>

/* Section placement does not matter on the host. */
#define __init
#define __exit
#define __initdata
#define __initconst
#define __exitdata
#define __ref
#define __refdata

typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);

#endif
