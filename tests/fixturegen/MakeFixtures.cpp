// Writes every regenerable fixture into the folder given as the only argument.
#include "tests/fixturegen/LegacyWriter.h"

#include <fstream>
#include <iostream>

// Exits with 2 unless exactly one folder is given. Fixtures without a maker are skipped. Each
// other fixture is written in binary, overwriting any file of the same name, and its name and byte
// count go to standard output.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fixtures FOLDER\n";
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    for (const auto& f : tarnwick::testing::Fixtures()) {
        if (f.make == nullptr) {
            continue;
        }
        const auto bytes = f.make();
        std::ofstream out(folder + f.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::cout << f.name << " " << bytes.size() << "\n";
    }
    // plaintext.txt holds the bare 12345-byte plaintext, so the fixtures can be checked against
    // it.
    const auto plain = tarnwick::testing::FixturePlaintext();
    std::ofstream out(folder + "plaintext.txt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    return 0;
}
