/*
 * Entry point; the whole program runs in runProgram.
 */
#include "runner.h"

int main(int argc, char** argv) {
    return quorel::runner::runProgram(argc, argv);
}
