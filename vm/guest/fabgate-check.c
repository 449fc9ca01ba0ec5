/*
 * Exercises /dev/fabgate from several processes in the real kernel, with
 * the fgprobe module loaded (three callback records A, B, C; see
 * vm/fgprobe/fgprobe.c).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"

/* Forks children that open the device in conflicting modes and checks who sleeps, who gets EBUSY
   and which callbacks run. Each child reports its open result through one pipe and keeps the file
   until a byte arrives on another, so the parent can watch a sleeping open and choose the order of
   closes. The callbacks are seen through the fgprobe log, which is cleared before each stretch
   that compares it. The sections run one after another on the same device, so each must leave it
   free and A registered once. */
#define DEV "/dev/fabgate"
#define CALLS "/sys/module/fgprobe/parameters/calls"
#define CTL "/sys/module/fgprobe/parameters/ctl"

/* How long a blocked open is watched before it is taken as sleeping. */
#define BLOCKED_MS 300
/* How long an open that should return is given. */
#define RETURN_MS 10000

static const char *calls(void)
{
	/* The next call overwrites this buffer. A CHECK that tests and prints the log reads it twice,
	   so the printed text comes from the second read. */
	static char buf[4096];
	ssize_t n;
	int fd = open(CALLS, O_RDONLY);

	if (fd < 0)
		return "(no calls file)";
	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n < 0)
		n = 0;
	buf[n] = '\0';
	if (n && buf[n - 1] == '\n')
		buf[n - 1] = '\0';
	return buf;
}

static int ctl(const char *cmd)
{
	int fd = open(CTL, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	/* An error from the module's handler, such as EINVAL for a release with nothing held, comes
	   back through this write. */
	n = write(fd, cmd, strlen(cmd));
	close(fd);
	return n < 0 ? -errno : 0;
}

/* Open in the calling process: 0 (kept open in *fdp) or errno. */
static int open_here(int flags, int *fdp)
{
	int fd = open(DEV, flags);

	if (fd < 0)
		return errno;
	/* Without fdp the file is closed at once, so a probe that unexpectedly succeeds does not keep
	   the device held. */
	if (fdp)
		*fdp = fd;
	else
		close(fd);
	return 0;
}

/* An opener in a child process that holds the file until told to close. */
struct opener {
	pid_t pid;
	int result;	/* read end: one int, 0 or errno */
	int release;	/* write end: one byte closes the file */
};

/* Returns right after the fork, without waiting for the child's open. While that open sleeps the
   result pipe stays empty, which is how opener_result() recognizes a blocked opener. */
static struct opener open_in_child(int flags)
{
	int res[2], rel[2];
	struct opener o;

	if (pipe(res) || pipe(rel)) {
		perror("pipe");
		exit(2);
	}
	o.pid = fork();
	if (o.pid == 0) {
		int fd = open(DEV, flags);
		int code = fd < 0 ? errno : 0;
		char c;

		close(res[0]);
		close(rel[1]);
		if (write(res[1], &code, sizeof(code)) != sizeof(code))
			_exit(3);
		if (read(rel[0], &c, 1) < 0)
			_exit(3);
		if (fd >= 0)
			close(fd);
		_exit(0);
	}
	close(res[1]);
	close(rel[0]);
	o.result = res[0];
	o.release = rel[1];
	return o;
}

/* The child's open result, or -1 when it has not returned within ms. */
static int opener_result(struct opener *o, int ms)
{
	struct pollfd p = { .fd = o->result, .events = POLLIN };
	int code;

	/* A timeout gives -1. A child that dies before reporting closes the pipe, so poll wakes, the
	   read comes up short and the result is -2. */
	if (poll(&p, 1, ms) != 1)
		return -1;
	if (read(o->result, &code, sizeof(code)) != sizeof(code))
		return -2;
	return code;
}

/* Tell the child to close its file and wait for it to exit. */
static void opener_close(struct opener *o)
{
	char c = 'x';

	if (write(o->release, &c, 1) != 1)
		perror("write");
	/* Once the child has exited its file is closed, so callers can check the effects of the close
	   right away. */
	waitpid(o->pid, NULL, 0);
	close(o->result);
	close(o->release);
}

static void readers_and_writers(void)
{
	struct opener r[3], w, rb;
	int i, ok;

	for (ok = 1, i = 0; i < 3; i++) {
		r[i] = open_in_child(O_RDONLY);
		ok &= opener_result(&r[i], RETURN_MS) == 0;
	}
	CHECK(ok, "three processes hold the device read-only at once");
	CHECK(open_here(O_RDONLY | O_NONBLOCK, NULL) == 0,
	      "a non-blocking read-only open joins them");

	/* The log is cleared before the writer starts, so it holds only what this open causes. */
	ctl("reset");
	w = open_in_child(O_WRONLY);
	CHECK(opener_result(&w, BLOCKED_MS) == -1,
	      "a write open sleeps while readers hold the device");
	CHECK(!strcmp(calls(), "preA preC"),
	      "every pre_reinit ran at once, in order, nulls skipped: '%s'",
	      calls());
	CHECK(open_here(O_RDONLY | O_NONBLOCK, NULL) == EBUSY,
	      "a waiting writer makes new non-blocking readers fail with EBUSY");
	CHECK(open_here(O_WRONLY, NULL) == EBUSY,
	      "a second write open is refused at once with EBUSY");
	CHECK(open_here(O_RDWR | O_NONBLOCK, NULL) == EBUSY,
	      "so is a read-write open");
	CHECK(!strcmp(calls(), "preA preC"),
	      "the refused opens called no callback: '%s'", calls());

	opener_close(&r[0]);
	opener_close(&r[1]);
	CHECK(opener_result(&w, BLOCKED_MS) == -1,
	      "the writer still sleeps while one reader is left");
	opener_close(&r[2]);
	CHECK(opener_result(&w, RETURN_MS) == 0,
	      "the write open returns 0 when the last reader closes");

	CHECK(open_here(O_RDONLY | O_NONBLOCK, NULL) == EBUSY,
	      "a non-blocking read-only open fails while the writer holds it");
	rb = open_in_child(O_RDONLY);
	CHECK(opener_result(&rb, BLOCKED_MS) == -1,
	      "a blocking read-only open sleeps while the writer holds it");
	/* A failed request is not counted as held by fgprobe, so no release has to follow. */
	ctl("request");
	CHECK(strstr(calls(), "request=0") != NULL,
	      "request_fpga_access() fails while the writer holds it");

	/* Clearing must come before the writer closes: it drops the earlier pre words and request=0,
	   leaving only the words logged by the close. */
	ctl("reset");
	opener_close(&w);
	CHECK(opener_result(&rb, RETURN_MS) == 0,
	      "the sleeping reader returns when the writer closes");
	CHECK(!strcmp(calls(), "postA postB"),
	      "every post_reinit ran on close, in order: '%s'", calls());
	opener_close(&rb);
}

static void killed_writer(void)
{
	struct opener w;
	int fd = -1, status = 0;

	CHECK(open_here(O_RDONLY, &fd) == 0, "a reader holds the device");
	ctl("reset");
	w = open_in_child(O_WRONLY | O_NONBLOCK);
	CHECK(opener_result(&w, BLOCKED_MS) == -1,
	      "a write open sleeps with O_NONBLOCK too");
	kill(w.pid, SIGKILL);
	/* The child is reaped here because opener_close() would write to a process that no longer
	   reads. Waiting also ensures that its exit is over before the log is compared. */
	waitpid(w.pid, &status, 0);
	close(w.result);
	close(w.release);
	CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "the waiting writer dies of SIGKILL");
	CHECK(!strcmp(calls(), "preA preC postA postB"),
	      "its pre_reinit calls were matched by one post_reinit each: '%s'",
	      calls());
	if (fd >= 0)
		close(fd);

	ctl("reset");
	CHECK(open_here(O_RDWR | O_NONBLOCK, &fd) == 0,
	      "after the kill a new writer gets the device at once");
	close(fd);
	CHECK(!strcmp(calls(), "preA preC postA postB"),
	      "and runs a full cycle of callbacks: '%s'", calls());
}

static void kernel_shared_access(void)
{
	struct opener w;

	/* fgprobe counts this hold, and the release below is accepted only because the count is above
	   zero. */
	CHECK(ctl("acquire") == 0, "a driver takes shared access");
	w = open_in_child(O_WRONLY);
	CHECK(opener_result(&w, BLOCKED_MS) == -1,
	      "a write open waits for the driver's shared access");
	CHECK(ctl("release") == 0, "the driver gives it back");
	CHECK(opener_result(&w, RETURN_MS) == 0,
	      "then the write open returns 0");
	opener_close(&w);

	ctl("reset");
	ctl("request");
	CHECK(!strcmp(calls(), "request=1"),
	      "request_fpga_access() succeeds on a free device: '%s'", calls());
	ctl("release");
}

static void registration_waits(void)
{
	int fd = -1, status;
	pid_t pid;

	CHECK(open_here(O_WRONLY, &fd) == 0, "a writer holds the device");
	pid = fork();
	if (pid == 0) {
		/* Its copy of the writer's file would keep the device held. */
		close(fd);
		_exit(ctl("dup") ? 1 : 0);
	}
	usleep(BLOCKED_MS * 1000);
	/* With WNOHANG, 0 means the child is still running, here inside its write of "dup". Had it
	   finished, its pid would be returned and the check would fail. */
	CHECK(waitpid(pid, &status, WNOHANG) == 0,
	      "a registration waits while the writer holds the device");
	close(fd);
	CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
		      WEXITSTATUS(status) == 0,
	      "and completes when the writer closes");

	ctl("reset");
	if (open_here(O_WRONLY, &fd) == 0)
		close(fd);
	/* The records are now A, B, C, A. Pre calls skip B, giving preA preC preA; post calls skip C,
	   giving postA postB postA. */
	CHECK(!strcmp(calls(), "preA preC preA postA postB postA"),
	      "the second registration of A is called last: '%s'", calls());

	/* Removing the first A leaves B, C, A, so C's pre call now precedes A's. Removing the last one
	   would have kept the original order. This also brings A back to one registration. */
	ctl("undup");
	ctl("reset");
	if (open_here(O_WRONLY, &fd) == 0)
		close(fd);
	CHECK(!strcmp(calls(), "preC preA postB postA"),
	      "unregistering removes the first matching record: '%s'",
	      calls());
}

int main(void)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	readers_and_writers();
	killed_writer();
	kernel_shared_access();
	registration_waits();
	return checks_summary("fabgate-check");
}
