// e2e-vendor-service FOLDER: the vendor service for the window's end-to-end run. Each endpoint
// under /dravin/ answers the file of that name in FOLDER, read again on every request (so the
// run can change an answer between steps); a missing file is a 404. info.php answers the file
// "info.php-ID" for the application ID it is asked about. "DravinSetup" (the release, signed
// by the run with dravin-release) comes slowly enough for its progress to be seen.
// Prints one JSON line {"url", "ca"}, then serves until its input closes.

#include "fakes/loopback_vendor_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using dravin::testing::LoopbackVendorService;
using dravin::testing::ServiceReply;
using dravin::testing::ServiceRequest;

std::optional<std::string> read_file(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: e2e-vendor-service FOLDER\n");
        return 2;
    }
    fs::path folder = argv[1];

    LoopbackVendorService service;
    for (const char* endpoint : {"main.php", "info.php", "ota.php", "DravinSetup"}) {
        std::string name = endpoint;
        service.on(name, [folder, name](const ServiceRequest& request) {
            // One application's record: "info.php-ID".
            auto id = request.query.find("id");
            auto file = name == "info.php" && id != request.query.end() ? name + "-" + id->second : name;
            if (file.find('/') != std::string::npos)
                return ServiceReply{.status = 404, .body = "{}"};
            std::fprintf(stderr, "vendor service: %s\n", request.target.c_str());
            auto body = read_file(folder / file);
            if (!body)
                return ServiceReply{.status = 404, .body = "{}"};
            ServiceReply reply{.body = *body};
            if (name == "DravinSetup") {
                // In about sixty pieces over six seconds, so the banner shows the progress.
                reply.content_type = "application/octet-stream";
                reply.piece_size = std::max<std::size_t>(256, body->size() / 60);
                reply.piece_delay = std::chrono::milliseconds(100);
            }
            return reply;
        });
    }
    nlohmann::json ready = {{"url", service.base_url()}, {"ca", service.ca_file().string()}};
    std::cout << ready.dump() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
