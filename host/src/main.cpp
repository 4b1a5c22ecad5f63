/*
 * Hands the process arguments to program_entry and returns its result as the exit status.
 */
#include "startup.h"

int main(int argc, char** argv) { return brivane_host::program_entry(argc, argv); }
