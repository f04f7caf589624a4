/*
 * Checks ModeOfCopy as a table of cases, without touching a file or the process's umask. Qt Test
 * runs bitsOfTheCopy once for each row that bitsOfTheCopy_data adds. Each run hands the function
 * two lambdas in place of the folder's default ACL and the umask. Both set one shared flag, so a
 * row checks the resulting bits and also whether the folder's rules were consulted at all.
 */
#include "transfer/CopyMode.h"

#include <QTest>

#include <optional>

#include <sys/stat.h>

// The bits of a copy by direction, by whether a file is replaced, by whether the source's
// folder keeps modes, and by what the target's folder allows: a default ACL or the umask.
class CopyModeTest : public QObject
{
    Q_OBJECT

private slots:
    void bitsOfTheCopy_data();
    void bitsOfTheCopy();
};

void CopyModeTest::bitsOfTheCopy_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("replaced"); // -1: nothing at the target
    QTest::addColumn<bool>("sourceKeepsModes");
    QTest::addColumn<int>("aclAllows"); // -1: the folder has no default ACL
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("folderAsked"); // the default ACL or the umask was asked

    const Direction to = Direction::ToContainer;
    const Direction from = Direction::FromContainer;
    QTest::newRow("backup, new") << to << 0640 << -1 << true << -1 << 077 << 0640 << false;
    QTest::newRow("backup, special bits kept")
        << to << 04755 << -1 << true << -1 << 022 << 04755 << false;
    QTest::newRow("backup, replacing: the source's bits")
        << to << 0600 << 0644 << true << -1 << 022 << 0600 << false;
    // The ACL value would cut 0777 to 0750 if it were consulted, so the expected 0777 shows that a
    // backup ignores it.
    QTest::newRow("backup from a folder keeping no modes")
        << to << 0777 << -1 << false << 0750 << 022 << 0777 << false;
    QTest::newRow("backup, file type bits dropped")
        << to << int(S_IFREG | 0644) << -1 << true << -1 << 022 << 0644 << false;
    QTest::newRow("restore, replacing: the replaced file's bits")
        << from << 0777 << 0600 << true << -1 << 022 << 0600 << false;
    QTest::newRow("restore from a stick, replacing")
        << from << 0777 << int(S_IFREG | 0640) << false << -1 << 022 << 0640 << false;
    // 0664 without the bits of 027 gives 0640.
    QTest::newRow("restore, new, under the umask")
        << from << 0664 << -1 << true << -1 << 027 << 0640 << true;
    QTest::newRow("restore, new, special bits under the umask")
        << from << 04775 << -1 << true << -1 << 022 << 04755 << true;
    // The source's 0777 is not used here: 0666 without 022 gives 0644.
    QTest::newRow("restore from a stick, new: a new document's bits")
        << from << 0777 << -1 << false << -1 << 022 << 0644 << true;
    // The umask 077 would leave 0700, so 0750 can only come from the ACL.
    QTest::newRow("restore, new, default ACL in place of the umask")
        << from << 0777 << -1 << true << 0750 << 077 << 0750 << true;
    // 0666 limited by 0770 gives 0660, with no execute bits.
    QTest::newRow("restore from a stick, new, default ACL")
        << from << 0777 << -1 << false << 0770 << 077 << 0660 << true;
}

void CopyModeTest::bitsOfTheCopy()
{
    QFETCH(Direction, direction);
    QFETCH(int, source);
    QFETCH(int, replaced);
    QFETCH(bool, sourceKeepsModes);
    QFETCH(int, aclAllows);
    QFETCH(int, umask);
    QFETCH(int, expected);
    QFETCH(bool, folderAsked);

    bool asked = false;
    // An empty result means there is no default ACL, which leaves the umask to decide. Bits above
    // 0777 pass through unchanged; only the permission bits are limited.
    const auto underDefaultAcl = [&](mode_t mode) -> std::optional<mode_t> {
        asked = true;
        if (aclAllows < 0)
            return std::nullopt;
        return (mode & ~mode_t(0777)) | (mode & mode_t(aclAllows));
    };
    const auto currentUmask = [&] {
        asked = true;
        return mode_t(umask);
    };
    // The sign is tested before the cast, so -1 becomes "no file" while 0 would still count as a
    // replaced file's mode.
    const std::optional<mode_t> replacedMode =
        replaced < 0 ? std::nullopt : std::optional<mode_t>(mode_t(replaced));
    QCOMPARE(int(ModeOfCopy(direction, mode_t(source), replacedMode, sourceKeepsModes,
                            underDefaultAcl, currentUmask)),
             expected);
    // Catches a result that has the right bits but consulted the folder needlessly, or failed to
    // consult it.
    QCOMPARE(asked, folderAsked);
}

QTEST_APPLESS_MAIN(CopyModeTest)
#include "tst_copymode.moc"
