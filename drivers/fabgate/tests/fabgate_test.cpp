// fabgate in the host layer: shared holders and the re-initializer from
// several threads, the callbacks around re-initialization, registration,
// and start-up with its unwinding.
#include <fcntl.h>
#include <hk/chardev.h>
#include <hk/hk.h>
#include <hk/task.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <linux/errno.h>
#include <linux/printk.h>
}

extern "C" {
#include "fabgate.h"
}

#include "chardevtest/chardev_test.h"

namespace {

// Every callback call, in order: "preA", "postB", ...
std::mutex calls_lock;
std::vector<std::string> calls;

void pre(void* data) {
  std::lock_guard lk(calls_lock);
  calls.push_back(std::string("pre") + static_cast<const char*>(data));
}

void post(void* data) {
  std::lock_guard lk(calls_lock);
  calls.push_back(std::string("post") + static_cast<const char*>(data));
}

std::vector<std::string> take_calls() {
  std::lock_guard lk(calls_lock);
  return std::exchange(calls, {});
}

char A[] = "A", B[] = "B", C[] = "C", D[] = "D";

// Callbacks that note whether shared access could be had at that moment.
void pre_probe(void*) {
  int taken = request_fpga_access();
  if (taken) release_fpga_access();
  std::lock_guard lk(calls_lock);
  calls.push_back(taken ? "pre:free" : "pre:locked");
}

void post_probe(void*) {
  int taken = request_fpga_access();
  if (taken) release_fpga_access();
  std::lock_guard lk(calls_lock);
  calls.push_back(taken ? "post:free" : "post:locked");
}

using Calls = std::vector<std::string>;

class FabgateTest : public hk::KernelTest {
 protected:
  hk::Watchdog watchdog{60};
  void SetUp() override {
    hk::KernelTest::SetUp();
    ASSERT_EQ(hk::load_module("fabgate"), 0) << hk::log().dump();
    take_calls();
  }

  // Opens /dev/fabgate on another thread; the future gives the open's
  // result once it returns. The thread keeps the file until release() is
  // called.
  struct Opener {
    std::future<int> result;
    std::future<hk::Task> task_future;
    std::promise<void> release;
    std::thread thread;

    explicit Opener(int flags) {
      std::promise<int> res;
      result = res.get_future();
      auto rel = release.get_future();
      auto tsk = std::make_shared<std::promise<hk::Task>>();
      task_future = tsk->get_future();
      thread = std::thread([flags, res = std::move(res), rel = std::move(rel), tsk]() mutable {
        tsk->set_value(hk::this_task());
        hk::File f = hk::open_node("fabgate", flags);
        res.set_value(f.error());
        rel.wait();
      });
    }
    ~Opener() { close(); }
    bool returned() {
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    int wait() {
      if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return -ETIMEDOUT;
      return result.get();
    }
    void kill() { task_future.get().kill(); }
    void close() {
      if (!thread.joinable()) return;
      // An open that never returns would hang the join: end the program
      // with a message instead.
      if (result.valid() &&
          result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        fprintf(stderr, "fabgate_test: an open of /dev/fabgate never returned\n");
        std::abort();
      }
      release.set_value();
      thread.join();
    }
  };

  void register_abc() {
    register_fpga_reinit_callback(pre, post, A);
    register_fpga_reinit_callback(nullptr, post, B);
    register_fpga_reinit_callback(pre, nullptr, C);
  }

  void unregister_abc() {
    unregister_fpga_reinit_callback(pre, post, A);
    unregister_fpga_reinit_callback(nullptr, post, B);
    unregister_fpga_reinit_callback(pre, nullptr, C);
  }

  // One whole re-initialization on this thread: the calls it made.
  Calls reinit_cycle() {
    take_calls();
    hk::File w = hk::open_node("fabgate", O_WRONLY);
    EXPECT_EQ(w.error(), 0);
    w.close();
    return take_calls();
  }
};

TEST_F(FabgateTest, StartCreatesTheNodeAndStopRemovesEverything) {
  auto node = hk::node("fabgate");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->class_name, "fabgate");
  EXPECT_FALSE(node->has_parent);
  EXPECT_EQ(node->drvdata, nullptr);
  auto regions = hk::chrdev_regions();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].name, "fabgate");
  EXPECT_EQ(regions[0].count, 1u);
  EXPECT_EQ(regions[0].first, node->devt);
  EXPECT_EQ(hk::cdevs(), std::vector<dev_t>{node->devt});
  EXPECT_EQ(hk::module_info("fabgate", "license"), std::vector<std::string>{"GPL"});

  ASSERT_EQ(hk::unload_module("fabgate"), 0);
  EXPECT_TRUE(hk::nodes().empty());
  EXPECT_TRUE(hk::chrdev_regions().empty());
  EXPECT_TRUE(hk::cdevs().empty());
  EXPECT_TRUE(hk::classes().empty());
}

TEST_F(FabgateTest, StartFailuresAreLoggedAndUndone) {
  cdtest::ExpectStartFailuresLoggedAndUndone("fabgate", "fabgate");
}

TEST_F(FabgateTest, ReadersShareAndAWaitingWriterQueuesNewReaders) {
  register_abc();
  std::vector<hk::File> readers;
  for (int i = 0; i < 2; i++) {
    readers.push_back(hk::open_node("fabgate", O_RDONLY));
    ASSERT_EQ(readers.back().error(), 0);
  }
  Opener reader3(O_RDONLY | O_NONBLOCK);
  ASSERT_EQ(reader3.wait(), 0);
  ASSERT_EQ(request_fpga_access(), 1);
  release_fpga_access();

  Opener writer(O_WRONLY);
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  EXPECT_FALSE(writer.returned());
  // Every pre_reinit runs before the write lock is asked for, while the
  // readers are still active; null ones are skipped.
  EXPECT_EQ(take_calls(), (Calls{"preA", "preC"}));

  EXPECT_EQ(hk::open_node("fabgate", O_RDONLY | O_NONBLOCK).error(), -EBUSY);
  EXPECT_EQ(request_fpga_access(), 0);
  // A second re-initializer is refused at once and calls nothing.
  EXPECT_EQ(hk::open_node("fabgate", O_WRONLY).error(), -EBUSY);
  EXPECT_EQ(hk::open_node("fabgate", O_RDWR | O_NONBLOCK).error(), -EBUSY);
  EXPECT_TRUE(take_calls().empty());

  readers[0].close();
  readers[1].close();
  EXPECT_FALSE(writer.returned());
  EXPECT_EQ(hk::sleepers(), 1);
  reader3.close();
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_TRUE(take_calls().empty());

  writer.close();
  EXPECT_EQ(take_calls(), (Calls{"postA", "postB"}));
  unregister_abc();
}

TEST_F(FabgateTest, ReadersWaitForTheReinitializerToClose) {
  register_abc();
  Opener writer(O_RDWR);
  ASSERT_EQ(writer.wait(), 0);
  take_calls();

  EXPECT_EQ(hk::open_node("fabgate", O_RDONLY | O_NONBLOCK).error(), -EBUSY);
  EXPECT_EQ(request_fpga_access(), 0);
  Opener reader(O_RDONLY);
  std::atomic<bool> acquired = false;
  std::thread driver([&] {
    acquire_fpga_access();
    acquired = true;
    release_fpga_access();
  });
  ASSERT_TRUE(hk::wait_for_sleepers(2));
  // Neither wait is ended by a fatal signal.
  reader.kill();
  EXPECT_EQ(hk::sleepers(), 2);
  EXPECT_FALSE(reader.returned());
  EXPECT_FALSE(acquired);

  writer.close();
  EXPECT_EQ(reader.wait(), 0);
  driver.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(take_calls(), (Calls{"postA", "postB"}));
  reader.close();
  unregister_abc();
}

// While a re-initializer holds the device (its open has returned), another
// write open is refused at once and calls nothing.
TEST_F(FabgateTest, ASecondWriterIsRefusedWhileTheFirstHoldsTheDevice) {
  register_abc();
  hk::File writer = hk::open_node("fabgate", O_WRONLY);
  ASSERT_EQ(writer.error(), 0);
  EXPECT_EQ(take_calls(), (Calls{"preA", "preC"}));
  for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_NONBLOCK}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(hk::open_node("fabgate", flags).error(), -EBUSY);
  }
  EXPECT_EQ(hk::sleepers(), 0);
  EXPECT_TRUE(take_calls().empty());
  writer.close();
  EXPECT_EQ(take_calls(), (Calls{"postA", "postB"}));
  unregister_abc();
}

// An open with access mode 3 (O_ACCMODE, for ioctls only) has neither
// FMODE_READ nor FMODE_WRITE (5.10's OPEN_FMODE): it holds the device as a
// reader, not as a re-initializer.
TEST_F(FabgateTest, AnIoctlOnlyOpenIsAReader) {
  register_abc();
  hk::File holder = hk::open_node("fabgate", O_ACCMODE);
  ASSERT_EQ(holder.error(), 0);
  EXPECT_TRUE(take_calls().empty());
  EXPECT_EQ(request_fpga_access(), 1);
  release_fpga_access();
  // Another reader shares it (a re-initializer would refuse it, -EBUSY).
  EXPECT_EQ(hk::open_node("fabgate", O_RDONLY | O_NONBLOCK).error(), 0);
  holder.close();
  EXPECT_TRUE(take_calls().empty());
  unregister_abc();
}

TEST_F(FabgateTest, KilledWriterRunsEveryPostReinitOnce) {
  register_abc();
  hk::File reader = hk::open_node("fabgate", O_RDONLY);
  ASSERT_EQ(reader.error(), 0);
  // O_NONBLOCK makes no difference to a write open.
  Opener writer(O_WRONLY | O_NONBLOCK);
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  writer.kill();
  EXPECT_EQ(writer.wait(), -EINTR);
  EXPECT_EQ(take_calls(), (Calls{"preA", "preC", "postA", "postB"}));

  // Nothing is left held: shared access and a later writer work.
  EXPECT_EQ(request_fpga_access(), 1);
  release_fpga_access();
  reader.close();
  EXPECT_EQ(reinit_cycle(), (Calls{"preA", "preC", "postA", "postB"}));
  unregister_abc();
}

TEST_F(FabgateTest, CallbacksRunInRegistrationOrderAndSkipNulls) {
  EXPECT_TRUE(reinit_cycle().empty());
  register_fpga_reinit_callback(nullptr, nullptr, D);
  register_fpga_reinit_callback(pre, post, C);
  register_fpga_reinit_callback(pre, nullptr, A);
  register_fpga_reinit_callback(nullptr, post, B);
  EXPECT_EQ(reinit_cycle(), (Calls{"preC", "preA", "postC", "postB"}));
  unregister_fpga_reinit_callback(nullptr, nullptr, D);
  unregister_fpga_reinit_callback(pre, post, C);
  unregister_fpga_reinit_callback(pre, nullptr, A);
  unregister_fpga_reinit_callback(nullptr, post, B);
  EXPECT_TRUE(reinit_cycle().empty());
}

// pre_reinit runs before the write lock is asked for, post_reinit after it
// has been given back.
TEST_F(FabgateTest, CallbacksRunOutsideTheWriteLock) {
  register_fpga_reinit_callback(pre_probe, post_probe, nullptr);
  EXPECT_EQ(reinit_cycle(), (Calls{"pre:free", "post:free"}));
  unregister_fpga_reinit_callback(pre_probe, post_probe, nullptr);
}

TEST_F(FabgateTest, UnregisterRemovesOnlyTheFirstExactMatch) {
  register_fpga_reinit_callback(pre, post, A);
  register_fpga_reinit_callback(pre, post, B);
  register_fpga_reinit_callback(pre, post, A);
  EXPECT_EQ(reinit_cycle(), (Calls{"preA", "preB", "preA", "postA", "postB", "postA"}));

  // Values that match no record in all three fields change nothing.
  struct {
    void (*pre)(void*);
    void (*post)(void*);
    void* data;
  } misses[] = {{pre, post, C}, {nullptr, post, A}, {pre, nullptr, A}, {post, pre, A}};
  for (const auto& m : misses) unregister_fpga_reinit_callback(m.pre, m.post, m.data);
  EXPECT_EQ(reinit_cycle(), (Calls{"preA", "preB", "preA", "postA", "postB", "postA"}));

  // The first of the two A records goes: B now runs first.
  unregister_fpga_reinit_callback(pre, post, A);
  EXPECT_EQ(reinit_cycle(), (Calls{"preB", "preA", "postB", "postA"}));
  unregister_fpga_reinit_callback(pre, post, A);
  unregister_fpga_reinit_callback(pre, post, B);
  EXPECT_TRUE(reinit_cycle().empty());
}

TEST_F(FabgateTest, RegistrationWaitsForTheReinitializer) {
  hk::File writer = hk::open_node("fabgate", O_WRONLY);
  ASSERT_EQ(writer.error(), 0);
  std::atomic<bool> done = false;
  std::thread registrar([&] {
    register_fpga_reinit_callback(pre, post, A);
    done = true;
  });
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  EXPECT_FALSE(done);
  writer.close();
  registrar.join();
  EXPECT_TRUE(done);
  // Registered after the close: not called for it.
  EXPECT_TRUE(take_calls().empty());
  EXPECT_EQ(reinit_cycle(), (Calls{"preA", "postA"}));

  // Unregistering waits the same way; the record still runs for the
  // re-initialization it waited for.
  ASSERT_EQ((writer = hk::open_node("fabgate", O_WRONLY)).error(), 0);
  done = false;
  std::thread unregistrar([&] {
    unregister_fpga_reinit_callback(pre, post, A);
    done = true;
  });
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  EXPECT_FALSE(done);
  writer.close();
  unregistrar.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(take_calls(), (Calls{"preA", "postA"}));
  EXPECT_TRUE(reinit_cycle().empty());
}

// The allocator reports its own failure; fabgate adds no message and no
// record, and a later registration works again.
TEST_F(FabgateTest, RegistrationWithoutMemoryAddsNothing) {
  hk::faults().fail("alloc", 1, -ENOMEM);
  register_fpga_reinit_callback(pre, post, A);
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u) << hk::log().dump();
  EXPECT_TRUE(reinit_cycle().empty());
  register_fpga_reinit_callback(pre, post, A);
  EXPECT_EQ(reinit_cycle(), (Calls{"preA", "postA"}));
  unregister_fpga_reinit_callback(pre, post, A);
}

}  // namespace
