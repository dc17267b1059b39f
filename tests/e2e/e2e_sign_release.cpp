// e2e-sign-release PAYLOAD OUT: signs PAYLOAD with a key pair made now, writes the signed
// release to OUT, and prints the public key (the hex that DRAVIN_TEST_UPDATE_KEYS takes).

#include "fakes/release_signing.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: e2e-sign-release PAYLOAD OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::string payload(std::istreambuf_iterator<char>(in), {});
    auto keys = dravin::testing::ReleaseKeys::make();
    std::ofstream out(argv[2], std::ios::binary);
    out << keys.sign(payload);
    if (!out.flush())
        return 1;
    std::cout << keys.public_hex() << std::endl;
    return 0;
}
