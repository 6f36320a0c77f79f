/*
 * Passes the arguments on unchanged; should RunProgram return, the exit status is 0.
 */
#include "run/production_run.h"

int main(int argc, char** argv) { vorbaxen::RunProgram(argc, argv); }
