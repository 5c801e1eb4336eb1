/*
 * Holds each parameter as a separately allocated object, so pointers handed out by Add,
 * CreateParam and the lookups survive growth of the list; clearing, assigning to or destroying the
 * collection ends them.
 */
#include "platform/db/params.h"

#include "platform/db/dataset.h"
#include "platform/db/dberror.h"

namespace db {

TParams::TParams(const TParams &other) : m_owner(other.m_owner)
{
    m_params.reserve(other.m_params.size());
    for (const auto &p : other.m_params)
        m_params.push_back(std::make_unique<TParam>(*p));
}

TParams &TParams::operator=(const TParams &other)
{
    if (this == &other)
        return *this;
    // The copies are built in a local list first, so an exception while copying leaves the current
    // parameters as they were.
    std::vector<std::unique_ptr<TParam>> copy;
    copy.reserve(other.m_params.size());
    for (const auto &p : other.m_params)
        copy.push_back(std::make_unique<TParam>(*p));
    m_params = std::move(copy);
    return *this;
}

TParam *TParams::Items(int index) const
{
    if (index < 0 || index >= Count())
        ListIndexError(index);
    return m_params[index].get();
}

TParam *TParams::FindParam(const QString &name) const
{
    // Searches from the front: of several names equal apart from letter case, the first added
    // wins.
    for (const auto &p : m_params)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

TParam *TParams::ParamByName(const QString &name) const
{
    if (TParam *p = FindParam(name))
        return p;
    DatabaseError(QString::fromUtf8("Parámetro '%1' no encontrado").arg(name), m_owner ? m_owner->Name() : QString());
}

TParam *TParams::Add()
{
    m_params.push_back(std::make_unique<TParam>());
    return m_params.back().get();
}

TParam *TParams::CreateParam(TFieldType dataType, const QString &name, TParamType paramType)
{
    m_params.push_back(std::make_unique<TParam>(name, dataType, paramType));
    return m_params.back().get();
}

} // namespace db
