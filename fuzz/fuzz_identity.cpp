// Reading an identity reply from any bytes a device sends: a defined outcome, a readable
// reply whose fields are those bytes, and text and JSON for whatever was read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/IdentityReply.h"

using namespace sonvedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto reply = ReadIdentityReply(data, size);
    if (!reply) return 0;
    if (reply->Raw != std::vector<uint8_t>(data, data + size)) std::abort();
    if (reply->Compliant && (!reply->Readable || !reply->DeviceId)) std::abort();
    if (reply->Compliant != reply->Deviation.isEmpty()) std::abort();
    if (reply->Readable) {
        const std::size_t id = reply->Manufacturer.size();
        if (id != 1 && id != 3) std::abort();
        if ((id == 3) != (reply->Manufacturer[0] == 0x00)) std::abort();
        if (size != (reply->DeviceId ? 5u : 4u) + id + 8 + 1) std::abort();
        if (reply->FamilyValue() > 0x3FFF || reply->MemberValue() > 0x3FFF) std::abort();
    }
    if (IdentityReplyText(*reply).isEmpty()) std::abort();
    if (IdentityReplyJson(*reply).isEmpty()) std::abort();
    return 0;
}
