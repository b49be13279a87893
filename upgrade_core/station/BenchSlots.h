// A bench's slots: which USB port is which place on the bench, as the
// person there names it ("A", "left-3"). Given slots, the station tells
// headsets apart by port (their serials may be alike or missing) and names
// each by its slot; with onlySlots it leaves headsets on other ports alone.
#pragma once

#include <map>
#include <string>

struct BenchSlots {
    std::map<std::string, std::string> labels;  // by port
    bool onlySlots = false;

    bool Empty() const { return labels.empty(); }
    // "slot A" for a mapped port, "port 1-3" for another; empty without slots.
    std::string Where(const std::string& port) const;
    bool IsSlot(const std::string& port) const { return labels.count(port) != 0; }
};

// Adds one "PORT=LABEL"; false with error set for one that is not a slot.
bool AddSlot(const std::string& slot, BenchSlots& bench, std::string& error);
// Adds the slots of text: one "PORT LABEL" a line; blank lines and what
// follows a '#' are left out. error names origin and the line.
bool AddSlotLines(const std::string& text, const std::string& origin, BenchSlots& bench, std::string& error);
// The same from the file at path: a regular file of at most 64 KiB, read
// without waiting on a FIFO or a device.
bool ReadSlotsFile(const std::string& path, BenchSlots& bench, std::string& error);
