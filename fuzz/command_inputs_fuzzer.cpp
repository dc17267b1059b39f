// The readers of the page's command arguments, and the catalogue install input's write →
// read round trip as cache.json keeps it.
#include "common/json_document.h"
#include "common/json_writer.h"
#include "shell/command_inputs.h"

#include "fuzz_support.h"

// Parses the input as JSON and hands the one reordered value to every reader; text that does not
// parse ends the run early. Most results are dropped, so those readers only have to survive any
// value, while an accepted catalogue install input must come back equal after being written and
// read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto document = dravin::parse_json_document(dravin::fuzz::as_text(data, size));
    if (!document)
        return 0;
    dravin::JsonNode value = dravin::with_page_member_order(std::move(*document));
    (void)dravin::read_login_input(value);
    (void)dravin::read_account_email_input(value);
    (void)dravin::read_select_device_input(value);
    (void)dravin::read_resolve_catalog_input(value);
    (void)dravin::read_probe_account_restore_app_input(value);
    (void)dravin::read_cached_ipa_input(value);
    for (auto repeated : {dravin::RepeatedKeys::LastStands, dravin::RepeatedKeys::Refuse}) {
        auto input = dravin::read_catalog_install_input(value, repeated);
        // A refusal in one mode says nothing about the other, so the loop goes on.
        if (!input)
            continue;
        dravin::JsonWriter writer;
        dravin::write_catalog_install_input(writer, *input);
        auto written = dravin::parse_json_document(writer.text());
        DRAVIN_FUZZ_CHECK(written.ok());
        // Always the strict mode, so a writer that repeated a key would fail here.
        auto again = dravin::read_catalog_install_input(*written, dravin::RepeatedKeys::Refuse);
        DRAVIN_FUZZ_CHECK(again.ok());
        DRAVIN_FUZZ_CHECK(*again == *input);
    }
    return 0;
}
