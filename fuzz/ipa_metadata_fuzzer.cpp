// The IPA metadata reader on an archive held in memory.
#include "tools/ipa_metadata.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)dravin::read_ipa_metadata_from_bytes(dravin::fuzz::as_text(data, size));
    return 0;
}
