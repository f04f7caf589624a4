#pragma once

#include <sys/types.h>

class CopyWatch;

// True when the first length bytes of two open files are the same. Where the file system
// shows that both files map every block to the same place (a clone: FIEMAP's shared
// extents), they are equal without reading; otherwise both are read and compared in full.
// A file that ends before length is not the same. Length 0 asks whether a reads nothing,
// since files under /proc report size 0 and still have content. sameDevice is the device
// that holds both files, 0 when they lie on different ones (then only reading can tell).
// watch, when given, is asked after each part read whether to go on; a stop makes the
// answer false.
bool SameContent(int a, int b, off_t length, dev_t sameDevice = 0, CopyWatch *watch = nullptr);
