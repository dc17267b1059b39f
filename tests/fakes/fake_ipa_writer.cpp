// dravin-fake-ipa-writer: writes one IPA for the fake tool's "write_ipa" step.
// Kept apart so the fake tool itself links no ZIP or plist library and starts as fast as a
// static program: a benchmark counts its start-up as part of every tool run.
//
//   dravin-fake-ipa-writer [--unlicensed] <path> <app> <xml|binary> <info json> [<archive comment>]

#include "fakes/ipa_builder.h"

#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    // Without its licence: the file the client has written before it adds the .sinf.
    bool licensed = !(argc > 1 && std::string(argv[1]) == "--unlicensed");
    if (!licensed) {
        --argc;
        ++argv;
    }
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: dravin-fake-ipa-writer [--unlicensed] PATH APP FORMAT INFO [COMMENT]\n";
        return 2;
    }
    std::filesystem::path path = argv[1];
    auto info = nlohmann::json::parse(argv[4], nullptr, false);
    if (info.is_discarded()) {
        std::cerr << "fake tool: the info is not JSON\n";
        return 2;
    }
    auto format = std::string(argv[3]) == "binary" ? dravin::testing::PlistFormat::Binary
                                                   : dravin::testing::PlistFormat::Xml;
    auto contents = dravin::testing::app_ipa(argv[2], info, format, licensed);
    if (argc == 6)
        contents.comment = std::string(argv[5]);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::string error;
    if (!dravin::testing::write_zip(path, contents, &error)) {
        std::cerr << "fake tool: " << error << "\n";
        return 1;
    }
    return 0;
}
