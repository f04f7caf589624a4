#pragma once

#include <QByteArray>

// The path as the kernel resolves it, every link followed and every "." and ".." gone;
// empty when it leads to nothing.
QByteArray RealPath(const QByteArray &path);
