#pragma once
// The grid link: a read-only Qt table model over a data source. It shows the rows of the data
// set the source is attached to, one column per listed field, refills itself when the data set
// opens or its rows change, and empties when it closes. The rows are read once per change (they
// are all in memory after the open), so painting and scrolling the view touch no data set.
#include "dac/common/DBAccess.h"

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <string>
#include <vector>

namespace rivalon {

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    struct TColumn {
        std::u16string FieldName;
        std::u16string Title; // the field's display name when empty
    };

    explicit TDBGridModel(QObject* parent = nullptr);
    ~TDBGridModel() override;

    // The columns shown; none given: every visible field of the data set, titled by its
    // display name.
    void SetColumns(std::vector<TColumn> columns);
    const std::vector<TColumn>& Columns() const { return FColumns; }

    TDataSource* DataSource() const { return FDataSource; }
    // The model follows the source until another is set or the source goes (the owner clears
    // it first, or destroys the model first).
    void SetDataSource(TDataSource* source);

    // The data set's current row (0-based), -1 when it has none.
    int CurrentRow() const { return FCurrentRow; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The data set moved to another row.
    void currentRowChanged(int row);

private:
    void DataEvent(TDataEvent event);
    void Reload();
    void UpdateCurrentRow();

    TDataSource* FDataSource = nullptr;
    int FLink = 0;
    std::vector<TColumn> FColumns;
    std::vector<QString> FTitles;    // shown columns
    std::vector<bool> FRightAligned; // numeric columns
    std::vector<std::vector<QString>> FRows;
    int FCurrentRow = -1;
    bool FReading = false;
};

} // namespace rivalon
