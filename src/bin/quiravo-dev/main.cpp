#include "decode_command.h"
#include "ipc_driver.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "ipc") return quiravo::dev::run_ipc_driver(std::cin, std::cout);
  if (argc >= 2 && std::string_view(argv[1]) == "decode")
    return quiravo::dev::run_decode_command(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  std::fprintf(stderr,
               "usage: quiravo-dev ipc\n"
               "  reads one call a line from standard input, {\"cmd\": \"...\", \"args\": {...}},\n"
               "  and prints each answer as one JSON line, {\"ok\": value} or {\"err\": \"text\"}\n");
  std::fputs(quiravo::dev::kDecodeUsage, stderr);
  return 2;
}
