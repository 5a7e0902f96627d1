// LockFreeByteQueue: page-rounded capacity, whole-or-nothing blocks, reads
// across the end of the storage, and a producer and consumer on two threads.
#include "platform/LockFreeByteQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

using ks::LockFreeByteQueue;

// An asked size of 0 still gets one page, an exact multiple such as 20480 stays as it is, and 4097
// goes up to two pages, 8192. The figures assume pages of 4096 bytes.
TEST(LockFreeByteQueue, CapacityIsRaisedToWholePages) {
    struct Case {
        size_t asked, capacity;
    };
    for (const Case c : {Case{0, 4096}, Case{1, 4096}, Case{1280, 4096}, Case{4096, 4096}, Case{4097, 8192},
                         Case{20480, 20480}, Case{65536, 65536}}) {
        LockFreeByteQueue q(c.asked);
        ASSERT_TRUE(q.isValid());
        EXPECT_EQ(q.capacity(), c.capacity) << "asked " << c.asked;
        EXPECT_EQ(q.fillCount(), 0u);
        EXPECT_EQ(q.freeBytes(), c.capacity);
    }
}

TEST(LockFreeByteQueue, WritesWholeBlocksOrNothing) {
    LockFreeByteQueue q(4096);
    std::vector<uint8_t> block(4000, 7);
    ASSERT_TRUE(q.produce(block.data(), block.size()));
    std::vector<uint8_t> big(200, 9);
    EXPECT_FALSE(q.produce(big.data(), big.size()));  // 96 bytes free: dropped whole
    EXPECT_EQ(q.fillCount(), 4000u);
    EXPECT_TRUE(q.produce(big.data(), 96));  // exactly the free room
    // The fill count may reach the capacity itself, 4000 + 96 = 4096, so no spare byte is held
    // back to tell full from empty.
    EXPECT_EQ(q.fillCount(), 4096u);
    EXPECT_FALSE(q.produce(big.data(), 1));
    size_t avail = 0;
    const uint8_t* t = q.tail(&avail);
    ASSERT_EQ(avail, 4096u);
    EXPECT_EQ(t[3999], 7);
    EXPECT_EQ(t[4000], 9);
    q.consume(5000);  // clamped to what is there
    EXPECT_EQ(q.fillCount(), 0u);
}

TEST(LockFreeByteQueue, ReadsOneBlockAcrossTheEndOfTheStorage) {
    LockFreeByteQueue q(4096);
    std::vector<uint8_t> first(3000, 1);
    ASSERT_TRUE(q.produce(first.data(), first.size()));
    // The case needs clear() to drop the 3000 bytes without moving the write position back to the
    // start; otherwise the next block would fit without crossing the end.
    q.clear();
    std::vector<uint8_t> data(2000);
    std::iota(data.begin(), data.end(), uint8_t{0});
    ASSERT_TRUE(q.produce(data.data(), data.size()));  // 1096 bytes at the end, 904 at the start
    size_t avail = 0;
    const uint8_t* t = q.tail(&avail);
    ASSERT_EQ(avail, 2000u);
    // A single memcmp over all 2000 bytes works only if reading past the end of the storage
    // continues at its start.
    EXPECT_EQ(std::memcmp(t, data.data(), data.size()), 0);
    // The head, too, is one contiguous block across the end.
    size_t room = 0;
    uint8_t* h = q.head(&room);
    EXPECT_EQ(room, 4096u - 2000u);
    std::memset(h, 0xAB, room);
    // The memset wrote straight into the queue; the reader sees those bytes only once produced()
    // counts them.
    q.produced(room);
    q.consume(2000);
    t = q.tail(&avail);
    ASSERT_EQ(avail, 2096u);
    for (size_t i = 0; i < avail; ++i) ASSERT_EQ(t[i], 0xAB) << i;
}

// Each byte is its offset in the stream times 31, cut to 8 bits. As 31 is odd, 256 consecutive
// offsets give 256 different values, so a lost or repeated byte breaks the pattern that the reader
// recomputes from its own count.
TEST(LockFreeByteQueue, TwoThreadsKeepEveryByteInOrder) {
    LockFreeByteQueue q(8192);
    constexpr uint64_t kTotal = 8'000'000;
    std::atomic<bool> done{false};
    uint64_t producedSum = 0;
    std::thread producer([&] {
        uint64_t next = 0;
        uint8_t block[1024];
        size_t size = 1;
        while (next < kTotal) {
            // From 1 the sizes run 2, 3 and on to 1023, then 1 again, so block edges keep falling
            // at new places in the 8192-byte storage.
            size = size % 1023 + 1;  // blocks of 1 to 1023 bytes
            const size_t n = std::min<uint64_t>(size, kTotal - next);
            for (size_t i = 0; i < n; ++i) block[i] = static_cast<uint8_t>((next + i) * 31u);
            if (q.produce(block, n)) {
                for (size_t i = 0; i < n; ++i) producedSum += block[i];
                // Only an accepted block moves the offset on; a refused one is rebuilt from the
                // same offset with the next size.
                next += n;
            } else {
                std::this_thread::yield();
            }
        }
        done = true;
    });
    uint64_t seen = 0, consumedSum = 0;
    bool inOrder = true;
    while (seen < kTotal) {
        size_t avail = 0;
        const uint8_t* t = q.tail(&avail);
        if (avail == 0) {
            // The flag is read before the count: once it is set nothing more is produced, so an
            // empty queue is final. Leaving here lets lost bytes fail the checks below instead of
            // hanging the loop.
            if (done && q.fillCount() == 0) break;
            std::this_thread::yield();
            continue;
        }
        for (size_t i = 0; i < avail; ++i) {
            // Kept in a flag, as a failed ASSERT would leave the test with the thread still
            // joinable, and its destructor would then end the program.
            inOrder = inOrder && t[i] == static_cast<uint8_t>((seen + i) * 31u);
            consumedSum += t[i];
        }
        seen += avail;
        // Room is given back only after the bytes were checked, since the producer may overwrite
        // it from then on.
        q.consume(avail);
    }
    // producedSum is a plain integer shared with the producer, so it may be read only after the
    // join.
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(seen, kTotal);
    EXPECT_EQ(consumedSum, producedSum);
}

TEST(LockFreeByteQueue, AQueueOneThreadFillsAndEmptiesRewindsOnlyWhenEmpty) {
    LockFreeByteQueue q(4 * 4096);
    size_t room = 0;
    uint8_t* const start = q.head(&room);
    ASSERT_NE(start, nullptr);
    std::vector<uint8_t> block(512);
    for (int cycle = 0; cycle < 100; ++cycle) {
        // The contents shift by one each cycle, so bytes left from the cycle before would fail the
        // compare.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(cycle + i);
        ASSERT_TRUE(q.produce(block.data(), block.size()));
        q.rewindIfEmpty();  // a block is waiting: nothing moves
        size_t avail = 0;
        const uint8_t* t = q.tail(&avail);
        ASSERT_EQ(avail, block.size());
        ASSERT_EQ(t, start) << "cycle " << cycle;  // every block lands at the start again
        ASSERT_EQ(std::memcmp(t, block.data(), block.size()), 0);
        q.consume(block.size());
        // The queue is empty now, so this moves it back; without it the next block would begin at
        // start + 512.
        q.rewindIfEmpty();
        ASSERT_EQ(q.head(&room), start);
        ASSERT_EQ(room, q.capacity());
    }
    // With two blocks in and one taken, the second stays where it is.
    ASSERT_TRUE(q.produce(block.data(), block.size()));
    ASSERT_TRUE(q.produce(block.data(), block.size()));
    q.consume(block.size());
    q.rewindIfEmpty();
    size_t avail = 0;
    EXPECT_EQ(q.tail(&avail), start + block.size());
    EXPECT_EQ(avail, block.size());
}
