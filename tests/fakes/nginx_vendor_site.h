#pragma once
// Debian's nginx serving a site that dravin-vendor built, with the shipped site configuration,
// on a free loopback port and a certificate made for the test (nginx_vendor_site.py does the
// work). The object owns its nginx: the destructor stops it, and a test process that dies
// closes the script's input, which stops it as well.

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin::testing {

inline std::filesystem::path source_tree()
{
    return DRAVIN_SOURCE_DIR;
}

class NginxVendorSite {
public:
    NginxVendorSite(const std::filesystem::path& site_dir, const std::filesystem::path& scratch_dir)
        : scratch_(scratch_dir)
    {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        std::string script = (source_tree() / "tests/fakes/nginx_vendor_site.py").string();
        std::string site = site_dir.string();
        std::string scratch = scratch_dir.string();
        script_pid_ = ::fork();
        if (script_pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::execlp("python3", "python3", script.c_str(), site.c_str(), scratch.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        std::string line;
        char c;
        while (::read(output[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(output[0]);
        auto ready = nlohmann::json::parse(line, nullptr, false);
        if (ready.is_object()) {
            url_ = ready.value("url", "");
            origin_ = ready.value("origin", "");
            ca_file_ = ready.value("ca", "");
            nginx_pid_ = ready.value("pid", 0);
        }
    }
    ~NginxVendorSite() { stop(); }
    NginxVendorSite(const NginxVendorSite&) = delete;
    NginxVendorSite& operator=(const NginxVendorSite&) = delete;

    bool started() const { return !url_.empty(); }
    // "https://127.0.0.1:PORT/dravin"
    const std::string& base_url() const { return url_; }
    const std::string& origin() const { return origin_; }
    const std::string& ca_file() const { return ca_file_; }
    pid_t nginx_pid() const { return nginx_pid_; }

    // What nginx wrote about itself, for a failure message.
    std::string error_log() const
    {
        std::ifstream file(scratch_ / "error.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Ends nginx (gracefully) and the script, and waits for both.
    void stop()
    {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (script_pid_ > 0) {
            int status = 0;
            while (::waitpid(script_pid_, &status, 0) < 0 && errno == EINTR) {
            }
            script_pid_ = -1;
        }
    }

private:
    std::filesystem::path scratch_;
    pid_t script_pid_ = -1;
    int input_ = -1;
    std::string url_;
    std::string origin_;
    std::string ca_file_;
    pid_t nginx_pid_ = 0;
};

}  // namespace dravin::testing
