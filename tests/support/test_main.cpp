// The main of every test program. After the tests it ends the process's
// runtime: the tests queue work on its pools without ending it (the runtime
// lives as long as the process), and a worker left to the process's exit (one
// that retired while idle, above all) would outlive the program unjoined.
#include <gtest/gtest.h>

#include "common/thread_pool.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  quiravo::shutdown_runtime();
  return code;
}
