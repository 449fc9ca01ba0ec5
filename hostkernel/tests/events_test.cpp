// V4L2 events as a sub-device node delivers them: subscriptions, the
// per-handle ring, sequence numbers, and delivery from deferred contexts.
#include <hk/events.h>
#include <hk/task.h>
#include <hk/hk.h>

#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <linux/errno.h>
#include <linux/interrupt.h>
#include <linux/workqueue.h>
#include <media/v4l2-device.h>
#include <media/v4l2-event.h>
#include <media/v4l2-subdev.h>
}

namespace {

// Checks how events sent on a V4L2 sub-device reach its open handles. The fixture ties one
// sub-device to a device whose notify hook records its calls. Each test opens handles, subscribes
// through the ops below and sends events, either with v4l2_subdev_notify_event(), which serves the
// subscribed handles and the hook, or with v4l2_event_queue_fh(), which serves one handle. The
// later tests send from an interrupt thread and a work item. The hook and the interrupt thread
// find their data through namespace-level pointers, which must be set before the first event is
// sent.
constexpr u32 kPrivate = V4L2_EVENT_PRIVATE_START + 1;

// Source-change events as the receivers subscribe them, and a private
// event with a two-event ring.
int subscribe(v4l2_subdev* sd, v4l2_fh* fh, v4l2_event_subscription* sub) {
  // With no ops there is no replace or merge callback, so a full ring simply loses its oldest
  // event.
  if (sub->type == kPrivate) return v4l2_event_subscribe(fh, sub, 2, nullptr);
  // Accepts V4L2_EVENT_SOURCE_CHANGE alone and returns -EINVAL for other types, which
  // SubscriptionRules relies on.
  return v4l2_src_change_event_subdev_subscribe(sd, fh, sub);
}

const v4l2_subdev_core_ops core_ops = [] {
  v4l2_subdev_core_ops o{};
  o.subscribe_event = subscribe;
  o.unsubscribe_event = v4l2_event_subdev_unsubscribe;
  return o;
}();
const v4l2_subdev_ops ops = [] {
  v4l2_subdev_ops o{};
  o.core = &core_ops;
  return o;
}();

struct Notified {
  v4l2_subdev* sd;
  unsigned notification;
  u32 type;
};
// The hook has no argument for test data, so it reaches the running fixture's vector through this
// pointer, which SetUp() sets anew for each test.
std::vector<Notified>* notified;

void notify(v4l2_subdev* sd, unsigned int n, void* arg) {
  // Copies the type out because the event belongs to the sender, typically a local that is gone by
  // the time the test looks.
  notified->push_back({sd, n, static_cast<v4l2_event*>(arg)->type});
}

class Events : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    v4l2_subdev_init(&sd, &ops);
    snprintf(sd.name, sizeof(sd.name), "hk-events");
    sd.flags |= V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS;
    v4l2_dev.notify = notify;
    // The notification climbs from the sub-device to its parent through this pointer; without it
    // the hook would not run.
    sd.v4l2_dev = &v4l2_dev;
    notified = &notes;
  }
  static v4l2_event source_change(u32 changes) {
    v4l2_event ev{};
    ev.type = V4L2_EVENT_SOURCE_CHANGE;
    ev.u.src_change.changes = changes;
    return ev;
  }
  hk::Watchdog watchdog{60};
  v4l2_subdev sd{};
  v4l2_device v4l2_dev{};
  std::vector<Notified> notes;
};

TEST_F(Events, NotifyReachesTheSubscribedHandlesAndTheDeviceHook) {
  hk::SubdevFh a(&sd), b(&sd), c(&sd);
  ASSERT_EQ(a.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  ASSERT_EQ(b.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  ASSERT_EQ(b.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);  // twice: still one
  EXPECT_TRUE(hk::event_subscribed(&a.fh()->vfh, V4L2_EVENT_SOURCE_CHANGE, 0));
  hk::clock().advance_ms(7);
  // Read before sending: the virtual clock stands still during the delivery, so the timestamp must
  // match to the nanosecond.
  uint64_t now = hk::clock().now_ns();
  v4l2_event ev = source_change(V4L2_EVENT_SRC_CH_RESOLUTION);
  v4l2_subdev_notify_event(&sd, &ev);
  for (hk::SubdevFh* fh : {&a, &b}) {
    v4l2_event got{};
    ASSERT_EQ(fh->dqevent(&got), 0);
    EXPECT_EQ(got.type, (u32)V4L2_EVENT_SOURCE_CHANGE);
    EXPECT_EQ(got.u.src_change.changes, (u32)V4L2_EVENT_SRC_CH_RESOLUTION);
    EXPECT_EQ(got.sequence, 0u);
    // pending counts what is left after this dequeue, so a lone event reports 0.
    EXPECT_EQ(got.pending, 0u);
    EXPECT_EQ((uint64_t)got.timestamp.tv_sec * 1000000000ull + got.timestamp.tv_nsec, now);
    EXPECT_EQ(fh->dqevent(&got), -ENOENT);
  }
  v4l2_event got{};
  EXPECT_EQ(c.dqevent(&got), -ENOENT);  // not subscribed
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].sd, &sd);
  EXPECT_EQ(notes[0].notification, (unsigned)V4L2_DEVICE_NOTIFY_EVENT);
  EXPECT_EQ(notes[0].type, (u32)V4L2_EVENT_SOURCE_CHANGE);
}

TEST_F(Events, AFullRingDropsItsOldestEventAndSequenceNumbersCountEveryOne) {
  hk::SubdevFh fh(&sd);
  ASSERT_EQ(fh.subscribe(kPrivate), 0);
  for (u8 i = 1; i <= 3; i++) {
    v4l2_event ev{};
    ev.type = kPrivate;
    ev.u.data[0] = i;
    v4l2_event_queue_fh(&fh.fh()->vfh, &ev);
  }
  // Unsubscribed types are not queued and take no number.
  v4l2_event other = source_change(1);
  v4l2_event_queue_fh(&fh.fh()->vfh, &other);
  EXPECT_EQ(fh.pending(), 2);
  struct Want {
    u8 data;
    // The three events take numbers 0, 1 and 2. The third finds the ring full and pushes out data
    // 1, so data 2 comes first with number 1 and one event behind it, then data 3 with number 2
    // and none.
    u32 sequence, pending;
  } want[] = {{2, 1, 1}, {3, 2, 0}};
  for (auto& w : want) {
    v4l2_event got{};
    ASSERT_EQ(fh.dqevent(&got), 0);
    EXPECT_EQ(got.u.data[0], w.data);
    EXPECT_EQ(got.sequence, w.sequence);
    EXPECT_EQ(got.pending, w.pending);
  }
  v4l2_event got{};
  EXPECT_EQ(fh.dqevent(&got), -ENOENT);
}

TEST_F(Events, AOneEventSourceChangeRingFoldsTheChangesTogether) {
  hk::SubdevFh fh(&sd);
  ASSERT_EQ(fh.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  v4l2_event first = source_change(V4L2_EVENT_SRC_CH_RESOLUTION), second = source_change(2);
  v4l2_subdev_notify_event(&sd, &first);
  v4l2_subdev_notify_event(&sd, &second);
  EXPECT_EQ(fh.pending(), 1);
  v4l2_event got{};
  ASSERT_EQ(fh.dqevent(&got), 0);
  // The change bits are ORed, 1 | 2 = 3, so the reader misses no change even though it gets a
  // single event.
  EXPECT_EQ(got.u.src_change.changes, (u32)V4L2_EVENT_SRC_CH_RESOLUTION | 2u);
  // The folded event carries the number of the second notification; number 0 is never seen.
  EXPECT_EQ(got.sequence, 1u);
}

TEST_F(Events, SubscriptionRules) {
  hk::SubdevFh fh(&sd);
  EXPECT_EQ(fh.subscribe(V4L2_EVENT_ALL), -EINVAL);
  EXPECT_EQ(fh.subscribe(V4L2_EVENT_EOS), -EINVAL);  // not a source change
  ASSERT_EQ(fh.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  ASSERT_EQ(fh.subscribe(kPrivate), 0);
  v4l2_event ev = source_change(1);
  v4l2_subdev_notify_event(&sd, &ev);
  EXPECT_EQ(fh.pending(), 1);
  // Unsubscribing takes the waiting events with it.
  EXPECT_EQ(fh.unsubscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  EXPECT_EQ(fh.pending(), 0);
  EXPECT_TRUE(hk::event_subscribed(&fh.fh()->vfh, kPrivate, 0));
  // V4L2_EVENT_ALL is refused when subscribing, but here it drops every subscription of the
  // handle.
  EXPECT_EQ(fh.unsubscribe(V4L2_EVENT_ALL), 0);
  EXPECT_FALSE(hk::event_subscribed(&fh.fh()->vfh, kPrivate, 0));
  // Without V4L2_SUBDEV_FL_HAS_EVENTS the node has no event ioctls.
  sd.flags &= ~V4L2_SUBDEV_FL_HAS_EVENTS;
  EXPECT_EQ(fh.subscribe(V4L2_EVENT_SOURCE_CHANGE), -ENOTTY);
  v4l2_event got{};
  EXPECT_EQ(fh.dqevent(&got), -ENOTTY);
  // A subscription that cannot be allocated.
  sd.flags |= V4L2_SUBDEV_FL_HAS_EVENTS;
  // The flag has to be back first, or the call would end with -ENOTTY before it reached the
  // failing allocation.
  hk::faults().fail("alloc", 1);
  EXPECT_EQ(fh.subscribe(V4L2_EVENT_SOURCE_CHANGE), -ENOMEM);
}

// The README's example: a hard handler that wakes its one-shot thread, a
// thread that reports a source change.
v4l2_subdev* irq_sd;
irqreturn_t hard(int, void*) { return IRQ_WAKE_THREAD; }
irqreturn_t thread(int, void*) {
  v4l2_event ev{};
  ev.type = V4L2_EVENT_SOURCE_CHANGE;
  ev.u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION;
  v4l2_subdev_notify_event(irq_sd, &ev);
  return IRQ_HANDLED;
}

TEST_F(Events, AnInterruptThreadSendsTheEventTheTestDequeues) {
  irq_sd = &sd;
  hk::SubdevFh fh(&sd);
  ASSERT_EQ(fh.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  auto line = hk::irq(61);
  ASSERT_EQ(request_threaded_irq(61, hard, thread, IRQF_ONESHOT, "rx", &sd), 0);
  line.raise();
  // raise() only marks the line; the hard handler and then its thread run here, so the
  // non-blocking dequeue below finds the event.
  hk::run_pending();
  v4l2_event ev{};
  ASSERT_EQ(fh.dqevent(&ev), 0);
  EXPECT_EQ(ev.u.src_change.changes, (u32)V4L2_EVENT_SRC_CH_RESOLUTION);
  EXPECT_EQ(hk::irq_runs(), (std::vector<hk::IrqRun>{{61, "rx", false, IRQ_WAKE_THREAD},
                                                      {61, "rx", true, IRQ_HANDLED}}));
  free_irq(61, &sd);
}

struct Sender {
  work_struct work;
  v4l2_subdev* sd;
};

void send(work_struct* w) {
  // The work item is embedded in Sender, so its address leads back to the sub-device to notify.
  Sender* s = container_of(w, Sender, work);
  v4l2_event ev{};
  ev.type = V4L2_EVENT_SOURCE_CHANGE;
  ev.u.src_change.changes = 1;
  v4l2_subdev_notify_event(s->sd, &ev);
}

TEST_F(Events, ABlockingDequeueSleepsUntilAnEventComes) {
  hk::SubdevFh fh(&sd);
  ASSERT_EQ(fh.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  Sender s{{}, &sd};
  INIT_WORK(&s.work, send);
  schedule_work(&s.work);
  v4l2_event ev{};
  // Passing false makes the dequeue wait; with the default an empty ring gives -ENOENT at once.
  EXPECT_EQ(fh.dqevent(&ev, false), 0);  // the work runs while it sleeps
  EXPECT_EQ(ev.type, (u32)V4L2_EVENT_SOURCE_CHANGE);
}

}  // namespace
