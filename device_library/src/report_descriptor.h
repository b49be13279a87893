// The report ID an interface declares, as the route table learns it from the
// raw bytes of the interface's report descriptor.
#pragma once

constexpr int DESCRIPTOR_NO_REPORT_ID = -1;  // no Report ID tag: the interface gets no route
constexpr int DESCRIPTOR_MALFORMED = -2;     // the tag is the last byte: the scan fails

// The byte after the first Report ID item tag (0x85), 0..255, or one of the
// two values above. The bytes are not parsed as items: a 0x85 inside another
// item's data counts too. Prints a line feed at each multiple of ten the
// search reaches, to go with the descriptor dump before it.
int descriptor_report_id(const unsigned char* bytes, int length);
