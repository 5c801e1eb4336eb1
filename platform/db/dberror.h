#pragma once
// Dataset errors as the platform raises them: the message, with the name of the dataset (or other
// component) in front when it has one ("QryPais: Campo 'nom_x' no encontrado").

#include <QString>

namespace db {

[[noreturn]] void DatabaseError(const QString &message, const QString &componentName = QString());
// rtl::EListError "Índice de lista fuera de límites (5)": a position outside a collection.
[[noreturn]] void ListIndexError(int index);

} // namespace db
