#include "run/run_sequence.h"

int main(int argc, char** argv) { vorbaxen::RunProgram(argc, argv); }
