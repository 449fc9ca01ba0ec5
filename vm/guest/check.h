/* A tiny result reporter shared by the guest programs. */
#ifndef VMCHECK_CHECK_H
#define VMCHECK_CHECK_H

#include <stdio.h>

/* Tallies checks and prints each one as an ok or not ok line, then turns the tallies into an exit
   status. Both counters are static, so each including source file has its own pair. */
static int checks_passed, checks_failed;

/* A failure is only counted, so later checks still run. The condition is evaluated before the
   message arguments. */
#define CHECK(cond, ...)                                                 \
	do {                                                             \
		if (cond) {                                              \
			checks_passed++;                                 \
			printf("ok - ");                                 \
		} else {                                                 \
			checks_failed++;                                 \
			printf("not ok - %s:%d: ", __FILE__, __LINE__);  \
		}                                                        \
		printf(__VA_ARGS__);                                     \
		printf("\n");                                            \
		fflush(stdout);                                          \
	} while (0)

static inline int checks_summary(const char *prog)
{
	printf("%s: %d passed, %d failed\n", prog, checks_passed,
	       checks_failed);
	return checks_failed ? 1 : 0;
}

#endif
