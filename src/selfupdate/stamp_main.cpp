// belvora-stamp FILE VERSION: writes VERSION into the executable's version record.
#include "selfupdate/version_record.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: belvora-stamp EXECUTABLE VERSION\n";
        return 2;
    }
    try {
        belvora::StampVersionRecord(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "belvora-stamp: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
