// The App Store client's JSON lines: the session check and the version list.
#include "common/outside_json.h"
#include "tools/ipatool_output.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = dravin::fuzz::as_text(data, size);
    auto email = dravin::parse_auth_info(text);
    if (email)
        DRAVIN_FUZZ_CHECK(!email->empty());
    auto ids = dravin::parse_version_list(text);
    if (auto value = dravin::parse_outside_json(text)) {
        (void)dravin::json_value_text(*value);
        (void)dravin::version_id_matches(*value, ids.value_or(std::vector<std::string>{"1"}));
    }
    return 0;
}
