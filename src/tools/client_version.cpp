/*
 * Finds the release of a client executable by running it and parsing its answer, and refuses one
 * that is too old. refuse_old_client() asks app_store_client_release(), which goes through a
 * process-wide cache whose callback runs the tool and passes the output to parse_client_version().
 * A release that could not be read travels up as an empty optional and is let through.
 */
#include "tools/client_version.h"

#include "tools/device_queries.h"
#include "tools/tool_answer_cache.h"
#include "tools/tool_messages.h"
#include "tools/tool_runner.h"

#include <charconv>
#include <filesystem>
#include <utility>

namespace dravin {
namespace {

namespace fs = std::filesystem;

using ExecutableKey = std::pair<std::string, fs::file_time_type>;

using ReleaseCache = ToolAnswerCache<ExecutableKey, std::optional<ClientRelease>>;

ReleaseCache& release_cache()
{
    static ReleaseCache cache;
    return cache;
}

// Reads a decimal number at `at`; none when there is no digit.
std::optional<int> number_at(std::string_view text, std::size_t& at)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + at)
        return std::nullopt;
    // Moved past the digits on success only. A number too large for int, such as 99999999999,
    // counts as none.
    at = static_cast<std::size_t>(end - text.data());
    return value;
}

fs::file_time_type modified_at(const std::string& path)
{
    std::error_code error;
    auto time = fs::last_write_time(path, error);
    // A file whose time cannot be read gets the default time, so the lookup still has a key.
    return error ? fs::file_time_type{} : time;
}

}  // namespace

std::optional<ClientRelease> parse_client_version(std::string_view output)
{
    constexpr std::string_view marker = "ipatool version ";
    auto found = output.find(marker);
    if (found == std::string_view::npos)
        return std::nullopt;
    // The marker may stand anywhere in the output. From "ipatool version v2.3.1" the "v" is
    // skipped, then 2, 3 and 1 are read; text after the patch is ignored.
    std::size_t at = found + marker.size();
    if (at < output.size() && output[at] == 'v')
        ++at;
    ClientRelease release;
    auto major = number_at(output, at);
    if (!major || at >= output.size() || output[at] != '.')
        return std::nullopt;
    ++at;
    auto minor = number_at(output, at);
    if (!minor)
        return std::nullopt;
    release.major = *major;
    release.minor = *minor;
    // A dot with no number after it does no harm: "2.3." and "2.3.x" both give 2.3.0.
    if (at + 1 < output.size() && output[at] == '.') {
        ++at;
        if (auto patch = number_at(output, at))
            release.patch = *patch;
    }
    return release;
}

boost::asio::awaitable<std::optional<ClientRelease>> app_store_client_release(Services& services, std::string path)
{
    auto stat = [&path] { return modified_at(path); };
    // The path is copied, not moved, because `ask` still refers to it. A replaced executable with
    // a new modification time makes a new key and is asked again.
    ExecutableKey key{path, co_await on_blocking_pool(services, stat)};
    auto ask = [&services, &path]() -> boost::asio::awaitable<std::pair<std::optional<ClientRelease>, bool>> {
        ToolRunRequest request{.path = path, .args = {"--version"}, .timeout = ipatool_version_timeout,
                               .link = std::nullopt, .secrets = {}};
        auto outcome = co_await run_tool(services, std::move(request));
        // Kept whatever it was: nothing, garbage or a time-out is asked about once.
        co_return std::pair{outcome.ok() ? parse_client_version(outcome.output) : std::nullopt, true};
    };
    co_return co_await release_cache().answer(std::move(key), ask);
}

boost::asio::awaitable<Result<void>> refuse_old_client(Services& services, std::string path)
{
    auto release = co_await app_store_client_release(services, std::move(path));
    // Compared by major, then minor, then patch: 2.3.0 is refused, 2.10.0 is not.
    if (release && *release < oldest_supported_client)
        co_return fail(old_client_text);
    co_return Result<void>{};
}

}  // namespace dravin
