// The parsers of a firmware image's signature: the .minisig file, a
// minisign public key file from a key folder, and the trusted comment's
// fields. Each input goes to all three.
#include <cstdint>
#include <string_view>

#include "ImageAnnouncement.h"
#include "MinisignFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseMinisignSignature(text);
    ParseMinisignPublicKey(text);
    ParseImageAnnouncement(text);
    return 0;
}
