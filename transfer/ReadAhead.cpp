#include "transfer/ReadAhead.h"

#include "entries/EntryList.h"
#include "transfer/FolderPaths.h"
#include "transfer/KnownSame.h"
#include "transfer/PathForm.h"
#include "transfer/RealPath.h"
#include "transfer/ThreadSanitizer.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace
{

constexpr int Threads = 4;
// How far ahead of the pass the reads go, and how many lines one pooled task takes: handing
// out every line alone would cost more than it saves.
constexpr qsizetype Distance = 64;
constexpr qsizetype Step = 8;

// Looks up a path, and reads the start of the regular file there, so that the pass later
// finds both in memory.
void warm(const QString &path, bool read, int noFollow = 0)
{
    // What a read ahead of a file may bring into memory; larger files are read at the disk's
    // pace anyway.
    constexpr off_t ReadAheadBytes = 1024 * 1024;
    const QByteArray bytes = QFile::encodeName(path);
    // A pattern is a search that the pass makes itself; a wildcard in a folder's name is
    // only a character of that name.
    if (FormOfPath(bytes) != PathForm::Name)
        return;
    struct stat st;
    if (::stat(bytes.constData(), &st) != 0 || !read || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    // Only a regular file is opened, without becoming a terminal's owner or waiting.
    const int fd =
        ::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow);
    if (fd < 0)
        return;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
        ::readahead(fd, 0, size_t(std::min(opened.st_size, ReadAheadBytes)));
    ::close(fd);
}

} // namespace

ReadAhead::ReadAhead(const QStringList &lines, Direction direction, const QString &workDir,
                     const PathStyle &style, QHash<QString, FileLook> inSync)
    : m_lines(lines), m_direction(direction), m_workDir(workDir), m_style(style),
      m_inSync(std::move(inSync))
{
    m_container = RealPath(QFile::encodeName(workDir));
    // A FUSE driver (a stick's) answers one request at a time, so what is asked ahead there
    // makes the pass's own requests wait: a backup's copies there, mostly new, are not looked
    // up ahead (a name not there yet is asked again when the pass looks). A restore's are
    // opened ahead and handed to the pass (takeOpened), which then asks the driver for none of
    // that while it writes the copies before: opened twice, a copy would cost the driver
    // three requests more and be read through it again. A look ahead at a copy that is there
    // stands for the pass's while the kernel keeps it.
    struct statfs fs;
    m_containerOnFuse = ::statfs(m_container.constData(), &fs) == 0 &&
                        static_cast<unsigned long>(fs.f_type) == FUSE_SUPER_MAGIC;
    m_pool.setMaxThreadCount(Threads);
    reached(0);
}

ReadAhead::~ReadAhead()
{
    m_reached = m_lines.size();
    m_pool.clear();
    m_pool.waitForDone();
    ThreadSanitizer::acquired(&m_pool);
    for (const int fd : std::as_const(m_opened))
        ::close(fd);
}

void ReadAhead::reached(qsizetype next)
{
    m_reached = next;
    if (m_containerOnFuse && m_direction == Direction::FromContainer) {
        // The lines passed, but the one the pass takes now, need their copies no more.
        const QMutexLocker lock(&m_openedMutex);
        for (auto it = m_opened.begin(); it != m_opened.end();) {
            if (it.key() < next - 1) {
                ::close(it.value());
                it = m_opened.erase(it);
            } else {
                ++it;
            }
        }
    }
    const qsizetype until = std::min(m_lines.size(), next + Distance);
    while (m_queued < until) {
        const qsizetype first = std::max(m_queued, next);
        const qsizetype last = std::min(first + Step, m_lines.size());
        m_pool.start(new ThreadSanitizer::HandedOver([this, first, last] {
            for (qsizetype i = first; i < last; ++i)
                warmEntry(i);
            ThreadSanitizer::released(&m_pool);
        }));
        m_queued = last;
    }
}

Descriptor ReadAhead::takeOpened(qsizetype i)
{
    const QMutexLocker lock(&m_openedMutex);
    const auto opened = m_opened.constFind(i);
    if (opened == m_opened.cend())
        return Descriptor();
    Descriptor fd(opened.value());
    m_opened.erase(opened);
    return fd;
}

void ReadAhead::openCopy(qsizetype i, const QString &copy)
{
    const QByteArray bytes = QFile::encodeName(copy);
    if (FormOfPath(bytes) != PathForm::Name)
        return;
    // As the pass opens a source: a regular file only, never a terminal's owner, never waiting.
    Descriptor fd(
        ::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    struct stat opened;
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return;
    if (opened.st_size > 0)
        ::readahead(fd.get(), 0, size_t(std::min<off_t>(opened.st_size, 1024 * 1024)));
    const QMutexLocker lock(&m_openedMutex);
    if (i >= m_reached - 1 && !m_opened.contains(i))
        m_opened.insert(i, fd.release());
}

void ReadAhead::warmEntry(qsizetype i)
{
    // A line this long names at least one path that the system cannot; it is not worth
    // mapping megabytes of text for the other.
    if (i < m_reached || m_lines[i].size() >= PATH_MAX)
        return;
    const QString &line = m_lines[i];
    // Nothing is looked at for a line the pass refuses by its text.
    if (line.contains(QChar(u'\0')) || NamesNothing(line) || !StaysInContainer(line, m_style) ||
        NamesFolderPart(line, m_style))
        return;
    const EntryPaths paths = MapEntry(line, m_workDir, m_style);
    // A pair found in sync before whose listed file still looks so is mostly in sync still:
    // the pass reads neither file, so neither is read ahead, only looked up.
    const bool inSync = likelyInSync(paths);
    if (m_direction == Direction::ToContainer) {
        warm(paths.source, !inSync);
        if (!m_containerOnFuse)
            warm(paths.container, false);
        return;
    }
    // A copy is read only where the pass would read it: inside the container, not through
    // a link as its last part.
    const QByteArray folder = FolderOf(QFile::encodeName(paths.container));
    if (m_containerOnFuse) {
        if (insideContainer(folder) && !inSync)
            openCopy(i, paths.container);
        else
            warm(paths.container, false, O_NOFOLLOW);
    } else {
        warm(paths.container, !inSync && insideContainer(folder), O_NOFOLLOW);
    }
    warm(paths.source, false);
}

bool ReadAhead::likelyInSync(const EntryPaths &paths) const
{
    if (m_inSync.isEmpty())
        return false;
    const auto known = m_inSync.constFind(KnownSame::PairOf(paths.source, paths.container));
    if (known == m_inSync.cend())
        return false;
    const QByteArray listed = QFile::encodeName(paths.source);
    struct stat st;
    return FormOfPath(listed) == PathForm::Name && ::stat(listed.constData(), &st) == 0 &&
           FileLook(st) == *known;
}

bool ReadAhead::insideContainer(const QByteArray &folder) const
{
    // Entries come in runs of one folder: each thread keeps its last answer.
    thread_local QByteArray lastFolder, lastContainer;
    thread_local bool lastInside = false;
    if (folder == lastFolder && m_container == lastContainer)
        return lastInside;
    lastFolder = folder;
    lastContainer = m_container;
    lastInside = resolvesInside(folder);
    return lastInside;
}

bool ReadAhead::resolvesInside(const QByteArray &folder) const
{
    const QByteArray path = RealPath(folder);
    return !m_container.isEmpty() && (path == m_container || (path.startsWith(m_container) &&
                                                              path.size() > m_container.size() &&
                                                              path.at(m_container.size()) == '/'));
}
