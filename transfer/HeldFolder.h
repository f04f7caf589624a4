#pragma once

#include "transfer/FolderIdentity.h"

#include <QByteArray>
#include <QHash>

#include <memory>

// A folder held open, so that what a copy checks in it is what it writes there: every call
// goes through the descriptor, and a folder moved away, or replaced by a link, after it was
// opened changes nothing that those calls do.
class HeldFolder
{
public:
    HeldFolder() = default;
    HeldFolder(HeldFolder &&other) noexcept;
    HeldFolder &operator=(HeldFolder &&other) noexcept;
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
    ~HeldFolder();

    // The folder at path, links followed. Not open, with errno, when it is no folder.
    static HeldFolder open(const QByteArray &path);
    // The folder at relative beneath within: links are followed only while they stay inside
    // it; ".." above it, and a link that leaves it, are refused (EXDEV). An absolute link
    // counts as inside when it leads through within's real path.
    static HeldFolder openBeneath(const HeldFolder &within, const QByteArray &relative);
    // Another descriptor of the same folder, for a holder of its own.
    HeldFolder duplicate() const;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const FolderIdentity &id() const { return m_id; }
    // The path it was opened by, for messages and for the calls that only take paths.
    const QByteArray &path() const { return m_path; }
    // Its path with links resolved, as found when it was opened; empty when unknown.
    const QByteArray &real() const { return m_real; }
    // A path that names a file in this very folder, whatever happened to path() since:
    // through /proc where the system has it, else path() itself.
    QByteArray pathOf(const QByteArray &name) const;

private:
    HeldFolder(int fd, const QByteArray &path, const QByteArray &real);

    int m_fd = -1;
    FolderIdentity m_id;
    QByteArray m_path;
    QByteArray m_real;
};

// The folders that staged copies write in, each opened once for all the copies staged in it
// meanwhile: a pass that stages many copies into one folder holds one descriptor for it, not
// one for each copy. A folder is held only while a copy holds it, and is opened anew after
// forget.
class HeldFolders
{
public:
    using Held = std::shared_ptr<const HeldFolder>;
    // As HeldFolder::open and HeldFolder::openBeneath; null, with errno, when not opened.
    Held open(const QByteArray &path);
    Held openBeneath(const HeldFolder &within, const QByteArray &relative);
    void forget() { m_known.clear(); }

private:
    template <typename Open> Held find(const QByteArray &key, Open open);
    QHash<QByteArray, std::weak_ptr<const HeldFolder>> m_known;
};
