/*
 * Builds the device's replies to control requests from the identity and the report descriptors
 * alone. control_answer decodes the setup packet, answers the simple standard and HID requests
 * itself and passes GET_DESCRIPTOR to descriptor(), which picks a builder. Nothing is remembered
 * between calls, so a descriptor is rebuilt on each request and a SET request changes nothing
 * here. A result has three meanings to keep apart: bytes to return, an empty vector for success
 * without data, and nullopt for a stall.
 */
#include "usb_device.h"

#include <string>

namespace headset_sim {
namespace {

enum : uint8_t {
    kDevice = 1,
    kConfiguration = 2,
    kString = 3,
    kInterface = 4,
    kEndpoint = 5,
    kHid = 0x21,
    kReport = 0x22
};
enum : uint8_t { kStringManufacturer = 1, kStringProduct = 2, kStringSerial = 3, kStringConfiguration = 4 };

// USB fields of two bytes are little-endian: 0x0200 goes out as 00 02.
void put16(std::vector<uint8_t>& to, unsigned value) {
    to.push_back(value & 0xFF);
    to.push_back((value >> 8) & 0xFF);
}

std::vector<uint8_t> device_descriptor(const Identity& id) {
    std::vector<uint8_t> d = {18, kDevice};
    put16(d, 0x0200);                  // bcdUSB
    d.insert(d.end(), {0, 0, 0, 64});  // class in the interfaces; ep0 64 bytes
    put16(d, id.vendor_id);
    put16(d, id.product_id);
    put16(d, id.version);
    // Index 0 tells the host there is no such string. It has to agree with descriptor(), which
    // stalls the product string when the product is empty. The last byte is the number of
    // configurations.
    d.insert(d.end(),
             {kStringManufacturer, static_cast<uint8_t>(id.product.empty() ? 0 : kStringProduct), kStringSerial, 1});
    return d;
}

std::vector<uint8_t> hid_descriptor(const std::vector<uint8_t>& report) {
    std::vector<uint8_t> d = {9, kHid};
    put16(d, 0x0111);                    // bcdHID
    d.insert(d.end(), {0, 1, kReport});  // no country, one report descriptor
    put16(d, report.size());
    return d;
}

std::vector<uint8_t> configuration_descriptor(const std::vector<std::vector<uint8_t>>& reports) {
    // Bytes 2 and 3, the total length, stay 0 until everything is appended. The current is in
    // units of 2 mA, so 50 is 100 mA.
    std::vector<uint8_t> d = {9, kConfiguration,       0,    0, static_cast<uint8_t>(reports.size()),
                              1, kStringConfiguration, 0x80, 50};  // bus powered, 100 mA
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const uint8_t number = static_cast<uint8_t>(i);
        d.insert(d.end(), {9, kInterface, number, 0, 2, 3, 0, 0, 0});  // HID, no boot protocol
        const std::vector<uint8_t> hid = hid_descriptor(reports[i]);
        d.insert(d.end(), hid.begin(), hid.end());
        // Interface 0 gets 0x81 and 0x01, interface 2 gets 0x83 and 0x03. The USB/IP transport
        // relies on this when it takes endpoint n for interface n - 1.
        for (const uint8_t address : {static_cast<uint8_t>(0x81 + number), static_cast<uint8_t>(0x01 + number)}) {
            d.insert(d.end(), {7, kEndpoint, address, 3});  // interrupt
            put16(d, kUsbReportSize);
            d.push_back(1);  // every millisecond
        }
    }
    // The total covers all that follows the header: 32 bytes an interface (9 + 9 + 7 + 7), so
    // three interfaces make 9 + 96 = 105.
    d[2] = d.size() & 0xFF;
    d[3] = (d.size() >> 8) & 0xFF;
    return d;
}

// UTF-16LE of UTF-8 text (characters of the basic plane; others '?'),
// at most 126 characters: a descriptor's length is one byte.
std::vector<uint8_t> string_descriptor(const std::string& text) {
    std::vector<uint8_t> d = {0, kString};
    // Each round adds two bytes to the two of the header, so the last one starts at 252 and the
    // size ends at 254 at most.
    for (std::size_t i = 0; i < text.size() && d.size() < 254;) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned code = '?';
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. The bounds test above sends a
            // sequence cut off by the end of the text to '?'.
            code = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
            length = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            code = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            length = 3;
        }
        put16(d, code);
        i += length;
    }
    d[0] = static_cast<uint8_t>(d.size());
    return d;
}

std::optional<std::vector<uint8_t>> descriptor(const Identity& id, const std::vector<std::vector<uint8_t>>& reports,
                                               uint8_t recipient, uint8_t type, uint8_t index, unsigned w_index) {
    if (recipient == 0x80) {
        switch (type) {
            case kDevice:
                return device_descriptor(id);
            case kConfiguration:
                return configuration_descriptor(reports);
            case kString:
                switch (index) {
                    case 0:
                        return std::vector<uint8_t>{4, kString, 0x09, 0x04};  // English (US)
                    case kStringManufacturer:
                        return string_descriptor(id.manufacturer);
                    case kStringProduct:
                        if (id.product.empty()) return std::nullopt;
                        return string_descriptor(id.product);
                    case kStringSerial:
                        return string_descriptor(id.serial);
                    case kStringConfiguration:
                        return string_descriptor("headset");
                }
                return std::nullopt;
        }
        return std::nullopt;  // no device qualifier (full speed only), no BOS
    }
    // Here w_index is the interface number and is checked before it indexes `reports`; for a
    // string it would be the language, which is ignored.
    if (recipient == 0x81 && w_index < reports.size()) {
        if (type == kReport) return reports[w_index];
        if (type == kHid) return hid_descriptor(reports[w_index]);
    }
    return std::nullopt;
}

}  // namespace

// The cut to wLength matters for a host that first asks for 9 bytes of the configuration: it still
// gets the total length in bytes 2 and 3 and can ask again for the whole.
std::optional<std::vector<uint8_t>> control_answer(const Identity& identity,
                                                   const std::vector<std::vector<uint8_t>>& reports,
                                                   const uint8_t* setup) {
    const uint8_t type = setup[0], request = setup[1];
    // The setup words are little-endian. 80 06 03 03 09 04 FF 00 gives value 0x0303, index 0x0409
    // and length 255: string 3, the serial.
    const unsigned value = setup[2] | (setup[3] << 8), index = setup[4] | (setup[5] << 8),
                   length = setup[6] | (setup[7] << 8);
    std::optional<std::vector<uint8_t>> answer;
    if (request == 6 && (type == 0x80 || type == 0x81)) {
        answer = descriptor(identity, reports, type, value >> 8, value & 0xFF, index);
    } else if (type == 0x80 && request == 0) {  // GET_STATUS: bus powered, no remote wake-up
        answer = std::vector<uint8_t>{0, 0};
    } else if (type == 0x80 && request == 8) {  // GET_CONFIGURATION
        answer = std::vector<uint8_t>{1};
    } else if ((type == 0x00 && request == 9) ||                             // SET_CONFIGURATION
               (type == 0x01 && request == 11) ||                            // SET_INTERFACE
               ((type & 0x7F) <= 0x02 && (request == 1 || request == 3)) ||  // CLEAR_/SET_FEATURE
               (type == 0x21 && (request == 0x0A || request == 0x0B))) {     // SET_IDLE, SET_PROTOCOL
        // Present but empty: the request is accepted with no data. Leaving `answer` unset would
        // stall it.
        answer = std::vector<uint8_t>{};
    }
    // GET_REPORT and SET_REPORT stall: the reports travel on the interrupt endpoints.
    if (answer && answer->size() > length) answer->resize(length);
    return answer;
}

}  // namespace headset_sim
