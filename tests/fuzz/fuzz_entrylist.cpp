// libFuzzer entry: arbitrary bytes as a list file, every entry mapped in both path styles.
#include "tests/fuzz/EntryListChecks.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

// Going through a real file costs a write and a read per input, so only a sixteenth of the
// inputs take that way, picked by their bytes so that a finding reproduces.
bool throughFile(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (const char c : bytes)
        sum = sum * 31 + static_cast<unsigned char>(c);
    return sum % 16 == 0;
}

QString listFile()
{
    static QTemporaryDir dir;
    return dir.isValid() ? dir.filePath(QStringLiteral("Brovena.ini")) : QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString failure = CheckEntryList(bytes, throughFile(bytes) ? listFile() : QString());
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "entry list check failed: %s\n", qUtf8Printable(failure));
        std::abort();
    }
    return 0;
}
