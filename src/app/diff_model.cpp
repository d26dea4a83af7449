#include "app/diff_model.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>

void DiffModel::setLines(std::vector<DiffLine> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

int DiffModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int DiffModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DiffModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DiffLine& line = lines_[static_cast<std::size_t>(index.row())];
    using Kind = DiffLine::Kind;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case MasterLine:
            return line.masterLine ? QVariant(static_cast<qulonglong>(line.masterLine))
                                   : QVariant();
        case ForeignLine:
            return line.foreignLine ? QVariant(static_cast<qulonglong>(line.foreignLine))
                                    : QVariant();
        case Mark:
            return line.kind == Kind::Removed   ? QStringLiteral("-")
                   : line.kind == Kind::Added   ? QStringLiteral("+")
                   : line.kind == Kind::Skipped ? QStringLiteral("...")
                                                : QString();
        default:
            // Bytes that are not UTF-8 show as replacement marks, never break the view.
            return QString::fromUtf8(line.text.data(), static_cast<qsizetype>(line.text.size()));
        }
    case Qt::BackgroundRole:
        if (line.kind == Kind::Removed)
            return QBrush(QColor(255, 220, 220));
        if (line.kind == Kind::Added)
            return QBrush(QColor(215, 245, 215));
        if (line.kind == Kind::Skipped)
            return QBrush(QColor(235, 235, 245));
        return {};
    case Qt::FontRole:
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    case Qt::TextAlignmentRole:
        if (index.column() == MasterLine || index.column() == ForeignLine)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant DiffModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case MasterLine:
        return QStringLiteral("Master");
    case ForeignLine:
        return QStringLiteral("Live copy");
    case Mark:
        return QString();
    default:
        return QStringLiteral("Line");
    }
}
