// The release the end-to-end run's update installs: it records that it ran, with its
// arguments, in the file DRAVIN_E2E_RELEASE_MARKER names, and on a second line whether the
// data folder became free for it ("folder free"), as a restarted Dravin needs it: the
// program that started it must end and must not have handed it the folder's lock.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char* folder_state()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (!data_home)
        return "no data folder";
    std::string lock = std::string(data_home) + "/app.brevano.dravin/dravin.lock";
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "no lock file";
    // The program that started the release ends a moment after it.
    bool free = false;
    for (int i = 0; i < 400 && !free; ++i) {
        free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!free)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return free ? "folder free" : "folder held";
}

}  // namespace

int main(int argc, char** argv)
{
    const char* marker = std::getenv("DRAVIN_E2E_RELEASE_MARKER");
    if (!marker)
        return 1;
    std::string line = "ran";
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    line += std::string("\n") + folder_state() + "\n";
    // Written whole at the end, so the run never reads half of it.
    std::string partial = std::string(marker) + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (!file)
        return 1;
    std::fputs(line.c_str(), file);
    if (std::fclose(file) != 0)
        return 1;
    return std::rename(partial.c_str(), marker) == 0 ? 0 : 1;
}
