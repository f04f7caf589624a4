#include "transfer/TargetLinks.h"

#include "transfer/FolderPaths.h"

#include <cerrno>
#include <climits>

#include <unistd.h>

bool FollowTargetLinks(QByteArray &path, struct stat &st, bool &exists, const PathLook *seen)
{
    for (int hops = 0;; ++hops) {
        if (hops == 0 && seen) {
            st = seen->st;
            errno = seen->error;
        }
        if ((hops == 0 && seen) ? !seen->exists : ::lstat(path.constData(), &st) != 0) {
            exists = false;
            return errno == ENOENT;
        }
        exists = true;
        if (!S_ISLNK(st.st_mode))
            return true;
        if (hops == 40) // the kernel's own limit on a chain of links
            return false;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
        if (length <= 0 || length == sizeof buffer)
            return false;
        const QByteArray link(buffer, length);
        // A relative link is relative to the folder holding it; keeping that folder's path
        // as written lets the kernel resolve it the same way it resolves the link.
        path = link.startsWith('/') ? link : FolderOf(path) + '/' + link;
    }
}
