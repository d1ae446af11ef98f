#pragma once

class QCoreApplication;

// Loads Qt's own Simplified Chinese texts (the choosers, a field's context
// menu, standard buttons), so that no English word of the toolkit shows.
// False when the translation files are not installed.
bool install_qt_texts(QCoreApplication& app);
