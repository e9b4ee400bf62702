/*
 * Tests the TFastDictionary family: keys kept sorted and compared as unsigned, capacity growth,
 * errors on duplicates and bad indexes, the order of notifications, freeing of owned objects, and
 * locking. TRecordingDictionary logs every ValueNotify call, and TTracked counts live instances in
 * the static Live. TCheckingTable marks values as they enter and passes every notification on to
 * its base. Entries reads the key/value pairs by index, so the comparisons also check the order.
 */
#include "Core/FastMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Core;
using Common::EListError;

namespace {

// Records every notification as "+value" / "-value".
class TRecordingDictionary : public TFastDictionary<uint32_t, int> {
public:
  using TFastDictionary::TFastDictionary;
  std::vector<std::string> Log;

protected:
  // The dictionary calls this on every insertion and removal, as the log in NotificationOrder
  // shows.
  void ValueNotify(const int& Value, TCollectionNotification Action) override {
    Log.push_back((Action == TCollectionNotification::Added ? "+" : "-") + std::to_string(Value));
  }
};

// Live is static and shared by all tests, so each test that counts resets it first.
struct TTracked {
  explicit TTracked(int Value) : Value(Value) { ++Live; }
  ~TTracked() { --Live; }
  int Value;
  bool Checked = false;
  static inline int Live = 0;
};

// Like the process table: checks each item as it enters, still frees on removal.
class TCheckingTable : public TFastLockableObjectDictionary<uint32_t, TTracked> {
public:
  // The clear runs while the object is still a TCheckingTable, so its removals pass through this
  // class's ValueNotify. Virtual calls made from a base destructor would not reach it.
  ~TCheckingTable() override { Clear(); }

protected:
  // The call is forwarded to the base, which the tests' Live counts show frees values on removal.
  // This override only marks values on entry.
  void ValueNotify(TTracked* const& Value, TCollectionNotification Action) override {
    if (Action == TCollectionNotification::Added)
      Value->Checked = true;
    TFastLockableObjectDictionary::ValueNotify(Value, Action);
  }
};

// The value type is fixed to int, so this suits only the int-valued maps. The pairs come out in
// the dictionary's index order.
template <class TMap>
std::vector<std::pair<typename TMap::TKeyList::element_type, int>> Entries(const TMap& Map) {
  std::vector<std::pair<typename TMap::TKeyList::element_type, int>> result;
  for (int i = 0; i < Map.Count(); ++i)
    result.emplace_back(Map.Keys()[i], Map.Values()[i]);
  return result;
}

} // namespace

// Capacity starts at 0 and grows by 4 below 9, by 16 up to 64, and by a quarter above 64. For
// example, 76+19 = 95, 95+23 = 118 and 118+29 = 147.
TEST(FastMap, GrowthSequenceFromZero) {
  TFastDictionary<uint32_t, int> map;
  EXPECT_EQ(map.Capacity(), 0);
  std::vector<int> capacities;
  for (uint32_t key = 0; capacities.size() < 10; ++key) {
    const int before = map.Capacity();
    map.Add(key, 0);
    if (map.Capacity() != before)
      capacities.push_back(map.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147}));
}

TEST(FastMap, InitialCapacityAndSetCapacity) {
  TFastDictionary<uint32_t, int> map(10);
  EXPECT_EQ(map.Capacity(), 10);
  for (uint32_t key = 0; key < 11; ++key)
    map.Add(key, static_cast<int>(key));
  EXPECT_EQ(map.Capacity(), 26); // 10 is neither below 9 nor above 64: +16

  map.SetCapacity(5); // below the count: ignored
  EXPECT_EQ(map.Capacity(), 26);
  map.SetCapacity(11); // shrinking to the count is allowed and keeps the entries
  EXPECT_EQ(map.Capacity(), 11);
  EXPECT_EQ(map.GetItem(10), 10);

  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Capacity(), 11); // Clear keeps the arrays
  map.SetCapacity(0);
  EXPECT_EQ(map.Capacity(), 0);
  map.Add(1, 1);
  // Growth from 0 restarts at 4.
  EXPECT_EQ(map.Capacity(), 4);
}

// Keys are ordered as unsigned values: 0, 5, 0x80000000, 0xFFFFFFFF. So INT32_MIN sorts after 5
// and -1 sorts last.
TEST(FastMap, KeysCompareUnsigned) {
  TFastDictionary<int32_t, int> map;
  map.Add(-1, 1); // 0xFFFFFFFF
  map.Add(5, 2);
  map.Add(0, 3);
  map.Add(INT32_MIN, 4); // 0x80000000
  EXPECT_EQ(Entries(map), (std::vector<std::pair<int32_t, int>>{{0, 3}, {5, 2}, {INT32_MIN, 4}, {-1, 1}}));
  EXPECT_EQ(map.IndexOf(-1), 3);
  EXPECT_EQ(map.IndexOf(6), -1);
}

// Twenty thousand random steps are checked against std::map, which also orders uint64_t keys
// unsigned. That lets indexes and the final entries be compared directly. Add throws EListError on
// a key that is already present, while SetItem inserts or replaces.
TEST(FastMap, MatchesStdMapUnderRandomOperations) {
  TFastDictionary<uint64_t, int> map;
  std::map<uint64_t, int> model;
  std::mt19937_64 random(7);
  for (int step = 0; step < 20'000; ++step) {
    // Keys from a small range collide often; the top bit exercises unsigned order.
    const uint64_t key = (random() % 300) | ((random() & 1) << 63);
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 5) {
    case 0:
    case 1:
      if (model.count(key)) {
        EXPECT_THROW(map.Add(key, value), EListError);
      } else {
        map.Add(key, value);
        model[key] = value;
      }
      break;
    case 2:
      map.SetItem(key, value);
      model[key] = value;
      break;
    case 3:
      map.Remove(key);
      model.erase(key);
      break;
    case 4:
      if (!model.empty()) {
        // Both containers are sorted the same way, so one index picks the same entry in each.
        const int index = static_cast<int>(random() % model.size());
        map.Delete(index);
        model.erase(std::next(model.begin(), index));
      }
      break;
    }
    int found = -1;
    EXPECT_EQ(map.TryGetValue(key, found), model.count(key) == 1);
    // Absent keys read as 0. The ternary stops model[key] from inserting the key.
    EXPECT_EQ(map.GetItem(key), model.count(key) ? model[key] : 0);
  }
  EXPECT_EQ(Entries(map), (std::vector<std::pair<uint64_t, int>>(model.begin(), model.end())));
}

// A duplicate Add throws "Duplicates not allowed" and leaves both the entries and the log
// untouched.
TEST(FastMap, DuplicateLeavesMapUnchanged) {
  TRecordingDictionary map;
  map.Add(2, 20);
  map.Add(1, 10);
  map.Log.clear();
  try {
    map.Add(2, 99);
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Duplicates not allowed");
  }
  EXPECT_EQ(Entries(map), (std::vector<std::pair<uint32_t, int>>{{1, 10}, {2, 20}}));
  EXPECT_TRUE(map.Log.empty());
}

// An index equal to Count, beyond it or negative throws "Argument out of range". Removing an
// absent key is a silent no-op.
TEST(FastMap, DeleteRangeAndAbsentRemove) {
  TRecordingDictionary map;
  map.Add(1, 10);
  map.Add(2, 20);
  map.Log.clear();
  for (int index : {2, 3, -1}) {
    try {
      map.Delete(index);
      FAIL() << "no exception for " << index;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), "Argument out of range");
    }
  }
  map.Remove(3);
  EXPECT_EQ(map.Count(), 2);
  EXPECT_TRUE(map.Log.empty());
}

// Delete(0) runs when the keys are {2,3,4}, so it removes 20. Clear then meets {3,4,5} and logs
// -50, -40, -31.
TEST(FastMap, NotificationOrder) {
  TRecordingDictionary map;
  map.Add(3, 30);
  map.Add(1, 10);
  map.SetItem(2, 20);  // insert
  map.SetItem(3, 31);  // replace: old removed, new added
  map.Remove(1);
  map.Add(4, 40);
  map.Delete(0);       // key 2
  map.Add(5, 50);
  map.Clear();         // last to first
  EXPECT_EQ(map.Log, (std::vector<std::string>{"+30", "+10", "+20", "-30", "+31", "-10", "+40", "-20", "+50",
                                               "-50", "-40", "-31"}));
}

// The owning dictionary takes unique_ptrs and hands back raw pointers. After Remove(3), Delete(0)
// removes key 1, which leaves keys 2 and 4 and a Live count of 2. GetItem gives nullptr for an
// absent key.
TEST(FastMap, ObjectDictionaryFreesWhatLeaves) {
  TTracked::Live = 0;
  {
    TFastObjectDictionary<uint64_t, TTracked> map;
    EXPECT_TRUE(map.OwnsObjects());
    TTracked* first = map.Add(1, std::make_unique<TTracked>(1));
    map.Add(2, std::make_unique<TTracked>(2));
    map.Add(3, std::make_unique<TTracked>(3));
    map.Add(4, std::make_unique<TTracked>(4));
    EXPECT_EQ(TTracked::Live, 4);

    EXPECT_THROW(map.Add(1, std::make_unique<TTracked>(9)), EListError); // rejected one freed
    EXPECT_EQ(map.GetItem(1), first);
    EXPECT_EQ(TTracked::Live, 4);

    map.SetItem(2, std::make_unique<TTracked>(22)); // replaced one freed
    EXPECT_EQ(map.GetItem(2)->Value, 22);
    EXPECT_EQ(TTracked::Live, 4);

    map.Remove(3);
    map.Delete(0);
    EXPECT_EQ(TTracked::Live, 2);
    EXPECT_EQ(map.GetItem(3), nullptr);

    map.Add(5, std::make_unique<TTracked>(5));
    map.Clear();
    EXPECT_EQ(TTracked::Live, 0);
    map.Add(6, std::make_unique<TTracked>(6));
  }
  EXPECT_EQ(TTracked::Live, 0); // destruction frees the rest
}

// The table works with std::lock_guard through its Lock/Unlock. SetItem on key 1 frees the old
// object, so two remain live: the replacement and key 2.
TEST(FastMap, DerivedCheckOnAddedKeepsOwnership) {
  TTracked::Live = 0;
  {
    TCheckingTable table;
    std::lock_guard lock(table);
    EXPECT_TRUE(table.Add(1, std::make_unique<TTracked>(1))->Checked);
    EXPECT_TRUE(table.SetItem(1, std::make_unique<TTracked>(2))->Checked);
    table.Add(2, std::make_unique<TTracked>(3));
    EXPECT_EQ(TTracked::Live, 2);
  }
  EXPECT_EQ(TTracked::Live, 0);
}

TEST(FastMap, LockableMapSerialisesWriters) {
  TTracked::Live = 0;
  {
    TFastLockableObjectDictionary<uint32_t, TTracked> table;
    // The two writers use the disjoint ranges 0–499 and 1000–1499, so no Add throws, and the count
    // reaches exactly 1000.
    auto writer = [&table](uint32_t first) {
      for (uint32_t key = first; key < first + 500; ++key) {
        std::lock_guard lock(table);
        table.Add(key, std::make_unique<TTracked>(static_cast<int>(key)));
      }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1000);
    a.join();
    b.join();
    table.Lock();
    EXPECT_EQ(table.Count(), 1000);
    EXPECT_EQ(table.GetItem(1499)->Value, 1499);
    table.Unlock();
  }
  EXPECT_EQ(TTracked::Live, 0);
}
