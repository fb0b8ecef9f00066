// Reads beside the writer: a long read holds up neither the writer nor other
// reads, each read sees one snapshot, and a caller reads what it wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "store/calls.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

using namespace std::chrono_literals;

class StorePoolTest : public testing::StoreTest {};

std::int64_t count_calls(Database& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM calls");
  if (!stmt.ok() || !stmt->step().ok()) return -1;
  return stmt->column_int64(0);
}

TEST_F(StorePoolTest, ALongReadHoldsUpNeitherOtherReadsNorTheWriter) {
  const std::int64_t id = add_call("/rec/a.m4a");
  std::promise<void> inside;
  std::promise<void> release;
  auto long_read = std::async(std::launch::async, [&] {
    return store->read([&](Database& db) -> Result<std::int64_t> {
      const std::int64_t before = count_calls(db);
      inside.set_value();
      release.get_future().wait();
      // Its snapshot: the call added meanwhile is not in it.
      if (count_calls(db) != before) return err("snapshot moved");
      return before;
    });
  });
  inside.get_future().wait();

  auto call = get_call(*store, id);  // another reader, while the long one is held
  ASSERT_TRUE(call.ok()) << call.error();
  ASSERT_TRUE(call->has_value());
  const std::int64_t added = add_call("/rec/b.m4a");  // the writer
  ASSERT_GT(added, 0);
  // Acknowledged writes are seen by the next read of the same caller.
  auto seen = get_call(*store, added);
  ASSERT_TRUE(seen.ok());
  EXPECT_TRUE(seen->has_value());

  release.set_value();
  auto counted = long_read.get();
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(*counted, 1);
}

TEST_F(StorePoolTest, ReadsRefuseWritesAndWaitForAFreeConnection) {
  add_call("/rec/a.m4a");
  auto write = store->read([](Database& db) { return db.exec("DELETE FROM calls"); });
  EXPECT_FALSE(write.ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calls"), "1");

  // More readers than connections: the rest wait their turn, none fails.
  std::atomic<int> inside{0}, most{0};
  std::vector<std::future<Result<std::int64_t>>> reads;
  for (int i = 0; i < 12; ++i) {
    reads.push_back(std::async(std::launch::async, [&] {
      return store->read([&](Database& db) -> Result<std::int64_t> {
        const int now = ++inside;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(5ms);
        --inside;
        return count_calls(db);
      });
    }));
  }
  for (auto& r : reads) {
    auto v = r.get();
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, 1);
  }
  EXPECT_LE(most.load(), static_cast<int>(Store::kReaders));
}

TEST_F(StorePoolTest, AFileMovedAwayBetweenTestsIsOpenedAgainByReads) {
  add_call("/rec/a.m4a");
  store->close();
  auto call = get_call(*store, 1);
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_TRUE(call->has_value());
}

}  // namespace
}  // namespace qedrin::store
