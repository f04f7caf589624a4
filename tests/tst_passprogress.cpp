#include "WindowTestSupport.h"
#include "app/Brovena.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// What the window shows while a pass runs on its worker, seen from the window's own thread:
// the panels and the progress bar in step, lines in their order, every copy a panel reports
// already in place, and the new lines gathered into a few insertions.
class TestPassProgress : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void panelsInStepWhilePassRuns_data();
    void panelsInStepWhilePassRuns();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCurrent;
};

namespace
{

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

void TestPassProgress::panelsInStepWhilePassRuns_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("to the container") << QStringLiteral("do_kontenera");
    QTest::newRow("from the container") << QStringLiteral("z_kontenera");
}

void TestPassProgress::panelsInStepWhilePassRuns()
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
    QTRY_COMPARE(panelLineCount(&window, "Memo1"), count);
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    QSignalSpy beeps(&window, &TForm1::passBeeped);

    // Every insertion into a panel during the pass.
    int insertions[2] = {0, 0};
    const char *names[2] = {"Memo1", "Memo2"};
    for (int i = 0; i < 2; ++i) {
        connect(panelView(&window, names[i])->model(), &QAbstractItemModel::rowsInserted, &window,
                [&, i] {
                    if (window.passRunning())
                        ++insertions[i];
                });
    }

    QList<Moment> moments;
    qsizetype checked = 0;
    QTimer watcher;
    watcher.setInterval(0);
    auto *heading = window.findChild<QLabel *>(QStringLiteral("Label4"));
    connect(&watcher, &QTimer::timeout, &window, [&] {
        // Until the worker has read the list, the panels still show the listing.
        if (!window.passRunning() || heading->text().isEmpty())
            return;
        Moment moment;
        moment.bar = bar->value();
        moment.files = panelLines(&window, "Memo1");
        moment.results = panelLines(&window, "Memo2");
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
    QVERIFY(window.passRunning());
    QTRY_COMPARE_WITH_TIMEOUT(beeps.count(), 1, 60000);
    const qint64 elapsed = timer.elapsed();
    watcher.stop();

    // The window's thread kept running while the pass went on.
    QVERIFY(!moments.isEmpty());
    if (elapsed > 500)
        QVERIFY2(moments.size() >= 2, qPrintable(QString::number(elapsed)));

    const QString from = toContainer ? places : container;
    qsizetype shownBefore = 0;
    qsizetype startedBefore = 0;
    for (const Moment &moment : std::as_const(moments)) {
        // The bar stands at the last result shown; the list panel holds every entry up to it
        // and those whose work has begun since.
        QVERIFY2(moment.files.size() >= moment.bar, qPrintable(QString::number(moment.bar)));
        QCOMPARE(moment.results.size(), moment.bar);
        // Lines only ever come after those already shown.
        QVERIFY(moment.results.size() >= shownBefore);
        QVERIFY(moment.files.size() >= startedBefore);
        shownBefore = moment.results.size();
        startedBefore = moment.files.size();
        for (int i = 0; i < moment.files.size(); ++i)
            QCOMPARE(moment.files[i], QStringLiteral("%1 %2").arg(i + 1).arg(lines[i]));
        for (int i = 0; i < moment.results.size(); ++i) {
            const QString name = QStringLiteral("plik-%1.txt").arg(i);
            const QString expected =
                i % 10 == 3 ? QStringLiteral("Brak pliku źródłowego: ") + from + u'/' + name
                            : (toContainer ? container + u'/' + name : lines[i]);
            QCOMPARE(moment.results[i], QStringLiteral("%1 %2").arg(i + 1).arg(expected));
        }
        QCOMPARE(moment.missingCopies, QStringList());
    }
    QCOMPARE(bar->value(), count);
    QCOMPARE(panelLineCount(&window, "Memo1"), count);
    QCOMPARE(panelLineCount(&window, "Memo2"), count);
    QTRY_VERIFY(!window.passRunning()); // the command ends on its own signal, after the beep

    // At most one insertion per panel a frame, and the first lines at once: far fewer
    // insertions than entries, whatever the machine's pace.
    const int bound = int(elapsed / 10) + 2;
    for (int i = 0; i < 2; ++i)
        QVERIFY2(insertions[i] >= 1 && insertions[i] <= qMin(bound, count / 10),
                 qPrintable(QStringLiteral("%1: %2 insertions in %3 ms")
                                .arg(QString::fromLatin1(names[i]))
                                .arg(insertions[i])
                                .arg(elapsed)));
}

QTEST_MAIN(TestPassProgress)
#include "tst_passprogress.moc"
