// The layer's atomic bit operations (linux/bitops.h).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

extern "C" {
#include <linux/bitops.h>
}

namespace {

// Runs every operation on bits at the edges and inside of two words. Bit 70, for example, is in
// word 70 / 64 = 1 with mask 1 << (70 - 64), so a 64-bit long is assumed.
TEST(Bitops, EachOperationActsOnItsBitInItsWord) {
  struct Case {
    unsigned nr;
    size_t word;
    unsigned long mask;
  } cases[] = {{0, 0, 1ul}, {5, 0, 1ul << 5}, {63, 0, 1ul << 63}, {64, 1, 1ul}, {70, 1, 1ul << 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nr);
    unsigned long w[2] = {0, 0};
    set_bit(c.nr, w);
    EXPECT_EQ(w[c.word], c.mask);
    EXPECT_EQ(w[1 - c.word], 0ul);
    EXPECT_TRUE(test_bit(c.nr, w));
    // For bit 63 this reads bit 0 of the second word; the highest bit read is 71, still inside the
    // array.
    EXPECT_FALSE(test_bit(c.nr + 1, w));
    // The test_and_ forms return the bit's old value: 1 here, as set_bit() ran before.
    EXPECT_EQ(test_and_set_bit(c.nr, w), 1);
    clear_bit(c.nr, w);
    EXPECT_EQ(w[c.word], 0ul);
    EXPECT_EQ(test_and_clear_bit(c.nr, w), 0);
    EXPECT_EQ(test_and_set_bit(c.nr, w), 0);
    EXPECT_EQ(test_and_clear_bit(c.nr, w), 1);
    change_bit(c.nr, w);
    EXPECT_EQ(w[c.word], c.mask);
    change_bit(c.nr, w);
    EXPECT_EQ(w[c.word], 0ul);
    assign_bit(c.nr, w, true);
    EXPECT_EQ(w[c.word], c.mask);
    assign_bit(c.nr, w, false);
    EXPECT_EQ(w[c.word], 0ul);
  }
}

// Writers of different bits of one word never undo each other.
TEST(Bitops, ConcurrentUpdatesOfOneWordAreNotLost) {
  unsigned long word = 0;
  std::vector<std::thread> threads;
  for (unsigned bit = 0; bit < 4; bit++) {
    threads.emplace_back([&word, bit] {
      for (int i = 0; i < 200000; i++) {
        set_bit(bit, &word);
        clear_bit(bit, &word);
      }
      // Each thread ends with its bit set, so four threads leave 0xf. A non-atomic update could
      // write back a stale word and drop a bit that another thread had finished with.
      set_bit(bit, &word);
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(word, 0xful);
}

}  // namespace
