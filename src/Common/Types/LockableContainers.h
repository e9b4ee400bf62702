#pragma once

// Containers shared between threads, each with its own critical section. The container
// operations themselves do not lock: a user takes Lock() (or a std::lock_guard on the
// container) around every access, including reads, and may hold it across several calls.
// The lock is recursive, as a critical section is.
//
// FLockCount counts Lock calls not yet matched by Unlock; a container destroyed while
// locked is a broken invariant. The destructors free the contents first, then raise
// EAssertionFailed naming Common.Types, so they are noexcept(false): a test can catch the
// failure, while a destruction inside a noexcept context (a unique_ptr, a stack unwind)
// ends the process through std::terminate, the fatal end such a bug deserves.

#include "Common/Exceptions.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Common {

// The lock and its use count, shared by the three containers.
class TLockableBase {
public:
  TLockableBase() = default;
  TLockableBase(const TLockableBase&) = delete;
  TLockableBase& operator=(const TLockableBase&) = delete;

  void Lock() {
    FCriticalSection.lock();
    ++FLockCount;
  }
  void Unlock() {
    --FLockCount;
    FCriticalSection.unlock();
  }

  // For std::lock_guard / std::unique_lock.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

protected:
  ~TLockableBase() noexcept(false) {
    if (FLockCount == 0)
      return;
    // Give back what this thread still holds, so the mutex is not destroyed locked.
    if (FCriticalSection.try_lock()) {
      for (int i = 0; i <= FLockCount; ++i)
        FCriticalSection.unlock();
    }
    throw EAssertionFailed("Common.Types", "FLockCount == 0");
  }

private:
  std::recursive_mutex FCriticalSection;
  int FLockCount = 0; // guarded by FCriticalSection; read unguarded only at destruction
};

// An owning list of objects: deleting an element or the list frees the object.
template <class T>
class TLockableObjectList : public TLockableBase {
public:
  using TItems = std::vector<std::unique_ptr<T>>;

  TLockableObjectList() = default;
  ~TLockableObjectList() noexcept(false) { FItems.clear(); }

  // Takes ownership; returns the object, still owned by the list.
  T* Add(std::unique_ptr<T> Item) {
    FItems.push_back(std::move(Item));
    return FItems.back().get();
  }
  // Frees the object at Index.
  void Delete(int Index) {
    CheckIndex(Index);
    FItems.erase(FItems.begin() + Index);
  }
  // Frees Item if the list holds it; returns its former index or -1.
  int Remove(const T* Item) {
    const int index = IndexOf(Item);
    if (index >= 0)
      FItems.erase(FItems.begin() + index);
    return index;
  }
  // Gives the object at Index back to the caller without freeing it.
  std::unique_ptr<T> Extract(int Index) {
    CheckIndex(Index);
    std::unique_ptr<T> item = std::move(FItems[static_cast<size_t>(Index)]);
    FItems.erase(FItems.begin() + Index);
    return item;
  }
  int IndexOf(const T* Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == Item)
        return static_cast<int>(i);
    return -1;
  }
  void Clear() { FItems.clear(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  T* Items(int Index) const {
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)].get();
  }
  T* operator[](int Index) const { return Items(Index); }

  typename TItems::iterator begin() { return FItems.begin(); }
  typename TItems::iterator end() { return FItems.end(); }
  typename TItems::const_iterator begin() const { return FItems.begin(); }
  typename TItems::const_iterator end() const { return FItems.end(); }

private:
  void CheckIndex(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FItems.size())
      throw EListError("Argument out of range");
  }

  TItems FItems; // guarded by the container's lock
};

// An owning first-in first-out queue of objects.
template <class T>
class TLockableObjectQueue : public TLockableBase {
public:
  TLockableObjectQueue() = default;
  ~TLockableObjectQueue() noexcept(false) { FItems.clear(); }

  void Enqueue(std::unique_ptr<T> Item) { FItems.push_back(std::move(Item)); }
  // Hands the oldest object to the caller; an empty queue raises EListError.
  std::unique_ptr<T> Dequeue() {
    CheckNotEmpty();
    std::unique_ptr<T> item = std::move(FItems.front());
    FItems.pop_front();
    return item;
  }
  // The oldest object, still owned by the queue.
  T* Peek() const {
    CheckNotEmpty();
    return FItems.front().get();
  }
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  void CheckNotEmpty() const {
    if (FItems.empty())
      throw EListError("Unbalanced stack or queue operation");
  }

  std::deque<std::unique_ptr<T>> FItems; // guarded by the container's lock
};

// A hash map; values are not owned (pointers stay the caller's).
template <class TKey, class TValue>
class TLockableDictionary : public TLockableBase {
public:
  using TItems = std::unordered_map<TKey, TValue>;

  TLockableDictionary() = default;
  ~TLockableDictionary() noexcept(false) = default;

  // An existing key raises EListError and leaves the map unchanged.
  void Add(const TKey& Key, TValue Value) {
    if (!FItems.try_emplace(Key, std::move(Value)).second)
      throw EListError("Duplicates not allowed");
  }
  void AddOrSetValue(const TKey& Key, TValue Value) { FItems.insert_or_assign(Key, std::move(Value)); }
  // Nothing when the key is absent.
  void Remove(const TKey& Key) { FItems.erase(Key); }
  bool ContainsKey(const TKey& Key) const { return FItems.find(Key) != FItems.end(); }
  bool TryGetValue(const TKey& Key, TValue& Value) const {
    const auto it = FItems.find(Key);
    if (it == FItems.end())
      return false;
    Value = it->second;
    return true;
  }
  // An absent key raises EListError.
  const TValue& Items(const TKey& Key) const {
    const auto it = FItems.find(Key);
    if (it == FItems.end())
      throw EListError("Item not found");
    return it->second;
  }
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }

  typename TItems::iterator begin() { return FItems.begin(); }
  typename TItems::iterator end() { return FItems.end(); }
  typename TItems::const_iterator begin() const { return FItems.begin(); }
  typename TItems::const_iterator end() const { return FItems.end(); }

private:
  TItems FItems; // guarded by the container's lock
};

} // namespace Common
