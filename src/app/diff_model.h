#pragma once

#include "diff/text_diff.h"

#include <QAbstractTableModel>

// The lines of a diff for a table view: master line, live-copy line, mark and
// text, each row coloured by its kind. The view asks only for the rows it
// shows, so a long diff costs nothing up front.
class DiffModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { MasterLine, ForeignLine, Mark, Text, ColumnCount };

    explicit DiffModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setLines(std::vector<DiffLine> lines);
    const std::vector<DiffLine>& lines() const { return lines_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<DiffLine> lines_;
};
