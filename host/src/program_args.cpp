/*
 * Keeps the program's arguments in one function-local static vector, which set_program_args fills
 * and program_args reads by reference.
 */
#include "program_args.h"

namespace brivane_host {

namespace {
std::vector<std::string>& stored_args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void set_program_args(int argc, char** argv) {
  auto& args = stored_args();
  args.assign(argv, argv + argc);
}

const std::vector<std::string>& program_args() { return stored_args(); }

}  // namespace brivane_host
