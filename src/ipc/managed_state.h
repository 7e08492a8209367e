// The managed-state table: long-lived shared objects registered once, by type,
// before the first command can arrive, and looked up by type by the handlers.
// Registration happens on the main thread during start-up; afterwards the table
// is only read, from any thread, without a lock.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace quiravo::ipc {

class ManagedStates {
 public:
  // A second registration of one type is a programming error and stops the process.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    if (find<T>() != nullptr) fatal("state registered twice");
    entries_.emplace_back(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)));
  }

  template <class T>
  T* find() const {
    for (const auto& [type, state] : entries_) {
      if (type == std::type_index(typeid(T))) return static_cast<T*>(state.get());
    }
    return nullptr;
  }

  // Every state a command declares is registered at start-up, so a miss here
  // is a start-up bug, not a run-time condition.
  template <class T>
  T& get() const {
    T* state = find<T>();
    if (state == nullptr) fatal("state() called before manage()");
    return *state;
  }

 private:
  [[noreturn]] static void fatal(const char* what) {
    std::fprintf(stderr, "managed state: %s\n", what);
    std::abort();
  }

  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace quiravo::ipc
