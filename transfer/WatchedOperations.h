/*
 * Passes the file calls it overrides on to a shared inner set, arguments and results unchanged,
 * and answers only the question of the watch itself.
 */
#pragma once

#include "transfer/FileOperations.h"

#include <memory>
#include <utility>

// Another set of calls with a watch of its own: what a pass's copies make, told to the pass.
class WatchedOperations : public FileOperations
{
public:
    // inner must not be null, since the forwards use it unchecked.
    WatchedOperations(std::shared_ptr<const FileOperations> inner, CopyWatch *watch)
        : m_inner(std::move(inner)), m_watch(watch)
    {
    }

    // A virtual call with a default body added to FileOperations needs a forward here too, or the
    // inner set's own version is bypassed.
    int openAnonymous(int folder, mode_t mode) const override
    {
        return m_inner->openAnonymous(folder, mode);
    }
    int changeMode(int fd, mode_t mode) const override { return m_inner->changeMode(fd, mode); }
    void sourceOpened(int fd) const override { m_inner->sourceOpened(fd); }
    off_t unsizedLimit() const override { return m_inner->unsizedLimit(); }
    int syncFolder(int fd, const QByteArray &folder) const override
    {
        return m_inner->syncFolder(fd, folder);
    }
    int syncFileSystem(int fd) const override { return m_inner->syncFileSystem(fd); }
    int syncFile(int fd) const override { return m_inner->syncFile(fd); }
    // The inner set's watch is not consulted, even when this one is null.
    CopyWatch *watch() const override { return m_watch; }

private:
    std::shared_ptr<const FileOperations> m_inner;
    // Not owned, unlike m_inner: it must outlive its use through watch().
    CopyWatch *m_watch;
};
