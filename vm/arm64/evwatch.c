// SPDX-License-Identifier: GPL-2.0
/*
 * A listener for source-change events on a V4L2 sub-device node, for the
 * arm64 real-kernel check's interrupt scenarios.
 *
 *   evwatch NODE <COMMANDS >ANSWERS
 *
 * Opens NODE, subscribes to V4L2_EVENT_SOURCE_CHANGE (pad 0) and prints
 * "subscribed". Then, for every line read on standard input, it looks at
 * what has arrived since the line before, without waiting: whether poll()
 * reports an event (POLLPRI), and every event dequeued, and prints one
 * line
 *   "answer N pri P events E[ type T changes C]..."
 * (N counts the answers from 1). At the end of its input it unsubscribes
 * and exits 0; any failing call exits 1 with its message.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/videodev2.h>

static void die(const char *what)
{
	printf("evwatch: %s: %s\n", what, strerror(errno));
	fflush(stdout);
	exit(1);
}

int main(int argc, char **argv)
{
	struct v4l2_event_subscription sub;
	struct v4l2_event ev;
	char line[256], events[1024];
	unsigned int answer = 0, n;
	struct pollfd pfd;
	size_t used;
	int fd, pri;

	if (argc != 2) {
		fprintf(stderr, "usage: evwatch NODE\n");
		return 2;
	}
	fd = open(argv[1], O_RDWR | O_NONBLOCK);
	if (fd < 0)
		die(argv[1]);

	memset(&sub, 0, sizeof(sub));
	sub.type = V4L2_EVENT_SOURCE_CHANGE;
	sub.id = 0;
	if (ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub))
		die("VIDIOC_SUBSCRIBE_EVENT");
	printf("subscribed\n");
	fflush(stdout);

	while (fgets(line, sizeof(line), stdin)) {
		pfd.fd = fd;
		pfd.events = POLLPRI;
		pfd.revents = 0;
		if (poll(&pfd, 1, 0) < 0)
			die("poll");
		pri = !!(pfd.revents & POLLPRI);

		n = 0;
		used = 0;
		events[0] = 0;
		for (;;) {
			memset(&ev, 0, sizeof(ev));
			if (ioctl(fd, VIDIOC_DQEVENT, &ev)) {
				if (errno == ENOENT)
					break;
				die("VIDIOC_DQEVENT");
			}
			n++;
			if (used < sizeof(events) - 64)
				used += snprintf(events + used,
						 sizeof(events) - used,
						 " type %u changes 0x%x",
						 ev.type,
						 ev.type == V4L2_EVENT_SOURCE_CHANGE ?
						 ev.u.src_change.changes : 0);
		}
		printf("answer %u pri %d events %u%s\n", ++answer, pri, n,
		       events);
		fflush(stdout);
	}

	if (ioctl(fd, VIDIOC_UNSUBSCRIBE_EVENT, &sub))
		die("VIDIOC_UNSUBSCRIBE_EVENT");
	close(fd);
	return 0;
}
