// Start-up cost of the settings: the bounded read of the five key ids from the credential store, and the whole
// load (file and store). Run it with a Secret Service (inside dbus-run-session with an unlocked gnome-keyring),
// without one (DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent), and against a bus that never answers, where
// each read costs the full bound.
#include "settings/keychain_store.h"
#include "settings/settings_record.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using stovrin::settings::KeychainStore;
using stovrin::settings::SettingsRecord;

namespace {

const QString SERVICE = u"stovrin-bench"_s;

void store_read(benchmark::State& state) {
    KeychainStore store(SERVICE);
    for (auto _ : state) {
        auto found = store.read_keys(SettingsRecord::STORED_KEY_IDS, SettingsRecord::STORE_READ_BOUND);
        benchmark::DoNotOptimize(found);
        state.counters["keys_found"] = double(found.size());
    }
}
BENCHMARK(store_read)->Unit(benchmark::kMillisecond)->UseRealTime();

void load_config(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u".stovrin_config.json"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    file.write(
        R"j({"base_urls": {"ollama": "http://127.0.0.1:11434"}, "provider": "OpenAI (GPT)", "model": "gpt-4o", )j"
        R"j("style": "Concise", "custom_prompt": "Keep it short.", "models": {"openai": "gpt-4o"}})j");
    file.close();
    KeychainStore store(SERVICE);
    for (auto _ : state) {
        SettingsRecord record(path, store);
        record.load_config();
        benchmark::DoNotOptimize(record.config);
    }
}
BENCHMARK(load_config)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two stored keys make the reads realistic; only inside a private session, never in a user's own keyring.
void seed_private_keyring() {
    if (qEnvironmentVariable("STOVRIN_IN_SESSION") != u"1"_s) {
        return;
    }
    KeychainStore store(SERVICE);
    store.write_key("anthropic", "sk-bench-a", {});
    store.write_key("openai", "sk-bench-o", {});
    store.wait_for_writes(std::chrono::seconds(10));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    seed_private_keyring();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
