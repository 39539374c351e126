// tabstore: runs one command against one database file. Prints nothing; the exit status and the
// files it writes are the whole result.
#include "cli/commands.h"

int main(int argc, char** argv) { return runProcess(argc, argv); }
