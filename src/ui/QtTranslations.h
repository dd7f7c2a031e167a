// Qt's own texts in the program's language: the standard buttons of message boxes (Yes, No, OK,
// Cancel), the folder dialog and the context menus of text fields come from Qt's translations
// (Debian's qt6-translations-l10n), loaded here for French and Simplified Chinese and removed for
// English.
// Thread affinity: main thread (it installs a translator in the application). Ownership: the
// translator lives until the end of the program.
#pragma once

#include <cstdint>

#include <QString>

namespace lyra::ui {

// The name of Qt's translation for a Windows language identifier: "fr", "zh_CN", or the empty
// text for English (and every other number, as the text table does).
[[nodiscard]] QString QtTranslationName(std::int32_t languageId);

// Installs Qt's translation for `languageId` in the application, replacing the one installed
// before. Returns false when the language needs one and none could be loaded (Qt's texts then stay
// English).
bool UseQtTranslations(std::int32_t languageId);

}  // namespace lyra::ui
