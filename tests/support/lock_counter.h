// Counts the pthread lock calls (taking, trying, timed waits and letting go
// of mutexes, reader-writer locks and spin locks) made by the calling thread while a CountLocks scope is open, to prove that
// real-time paths wait on no lock. A test executable that uses it links
// lock_counter.cpp, which interposes those pthread functions, and the dl
// library.
#pragma once

#include <cstddef>

namespace test_support {

// Counting covers only the thread that opened the scope; scopes do not nest.
class CountLocks {
 public:
  CountLocks();
  ~CountLocks();
  CountLocks(const CountLocks&) = delete;
  CountLocks& operator=(const CountLocks&) = delete;

  std::size_t locks() const;
};

}  // namespace test_support
