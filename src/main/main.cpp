/*
 * Hands the command line to pw::run(), which never returns, so main() needs no exit code.
 */
#include "main/run.h"

int main(int argc, char** argv) { pw::run(argc, argv); }
