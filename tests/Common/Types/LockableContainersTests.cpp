/*
 * Tests the lockable list, queue and dictionary. The list and queue own unique_ptr items and free
 * them on Remove, Delete, Clear or destruction, while the dictionary stores pointers without
 * owning them. Bad operations raise EListError with fixed messages. Destroying a container whose
 * Lock calls outnumber its Unlock calls raises an EAssertionFailed from unit Common.Types after
 * its contents are freed. TTracked's live count is reset before each test and must be zero after
 * it, so any leak or extra free fails the test.
 */
#include "Common/Types/LockableContainers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace Common;
using namespace std::chrono_literals;

namespace {

// Counts live instances, so the tests see what the containers free.
struct TTracked {
  explicit TTracked(int Value) : Value(Value) { ++Live; }
  ~TTracked() { --Live; }
  int Value;
  // Static, so it is shared by every test; the fixture resets it in SetUp.
  static inline int Live = 0;
};

class LockableContainers : public ::testing::Test {
protected:
  void SetUp() override { TTracked::Live = 0; }
  void TearDown() override { EXPECT_EQ(TTracked::Live, 0); }
};

// Destroys Container after Locks Lock calls and Unlocks Unlock calls; returns whether the
// destructor raised the Common.Types assertion.
template <class TContainer>
bool DestroyRaises(int Locks, int Unlocks, const std::function<void(TContainer&)>& Fill) {
  // Allocated on the heap so the delete, and any exception from the destructor, happens inside the
  // try.
  auto* container = new TContainer;
  Fill(*container);
  for (int i = 0; i < Locks; ++i)
    container->Lock();
  for (int i = 0; i < Unlocks; ++i)
    container->Unlock();
  try {
    delete container;
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.UnitName(), "Common.Types");
    return true;
  }
  return false;
}

} // namespace

TEST_F(LockableContainers, DestroyWhileLockedIsAnAssertion) {
  struct TCase {
    int Locks;
    int Unlocks;
    bool Raises;
  };
  // In these cases the destructor raises exactly when Locks exceeds Unlocks, whether the lock
  // count is 1 or 2.
  const TCase cases[] = {{0, 0, false}, {1, 1, false}, {2, 2, false}, {1, 0, true}, {2, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Locks << " locks, " << c.Unlocks << " unlocks");
    EXPECT_EQ(DestroyRaises<TLockableObjectList<TTracked>>(
                  c.Locks, c.Unlocks, [](auto& list) { list.Add(std::make_unique<TTracked>(1)); }),
              c.Raises);
    EXPECT_EQ(DestroyRaises<TLockableObjectQueue<TTracked>>(
                  c.Locks, c.Unlocks, [](auto& queue) { queue.Enqueue(std::make_unique<TTracked>(1)); }),
              c.Raises);
    // Extra parentheses keep the comma in the template arguments from splitting the macro
    // arguments.
    EXPECT_EQ((DestroyRaises<TLockableDictionary<int, TTracked*>>(c.Locks, c.Unlocks,
                                                                   [](auto& map) { map.Add(1, nullptr); })),
              c.Raises);
    // Contents are freed even when the destructor raises.
    EXPECT_EQ(TTracked::Live, 0);
  }
}

TEST_F(LockableContainers, ListOwnsItsObjects) {
  TLockableObjectList<TTracked> list;
  // The lock is held for the whole test; std::lock_guard accepts the containers directly.
  std::lock_guard lock(list);
  TTracked* first = list.Add(std::make_unique<TTracked>(1));
  TTracked* second = list.Add(std::make_unique<TTracked>(2));
  list.Add(std::make_unique<TTracked>(3));
  EXPECT_EQ(TTracked::Live, 3);

  // Remove returns the index the item had, frees it, and returns -1 when the pointer is not in the
  // list.
  EXPECT_EQ(list.Remove(second), 1);
  EXPECT_EQ(TTracked::Live, 2);
  EXPECT_EQ(list.Remove(second), -1);

  // Extract hands ownership back without destroying the item, so the live count stays at 2 and the
  // remaining item moves to index 0.
  std::unique_ptr<TTracked> extracted = list.Extract(0);
  EXPECT_EQ(extracted.get(), first);
  EXPECT_EQ(TTracked::Live, 2);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0]->Value, 3);

  // With one item left, index 1 is out of range and throws EListError.
  EXPECT_THROW(list.Delete(1), EListError);
  list.Delete(0);
  EXPECT_EQ(TTracked::Live, 1); // only the extracted one
}

TEST_F(LockableContainers, QueueIsFirstInFirstOut) {
  TLockableObjectQueue<TTracked> queue;
  std::lock_guard lock(queue);
  for (int i = 1; i <= 3; ++i)
    queue.Enqueue(std::make_unique<TTracked>(i));
  EXPECT_EQ(queue.Peek()->Value, 1);
  EXPECT_EQ(queue.Dequeue()->Value, 1);
  EXPECT_EQ(queue.Dequeue()->Value, 2);
  EXPECT_EQ(queue.Count(), 1);
  EXPECT_EQ(TTracked::Live, 1);
  // Clear frees the remaining item; a Dequeue on the empty queue then throws instead of returning
  // null.
  queue.Clear();
  EXPECT_EQ(TTracked::Live, 0);
  try {
    queue.Dequeue();
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Unbalanced stack or queue operation");
  }
}

TEST_F(LockableContainers, DictionaryRejectsDuplicatesAndDoesNotOwn) {
  TTracked value(7);
  {
    // The map only stores the pointer, so destroying it must leave value alive.
    TLockableDictionary<int, TTracked*> map;
    std::lock_guard lock(map);
    map.Add(1, &value);
    try {
      map.Add(1, nullptr);
      FAIL() << "no exception";
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), "Duplicates not allowed");
    }
    // Items throws for a missing key, whereas Remove of the missing key 2 is silent.
    EXPECT_EQ(map.Items(1), &value);
    EXPECT_THROW(map.Items(2), EListError);
    TTracked* found = nullptr;
    EXPECT_TRUE(map.TryGetValue(1, found));
    EXPECT_EQ(found, &value);
    map.Remove(2);
    map.Remove(1);
    EXPECT_EQ(map.Count(), 0);
  }
  EXPECT_EQ(TTracked::Live, 1); // the map did not free it
}

TEST_F(LockableContainers, LockExcludesOtherThreads) {
  TLockableObjectList<TTracked> list;
  std::atomic<bool> otherHasLock{false};
  // Locking twice from one thread does not deadlock; the lock is recursive.
  list.Lock();
  list.Lock(); // recursive, as a critical section
  std::thread other([&] {
    std::lock_guard lock(list);
    otherHasLock = true;
    list.Add(std::make_unique<TTracked>(2));
  });
  // One Unlock still leaves the lock held once, so the other thread stays blocked through the 30
  // ms sleep.
  list.Unlock();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(otherHasLock.load());
  // Added while the lock is still held, so this item is first and the other thread's item follows
  // it.
  list.Add(std::make_unique<TTracked>(1));
  list.Unlock();
  other.join();
  EXPECT_TRUE(otherHasLock.load());
  std::lock_guard lock(list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0]->Value, 1);
}
