/*
 * A read-only Qt table model that copies a data set's rows into strings for display. SetDataSource
 * registers a callback on the data source: scroll events only move the current row, and every
 * other event rebuilds everything through Reload. Reload takes its columns from FColumns, or else
 * from the open data set's visible fields. It then walks the data set from first to last with
 * controls disabled and returns to the saved bookmark. The data, header and flag methods answer
 * only from these cached titles, alignments and rows, never from the data set.
 */
#include "game/DBGridModel.h"

#include "platform/qt/QtText.h"

namespace rivalon {

namespace {

bool IsNumeric(TFieldType t) {
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftExtended:
    case ftSingle:
        return true;
    default:
        return false;
    }
}

} // namespace

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent) {}

// Removing the link keeps the data source from calling the lambda, which captures this, after the
// model is gone.
TDBGridModel::~TDBGridModel() {
    if (FDataSource) FDataSource->RemoveDataLink(FLink);
}

void TDBGridModel::SetColumns(std::vector<TColumn> columns) {
    FColumns = std::move(columns);
    Reload();
}

void TDBGridModel::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    // The old link is dropped before FLink is reset, so a model is registered with at most one
    // source at a time.
    if (FDataSource) FDataSource->RemoveDataLink(FLink);
    FDataSource = source;
    FLink = 0;
    if (FDataSource) FLink = FDataSource->AddDataLink([this](TDataEvent e) { DataEvent(e); });
    Reload();
}

void TDBGridModel::DataEvent(TDataEvent event) {
    // Reload's own First/Next walk would otherwise send events back into this model and start a
    // reload inside the running one.
    if (FReading) return; // our own walk through the rows
    if (event == deDataSetScroll)
        UpdateCurrentRow();
    else
        Reload();
}

void TDBGridModel::UpdateCurrentRow() {
    TCustomDADataSet* ds = FDataSource ? FDataSource->DataSet() : nullptr;
    // RecNo counts from 1 and model rows from 0, so record 3 becomes row 2; -1 means the data set
    // has no current row.
    const int row = ds && ds->Active() && !ds->IsEmpty() ? ds->RecNo() - 1 : -1;
    if (row == FCurrentRow) return;
    FCurrentRow = row;
    emit currentRowChanged(row);
}

void TDBGridModel::Reload() {
    beginResetModel();
    FTitles.clear();
    FRightAligned.clear();
    FRows.clear();
    TCustomDADataSet* ds = FDataSource && FDataSource->Enabled() ? FDataSource->DataSet() : nullptr;

    // Columns: the listed ones, or the data set's visible fields while it is open.
    std::vector<std::u16string> names;
    if (!FColumns.empty()) {
        for (const auto& c : FColumns) {
            names.push_back(c.FieldName);
            // A listed column whose field is missing still gets a title, but it is left-aligned
            // and its cells are empty QStrings.
            TField* f = ds && ds->Active() ? ds->FindField(c.FieldName) : nullptr;
            // Title order: the column's own title, then the field's display name, then the bare
            // field name.
            FTitles.push_back(ToQString(!c.Title.empty() ? c.Title
                                        : f              ? f->DisplayName()
                                                         : c.FieldName));
            FRightAligned.push_back(f && IsNumeric(f->DataType()));
        }
    } else if (ds && ds->Active()) {
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const TField& f = ds->Fields(i);
            if (!f.Visible()) continue;
            names.push_back(f.FieldName());
            FTitles.push_back(ToQString(f.DisplayName()));
            FRightAligned.push_back(IsNumeric(f.DataType()));
        }
    }

    if (ds && ds->Active()) {
        std::vector<TField*> fields;
        for (const auto& n : names)
            fields.push_back(ds->FindField(n));
        FReading = true;
        ds->DisableControls();
        // The destructor also runs when a field read throws, so the bookmark, the controls and
        // FReading are restored on every exit.
        struct Restore {
            TDBGridModel* m;
            TCustomDADataSet* ds;
            TRecBookmark mark;
            ~Restore() {
                ds->GotoBookmark(mark);
                ds->EnableControls();
                m->FReading = false;
            }
        } restore{this, ds, ds->GetBookmark()};
        for (ds->First(); !ds->Eof(); ds->Next()) {
            std::vector<QString> row;
            row.reserve(fields.size());
            for (TField* f : fields)
                row.push_back(f ? ToQString(f->AsString()) : QString());
            FRows.push_back(std::move(row));
        }
    }
    endResetModel();
    // UpdateCurrentRow only yields -1 or a row of 0 or more, so -2 never matches and the signal
    // fires even when the row number is unchanged.
    FCurrentRow = -2; // forces the signal
    UpdateCurrentRow();
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FTitles.size());
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    // This bound check also covers indexes left over from before a reset that shrank FRows or
    // FTitles.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return FRows[size_t(index.row())][size_t(index.column())];
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(
            Qt::Alignment(FRightAligned[size_t(index.column())] ? Qt::AlignRight : Qt::AlignLeft) |
            Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Roles other than display, and vertical headers, keep the base class's defaults.
    if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount()) return {};
        return FTitles[size_t(section)];
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace rivalon
