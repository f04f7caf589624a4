// Times the window's start-up listing and passes against rsync and cp on the same files.
//
//   brovena_bench [--dir FOLDER] [--sizes 1000,10000,100000] [--large-mib 1024] [--repeat N]
//                 [--window-only] [--keep]
//
// In a fresh folder under FOLDER (default /tmp) it lays out one set of small files per size
// and one set of large files, then for each set runs the real window in a child process
// (offscreen) and the tools beside it, N times (by default three times for each small set
// and five times for the large one, about half an hour in all), and reports medians. The
// page cache is dropped before every timed run when the process may do so (as root).
// --window-only skips the tools, --keep leaves the files behind, for profiling.
#include "app/Brovena.h"
#include "app/ErrorBox.h"
#include "app/LinePanel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "brovena_bench: %s\n", qPrintable(message));
    std::exit(1);
}

// Flushes everything and empties the page cache, so that every run starts cold; false when
// this process may not drop the cache (not root, or a container that forbids it).
bool settle()
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return dropped;
}

// Runs argv in folder with its output discarded and returns the wall time; the stack limit
// is raised first so that one cp process takes every file name.
double runTool(const std::vector<std::string> &argv, const QString &folder)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const QByteArray where = QFile::encodeName(folder);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit stack{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_STACK, &stack) != 0) {
            rlimit current{};
            ::getrlimit(RLIMIT_STACK, &current);
            current.rlim_cur = current.rlim_max;
            ::setrlimit(RLIMIT_STACK, &current);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        if (::chdir(where.constData()) != 0)
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double elapsed = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("%1 failed (status %2)")
                 .arg(QString::fromStdString(argv[0]))
                 .arg(status));
    return elapsed;
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

// A cheap generator: file content only has to be incompressible enough to be real work.
struct XorShift {
    quint64 state;
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

void fill(QByteArray &bytes, XorShift &random)
{
    auto *words = reinterpret_cast<quint64 *>(bytes.data());
    for (qsizetype i = 0; i < bytes.size() / 8; ++i)
        words[i] = random.next();
}

// One set of files: set/src/... the listed files, set/kontener the container with its list,
// set/list.txt the same files relative to set for rsync and cp, set/dest the tools' folder.
struct FileSet {
    QString name;
    QString folder;
    QStringList relative;
    QString container() const { return folder + QStringLiteral("/kontener"); }
    QString dest() const { return folder + QStringLiteral("/dest"); }
};

void writeLists(FileSet &set)
{
    QByteArray entries, relative;
    for (const QString &path : std::as_const(set.relative)) {
        entries += QFile::encodeName(set.folder + u'/' + path) + '\n';
        relative += QFile::encodeName(path) + '\n';
    }
    QDir().mkpath(set.container());
    writeWhole(set.container() + QStringLiteral("/Brovena.ini"), entries);
    writeWhole(set.folder + QStringLiteral("/list.txt"), relative);
}

// n files of 1-8 KiB, a hundred to a folder, two folder levels deep; names are unique
// because the container keeps every copy side by side.
FileSet makeSmallSet(const QString &root, int n)
{
    FileSet set{
        QStringLiteral("%1 small files").arg(n), root + QStringLiteral("/small-%1").arg(n), {}};
    XorShift random{0x9E3779B97F4A7C15ull ^ quint64(n)};
    QByteArray buffer(8192, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        const QString folder =
            QStringLiteral("src/d%1/d%2").arg(i / 10000).arg(i / 100 % 100, 2, 10, QChar(u'0'));
        if (i % 100 == 0)
            QDir().mkpath(set.folder + u'/' + folder);
        const QString path = folder + QStringLiteral("/f%1.dat").arg(i, 6, 10, QChar(u'0'));
        const int size = 1024 + int(random.next() % (7 * 1024 + 1));
        fill(buffer, random);
        writeWhole(set.folder + u'/' + path, buffer.left(size));
        set.relative << path;
    }
    writeLists(set);
    return set;
}

FileSet makeLargeSet(const QString &root, qint64 totalMiB)
{
    constexpr int count = 4;
    FileSet set{QStringLiteral("%1 x %2 MiB").arg(count).arg(totalMiB / count),
                root + QStringLiteral("/large"),
                {}};
    QDir().mkpath(set.folder + QStringLiteral("/src/duze"));
    XorShift random{12345};
    QByteArray buffer(8 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("src/duze/duzy-%1.bin").arg(i);
        QFile file(set.folder + u'/' + path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(file.fileName()));
        for (qint64 written = 0; written < totalMiB / count * 1024 * 1024;
             written += buffer.size()) {
            fill(buffer, random);
            if (file.write(buffer) != buffer.size())
                fail(QStringLiteral("cannot write %1").arg(file.fileName()));
        }
        set.relative << path;
    }
    writeLists(set);
    return set;
}

// ---- the window, in a child process so that its peak memory is its own --------------------

// Every entry must have been copied, numbered alike in both panels; anything else means the
// figures time something other than copying. Reads the list and the panels line by line, so
// that checking adds nothing to the peak memory.
void checkPass(TForm1 &window, const QString &container, bool toContainer)
{
    const auto *files = window.findChild<LinePanel *>(QStringLiteral("Memo1"));
    const auto *results = window.findChild<LinePanel *>(QStringLiteral("Memo2"));
    const qint32 count = window.state().EntryCount;
    if (files->lineCount() != count || results->lineCount() != count)
        fail(QStringLiteral("panels hold %1 and %2 lines for %3 entries")
                 .arg(files->lineCount())
                 .arg(results->lineCount())
                 .arg(count));
    QFile list(container + QStringLiteral("/Brovena.ini"));
    if (!list.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(list.fileName()));
    for (qint32 i = 0; i < count; ++i) {
        const QString entry = QFile::decodeName(list.readLine().chopped(1));
        const QString number = QString::number(i + 1) + u' ';
        const QString copied =
            toContainer ? container + u'/' + entry.mid(entry.lastIndexOf(u'/') + 1) : entry;
        if (files->line(i) != number + entry || results->line(i) != number + copied)
            fail(QStringLiteral("entry %1 reads \"%2\" / \"%3\"")
                     .arg(i + 1)
                     .arg(files->line(i), results->line(i)));
    }
}

// The offscreen platform's remark about window size hints says nothing about the figures.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && !message.contains(QStringLiteral("propagateSizeHints")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

int runWindow(int argc, char **argv, const QString &container)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietHandler);
    QByteArray runtime("/tmp/brovena-bench-runtime-XXXXXX");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && ::mkdtemp(runtime.data()))
        qputenv("XDG_RUNTIME_DIR", runtime);
    const auto removeRuntime = qScopeGuard([&] {
        if (!runtime.endsWith("XXXXXX"))
            ::rmdir(runtime.constData());
    });
    if (::chdir(QFile::encodeName(container).constData()) != 0)
        fail(QStringLiteral("no container %1").arg(container));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(ApplicationTitle));
    const bool dropped = settle();

    TForm1 window;
    QElapsedTimer timer;
    timer.start();
    window.show();
    while (window.state().EntryCount == 0 || window.state().LineNo != window.state().EntryCount)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(); // and painted
    std::printf("listing %.6f\n", timer.nsecsElapsed() / 1e9);

    const auto click = [&](const char *button, const char *key) {
        settle();
        timer.start();
        window.findChild<QPushButton *>(QString::fromLatin1(button))->click();
        while (window.passRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::printf("%s %.6f\n", key, timer.nsecsElapsed() / 1e9);
        std::fflush(stdout);
        checkPass(window, container, std::string(button) == "do_kontenera");
    };
    click("do_kontenera", "toEmpty");
    click("do_kontenera", "overCopies");
    click("z_kontenera", "restore");

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("maxrssKiB %ld\n", usage.ru_maxrss);
    std::printf("dropped %d\n", dropped ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

// ---- the parent: sets, tools and the report ------------------------------------------------

using Figures = std::map<std::string, double>;

Figures windowFigures(const QString &self, const FileSet &set)
{
    const QString command = QStringLiteral("'%1' --window '%2'").arg(self, set.container());
    FILE *child = ::popen(QFile::encodeName(command).constData(), "r");
    if (!child)
        fail(QStringLiteral("cannot start the window child"));
    Figures figures;
    char key[64];
    double value = 0;
    while (std::fscanf(child, "%63s %lf", key, &value) == 2)
        figures[key] = value;
    if (::pclose(child) != 0)
        fail(QStringLiteral("the window child failed on %1").arg(set.name));
    return figures;
}

void removeTree(const QString &path)
{
    if (QFileInfo::exists(path) && !QDir(path).removeRecursively())
        fail(QStringLiteral("cannot remove %1").arg(path));
}

// The tools copy into set/dest: first into an empty folder, then again over those copies
// (rsync with -I, since it would otherwise skip files that match in size and time, while
// the window copies every file again).
Figures toolFigures(const FileSet &set)
{
    Figures figures;
    const std::string dest = QFile::encodeName(set.dest()).toStdString();
    const std::string list =
        QFile::encodeName(set.folder + QStringLiteral("/list.txt")).toStdString();
    const std::string from = QFile::encodeName(set.folder).toStdString() + '/';
    std::vector<std::string> cp{"cp", "--preserve=mode,timestamps", "--target-directory=" + dest};
    for (const QString &path : set.relative)
        cp.push_back(QFile::encodeName(path).toStdString());

    const auto rsync = [&](bool fsync, bool again) {
        std::vector<std::string> argv{"rsync", "-t"};
        if (fsync)
            argv.push_back("--fsync");
        if (again)
            argv.push_back("-I");
        // --no-relative: the copies lie side by side, as in the container.
        for (const std::string &arg :
             {std::string("--no-relative"), "--files-from=" + list, from, dest + '/'})
            argv.push_back(arg);
        return argv;
    };
    struct Tool {
        const char *key;
        std::vector<std::string> argv;
        bool thenSync;
    };
    const std::vector<std::pair<Tool, Tool>> tools{
        {{"rsyncFsync", rsync(true, false), false}, {"rsyncFsyncOver", rsync(true, true), false}},
        {{"rsync", rsync(false, false), false}, {"rsyncOver", rsync(false, true), false}},
        {{"cp", cp, false}, {"cpOver", cp, false}},
        {{"cpSync", cp, true}, {"cpSyncOver", cp, true}},
    };
    for (const auto &[fresh, again] : tools) {
        removeTree(set.dest());
        QDir().mkpath(set.dest());
        for (const Tool *tool : {&fresh, &again}) {
            settle();
            const auto start = Clock::now();
            runTool(tool->argv, set.folder);
            if (tool->thenSync)
                ::sync();
            figures[tool->key] = secondsSince(start);
        }
    }
    removeTree(set.dest());
    return figures;
}

QString describeMachine(const QString &root)
{
    QString cpu;
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                cpu = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
        }
    }
    // The mount holding root: the longest mount point that prefixes it.
    QString device, type, point;
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    const QString canonical = QFileInfo(root).canonicalFilePath();
    if (mounts.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : mounts.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 3)
                continue;
            const QString at = QString::fromUtf8(fields[1]);
            if ((canonical == at || canonical.startsWith(at == u'/' ? at : at + u'/')) &&
                at.size() >= point.size()) {
                point = at;
                device = QString::fromUtf8(fields[0]);
                type = QString::fromUtf8(fields[2]);
            }
        }
    }
    QString rotational;
    const QString block = device.section(u'/', -1);
    QFile queue(QStringLiteral("/sys/block/%1/queue/rotational").arg(block));
    if (queue.open(QIODevice::ReadOnly))
        rotational = queue.readAll().trimmed() == "1" ? QStringLiteral(", reported rotational")
                                                      : QStringLiteral(", reported solid-state");
    return QStringLiteral("%1 CPUs (%2), %3 on %4 mounted at %5%6")
        .arg(std::thread::hardware_concurrency())
        .arg(cpu, type, device, point, rotational);
}

QString ratio(double a, double b)
{
    return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
}

void print(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Every run of one set; each figure reported is the median of its runs, the memory the
// largest.
struct Result {
    FileSet set;
    int entries = 0;
    bool large = false;
    std::vector<Figures> windowRuns;
    std::vector<Figures> toolRuns;

    double window(const std::string &key) const
    {
        std::vector<double> values;
        for (const Figures &run : windowRuns)
            values.push_back(run.at(key));
        return key == "maxrssKiB" ? *std::max_element(values.begin(), values.end())
                                  : median(values);
    }
    bool hasTools() const { return !toolRuns.empty(); }
    double tool(const std::string &key) const
    {
        std::vector<double> values;
        for (const Figures &run : toolRuns)
            values.push_back(run.at(key));
        return median(values);
    }
};

void report(const Result &r)
{
    print(
        QStringLiteral("\n== %1, median of %2 run(s) ==").arg(r.set.name).arg(r.windowRuns.size()));
    print(
        QStringLiteral("  start-up listing              %1 s").arg(r.window("listing"), 0, 'f', 3));
    struct Pass {
        const char *label;
        const char *key;
        bool over;
    };
    const Pass passes[] = {{"Kopiuj do kontenera, empty   ", "toEmpty", false},
                           {"Kopiuj do kontenera, again   ", "overCopies", true},
                           {"Odtwórz z kontenera          ", "restore", true}};
    const auto tool = [&](const char *key, bool over) {
        return r.tool(std::string(key) + (over ? "Over" : ""));
    };
    for (const Pass &pass : passes) {
        const double time = r.window(pass.key);
        QString line =
            QStringLiteral("  %1 %2 s").arg(QString::fromUtf8(pass.label)).arg(time, 0, 'f', 3);
        if (r.hasTools())
            line += QStringLiteral("   x rsync --fsync %1   x rsync %2   x cp %3   x cp+sync %4")
                        .arg(ratio(time, tool("rsyncFsync", pass.over)))
                        .arg(ratio(time, tool("rsync", pass.over)))
                        .arg(ratio(time, tool("cp", pass.over)))
                        .arg(ratio(time, tool("cpSync", pass.over)));
        print(line);
    }
    if (r.hasTools()) {
        print(QStringLiteral("  tools, into empty / over copies:"));
        for (const char *key : {"rsyncFsync", "rsync", "cp", "cpSync"}) {
            const QString label =
                QString::fromLatin1(key)
                    .replace(QStringLiteral("rsyncFsync"), QStringLiteral("rsync -t --fsync"))
                    .replace(QStringLiteral("cpSync"), QStringLiteral("cp + sync"));
            print(QStringLiteral("    %1 %2 s / %3 s")
                      .arg(label, -28)
                      .arg(tool(key, false), 0, 'f', 3)
                      .arg(tool(key, true), 0, 'f', 3));
        }
    }
    print(QStringLiteral("  peak memory of the window     %1 MiB")
              .arg(r.window("maxrssKiB") / 1024, 0, 'f', 1));
}

void reportGrowth(const std::vector<Result> &small)
{
    for (size_t i = 1; i < small.size(); ++i) {
        const Result &a = small[i - 1];
        const Result &b = small[i];
        const double n = double(b.entries) / a.entries;
        QString line = QStringLiteral("growth %1 -> %2 entries (x%3):")
                           .arg(a.entries)
                           .arg(b.entries)
                           .arg(n, 0, 'g', 3);
        for (const char *key : {"listing", "toEmpty", "overCopies", "restore"})
            line += QStringLiteral(" %1 x%2")
                        .arg(QString::fromLatin1(key))
                        .arg(b.window(key) / a.window(key), 0, 'f', 2);
        if (a.hasTools() && b.hasTools()) {
            for (const char *key : {"rsyncFsync", "rsync", "cp"})
                line += QStringLiteral(" %1 x%2")
                            .arg(QString::fromLatin1(key))
                            .arg(b.tool(key) / a.tool(key), 0, 'f', 2);
        }
        print(line);
    }
}

struct Options {
    QString dir = QStringLiteral("/tmp");
    std::vector<int> sizes{1000, 10000, 100000};
    qint64 largeMiB = 1024;
    int repeat = 0; // 0: three runs of each small set, five of the large one
    bool keep = false;
    bool windowOnly = false;
};

const char Usage[] = "usage: brovena_bench [--dir FOLDER] [--sizes 1000,10000,100000] "
                     "[--large-mib 1024] [--repeat N] [--window-only] [--keep]";

Options parseOptions(const QStringList &args)
{
    Options options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                fail(QStringLiteral("%1 needs a value").arg(arg));
            return args[++i];
        };
        if (arg == QStringLiteral("--dir")) {
            options.dir = value();
        } else if (arg == QStringLiteral("--sizes")) {
            options.sizes.clear();
            for (const QString &size : value().split(u',', Qt::SkipEmptyParts))
                options.sizes.push_back(size.toInt());
        } else if (arg == QStringLiteral("--large-mib")) {
            options.largeMiB = value().toLongLong();
        } else if (arg == QStringLiteral("--repeat")) {
            options.repeat = qMax(1, value().toInt());
        } else if (arg == QStringLiteral("--window-only")) {
            options.windowOnly = true;
        } else if (arg == QStringLiteral("--keep")) {
            options.keep = true;
        } else {
            fail(QString::fromLatin1(Usage));
        }
    }
    return options;
}

// Removes the copies of an earlier run, so that every run starts from an empty container.
void emptyContainer(const FileSet &set)
{
    QDir container(set.container());
    for (const QString &name :
         container.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name != QStringLiteral("Brovena.ini") && !container.remove(name))
            fail(QStringLiteral("cannot remove %1").arg(container.filePath(name)));
    }
}

// Runs the window and the tools in turn, so that a disk that slows down or speeds up over
// time weighs on all of them alike.
void runSet(Result &result, const QString &self, const Options &options)
{
    const int runs = options.repeat > 0 ? options.repeat : result.large ? 5 : 3;
    for (int run = 0; run < runs; ++run) {
        emptyContainer(result.set);
        result.windowRuns.push_back(windowFigures(self, result.set));
        if (!options.windowOnly)
            result.toolRuns.push_back(toolFigures(result.set));
    }
}

int runBench(const QStringList &args)
{
    const Options options = parseOptions(args);
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QByteArray pattern = QFile::encodeName(options.dir + QStringLiteral("/brovena-bench-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        fail(QStringLiteral("cannot make a folder in %1").arg(options.dir));
    const QString root = QFile::decodeName(pattern);

    print(QStringLiteral("Brovena benchmark in %1").arg(root));
    print(QStringLiteral("machine: %1").arg(describeMachine(root)));
    const bool dropped = settle();
    print(dropped ? QStringLiteral("page cache: synced and dropped before every timed run")
                  : QStringLiteral("page cache: NOT dropped (needs root); runs start warm"));
    if (!options.windowOnly) {
        print(QStringLiteral("tools: rsync -t [--fsync] --no-relative --files-from (into an empty "
                             "folder, then with -I over the copies); one cp "
                             "--preserve=mode,timestamps process; cp followed by sync"));
        print(QStringLiteral("ratios: the first pass against the tools into an empty folder, the "
                             "other two against the tools over existing copies"));
    }

    std::vector<Result> small;
    for (const int n : options.sizes) {
        const auto made = Clock::now();
        Result result{makeSmallSet(root, n), n, false, {}, {}};
        print(QStringLiteral("\nmade %1 in %2 s")
                  .arg(result.set.name)
                  .arg(secondsSince(made), 0, 'f', 1));
        runSet(result, self, options);
        report(result);
        if (!options.keep)
            removeTree(result.set.folder);
        small.push_back(std::move(result));
    }
    print(QString());
    reportGrowth(small);

    if (options.largeMiB > 0) {
        Result large{makeLargeSet(root, options.largeMiB), 4, true, {}, {}};
        runSet(large, self, options);
        report(large);
        if (!options.keep)
            removeTree(large.set.folder);
    }
    if (!options.keep)
        removeTree(root);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string(argv[1]) == "--window")
        return runWindow(argc, argv, QFile::decodeName(argv[2]));
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    return runBench(args);
}
