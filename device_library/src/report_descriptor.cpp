/*
 * Finds an interface's report ID by a linear byte search.
 */
#include "report_descriptor.h"

#include "message_output.h"

namespace {

constexpr unsigned char REPORT_ID_ITEM_TAG = 0x85;

}  // namespace

int descriptor_report_id(const unsigned char* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        if (i % 10 == 0) console_printf("\n");
        if (bytes[i] != REPORT_ID_ITEM_TAG) continue;
        // Bytes 05 85 41 give 0x41; 05 85 ends on the tag and gives DESCRIPTOR_MALFORMED.
        return i + 1 < length ? bytes[i + 1] : DESCRIPTOR_MALFORMED;
    }
    return DESCRIPTOR_NO_REPORT_ID;
}
