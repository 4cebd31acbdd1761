/*
 * Entry point: hands the command line to run.
 */
#include "run.h"

int main(int argc, char** argv) {
    varnholt::shell::run(argc, argv);
}
