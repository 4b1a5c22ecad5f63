// The program's arguments as texts, in order, the program path first.
#pragma once

#include <string>
#include <vector>

namespace brivane_host {

// Called once by main before anything reads the arguments.
void set_program_args(int argc, char** argv);

const std::vector<std::string>& program_args();

}  // namespace brivane_host
