#include "transfer/CopyMode.h"

#include "transfer/Descriptor.h"

#include <QByteArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

mode_t ModeOfCopy(Direction direction, mode_t sourceMode, std::optional<mode_t> replacedMode,
                  bool sourceKeepsModes,
                  const std::function<std::optional<mode_t>(mode_t)> &underDefaultAcl,
                  const std::function<mode_t()> &umask)
{
    // A restore must not open a file that its owner has since made private, nor take the
    // container's bits, which on FAT are the mount's and not the file's.
    mode_t mode = sourceMode & 07777;
    if (direction == Direction::FromContainer && !replacedMode && !sourceKeepsModes)
        mode = 0666; // every file there shows the mount's bits: those of a new document
    if (direction == Direction::FromContainer) {
        if (replacedMode)
            mode = *replacedMode & 07777;
        else if (const std::optional<mode_t> inherited = underDefaultAcl(mode))
            mode = *inherited;
        else
            mode &= ~umask();
    }
    return mode;
}

mode_t CurrentUmask()
{
    Descriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char text[4096];
    const ssize_t got =
        status.get() >= 0
            ? retryOnInterrupt([&] { return ::read(status.get(), text, sizeof text); })
            : -1;
    if (got > 0) {
        const QByteArray lines(text, got);
        const qsizetype at = lines.indexOf("\nUmask:");
        if (at >= 0) {
            bool ok = false;
            const mode_t mask =
                lines.mid(at + 7, lines.indexOf('\n', at + 1) - at - 7).trimmed().toUInt(&ok, 8);
            if (ok)
                return mask;
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
