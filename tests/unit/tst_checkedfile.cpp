#include "answers.h"
#include "checkedfile_p.h"
#include "descriptor_p.h"
#include "fakereply.h"
#include "files.h"
#include "filesizelimit.h"
#include "replacement_p.h"
#include "temporaryfile_p.h"
#include "testclass.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QTest>

#include <csignal>
#include <limits>
#include <memory>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ResumePoint)

namespace tst_checkedfile {

using Verdict = CheckedFile::Verdict;

namespace {

const char tag[] = "\"v1\"";
const char fileUrl[] = "http://127.0.0.1/file";
const QByteArray content = "0123456789";
constexpr qint64 MiB = qint64(1024) * 1024;

QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

/// An answer: its head, and the body in pieces.
struct Reply {
    int status = 200;
    HttpHeaders headers;
    QList<QByteArray> body;
};

/// The answer to a request for what is behind the first \a offset bytes of the content.
Reply restFrom(int offset)
{
    const QByteArray range = "bytes " + QByteArray::number(offset) + "-9/10";
    return {206, {{"Content-Range", range}, {"ETag", tag}}, {content.mid(offset)}};
}

mode_t permissionsOf(const QString &path)
{
    struct stat about = {};
    lstat(QFile::encodeName(path).constData(), &about);
    return about.st_mode & ~mode_t(S_IFMT);
}

/// A destination, and one download of it at a time.
struct Bench {
    explicit Bench(const QString &temporaryDirectory = QString())
    {
        data.filePath = directory.filePath("destination");
        data.tempFilePath = CheckedFile::temporaryPath(temporaryDirectory, data.filePath);
        data.size = quint64(content.size());
    }
    ~Bench()
    {
        QFile::remove(data.tempFilePath);
        QFile::remove(companion());
    }

    QString companion() const { return CheckedFile::companionPath(data.tempFilePath); }
    QString copy() const { return CheckedFile::copyPath(data.filePath); }
    QByteArray temporary() const { return files::read(data.tempFilePath); }
    QByteArray destination() const { return files::read(data.filePath); }
    /// Whether nothing is left of the download, wherever it was.
    bool isClean() const
    {
        return !QFileInfo::exists(data.tempFilePath) && !QFileInfo::exists(companion());
    }
    /// Everything in the destination's folder.
    QStringList names() const
    {
        return QDir(directory.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    /// What an earlier program has left.
    void leave(const QByteArray &beginning, const QByteArray &validator = tag)
    {
        files::write(data.tempFilePath, beginning);
        const qint64 total = data.size == 0 ? qint64(content.size()) : qint64(data.size);
        resumepoint::write(companion(), {fileUrl, data.size, data.hash, validator, total});
    }
    void start() { file = std::make_unique<CheckedFile>(data, QUrl(fileUrl), work); }

    Verdict prepare()
    {
        if (!file)
            start();
        return file->prepare(request);
    }
    /// Everything up to the last byte.
    Verdict take(const Reply &answer)
    {
        reply = std::make_unique<FakeReply>();
        reply->setStatus(answer.status);
        for (const HttpHeader &header : answer.headers)
            reply->setRawHeader(header.first, header.second);
        Verdict verdict = Verdict::Good;
        for (const QByteArray &piece : answer.body) {
            reply->appendBody(piece);
            verdict = file->take(reply.get());
        }
        return verdict;
    }
    Verdict finish()
    {
        QEventLoop loop;
        Verdict result = Verdict::Good;
        file->finish(reply.get(), [&](Verdict verdict) {
            result = verdict;
            loop.quit();
        });
        loop.exec();
        return result;
    }
    /// A whole attempt.
    Verdict fetch(const Reply &answer)
    {
        const Verdict prepared = prepare();
        if (prepared != Verdict::Good)
            return prepared;
        take(answer);
        return finish();
    }

    const QTemporaryDir directory;
    FileData data;
    QSharedPointer<BackgroundWork> work = QSharedPointer<BackgroundWork>::create();
    QNetworkRequest request{QUrl(fileUrl)};
    std::unique_ptr<CheckedFile> file;
    std::unique_ptr<FakeReply> reply;
};

/// Tells which names have been given to files in a folder, those of a moment included.
class NameWatch {
public:
    explicit NameWatch(const QString &folder)
    {
        inotify_add_watch(m_queue, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~NameWatch() { close(m_queue); }

    QStringList names() const
    {
        alignas(inotify_event) char events[4096];
        const qint64 size = read(m_queue, events, sizeof(events));
        QStringList names;
        for (qint64 at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            names.append(QFile::decodeName(event->name));
            at += qint64(sizeof(inotify_event)) + event->len;
        }
        return names;
    }

private:
    Q_DISABLE_COPY(NameWatch)

    const int m_queue = inotify_init1(IN_NONBLOCK);
};

/// A folder on another file system than that of temporary files.
class OtherDisk {
public:
    QString path() const { return m_directory.path(); }
    bool isOther() const
    {
        struct stat here = {};
        struct stat there = {};
        return stat(QFile::encodeName(QDir::tempPath()).constData(), &here) == 0
            && stat(QFile::encodeName(path()).constData(), &there) == 0
            && here.st_dev != there.st_dev;
    }

private:
    const QTemporaryDir m_directory{QStringLiteral("/dev/shm/tst_checkedfile-XXXXXX")};
};

} // namespace

} // namespace tst_checkedfile

Q_DECLARE_METATYPE(tst_checkedfile::Verdict)
Q_DECLARE_METATYPE(tst_checkedfile::Reply)

namespace tst_checkedfile {

class tst_CheckedFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void asksForWhatIsMissing_data();
    void asksForWhatIsMissing();
    void takesHeadersAwayAgain();
    void refusesWhatItCannotWrite_data();
    void refusesWhatItCannotWrite();
    void fetches_data();
    void fetches();
    void judgesOnce();
    void goesOnBehindABreak();
    void knowsSizes();
    void keepsABeginningThatIsKnown();
    void leavesNoEmptyFile();
    void hidesPasswords();
    void survivesTheLossOfItsFile_data();
    void survivesTheLossOfItsFile();
    void emptiesALargeFile();
    void keepsACleanBeginningOnAFullDisk();
    void fetchesAWrongResumedFileOnceMore();
    void replaces_data();
    void replaces();
    void givesNewFilesTheUsualPermissions_data();
    void givesNewFilesTheUsualPermissions();
    void namesNothingButTheDestination();
    void keepsWhatItCannotReplace();
    void replacesFromAnotherDisk_data();
    void replacesFromAnotherDisk();
    void leavesNoHalfCopy();
    void leavesNoCancelledCopy();
    void sharesNoCopy();
    void removesACopyThatIsLeft_data();
    void removesACopyThatIsLeft();
    void removesTheCopyOfAKilledProgram();
    void refusesWhatTheOtherDiskHasNoRoomFor();
    void reportsLater();
    void reportsNothingOnceItIsGone();
    void mayBeDestroyedByWhomItCalls();
    void isNotSharedWithAnother();
    void downloadsFromAServer();
    void isHash();
    void temporaryPath_data();
    void temporaryPath();
    void copyPath();
    void identity();
};

void tst_CheckedFile::asksForWhatIsMissing_data()
{
    QTest::addColumn<QByteArray>("beginning");
    QTest::addColumn<ResumePoint>("point");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("ifRange");
    const QString hash = hashOf(content);
    const QByteArray none;
    const auto row = [](const char *name, const QByteArray &beginning, const ResumePoint &point,
                        quint64 size, const QString &wanted, const QByteArray &range,
                        const QByteArray &ifRange) {
        QTest::newRow(name) << beginning << point << size << wanted << range << ifRange;
    };
    const ResumePoint kept{fileUrl, 10, QString(), tag, 10};
    row("nothing", none, {}, 10, QString(), none, none);
    row("nothing but its companion", none, kept, 10, QString(), none, none);
    row("an empty beginning", "", kept, 10, QString(), none, none);
    row("a beginning", "012", kept, 10, QString(), "bytes=3-", tag);
    row("a beginning without companion", "012", {}, 10, QString(), none, none);
    row("all but one", content.left(9), kept, 10, QString(), "bytes=9-", tag);
    row("all", content, kept, 10, QString(), "bytes=9-", tag);
    row("more than all", content + '0', kept, 10, QString(), none, none);
    row("another address", "012", {"http://127.0.0.1/other", 10, QString(), tag, 10}, 10, QString(),
        none, none);
    row("another size", "012", kept, 11, QString(), none, none);
    row("a size that is not known any more", "012", kept, 0, QString(), none, none);
    row("another hash", "012", {fileUrl, 10, "md5:00", tag, 10}, 10, hash, none, none);
    row("no hash before", "012", kept, 10, hash, none, none);
    row("a hash", "012", {fileUrl, 10, hash, tag, 10}, 10, hash, "bytes=3-", tag);
    row("a hash alone", "012", {fileUrl, 10, hash, none, 10}, 10, hash, "bytes=3-", none);
    row("neither hash nor validator", "012", {fileUrl, 10, QString(), none, 10}, 10, QString(),
        none, none);
    row("no size but a total", "012", {fileUrl, 0, QString(), tag, 10}, 0, QString(), "bytes=3-",
        tag);
    row("all of a total", content, {fileUrl, 0, QString(), tag, 10}, 0, QString(), "bytes=9-", tag);
    row("more than a total", content + '0', {fileUrl, 0, QString(), tag, 10}, 0, QString(), none,
        none);
    row("neither size nor total", "012", {fileUrl, 0, QString(), tag, resumepoint::unknown}, 0,
        QString(), "bytes=3-", tag);
    row("all of a single byte", "0", {fileUrl, 1, QString(), tag, 1}, 1, QString(), none, none);
}

void tst_CheckedFile::asksForWhatIsMissing()
{
    QFETCH(const QByteArray, beginning);
    QFETCH(const ResumePoint, point);
    QFETCH(const QByteArray, range);
    QFETCH(const QByteArray, ifRange);
    QFETCH(const quint64, size);
    QFETCH(const QString, hash);
    Bench bench;
    bench.data.size = size;
    bench.data.hash = hash;
    if (!beginning.isNull())
        files::write(bench.data.tempFilePath, beginning);
    if (!point.url.isEmpty())
        QVERIFY(resumepoint::write(bench.companion(), point));
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.request.rawHeader("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(bench.request.rawHeader("Range"), range);
    QCOMPARE(bench.request.hasRawHeader("Range"), !range.isNull());
    QCOMPARE(bench.request.rawHeader("If-Range"), ifRange);
    QCOMPARE(bench.request.hasRawHeader("If-Range"), !ifRange.isNull());
    const QByteArray offset = range.isNull() ? QByteArray("0") : range.mid(6).chopped(1);
    QCOMPARE(QByteArray::number(bench.file->offset()), offset);
    QCOMPARE(bench.file->receivedSize(), quint64(offset.toInt()));
    // Nothing is given up before there is something better.
    QCOMPARE(bench.temporary(), beginning.isNull() ? QByteArray() : beginning);
}

void tst_CheckedFile::takesHeadersAwayAgain()
{
    Bench bench;
    bench.leave("012");
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(bench.request.hasRawHeader("Range"));
    bench.take({416, {}, {""}});
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(!bench.request.hasRawHeader("Range"));
    QVERIFY(!bench.request.hasRawHeader("If-Range"));
}

void tst_CheckedFile::refusesWhatItCannotWrite_data()
{
    QTest::addColumn<QString>("temporary");
    QTest::addColumn<quint64>("size");
    QTest::newRow("a folder") << QString("folder") << quint64(10);
    QTest::newRow("a link") << QString("link") << quint64(10);
    QTest::newRow("in no folder") << QString("no/file") << quint64(10);
    QTest::newRow("more than a disk has room for") << QString("file") << (quint64(1) << 60);
}

void tst_CheckedFile::refusesWhatItCannotWrite()
{
    QFETCH(const QString, temporary);
    QFETCH(const quint64, size);
    Bench bench;
    const QString target = bench.directory.filePath("target");
    files::write(target, "target");
    QVERIFY(QDir(bench.directory.path()).mkdir("folder"));
    QVERIFY(QFile::link(target, bench.directory.filePath("link")));
    bench.data.tempFilePath = bench.directory.filePath(temporary);
    bench.data.size = size;
    QCOMPARE(bench.prepare(), Verdict::WriteFailed);
    QCOMPARE(files::read(target), QByteArray("target"));
}

void tst_CheckedFile::fetches_data()
{
    QTest::addColumn<QByteArray>("beginning");
    QTest::addColumn<QByteArray>("validator");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<Verdict>("verdict");
    const QByteArray none;
    const QString hash = hashOf(content);
    const auto row = [](const char *name, const QByteArray &beginning, quint64 size,
                        const QString &wanted, const Reply &reply, Verdict verdict) {
        QTest::newRow(name) << beginning << QByteArray(tag) << size << wanted << reply << verdict;
    };
    const HttpHeader length{"Content-Length", "10"};

    row("whole", none, 10, "", {200, {length}, {content}}, Verdict::Good);
    row("whole in pieces", none, 10, "", {200, {length}, {"012", "3456", "789"}}, Verdict::Good);
    row("whole without length", none, 10, "", {200, {}, {content}}, Verdict::Good);
    row("whole, but coded", none, 10, "", {200, {{"Content-Encoding", "gzip"}}, {content}},
        Verdict::Good);
    row("whole, hashed", none, 10, hash, {200, {length}, {"012", "3456789"}}, Verdict::Good);
    row("whole, of another content", none, 10, hash, {200, {length}, {"9876543210"}},
        Verdict::OtherContent);
    row("short", none, 10, "", {200, {}, {"012345678"}}, Verdict::OtherSize);
    row("nothing of it", none, 10, "", {200, {}, {}}, Verdict::OtherSize);
    row("surplus", none, 10, "", {200, {}, {content, "0"}}, Verdict::OtherSize);
    row("surplus at once", none, 10, "", {200, {}, {content + '0'}}, Verdict::OtherSize);
    row("another length", none, 10, "", {200, {{"Content-Length", "11"}}, {content}},
        Verdict::OtherSize);
    row("a part, unasked", none, 10, "", restFrom(0), Verdict::NoFile);
    row("416, unasked", none, 10, "", {416, {}, {}}, Verdict::NoFile);
    for (const int status : {201, 202, 203, 204, 205, 226}) {
        QTest::addRow("%d", status) << none << QByteArray(tag) << quint64(10) << QString()
                                    << Reply{status, {}, {content}} << Verdict::NoFile;
    }

    row("unsized", none, 0, "", {200, {length}, {content}}, Verdict::Good);
    row("unsized without length", none, 0, "", {200, {}, {"012", "3456789"}}, Verdict::Good);
    row("unsized, hashed", none, 0, hash, {200, {}, {content}}, Verdict::Good);
    row("unsized, surplus", none, 0, "", {200, {length}, {content, "0"}}, Verdict::OtherSize);

    row("resumed", "012", 10, "", restFrom(3), Verdict::Good);
    row("resumed, hashed", "012", 10, hash, restFrom(3), Verdict::Good);
    row("resumed, unsized", "012", 0, "", restFrom(3), Verdict::Good);
    row("confirmed", content, 10, "", restFrom(9), Verdict::Good);
    row("confirmed, hashed", content, 10, hash, restFrom(9), Verdict::Good);
    row("last byte corrected", "012345678x", 10, hash, restFrom(9), Verdict::Good);
    QTest::newRow("resumed without validator")
        << QByteArray("012") << none << quint64(10) << hash << restFrom(3) << Verdict::Good;
    row("resumed, surplus", "012", 10, "", {206, {{"Content-Range", "bytes 3-9/10"}}, {"34567890"}},
        Verdict::OtherSize);
    row("resumed wrongly", "xyz", 10, hash, restFrom(3), Verdict::AskAfresh);
    row("whole instead", "xyz", 10, "", {200, {length}, {content}}, Verdict::Good);
    row("whole instead, hashed", "xyz", 10, hash, {200, {length}, {content}}, Verdict::Good);
    row("whole instead, unsized", "xyz", 0, "", {200, {}, {content}}, Verdict::Good);
    row("whole instead of a long beginning", content + content, 10, "", {200, {}, {content}},
        Verdict::Good);
    row("whole instead, of another content", "xyz", 10, hash, {200, {}, {"9876543210"}},
        Verdict::OtherContent);
    row("whole instead, of another length", "xyz", 10, "",
        {200, {{"Content-Length", "11"}}, {content}}, Verdict::AskAfresh);
    row("another range", "0123", 10, "", restFrom(3), Verdict::AskAfresh);
    row("another tag", "012", 10, "",
        {206, {{"Content-Range", "bytes 3-9/10"}, {"ETag", "\"v2\""}}, {"3456789"}},
        Verdict::AskAfresh);
    row("another coding", "012", 10, "",
        {206, {{"Content-Range", "bytes 3-9/10"}, {"Content-Encoding", "gzip"}}, {"3456789"}},
        Verdict::AskAfresh);
    row("416", "012", 10, "", {416, {{"Content-Range", "bytes */10"}}, {}}, Verdict::AskAfresh);
    row("204 instead", "012", 10, "", {204, {}, {}}, Verdict::NoFile);
}

void tst_CheckedFile::fetches()
{
    QFETCH(const QByteArray, beginning);
    QFETCH(const QByteArray, validator);
    QFETCH(const quint64, size);
    QFETCH(const QString, hash);
    QFETCH(const Reply, reply);
    QFETCH(const Verdict, verdict);
    Bench bench;
    bench.data.size = size;
    bench.data.hash = hash;
    files::write(bench.data.filePath, "old");
    if (!beginning.isNull())
        bench.leave(beginning, validator);
    QCOMPARE(bench.fetch(reply), verdict);
    QCOMPARE(bench.destination(), verdict == Verdict::Good ? content : QByteArray("old"));
    QVERIFY(bench.isClean() || verdict == Verdict::AskAfresh);
    QCOMPARE(bench.temporary(), QByteArray());
    QVERIFY(!QFileInfo::exists(bench.companion()));
    if (verdict != Verdict::AskAfresh)
        return;
    // Nothing is left that could be resumed, and the next answer is the file.
    QCOMPARE(bench.file->receivedSize(), quint64(0));
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(!bench.request.hasRawHeader("Range"));
    QCOMPARE(bench.fetch({200, {}, {content}}), Verdict::Good);
    QCOMPARE(bench.destination(), content);
    QVERIFY(bench.isClean());
}

void tst_CheckedFile::judgesOnce()
{
    Bench bench;
    bench.leave("012");
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take({416, {}, {"", "nonsense"}}), Verdict::AskAfresh);
    QCOMPARE(bench.file->take(bench.reply.get()), Verdict::AskAfresh);
    QCOMPARE(bench.temporary(), QByteArray());
    bench.reply->setStatus(200);
    QCOMPARE(bench.file->take(bench.reply.get()), Verdict::AskAfresh);
    QCOMPARE(bench.finish(), Verdict::AskAfresh);
}

void tst_CheckedFile::goesOnBehindABreak()
{
    Bench bench;
    bench.data.size = 0;
    const HttpHeaders headers{{"Content-Length", "10"}, {"ETag", tag}};
    QCOMPARE(bench.fetch({200, headers, {"012"}}), Verdict::BrokenOff);
    QCOMPARE(bench.temporary(), QByteArray("012"));
    QCOMPARE(bench.fetch({206, {{"Content-Range", "bytes 3-9/10"}}, {"345"}}), Verdict::BrokenOff);
    QCOMPARE(bench.temporary(), content.left(6));
    QCOMPARE(bench.fetch(restFrom(6)), Verdict::Good);
    QCOMPARE(bench.destination(), content);
    QVERIFY(bench.isClean());
}

void tst_CheckedFile::knowsSizes()
{
    Bench bench;
    bench.data.size = 0;
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.file->expectedSize(), quint64(0));
    QCOMPARE(bench.take({200, {{"Content-Length", "10"}, {"ETag", tag}}, {"012"}}), Verdict::Good);
    QCOMPARE(bench.file->expectedSize(), quint64(10));
    QCOMPARE(bench.file->receivedSize(), quint64(3));
    QCOMPARE(bench.file->offset(), qint64(0));
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take(restFrom(3)), Verdict::Good);
    QCOMPARE(bench.file->expectedSize(), quint64(10));
    QCOMPARE(bench.file->receivedSize(), quint64(10));
    QCOMPARE(bench.file->offset(), qint64(3));
    // The whole file comes although a part was asked for.
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take({200, {}, {"0"}}), Verdict::Good);
    QCOMPARE(bench.file->expectedSize(), quint64(0));
    QCOMPARE(bench.file->receivedSize(), quint64(1));
    QCOMPARE(bench.file->offset(), qint64(0));
    bench.data.size = 12;
    bench.start();
    QCOMPARE(bench.file->expectedSize(), quint64(12));
}

void tst_CheckedFile::keepsABeginningThatIsKnown()
{
    Bench bench;
    bench.leave("xyz", "\"v0\"");
    QCOMPARE(bench.prepare(), Verdict::Good);
    // Before the first byte, so that a program may be killed at any time.
    QCOMPARE(bench.take({200, {{"ETag", tag}}, {""}}), Verdict::Good);
    QCOMPARE(bench.temporary(), QByteArray());
    QCOMPARE(resumepoint::read(bench.companion())->validator, QByteArray(tag));
    bench.reply->appendBody("0123");
    QCOMPARE(bench.file->take(bench.reply.get()), Verdict::Good);
    bench.file.reset();
    QCOMPARE(bench.temporary(), QByteArray("0123"));
    QCOMPARE(permissionsOf(bench.data.tempFilePath), mode_t(S_IRUSR | S_IWUSR));
    QCOMPARE(permissionsOf(bench.companion()), mode_t(S_IRUSR | S_IWUSR));

    QCOMPARE(bench.fetch(restFrom(4)), Verdict::Good);
    QCOMPARE(bench.destination(), content);
    QVERIFY(bench.isClean());
}

void tst_CheckedFile::leavesNoEmptyFile()
{
    Bench bench;
    QCOMPARE(bench.prepare(), Verdict::Good);
    bench.file.reset();
    QVERIFY(bench.isClean());
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take({200, {}, {""}}), Verdict::Good);
    bench.file.reset();
    QVERIFY(bench.isClean());
}

void tst_CheckedFile::hidesPasswords()
{
    Bench bench;
    bench.file = std::make_unique<CheckedFile>(
        bench.data, QUrl("http://user:secret@127.0.0.1/file#part"), bench.work);
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take({200, {}, {"012"}}), Verdict::Good);
    QCOMPARE(resumepoint::read(bench.companion())->url, QString("http://user@127.0.0.1/file"));
}

void tst_CheckedFile::survivesTheLossOfItsFile_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("whole") << Reply{200, {}, {content}} << Verdict::Good;
    QTest::newRow("rest") << restFrom(3) << Verdict::AskAfresh;
}

// The application may remove it between two requests, and while one waits for its answer.
void tst_CheckedFile::survivesTheLossOfItsFile()
{
    QFETCH(const Reply, reply);
    QFETCH(const Verdict, verdict);
    Bench bench;
    bench.data.hash = hashOf(content);
    bench.leave("012");
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(QFile::remove(bench.data.tempFilePath));
    bench.take(reply);
    QCOMPARE(bench.finish(), verdict);
    QCOMPARE(bench.destination(), verdict == Verdict::Good ? content : QByteArray());
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(!bench.request.hasRawHeader("Range"));
    QVERIFY(QFile::remove(bench.data.tempFilePath));
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(QFileInfo::exists(bench.data.tempFilePath));
    QCOMPARE(bench.fetch({200, {}, {content}}), Verdict::Good);

    // Whatever has taken its place is not the file.
    bench.start();
    QCOMPARE(bench.prepare(), Verdict::Good);
    bench.take({200, {}, {content}});
    QVERIFY(QFile::remove(bench.data.tempFilePath));
    files::write(bench.data.tempFilePath, "9876543210");
    QCOMPARE(bench.finish(), Verdict::WriteFailed);
    QCOMPARE(bench.destination(), content);
    QCOMPARE(bench.temporary(), QByteArray("9876543210"));
}

// It is freed in the background, and another one takes its place.
void tst_CheckedFile::emptiesALargeFile()
{
    Bench bench;
    bench.data.size = quint64(100 * MiB);
    bench.leave("xyz");
    QVERIFY(QFile::resize(bench.data.tempFilePath, 99 * MiB));
    bench.data.hash.clear();
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(bench.request.hasRawHeader("Range"));
    QCOMPARE(bench.take({416, {}, {""}}), Verdict::AskAfresh);
    QVERIFY(QFileInfo::exists(bench.data.tempFilePath));
    QCOMPARE(QFileInfo(bench.data.tempFilePath).size(), qint64(0));
    QVERIFY(!QFileInfo::exists(bench.companion()));
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(!bench.request.hasRawHeader("Range"));
    QCOMPARE(bench.take({200, {}, {"012"}}), Verdict::Good);
    QCOMPARE(bench.temporary(), QByteArray("012"));
}

void tst_CheckedFile::keepsACleanBeginningOnAFullDisk()
{
    const QByteArray large = HttpResponse::generated(0, 3 * MiB);
    constexpr int room = 2000000;
    Bench bench;
    bench.data.size = quint64(large.size());
    bench.data.hash = hashOf(large);
    QCOMPARE(bench.prepare(), Verdict::Good);
    {
        const FileSizeLimit limit(room);
        QCOMPARE(bench.take({200, {{"ETag", tag}}, {large}}), Verdict::WriteFailed);
        QCOMPARE(bench.file->receivedSize(), quint64(room));
    }
    // Also when there is room again: it would stand behind a gap.
    bench.reply->appendBody("more");
    QCOMPARE(bench.file->take(bench.reply.get()), Verdict::WriteFailed);
    QCOMPARE(bench.finish(), Verdict::WriteFailed);
    QVERIFY(bench.temporary() == large.left(room));
    QVERIFY(QFileInfo::exists(bench.companion()));

    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.file->offset(), qint64(room));
    const QByteArray range = "bytes " + QByteArray::number(room) + '-'
        + QByteArray::number(large.size() - 1) + '/' + QByteArray::number(large.size());
    QCOMPARE(bench.take({206, {{"Content-Range", range}}, {large.mid(room)}}), Verdict::Good);
    QCOMPARE(bench.finish(), Verdict::Good);
    QVERIFY(bench.destination() == large);
}

void tst_CheckedFile::fetchesAWrongResumedFileOnceMore()
{
    Bench bench;
    bench.data.hash = hashOf(content);
    bench.leave("xyz");
    QCOMPARE(bench.fetch(restFrom(3)), Verdict::AskAfresh);
    // Cut, and resumed.
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take({200, {{"ETag", tag}}, {"xyz"}}), Verdict::Good);
    QCOMPARE(bench.fetch(restFrom(3)), Verdict::OtherContent);
    QVERIFY(bench.isClean());
    QVERIFY(!QFileInfo::exists(bench.data.filePath));
}

void tst_CheckedFile::replaces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("permissions");
    QTest::newRow("nothing") << QString("nothing") << -1;
    for (const int permissions : {0600, 0644, 0755, 0444, 0666}) {
        QTest::addRow("a file of mode %o", unsigned(permissions)) << QString("file") << permissions;
    }
    QTest::newRow("a link") << QString("link") << -1;
    QTest::newRow("a link that leads nowhere") << QString("dangling link") << -1;
}

void tst_CheckedFile::replaces()
{
    QFETCH(const QString, kind);
    QFETCH(const int, permissions);
    Bench bench;
    const QString target = bench.directory.filePath("target");
    files::write(target, "target");
    if (kind == "file")
        files::write(bench.data.filePath, "old");
    else if (kind == "link")
        QVERIFY(QFile::link(target, bench.data.filePath));
    else if (kind == "dangling link")
        QVERIFY(QFile::link("nowhere", bench.data.filePath));
    if (permissions >= 0)
        chmod(QFile::encodeName(bench.data.filePath).constData(), mode_t(permissions));
    QCOMPARE(bench.fetch({200, {}, {content}}), Verdict::Good);
    QCOMPARE(bench.destination(), content);
    QVERIFY(!QFileInfo(bench.data.filePath).isSymLink());
    const mode_t expected = permissions < 0 ? permissionsOf(target) : mode_t(permissions);
    QCOMPARE(permissionsOf(bench.data.filePath), expected);
    QCOMPARE(files::read(target), QByteArray("target"));
    QCOMPARE(bench.names(), QStringList({"destination", "target"}));
}

void tst_CheckedFile::givesNewFilesTheUsualPermissions_data()
{
    QTest::addColumn<int>("mask");
    for (const int mask : {0, 0002, 0022, 0027, 0077})
        QTest::addRow("%03o", unsigned(mask)) << mask;
}

void tst_CheckedFile::givesNewFilesTheUsualPermissions()
{
    QFETCH(const int, mask);
    Bench bench;
    const mode_t before = umask(mode_t(mask));
    const Verdict verdict = bench.fetch({200, {}, {content}});
    umask(before);
    QCOMPARE(verdict, Verdict::Good);
    QCOMPARE(permissionsOf(bench.data.filePath), mode_t(0666 & ~mask));
    QCOMPARE(bench.names(), QStringList("destination"));
}

// Who is killed meanwhile leaves nothing beside it.
void tst_CheckedFile::namesNothingButTheDestination()
{
    const QTemporaryDir elsewhere;
    if (!Descriptor(elsewhere.path(), O_WRONLY | O_TMPFILE, S_IWUSR).isOpen())
        QSKIP("needs files without a name");
    Bench bench(elsewhere.path());
    for (const QByteArray &before : {QByteArray(), QByteArray("old")}) {
        if (!before.isNull())
            files::write(bench.data.filePath, before);
        const NameWatch watch(bench.directory.path());
        bench.start();
        QCOMPARE(bench.fetch({200, {}, {content}}), Verdict::Good);
        QCOMPARE(watch.names(), QStringList("destination"));
    }
}

void tst_CheckedFile::keepsWhatItCannotReplace()
{
    const QTemporaryDir elsewhere;
    Bench bench(elsewhere.path());
    QVERIFY(QDir(bench.directory.path()).mkdir("destination"));
    QCOMPARE(bench.fetch({200, {}, {content}}), Verdict::WriteFailed);
    QVERIFY(QFileInfo(bench.data.filePath).isDir());
    QCOMPARE(bench.temporary(), content);
    QVERIFY(QFileInfo::exists(bench.companion()));
    QCOMPARE(permissionsOf(bench.data.tempFilePath), mode_t(S_IRUSR | S_IWUSR));

    // In a folder that is not there yet.
    bench.data.filePath = bench.directory.filePath("no/destination");
    bench.start();
    QCOMPARE(bench.fetch({200, {}, {content}}), Verdict::WriteFailed);
    QCOMPARE(bench.temporary(), content);
}

void tst_CheckedFile::replacesFromAnotherDisk_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("isThere");
    QTest::newRow("empty") << 0 << false;
    QTest::newRow("new") << int(2 * MiB + 5) << false;
    QTest::newRow("old") << int(2 * MiB + 5) << true;
    QTest::newRow("old, empty") << 0 << true;
}

void tst_CheckedFile::replacesFromAnotherDisk()
{
    QFETCH(const int, size);
    QFETCH(const bool, isThere);
    const OtherDisk disk;
    if (!disk.isOther())
        QSKIP("needs a second file system");
    const QByteArray large = HttpResponse::generated(0, size);
    Bench bench(disk.path());
    bench.data.size = quint64(size);
    bench.data.hash = hashOf(large);
    const QString example = bench.directory.filePath("example");
    files::write(example, "example");
    if (isThere) {
        files::write(bench.data.filePath, "old");
        chmod(QFile::encodeName(bench.data.filePath).constData(), 0640);
    }
    QCOMPARE(bench.fetch({200, {}, {large}}), Verdict::Good);
    QVERIFY(bench.destination() == large);
    QVERIFY(QFileInfo::exists(bench.data.filePath));
    QCOMPARE(permissionsOf(bench.data.filePath), isThere ? mode_t(0640) : permissionsOf(example));
    QCOMPARE(bench.names(), QStringList({"destination", "example"}));
    QVERIFY(bench.isClean());
}

void tst_CheckedFile::leavesNoHalfCopy()
{
    const OtherDisk disk;
    if (!disk.isOther())
        QSKIP("needs a second file system");
    const QByteArray large = HttpResponse::generated(0, 3 * MiB);
    Bench bench(disk.path());
    bench.data.size = quint64(large.size());
    files::write(bench.data.filePath, "old");
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take({200, {}, {large}}), Verdict::Good);
    {
        const FileSizeLimit limit(2000000);
        QCOMPARE(bench.finish(), Verdict::WriteFailed);
    }
    QCOMPARE(bench.destination(), QByteArray("old"));
    QCOMPARE(bench.names(), QStringList("destination"));
    QVERIFY(bench.temporary() == large);
    QVERIFY(QFileInfo::exists(bench.companion()));
    QCOMPARE(permissionsOf(bench.data.tempFilePath), mode_t(S_IRUSR | S_IWUSR));
}

void tst_CheckedFile::leavesNoCancelledCopy()
{
    const OtherDisk disk;
    if (!disk.isOther())
        QSKIP("needs a second file system");
    const QByteArray large = HttpResponse::generated(0, 64 * MiB);
    Bench bench(disk.path());
    bench.data.size = quint64(large.size());
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take({200, {}, {large}}), Verdict::Good);
    bench.file->finish(bench.reply.get(), [](Verdict) { QFAIL("it is gone"); });
    const auto hasBegun = [&bench] {
        const QStringList names = bench.names();
        return names == QStringList(QFileInfo(bench.copy()).fileName());
    };
    while (!hasBegun())
        QThread::yieldCurrentThread();
    bench.file.reset();
    bench.work.reset();
    QCOMPARE(bench.names(), QStringList());
    QVERIFY(bench.temporary() == large);
}

// Two programs that put the same file in place: one of them does.
void tst_CheckedFile::sharesNoCopy()
{
    const OtherDisk disk;
    if (!disk.isOther())
        QSKIP("needs a second file system");
    Bench bench(disk.path());
    files::write(bench.data.filePath, "old");
    QSharedPointer<TemporaryFile> other = TemporaryFile::open(bench.copy());
    QCOMPARE(other->write(0, "of another"), 10);
    QCOMPARE(bench.fetch({200, {{"ETag", tag}}, {content}}), Verdict::WriteFailed);
    QCOMPARE(bench.destination(), QByteArray("old"));
    QCOMPARE(bench.temporary(), content);
    QVERIFY(other->isInPlace());
    QCOMPARE(other->read(0, 100), QByteArray("of another"));
    // The other one was killed.
    other.reset();
    bench.start();
    QCOMPARE(bench.fetch(restFrom(9)), Verdict::Good);
    QCOMPARE(bench.destination(), content);
    QCOMPARE(bench.names(), QStringList("destination"));
}

void tst_CheckedFile::removesACopyThatIsLeft_data()
{
    QTest::addColumn<bool>("isFromOtherDisk");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<Verdict>("verdict");
    for (const bool isFromOtherDisk : {true, false}) {
        const char *disk = isFromOtherDisk ? "two disks" : "one disk";
        QTest::addRow("%s", disk) << isFromOtherDisk << Reply{200, {}, {content}} << Verdict::Good;
        QTest::addRow("%s, not found", disk)
            << isFromOtherDisk << Reply{204, {}, {}} << Verdict::NoFile;
    }
}

// Whoever fetches the file next finds it.
void tst_CheckedFile::removesACopyThatIsLeft()
{
    QFETCH(const bool, isFromOtherDisk);
    QFETCH(const Reply, reply);
    QFETCH(const Verdict, verdict);
    const OtherDisk disk;
    if (isFromOtherDisk && !disk.isOther())
        QSKIP("needs a second file system");
    Bench bench(isFromOtherDisk ? disk.path() : QString());
    files::write(bench.copy(), "longer than the whole file");
    QCOMPARE(bench.prepare(), Verdict::Good);
    QVERIFY(!QFileInfo::exists(bench.copy()));
    // It may also be left later, by another program.
    files::write(bench.copy(), isFromOtherDisk ? "longer than the whole file" : QByteArray());
    bench.take(reply);
    QCOMPARE(bench.finish(), verdict);
    QCOMPARE(bench.destination(), verdict == Verdict::Good ? content : QByteArray());
    QVERIFY(bench.isClean());
}

void tst_CheckedFile::removesTheCopyOfAKilledProgram()
{
    const OtherDisk disk;
    if (!disk.isOther())
        QSKIP("needs a second file system");
    // Full of holes, and long enough to be killed over.
    constexpr qint64 size = 1024 * MiB;
    Bench bench(disk.path());
    files::write(bench.data.tempFilePath, "0");
    QVERIFY(QFile::resize(bench.data.tempFilePath, size));
    const pid_t program = fork();
    if (program == 0) {
        const std::atomic_bool isCancelled{false};
        const auto file = TemporaryFile::open(bench.data.tempFilePath);
        replacement::putInPlace(*file, size, bench.data.filePath, bench.copy(), isCancelled);
        _exit(0);
    }
    while (QFileInfo(bench.copy()).size() == 0)
        QThread::yieldCurrentThread();
    kill(program, SIGKILL);
    QCOMPARE(waitpid(program, nullptr, 0), program);
    QCOMPARE(bench.names(), QStringList(QFileInfo(bench.copy()).fileName()));
    QCOMPARE(permissionsOf(bench.copy()), TemporaryFile::ownerOnly);
    QCOMPARE(bench.fetch({200, {}, {content}}), Verdict::Good);
    QCOMPARE(bench.destination(), content);
    QCOMPARE(bench.names(), QStringList("destination"));
    QVERIFY(bench.isClean());
}

void tst_CheckedFile::refusesWhatTheOtherDiskHasNoRoomFor()
{
    const OtherDisk disk;
    if (!disk.isOther())
        QSKIP("needs a second file system");
    // All of it is on this disk, in a file full of holes; the copy would have none.
    constexpr qint64 size = qint64(1) << 42;
    Bench bench;
    bench.data.filePath = disk.path() + "/destination";
    bench.data.tempFilePath = bench.directory.filePath("temporary");
    bench.data.size = quint64(size);
    files::write(bench.data.tempFilePath, "0");
    if (!QFile::resize(bench.data.tempFilePath, size))
        QSKIP("needs larger files");
    QCOMPARE(bench.prepare(), Verdict::WriteFailed);
    bench.data.filePath = bench.directory.filePath("destination");
    bench.start();
    QCOMPARE(bench.prepare(), Verdict::Good);
}

void tst_CheckedFile::reportsLater()
{
    const Reply replies[] = {{200, {}, {content}}, {204, {}, {}}, {200, {}, {"short"}}};
    for (const Reply &reply : replies) {
        Bench bench;
        QCOMPARE(bench.prepare(), Verdict::Good);
        bench.take(reply);
        int calls = 0;
        bench.file->finish(bench.reply.get(), [&](Verdict) { ++calls; });
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
    }
}

void tst_CheckedFile::reportsNothingOnceItIsGone()
{
    const Reply replies[] = {{200, {}, {content}}, {204, {}, {}}, {200, {}, {"short"}}};
    for (const Reply &reply : replies) {
        Bench bench;
        bench.data.hash = hashOf(content);
        QCOMPARE(bench.prepare(), Verdict::Good);
        bench.take(reply);
        int calls = 0;
        bench.file->finish(bench.reply.get(), [&](Verdict) { ++calls; });
        bench.file.reset();
        bench.work.reset();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
}

void tst_CheckedFile::mayBeDestroyedByWhomItCalls()
{
    for (const QString &hash : {QString(), hashOf(content), hashOf("other")}) {
        Bench bench;
        bench.data.hash = hash;
        QCOMPARE(bench.prepare(), Verdict::Good);
        bench.take({200, {}, {content}});
        bench.file->finish(bench.reply.get(), [&](Verdict) {
            bench.file.reset();
            bench.work.reset();
        });
        QTRY_VERIFY(!bench.file);
    }
}

void tst_CheckedFile::isNotSharedWithAnother()
{
    Bench bench;
    QCOMPARE(bench.prepare(), Verdict::Good);
    QCOMPARE(bench.take({200, {{"ETag", tag}}, {"012"}}), Verdict::Good);
    CheckedFile other(bench.data, QUrl(fileUrl), bench.work);
    QNetworkRequest request;
    QCOMPARE(other.prepare(request), Verdict::WriteFailed);
    QCOMPARE(bench.temporary(), QByteArray("012"));
    bench.file.reset();
    QCOMPARE(other.prepare(request), Verdict::Good);
    QCOMPARE(request.rawHeader("Range"), QByteArray("bytes=3-"));
}

// With Qt's own replies, which arrive as they like.
void tst_CheckedFile::downloadsFromAServer()
{
    const QByteArray large = HttpResponse::generated(0, 5 * MiB + 3);
    ScriptedServer server;
    server.on("/file", answers::file(large));
    Bench bench;
    bench.data.size = 0;
    bench.data.hash = hashOf(large);
    bench.leave(large.left(int(MiB)));
    QVERIFY(resumepoint::write(
        bench.companion(),
        {server.url("/file").toString(), 0, bench.data.hash, QByteArray(), large.size()}));
    CheckedFile file(bench.data, server.url("/file"), bench.work);
    bench.request.setUrl(server.url("/file"));
    QCOMPARE(file.prepare(bench.request), Verdict::Good);
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply(manager.get(bench.request));
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] { file.take(reply.get()); });
    std::optional<Verdict> verdict;
    connect(reply.get(), &QNetworkReply::finished, this,
            [&] { file.finish(reply.get(), [&](Verdict result) { verdict = result; }); });
    QTRY_VERIFY(verdict.has_value());
    QCOMPARE(*verdict, Verdict::Good);
    QCOMPARE(server.requests().constFirst().header("range"), QByteArray("bytes=1048576-"));
    QCOMPARE(server.requests().constFirst().header("accept-encoding"), QByteArray("identity"));
    QVERIFY(bench.destination() == large);
}

void tst_CheckedFile::isHash()
{
    QVERIFY(CheckedFile::isHash(QString()));
    QVERIFY(CheckedFile::isHash(hashOf(content)));
    QVERIFY(!CheckedFile::isHash("nonsense"));
}

void tst_CheckedFile::temporaryPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("beginning");
    const QString longName = QString("name%1").repeated(50);
    const QString faces = QString::fromUcs4(U"\U0001f600").repeated(60);
    QTest::newRow("plain") << QString("a.zip") << QString("a.zip");
    QTest::newRow("with places to fill in") << QString("%1%2.zip") << QString("%1%2.zip");
    QTest::newRow("long") << longName << longName.left(40);
    QTest::newRow("of wide characters") << QString(80, QChar(0x4e2d)) << QString(40, QChar(0x4e2d));
    QTest::newRow("of halves") << faces << faces.left(40);
    QTest::newRow("cut in half") << 'a' + faces << 'a' + faces.left(38);
}

void tst_CheckedFile::temporaryPath()
{
    QFETCH(const QString, name);
    QFETCH(const QString, beginning);
    const QTemporaryDir home;
    const QTemporaryDir elsewhere;
    const QString destination = home.filePath(name);
    const QFileInfo beside(CheckedFile::temporaryPath(QString(), destination));
    const QFileInfo there(CheckedFile::temporaryPath(elsewhere.path(), destination));
    QCOMPARE(beside.path(), home.path());
    QCOMPARE(there.path(), elsewhere.path());
    QCOMPARE(beside.fileName(), there.fileName());
    QCOMPARE(beside.suffix(), QString(general::temp_file_suffix));
    const QString digest = beside.completeBaseName().mid(beginning.size() + 1);
    QVERIFY(beside.fileName().startsWith(beginning + '.'));
    QCOMPARE(digest.size(), 32);
    QCOMPARE(QByteArray::fromHex(digest.toLatin1()).size(), 16);
    const QString companion = CheckedFile::companionPath(beside.filePath());
    QCOMPARE(QFileInfo(companion).path(), home.path());
    QVERIFY(QFile::encodeName(QFileInfo(companion).fileName()).size() <= 255);
    QVERIFY(companion != beside.filePath());
    // Only the part that is cut off differs, or only the folder.
    QVERIFY(CheckedFile::temporaryPath(QString(), destination + '2') != beside.filePath());
    QVERIFY(CheckedFile::temporaryPath(elsewhere.path(), elsewhere.filePath(name))
            != there.filePath());
    // However it is spelt.
    QCOMPARE(CheckedFile::temporaryPath(elsewhere.path(), home.path() + "/./no/../" + name),
             there.filePath());
}

void tst_CheckedFile::copyPath()
{
    const QTemporaryDir home;
    const QString destination = home.filePath("a.zip");
    const QFileInfo copy(CheckedFile::copyPath(destination));
    QCOMPARE(copy.path(), home.path());
    QCOMPARE(copy.suffix(), QString(general::temp_file_suffix));
    QVERIFY(copy.filePath() != CheckedFile::temporaryPath(QString(), destination));
    QVERIFY(CheckedFile::copyPath(home.filePath("b.zip")) != copy.filePath());
    QCOMPARE(CheckedFile::copyPath(home.path() + "/./no/../a.zip"), copy.filePath());
    const QString longName = home.filePath(QString(80, QChar(0x4e2d)));
    const QByteArray longest = QFile::encodeName(CheckedFile::copyPath(longName));
    QVERIFY(longest.size() - longest.lastIndexOf('/') <= 256);
}

void tst_CheckedFile::identity()
{
    const QTemporaryDir directory;
    QVERIFY(QDir(directory.path()).mkpath("folder/inner"));
    QVERIFY(QFile::link(directory.filePath("folder"), directory.filePath("link")));
    const QString canonical = QFileInfo(directory.path()).canonicalFilePath();
    const QString file = canonical + "/folder/file";
    for (const char *const path : {"folder/file", "link/file", "folder//file", "folder/./file",
                                   "folder/inner/../file", "link/inner/../file"}) {
        QCOMPARE(CheckedFile::identity(directory.filePath(path)), file);
    }
    // What is above a link is not what is above the folder that it leads to.
    QVERIFY(QFile::link(directory.filePath("folder/inner"), directory.filePath("deep")));
    QCOMPARE(CheckedFile::identity(directory.filePath("deep/../file")), file);
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(directory.path()));
    const QString relative = CheckedFile::identity("folder/file");
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(relative, file);
    QVERIFY(CheckedFile::identity(directory.filePath("folder/File")) != file);
    // What a link leads to is another file: the link will be replaced.
    QVERIFY(QFile::link(file, directory.filePath("folder/other")));
    QCOMPARE(CheckedFile::identity(directory.filePath("folder/other")),
             canonical + "/folder/other");
    QCOMPARE(CheckedFile::identity(directory.filePath("no/file")), directory.filePath("no/file"));
}

const TestClass<tst_CheckedFile> testClass("tst_checkedfile");

} // namespace tst_checkedfile

#include "tst_checkedfile.moc"
