#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Two times to the nanosecond.
inline bool SameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file as one look at it found it, in the fields that tell which file it is and show that
// it changed: small enough to keep for every file of a pass, where a whole stat is not.
struct FileLook {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    FileLook() = default;
    explicit FileLook(const struct stat &st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim),
          changed(st.st_ctim), mode(st.st_mode), owner(st.st_uid), group(st.st_gid)
    {
    }

    // Not written to between the two looks: the same size, modification and change time.
    bool unwrittenSince(const FileLook &before) const
    {
        return size == before.size && SameTime(modified, before.modified) &&
               SameTime(changed, before.changed);
    }

    // The same file, exactly as it was: any write, any change of bits or attributes moves a
    // change time.
    bool operator==(const FileLook &other) const
    {
        return device == other.device && inode == other.inode && unwrittenSince(other) &&
               mode == other.mode && owner == other.owner && group == other.group;
    }
};

// Size, modification and change time: what shows that a file was written to between two
// looks at it.
inline bool SameLook(const struct stat &a, const struct stat &b)
{
    return FileLook(a).unwrittenSince(FileLook(b));
}
