#pragma once
// TDataSet: records with a cursor, fields, parameters, a client-side filter and editing, in the
// shape of the platform's dataset class. Derived classes supply the records through fetchData()
// (a remote client dataset asks its provider, a query its database) and may write posted changes
// back through applyPost() / applyDelete().
//
// Cursor rules, as on the platform: First sets Bof; Next on the last record sets Eof and stays on
// it; Last sets Eof; an empty dataset is at Bof and Eof at once. Moving (First, Next, Locate, ...)
// or changing the filter first posts a record being edited when a field was changed, and cancels
// it otherwise. Edit on an empty dataset inserts. RecNo counts from 1 among the visible records and
// is 0 with no current record or while inserting.
//
// Errors are EDatabaseError with the dataset's name in front when it has one:
//   "No se puede realizar esta operación en un conjunto de datos cerrado"
//   "No se puede realizar esta operación en un conjunto de datos abierto"
//   "No se puede realizar esta operación en un conjunto de datos vacío"
//   "El conjunto de datos no está en modo de edición o inserción"
//   "El campo 'X' debe tener un valor"                        (X: the display label)
//   "Campo 'X' no encontrado"
//   "Falta el proveedor de datos o el paquete de datos"       (fetchData not supplied)

#include "platform/db/datapacket.h"
#include "platform/db/field.h"
#include "platform/db/fielddefs.h"
#include "platform/db/fields.h"
#include "platform/db/params.h"

#include <QFlags>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

namespace db {

namespace detail {
class FilterExpression;
}

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

// What a data-aware view hears from its dataset.
enum TDataEvent {
    deDataSetChange,   // the visible records changed: open, close, refresh, filter, post, delete
    deLayoutChange,    // fields or their titles changed
    deRecordChange,    // a field of the record being edited or inserted changed
    deDataSetScroll,   // the cursor moved
    deUpdateState,     // the state changed (edit, insert, back to browse)
    deDataSetDestroyed // the dataset is going away
};
using TDataEventHandler = std::function<void(TDataEvent)>;

class TDataSet {
public:
    using NotifyEvent = std::function<void(TDataSet &)>;

    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

    // Component name; heads the dataset's error messages.
    const QString &Name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    // --- opening
    void Open();
    void Close();
    bool Active() const { return m_state != dsInactive; }
    void setActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return m_state; }
    // Fetches the records again; the cursor keeps its position as far as the records allow.
    void Refresh();

    // --- cursor
    bool IsEmpty() const;    // no visible record (and not inserting); true when closed
    int RecordCount() const; // visible records; raises when closed
    int RecNo() const;
    void setRecNo(int recNo);
    void First();
    void Next();
    void Prior();
    void Last();
    int MoveBy(int distance);
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    // Moves to the first visible record whose key fields (names separated by ';') hold
    // `keyValues`: the value itself for one field, a variant array for several. A null key finds a
    // null value. loCaseInsensitive and loPartialKey (the value starts with the key) act on text
    // fields. Returns false and stays put when nothing matches.
    bool Locate(const QString &keyFields, const rtl::Variant &keyValues, TLocateOptions options = {});

    // --- fields
    TFields &Fields() { return m_fields; }
    const TFields &Fields() const { return m_fields; }
    int FieldCount() const { return m_fields.Count(); }
    TField *FieldByName(const QString &name) const { return m_fields.FieldByName(name); }
    TField *FindField(const QString &name) const { return m_fields.FindField(name); }
    // The structure of the data: set from the records each Open receives; for an in-memory dataset,
    // what CreateDataSet builds.
    TFieldDefs &FieldDefs() { return m_fieldDefs; }
    const TFieldDefs &FieldDefs() const { return m_fieldDefs; }
    // Adds a persistent field (dataset closed): it keeps its type, size, required flag and display
    // label across opens and is bound by name to the column of the data, whose values are
    // converted to its type; a column it does not find fails the open with "Campo 'X' no
    // encontrado". Without persistent fields, every open makes one field per column.
    TField *AddField(const FieldDef &def);
    void ClearFields(); // drops persistent fields (dataset closed)

    // --- filter
    const QString &Filter() const { return m_filterText; }
    void setFilter(const QString &filter);
    bool Filtered() const { return m_filtered; }
    void setFiltered(bool filtered);

    // --- editing
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Posts a record being edited that has changes, cancels one without (as navigation does).
    void CheckBrowseMode();
    bool Modified() const { return m_modified; }

    // --- parameters of the command behind the records
    TParams &Params() { return m_params; }
    const TParams &Params() const { return m_params; }

    // --- events
    NotifyEvent BeforeOpen, AfterOpen, AfterClose, AfterScroll, BeforePost, AfterPost;

    // --- for grids and other data-aware views: rows are the visible records, plus the record
    // being inserted at its place; the row being edited shows its edited values.
    int viewRowCount() const;
    int viewCurrentRow() const; // -1 without a current record
    rtl::Variant viewValue(int row, int fieldIndex) const;
    int addDataEventHandler(TDataEventHandler handler);
    void removeDataEventHandler(int id);

protected:
    // The records to open on (Open) or to refresh with (Refresh).
    virtual PacketData fetchData();
    // The same records kept compactly, which is what the dataset holds: by default fetchData()'s.
    // A dataset whose records arrive in pieces overrides this one, so that they never exist as
    // variants all at once.
    virtual StoredPacket fetchRecords();
    // Called by Post before a record is stored, in dsEdit (oldValues: the record before the edit) or
    // dsInsert (oldValues empty), values in field order. Throwing refuses the post: the dataset
    // stays in its editing state. `newValues` may be changed (a generated key, for instance).
    virtual void applyPost(TDataSetState state, const QVector<rtl::Variant> &oldValues, QVector<rtl::Variant> &newValues);
    // Called by Delete before the record is removed; throwing keeps it.
    virtual void applyDelete(const QVector<rtl::Variant> &values);
    // Called by Close after the records are dropped.
    virtual void internalClose();

    // Every record, unfiltered, with the fields' definitions: what an in-memory dataset saves.
    PacketData snapshot() const;
    // Drops every record without applyDelete (an in-memory dataset's EmptyDataSet).
    void clearRecords();
    [[noreturn]] void error(const QString &message) const;
    void checkActive() const;
    // What Insert and Append do first: a pending edit posted (or cancelled when nothing changed),
    // then an empty record, all nulls.
    void prepareInsert();
    void checkInactive() const;

private:
    friend class TField;
    struct Binding; // how the columns of received data map onto the fields

    Binding bind(const QVector<FieldDef> &columns) const;
    void adopt(StoredPacket &&data, const Binding &binding);
    void rebuildView(); // visible records after a filter or data change
    // An open dataset's filter changed: its records shown through `filter` (null: all of them),
    // the controls told, the first one current.
    void showThrough(std::unique_ptr<detail::FilterExpression> filter);
    bool visible(const QVector<rtl::Variant> &record) const;
    int recordIndex(int row) const { return m_useView ? m_view[row] : row; }
    int visibleCount() const { return m_useView ? int(m_view.size()) : int(m_records.size()); }
    void setState(TDataSetState state);
    void notify(TDataEvent event);
    void scrolled();
    void moveTo(int row);
    bool keyMatches(int record, const QVector<int> &fields, const QVector<rtl::Variant> &keys, TLocateOptions options) const;
    std::unique_ptr<detail::FilterExpression> compileFilter(const QString &text) const;

    // Field access (TField)
    rtl::Variant fieldValue(int index) const;
    void setFieldValue(int index, const rtl::Variant &value);

    QString m_name;
    TDataSetState m_state = dsInactive;
    TFields m_fields;
    bool m_persistentFields = false;
    TFieldDefs m_fieldDefs;
    TParams m_params;

    RecordStore m_records;
    QVector<int> m_view; // record indices of the visible records, when a filter is applied
    bool m_useView = false;
    int m_row = -1; // current visible row; -1 when there is none
    bool m_bof = true;
    bool m_eof = true;

    QVector<rtl::Variant> m_buffer;    // the record being edited or inserted
    QVector<rtl::Variant> m_oldValues; // dsEdit: the record before the edit
    int m_insertRow = -1;              // dsInsert: the visible row it will take
    bool m_modified = false;

    QString m_filterText;
    bool m_filtered = false;
    std::unique_ptr<detail::FilterExpression> m_filter;

    std::vector<std::pair<int, TDataEventHandler>> m_handlers;
    int m_nextHandlerId = 1;
};

} // namespace db
