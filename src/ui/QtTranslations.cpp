/*
 * Maps a language identifier to the name of a Qt translation, and swaps Qt's installed translator
 * for that language.
 */
#include "ui/QtTranslations.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace lyra::ui {

// Only the low 16 bits count; for example, 0x0001040C masks to 1036, which gives fr.
QString QtTranslationName(std::int32_t languageId) {
    switch (languageId & 0xFFFF) {
        case 1036:
            return QStringLiteral("fr");
        case 2052:
            return QStringLiteral("zh_CN");
        default:
            return {};
    }
}

bool UseQtTranslations(std::int32_t languageId) {
    // The installed translator is removed before any new load, so a failed load, or a language
    // without a translation, leaves none installed.
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString name = QtTranslationName(languageId);
    if (name.isEmpty()) return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + name,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}

}  // namespace lyra::ui
