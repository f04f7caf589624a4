/*
 * Lets realpath allocate the result, which free must then release; a failed call becomes an empty
 * array.
 */
#include "transfer/RealPath.h"

#include <cstdlib>
#include <memory>

QByteArray RealPath(const QByteArray &path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.constData(), nullptr),
                                                           &std::free);
    return real ? QByteArray(real.get()) : QByteArray();
}
