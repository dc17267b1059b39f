// The release the end-to-end run's update installs: it only records that it ran, with its
// arguments, in the file DRAVIN_E2E_RELEASE_MARKER names.

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* marker = std::getenv("DRAVIN_E2E_RELEASE_MARKER");
    if (!marker)
        return 1;
    std::FILE* file = std::fopen(marker, "w");
    if (!file)
        return 1;
    std::fputs("ran", file);
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, " %s", argv[i]);
    std::fputs("\n", file);
    return std::fclose(file) == 0 ? 0 : 1;
}
