/* Warnings and bugs: on the host they are recorded and fail the test. */
#ifndef _HK_LINUX_BUG_H
#define _HK_LINUX_BUG_H

#include <linux/compiler.h>

HK_EXTERN_C_BEGIN
void hk_warn(const char *file, int line, const char *cond);
/* The compiler may discard whatever follows a call to this, so BUG() can end a non-void function
   without a return statement. An implementation must leave by some other way than returning, since
   returning would be undefined behaviour. */
__noreturn void hk_bug(const char *file, int line);
HK_EXTERN_C_END

#define WARN_ON(condition) ({ \
	int __ret_warn_on = !!(condition); \
	if (unlikely(__ret_warn_on)) \
		hk_warn(__FILE__, __LINE__, #condition); \
	unlikely(__ret_warn_on); \
})

#define WARN_ON_ONCE(condition) WARN_ON(condition)
#define WARN(condition, format...) WARN_ON(condition)
#define WARN_ONCE(condition, format...) WARN_ON(condition)
#define BUG() hk_bug(__FILE__, __LINE__)
#define BUG_ON(condition) do { if (unlikely(condition)) BUG(); } while (0)

#endif
