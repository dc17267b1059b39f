// dravin-fake-fd-report: a release that writes the numbers of the descriptors it was started
// with, one line, to the file DRAVIN_FD_REPORT names, so a test sees what it inherited.

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main()
{
    const char* report = std::getenv("DRAVIN_FD_REPORT");
    if (!report)
        return 1;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 1;
    std::vector<int> open;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(folder))
            open.push_back(fd);
    }
    ::closedir(folder);
    std::sort(open.begin(), open.end());
    std::string line;
    for (int fd : open)
        line += (line.empty() ? "" : " ") + std::to_string(fd);
    std::string part = std::string(report) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "w");
    if (!file)
        return 1;
    std::fprintf(file, "%s\n", line.c_str());
    if (std::fclose(file) != 0)
        return 1;
    return std::rename(part.c_str(), report) == 0 ? 0 : 1;
}
