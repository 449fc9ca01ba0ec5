/* printk and its levels; everything goes to the captured kernel log. */
#ifndef _HK_LINUX_PRINTK_H
#define _HK_LINUX_PRINTK_H

#include <stdarg.h>
#include <linux/compiler.h>
#include <linux/ratelimit_types.h>

/* A level is a prefix inside the format string, joined by literal concatenation: KERN_ERR "x" is
   the byte 1, then "3", then "x". No comma may stand between level and format, or the level would
   become the whole format. */
#define KERN_SOH "\001"
/* Character form of the same byte, for comparing against one byte of a message. */
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
/* A letter in place of the digit marks a continuation of the previous message. pr_cont leaves out
   pr_fmt, so a module's prefix is not repeated in the middle of a line. */
#define KERN_CONT KERN_SOH "c"

/* The same numbers as the digits in the KERN_ strings, as integers: LOGLEVEL_ERR is 3 and KERN_ERR
   carries "3". A lower number is more severe. */
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

HK_EXTERN_C_BEGIN
int printk(const char *fmt, ...) __printf(1, 2) __cold;
/* The 0 tells the compiler to check the format string alone, since the arguments are hidden in the
   va_list. */
int vprintk(const char *fmt, va_list args) __printf(1, 0);
/* Debug messages are kept only when a test asks for them. */
int hk_printk_debug(const char *fmt, ...) __printf(1, 2);
HK_EXTERN_C_END

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

/* Type-checks the arguments of a message that is not printed. */
#define no_printk(fmt, ...) ({ \
	if (0) \
		printk(fmt, ##__VA_ARGS__); \
	0; })

#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warning pr_warn
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) hk_printk_debug(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_devel(fmt, ...) no_printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)

/* One ratelimit state per call site: 10 messages per 5 seconds. */
#define printk_ratelimited(fmt, ...) ({ \
	static DEFINE_RATELIMIT_STATE(_rs, DEFAULT_RATELIMIT_INTERVAL, \
				      DEFAULT_RATELIMIT_BURST); \
	if (__ratelimit(&_rs)) \
		printk(fmt, ##__VA_ARGS__); \
})
#define pr_err_ratelimited(fmt, ...) \
	printk_ratelimited(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_ratelimited(fmt, ...) \
	printk_ratelimited(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_ratelimited(fmt, ...) \
	printk_ratelimited(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

#endif
