// Entry point of belvora-cli.
#include <iostream>

#include "cli/cli_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return belvora::cli::RunCli(args, std::cout, std::cerr);
}
