/*
 * Hands the arguments, without the program name, and the process's standard streams to run_tool.
 */
#include <unistd.h>

#include <iostream>

#include "tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tovi_host::run_tool(args, {std::cout, std::cerr, STDIN_FILENO, isatty(STDOUT_FILENO) == 1});
}
