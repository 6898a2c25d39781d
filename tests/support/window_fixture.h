#pragma once

#include "app/stovrin_app.h"
#include "support/memory_key_store.h"

#include <QFile>
#include <QLayout>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace stovrin::test {

// A window built on a settings file in a temporary folder and an in-memory key store, with the error box and
// the file dialogs answered by the test.
struct WindowFixture {
    QTemporaryDir dir;
    settings::MemoryKeyStore store;
    QWidget root;
    std::unique_ptr<StovrinApp> app;
    QStringList error_boxes;
    QString next_open_name;
    QString next_save_name;
    int dialogs_opened = 0;
    // Where each dialog started, in order, as "<folder>|<suggested name>".
    QStringList open_starts;
    QStringList save_starts;
    // Passed on to the window when set: the worker's client call, and the report of each outcome's post.
    std::function<providers::ChatReply(const refine::RefinementRequest&)> send;
    std::function<void(bool handed_over)> on_outcome_posted;
    // The questions asked before a large text is sent (title|text|send button), and the answer each gets.
    QStringList questions;
    bool send_answer = true;

    QString config_file() const { return dir.filePath(QStringLiteral(".stovrin_config.json")); }

    void write_config(const QByteArray& bytes) const {
        QFile file(config_file());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
        }
    }

    QByteArray read_config() const {
        QFile file(config_file());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    StovrinApp& build(std::optional<providers::ClientLimits> limits = std::nullopt) {
        AppEnvironment env;
        env.config_path = config_file();
        env.key_store = &store;
        env.client_limits = limits;
        env.send = send;
        env.on_outcome_posted = on_outcome_posted;
        env.ask_to_send = [this](QWidget*, const refine::SendingQuestion& question) {
            questions << question.title + u'|' + question.text + u'|' + question.send;
            return send_answer;
        };
        env.show_error_box = [this](QWidget*, const QString& title, const QString& message) {
            error_boxes << title + QStringLiteral("|") + message;
        };
        env.open_file_name = [this](QWidget*, const QString&, const DialogStart& start) {
            ++dialogs_opened;
            open_starts << start.folder + QStringLiteral("|") + start.name;
            return next_open_name;
        };
        env.save_file_name = [this](QWidget*, const QString&, const DialogStart& start) {
            ++dialogs_opened;
            save_starts << start.folder + QStringLiteral("|") + start.name;
            return next_save_name;
        };
        // A window built again (a restart) starts from a bare root as the program's does: Qt leaves a second
        // layout on a widget that has one without a parent, and the old widgets would sit under the new ones.
        app.reset();
        delete root.layout();
        const QObjectList children = root.children();
        qDeleteAll(children);
        app = std::make_unique<StovrinApp>(&root, std::move(env));
        return *app;
    }
};

} // namespace stovrin::test
