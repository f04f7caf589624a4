#pragma once

// True when the file open read-only at fd is also open for writing, by this or any other
// program, as far as a read lease tells: a read lease is refused while a writer has the file
// open. Only asked where the kernel keeps the leases (local file systems and FUSE), so that
// a refusal means a writer on this machine; any other failure to take the lease (not the
// file's owner, leases switched off) gives false, so it never keeps a file from being read.
// A lease taken is given back at once: a writer opening the file meanwhile would wait for it.
bool IsOpenForWriting(int fd);
