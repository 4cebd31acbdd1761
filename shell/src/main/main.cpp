/*
 * Entry point: hands the command line to main::run.
 */
#include "main/run.h"

int main(int argc, char** argv) {
    varnholt::shell::main::run(argc, argv);
}
