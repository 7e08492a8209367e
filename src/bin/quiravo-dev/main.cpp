#include "ipc_driver.h"

#include <cstdio>
#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "ipc") return quiravo::dev::run_ipc_driver(std::cin, std::cout);
  std::fprintf(stderr,
               "usage: quiravo-dev ipc\n"
               "  reads one call a line from standard input, {\"cmd\": \"...\", \"args\": {...}},\n"
               "  and prints each answer as one JSON line, {\"ok\": value} or {\"err\": \"text\"}\n");
  return 2;
}
