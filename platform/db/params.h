#pragma once
// TParams: a dataset's parameters in declaration order, by position or by name (letter case
// ignored). Copies are deep: each copy owns its own parameters.

#include "platform/db/param.h"

#include <memory>
#include <vector>

namespace db {

class TDataSet;

class TParams {
public:
    TParams() = default;
    // Parameters of `owner`: its name heads the not-found error.
    explicit TParams(const TDataSet *owner) : m_owner(owner) {}
    TParams(const TParams &other);
    // Assignment takes the parameters and keeps this collection's owner.
    TParams &operator=(const TParams &other);
    TParams(TParams &&) = default;
    TParams &operator=(TParams &&other) noexcept
    {
        m_params = std::move(other.m_params);
        return *this;
    }

    int Count() const { return int(m_params.size()); }
    // EListError "Índice de lista fuera de límites (5)" outside 0..Count()-1.
    TParam *Items(int index) const;
    TParam &operator[](int index) const { return *Items(index); }
    // nullptr when absent.
    TParam *FindParam(const QString &name) const;
    // EDatabaseError "Parámetro 'X' no encontrado", behind the owner's name when it has one.
    TParam *ParamByName(const QString &name) const;

    // A new null parameter at the end.
    TParam *Add();
    TParam *CreateParam(TFieldType dataType, const QString &name, TParamType paramType);
    void Clear() { m_params.clear(); }

private:
    const TDataSet *m_owner = nullptr;
    std::vector<std::unique_ptr<TParam>> m_params;
};

} // namespace db
