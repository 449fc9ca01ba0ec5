// The execution model: interrupts, work queues, timers, waits and spin
// locks on the one scheduler, driven directly. Each test follows a branch
// of the 5.10 code named in the implementation.
#include <hk/hk.h>

#include "context_trace.h"
#include <gtest/gtest-spi.h>
#include <hk/dmabuf.h>
#include <hk/firmware.h>
#include <hk/task.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <linux/atomic.h>
#include <linux/bitops.h>
#include <linux/cdev.h>
#include <linux/completion.h>
#include <linux/device.h>
#include <linux/dma-buf.h>
#include <linux/firmware.h>
#include <linux/fs.h>
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/interrupt.h>
#include <linux/jiffies.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/wait.h>
#include <linux/workqueue.h>
}

namespace {

class Exec : public TracedTest {
 protected:
  Exec() : TracedTest(60) {}
  using W = std::vector<std::string>;
};

// --- interrupts ---------------------------------------------------------

irqreturn_t hard_handled(int, void* dev) {
  trace->add(std::string("hard ") + static_cast<const char*>(dev) +
             (in_irq() && in_atomic() ? " in-irq" : " NOT-IN-IRQ"));
  return IRQ_HANDLED;
}

irqreturn_t hard_none(int, void* dev) {
  trace->add(std::string("none ") + static_cast<const char*>(dev));
  return IRQ_NONE;
}

irqreturn_t hard_wake(int, void* dev) {
  trace->add(std::string("hard ") + static_cast<const char*>(dev));
  return IRQ_WAKE_THREAD;
}

irqreturn_t thread_fn(int irq, void* dev) {
  // The thread runs in process context with the one-shot line masked.
  bool masked = hk::irq((unsigned)irq).masked();
  trace->add(std::string("thread ") + static_cast<const char*>(dev) +
             (in_interrupt() ? " IN-IRQ" : "") + (masked ? " masked" : " unmasked"));
  return IRQ_HANDLED;
}

char devA[] = "A", devB[] = "B";

TEST_F(Exec, ARaisedLineRunsItsHardHandlerOnlyWhenTheSchedulerLetsIt) {
  auto line = hk::irq(50);
  static const char name[] = "a";
  ASSERT_EQ(request_irq(50, hard_handled, 0, name, devA), 0);
  line.raise();
  EXPECT_TRUE(trace_.get().empty());
  EXPECT_EQ(hk::deferred().hardirqs, 1u);
  hk::run_pending();
  EXPECT_EQ(trace_.get(), W({"hard A in-irq"}));
  EXPECT_NE(trace_.threads[0], std::this_thread::get_id());
  EXPECT_EQ(line.count(), 1u);
  EXPECT_EQ(hk::irq_runs(), (std::vector<hk::IrqRun>{{50, "a", false, IRQ_HANDLED}}));
  // free_irq() gives back the name passed at request.
  EXPECT_EQ(free_irq(50, devA), static_cast<const void*>(name));
  EXPECT_EQ(line.depth(), 1);
}

TEST_F(Exec, AOneShotLineStaysMaskedUntilItsThreadReturnsAndReplaysWhatCameMeanwhile) {
  auto line = hk::irq(51);
  ASSERT_EQ(request_threaded_irq(51, hard_wake, thread_fn, IRQF_ONESHOT, "t", devA), 0);
  line.raise();
  line.raise();  // one edge already waits: coalesced
  hk::run_pending();
  EXPECT_EQ(trace_.get(), W({"hard A", "thread A masked"}));
  EXPECT_FALSE(line.masked());
  EXPECT_EQ(line.count(), 1u);
  EXPECT_EQ(hk::irq_runs()[1], (hk::IrqRun{51, "t", true, IRQ_HANDLED}));
  free_irq(51, devA);
}

// A raise while the thread runs: the line is masked, so it waits and
// fires once the thread has unmasked it.
struct Reraise {
  static irqreturn_t thread(int irq, void*) {
    trace->add("thread");
    if (trace->get().size() < 3) hk::irq((unsigned)irq).raise();
    trace->add(hk::irq((unsigned)irq).pending() ? "pending" : "not pending");
    return IRQ_HANDLED;
  }
};

TEST_F(Exec, ARaiseDuringTheOneShotThreadFiresAfterIt) {
  hk::irq(52);
  ASSERT_EQ(request_threaded_irq(52, hard_wake, Reraise::thread, IRQF_ONESHOT, "t", devA), 0);
  hk::irq(52).raise();
  hk::run_pending();
  EXPECT_EQ(trace_.get(), W({"hard A", "thread", "pending", "hard A", "thread", "not pending"}));
  free_irq(52, devA);
}

TEST_F(Exec, ASharedLineRunsEveryHandlerAndCountsWhatNobodyClaimed) {
  auto line = hk::irq(53);
  ASSERT_EQ(request_irq(53, hard_none, IRQF_SHARED, "first", devA), 0);
  ASSERT_EQ(request_irq(53, hard_none, IRQF_SHARED, "second", devB), 0);
  EXPECT_EQ(line.handlers(), W({"first", "second"}));
  line.raise();
  hk::run_pending();
  EXPECT_EQ(trace_.get(), W({"none A", "none B"}));
  EXPECT_EQ(line.unhandled(), 1u);
  free_irq(53, devA);
  ASSERT_EQ(request_irq(53, hard_handled, IRQF_SHARED, "third", devA), 0);
  line.raise();
  hk::run_pending();
  EXPECT_EQ(line.unhandled(), 1u);  // the third claimed it
  EXPECT_EQ(line.count(), 2u);
  free_irq(53, devA);
  free_irq(53, devB);
}

TEST_F(Exec, RequestsThatTheKernelRefuses) {
  struct Case {
    const char* what;
    irq_handler_t handler, thread;
    unsigned long flags;
    void* dev;
    unsigned long first_flags;  // a handler already there, 0: none
    int result;
    const char* log;
    const char* absent = nullptr;  // a message that must not be logged
  } cases[] = {
      {"no handler at all", nullptr, nullptr, 0, devA, 0, -EINVAL, nullptr},
      {"shared without a cookie", hard_handled, nullptr, IRQF_SHARED, nullptr, 0, -EINVAL, nullptr},
      {"a thread alone without one-shot", nullptr, thread_fn, 0, devA, 0, -EINVAL,
       "genirq: Threaded irq requested with handler=NULL and !ONESHOT for x (irq 54)\n"},
      {"a second handler on an unshared line", hard_handled, nullptr, 0, devB, 1, -EBUSY,
       "genirq: Flags mismatch irq 54. 00000000 (x) vs. 00000000 (old)\n"},
      {"shared with a one-shot mismatch", hard_handled, nullptr, IRQF_SHARED, devB,
       IRQF_SHARED | IRQF_ONESHOT, -EBUSY,
       "genirq: Flags mismatch irq 54. 00000080 (x) vs. 00002080 (old)\n"},
      // __setup_irq() checks sharing before the NULL handler.
      {"a thread alone without one-shot on an unshared line", nullptr, thread_fn, 0, devB, 1,
       -EBUSY, "genirq: Flags mismatch irq 54. 00000000 (x) vs. 00000000 (old)\n",
       "handler=NULL"},
      {"a thread alone without one-shot sharing a line that agrees", nullptr, thread_fn,
       IRQF_SHARED, devB, IRQF_SHARED, -EINVAL,
       "genirq: Threaded irq requested with handler=NULL and !ONESHOT for x (irq 54)\n",
       "Flags mismatch"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    hk::irq(54);
    if (c.first_flags) {
      ASSERT_EQ(request_irq(54, hard_handled, c.first_flags == 1 ? 0 : c.first_flags, "old", devA),
                0);
    }
    hk::log().clear();
    EXPECT_EQ(request_threaded_irq(54, c.handler, c.thread, c.flags, "x", c.dev), c.result);
    if (c.log) {
      EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.log)) << hk::log().dump();
    }
    if (c.absent) {
      for (const auto& l : hk::log().lines())
        EXPECT_EQ(l.text.find(c.absent), std::string::npos) << l.text;
    }
    if (c.first_flags) free_irq(54, devA);
    EXPECT_EQ(hk::irq(54).handlers(), W{});
  }
  EXPECT_EQ(request_irq(9999, hard_handled, 0, "x", devA), -EINVAL);  // no such line
}

TEST_F(Exec, TheIrqFaultFailsARequest) {
  hk::irq(55);
  hk::faults().fail("irq", 1);
  EXPECT_EQ(request_irq(55, hard_handled, 0, "x", devA), -EIO);
  EXPECT_EQ(hk::irq(55).handlers(), W{});
}

TEST_F(Exec, ADisabledLineKeepsARaiseUntilEnabledAndAnUnbalancedEnableWarns) {
  auto line = hk::irq(56);
  ASSERT_EQ(request_irq(56, hard_handled, 0, "x", devA), 0);
  disable_irq(56);
  disable_irq_nosync(56);
  line.raise();
  hk::run_pending();
  EXPECT_TRUE(line.pending());
  enable_irq(56);
  hk::run_pending();
  EXPECT_TRUE(trace_.get().empty());  // still one disable deep
  enable_irq(56);
  hk::run_pending();
  EXPECT_EQ(trace_.get(), W({"hard A in-irq"}));
  EXPECT_NONFATAL_FAILURE(enable_irq(56), "Unbalanced enable for IRQ 56");
  free_irq(56, devA);
  EXPECT_NONFATAL_FAILURE(free_irq(56, devA), "Trying to free already-free IRQ 56");
}

TEST_F(Exec, SynchronizeAndFreeWaitForAWokenThread) {
  hk::irq(57);
  hk::irq(56);
  ASSERT_EQ(request_threaded_irq(57, hard_wake, thread_fn, IRQF_ONESHOT, "t", devA), 0);
  for (int round = 0; round < 2; round++) {
    hk::irq(57).raise();
    hk::run_pending();
    trace_.words.clear();
    // Only the hard handler has run when synchronize or free is called.
    ASSERT_EQ(hk::irq(57).count(), (uint64_t)round + 1);
  }
  // Hard handler of a new raise runs, its thread is woken but not run.
  hk::irq(57).raise();
  hk::run_pending();
  trace_.words.clear();
  irq_wake_thread(57, devA);
  synchronize_irq(57);  // the woken thread runs before this returns
  EXPECT_EQ(trace_.get(), W({"thread A unmasked"}));
  irq_wake_thread(57, devA);
  free_irq(57, devA);   // so does free_irq: the thread runs once more
  // The line is shut down before the thread's last run.
  EXPECT_EQ(trace_.get(), W({"thread A unmasked", "thread A masked"}));
}

TEST_F(Exec, TheTreeGivesEachDeviceItsLineAndTrigger) {
  auto dt = hk::DeviceTree::from_source(R"(/dts-v1/;
/ {
  #address-cells = <1>; #size-cells = <1>;
  gic: interrupt-controller@f9010000 {
    compatible = "arm,gic-400"; interrupt-controller; #interrupt-cells = <3>;
    reg = <0xf9010000 0x1000>;
  };
  a@a0000000 { compatible = "test,a"; reg = <0xa0000000 0x100>;
    interrupt-parent = <&gic>; interrupts = <0 89 4>, <0 90 1>; };
  b@a0001000 { compatible = "test,b"; reg = <0xa0001000 0x100>; interrupt-parent = <&gic>;
    interrupts = <0 89 4>; };
  c@a0002000 { compatible = "test,c"; reg = <0xa0002000 0x100>; };
};)");
  ASSERT_TRUE(dt);
  dt->populate();
  auto* a = hk::find_platform_device("a0000000.a");
  auto* b = hk::find_platform_device("a0001000.b");
  auto* c = hk::find_platform_device("a0002000.c");
  ASSERT_TRUE(a && b && c);
  int a0 = platform_get_irq(a, 0), a1 = platform_get_irq(a, 1), b0 = platform_get_irq(b, 0);
  EXPECT_GT(a0, 0);
  EXPECT_NE(a0, a1);
  EXPECT_EQ(a0, b0);  // the same controller input is one line
  EXPECT_EQ(hk::irq_of(&a->dev, 0).number(), (unsigned)a0);
  EXPECT_EQ(hk::irq((unsigned)a0).trigger(), (unsigned)IRQF_TRIGGER_HIGH);
  EXPECT_EQ(hk::irq((unsigned)a1).trigger(), (unsigned)IRQF_TRIGGER_RISING);
  hk::log().clear();
  EXPECT_EQ(platform_get_irq(a, 2), -ENXIO);
  EXPECT_EQ(platform_get_irq(c, 0), -ENXIO);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "IRQ index 0 not found\n", "a0002000.c"));
  // A managed request goes with the device's resources.
  ASSERT_EQ(devm_request_irq(&a->dev, (unsigned)a0, hard_handled, 0, nullptr, devA), 0);
  EXPECT_EQ(hk::irq((unsigned)a0).handlers(), W({"a0000000.a"}));
  devm_free_irq(&a->dev, (unsigned)a0, devA);
  EXPECT_EQ(hk::irq((unsigned)a0).handlers(), W{});
}

// --- work queues --------------------------------------------------------

struct Item {
  struct work_struct work;
  std::string name;
  int requeue = 0;
  struct workqueue_struct* wq = nullptr;
};

void item_fn(struct work_struct* w) {
  Item* it = container_of(w, Item, work);
  trace->add(it->name + (in_interrupt() || in_atomic() ? " ATOMIC" : ""));
  if (it->requeue-- > 0)
    trace->add(queue_work(it->wq, w) ? "requeued" : "NOT requeued");
}

TEST_F(Exec, AnOrderedQueueRunsItemsOneAtATimeInQueueingOrder) {
  struct workqueue_struct* wq = create_singlethread_workqueue("hk-test");
  ASSERT_TRUE(wq);
  Item a{{}, "A", 1, wq}, b{{}, "B"}, c{{}, "C"};
  for (Item* it : {&a, &b, &c}) INIT_WORK(&it->work, item_fn);
  EXPECT_TRUE(queue_work(wq, &a.work));
  EXPECT_TRUE(queue_work(wq, &b.work));
  EXPECT_FALSE(queue_work(wq, &b.work));  // already pending
  EXPECT_TRUE(queue_work(wq, &c.work));
  EXPECT_TRUE(work_pending(&a.work));
  EXPECT_TRUE(trace_.get().empty());
  flush_workqueue(wq);
  // PENDING is clear while the item runs, so it may queue itself again;
  // the flush waits only for what was queued before it.
  EXPECT_EQ(trace_.get(), W({"A", "requeued", "B", "C"}));
  EXPECT_NE(trace_.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(work_pending(&a.work));
  flush_workqueue(wq);
  EXPECT_EQ(trace_.get(), W({"A", "requeued", "B", "C", "A"}));
  EXPECT_FALSE(work_pending(&a.work));
  destroy_workqueue(wq);
}

TEST_F(Exec, TheWorkqueueFaultFailsACreation) {
  hk::faults().fail("workqueue", 1);
  EXPECT_EQ(alloc_ordered_workqueue("x", 0), nullptr);
  struct workqueue_struct* wq = alloc_workqueue("y%d", 0, 0, 2);
  ASSERT_TRUE(wq);
  EXPECT_EQ(hk::live().counts["workqueues"], 1u);
  destroy_workqueue(wq);
}

struct Blocker {
  struct delayed_work dwork;
  struct completion started, go;
};

void blocker_fn(struct work_struct* w) {
  Blocker* b = container_of(to_delayed_work(w), Blocker, dwork);
  trace->add("start");
  complete(&b->started);
  wait_for_completion(&b->go);
  trace->add("end");
}

TEST_F(Exec, CancelTakesAPendingItemButARunningOneRunsOn) {
  Blocker b;
  INIT_DELAYED_WORK(&b.dwork, blocker_fn);
  init_completion(&b.started);
  init_completion(&b.go);
  // Pending: cancel takes it away before it runs.
  schedule_delayed_work(&b.dwork, 0);
  EXPECT_TRUE(cancel_delayed_work_sync(&b.dwork));
  schedule_delayed_work(&b.dwork, 5);
  EXPECT_TRUE(cancel_delayed_work(&b.dwork));
  hk::run_for_jiffies(10);
  EXPECT_TRUE(trace_.get().empty());
  // Running: cancel_delayed_work finds nothing pending and does not wait.
  schedule_delayed_work(&b.dwork, 0);
  wait_for_completion(&b.started);
  EXPECT_FALSE(cancel_delayed_work(&b.dwork));
  EXPECT_EQ(trace_.get(), W({"start"}));
  // cancel_delayed_work_sync waits for the running one.
  auto canceller = std::async(std::launch::async, [&] { return cancel_delayed_work_sync(&b.dwork); });
  ASSERT_TRUE(hk::wait_for_sleepers(2));  // the item and the canceller
  complete(&b.go);
  EXPECT_FALSE(canceller.get());
  EXPECT_EQ(trace_.get(), W({"start", "end"}));
  EXPECT_FALSE(flush_work(&b.dwork.work));  // idle: nothing to wait for
}

struct Delayed {
  struct delayed_work dwork;
  std::string name;
};

void delayed_fn(struct work_struct* w) {
  Delayed* d = container_of(to_delayed_work(w), Delayed, dwork);
  trace->add(d->name + "@" + std::to_string(jiffies));
}

TEST_F(Exec, DelayedWorkFiresAtItsWheelBucketAndModRearmsIt) {
  struct workqueue_struct* wq = alloc_ordered_workqueue("hk-delayed", 0);
  Delayed d{{}, "d"};
  INIT_DELAYED_WORK(&d.dwork, delayed_fn);
  unsigned long j0 = jiffies;
  EXPECT_FALSE(mod_delayed_work(wq, &d.dwork, 10));  // was idle
  EXPECT_FALSE(queue_delayed_work(wq, &d.dwork, 50));  // already pending
  // The first wheel level rounds up by one jiffy: it fires at j0 + 11.
  hk::run_for_jiffies(10);
  EXPECT_TRUE(trace_.get().empty());
  EXPECT_TRUE(delayed_work_pending(&d.dwork));
  EXPECT_TRUE(mod_delayed_work(wq, &d.dwork, 20));  // was pending: re-armed
  hk::run_for_jiffies(20);
  EXPECT_TRUE(trace_.get().empty());
  hk::run_for_jiffies(1);
  EXPECT_EQ(trace_.get(), W({"d@" + std::to_string(j0 + 31)}));
  hk::run_for_jiffies(100);
  EXPECT_EQ(trace_.get().size(), 1u);  // once
  // flush_workqueue leaves an armed timer alone; flush_delayed_work fires it.
  queue_delayed_work(wq, &d.dwork, 1000);
  flush_workqueue(wq);
  EXPECT_EQ(trace_.get().size(), 1u);
  EXPECT_TRUE(flush_delayed_work(&d.dwork));
  EXPECT_EQ(trace_.get().size(), 2u);
  destroy_workqueue(wq);
}

void chain_fn(struct work_struct* w);
struct Chain {
  struct work_struct work;
  struct workqueue_struct* wq;
  int left;
};
void chain_fn(struct work_struct* w) {
  Chain* c = container_of(w, Chain, work);
  trace->add("link " + std::to_string(c->left));
  if (c->left-- > 0) queue_work(c->wq, w);
}

TEST_F(Exec, DestroyDrainsChainedWorkAndRefusesStrangers) {
  struct workqueue_struct* wq = create_singlethread_workqueue("hk-chain");
  Chain c{{}, wq, 2};
  INIT_WORK(&c.work, chain_fn);
  queue_work(wq, &c.work);
  destroy_workqueue(wq);
  EXPECT_EQ(trace_.get(), W({"link 2", "link 1", "link 0"}));
  EXPECT_EQ(hk::live().counts["workqueues"], 0u);

  // A delayed item still armed for a destroyed queue would queue itself
  // on freed memory.
  wq = create_singlethread_workqueue("hk-armed");
  Delayed d{{}, "d"};
  INIT_DELAYED_WORK(&d.dwork, delayed_fn);
  queue_delayed_work(wq, &d.dwork, 100);
  EXPECT_NONFATAL_FAILURE(destroy_workqueue(wq), "with delayed work still armed");
  EXPECT_TRUE(del_timer(&d.dwork.timer));
}

TEST_F(Exec, LeftoversAreCountedAsLive) {
  struct workqueue_struct* wq = create_singlethread_workqueue("hk-left");
  Delayed d{{}, "d"};
  INIT_DELAYED_WORK(&d.dwork, delayed_fn);
  queue_delayed_work(wq, &d.dwork, 100);
  hk::irq(58);
  ASSERT_EQ(request_irq(58, hard_handled, 0, "x", devA), 0);
  auto live = hk::live().counts;
  EXPECT_EQ(live["workqueues"], 1u);
  EXPECT_EQ(live["armed timers"], 1u);
  EXPECT_EQ(live["interrupt handlers"], 1u);
  cancel_delayed_work_sync(&d.dwork);
  destroy_workqueue(wq);
  free_irq(58, devA);
  live = hk::live().counts;
  EXPECT_EQ(live["workqueues"] + live["armed timers"] + live["interrupt handlers"], 0u);
}

// --- timers -------------------------------------------------------------

struct Tick {
  struct timer_list timer;
  int rearm = 0;
  std::vector<unsigned long> fired;
};

// --- context predicates -------------------------------------------------

// What in_irq(), in_softirq(), in_serving_softirq(), in_interrupt(),
// in_atomic() and irqs_disabled() say where the code runs, as 5.10's
// include/linux/preempt.h reads the preempt count: local_bh_disable()
// raises the softirq count, so in_softirq() and in_interrupt() hold under
// spin_lock_bh() though no softirq is served; spin locks and disabled
// interrupts raise neither count.
std::string predicates() {
  std::string out;
  if (in_irq()) out += " irq";
  if (in_softirq()) out += " softirq";
  if (in_serving_softirq()) out += " serving";
  if (in_interrupt()) out += " interrupt";
  if (in_atomic()) out += " atomic";
  if (irqs_disabled()) out += " irqs-off";
  return out;
}

std::string in_timer;
void predicate_timer(struct timer_list*) { in_timer = predicates(); }
std::string in_hard;
irqreturn_t predicate_handler(int, void*) {
  in_hard = predicates();
  return IRQ_HANDLED;
}

TEST_F(Exec, ContextPredicatesReadThePreemptCountAs510Does) {
  DEFINE_SPINLOCK(lock);
  unsigned long flags = 0;
  struct Case {
    const char* name;
    std::function<void()> enter, leave;
    const char* want;
  } cases[] = {
      {"process context", [] {}, [] {}, ""},
      {"local_bh_disable", [] { local_bh_disable(); }, [] { local_bh_enable(); },
       " softirq interrupt atomic"},
      {"spin_lock_bh", [&] { spin_lock_bh(&lock); }, [&] { spin_unlock_bh(&lock); },
       " softirq interrupt atomic"},
      {"spin_lock", [&] { spin_lock(&lock); }, [&] { spin_unlock(&lock); }, " atomic"},
      {"spin_lock_irqsave", [&] { spin_lock_irqsave(&lock, flags); },
       [&] { spin_unlock_irqrestore(&lock, flags); }, " atomic irqs-off"},
      {"local_irq_disable", [] { local_irq_disable(); }, [] { local_irq_enable(); },
       " irqs-off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.enter();
    std::string got = predicates();
    c.leave();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(predicates(), "");
  }
  // A timer callback serves a softirq; a hard handler is in the hard
  // interrupt count with interrupts off.
  struct timer_list t;
  timer_setup(&t, predicate_timer, 0);
  mod_timer(&t, jiffies + 1);
  hk::run_for_jiffies(2);
  EXPECT_EQ(in_timer, " softirq serving interrupt atomic");
  auto line = hk::irq(59);
  ASSERT_EQ(request_irq(59, predicate_handler, 0, "p", devA), 0);
  line.raise();
  hk::run_pending();
  EXPECT_EQ(in_hard, " irq interrupt atomic irqs-off");
  free_irq(59, devA);
}

void tick_fn(struct timer_list* t) {
  Tick* k = from_timer(k, t, timer);
  k->fired.push_back((unsigned long)jiffies);
  trace->add(in_softirq() && in_atomic() ? "softirq" : "NOT SOFTIRQ");
  if (k->rearm-- > 0) mod_timer(t, jiffies + 1);
}

TEST_F(Exec, ATimerFiresAtTheBucketOfItsWheelLevel) {
  // timer.c calc_wheel_index(): below 63 jiffies one jiffy late, then
  // rounded up to 8, 64, ... jiffies by level.
  struct Case {
    unsigned long delta, gran;
  } cases[] = {{0, 1}, {1, 1}, {10, 1}, {62, 1}, {63, 8}, {125, 8}, {503, 8}, {504, 64}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.delta);
    Tick k;
    timer_setup(&k.timer, tick_fn, 0);
    unsigned long expires = jiffies + c.delta;
    unsigned long bucket = (expires + c.gran) / c.gran * c.gran;
    EXPECT_EQ(mod_timer(&k.timer, expires), 0);
    EXPECT_TRUE(timer_pending(&k.timer));
    hk::run_for_jiffies(bucket - jiffies - 1);
    EXPECT_TRUE(k.fired.empty());
    hk::run_for_jiffies(1);
    EXPECT_EQ(k.fired, std::vector<unsigned long>{bucket});
    EXPECT_FALSE(timer_pending(&k.timer));
  }
  EXPECT_EQ(trace_.get().back(), "softirq");
}

TEST_F(Exec, ModAndDelReportWhetherTheTimerWasPending) {
  Tick k;
  timer_setup(&k.timer, tick_fn, 0);
  EXPECT_EQ(mod_timer(&k.timer, jiffies + 10), 0);
  EXPECT_EQ(mod_timer(&k.timer, jiffies + 10), 1);  // same expiry: unchanged
  EXPECT_EQ(mod_timer(&k.timer, jiffies + 20), 1);
  EXPECT_EQ(del_timer(&k.timer), 1);
  EXPECT_EQ(del_timer(&k.timer), 0);
  EXPECT_EQ(del_timer_sync(&k.timer), 0);
  hk::run_for_jiffies(50);
  EXPECT_TRUE(k.fired.empty());
  // A due timer not yet run is still pending, and del_timer takes it.
  mod_timer(&k.timer, jiffies + 1);
  hk::clock().advance_jiffies(5);
  EXPECT_TRUE(timer_pending(&k.timer));
  EXPECT_EQ(del_timer(&k.timer), 1);
  hk::run_pending();
  EXPECT_TRUE(k.fired.empty());
}

TEST_F(Exec, ARearmingTimerTicksWhileTheTestSleepsAndNeverOnItsStack) {
  Tick k;
  k.rearm = 4;
  timer_setup(&k.timer, tick_fn, 0);
  unsigned long j0 = jiffies;
  mod_timer(&k.timer, j0 + 1);
  hk::clock().advance_jiffies(100);  // only makes it due
  EXPECT_TRUE(k.fired.empty());
  del_timer(&k.timer);
  mod_timer(&k.timer, jiffies + 1);
  unsigned long j1 = jiffies;
  hk::run_for_jiffies(20);
  // Re-armed from its callback, where the base clock is one ahead: every
  // two jiffies.
  EXPECT_EQ(k.fired, (std::vector<unsigned long>{j1 + 2, j1 + 4, j1 + 6, j1 + 8, j1 + 10}));
  for (auto& id : trace_.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// --- sleep lengths ------------------------------------------------------

// timer.c msleep(): msecs_to_jiffies(m) + 1 jiffies of
// schedule_timeout_uninterruptible(), whose timer the wheel fires a jiffy
// late below 63 jiffies and rounds up to 8 from there (calc_index()).
TEST_F(Exec, MsleepLastsItsJiffiesPlusOneOnTheWheel) {
  struct Case {
    unsigned ms;
    unsigned long ticks;  // 0: on the second level, computed below
  } cases[] = {{0, 2}, {1, 3}, {4, 3}, {5, 4}, {10, 5}, {50, 15}, {100, 27}, {244, 63}, {500, 0}};
  for (const Case& c : cases) {
    for (uint64_t offset_us : {0u, 1000u, 3999u}) {  // where in a tick it starts
      SCOPED_TRACE(std::to_string(c.ms) + " ms, " + std::to_string(offset_us) + " us into a tick");
      hk::clock().advance_jiffies(1);
      hk::clock().advance_us(offset_us);
      unsigned long j0 = jiffies;
      uint64_t t0 = hk::clock().now_ns();
      msleep(c.ms);
      unsigned long timeout = msecs_to_jiffies(c.ms) + 1;
      unsigned long want = c.ticks ? j0 + c.ticks : (j0 + timeout + 8) / 8 * 8;
      EXPECT_EQ(jiffies, want);
      // It ends at the start of that tick, never before m ms have passed.
      EXPECT_EQ(hk::clock().now_ns() % (NSEC_PER_SEC / HZ), 0u);
      EXPECT_GE(hk::clock().now_ns() - t0, c.ms * 1000000ull);
    }
  }
  EXPECT_EQ(msecs_to_jiffies((unsigned)-1), (unsigned long)MAX_JIFFY_OFFSET);
}

struct LateWork {
  struct delayed_work dwork;
  bool ran = false;
};

void late_work_fn(struct work_struct* w) { container_of(to_delayed_work(w), LateWork, dwork)->ran = true; }

// On the board, work delayed by 25 jiffies has run when an msleep(100)
// started in the same tick returns: its timer fires at 26, the sleeper's
// at 27. One delayed by 26 shares the sleeper's bucket and was armed first:
// its timer has fired (the item is queued), whether its worker ran before
// the sleeper is a race; one delayed by 27 is still on the wheel.
TEST_F(Exec, WorkDelayedByAsManyJiffiesAsTheSleepHasRunWhenMsleepReturns) {
  for (unsigned long delay : {24ul, 25ul, 26ul, 27ul}) {
    SCOPED_TRACE(delay);
    LateWork d;
    INIT_DELAYED_WORK(&d.dwork, late_work_fn);
    hk::clock().advance_jiffies(1);
    schedule_delayed_work(&d.dwork, delay);
    msleep(100);
    if (delay != 26) {
      EXPECT_EQ(d.ran, delay < 26);
    }
    EXPECT_EQ(timer_pending(&d.dwork.timer), delay > 26);
    cancel_delayed_work_sync(&d.dwork);
  }
}

// timer.c msleep_interruptible(): the same jiffies, ended by a signal
// pending or arriving, which returns the milliseconds left.
TEST_F(Exec, MsleepInterruptibleEndsOnASignalWithTheTimeLeft) {
  hk::clock().advance_jiffies(1);
  unsigned long j0 = jiffies;
  EXPECT_EQ(msleep_interruptible(100), 0u);
  EXPECT_EQ(jiffies, j0 + 27);
  unsigned long left = 0;
  std::thread sleeper([&] {
    hk::this_task().interrupt();  // pending before it sleeps: no sleep at all
    left = msleep_interruptible(100);
  });
  sleeper.join();
  EXPECT_EQ(left, jiffies_to_msecs(msecs_to_jiffies(100) + 1));
  EXPECT_EQ(jiffies, j0 + 27);
}

struct Range {
  unsigned long min, max;
  uint64_t slept_us = 0;
};

Range* range;

irqreturn_t range_thread(int, void*) {
  uint64_t t0 = hk::clock().now_ns();
  usleep_range(range->min, range->max);
  range->slept_us = (hk::clock().now_ns() - t0) / 1000;
  return IRQ_HANDLED;
}

// timer.c usleep_range() on hrtimer.c schedule_hrtimeout_range_clock(): an
// hrtimer with its soft expiry at min and its hard one at max. Alone it
// ends at max; a tick of the timer wheel inside the range ends it there
// (__hrtimer_run_queues() runs every timer whose soft expiry passed); a
// real-time task (an interrupt thread) has no slack and ends at min.
TEST_F(Exec, UsleepRangeEndsWithinItsRange) {
  struct Case {
    const char* what;
    unsigned long min, max;
    long timer_delta;  // a wheel timer for jiffies + this (-1: none)
    bool in_irq_thread;
    uint64_t slept_us;
  } cases[] = {
      {"alone", 100, 200, -1, false, 200},
      {"a max below min", 300, 100, -1, false, 300},
      {"a timer's tick inside the range", 5000, 10000, 1, false, 8000},
      {"a timer's tick at min", 8000, 10000, 1, false, 8000},
      {"a timer's tick before min", 9000, 10000, 1, false, 10000},
      {"a timer's tick after max", 1000, 2000, 1, false, 2000},
      {"in an interrupt thread", 100, 200, -1, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hk::clock().advance_jiffies(1);
    Tick k;
    timer_setup(&k.timer, tick_fn, 0);
    if (c.timer_delta >= 0) mod_timer(&k.timer, jiffies + (unsigned long)c.timer_delta);
    Range r{c.min, c.max};
    if (c.in_irq_thread) {
      range = &r;
      hk::irq(58);
      ASSERT_EQ(request_threaded_irq(58, nullptr, range_thread, IRQF_ONESHOT, "r", devA), 0);
      hk::irq(58).raise();
      hk::run_pending();
      free_irq(58, devA);
      range = nullptr;
    } else {
      uint64_t t0 = hk::clock().now_ns();
      usleep_range(c.min, c.max);
      r.slept_us = (hk::clock().now_ns() - t0) / 1000;
    }
    EXPECT_EQ(r.slept_us, c.slept_us);
    del_timer_sync(&k.timer);
  }
}

// --- waits --------------------------------------------------------------

struct Waker {
  struct delayed_work dwork;
  wait_queue_head_t wq;
  bool cond = false;
};

void waker_fn(struct work_struct* w) {
  Waker* k = container_of(to_delayed_work(w), Waker, dwork);
  k->cond = true;
  wake_up_interruptible(&k->wq);
}

TEST_F(Exec, ATimeoutWaitThatNobodyWakesEndsInVirtualTime) {
  DECLARE_WAIT_QUEUE_HEAD(wq);
  bool cond = false;
  unsigned long j0 = jiffies;
  auto start = std::chrono::steady_clock::now();
  long ret = wait_event_interruptible_timeout(wq, cond, 125);
  EXPECT_EQ(ret, 0);
  // 125 jiffies land on the second wheel level: rounded up to 8.
  EXPECT_EQ(jiffies, (j0 + 125 + 8) / 8 * 8);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(wait_event_timeout(wq, true, 10), 10);  // true at once: all left
}

TEST_F(Exec, AWokenWaitReturnsTheJiffiesLeft) {
  Waker k;
  INIT_DELAYED_WORK(&k.dwork, waker_fn);
  init_waitqueue_head(&k.wq);
  unsigned long j0 = jiffies;
  schedule_delayed_work(&k.dwork, 5);
  long ret = wait_event_interruptible_timeout(k.wq, k.cond, 125);
  EXPECT_TRUE(k.cond);
  EXPECT_EQ(jiffies, j0 + 6);
  EXPECT_EQ(ret, 125 - 6);
}

TEST_F(Exec, SignalsEndTheWaitsTheyMayEnd) {
  struct Case {
    const char* what;
    bool kill;
    long expect_interruptible, expect_killable;
  } cases[] = {{"ordinary signal", false, -ERESTARTSYS, 0}, {"fatal signal", true, -ERESTARTSYS,
                                                               -ERESTARTSYS}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool killable : {false, true}) {
      DECLARE_WAIT_QUEUE_HEAD(wq);
      bool cond = false;
      hk::TimeHold hold;  // the waiter sleeps until the signal
      std::promise<hk::Task> task;
      auto waiter = std::async(std::launch::async, [&]() -> long {
        task.set_value(hk::this_task());
        if (killable) {
          long r = wait_event_killable(wq, cond);
          return r;
        }
        return wait_event_interruptible_timeout(wq, cond, 1000);
      });
      hk::Task t = task.get_future().get();
      ASSERT_TRUE(hk::wait_for_sleepers(1));
      c.kill ? t.kill() : t.interrupt();
      if (killable && !c.kill) {
        // Not ended by an ordinary signal: wake it for real.
        ASSERT_TRUE(hk::wait_for_sleepers(1));
        cond = true;
        wake_up(&wq);
      }
      EXPECT_EQ(waiter.get(), killable ? c.expect_killable : c.expect_interruptible);
    }
  }
}

TEST_F(Exec, CompletionsCountDoneEvents) {
  DECLARE_COMPLETION(done);
  EXPECT_FALSE(completion_done(&done));
  complete(&done);
  complete(&done);
  EXPECT_TRUE(try_wait_for_completion(&done));
  EXPECT_TRUE(completion_done(&done));
  EXPECT_EQ(wait_for_completion_timeout(&done, 10), 10u);
  EXPECT_FALSE(try_wait_for_completion(&done));
  unsigned long j0 = jiffies;
  EXPECT_EQ(wait_for_completion_timeout(&done, 10), 0u);  // times out
  EXPECT_GE(jiffies, j0 + 10);
  complete_all(&done);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(try_wait_for_completion(&done));
  wait_for_completion(&done);
  reinit_completion(&done);
  EXPECT_FALSE(completion_done(&done));
}

// --- atomic context -----------------------------------------------------

TEST_F(Exec, SleepingUnderASpinLockFailsWithTheLockAndWhereItWasTaken) {
  DEFINE_SPINLOCK(lock);
  DEFINE_MUTEX(m);
  DECLARE_COMPLETION(comp);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"mutex_lock", [&] { mutex_lock(&m); mutex_unlock(&m); }, "mutex_lock"},
      {"msleep", [] { msleep(1); }, "msleep"},
      {"usleep_range", [] { usleep_range(10, 20); }, "usleep_range"},
      {"GFP_KERNEL", [] { kfree(kmalloc(8, GFP_KERNEL)); }, "GFP_KERNEL"},
      {"might_sleep", [] { might_sleep(); }, "exec_test.cpp"},
      {"a completion wait", [&] { (void)wait_for_completion_timeout(&comp, 1); }, "invalid context"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NONFATAL_FAILURE(
        {
          spin_lock(&lock);
          c.call();
          spin_unlock(&lock);
        },
        "under spin lock lock taken at");
    EXPECT_NONFATAL_FAILURE(
        {
          spin_lock(&lock);
          c.call();
          spin_unlock(&lock);
        },
        c.message);
  }
  // GFP_ATOMIC does not sleep.
  spin_lock(&lock);
  kfree(kmalloc(8, GFP_ATOMIC));
  spin_unlock(&lock);
}

irqreturn_t sleeping_handler(int, void*) {
  msleep(1);
  return IRQ_HANDLED;
}

TEST_F(Exec, SleepingInAHardHandlerFails) {
  hk::irq(59);
  ASSERT_EQ(request_irq(59, sleeping_handler, 0, "x", devA), 0);
  hk::irq(59).raise();
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(hk::run_pending(),
                                         "msleep in the hard interrupt handler of x (irq 59)");
  free_irq(59, devA);
}

// Set-up calls allocate with GFP_KERNEL (or take a mutex) in 5.10, so
// they may sleep: manage.c request_threaded_irq()'s kzalloc of the
// irqaction, devres.c devres_alloc() for the managed forms, workqueue.c
// alloc_workqueue()'s kzalloc, devm_add_action()'s record, bus.c
// bus_add_driver()'s kzalloc, char_dev.c and class.c's kzallocs, the
// firmware loader's record. Under a spin lock and in a hard handler each
// fails the test with its name and the context.
struct SetUpCall {
  const char* name;
  std::function<void()> call;
  std::function<void()> undo;  // in process context afterwards
};

std::function<void()>* hard_call;

irqreturn_t calling_handler(int, void*) {
  (*hard_call)();
  return IRQ_HANDLED;
}

irqreturn_t quiet_thread(int, void*) { return IRQ_HANDLED; }

void noop_action(void*) {}

int noop_probe(struct platform_device*) { return 0; }

TEST_F(Exec, SetUpCallsMaySleep) {
  struct device dev = {};
  device_initialize(&dev);
  dev.release = [](struct device*) {};
  dev_set_name(&dev, "setup");
  hk::irq(57);
  hk::irq(56);
  struct workqueue_struct* wq = nullptr;
  dev_t devt = 0, other_devt = 0;
  struct hk_class *cls = nullptr, *other_cls = nullptr;
  struct device* node = nullptr;
  struct cdev cd;
  static const struct file_operations no_ops = {};
  const struct firmware* fw = nullptr;
  hk::provide_firmware("setup.bin", {1, 2, 3});
  struct platform_driver drv = {};
  drv.probe = noop_probe;
  drv.driver.name = "setup-drv";
  int rc = 0;
  hk::TestDmaBuf buf("setup", {{0x10000000, 4096}});
  struct dma_buf* dmabuf = dma_buf_get(buf.fd());
  ASSERT_FALSE(IS_ERR(dmabuf));
  struct dma_buf_attachment* attach = nullptr;
  std::vector<SetUpCall> calls = {
      {"request_threaded_irq",
       [&] { rc = request_threaded_irq(57, nullptr, quiet_thread, IRQF_ONESHOT, "s", devB); },
       [&] { if (!rc) free_irq(57, devB); }},
      {"request_threaded_irq", [&] { rc = request_irq(57, hard_handled, 0, "s", devB); },
       [&] { if (!rc) free_irq(57, devB); }},
      {"devm_request_threaded_irq",
       [&] { rc = devm_request_irq(&dev, 57, hard_handled, 0, "s", devB); },
       [&] { if (!rc) devm_free_irq(&dev, 57, devB); }},
      {"alloc_workqueue", [&] { wq = alloc_workqueue("s", 0, 0); },
       [&] { if (wq) destroy_workqueue(wq); }},
      {"alloc_workqueue", [&] { wq = alloc_ordered_workqueue("s", 0); },
       [&] { if (wq) destroy_workqueue(wq); }},
      {"alloc_workqueue", [&] { wq = create_singlethread_workqueue("s"); },
       [&] { if (wq) destroy_workqueue(wq); }},
      {"devm_add_action", [&] { rc = devm_add_action(&dev, noop_action, nullptr); },
       [&] { if (!rc) devm_release_action(&dev, noop_action, nullptr); }},
      {"alloc_chrdev_region", [&] { rc = alloc_chrdev_region(&other_devt, 0, 1, "t"); },
       [&] { if (!rc) unregister_chrdev_region(other_devt, 1); }},
      {"class_create", [&] { other_cls = hk_class_create(nullptr, "t"); },
       [&] { if (!IS_ERR_OR_NULL(other_cls)) class_destroy(other_cls); }},
      {"request_firmware", [&] { rc = request_firmware(&fw, "setup.bin", &dev); },
       [&] { if (!rc) release_firmware(fw); }},
      {"driver_register", [&] { rc = platform_driver_register(&drv); },
       [&] { if (!rc) platform_driver_unregister(&drv); }},
      {"dma_buf_attach", [&] { attach = dma_buf_attach(dmabuf, &dev); },
       [&] { if (!IS_ERR_OR_NULL(attach)) dma_buf_detach(dmabuf, attach); }},
  };
  // Those that need a region and a class first.
  ASSERT_EQ(alloc_chrdev_region(&devt, 0, 1, "s"), 0);
  cls = hk_class_create(nullptr, "s");
  ASSERT_FALSE(IS_ERR(cls));
  std::vector<SetUpCall> nodes = {
      {"cdev_add", [&] { cdev_init(&cd, &no_ops); rc = cdev_add(&cd, devt, 1); },
       [&] { if (!rc) cdev_del(&cd); }},
      {"device_create", [&] { node = device_create(cls, nullptr, devt, nullptr, "s0"); },
       [&] { if (!IS_ERR_OR_NULL(node)) device_destroy(cls, devt); }},
  };
  for (const SetUpCall& c : nodes) calls.push_back(c);
  DEFINE_SPINLOCK(lock);
  for (const SetUpCall& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_NONFATAL_FAILURE(
        {
          spin_lock(&lock);
          c.call();
          spin_unlock(&lock);
        },
        std::string("invalid context: ") + c.name + " under spin lock lock taken at");
    c.undo();
    std::function<void()> in_hard = c.call;
    hard_call = &in_hard;
    ASSERT_EQ(request_irq(56, calling_handler, 0, "h", devA), 0);
    hk::irq(56).raise();
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        hk::run_pending(),
        std::string("invalid context: ") + c.name + " in the hard interrupt handler of h (irq 56)");
    free_irq(56, devA);
    hard_call = nullptr;
    c.undo();
    // In process context: no fault.
    c.call();
    c.undo();
  }
  class_destroy(cls);
  unregister_chrdev_region(devt, 1);
  dma_buf_put(dmabuf);
  put_device(&dev);
}

TEST_F(Exec, SpinLockMisuseFails) {
  DEFINE_SPINLOCK(lock);
  EXPECT_NONFATAL_FAILURE(spin_unlock(&lock), "spinlock already unlocked");
  EXPECT_NONFATAL_FAILURE(
      {
        spin_lock(&lock);
        spin_lock(&lock);
        spin_unlock(&lock);
        spin_unlock(&lock);
      },
      "spinlock recursion on lock");
  EXPECT_FALSE(spin_is_locked(&lock));
  // Another thread's lock is not ours to unlock.
  std::promise<void> taken, done;
  std::thread holder([&] {
    spin_lock(&lock);
    taken.set_value();
    done.get_future().wait();
    spin_unlock(&lock);
  });
  taken.get_future().wait();
  EXPECT_FALSE(spin_trylock(&lock));
  EXPECT_NONFATAL_FAILURE(spin_unlock(&lock), "spinlock wrong owner");
  done.set_value();
  holder.join();
}

spinlock_t shared_lock;
irqreturn_t locking_handler(int, void*) {
  spin_lock(&shared_lock);
  spin_unlock(&shared_lock);
  return IRQ_HANDLED;
}

TEST_F(Exec, ALockOfAHardHandlerTakenWithInterruptsOnIsInconsistent) {
  hk::irq(60);
  ASSERT_EQ(request_irq(60, locking_handler, 0, "x", devA), 0);
  for (bool irqsave : {true, false}) {
    SCOPED_TRACE(irqsave);
    spin_lock_init(&shared_lock);
    hk::irq(60).raise();
    hk::run_pending();
    unsigned long flags;
    if (irqsave) {
      spin_lock_irqsave(&shared_lock, flags);
      EXPECT_TRUE(irqs_disabled());
      spin_unlock_irqrestore(&shared_lock, flags);
      EXPECT_FALSE(irqs_disabled());
    } else {
      EXPECT_NONFATAL_FAILURE(
          {
            spin_lock(&shared_lock);
            spin_unlock(&shared_lock);
          },
          "inconsistent lock state: {IN-HARDIRQ-W} -> {HARDIRQ-ON-W}");
    }
  }
  free_irq(60, devA);
}

TEST_F(Exec, BitOperationsAreAtomic) {
  unsigned long word[2] = {0, 0};
  EXPECT_FALSE(test_and_set_bit(70, word));
  EXPECT_TRUE(test_and_set_bit(70, word));
  EXPECT_EQ(word[1], 1ul << 6);
  EXPECT_TRUE(test_and_clear_bit(70, word));
  EXPECT_FALSE(test_bit(70, word));
  change_bit(3, word);
  EXPECT_TRUE(test_and_change_bit(3, word));
  EXPECT_EQ(word[0], 0ul);
  // Threads flipping their own bits of one word never lose another's.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&word, t] {
      for (int i = 0; i < 20000; i++) {
        set_bit(t, word);
        clear_bit(t, word);
      }
      set_bit(t, word);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(word[0], 0xfful);
  atomic_t a = ATOMIC_INIT(0);
  std::vector<std::thread> adders;
  for (int t = 0; t < 4; t++)
    adders.emplace_back([&a] {
      for (int i = 0; i < 10000; i++) atomic_inc(&a);
    });
  for (auto& t : adders) t.join();
  EXPECT_EQ(atomic_read(&a), 40000);
  EXPECT_FALSE(atomic_dec_and_test(&a));
}

// --- the scheduler itself -------------------------------------------------

struct Locker {
  struct work_struct work;
  struct mutex* lock;
};

void locker_fn(struct work_struct* w) {
  Locker* l = container_of(w, Locker, work);
  trace->add("wants the lock");
  mutex_lock(l->lock);
  trace->add("has the lock");
  mutex_unlock(l->lock);
}

TEST_F(Exec, AWorkItemBlocksOnAMutexTheTestHolds) {
  DEFINE_MUTEX(m);
  Locker l{{}, &m};
  INIT_WORK(&l.work, locker_fn);
  mutex_lock(&m);
  schedule_work(&l.work);
  hk::run_pending();  // returns with the item asleep on the mutex
  EXPECT_EQ(trace_.get(), W({"wants the lock"}));
  EXPECT_EQ(hk::sleepers(), 1);
  mutex_unlock(&m);
  flush_work(&l.work);
  EXPECT_EQ(trace_.get(), W({"wants the lock", "has the lock"}));
}

struct Sleeper {
  struct work_struct work;
  struct timer_list timer;
};

void sleeper_fn(struct work_struct* w) {
  Sleeper* s = container_of(w, Sleeper, work);
  mod_timer(&s->timer, jiffies + 1);  // due two jiffies on
  trace->add("sleeps");
  msleep(20);  // five jiffies
  trace->add("wakes");
}

void sleeper_timer(struct timer_list*) { trace->add("timer"); }

TEST_F(Exec, AJobThatSleepsLetsTimePassAndTheNextJobsRun) {
  Sleeper s;
  INIT_WORK(&s.work, sleeper_fn);
  timer_setup(&s.timer, sleeper_timer, 0);
  uint64_t t0 = hk::clock().now_ns();
  schedule_work(&s.work);
  hk::run_pending();
  EXPECT_EQ(trace_.get(), W({"sleeps", "timer", "wakes"}));
  // msleep(20): 6 jiffies of schedule_timeout, a jiffy late on the wheel,
  // counted from the tick it started in.
  uint64_t tick = NSEC_PER_SEC / HZ;
  EXPECT_EQ(hk::clock().now_ns() - t0, (t0 / tick + 7) * tick - t0);
}

std::atomic<int> spinners_started;

void spinner_fn(struct work_struct*) {
  spinners_started++;
  // Only another thread can make this true: the two run at once.
  for (int i = 0; i < 2000000 && spinners_started < 2; i++) std::this_thread::yield();
  trace->add(spinners_started == 2 ? "saw the other" : "alone");
}

TEST_F(Exec, TheThreadedModeRunsJobsAtOnceAndSideBySide) {
  hk::ThreadedScheduler threaded;
  DECLARE_COMPLETION(ran);
  static struct completion* ran_p;
  ran_p = &ran;
  ASSERT_EQ(hk::irq(62).number(), 62u);
  ASSERT_EQ(request_irq(
                62, [](int, void*) -> irqreturn_t {
                  complete(ran_p);
                  return IRQ_HANDLED;
                },
                0, "x", devA),
            0);
  hk::irq(62).raise();
  // Without run_pending: a plain wait for a thread outside the kernel.
  for (int i = 0; i < 1000000 && !completion_done(&ran); i++) std::this_thread::yield();
  EXPECT_TRUE(completion_done(&ran));
  free_irq(62, devA);

  spinners_started = 0;
  struct work_struct a, b;
  INIT_WORK(&a, spinner_fn);
  INIT_WORK(&b, spinner_fn);
  schedule_work(&a);
  schedule_work(&b);
  flush_work(&a);
  flush_work(&b);
  EXPECT_EQ(trace_.get(), W({"saw the other", "saw the other"}));
}

}  // namespace
