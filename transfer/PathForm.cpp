/*
 * Judges a path by its last part, one template serving both text and encoded bytes.
 */
#include "transfer/PathForm.h"

namespace
{

template <typename Path, typename Char> PathForm formOf(Path path, Char separator)
{
    if (path.isEmpty() || path.endsWith(separator))
        return PathForm::Nothing;
    const Path last = path.sliced(path.lastIndexOf(separator) + 1);
    return last.contains(Char('*')) || last.contains(Char('?')) ? PathForm::Pattern
                                                                : PathForm::Name;
}

} // namespace

PathForm FormOfPath(QStringView path)
{
    return formOf(path, QChar(u'/'));
}

PathForm FormOfPath(QByteArrayView path)
{
    return formOf(path, '/');
}
