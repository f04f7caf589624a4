#pragma once

#include "transfer/Direction.h"

#include <functional>
#include <optional>

#include <sys/types.h>

// The permission bits that a copy gets. Backing up, it takes the source's. Restoring, it keeps
// those of the file it replaces (replacedMode); a new file takes the copy's, or 0666 when the
// copy's folder keeps no modes (sourceKeepsModes false: every file there shows the mount's
// bits, and the file gets those of a new document), then what its folder allows of them: the
// folder's default ACL (underDefaultAcl, none when it has none) or else the umask. The last
// two are asked only for a new file restored.
mode_t ModeOfCopy(Direction direction, mode_t sourceMode, std::optional<mode_t> replacedMode,
                  bool sourceKeepsModes,
                  const std::function<std::optional<mode_t>(mode_t)> &underDefaultAcl,
                  const std::function<mode_t()> &umask);

// The process's umask, read without setting it: umask() sets it on the way, which another
// thread creating a file at that moment would feel.
mode_t CurrentUmask();
