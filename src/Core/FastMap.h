#pragma once

// Sorted-array maps for the packet path: the process table (process id -> process item),
// each process's connections (flow hash -> connection item) and the flow-hash index
// (flow hash -> process id). They hold at most a few thousand entries, so two contiguous
// arrays searched by bisection beat node- or hash-based maps: no allocation per entry,
// no hashing, and insertion or deletion is one memory move.
//
// Keys are integers compared as unsigned numbers. The maps do not lock (except the
// lockable variant, on request); callers hold the owning table's lock.

#include "Common/Exceptions.h"
#include "Platform/PriorityMutex.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>

namespace Core {

enum class TCollectionNotification { Added, Removed };

template <std::integral TKey, class TValue>
class TFastDictionary {
public:
  using TKeyList = std::unique_ptr<TKey[]>;
  using TValueList = std::unique_ptr<TValue[]>;

  explicit TFastDictionary(int InitialCapacity = 0) { SetCapacity(InitialCapacity); }
  TFastDictionary(const TFastDictionary&) = delete;
  TFastDictionary& operator=(const TFastDictionary&) = delete;
  // Notifies through this class's ValueNotify only; a derived class that acts on removal
  // calls Clear() in its own destructor.
  virtual ~TFastDictionary() { Clear(); }

  // Index of Key among the first Count entries, or -1.
  int IndexOf(TKey Key) const {
    int index;
    return Find(Key, index) ? index : -1;
  }

  bool ContainsKey(TKey Key) const { return IndexOf(Key) >= 0; }

  bool TryGetValue(TKey Key, TValue& Value) const {
    int index;
    if (!Find(Key, index))
      return false;
    Value = FValues[index];
    return true;
  }

  // The value of Key, or a value-initialised TValue (nullptr, 0) when absent.
  TValue GetItem(TKey Key) const {
    int index;
    return Find(Key, index) ? FValues[index] : TValue{};
  }

  // Replaces the value of an existing key (the old value is notified as removed, the new
  // one as added) or inserts the pair.
  void SetItem(TKey Key, TValue Value) {
    int index;
    if (Find(Key, index)) {
      TValue old = std::exchange(FValues[index], std::move(Value));
      ValueNotify(old, TCollectionNotification::Removed);
      ValueNotify(FValues[index], TCollectionNotification::Added);
    } else {
      Insert(index, Key, std::move(Value));
    }
  }

  // An existing key raises EListError "Duplicates not allowed"; the map is unchanged.
  void Add(TKey Key, TValue Value) {
    int index;
    if (Find(Key, index))
      throw Common::EListError("Duplicates not allowed");
    Insert(index, Key, std::move(Value));
  }

  // Nothing when Key is absent.
  void Remove(TKey Key) {
    int index;
    if (Find(Key, index))
      Delete(index);
  }

  // The value is notified as removed before the gap closes.
  void Delete(int Index) {
    if (Index < 0 || Index >= FCount)
      throw Common::EListError("Argument out of range");
    ValueNotify(FValues[Index], TCollectionNotification::Removed);
    std::move(FKeys.get() + Index + 1, FKeys.get() + FCount, FKeys.get() + Index);
    std::move(FValues.get() + Index + 1, FValues.get() + FCount, FValues.get() + Index);
    --FCount;
    FValues[FCount] = TValue{};
  }

  // Notifies every value as removed, from the last entry to the first; the capacity stays.
  // The count drops before each notification, so a throwing one leaves a consistent map.
  void Clear() {
    while (FCount > 0) {
      --FCount;
      TValue value = std::exchange(FValues[FCount], TValue{});
      ValueNotify(value, TCollectionNotification::Removed);
    }
  }

  // Ignored when equal to the capacity or below the count.
  void SetCapacity(int Value) {
    if (Value == FCapacity || Value < FCount)
      return;
    TKeyList keys;
    TValueList values;
    if (Value > 0) {
      keys = std::make_unique_for_overwrite<TKey[]>(static_cast<size_t>(Value));
      values = std::make_unique<TValue[]>(static_cast<size_t>(Value));
      std::copy(FKeys.get(), FKeys.get() + FCount, keys.get());
      std::move(FValues.get(), FValues.get() + FCount, values.get());
    }
    FKeys = std::move(keys);
    FValues = std::move(values);
    FCapacity = Value;
  }

  int Count() const { return FCount; }
  int Capacity() const { return FCapacity; }

  // The entries in ascending key order; valid until the next change of the map.
  std::span<const TKey> Keys() const { return {FKeys.get(), static_cast<size_t>(FCount)}; }
  std::span<const TValue> Values() const { return {FValues.get(), static_cast<size_t>(FCount)}; }

protected:
  // Called after a value enters the map and before a leaving value is dropped.
  virtual void ValueNotify(const TValue& Value, TCollectionNotification Action) {}

private:
  using TUnsignedKey = std::make_unsigned_t<TKey>;

  // Bisection over the first FCount keys. Index receives the key's index, or when absent
  // the insertion point: the first index whose key is not below Key. The halving step is
  // written as a select so it compiles without a branch: lookups of random flow hashes
  // would mispredict about every other step.
  bool Find(TKey Key, int& Index) const {
    const auto key = static_cast<TUnsignedKey>(Key);
    if (FCount == 0) {
      Index = 0;
      return false;
    }
    const TKey* base = FKeys.get();
    int length = FCount;
    while (length > 1) {
      const int half = length / 2;
      base = static_cast<TUnsignedKey>(base[half]) < key ? base + half : base;
      length -= half;
    }
    Index = static_cast<int>(base - FKeys.get()) + (static_cast<TUnsignedKey>(*base) < key);
    return Index < FCount && static_cast<TUnsignedKey>(FKeys[Index]) == key;
  }

  void Grow() {
    int delta;
    if (FCapacity > 64)
      delta = FCapacity / 4;
    else if (FCapacity < 9)
      delta = 4;
    else
      delta = 16;
    SetCapacity(FCapacity + delta);
  }

  void Insert(int Index, TKey Key, TValue&& Value) {
    if (FCount == FCapacity)
      Grow();
    std::move_backward(FKeys.get() + Index, FKeys.get() + FCount, FKeys.get() + FCount + 1);
    std::move_backward(FValues.get() + Index, FValues.get() + FCount, FValues.get() + FCount + 1);
    FKeys[Index] = Key;
    FValues[Index] = std::move(Value);
    ++FCount;
    ValueNotify(FValues[Index], TCollectionNotification::Added);
  }

  int FCapacity = 0;
  TKeyList FKeys;     // FCapacity slots, the first FCount ascending (unsigned)
  TValueList FValues; // FCapacity slots, parallel to FKeys
  int FCount = 0;
};

// Owns its values: a value is freed when its entry leaves the map (Delete, Remove, Clear,
// replacement by SetItem, destruction). Values go in as unique_ptr and come out as
// non-owning pointers. A derived class may override ValueNotify to act on Added; it must
// call this class's ValueNotify so removals still free.
template <std::integral TKey, class TObject>
class TFastObjectDictionary : public TFastDictionary<TKey, TObject*> {
  using TBase = TFastDictionary<TKey, TObject*>;

public:
  explicit TFastObjectDictionary(int InitialCapacity = 0) : TBase(InitialCapacity) {}
  ~TFastObjectDictionary() override { this->Clear(); }

  // An existing key raises EListError "Duplicates not allowed"; Value is then freed and
  // the map is unchanged.
  TObject* Add(TKey Key, std::unique_ptr<TObject> Value) {
    TObject* object = Value.get();
    Adopt(Key, std::move(Value), [this, Key, object] { TBase::Add(Key, object); });
    return object;
  }

  // Inserts or replaces (freeing the replaced object).
  TObject* SetItem(TKey Key, std::unique_ptr<TObject> Value) {
    TObject* object = Value.get();
    Adopt(Key, std::move(Value), [this, Key, object] { TBase::SetItem(Key, object); });
    return object;
  }

  bool OwnsObjects() const { return FOwnsObjects; }

protected:
  void ValueNotify(TObject* const& Value, TCollectionNotification Action) override {
    if (Action == TCollectionNotification::Removed && FOwnsObjects)
      delete Value;
  }

private:
  // Runs Store with ownership passed to the map. If Store throws, the object is freed
  // unless the map already holds it (a derived ValueNotify failing on Added).
  template <class TStore>
  void Adopt(TKey Key, std::unique_ptr<TObject> Value, TStore&& Store) {
    TObject* object = Value.release();
    try {
      Store();
    } catch (...) {
      if (this->GetItem(Key) != object)
        delete object;
      throw;
    }
  }

  bool FOwnsObjects = true;
};

// The owning map with its own exclusive lock, for tables shared between threads (the
// process table). Lock()/Unlock() or a std::lock_guard on the map. The lock passes a
// waiting thread's priority on to its holder (see TPriorityMutex): the real-time shaping
// timer waits for it every millisecond.
template <std::integral TKey, class TObject>
class TFastLockableObjectDictionary : public TFastObjectDictionary<TKey, TObject> {
public:
  using TFastObjectDictionary<TKey, TObject>::TFastObjectDictionary;

  void Lock() { FSRWLock.lock(); }
  void Unlock() { FSRWLock.unlock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return FSRWLock.try_lock(); }

private:
  Platform::TPriorityMutex FSRWLock;
};

} // namespace Core
