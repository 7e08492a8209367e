// The main of every test program. It gives the program a home of its own
// before any test runs: what the code under test, or a program a test starts
// without a home of its own, keeps below the home (settings, logs, a default
// library, a sound server's cookie) lands in a folder removed after the tests,
// never in the home of whoever runs them. After the tests it ends the
// process's runtime: the tests queue work on its pools without ending it (the
// runtime lives as long as the process), and a worker left to the process's
// exit (one that retired while idle, above all) would outlive the program
// unjoined.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/thread_pool.h"
#include "own_home.h"
#include "scratch.h"

int main(int argc, char** argv) {
  const quiravo::testing::TempDir home;
  // Set while the program has no other thread yet.
  for (const std::string& change : quiravo::testing::own_home(home.path())) {
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) ::unsetenv(change.c_str());
    else ::setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
  }
  testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  quiravo::shutdown_runtime();
  return code;
}
