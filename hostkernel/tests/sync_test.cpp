// The layer's sleeping locks, signals and character devices, driven
// directly: the queueing rules of rw-semaphores, which waits a signal ends,
// and how opening a node reaches a driver's file operations.
#include <fcntl.h>
#include <hk/chardev.h>
#include <hk/hk.h>
#include <gtest/gtest-spi.h>
#include <hk/task.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/mutex.h>
#include <linux/rwsem.h>
#include <linux/wait.h>
}

namespace {

class Sync : public hk::KernelTest {
 protected:
  hk::Watchdog watchdog{60};
  std::mutex order_lock;
  std::vector<std::string> order;
  void note(const std::string& what) {
    std::lock_guard lk(order_lock);
    order.push_back(what);
  }
};

// A thread that runs fn and tells its task and when it is done.
struct Runner {
  std::promise<hk::Task> task;
  std::promise<int> result;
  std::future<int> done = result.get_future();
  std::thread thread;
  explicit Runner(std::function<int()> fn) {
    thread = std::thread([this, fn] {
      task.set_value(hk::this_task());
      result.set_value(fn());
    });
  }
  ~Runner() { thread.join(); }
  hk::Task get_task() { return task.get_future().get(); }
  bool finished() { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // The thread's result, once it has finished (may be asked again).
  int wait() {
    if (!have) {
      value = done.get();
      have = true;
    }
    return value;
  }
  bool have = false;
  int value = 0;
};

// What 5.10's rwsem.c guarantees while a writer waits: __down_read_trylock()
// and __down_write_trylock() fail (the waiters flag is set); both waiters
// get in. Which of the writer and a reader that comes later goes first is
// not guaranteed: with RWSEM_SPIN_ON_OWNER a spinning reader may join the
// readers that hold the lock (rwsem_try_read_lock_unqueued()), so no order
// is asserted here.
TEST_F(Sync, TrylocksFailWhileAWriterWaits) {
  DECLARE_RWSEM(sem);
  down_read(&sem);
  Runner writer([&] {
    down_write(&sem);
    note("writer");
    up_write(&sem);
    return 0;
  });
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  EXPECT_EQ(down_read_trylock(&sem), 0);
  EXPECT_EQ(down_write_trylock(&sem), 0);
  Runner reader([&] {
    down_read(&sem);
    note("reader");
    up_read(&sem);
    return 0;
  });
  ASSERT_TRUE(hk::wait_for_sleepers(2));
  up_read(&sem);
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(reader.wait(), 0);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"reader", "writer"})) << "both got in, once";
  EXPECT_EQ(down_read_trylock(&sem), 1);
  up_read(&sem);
}

TEST_F(Sync, QueuedReadersGoInTogether) {
  DECLARE_RWSEM(sem);
  down_write(&sem);
  std::promise<void> leave;
  std::shared_future<void> may_leave = leave.get_future().share();
  std::vector<std::unique_ptr<Runner>> readers;
  for (int i = 0; i < 3; i++)
    readers.push_back(std::make_unique<Runner>([&] {
      down_read(&sem);
      may_leave.wait();
      up_read(&sem);
      return 0;
    }));
  ASSERT_TRUE(hk::wait_for_sleepers(3));
  up_write(&sem);
  // All three hold it at once.
  ASSERT_TRUE(hk::wait_for_sleepers(0));
  EXPECT_EQ(sem.readers, 3);
  leave.set_value();
  for (auto& r : readers) EXPECT_EQ(r->wait(), 0);
  EXPECT_EQ(rwsem_is_locked(&sem), 0);
}

// When a reader reaches the head, every queued reader goes in, also one
// behind a queued writer; the writer keeps its place and goes next.
TEST_F(Sync, AReaderPhaseTakesInEveryQueuedReader) {
  DECLARE_RWSEM(sem);
  down_write(&sem);
  std::promise<void> leave;
  std::shared_future<void> may_leave = leave.get_future().share();
  auto reader = [&](const char* name) {
    return [&, name] {
      down_read(&sem);
      note(name);
      may_leave.wait();
      up_read(&sem);
      return 0;
    };
  };
  Runner r1(reader("r1"));
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  Runner w([&] {
    down_write(&sem);
    note("w");
    up_write(&sem);
    return 0;
  });
  ASSERT_TRUE(hk::wait_for_sleepers(2));
  Runner r2(reader("r2"));
  ASSERT_TRUE(hk::wait_for_sleepers(3));
  up_write(&sem);
  // Both readers hold it; the writer still waits.
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  EXPECT_EQ(sem.readers, 2);
  EXPECT_FALSE(w.finished());
  leave.set_value();
  EXPECT_EQ(r1.wait(), 0);
  EXPECT_EQ(r2.wait(), 0);
  EXPECT_EQ(w.wait(), 0);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], "w");
}

TEST_F(Sync, AKilledWriterLetsTheReadersQueuedBehindItIn) {
  DECLARE_RWSEM(sem);
  down_read(&sem);
  Runner writer([&] { return down_write_killable(&sem); });
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  Runner reader([&] {
    down_read(&sem);
    up_read(&sem);
    return 0;
  });
  ASSERT_TRUE(hk::wait_for_sleepers(2));
  writer.get_task().kill();
  EXPECT_EQ(writer.wait(), -EINTR);
  EXPECT_EQ(reader.wait(), 0);
  up_read(&sem);
  EXPECT_EQ(down_write_trylock(&sem), 1);
  up_write(&sem);
}

// A wait queue head never initialised (zeroed memory, as devm_kzalloc
// leaves it): 5.10 takes its spin lock and follows its NULL list pointers;
// here the test fails, the wait ends as if interrupted and a wake-up finds
// nobody. After init_waitqueue_head the same calls work.
TEST_F(Sync, AWaitQueueMustBeInitialisedFirst) {
  struct wait_queue_head wq;
  memset(&wq, 0, sizeof(wq));
  bool flag = false;
  long ret = 0;
  EXPECT_NONFATAL_FAILURE(ret = wait_event_interruptible_timeout(wq, flag, 10),
                          "prepare_to_wait_event on a wait queue head that init_waitqueue_head "
                          "never set up");
  EXPECT_EQ(ret, -ERESTARTSYS);
  EXPECT_NONFATAL_FAILURE(wake_up(&wq), "__wake_up on a wait queue head");

  init_waitqueue_head(&wq);
  EXPECT_EQ(wait_event_interruptible_timeout(wq, flag, 10), 0);  // timed out
  wake_up(&wq);
}

// Which signal ends which wait: a table over the sleeping calls.
TEST_F(Sync, SignalsEndOnlyTheWaitsThatAllowThem) {
  struct Case {
    const char* name;
    bool on_mutex;
    std::function<int(struct mutex*, struct rw_semaphore*)> wait;
    bool ended_by_interrupt, ended_by_kill;
  } cases[] = {
      {"mutex_lock", true,
       [](struct mutex* m, struct rw_semaphore*) {
         mutex_lock(m);
         return 0;
       },
       false, false},
      {"mutex_lock_interruptible", true,
       [](struct mutex* m, struct rw_semaphore*) { return mutex_lock_interruptible(m); }, true,
       true},
      {"mutex_lock_killable", true,
       [](struct mutex* m, struct rw_semaphore*) { return mutex_lock_killable(m); }, false, true},
      {"down_write", false,
       [](struct mutex*, struct rw_semaphore* s) {
         down_write(s);
         return 0;
       },
       false, false},
      {"down_write_killable", false,
       [](struct mutex*, struct rw_semaphore* s) { return down_write_killable(s); }, false, true},
      {"down_read_killable", false,
       [](struct mutex*, struct rw_semaphore* s) { return down_read_killable(s); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DEFINE_MUTEX(m);
    DECLARE_RWSEM(sem);
    // The lock is held by this thread for the whole wait.
    if (c.on_mutex)
      mutex_lock(&m);
    else
      down_write(&sem);
    Runner waiter([&] {
      int ret = c.wait(&m, &sem);
      if (ret == 0) {
        if (c.on_mutex)
          mutex_unlock(&m);
        else if (std::string(c.name).starts_with("down_read"))
          up_read(&sem);
        else
          up_write(&sem);
      }
      return ret;
    });
    hk::Task t = waiter.get_task();
    ASSERT_TRUE(hk::wait_for_sleepers(1));
    t.interrupt();
    if (c.ended_by_interrupt) {
      EXPECT_EQ(waiter.wait(), -EINTR);
    } else {
      EXPECT_EQ(hk::sleepers(), 1);
      t.kill();
      if (c.ended_by_kill) {
        EXPECT_EQ(waiter.wait(), -EINTR);
      } else {
        EXPECT_EQ(hk::sleepers(), 1);
        EXPECT_FALSE(waiter.finished());
      }
    }
    if (c.on_mutex)
      mutex_unlock(&m);
    else
      up_write(&sem);
    // A wait no signal ended gets the lock now.
    EXPECT_EQ(waiter.wait(), c.ended_by_interrupt || c.ended_by_kill ? -EINTR : 0);
  }
}

// A minimal character device whose operations record what they were given.
struct Recorder {
  static inline std::vector<std::string> calls;
  static inline int open_result = 0;
  static int open(struct inode* inode, struct file* file) {
    calls.push_back("open mode=" + std::to_string(file->f_mode) +
                    " nonblock=" + std::to_string((file->f_flags & O_NONBLOCK) != 0) +
                    " cdev=" + std::to_string(inode->i_cdev != nullptr));
    return open_result;
  }
  static int release(struct inode*, struct file*) {
    calls.push_back("release");
    return 0;
  }
  static long ioctl(struct file*, unsigned int cmd, unsigned long arg) {
    return static_cast<long>(cmd + arg);
  }
};

const struct file_operations recorder_ops = {
    .owner = nullptr,
    .llseek = nullptr,
    .read = nullptr,
    .write = nullptr,
    .poll = nullptr,
    .unlocked_ioctl = Recorder::ioctl,
    .compat_ioctl = nullptr,
    .mmap = nullptr,
    .open = Recorder::open,
    .release = Recorder::release,
};

TEST_F(Sync, OpeningANodeReachesItsFileOperations) {
  dev_t devt;
  ASSERT_EQ(alloc_chrdev_region(&devt, 0, 1, "rec"), 0);
  struct hk_class* cls = hk_class_create(nullptr, "rec");
  ASSERT_FALSE(IS_ERR(cls));
  struct device* dev = device_create(cls, nullptr, devt, nullptr, "rec%d", 0);
  ASSERT_FALSE(IS_ERR(dev));
  // A node without a character device behind it.
  EXPECT_EQ(hk::open_node("rec0", O_RDONLY).error(), -ENXIO);
  EXPECT_EQ(hk::open_node("nothing", O_RDONLY).error(), -ENOENT);

  struct cdev cd;
  cdev_init(&cd, &recorder_ops);
  ASSERT_EQ(cdev_add(&cd, devt, 1), 0);
  Recorder::calls.clear();
  struct {
    int flags;
    const char* call;
  } modes[] = {
      {O_RDONLY, "open mode=1 nonblock=0 cdev=1"},
      {O_WRONLY, "open mode=2 nonblock=0 cdev=1"},
      {O_RDWR, "open mode=3 nonblock=0 cdev=1"},
      {O_RDONLY | O_NONBLOCK, "open mode=1 nonblock=1 cdev=1"},
      // OPEN_FMODE(): access mode 3 (O_ACCMODE) has neither FMODE_READ
      // nor FMODE_WRITE.
      {O_ACCMODE, "open mode=0 nonblock=0 cdev=1"},
  };
  for (const auto& m : modes) {
    hk::File f = hk::open_node("rec0", m.flags);
    EXPECT_EQ(f.error(), 0);
    EXPECT_EQ(f.ioctl(40, 2), 42);
  }
  std::vector<std::string> expected;
  for (const auto& m : modes) {
    expected.push_back(m.call);
    expected.push_back("release");
  }
  EXPECT_EQ(Recorder::calls, expected);

  // A failed open is not released.
  Recorder::calls.clear();
  Recorder::open_result = -EBUSY;
  EXPECT_EQ(hk::open_node("rec0", O_RDONLY).error(), -EBUSY);
  Recorder::open_result = 0;
  EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"open mode=1 nonblock=0 cdev=1"}));

  cdev_del(&cd);
  device_destroy(cls, devt);
  class_destroy(cls);
  unregister_chrdev_region(devt, 1);
}

}  // namespace
