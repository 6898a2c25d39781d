#pragma once

#include "providers/model_directory.h"

#include <QAbstractListModel>

#include <memory>
#include <vector>

class QFont;

namespace stovrin {

// The rows of the model entry's completion list. They are made in one go from a service's list, on any thread
// (a worker's, so that a long list costs the GUI thread nothing), and shown as they were made: the model hands out
// what it was given and does no work of its own.
class ModelRows final : public QAbstractListModel {
    Q_OBJECT

public:
    // The role of a row that holds the bare id: what the completer matches and puts in the entry. The display
    // role holds the row as it reads, which may say more.
    static constexpr int ID_ROLE = Qt::UserRole;

    struct Row {
        QString text; // as it reads: the id, and the day it shuts down where the service says so
        QString id;

        bool operator==(const Row&) const = default;
    };
    // Rows as made, with the width of the widest in the font that they were measured in.
    struct Made {
        std::vector<Row> rows;
        int widest = 0;
    };
    // The rows of the models that can refine prose, in the list's order, measured in `font`.
    static std::shared_ptr<const Made> make(const std::vector<providers::ModelInfo>& models, const QFont& font);

    explicit ModelRows(QObject* parent = nullptr);

    // Shows `made` in place of the rows shown (none when it is null), at once.
    void show(std::shared_ptr<const Made> made);
    // What is shown; null when nothing is.
    const Made* shown() const { return _made.get(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const Made> _made;
};

} // namespace stovrin
