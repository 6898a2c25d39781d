/*
 * Checks word counting, the formatting of a count, and the loading and saving of text files, as a
 * Qt Test program. A slot ending in _data fills a table, and the slot of the same name without
 * that ending runs once per row, taking the columns with QFETCH. The file tests work in a
 * QTemporaryDir, call the function once and compare its result, and after a save also what lies on
 * disk. Where a limit or a permission rule must hold during the call, it lives in an inner block,
 * so that it has ended before the results are compared. The counting tables have rows only for the
 * kernels this processor offers.
 */
#include "base/text_files.h"
#include "base/word_count.h"
#include "support/fifo_rescue.h"
#include "support/permissions_enforced.h"
#include "support/save_obstacles.h"
#include "support/small_tmpfs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace stovrin;
using stovrin::base::count_words;
using stovrin::base::format_word_count;
using stovrin::base::read_text_file;
using stovrin::base::TEXT_FILE_CAP;
using stovrin::base::TextFileResult;
using stovrin::base::TextFileWriteResult;
using stovrin::base::word_count_kernel_available;
using stovrin::base::WordCountKernel;
using stovrin::base::write_text_file;
using stovrin::test::FileSizeLimit;
using stovrin::test::snapshot;

Q_DECLARE_METATYPE(stovrin::base::WordCountKernel)

// A sanitizer reserves far more address space than it maps, and ends the process where an allocation fails.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STOVRIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define STOVRIN_SANITIZED 1
#endif
#endif

namespace {

// What read_text_file_rejects_unreadable_path() sets up at the path before it loads. Missing sets
// up nothing, and Device stands for a path that exists already outside the temporary directory, so
// neither creates a file.
enum class PathKind { Missing, Unreadable, Directory, Fifo, Socket, Device };
// What stops a write part-way: the file size limit, or a small disk that fills up.
enum class Midway { FileSizeLimit, FullDisk };

// Every way of counting that this processor offers, so that each is checked and not only the fastest.
QList<std::pair<const char*, WordCountKernel>> available_kernels() {
    QList<std::pair<const char*, WordCountKernel>> kernels;
    // Deduction takes the literals by value, so each name decays to const char* and the three
    // pairs have one type. The braced list needs that: as arrays, "portable" and "sse2" would have
    // different lengths and so different types.
    for (const auto& kernel : {std::pair{"portable", WordCountKernel::Portable},
                               std::pair{"sse2", WordCountKernel::Sse2}, std::pair{"avx2", WordCountKernel::Avx2}}) {
        // A kernel that the processor lacks gets no row at all, so the tests do not call it and a
        // lesser processor runs fewer rows instead of failing.
        if (word_count_kernel_available(kernel.second)) {
            kernels.append(kernel);
        }
    }
    return kernels;
}

#ifdef Q_OS_WIN
// The line end expected on disk after a save. read_bytes() opens without QIODevice::Text, so the
// carriage return is still there when the bytes are compared.
const QByteArray LINE_END = QByteArrayLiteral("\r\n");
#else
const QByteArray LINE_END = QByteArrayLiteral("\n");
#endif

// The white-space set written out as its ranges, independent of the code under test.
constexpr std::pair<char16_t, char16_t> WHITE_SPACE_RANGES[] = {
    {0x0009, 0x000D}, {0x001C, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Both ends of a range belong to it, so a single character is a range with equal ends. U+200A is
// the last unit of its range and gives true; U+200B lies past it and before U+2028, and gives
// false.
bool in_white_space_ranges(char16_t unit) {
    for (const auto& [first, last] : WHITE_SPACE_RANGES) {
        if (unit >= first && unit <= last) {
            return true;
        }
    }
    return false;
}

// Puts a separator before each word, the first included, and takes the separators in turn: three
// words with a space and a tab give " word0\tword1 word2". The text therefore starts with white
// space and ends with a word. The list must not be empty when count is above zero, as its size is
// the divisor.
QString words_joined(int count, const QList<QString>& separators) {
    QString text;
    for (int i = 0; i < count; ++i) {
        text += separators[i % separators.size()] + QStringLiteral("word%1").arg(i);
    }
    return text;
}

// Writes the bytes as given: without QIODevice::Text no line end is translated, which the tables
// with CR and CR LF rely on. A file already at the path is truncated first.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file of `size` zero bytes that takes no disk space.
void write_sparse(const QString& path, qint64 size) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QVERIFY2(file.resize(size), qPrintable(file.errorString()));
}

#ifdef Q_OS_UNIX
// A listening Unix domain socket at `path`, as a server leaves one in the file system; -1 when it cannot be made.
int bound_socket(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The path must leave room in the fixed array for its final zero byte, which comes from the
    // zero-initialised address and is not copied. A name that fills the array exactly is refused
    // too. errno is set by hand because no system call has failed here, and the caller prints it.
    if (name.size() >= qsizetype(sizeof(address.sun_path))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it. When socket() itself failed, this is its
    // -1.
    return fd;
}
#endif

#if defined(Q_OS_LINUX) && !defined(STOVRIN_SANITIZED)
// The size of the address space that the process maps now; 0 when it cannot be known. Free memory at the top of
// the heap, which earlier loads may have left and which a new allocation could take without a new mapping, is
// given back first.
qint64 mapped_bytes() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The first field of statm is the total size in pages: 2500 pages of 4096 bytes give
    // 10,240,000. A field that is not a number becomes 0, which the caller rejects as unknown.
    return statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// Bounds the address space for as long as it lives: an allocation past the bound fails as on a full machine.
struct AddressSpaceLimit {
    // The limits as they were before, put back by the destructor. They mean something only when
    // applied is true.
    rlimit saved{};
    bool applied = false;
    explicit AddressSpaceLimit(qint64 bytes) {
        if (::getrlimit(RLIMIT_AS, &saved) == 0) {
            rlimit limited = saved;
            // Only the soft limit is lowered. The hard limit stays, so the destructor may raise
            // the soft one again without privileges.
            limited.rlim_cur = rlim_t(bytes);
            applied = ::setrlimit(RLIMIT_AS, &limited) == 0;
        }
    }
    ~AddressSpaceLimit() {
        if (applied) {
            ::setrlimit(RLIMIT_AS, &saved);
        }
    }
    // A copy would hold the same saved limits, and its destructor would lift the bound while the
    // other object still lives.
    Q_DISABLE_COPY_MOVE(AddressSpaceLimit)
};
#endif

// A file that cannot be opened gives a marker instead of an empty array. Otherwise a missing file
// would pass as the correct result in the row that saves an empty text.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// The slots are found by name through the meta-object, so a table and its test must keep matching
// names. Several slots are named as the functions they test and hide them inside the class; the
// calls therefore spell out stovrin::base::, without which the name would mean the slot itself.
class TestTextFiles final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void count_words_data();
    void count_words();
    void count_words_splits_at_white_space_only_data();
    void count_words_splits_at_white_space_only();
    void format_word_count_data();
    void format_word_count();
    void read_text_file_data();
    void read_text_file();
    void read_text_file_rejects_invalid_utf8_data();
    void read_text_file_rejects_invalid_utf8();
    void read_text_file_rejects_unreadable_path_data();
    void read_text_file_rejects_unreadable_path();
    void read_text_file_bounds_the_size_data();
    void read_text_file_bounds_the_size();
    void read_text_file_out_of_memory_is_a_failure_data();
    void read_text_file_out_of_memory_is_a_failure();
    void write_text_file_data();
    void write_text_file();
    void write_text_file_failure_changes_nothing_data();
    void write_text_file_failure_changes_nothing();
    void write_text_file_failing_midway_keeps_previous_file_data();
    void write_text_file_failing_midway_keeps_previous_file();
};

void TestTextFiles::initTestCase() {
    // A locale with "." as group separator: the count must keep "," whatever the locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestTextFiles::count_words_data() {
    QTest::addColumn<WordCountKernel>("kernel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("expected");

    // One expected count per text, valid for whichever kernel runs it. The longer rows reach past
    // a single vector step: 37 letters, a space, 40 letters, U+3000 and one letter make 80 units,
    // so words run across the boundaries at 16, 32, 48 and 64. The repeated "a " makes 10,000
    // units with 5000 word starts.
    const std::pair<const char*, std::pair<QString, qsizetype>> cases[] = {
        {"empty", {QString(), 0}},
        {"white space only", {QStringLiteral(" \t\r\n\u00A0\u3000\u2029  "), 0}},
        {"one word", {QStringLiteral("word"), 1}},
        {"one word padded", {QStringLiteral("\n\t  word \u00A0\n"), 1}},
        {"tabs", {QStringLiteral("one\ttwo\t\tthree"), 3}},
        {"line breaks", {QStringLiteral("one\ntwo\r\nthree\rfour\n\nfive"), 5}},
        {"no-break spaces", {QStringLiteral("one\u00A0two\u202Fthree\u2007four"), 4}},
        {"other white space",
         {QStringLiteral("a\u1680b\u2000c\u200Ad\u2028e\u2029f\u205Fg\u3000h\u0085i"
                         "\u001Cj\u001Fk\u000Bl\u000Cm"),
          13}},
        {"lone hyphen", {QStringLiteral("well - yes"), 3}},
        {"punctuation inside words", {QStringLiteral("well-known, isn't it?"), 3}},
        {"zero width space", {QStringLiteral("one\u200Btwo"), 1}},
        {"byte-order mark", {QStringLiteral("\uFEFFone\uFEFFtwo"), 1}},
        {"other look-alikes", {QStringLiteral("a\u2060b\u180Ec\u00ADd\u200Ce\u200Df"), 1}},
        {"surrogate pairs", {QStringLiteral("\U0001F600 a\U0001F600b \U0001F600"), 3}},
        {"word longer than a step", {QString(37, u'x') + u' ' + QString(40, u'y') + QStringLiteral("\u3000z"), 3}},
        {"a word start at every other unit", {QStringLiteral("a ").repeated(5000), 5000}},
        {"1,234 words",
         {words_joined(1234, {QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("\n  "),
                              QStringLiteral("\u00A0"), QStringLiteral("\u3000"), QStringLiteral(" \u2003 ")}),
          1234}},
    };
    // Crosses the kernels with the cases. The kernel's name leads the row name, as in "avx2:
    // tabs", so a failure tells which kernel miscounted.
    for (const auto& [kernel_name, kernel] : available_kernels()) {
        for (const auto& [name, text_and_count] : cases) {
            QTest::addRow("%s: %s", kernel_name, name) << kernel << text_and_count.first << text_and_count.second;
        }
    }
}

void TestTextFiles::count_words() {
    QFETCH(WordCountKernel, kernel);
    QFETCH(QString, text);
    QFETCH(qsizetype, expected);
    QCOMPARE(stovrin::base::count_words(text, kernel), expected);
}

void TestTextFiles::count_words_splits_at_white_space_only_data() {
    QTest::addColumn<WordCountKernel>("kernel");
    for (const auto& [kernel_name, kernel] : available_kernels()) {
        QTest::newRow(kernel_name) << kernel;
    }
}

// Every BMP code unit between letters splits the word exactly when it belongs to the white-space set: once within
// the first 64 units, which the vector kernels count in steps of sixteen or thirty-two (the position varies so that
// every lane and every step boundary are met), and once in the tail, which is counted unit by unit.
void TestTextFiles::count_words_splits_at_white_space_only() {
    QFETCH(WordCountKernel, kernel);
    QString text(72, u'x');
    // The counter is wider than a code unit on purpose: a char16_t would wrap from 0xFFFF to 0 and
    // the loop would never end. Surrogates are met here as lone units, and they do not split a
    // word.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        const auto unit = static_cast<char16_t>(c);
        const qsizetype expected = in_white_space_ranges(unit) ? 2 : 1;
        // The first position runs from 1 to 63 and the second from 65 to 70, so in a text of 72
        // units a letter stands on both sides and the answer is 2 or 1. U+0020 is tried at 33 and
        // 67 and must give 2; U+200B is tried at 14 and 66 and must give 1.
        for (const qsizetype at : {qsizetype(1 + c % 63), qsizetype(65 + c % 6)}) {
            text[at] = QChar(unit);
            const qsizetype counted = stovrin::base::count_words(text, kernel);
            // The letter goes back before the result is looked at, so the next position starts
            // again from one unbroken word.
            text[at] = u'x';
            if (counted != expected) {
                // Fails only on a mismatch, with the unit padded to four hexadecimal digits, for
                // example "U+0020 at 33: 1 words, expected 2".
                QFAIL(qPrintable(QStringLiteral("U+%1 at %2: %3 words, expected %4")
                                     .arg(QString::number(c, 16).toUpper().rightJustified(4, u'0'))
                                     .arg(at)
                                     .arg(counted)
                                     .arg(expected)));
            }
        }
    }
}

// The rows stand on both sides of the points where a comma appears, such as 999 and 1000. The noun
// does not change with the number, so one gives "1 words". The last row is past what 32 bits hold,
// so a count narrowed on the way would show.
void TestTextFiles::format_word_count_data() {
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<QString>("expected");

    QTest::newRow("0") << qsizetype(0) << QStringLiteral("0 words");
    QTest::newRow("1") << qsizetype(1) << QStringLiteral("1 words");
    QTest::newRow("999") << qsizetype(999) << QStringLiteral("999 words");
    QTest::newRow("1000") << qsizetype(1000) << QStringLiteral("1,000 words");
    QTest::newRow("1234") << qsizetype(1234) << QStringLiteral("1,234 words");
    QTest::newRow("12345") << qsizetype(12345) << QStringLiteral("12,345 words");
    QTest::newRow("123456") << qsizetype(123456) << QStringLiteral("123,456 words");
    QTest::newRow("1234567") << qsizetype(1234567) << QStringLiteral("1,234,567 words");
    QTest::newRow("10000000000") << qsizetype(10000000000) << QStringLiteral("10,000,000,000 words");
}

void TestTextFiles::format_word_count() {
    QFETCH(qsizetype, count);
    QFETCH(QString, expected);
    QCOMPARE(stovrin::base::format_word_count(count), expected);
}

void TestTextFiles::read_text_file_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("LF") << QByteArray("one\ntwo\n") << QStringLiteral("one\ntwo\n");
    QTest::newRow("CR LF") << QByteArray("one\r\ntwo\r\n") << QStringLiteral("one\ntwo\n");
    QTest::newRow("lone CR") << QByteArray("one\rtwo\r") << QStringLiteral("one\ntwo\n");
    // CR LF is one line break, while a lone CR is one of its own. LF followed by CR is therefore
    // two breaks, and "c\n\rd" becomes "c\n\nd".
    QTest::newRow("mixed line ends") << QByteArray("a\r\n\r\nb\r\rc\n\rd") << QStringLiteral("a\n\nb\n\nc\n\nd");
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBFHi\r\n") << QStringLiteral("\uFEFFHi\n");
    QTest::newRow("multi-byte characters")
        << QByteArray("caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80") << QStringLiteral("caf\u00E9 \u2014 \U0001F600");
    QTest::newRow("white space not stripped") << QByteArray("  padded \t\n\n") << QStringLiteral("  padded \t\n\n");
    // An empty file is a success: the result holds a text, and that text is empty. It must not be
    // confused with the missing text of a failed load.
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestTextFiles::read_text_file() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("story.txt"));
    write_bytes(path, bytes);

    const TextFileResult result = stovrin::base::read_text_file(path);
    // Must come before the dereference below, and it prints the loader's own message when there is
    // no text.
    QVERIFY2(result.text.has_value(), qPrintable(result.error));
    QCOMPARE(*result.text, expected);
    QVERIFY(result.error.isEmpty());
}

void TestTextFiles::read_text_file_rejects_invalid_utf8_data() {
    QTest::addColumn<QByteArray>("bytes");

    // Each row breaks one rule of the encoding. C0 AF spells U+002F in two bytes where one is
    // enough, ED A0 80 would be the surrogate U+D800, F4 90 80 80 would be U+110000, one past the
    // last code point, and E2 82 lacks the third byte that E2 announces.
    QTest::newRow("Latin-1 accented letters") << QByteArray("caf\xE9 cr\xE8me br\xFBl\xE9.");
    QTest::newRow("stray continuation byte") << QByteArray("\x80word");
    QTest::newRow("overlong encoding") << QByteArray("a\xC0\xAF");
    QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80z");
    QTest::newRow("beyond U+10FFFF") << QByteArray("a\xF4\x90\x80\x80");
    QTest::newRow("sequence cut off at the end") << QByteArray("abc\xE2\x82");
    // The length is given because the text holds zero bytes: without it the array would end at the
    // first one and keep three bytes of the six.
    QTest::newRow("UTF-16 with byte-order mark") << QByteArray("\xFF\xFEh\0i\0", 6);
}

void TestTextFiles::read_text_file_rejects_invalid_utf8() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("story.txt"));
    write_bytes(path, bytes);

    const TextFileResult result = stovrin::base::read_text_file(path);
    QVERIFY(!result.text.has_value());
    // Only the path and the name of the encoding are required, so the rest of the message may be
    // reworded without a change here.
    QVERIFY2(result.error.contains(QDir::toNativeSeparators(path)), qPrintable(result.error));
    QVERIFY2(result.error.contains(u"UTF-8"), qPrintable(result.error));
}

void TestTextFiles::read_text_file_rejects_unreadable_path_data() {
    QTest::addColumn<PathKind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    const QString not_regular = QStringLiteral("not a regular file");
    QTest::newRow("directory") << PathKind::Directory << QStringLiteral("notes.txt") << not_regular;
    QTest::newRow("missing file") << PathKind::Missing << QStringLiteral("missing.txt")
                                  << QStringLiteral("No such file or directory");
    QTest::newRow("file that may not be read")
        << PathKind::Unreadable << QStringLiteral("secret.txt") << QStringLiteral("Permission denied");
    QTest::newRow("directory named with a line break")
        << PathKind::Directory << QStringLiteral("two\nlines.txt") << not_regular;
    // Opened as any other file, it would hold the load (and the window) until a writer came.
    QTest::newRow("named pipe without a writer") << PathKind::Fifo << QStringLiteral("pipe.txt") << not_regular;
    QTest::newRow("socket") << PathKind::Socket << QStringLiteral("socket.txt") << not_regular;
    // Read as any other file, it would fill the memory.
    QTest::newRow("endless character device") << PathKind::Device << QStringLiteral("/dev/zero") << not_regular;
}

void TestTextFiles::read_text_file_rejects_unreadable_path() {
    QFETCH(PathKind, kind);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The device row names an absolute path that is used as it stands; the other rows name an
    // entry inside the temporary directory.
    const QString path = kind == PathKind::Device ? name : dir.filePath(name);
    // Declared outside the switch so that it lives through the load. It is set only for the named
    // pipe, and only once the pipe exists.
    std::optional<stovrin::test::FifoRescue> rescue;
    switch (kind) {
    case PathKind::Missing:
        break;
    case PathKind::Unreadable:
        write_bytes(path, "secret");
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        break;
    case PathKind::Directory:
        QVERIFY(QDir(dir.path()).mkdir(name));
        break;
#ifdef Q_OS_UNIX
    case PathKind::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        rescue.emplace(path);
        break;
    case PathKind::Socket: {
        // Closing the descriptor does not remove the name that bind() made, so the load meets a
        // socket file with no server behind it.
        const int listening = bound_socket(path);
        QVERIFY2(listening >= 0, std::strerror(errno));
        ::close(listening);
        break;
    }
#else
    case PathKind::Fifo:
    case PathKind::Socket:
        QSKIP("no named pipes or Unix domain sockets");
#endif
    case PathKind::Device:
        if (!QFileInfo::exists(path)) {
            QSKIP("no /dev/zero");
        }
        break;
    }

    TextFileResult result;
    {
        // A process with root's privileges reads a file whatever its mode bits say, so the row
        // without permissions means something only while this holds; hence the check of applied.
        const stovrin::test::PermissionsEnforced enforced;
        QVERIFY(enforced.applied);
        result = stovrin::base::read_text_file(path);
    }
    if (rescue) {
        QVERIFY2(!rescue->finish(), "the load waited for a writer");
    }
    QVERIFY(!result.text.has_value());
    // The message must stay on one line, so a line break in the name is expected as a question
    // mark: "two\nlines.txt" is shown as "two?lines.txt".
    QString shown = QDir::toNativeSeparators(path);
    shown.replace(u'\n', u'?');
    QCOMPARE(result.error, QStringLiteral("Cannot load %1: %2").arg(shown, reason));
    QCOMPARE(result.reason, reason);
}

void TestTextFiles::read_text_file_bounds_the_size_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("reason");

    const QString too_large = QStringLiteral("larger than 64 MiB");
    // The limit is inclusive: 67,108,864 bytes load and one more is refused. An empty reason marks
    // the row that must succeed.
    QTest::newRow("exactly 64 MiB") << TEXT_FILE_CAP << QString();
    QTest::newRow("64 MiB and one byte") << TEXT_FILE_CAP + 1 << too_large;
    QTest::newRow("100 MiB") << qint64(100) * 1024 * 1024 << too_large;
}

// Sparse files of zero bytes, which are valid UTF-8 (NUL characters) and cost no disk space.
void TestTextFiles::read_text_file_bounds_the_size() {
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    // The rows follow the constant, but the expected message spells out 64 MiB. This ties the two
    // together, so changing the cap fails here until the message and the rows are changed as well.
    QCOMPARE(TEXT_FILE_CAP, qint64(64) * 1024 * 1024);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.txt"));
    write_sparse(path, size);

    const TextFileResult result = stovrin::base::read_text_file(path);
    if (reason.isEmpty()) {
        QVERIFY2(result.text.has_value(), qPrintable(result.error));
        // Each zero byte becomes one UTF-16 unit, so the text has as many units as the file has
        // bytes. The count that follows shows that none was dropped or replaced.
        QCOMPARE(result.text->size(), size);
        QCOMPARE(result.text->count(QChar(u'\0')), size);
        QVERIFY(result.error.isEmpty());
    } else {
        QVERIFY(!result.text.has_value());
        QCOMPARE(result.error, QStringLiteral("Cannot load %1: %2").arg(QDir::toNativeSeparators(path), reason));
        QCOMPARE(result.reason, reason);
    }
}

void TestTextFiles::read_text_file_out_of_memory_is_a_failure_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("headroom");

    constexpr qint64 MIB = 1024 * 1024;
    // The sizes stay within the 64 MiB cap, or the load would be refused for its size before it
    // ran short of memory. Here 64 MiB cannot fit into 16. In the next row 60 MiB of bytes leave
    // 16 of the 76, while the text needs 120.
    QTest::newRow("no room for the bytes") << 64 * MIB << 16 * MIB;
    // The text takes two bytes a character, so it fails where the bytes fit.
    QTest::newRow("room for the bytes, not for the text") << 60 * MIB << 76 * MIB;
}

// With the address space bounded a little above what the process maps already, a load that does not fit fails
// instead of ending the program (and the unsaved text in the window with it).
void TestTextFiles::read_text_file_out_of_memory_is_a_failure() {
#if defined(Q_OS_LINUX) && !defined(STOVRIN_SANITIZED)
    QFETCH(qint64, size);
    QFETCH(qint64, headroom);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("story.txt"));
    write_sparse(path, size);
    // Measured last, after the directory and the file are made, so that what they allocated counts
    // as mapped already and does not eat into the headroom.
    const qint64 mapped = mapped_bytes();
    QVERIFY(mapped > 0);

    TextFileResult result;
    {
        // Kept to the load alone, because building and comparing the messages allocates as well
        // and could fail under the bound.
        const AddressSpaceLimit limit(mapped + headroom);
        QVERIFY(limit.applied);
        result = stovrin::base::read_text_file(path);
    }
    QVERIFY(!result.text.has_value());
    QCOMPARE(result.error, QStringLiteral("Cannot load %1: not enough memory").arg(QDir::toNativeSeparators(path)));
#else
    QSKIP("needs an address space limit that the process's allocator honours (not under a sanitizer)");
#endif
}

void TestTextFiles::write_text_file_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("replaces_existing");

    QTest::newRow("one line") << QStringLiteral("The end.") << QByteArray("The end.") << false;
    // The empty line gives two line ends in a row. With CR LF as the line end, the expected bytes
    // are "one\r\ntwo\r\n\r\nthree".
    QTest::newRow("inner line breaks") << QStringLiteral("one\ntwo\n\nthree")
                                       << QByteArray("one" + LINE_END + "two" + LINE_END + LINE_END + "three") << false;
    QTest::newRow("multi-byte characters without byte-order mark")
        << QStringLiteral("\u00C9t\u00E9 \u2014 \U0001F600")
        << QByteArray("\xC3\x89t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80") << false;
    QTest::newRow("replaces a longer file") << QStringLiteral("short") << QByteArray("short") << true;
    QTest::newRow("empty text") << QString() << QByteArray() << true;
}

void TestTextFiles::write_text_file() {
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QFETCH(bool, replaces_existing);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refined.txt"));
    if (replaces_existing) {
        // 4096 bytes are longer than the texts that replace them, so a save that overwrote the
        // file without shortening it would leave a tail of "o" and fail the comparison.
        write_bytes(path, QByteArray(4096, 'o'));
    }

    const TextFileWriteResult result = stovrin::base::write_text_file(path, text);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.reason, QString());
    QCOMPARE(read_bytes(path), expected);
    // The target must be the only entry left in the directory: a temporary file left beside it by
    // the save would appear here.
    QCOMPARE(snapshot(dir.path()).keys(), QList<QString>{QStringLiteral("refined.txt")});
}

void TestTextFiles::write_text_file_failure_changes_nothing_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");

    // The targets refer to what the test builds below: story.txt is a regular file, drafts a
    // folder with a file in it, and locked a folder without write permission. No folder named
    // nowhere is made, and the save must not make one.
    QTest::newRow("below a regular file")
        << QStringLiteral("story.txt/refined.txt") << QStringLiteral("Not a directory");
    QTest::newRow("directory at the target")
        << QStringLiteral("drafts") << QStringLiteral("Filename refers to a directory");
    QTest::newRow("missing folder") << QStringLiteral("nowhere/refined.txt")
                                    << QStringLiteral("No such file or directory");
    QTest::newRow("read-only folder") << QStringLiteral("locked/refined.txt") << QStringLiteral("Permission denied");
    QTest::newRow("named with a line break, in a missing folder")
        << QStringLiteral("no\nwhere/refined.txt") << QStringLiteral("No such file or directory");
}

// The message names the file on one line; the reason is the system's text alone.
void TestTextFiles::write_text_file_failure_changes_nothing() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    write_bytes(dir.filePath(QStringLiteral("story.txt")), "Good text.\n");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("drafts")));
    write_bytes(dir.filePath(QStringLiteral("drafts/first.txt")), "First draft.\n");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    // Read and search without write: the folder can still be entered and listed, but no entry can
    // be created in it.
    QVERIFY(
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Taken after the whole setup and just before the save, so that any difference found
    // afterwards comes from the save.
    const QMap<QString, QByteArray> before = snapshot(dir.path());

    const QString path = dir.filePath(target);
    TextFileWriteResult result;
    {
        const stovrin::test::PermissionsEnforced enforced;
        QVERIFY(enforced.applied);
        result = stovrin::base::write_text_file(path, QStringLiteral("New text"));
    }
    QString shown = QDir::toNativeSeparators(path);
    shown.replace(u'\n', u'?');
    QCOMPARE(result.error, QStringLiteral("Cannot save %1: %2").arg(shown, reason));
    QCOMPARE(result.reason, reason);
    QCOMPARE(snapshot(dir.path()), before);
}

void TestTextFiles::write_text_file_failing_midway_keeps_previous_file_data() {
    QTest::addColumn<Midway>("midway");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file size limit") << Midway::FileSizeLimit << QStringLiteral("File too large");
    QTest::newRow("full disk") << Midway::FullDisk << QStringLiteral("No space left on device");
}

// A write that stops part-way must leave the file that was there before as it was, and say why: the system's
// reason for the write that failed, which QSaveFile alone loses when some of the bytes went in.
void TestTextFiles::write_text_file_failing_midway_keeps_previous_file() {
#ifdef Q_OS_UNIX
    QFETCH(Midway, midway);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString folder = dir.path();
    // Declared after dir and so destroyed before it, ahead of the removal of the directory that
    // holds the mount point.
    std::optional<stovrin::test::SmallTmpfs> disk;
    if (midway == Midway::FullDisk) {
        disk.emplace(dir.filePath(QStringLiteral("disk")), "64k");
        // Mounting can be refused where the process lacks the rights for it. That says nothing
        // about the save, so the row is skipped and not failed.
        if (!disk->mounted) {
            QSKIP(qPrintable(QStringLiteral("cannot mount a small file system here: ") + disk->error));
        }
        folder = disk->path;
    }
    const QString path = folder + QStringLiteral("/story.txt");
    // The earlier file is written before the size limit is set, and it is small enough to fit on
    // the 64k disk.
    write_bytes(path, "Good text.\n");
    const QMap<QString, QByteArray> before = snapshot(dir.path());

    TextFileWriteResult result;
    {
        std::optional<FileSizeLimit> limit;
        if (midway == Midway::FileSizeLimit) {
            limit.emplace(4096);
            QVERIFY(limit->applied);
        }
        // The text is 131,072 bytes in UTF-8, one for each letter, which is more than either the
        // 4096-byte limit or the 64k disk can take. Keep it larger than both, or the save would
        // succeed.
        result = stovrin::base::write_text_file(path, QString(128 * 1024, u'n'));
    }
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.error, QStringLiteral("Cannot save %1: %2").arg(QDir::toNativeSeparators(path), reason));
    QCOMPARE(snapshot(dir.path()), before);
#else
    QSKIP("needs a file size limit and a file system of its own");
#endif
}

// Starts a QCoreApplication without a GUI, so the tests also run where there is no display. The
// .moc file included next is needed because a class with Q_OBJECT is defined in a source file;
// without it the meta-object code would be undefined at link time.
QTEST_GUILESS_MAIN(TestTextFiles)
#include "test_text_files.moc"
