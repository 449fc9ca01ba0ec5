// Interrupts as the board takes them: level and edge lines, "nobody
// cared", hard interrupts that preempt a running context at its next
// preemption point, and kernel contexts that never come back. Each test
// follows a branch of the 5.10 code cited in src/kernel/irq.cpp,
// src/kernel/sched.cpp and src/kernel/workqueue.cpp.
#include <hk/hk.h>

#include "context_trace.h"
#include <gtest/gtest-spi.h>
#include <hk/task.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <linux/completion.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/workqueue.h>
}

namespace {

using W = std::vector<std::string>;

class Interrupts : public TracedTest {
 protected:
  Interrupts() : TracedTest(120) {}
};

// --- level and edge lines -----------------------------------------------

// A device with causes that its handler serves one per run; it holds the
// level while any is left.
struct Device {
  unsigned irq = 0;
  int causes = 0;
  void assert_causes(int n) {
    causes = n;
    hk::irq(irq).set_level(n > 0, this);
  }
  void serve_one(const char* who) {
    trace->add(who);
    if (causes > 0 && --causes == 0) hk::irq(irq).set_level(false, this);
  }
};

Device device;

irqreturn_t serving_hard(int, void*) {
  device.serve_one("hard serves");
  return IRQ_HANDLED;
}

irqreturn_t waking_hard(int, void*) {
  trace->add("hard");
  return IRQ_WAKE_THREAD;
}

irqreturn_t serving_thread(int, void*) {
  device.serve_one("thread serves");
  return IRQ_HANDLED;
}

struct LevelCase {
  const char* what;
  unsigned long flags;  // trigger and one-shot
  bool threaded;
  W runs;  // what ran for a device with three causes
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.what; }

class LevelAndEdge : public Interrupts, public ::testing::WithParamInterface<LevelCase> {};

// chip.c handle_fasteoi_irq()/cond_unmask_eoi_irq(): a level line still
// asserted at the end of interrupt (or when the last one-shot thread
// unmasks it, manage.c irq_finalize_oneshot()) fires again; an edge line
// fires once per edge, so causes its handler leaves are never seen again.
TEST_P(LevelAndEdge, ADeviceWithThreeCausesIsServedAsItsLineFires) {
  const LevelCase& c = GetParam();
  device = Device{70};
  auto line = hk::irq(70);
  ASSERT_EQ(request_threaded_irq(70, c.threaded ? waking_hard : serving_hard,
                                 c.threaded ? serving_thread : nullptr, c.flags, "dev", &device),
            0);
  EXPECT_EQ(line.level_triggered(), (c.flags & IRQF_TRIGGER_HIGH) != 0);
  device.assert_causes(3);
  hk::run_pending();
  EXPECT_EQ(trace_.get(), c.runs);
  free_irq(70, &device);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LevelAndEdge,
    ::testing::Values(
        LevelCase{"level, hard handler", IRQF_TRIGGER_HIGH, false,
                  {"hard serves", "hard serves", "hard serves"}},
        LevelCase{"level, one-shot thread", IRQF_TRIGGER_HIGH | IRQF_ONESHOT, true,
                  {"hard", "thread serves", "hard", "thread serves", "hard", "thread serves"}},
        LevelCase{"edge, hard handler", IRQF_TRIGGER_RISING, false, {"hard serves"}},
        LevelCase{"edge, one-shot thread", IRQF_TRIGGER_RISING | IRQF_ONESHOT, true,
                  {"hard", "thread serves"}}),
    [](const auto& info) {
      std::string n = info.param.what;
      std::string out;
      for (char ch : n)
        if (isalnum((unsigned char)ch)) out += ch;
      return out;
    });

// Serves the device at once: its level drops.
irqreturn_t quieting_hard(int irq, void*) {
  trace->add("hard");
  hk::irq((unsigned)irq).set_level(false, &device);
  return IRQ_HANDLED;
}

irqreturn_t counting_hard(int, void*) {
  if (trace->get().size() < 10) trace->add("hard");
  return IRQ_HANDLED;
}

struct ReplayCase {
  const char* what;
  unsigned long trigger;
  bool drop_before_enable;
  W runs;
};
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.what; }

class Replay : public Interrupts, public ::testing::WithParamInterface<ReplayCase> {};

// resend.c check_irq_resend(): an edge that came while the line was
// disabled is replayed on enable_irq(); a level line is never replayed, it
// fires on enable only when it is still asserted.
TEST_P(Replay, WhatCameWhileTheLineWasDisabled) {
  const ReplayCase& c = GetParam();
  auto line = hk::irq(71);
  ASSERT_EQ(request_irq(71, quieting_hard, c.trigger, "dev", &device), 0);
  disable_irq(71);
  line.set_level(true, &device);
  hk::run_pending();
  if (c.drop_before_enable) line.set_level(false, &device);
  EXPECT_TRUE(trace_.get().empty());
  enable_irq(71);
  hk::run_pending();
  EXPECT_EQ(trace_.get(), c.runs);
  free_irq(71, &device);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Replay,
    ::testing::Values(ReplayCase{"EdgeDropped", IRQF_TRIGGER_RISING, true, {"hard"}},
                      ReplayCase{"LevelDropped", IRQF_TRIGGER_HIGH, true, {}},
                      ReplayCase{"LevelStillAsserted", IRQF_TRIGGER_HIGH, false, {"hard"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A level dropped after it became due but before the processor took it is
// gone (the controller's pending state follows the line).
TEST_F(Interrupts, ALevelDroppedBeforeItWasTakenIsNotReplayed) {
  auto line = hk::irq(72);
  ASSERT_EQ(request_irq(72, counting_hard, IRQF_TRIGGER_HIGH, "dev", &device), 0);
  line.set_level(true, &device);
  EXPECT_EQ(hk::deferred().hardirqs, 1u);
  line.set_level(false, &device);
  EXPECT_EQ(hk::deferred().hardirqs, 0u);
  hk::run_pending();
  EXPECT_TRUE(trace_.get().empty());
  EXPECT_EQ(line.count(), 0u);
  free_irq(72, &device);
}

// --- "nobody cared" -----------------------------------------------------

irqreturn_t not_mine(int, void*) { return IRQ_NONE; }

char devA[] = "A", devB[] = "B";

// spurious.c note_interrupt(): of 100 000 interrupts, more than 99 900
// unhandled end in __report_bad_irq() and the line disabled. A level
// nobody on the shared line acknowledges storms until then.
TEST_F(Interrupts, AStormNobodyClaimsOnASharedLineIsDisabledAsNobodyCared) {
  auto line = hk::irq(73);
  ASSERT_EQ(request_irq(73, not_mine, IRQF_SHARED | IRQF_TRIGGER_HIGH, "first", devA), 0);
  ASSERT_EQ(request_irq(73, not_mine, IRQF_SHARED | IRQF_TRIGGER_HIGH, "second", devB), 0);
  line.set_level(true);
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(hk::run_pending(), "irq 73: nobody cared");
  EXPECT_EQ(line.count(), 100000u);
  EXPECT_EQ(line.unhandled(), 100000u);
  EXPECT_TRUE(line.spurious_disabled());
  EXPECT_EQ(line.depth(), 1);
  EXPECT_TRUE(line.masked());
  EXPECT_TRUE(hk::log().contains(
      LOGLEVEL_ERR, "irq 73: nobody cared (try booting with the \"irqpoll\" option)\n"));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "handlers:\n"));
  // One line per handler, "[<address>] handler" as %ps prints it.
  W handlers;
  for (const auto& l : hk::log().lines())
    if (l.level == LOGLEVEL_ERR && l.text.rfind("[<", 0) == 0)
      handlers.push_back(l.text.substr(l.text.find("] ") + 2));
  EXPECT_EQ(handlers, W({"first\n", "second\n"})) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_EMERG, "Disabling IRQ #73\n"));
  line.set_level(false);
  free_irq(73, devA);
  free_irq(73, devB);
}

int stop_after, tenth_calls;

irqreturn_t mine_every_tenth(int irq, void*) {
  int n = ++tenth_calls;
  if (n == stop_after) hk::irq((unsigned)irq).set_level(false, devA);
  return n % 10 == 0 ? IRQ_HANDLED : IRQ_NONE;
}

// One interrupt in ten handled is a working device beside a stuck one:
// about 90 000 unhandled of 100 000 do not reach 99 900, nothing is
// disabled.
TEST_F(Interrupts, AHandledOneInTenKeepsTheLineAlive) {
  auto line = hk::irq(74);
  ASSERT_EQ(request_irq(74, mine_every_tenth, IRQF_TRIGGER_HIGH, "dev", devA), 0);
  line.set_level(true, devA);
  // The tenth-handled device never lets go: 5.10's unhandled count never
  // reaches 99 900 of 100 000; the line storms on, so the test stops it
  // after 150 000 interrupts.
  stop_after = 150000;
  tenth_calls = 0;
  hk::run_pending();
  EXPECT_EQ(line.count(), 150000u);
  EXPECT_EQ(line.unhandled(), 135000u);
  EXPECT_FALSE(line.spurious_disabled());
  EXPECT_FALSE(hk::log().contains(LOGLEVEL_EMERG, "Disabling IRQ #74\n"));
  free_irq(74, devA);
}

// A level its handler claims but never quiets: the board never leaves the
// handler. The layer stops it after 100 000 interrupts in a row and fails
// the test rather than hang.
TEST_F(Interrupts, ALevelItsHandlerNeverQuietsIsAStorm) {
  auto line = hk::irq(82);
  ASSERT_EQ(request_irq(82, counting_hard, IRQF_TRIGGER_HIGH, "dev", devA), 0);
  line.set_level(true, devA);
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(hk::run_pending(), "irq 82: interrupt storm");
  EXPECT_EQ(line.count(), 100000u);
  EXPECT_EQ(line.depth(), 1);
  line.set_level(false, devA);
  free_irq(82, devA);
}

// --- preemption points --------------------------------------------------

constexpr uint64_t kRegs = 0xb0000000;

// Raises the line when a register is written, as a device would.
class RaisingModel : public hk::RegisterModel {
 public:
  void write(uint64_t offset, uint64_t value, unsigned bytes) override {
    trace->add("write " + std::to_string(offset));
    if (offset == raise_at) hk::irq(irq).raise();
    RegisterModel::write(offset, value, bytes);
  }
  uint64_t raise_at = ~0ull;
  unsigned irq = 0;
};

irqreturn_t marking_hard(int, void*) {
  trace->add("hard");
  return IRQ_HANDLED;
}

enum class Point { Mmio, UnlockIrqrestore, UnlockIrq, LocalIrqEnable, LocalIrqRestore };

struct PreemptCase {
  const char* what;
  Point point;
};
void PrintTo(const PreemptCase& c, std::ostream* os) { *os << c.what; }

struct Steps {
  struct work_struct work;
  void __iomem* regs;
  Point point;
  spinlock_t lock;
};

// The work item writes register 0 (the device raises its line there),
// then reaches the preemption point under test, then writes register 8.
void steps_fn(struct work_struct* w) {
  auto* s = container_of(w, Steps, work);
  unsigned long flags;
  switch (s->point) {
    case Point::Mmio:
      writel(1, s->regs);
      writel(2, (char __iomem*)s->regs + 4);
      break;
    case Point::UnlockIrqrestore:
      spin_lock_irqsave(&s->lock, flags);
      writel(1, s->regs);
      writel(2, (char __iomem*)s->regs + 4);  // interrupts off: not here
      trace->add("unlock");
      spin_unlock_irqrestore(&s->lock, flags);
      break;
    case Point::UnlockIrq:
      spin_lock_irq(&s->lock);
      writel(1, s->regs);
      writel(2, (char __iomem*)s->regs + 4);
      trace->add("unlock");
      spin_unlock_irq(&s->lock);
      break;
    case Point::LocalIrqEnable:
      local_irq_disable();
      writel(1, s->regs);
      writel(2, (char __iomem*)s->regs + 4);
      trace->add("unlock");
      local_irq_enable();
      break;
    case Point::LocalIrqRestore:
      local_irq_save(flags);
      writel(1, s->regs);
      writel(2, (char __iomem*)s->regs + 4);
      trace->add("unlock");
      local_irq_restore(flags);
      break;
  }
  trace->add("step 2");
}

class Preemption : public Interrupts, public ::testing::WithParamInterface<PreemptCase> {};

// An interrupt is taken wherever the running context has interrupts
// enabled: at the register access right after the device raised it, or
// where interrupts are enabled again; never inside the disabled section.
TEST_P(Preemption, AHardInterruptRunsAtTheNextPointWithInterruptsEnabled) {
  const PreemptCase& c = GetParam();
  auto& model = hk::mmio().attach<RaisingModel>(kRegs);
  model.raise_at = 0;
  model.irq = 75;
  hk::irq(75);
  ASSERT_EQ(request_irq(75, marking_hard, 0, "dev", devA), 0);
  Steps s{};
  s.regs = ioremap(kRegs, 0x100);
  ASSERT_NE(s.regs, nullptr);
  s.point = c.point;
  spin_lock_init(&s.lock);
  INIT_WORK(&s.work, steps_fn);
  queue_work(system_wq, &s.work);
  hk::run_pending();
  if (c.point == Point::Mmio)
    EXPECT_EQ(trace_.get(), W({"write 0", "hard", "write 4", "step 2"}));
  else
    EXPECT_EQ(trace_.get(), W({"write 0", "write 4", "unlock", "hard", "step 2"}));
  iounmap(s.regs);
  free_irq(75, devA);
}

INSTANTIATE_TEST_SUITE_P(
    Points, Preemption,
    ::testing::Values(PreemptCase{"RegisterAccess", Point::Mmio},
                      PreemptCase{"SpinUnlockIrqrestore", Point::UnlockIrqrestore},
                      PreemptCase{"SpinUnlockIrq", Point::UnlockIrq},
                      PreemptCase{"LocalIrqEnable", Point::LocalIrqEnable},
                      PreemptCase{"LocalIrqRestore", Point::LocalIrqRestore}),
    [](const auto& info) { return std::string(info.param.what); });

// The test's own thread in a driver call (a sub-device operation from user
// space) is preempted the same way: a line raised before the call fires at
// its first register access.
TEST_F(Interrupts, AnInterruptRaisedBeforeADriverCallRunsAtItsFirstRegisterAccess) {
  auto& model = hk::mmio().attach<RaisingModel>(kRegs);
  hk::irq(76);
  ASSERT_EQ(request_irq(76, marking_hard, 0, "dev", devA), 0);
  void __iomem* regs = ioremap(kRegs, 0x100);
  ASSERT_NE(regs, nullptr);
  (void)model;
  hk::irq(76).raise();
  trace_.add("call");
  writel(1, regs);
  writel(2, (char __iomem*)regs + 4);
  EXPECT_EQ(trace_.get(), W({"call", "hard", "write 0", "write 4"}));
  iounmap(regs);
  free_irq(76, devA);
}

struct ThreadSteps {
  void __iomem* regs;
};

irqreturn_t stepping_thread(int, void* dev) {
  auto* t = static_cast<ThreadSteps*>(dev);
  trace->add("thread");
  writel(1, t->regs);  // the device raises the line again here
  writel(2, (char __iomem*)t->regs + 4);
  trace->add("thread done");
  return IRQ_HANDLED;
}

int hard_calls;

// Wakes the thread at its first run, handles the second by itself.
irqreturn_t hard_wakes_once(int, void*) {
  trace->add("hard");
  return ++hard_calls == 1 ? IRQ_WAKE_THREAD : IRQ_HANDLED;
}

struct UnmaskCase {
  const char* what;
  unsigned long flags;
  W runs;
};
void PrintTo(const UnmaskCase& c, std::ostream* os) { *os << c.what; }

class UnmaskAtReturn : public Interrupts, public ::testing::WithParamInterface<UnmaskCase> {};

// A line without IRQF_ONESHOT is unmasked when its hard handler returns
// (chip.c cond_unmask_eoi_irq()), so it interrupts its own thread; a
// one-shot line stays masked until the thread returns.
TEST_P(UnmaskAtReturn, ASecondInterruptDuringTheThread) {
  const UnmaskCase& c = GetParam();
  hard_calls = 0;
  auto& model = hk::mmio().attach<RaisingModel>(kRegs);
  model.raise_at = 0;
  model.irq = 77;
  ThreadSteps t{ioremap(kRegs, 0x100)};
  ASSERT_NE(t.regs, nullptr);
  hk::irq(77);
  ASSERT_EQ(request_threaded_irq(77, hard_wakes_once, stepping_thread, c.flags, "dev", &t), 0);
  hk::irq(77).raise();
  hk::run_pending();
  EXPECT_EQ(trace_.get(), c.runs);
  free_irq(77, &t);
  iounmap(t.regs);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnmaskAtReturn,
    ::testing::Values(
        UnmaskCase{"NotOneShot", 0, {"hard", "thread", "write 0", "hard", "write 4", "thread done"}},
        UnmaskCase{"OneShot",
                   IRQF_ONESHOT,
                   {"hard", "thread", "write 0", "write 4", "thread done", "hard"}}),
    [](const auto& info) { return std::string(info.param.what); });

irqreturn_t raises_the_other(int, void*) {
  trace->add("hard A");
  hk::irq(79).raise();
  return IRQ_HANDLED;
}

irqreturn_t other_hard(int, void*) {
  trace->add("hard B");
  return IRQ_HANDLED;
}

// The return from a hard handler enables interrupts again: one that came
// in the meantime is taken before the interrupted context goes on.
TEST_F(Interrupts, AnInterruptThatCameDuringAHardHandlerRunsBeforeTheInterruptedContext) {
  hk::mmio().attach<RaisingModel>(kRegs);
  void __iomem* regs = ioremap(kRegs, 0x100);
  hk::irq(78);
  hk::irq(79);
  ASSERT_EQ(request_irq(78, raises_the_other, 0, "a", devA), 0);
  ASSERT_EQ(request_irq(79, other_hard, 0, "b", devB), 0);
  hk::irq(78).raise();
  writel(1, regs);
  EXPECT_EQ(trace_.get(), W({"hard A", "hard B", "write 0"}));
  iounmap(regs);
  free_irq(78, devA);
  free_irq(79, devB);
}

spinlock_t shared;
void __iomem* shared_regs;

irqreturn_t locking_hard(int, void*) {
  spin_lock(&shared);
  spin_unlock(&shared);
  return IRQ_HANDLED;
}

// A lock the hard handler takes, held with interrupts enabled when the
// interrupt comes: on the board the processor spins in the handler for
// good. The layer fails the test naming the lock (after lockdep's report).
TEST_F(Interrupts, AHardHandlerSpinningOnALockItsVictimHoldsIsALockup) {
  hk::mmio().attach<RaisingModel>(kRegs);
  shared_regs = ioremap(kRegs, 0x100);
  spin_lock_init(&shared);
  hk::irq(80);
  ASSERT_EQ(request_irq(80, locking_hard, 0, "a", devA), 0);
  hk::irq(80).raise();
  hk::run_pending();  // the lock is used in a hard interrupt
  EXPECT_NONFATAL_FAILURE(
      {
        spin_lock(&shared);
        spin_unlock(&shared);
      },
      "inconsistent lock state");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        spin_lock(&shared);
        hk::irq(80).raise();
        writel(1, shared_regs);
        spin_unlock(&shared);
      },
      "BUG: spinlock lockup: &shared");
  iounmap(shared_regs);
  free_irq(80, devA);
}

// --- contexts that never come back ----------------------------------------

struct SelfWork {
  struct work_struct work;
  struct workqueue_struct* wq;
  int which;
};

SelfWork self_work;

enum Which { kFreeIrq, kDisableIrq, kSyncIrq, kCancelSelf, kFlushSelf, kFlushQueue, kDestroyQueue };

irqreturn_t self_thread(int irq, void*) {
  switch (self_work.which) {
    case kFreeIrq:
      free_irq((unsigned)irq, &self_work);
      break;
    case kDisableIrq:
      disable_irq((unsigned)irq);
      break;
    case kSyncIrq:
      synchronize_irq((unsigned)irq);
      break;
  }
  return IRQ_HANDLED;
}

void self_fn(struct work_struct* w) {
  auto* s = container_of(w, SelfWork, work);
  switch (s->which) {
    case kCancelSelf:
      cancel_work_sync(w);
      break;
    case kFlushSelf:
      flush_work(w);
      break;
    case kFlushQueue:
      flush_workqueue(s->wq);
      break;
    case kDestroyQueue:
      destroy_workqueue(s->wq);
      s->wq = nullptr;
      break;
  }
}

struct StuckCase {
  const char* what;
  int which;
  const char* message;
};
void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.what; }

class NeverComesBack : public Interrupts, public ::testing::WithParamInterface<StuckCase> {};

// Each waits for the context it is called from (manage.c __free_irq()'s
// kthread_stop(), synchronize_irq()'s wait for the line's threads;
// workqueue.c __flush_work()'s barrier behind the running item,
// flush_workqueue()'s flush color, drain_workqueue()): in 5.10 it hangs.
TEST_P(NeverComesBack, TheTestFailsNamingTheContext) {
  const StuckCase& c = GetParam();
  self_work = {};
  self_work.which = c.which;
  bool irq_case = c.which <= kSyncIrq;
  if (irq_case) {
    hk::irq(81);
    ASSERT_EQ(request_threaded_irq(81, nullptr, self_thread, IRQF_ONESHOT, "self", &self_work),
              0);
    hk::irq(81).raise();
  } else {
    // Not ordered: 5.10 catches nothing before it hangs.
    self_work.wq = alloc_workqueue("hk-self", 0, 4);
    ASSERT_NE(self_work.wq, nullptr);
    INIT_WORK(&self_work.work, self_fn);
    queue_work(self_work.wq, &self_work.work);
  }
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(hk::run_pending(), c.message);
  if (irq_case) {
    if (c.which == kDisableIrq) enable_irq(81);
    free_irq(81, &self_work);
  } else if (self_work.wq) {
    destroy_workqueue(self_work.wq);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NeverComesBack,
    ::testing::Values(
        StuckCase{"FreeIrqFromItsThread", kFreeIrq,
                  "free_irq(81) from the interrupt thread irq/81-self: it waits for that "
                  "context to return"},
        StuckCase{"DisableIrqFromItsThread", kDisableIrq,
                  "disable_irq(81) from the interrupt thread irq/81-self"},
        StuckCase{"SynchronizeIrqFromItsThread", kSyncIrq,
                  "synchronize_irq(81) from the interrupt thread irq/81-self"},
        StuckCase{"CancelWorkSyncFromItself", kCancelSelf,
                  "cancel_work_sync of a work item from its own function (work on hk-self)"},
        StuckCase{"FlushWorkFromItself", kFlushSelf,
                  "flush_work of a work item from its own function (work on hk-self)"},
        StuckCase{"FlushWorkqueueFromItsItem", kFlushQueue,
                  "flush_workqueue of hk-self from its own work item (work on hk-self)"},
        StuckCase{"DestroyWorkqueueFromItsItem", kDestroyQueue,
                  "destroy_workqueue of hk-self from its own work item (work on hk-self)"}),
    [](const auto& info) { return std::string(info.param.what); });

// A test that leaves a kernel context asleep fails at teardown, naming the
// context and what it sleeps in.
DEFINE_MUTEX(held_by_test);

void blocking_fn(struct work_struct*) {
  mutex_lock(&held_by_test);
  mutex_unlock(&held_by_test);
}

struct work_struct blocking_work;

class LeftAsleep : public Interrupts {
 protected:
  static LeftAsleep* self;
  void TearDown() override {
    self = this;
    EXPECT_NONFATAL_FAILURE(self->base_teardown(),
                            "a kernel context never returned: work on events, asleep in "
                            "mutex_lock of held_by_test");
    // Let it finish, so the next test starts clean.
    mutex_unlock(&held_by_test);
    hk::run_pending();
    trace = nullptr;
  }
  void base_teardown() { hk::KernelTest::TearDown(); }
};

LeftAsleep* LeftAsleep::self = nullptr;

TEST_F(LeftAsleep, AWorkItemStillAsleepAtTheEndFailsTheTest) {
  mutex_lock(&held_by_test);
  INIT_WORK(&blocking_work, blocking_fn);
  queue_work(system_wq, &blocking_work);
  hk::run_pending();  // the item is asleep on the mutex
  EXPECT_EQ(hk::deferred().started, 1u);
}

// A work item that wakes the test and then still has work to do: the
// test's thread goes on at once and may reach its end while the item runs.
// The item is not stuck, and the end of the test waits for it.
struct completion woke_test;
std::atomic<bool> finished_after_waking{false};

void wakes_then_works(struct work_struct*) {
  complete(&woke_test);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // busy, no kernel sleep
  finished_after_waking = true;
}

struct work_struct waking_work;

TEST_F(Interrupts, AContextStillRunningWhenTheTestEndsIsWaitedFor) {
  init_completion(&woke_test);
  finished_after_waking = false;
  INIT_WORK(&waking_work, wakes_then_works);
  queue_work(system_wq, &waking_work);
  wait_for_completion(&woke_test);
  EXPECT_FALSE(finished_after_waking);
  // No hk::run_pending(): the check at the end of the test alone waits.
  hk::KernelTest::TearDown();
  EXPECT_TRUE(finished_after_waking);
}

}  // namespace
