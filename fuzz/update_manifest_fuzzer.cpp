// The self-update manifest (ota.php): read as the service's JSON, then what the page and the
// "ota-available" event get, which reads back to the same result.
#include "catalog/self_update_check.h"
#include "catalog/vendor_client.h"
#include "shell/record_writers.h"

#include "fuzz_support.h"

namespace {

bool same(const dravin::UpdateCheckResult& a, const dravin::UpdateCheckResult& b)
{
    return a.has_update == b.has_update && a.version == b.version && a.build == b.build &&
           a.download_url == b.download_url && a.notes == b.notes && a.mandatory == b.mandatory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto manifest = dravin::read_vendor_json(dravin::fuzz::as_text(data, size));
    if (!manifest)
        return 0;
    dravin::UpdateCheckResult update = dravin::parse_update_info(*manifest);

    auto record = dravin::read_vendor_json(dravin::to_json_text(update));
    DRAVIN_FUZZ_CHECK(record.ok());
    DRAVIN_FUZZ_CHECK(same(dravin::parse_update_info(*record), update));

    auto event = dravin::read_vendor_json(dravin::ota_available_payload(update));
    DRAVIN_FUZZ_CHECK(event.ok() && event->is_object() && event->contains("update"));
    DRAVIN_FUZZ_CHECK(same(dravin::parse_update_info((*event)["update"]), update));
    return 0;
}
