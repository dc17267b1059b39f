// FIXME: placeholder bodies until the Apple ID session code lands; replace this file.
#include "tools/account_session.h"

#include "shell/command_table.h"

namespace dravin {

boost::asio::awaitable<std::optional<std::string>> cached_active_account_email(Services&)
{
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> active_account_email(Services&)
{
    co_return std::nullopt;
}

boost::asio::awaitable<Result<std::string>> ensure_session_matches_account(Services&, AppState&)
{
    co_return fail(not_built_text);
}

boost::asio::awaitable<void> discard_active_session(Services&, AppState&)
{
    co_return;
}

std::vector<std::filesystem::path> ipa_search_dirs(const std::filesystem::path& downloads_dir)
{
    return {downloads_dir};
}

}  // namespace dravin
