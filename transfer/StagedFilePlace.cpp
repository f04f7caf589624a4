// The last steps of a staged copy: its sync, and its placing under the target's name, where a
// failure leaves no name behind.
#include "transfer/StagedFile.h"

#include "transfer/FolderIdentity.h"
#include "transfer/FolderPaths.h"
#include "transfer/HiddenNames.h"

#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <unistd.h>
namespace
{

// The folders whose file system has refused a rename that must not replace (exFAT through
// FUSE): the kernel looks the target up before it refuses, which on a stick is one more call
// through the driver for every copy.
QMutex noReplaceMutex;
QSet<FolderIdentity> noReplaceRefused;

bool RefusesNoReplace(const FolderIdentity &folder)
{
    const QMutexLocker lock(&noReplaceMutex);
    return noReplaceRefused.contains(folder);
}

void RefusedNoReplace(const FolderIdentity &folder)
{
    const QMutexLocker lock(&noReplaceMutex);
    noReplaceRefused.insert(folder);
}

} // namespace

bool StagedFile::linkAnonymous(const QByteArray &name)
{
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd.get());
    if (::linkat(AT_FDCWD, self, m_dir->fd(), name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // Without /proc, the kernel names the descriptor itself for a caller with the right.
    return ::linkat(m_fd.get(), "", m_dir->fd(), name.constData(), AT_EMPTY_PATH) == 0;
}

bool StagedFile::sync() const
{
    return m_operations->syncFile(m_fd.get()) == 0;
}

bool StagedFile::place(Over over)
{
    m_error = 0;
    if (m_state == State::ChangedInPlace) {
        // Kept where it was: nothing to name.
        if (m_fd.close())
            return true;
        m_error = errno;
        return false;
    }
    const int dir = m_dir->fd();
    const char *target = m_targetName.constData();
    const bool unnamed = m_state == State::Unnamed || m_state == State::UnnamedUnlocked;
    if (unnamed && (over == Over::NothingThere || !m_replaces)) {
        // Nothing is there: the file takes its name at once, and a link never replaces.
        if (linkAnonymous(m_targetName)) {
            if (m_fd.close()) {
                m_state = State::Placed;
                return true;
            }
            // What it holds may not be whole: it must never stay placed.
            m_error = errno;
            ::unlinkat(dir, target, 0);
            m_state = State::None;
            return false;
        }
        if (errno != EEXIST || over == Over::NothingThere) {
            m_error = errno;
            return false;
        }
        // Something came meanwhile: it is replaced below, as by a rename.
    }
    if (unnamed) {
        // Only a rename replaces a file atomically, and it needs a name to rename from; a
        // folder that keeps every name would keep that one too. A name that shows without
        // its lock could be swept by another instance as a leftover.
        if (m_state == State::UnnamedUnlocked) {
            m_error = ENOLCK;
            return false;
        }
        if (!FolderTakesNamesBack(dir)) {
            m_error = EPERM;
            return false;
        }
        for (int attempt = 0; m_temporary.isEmpty(); ++attempt) {
            const QByteArray temporary = HiddenName(m_targetName);
            // Held before it shows, so that no sweep of this process takes it.
            HoldHiddenName(temporary);
            if (linkAnonymous(temporary)) {
                m_temporaryName = temporary;
                m_temporary = m_folder + '/' + temporary;
                m_state = State::Hidden;
                continue;
            }
            const int error = errno;
            ReleaseHiddenName(temporary);
            if (error != EEXIST || attempt == 100) {
                m_error = error;
                return false;
            }
        }
    }
    if (m_fd.get() >= 0) {
        // On some file systems the last write error only shows at the close.
        if (!m_fd.close()) {
            m_error = errno;
            // What it holds may not be whole: it must never be placed.
            dropTemporary();
            return false;
        }
    }
    if (m_temporary.isEmpty())
        return false;
    const char *temporary = m_temporaryName.constData();
    int renamed = -1;
    if (over == Over::NothingThere && !RefusesNoReplace(m_dir->id())) {
        renamed = ::renameat2(dir, temporary, dir, target, RENAME_NOREPLACE);
        // The caller has just looked: without the flag's support, a plain rename is as
        // close as it gets.
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            RefusedNoReplace(m_dir->id());
        } else if (renamed != 0) {
            m_error = errno;
            // A file that appeared is judged by the caller, and this one may follow it.
            if (m_error != EEXIST)
                dropTemporary();
            return false;
        }
    }
    if (renamed != 0 && ::renameat(dir, temporary, dir, target) != 0) {
        // Whatever refused it (a folder's or the target's flags, a full disk), the hidden
        // name goes at once.
        m_error = errno;
        dropTemporary();
        return false;
    }
    ReleaseHiddenName(m_temporaryName);
    m_temporary.clear();
    m_temporaryName.clear();
    m_state = State::Placed;
    return true;
}

void StagedFile::dropTemporary()
{
    if (m_temporary.isEmpty())
        return;
    RemoveHiddenFile(*m_dir, m_temporaryName);
    m_temporary.clear();
    m_temporaryName.clear();
    m_state = State::None;
}
