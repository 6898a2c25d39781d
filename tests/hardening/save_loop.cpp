// Saves the settings file or an output file through the program's own save code, for the crash-safety tests:
// one save, a loop of saves until it is killed, or one save under a file size limit (a full disk as the writer
// sees it).
//
// Usage: stovrin_save_loop settings|output <path> <key> <size a> <size b> once <n>
//        stovrin_save_loop settings|output <path> <key> <size a> <size b> loop
//        stovrin_save_loop settings|output <path> <key> <size a> <size b> limited <bytes> <n>
//
// Each save has a number n, and its content is made from that number alone: the even saves have content a, the
// odd ones content b, which differ in model, base URL, style and long text, and in length (`size` sets the length
// of the long text in each); the number itself heads the long text, so that no two saves write the same file. `key`
// is the API key typed in the settings panel at every settings save. `once` and `limited` make save n; the loop
// makes saves 1, 2, 3 and so on over a file that holds save 0.
//
// Exit status 0 after a save that reported success (a settings save reports nothing), 3 after an output save that
// reported failure (its message on standard error; a loop ends there), 2 for a usage error. The loop prints "ready"
// once it is about to save and "saved <n>" as soon as save n has returned, each line written at once; it ends by
// itself after a while or when its parent goes away, so that a test that dies cannot leave it running.
#include "base/text_files.h"
#include "settings/settings_record.h"
#include "support/memory_key_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 LOOP_LIMIT_MS = 60000;
// The save's number heads the long text as "Save " and this many digits, so that it can be written over the
// number of an earlier save.
constexpr std::size_t NUMBER_AT = 5;
constexpr std::size_t NUMBER_WIDTH = 10;

std::string number_digits(long number) {
    std::string digits = std::to_string(number);
    digits.insert(0, NUMBER_WIDTH - std::min(NUMBER_WIDTH, digits.size()), '0');
    return digits;
}

// A long text of about `size` characters headed by a save's number (that of save 0, for each save to write its own
// over): lines of words with one non-ASCII letter each, so that both files hold multi-byte UTF-8 and the settings
// file escaped line breaks.
std::string long_text(char variant, long size) {
    std::string text = "Save " + number_digits(0) + '\n';
    text.reserve(static_cast<std::size_t>(size) + 64);
    for (long line = 0; static_cast<long>(text.size()) < size; ++line) {
        text += "Line " + std::to_string(line) + " of " + variant + ": caf\u00e9 ";
        text.append(40, variant);
        text += '\n';
    }
    return text;
}

stovrin::settings::SettingsRecord::WindowValues settings_values(char variant, long size, const std::string& key) {
    stovrin::settings::SettingsRecord::WindowValues v;
    v.provider = "OpenAI (GPT)";
    v.model = std::string("model-") + variant;
    v.api_key = key;
    v.base_url = std::string("http://127.0.0.1:9/") + variant;
    v.style = variant == 'a' ? "Custom" : "Romance";
    v.custom_prompt = long_text(variant, size);
    return v;
}

struct Saver {
    bool settings = false;
    QString path;
    stovrin::settings::MemoryKeyStore store;
    std::unique_ptr<stovrin::settings::SettingsRecord> record;
    // Made before the first save, with only the number to write into them at each save, so that a loop spends its
    // time saving.
    stovrin::settings::SettingsRecord::WindowValues values[2];
    QString texts[2];

    Saver(bool settings_file, QString target, const std::string& key, long size_a, long size_b)
        : settings(settings_file), path(std::move(target)) {
        const long sizes[2] = {size_a, size_b};
        for (int i = 0; i < 2; ++i) {
            const char variant = static_cast<char>('a' + i);
            if (settings) {
                values[i] = settings_values(variant, sizes[i], key);
            } else {
                texts[i] = QString::fromStdString(long_text(variant, sizes[i]));
            }
        }
    }

    // Makes save `number`; true when it reported success.
    bool save(long number) {
        const std::size_t i = static_cast<std::size_t>(number % 2);
        const std::string digits = number_digits(number);
        if (settings) {
            if (!record) {
                record = std::make_unique<stovrin::settings::SettingsRecord>(path, store);
                record->load_config();
            }
            values[i].custom_prompt.replace(NUMBER_AT, NUMBER_WIDTH, digits);
            record->save_config(values[i]);
            return true;
        }
        texts[i].replace(static_cast<qsizetype>(NUMBER_AT), static_cast<qsizetype>(NUMBER_WIDTH),
                         QString::fromLatin1(digits));
        const stovrin::base::TextFileWriteResult result = stovrin::base::write_text_file(path, texts[i]);
        if (!result.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            return false;
        }
        return true;
    }
};

int usage() {
    std::fprintf(stderr, "usage: stovrin_save_loop settings|output <path> <key> <size a> <size b> once <n> | loop | "
                         "limited <bytes> <n>\n");
    return 2;
}

bool number_arg(const char* arg, long& number) {
    char* end = nullptr;
    errno = 0;
    number = std::strtol(arg, &end, 10);
    return errno == 0 && end != arg && *end == '\0' && number >= 0 && number_digits(number).size() == NUMBER_WIDTH;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc < 7) {
        return usage();
    }
    const std::string kind = argv[1];
    if (kind != "settings" && kind != "output") {
        return usage();
    }
    Saver saver(kind == "settings", QString::fromLocal8Bit(argv[2]), argv[3], std::atol(argv[4]), std::atol(argv[5]));
    const std::string command = argv[6];
    long number = 0;

    if (command == "once" && argc == 8 && number_arg(argv[7], number)) {
        return saver.save(number) ? 0 : 3;
    }
    if (command == "limited" && argc == 9 && number_arg(argv[8], number)) {
        // Past the limit a write fails with EFBIG, as on a full disk, instead of raising SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(std::atol(argv[7]));
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::perror("setrlimit");
            return 2;
        }
        return saver.save(number) ? 0 : 3;
    }
    if (command == "loop" && argc == 7) {
        const pid_t parent = getppid();
        if (saver.settings) {
            saver.record = std::make_unique<stovrin::settings::SettingsRecord>(saver.path, saver.store);
            saver.record->load_config();
        }
        std::printf("ready\n");
        std::fflush(stdout);
        QElapsedTimer running;
        running.start();
        for (number = 1; running.elapsed() < LOOP_LIMIT_MS && getppid() == parent; ++number) {
            if (!saver.save(number)) {
                return 3;
            }
            std::printf("saved %ld\n", number);
            std::fflush(stdout);
        }
        return 0;
    }
    return usage();
}
