#pragma once
// The desktop the forms are drawn for: the font they are designed in and the language of the
// toolkit's own texts (calendar, file and print dialogs, standard buttons, command-line help).
//
// The forms are laid out in pixels for Tahoma. Where no Tahoma is installed, its metric twin of the
// Debian package fonts-wine (/usr/share/wine/fonts/tahoma.ttf, family "Tahoma") is registered
// with the application, so every text keeps the width it was designed for.
//
// The application speaks Spanish, so the toolkit does too: its translations and its default locale
// (month and day names of the calendar) are Spanish. The locale named by QANTOR_LOCALE, or else the
// system's, chooses the Spanish variant when it is one (es_CO, es_ES, es_MX...); any other locale
// gives plain Spanish.

#include "host/hostexport.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVector>

namespace desktop {

// Folders searched for the Tahoma twin, in order.
QANTOR_HOST_EXPORT QStringList formFontFolders();

// Makes the family "Tahoma" available to the application: true when it already was or when its
// twin was registered now. Needs a QGuiApplication; a second call does nothing new.
QANTOR_HOST_EXPORT bool installFormFonts();

// The locale of the interface for the locale name `name` (QANTOR_LOCALE's value; empty: the
// system's locale): that locale when it is Spanish, otherwise Spanish.
QANTOR_HOST_EXPORT QLocale interfaceLocale(const QString &name);
QANTOR_HOST_EXPORT QLocale interfaceLocale(); // from QANTOR_LOCALE or the system

// Installs the toolkit's Spanish translations (qtbase_es.qm from Qt's translations folder), then our
// own small catalogue over them (ownCatalogue(): the texts Qt's Spanish lacks or gets wrong, and
// "archivo" throughout), and makes interfaceLocale() the default locale. Every file dialog of the
// application also shows its files' dates in that locale (Qt writes them in the system's, often
// English). True when Qt's translations were found and loaded. Needs a QCoreApplication; a second
// call does nothing new.
QANTOR_HOST_EXPORT bool installTranslations();

// Our catalogue: context, source text and its Spanish text, one row each.
struct CatalogueEntry {
    const char *context;
    const char *source;
    const char16_t *spanish;
};
QANTOR_HOST_EXPORT QVector<CatalogueEntry> ownCatalogue();

// Where XDG_RUNTIME_DIR is unset, points it at a private folder of this user (created with mode
// 0700), as the toolkit would after warning. Call before the application object exists.
QANTOR_HOST_EXPORT void prepareRuntimeFolder();

} // namespace desktop
