#include "app/model_rows.h"

#include <QFont>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <utility>

namespace stovrin {
namespace {

QString row_text(const providers::ModelInfo& model) {
    QString text = QString::fromStdString(model.id);
    if (!model.shutdown_date.empty()) {
        text += QStringLiteral("  (shuts down %1)").arg(QString::fromStdString(model.shutdown_date));
    }
    return text;
}

} // namespace

std::shared_ptr<const ModelRows::Made> ModelRows::make(const std::vector<providers::ModelInfo>& models,
                                                       const QFont& font) {
    auto made = std::make_shared<Made>();
    // The glyphs' advances, added up, rather than QFontMetrics: that shapes the text through HarfBuzz, whose
    // shared state the GUI thread uses at the same time without an order that this thread could rely on, and takes
    // several times as long. A row of a model id loses nothing to shaping; a character that the font lacks counts
    // as its missing-glyph box, about as wide as the fallback font's glyph.
    const QRawFont raw = QRawFont::fromFont(font);
    made->rows.reserve(models.size());
    for (const providers::ModelInfo& model : models) {
        // Embeddings, speech and image models are in an OpenAI list too; they cannot refine prose.
        if (!providers::chat_model(model)) {
            continue;
        }
        Row row{.text = row_text(model), .id = QString::fromStdString(model.id)};
        qreal width = 0;
        for (const QPointF& advance : raw.advancesForGlyphIndexes(raw.glyphIndexesForString(row.text))) {
            width += advance.x();
        }
        made->widest = std::max(made->widest, static_cast<int>(std::ceil(width)));
        made->rows.push_back(std::move(row));
    }
    return made;
}

ModelRows::ModelRows(QObject* parent) : QAbstractListModel(parent) {}

void ModelRows::show(std::shared_ptr<const Made> made) {
    beginResetModel();
    _made = std::move(made);
    endResetModel();
}

int ModelRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !_made ? 0 : static_cast<int>(_made->rows.size());
}

QVariant ModelRows::data(const QModelIndex& index, int role) const {
    if (!_made || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& row = _made->rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.text;
    case ID_ROLE:
        return row.id;
    default:
        return {};
    }
}

} // namespace stovrin
