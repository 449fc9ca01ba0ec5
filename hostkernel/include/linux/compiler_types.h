#ifndef _HK_LINUX_COMPILER_TYPES_H
#define _HK_LINUX_COMPILER_TYPES_H
#include <linux/compiler.h>
#endif
