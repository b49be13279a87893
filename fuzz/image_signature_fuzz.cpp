// The parsers of a firmware image's signature: the .minisig file, a
// minisign public key file from a key folder, and the trusted comment's
// fields. Each input goes to all three. A public key read is the one its
// own key line gives back, as the history records it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ImageAnnouncement.h"
#include "MinisignFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseMinisignSignature(text);
    if (const auto key = ParseMinisignPublicKey(text).value) {
        const auto again =
            ParseMinisignPublicKey("untrusted comment: again\n" + MinisignPublicKeyText(*key) + "\n").value;
        if (!again || again->keyId != key->keyId || again->key != key->key) std::abort();
    }
    ParseImageAnnouncement(text);
    return 0;
}
