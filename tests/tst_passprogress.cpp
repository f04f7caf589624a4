#include "app/Brovena.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <memory>

// What the window shows while a pass runs, seen from the events it handles meanwhile: the
// panels and the progress bar in step, and every copy a panel reports already in place.
class TestPassProgress : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void panelsInStepWhileEventsRun_data();
    void panelsInStepWhileEventsRun();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCurrent;
};

namespace
{

QPlainTextEdit *panel(TForm1 &window, const char *name)
{
    return window.findChild<QPlainTextEdit *>(QString::fromLatin1(name));
}

// The lines of a panel; each ends in a line break, so the last block is empty.
QStringList linesOf(QPlainTextEdit *edit)
{
    QStringList lines;
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct Moment {
    int bar = 0;
    QStringList files;
    QStringList results;
    QStringList missingCopies; // reported copied, yet not found with the listed content
};

} // namespace

void TestPassProgress::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QDir(m_dir->path()).mkpath(QStringLiteral("dane"));
    QDir(m_dir->path()).mkpath(QStringLiteral("zapas"));
    m_oldCurrent = QDir::currentPath();
    QDir::setCurrent(m_dir->filePath(QStringLiteral("zapas")));
}

void TestPassProgress::cleanup()
{
    QDir::setCurrent(m_oldCurrent);
    m_dir.reset();
}

void TestPassProgress::panelsInStepWhileEventsRun_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("to the container") << QStringLiteral("do_kontenera");
    QTest::newRow("from the container") << QStringLiteral("z_kontenera");
}

void TestPassProgress::panelsInStepWhileEventsRun()
{
    QFETCH(QString, button);
    const bool toContainer = button == QStringLiteral("do_kontenera");
    const QString places = m_dir->filePath(QStringLiteral("dane"));
    const QString container = m_dir->filePath(QStringLiteral("zapas"));

    // Enough entries for the pass to take a while; every tenth has no file.
    constexpr int count = 2000;
    QStringList lines;
    QByteArray list;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("plik-%1.txt").arg(i);
        lines << places + u'/' + name;
        list += QFile::encodeName(lines.last()) + '\n';
        if (i % 10 == 3)
            continue;
        QFile file((toContainer ? places : container) + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(i).repeated(100));
    }
    QFile listFile(container + QStringLiteral("/Brovena.ini"));
    QVERIFY(listFile.open(QIODevice::WriteOnly));
    listFile.write(list.chopped(1));
    listFile.close();

    TForm1 window;
    window.show();
    QTRY_COMPARE(linesOf(panel(window, "Memo1")).size(), count);
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));

    QList<Moment> moments;
    qsizetype checked = 0;
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, &window, [&] {
        if (!window.passRunning())
            return;
        Moment moment;
        moment.bar = bar->value();
        moment.files = linesOf(panel(window, "Memo1"));
        moment.results = linesOf(panel(window, "Memo2"));
        // Copies reported at an earlier moment were looked at then.
        for (qsizetype i = checked; i < moment.results.size(); ++i) {
            const QString copy =
                toContainer ? container + QStringLiteral("/plik-%1.txt").arg(i) : lines[i];
            if (moment.results[i] == QStringLiteral("%1 %2").arg(i + 1).arg(copy) &&
                contentOf(copy) != QByteArray::number(i).repeated(100))
                moment.missingCopies << copy;
        }
        checked = moment.results.size();
        moments << moment;
    });
    watcher.start();
    QElapsedTimer timer;
    timer.start();
    window.findChild<QPushButton *>(button)->click();
    const qint64 elapsed = timer.elapsed();
    watcher.stop();

    // Events ran at the first entry, and kept running while the pass went on.
    QVERIFY(!moments.isEmpty());
    QCOMPARE(moments.first().bar, 1);
    QVERIFY(moments.first().files.isEmpty());
    if (elapsed > 500)
        QVERIFY2(moments.size() >= 2, qPrintable(QString::number(elapsed)));

    const QString from = toContainer ? places : container;
    for (const Moment &moment : std::as_const(moments)) {
        // The bar stands at the entry about to be handled; both panels hold every entry before.
        QCOMPARE(moment.files.size(), moment.bar - 1);
        QCOMPARE(moment.results.size(), moment.bar - 1);
        for (int i = 0; i < moment.files.size(); ++i) {
            QCOMPARE(moment.files[i], QStringLiteral("%1 %2").arg(i + 1).arg(lines[i]));
            const QString name = QStringLiteral("plik-%1.txt").arg(i);
            const QString expected =
                i % 10 == 3 ? QStringLiteral("Brak pliku źródłowego: ") + from + u'/' + name
                            : (toContainer ? container + u'/' + name : lines[i]);
            QCOMPARE(moment.results[i], QStringLiteral("%1 %2").arg(i + 1).arg(expected));
        }
        QCOMPARE(moment.missingCopies, QStringList());
    }
    QCOMPARE(bar->value(), count);
    QCOMPARE(linesOf(panel(window, "Memo1")).size(), count);
    QCOMPARE(linesOf(panel(window, "Memo2")).size(), count);
}

QTEST_MAIN(TestPassProgress)
#include "tst_passprogress.moc"
