// How a file that a user may have replaced looks to a reader: opened without
// blocking (a FIFO or a device node would block the open), following a link.
#pragma once

#include <sys/stat.h>

// 0 with the file's status, or the errno of the failed open.
int StatOpenedFile(const char* path, struct stat& info);
