// dravin-vendor: the vendor's side of the service. `build SOURCE_DIR SITE_DIR` checks the
// source data as the program will read it and publishes it as the static site that nginx
// serves (service/nginx-site.conf).

#include "vendor/site_source.h"
#include "vendor/site_writer.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* usage = "usage: dravin-vendor build SOURCE_DIR SITE_DIR\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::string_view(argv[1]) != "build") {
        std::fputs(usage, stderr);
        return 2;
    }
    auto source = dravin::vendor::read_site_source(argv[2]);
    if (!source) {
        std::fprintf(stderr, "dravin-vendor: %s\n", source.error_text().c_str());
        return 1;
    }
    auto written = dravin::vendor::write_site(*source, argv[3]);
    if (!written) {
        std::fprintf(stderr, "dravin-vendor: %s\n", written.error_text().c_str());
        return 1;
    }
    std::printf("dravin-vendor: %zu files and %zu releases published in %s\n", source->files.size(),
                source->releases.size(), argv[3]);
    return 0;
}
