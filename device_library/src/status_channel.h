// The status channel: the 128-byte named shared-memory block that the
// upgrade tool creates and polls, and into which the library copies every
// status text. The library opens it by name and never creates it; the layer
// refuses an object that another user owns.
#pragma once

#include "MurtelaHID.h"
#include "platform/win32_types.h"

// The opened mapping (through the layer, as the program makes it), or null.
extern HANDLE hMem;
// The mapped 128-byte view, or nullptr (status texts are then not copied).
extern char* pMem;

// Opens and maps the block again (every MurtelaHID_IniDev does). The handle
// and view of an earlier call are released once the new ones are in place,
// so repeated connects hold one descriptor and one mapping at most. When the
// block cannot be opened, an earlier view stays in use.
void open_status_channel();

// Closes hMem; the view stays mapped, so later status texts still arrive.
void close_status_channel_handle();

// Copies text into the view: at most 127 bytes, then a NUL, so byte 127 is
// only ever a NUL and a reader's scan for the end stays inside the block.
// The bytes are stored one by one as relaxed atomics: the tool reads the
// block while the library writes it, without a lock.
void write_status_channel(const char* text);
