#include "tests/fuzz/EntryListChecks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Every list of the fuzzer's seed corpus, findings included, goes through the fuzzer's checks
// in the ordinary build as well, so that they hold without clang too.
class TestListCorpus : public QObject
{
    Q_OBJECT

private slots:
    void corpusHoldsTheChecks_data();
    void corpusHoldsTheChecks();
};

void TestListCorpus::corpusHoldsTheChecks_data()
{
    QTest::addColumn<QString>("path");

    const QDir corpus(QStringLiteral(BROVENA_FUZZ_CORPUS));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(names.size() >= 10, qPrintable(corpus.path()));
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << corpus.filePath(name);
}

void TestListCorpus::corpusHoldsTheChecks()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString failure = CheckEntryList(file.readAll(), dir.filePath(QStringLiteral("x.ini")));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_GUILESS_MAIN(TestListCorpus)
#include "tst_listcorpus.moc"
