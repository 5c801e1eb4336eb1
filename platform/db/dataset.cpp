#include "platform/db/dataset.h"

#include "platform/db/dberror.h"
#include "platform/db/fieldvalue_p.h"
#include "platform/db/filter_p.h"

#include <QStringList>
#include <algorithm>

namespace db {

namespace {

bool sameStructure(const FieldDef &a, const FieldDef &b)
{
    return a.name == b.name && a.type == b.type && a.size == b.size && a.required == b.required
           && a.precision == b.precision;
}

// A persistent field converts the column's values unless they already have its type and fit it.
bool needsConversion(const FieldDef &column, const FieldDef &field)
{
    if (column.type != field.type)
        return true;
    const bool cut = detail::isTextType(field.type) && field.type != TFieldType::ftMemo
                     && field.type != TFieldType::ftWideMemo && field.size > 0;
    return cut && (column.size == 0 || column.size > field.size);
}

} // namespace

TDataSet::TDataSet() : m_fields(this), m_params(this) {}

TDataSet::~TDataSet()
{
    // Sent from the destructor body, while m_handlers and the other members still exist.
    notify(deDataSetDestroyed);
}

void TDataSet::error(const QString &message) const
{
    // Must not return: fetchData ends with this call and has no value to give back, and the check
    // methods rely on it to stop their caller.
    DatabaseError(message, m_name);
}

void TDataSet::checkActive() const
{
    if (!Active())
        error(QString::fromUtf8("No se puede realizar esta operación en un conjunto de datos cerrado"));
}

void TDataSet::checkInactive() const
{
    if (Active())
        error(QString::fromUtf8("No se puede realizar esta operación en un conjunto de datos abierto"));
}

// The base class has no source of data, so opening it raises an error unless a derived class
// overrides this.
PacketData TDataSet::fetchData()
{
    error(QString::fromUtf8("Falta el proveedor de datos o el paquete de datos"));
}

StoredPacket TDataSet::fetchRecords()
{
    PacketData data = fetchData();
    StoredPacket stored;
    stored.records = RecordStore(int(data.fields.size()));
    stored.fields = std::move(data.fields);
    for (QVector<rtl::Variant> &row : data.rows) {
        stored.records.append(row);
        row = QVector<rtl::Variant>(); // each row let go once stored
    }
    return stored;
}

void TDataSet::applyPost(TDataSetState, const QVector<rtl::Variant> &, QVector<rtl::Variant> &) {}

void TDataSet::applyDelete(const QVector<rtl::Variant> &) {}

void TDataSet::internalClose() {}

// ---------------------------------------------------------------------------------------------
// Opening

struct TDataSet::Binding {
    QVector<FieldDef> defs; // the fields the dataset has once the data is taken
    QVector<int> columns;   // column of the data behind each field
    QVector<bool> convert;  // the field converts its column's values
    bool identity = true;   // fields are the columns, in order, unconverted
};

TDataSet::Binding TDataSet::bind(const QVector<FieldDef> &columns) const
{
    Binding b;
    if (!m_persistentFields) {
        b.defs = columns;
        return b;
    }
    b.identity = columns.size() == m_fields.Count();
    for (int i = 0; i < m_fields.Count(); ++i) {
        const FieldDef &def = m_fields.m_fields[i]->Def();
        const int column = indexOfField(columns, def.name);
        if (column < 0)
            error(QString::fromUtf8("Campo '%1' no encontrado").arg(def.name));
        const bool convert = needsConversion(columns[column], def);
        b.defs.append(def);
        b.columns.append(column);
        b.convert.append(convert);
        b.identity = b.identity && column == i && !convert;
    }
    return b;
}

void TDataSet::adopt(StoredPacket &&data, const Binding &binding)
{
    // Everything that can fail (conversions, the filter) happens before the dataset changes.
    const int fieldCount = int(binding.defs.size());
    std::unique_ptr<detail::FilterExpression> filter;
    if (m_filtered)
        filter = std::make_unique<detail::FilterExpression>(
            detail::FilterExpression::parse(m_filterText, binding.defs, m_name));
    if (filter && filter->isEmpty())
        filter.reset();

    RecordStore records;
    if (binding.identity) {
        records = std::move(data.records);
    } else {
        records = RecordStore(fieldCount);
        QVector<rtl::Variant> record(fieldCount);
        for (int r = 0; r < data.records.size(); ++r) {
            for (int i = 0; i < fieldCount; ++i) {
                const rtl::Variant value = data.records.value(r, binding.columns[i]);
                record[i] = binding.convert[i] ? detail::toFieldValue(binding.defs[i], value) : value;
            }
            records.append(record);
        }
    }

    m_fieldDefs = TFieldDefs(data.fields);
    if (!m_persistentFields) {
        bool reuse = m_fields.Count() == fieldCount;
        for (int i = 0; reuse && i < fieldCount; ++i)
            reuse = sameStructure(m_fields.m_fields[i]->m_def, binding.defs[i]);
        if (reuse) {
            for (int i = 0; i < fieldCount; ++i)
                if (!binding.defs[i].displayLabel.isEmpty())
                    m_fields.m_fields[i]->m_def.displayLabel = binding.defs[i].displayLabel;
        } else {
            m_fields.m_fields.clear();
            for (int i = 0; i < fieldCount; ++i)
                m_fields.m_fields.push_back(std::make_unique<TField>(this, binding.defs[i], i));
        }
    }
    m_records = std::move(records);
    m_filter = std::move(filter);
    rebuildView();
}

void TDataSet::Open()
{
    if (Active())
        return;
    if (BeforeOpen)
        BeforeOpen(*this);
    StoredPacket data = fetchRecords();
    const Binding binding = bind(data.fields);
    adopt(std::move(data), binding);
    m_state = dsBrowse;
    const int n = visibleCount();
    m_row = n > 0 ? 0 : -1;
    m_bof = true;
    m_eof = n == 0;
    notify(deLayoutChange);
    notify(deDataSetChange);
    if (AfterOpen)
        AfterOpen(*this);
    if (!IsEmpty() && AfterScroll)
        AfterScroll(*this);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    // A pending edit is dropped here, not posted. The TField objects, the filter text and the
    // filtered flag survive, so the next Open parses the filter again.
    m_buffer.clear();
    m_oldValues.clear();
    m_modified = false;
    m_records.clear();
    m_view.clear();
    m_useView = false;
    m_filter.reset();
    m_row = -1;
    m_bof = m_eof = true;
    m_state = dsInactive;
    internalClose();
    notify(deDataSetChange);
    if (AfterClose)
        AfterClose(*this);
}

void TDataSet::Refresh()
{
    checkActive();
    CheckBrowseMode();
    const int keep = m_row;
    StoredPacket data = fetchRecords();
    const Binding binding = bind(data.fields);
    adopt(std::move(data), binding);
    const int n = visibleCount();
    m_row = n > 0 ? std::clamp(keep, 0, n - 1) : -1;
    m_bof = m_eof = n == 0;
    notify(deLayoutChange);
    notify(deDataSetChange);
}

PacketData TDataSet::snapshot() const
{
    PacketData data;
    for (const auto &field : m_fields.m_fields)
        data.fields.append(field->m_def);
    data.rows.reserve(m_records.size());
    for (int r = 0; r < m_records.size(); ++r)
        data.rows.append(m_records.record(r));
    return data;
}

// Empties the dataset without closing it and without calling applyDelete. The compiled filter
// stays, so it still applies to records posted afterwards.
void TDataSet::clearRecords()
{
    checkActive();
    m_buffer.clear();
    m_oldValues.clear();
    m_modified = false;
    m_state = dsBrowse;
    m_records.clear();
    m_view.clear();
    m_row = -1;
    m_bof = m_eof = true;
    notify(deDataSetChange);
}

// ---------------------------------------------------------------------------------------------
// Fields

TField *TDataSet::AddField(const FieldDef &def)
{
    checkInactive();
    // The first persistent field discards the fields built from earlier data, so pointers to those
    // become invalid. From then on bind matches the data to this list.
    if (!m_persistentFields) {
        m_fields.m_fields.clear();
        m_persistentFields = true;
    }
    if (m_fields.IndexOf(def.name) >= 0)
        error(QString::fromUtf8("Nombre de campo duplicado '%1'").arg(def.name));
    m_fields.m_fields.push_back(std::make_unique<TField>(this, def, m_fields.Count()));
    notify(deLayoutChange);
    // The dataset owns the field; the pointer is good until ClearFields or the dataset's
    // destruction.
    return m_fields.m_fields.back().get();
}

void TDataSet::ClearFields()
{
    checkInactive();
    m_fields.m_fields.clear();
    m_persistentFields = false;
    notify(deLayoutChange);
}

rtl::Variant TDataSet::fieldValue(int index) const
{
    if (m_state == dsEdit || m_state == dsInsert)
        return m_buffer[index];
    if (m_state == dsInactive || m_row < 0)
        return rtl::Variant::Null();
    return m_records.value(recordIndex(m_row), index);
}

void TDataSet::setFieldValue(int index, const rtl::Variant &value)
{
    if (m_state != dsEdit && m_state != dsInsert)
        error(QString::fromUtf8("El conjunto de datos no está en modo de edición o inserción"));
    m_buffer[index] = value;
    // This flag makes CheckBrowseMode post the edit; without it the edit would be cancelled on the
    // next cursor move.
    m_modified = true;
    notify(deRecordChange);
}

// ---------------------------------------------------------------------------------------------
// Filter

std::unique_ptr<detail::FilterExpression> TDataSet::compileFilter(const QString &text) const
{
    QVector<FieldDef> defs;
    for (const auto &field : m_fields.m_fields)
        defs.append(field->m_def);
    auto filter = std::make_unique<detail::FilterExpression>(detail::FilterExpression::parse(text, defs, m_name));
    // A filter with no condition becomes a null pointer, which rebuildView and visible both take
    // as "show everything".
    if (filter->isEmpty())
        filter.reset();
    return filter;
}

void TDataSet::rebuildView()
{
    m_view.clear();
    m_useView = m_filter != nullptr;
    if (!m_useView)
        return;
    for (int i = 0; i < m_records.size(); ++i)
        if (m_filter->matches(m_records, i))
            m_view.append(i);
}

void TDataSet::showThrough(std::unique_ptr<detail::FilterExpression> filter)
{
    m_filter = std::move(filter);
    rebuildView();
    notify(deDataSetChange);
    First();
}

bool TDataSet::visible(const QVector<rtl::Variant> &record) const
{
    return !m_filter || m_filter->matches(record);
}

void TDataSet::setFilter(const QString &filter)
{
    if (Active() && m_filtered) {
        CheckBrowseMode();
        std::unique_ptr<detail::FilterExpression> compiled = compileFilter(filter); // raises before the text is taken
        m_filterText = filter;
        showThrough(std::move(compiled));
    } else {
        m_filterText = filter;
    }
}

void TDataSet::setFiltered(bool filtered)
{
    if (filtered == m_filtered)
        return;
    if (Active()) {
        CheckBrowseMode();
        std::unique_ptr<detail::FilterExpression> compiled = filtered ? compileFilter(m_filterText) : nullptr;
        m_filtered = filtered;
        showThrough(std::move(compiled));
    } else {
        m_filtered = filtered;
    }
}

// ---------------------------------------------------------------------------------------------
// Cursor

bool TDataSet::IsEmpty() const
{
    // A dataset with no records but with an insertion under way does not count as empty.
    return !Active() || (visibleCount() == 0 && m_state != dsInsert);
}

int TDataSet::RecordCount() const
{
    checkActive();
    return visibleCount();
}

// Counts from 1 among the shown rows; 0 means closed, inserting or no current row.
int TDataSet::RecNo() const
{
    if (!Active() || m_state == dsInsert || m_row < 0)
        return 0;
    return m_row + 1;
}

void TDataSet::setRecNo(int recNo)
{
    checkActive();
    CheckBrowseMode();
    const int n = visibleCount();
    if (n == 0)
        return;
    // Out-of-range numbers go to the nearest end: with 10 rows, 0 selects the first and 99 the
    // last.
    moveTo(std::clamp(recNo, 1, n) - 1);
}

void TDataSet::scrolled()
{
    notify(deDataSetScroll);
    if (AfterScroll)
        AfterScroll(*this);
}

void TDataSet::moveTo(int row)
{
    m_row = row;
    m_bof = m_eof = false;
    scrolled();
}

void TDataSet::First()
{
    checkActive();
    CheckBrowseMode();
    const int n = visibleCount();
    m_row = n > 0 ? 0 : -1;
    m_bof = true;
    m_eof = n == 0;
    scrolled();
}

void TDataSet::Last()
{
    checkActive();
    CheckBrowseMode();
    const int n = visibleCount();
    // With no rows this gives -1, the mark for no current row.
    m_row = n - 1;
    m_eof = true;
    m_bof = n == 0;
    scrolled();
}

int TDataSet::MoveBy(int distance)
{
    checkActive();
    CheckBrowseMode();
    // Tested after CheckBrowseMode, because Post and Cancel set both flags again.
    if (distance == 0 || (distance > 0 && m_eof) || (distance < 0 && m_bof))
        return 0;
    const int n = visibleCount();
    m_bof = m_eof = false;
    int moved = 0;
    if (distance > 0) {
        moved = std::min(distance, n - 1 - m_row);
        m_row += moved;
        // The end flag means a move tried to pass the last row, not that the cursor is on it. From
        // row 8 of 10, Next reaches row 9 with m_eof still false; a second Next moves 0 and sets
        // it, which ends a loop on that flag.
        m_eof = moved < distance;
    } else {
        // The same backwards: from row 2, a distance of -5 moves -2, and -2 > -5 sets m_bof.
        moved = -std::min(-distance, m_row);
        m_row += moved;
        m_bof = moved > distance;
    }
    scrolled();
    return moved;
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

bool TDataSet::keyMatches(int record, const QVector<int> &fields, const QVector<rtl::Variant> &keys,
                          TLocateOptions options) const
{
    const Qt::CaseSensitivity cs = options.testFlag(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int i = 0; i < fields.size(); ++i) {
        const rtl::Variant value = m_records.value(record, fields[i]);
        const rtl::Variant &key = keys[i];
        const bool valueNull = value.isNull() || value.isEmpty();
        if (key.isNull() || valueNull) {
            if (!(key.isNull() && valueNull))
                return false;
            continue;
        }
        const TFieldType type = m_fields.m_fields[fields[i]]->DataType();
        if (detail::isTextType(type) || detail::isBlobType(type)) {
            const QString text = value.toString();
            const QString wanted = key.toString();
            const bool ok = options.testFlag(loPartialKey) ? text.startsWith(wanted, cs) : text.compare(wanted, cs) == 0;
            if (!ok)
                return false;
        } else if (!(value == key)) {
            return false;
        }
    }
    return true;
}

bool TDataSet::Locate(const QString &keyFields, const rtl::Variant &keyValues, TLocateOptions options)
{
    checkActive();
    CheckBrowseMode();
    QVector<int> fields;
    for (const QString &name : keyFields.split(u';'))
        fields.append(FieldByName(name.trimmed())->Index());

    QVector<rtl::Variant> keys;
    if (fields.size() == 1 && !keyValues.isArray()) {
        keys.append(keyValues);
    } else {
        const int count = keyValues.isArray() ? keyValues.arrayCount() : 1;
        if (!keyValues.isArray() || count != fields.size())
            error(QString::fromUtf8("Locate: hay %1 campos clave y %2 valores").arg(fields.size()).arg(count));
        keys = keyValues.arrayItems();
    }
    // Keys take the field's type once, so that 5 finds 5.0 and '0057' finds 57 in a number field.
    for (int i = 0; i < keys.size(); ++i) {
        const TField *field = m_fields.m_fields[fields[i]].get();
        if (keys[i].isEmpty() || keys[i].isNull())
            keys[i] = rtl::Variant::Null();
        else if (!detail::isTextType(field->DataType()) && !detail::isBlobType(field->DataType()))
            keys[i] = detail::toFieldValue(field->Def(), keys[i]);
    }

    const int n = visibleCount();
    for (int row = 0; row < n; ++row)
        if (keyMatches(recordIndex(row), fields, keys, options)) {
            moveTo(row);
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Editing

void TDataSet::setState(TDataSetState state)
{
    m_state = state;
    notify(deUpdateState);
}

void TDataSet::CheckBrowseMode()
{
    checkActive();
    if (m_state == dsEdit || m_state == dsInsert) {
        // An untouched edit is cancelled, so merely entering edit mode never runs applyPost. If
        // Post raises, the edit stays open and the caller's move does not happen.
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::Edit()
{
    checkActive();
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    if (visibleCount() == 0) {
        Insert();
        return;
    }
    m_oldValues = m_records.record(recordIndex(m_row));
    m_buffer = m_oldValues;
    m_modified = false;
    setState(dsEdit);
}

void TDataSet::prepareInsert()
{
    checkActive();
    CheckBrowseMode();
    m_buffer = QVector<rtl::Variant>(m_fields.Count(), rtl::Variant::Null());
    m_oldValues.clear();
    m_modified = false;
}

void TDataSet::Insert()
{
    prepareInsert();
    m_insertRow = std::max(m_row, 0);
    m_bof = m_eof = false;
    setState(dsInsert);
    scrolled();
}

void TDataSet::Append()
{
    prepareInsert();
    m_insertRow = visibleCount();
    m_bof = false;
    m_eof = true;
    setState(dsInsert);
    scrolled();
}

void TDataSet::Post()
{
    if (m_state != dsEdit && m_state != dsInsert)
        error(QString::fromUtf8("El conjunto de datos no está en modo de edición o inserción"));
    if (BeforePost)
        BeforePost(*this);
    for (const auto &field : m_fields.m_fields) {
        const rtl::Variant &value = m_buffer[field->Index()];
        if (field->Required() && (value.isNull() || value.isEmpty()))
            error(QString::fromUtf8("El campo '%1' debe tener un valor").arg(field->DisplayLabel()));
    }
    QVector<rtl::Variant> values = m_buffer;
    applyPost(m_state, m_oldValues, values);

    if (m_state == dsEdit) {
        m_records.replace(recordIndex(m_row), values);
        if (m_useView && !visible(m_records.record(recordIndex(m_row))))
            m_view.remove(m_row);
    } else {
        const int at = m_insertRow < visibleCount() ? recordIndex(m_insertRow) : int(m_records.size());
        const bool shown = visible(values);
        m_records.insert(at, values);
        if (m_useView) {
            for (int &index : m_view)
                if (index >= at)
                    ++index;
            if (shown)
                m_view.insert(m_insertRow, at);
        }
        if (shown)
            m_row = m_insertRow;
    }
    m_buffer.clear();
    m_oldValues.clear();
    m_modified = false;
    const int n = visibleCount();
    if (n == 0) {
        m_row = -1;
        m_bof = m_eof = true;
    } else {
        m_row = std::clamp(m_row, 0, n - 1);
        m_bof = m_eof = false;
    }
    setState(dsBrowse);
    notify(deDataSetChange);
    if (AfterPost)
        AfterPost(*this);
}

void TDataSet::Cancel()
{
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    m_buffer.clear();
    m_oldValues.clear();
    m_modified = false;
    const int n = visibleCount();
    m_bof = m_eof = n == 0;
    setState(dsBrowse);
    notify(deDataSetChange);
}

void TDataSet::Delete()
{
    checkActive();
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (visibleCount() == 0)
        error(QString::fromUtf8("No se puede realizar esta operación en un conjunto de datos vacío"));
    const int at = recordIndex(m_row);
    applyDelete(m_records.record(at));
    if (m_state == dsEdit) {
        m_buffer.clear();
        m_oldValues.clear();
        m_modified = false;
        setState(dsBrowse);
    }
    m_records.remove(at);
    if (m_useView) {
        m_view.remove(m_row);
        for (int &index : m_view)
            if (index > at)
                --index;
    }
    const int n = visibleCount();
    if (n == 0) {
        m_row = -1;
        m_bof = m_eof = true;
    } else {
        m_row = std::min(m_row, n - 1);
        m_bof = m_eof = false;
    }
    notify(deDataSetChange);
    scrolled();
}

// ---------------------------------------------------------------------------------------------
// Views

int TDataSet::viewRowCount() const
{
    if (!Active())
        return 0;
    // The row being inserted counts as one more, although it is not in m_records yet.
    return visibleCount() + (m_state == dsInsert ? 1 : 0);
}

int TDataSet::viewCurrentRow() const
{
    if (!Active())
        return -1;
    return m_state == dsInsert ? m_insertRow : m_row;
}

rtl::Variant TDataSet::viewValue(int row, int fieldIndex) const
{
    if (!Active() || fieldIndex < 0 || fieldIndex >= m_fields.Count())
        return rtl::Variant::Null();
    if (m_state == dsInsert) {
        if (row == m_insertRow)
            return m_buffer[fieldIndex];
        if (row > m_insertRow)
            --row;
    } else if (m_state == dsEdit && row == m_row) {
        return m_buffer[fieldIndex];
    }
    if (row < 0 || row >= visibleCount())
        return rtl::Variant::Null();
    return m_records.value(recordIndex(row), fieldIndex);
}

int TDataSet::addDataEventHandler(TDataEventHandler handler)
{
    // Identifiers only count up, so one that was removed does not come to mean a later handler.
    const int id = m_nextHandlerId++;
    m_handlers.emplace_back(id, std::move(handler));
    return id;
}

void TDataSet::removeDataEventHandler(int id)
{
    std::erase_if(m_handlers, [id](const auto &entry) { return entry.first == id; });
}

void TDataSet::notify(TDataEvent event)
{
    // A handler may remove itself or others while the event goes round.
    std::vector<int> ids;
    for (const auto &entry : m_handlers)
        ids.push_back(entry.first);
    for (int id : ids) {
        // Each handler is looked up again by its identifier, so one removed during the round is
        // skipped and one added during it waits for the next event.
        auto it = std::find_if(m_handlers.begin(), m_handlers.end(), [id](const auto &e) { return e.first == id; });
        if (it != m_handlers.end()) {
            // Copied so that a handler that removes itself does not destroy the function while it
            // runs.
            TDataEventHandler handler = it->second;
            handler(event);
        }
    }
}

} // namespace db
