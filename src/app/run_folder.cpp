/*
 * Holds one temporary folder in a static, remaking it whenever the kept one is invalid.
 */
#include "app/run_folder.h"

#include <QTemporaryDir>

#include <memory>

QString PrivateRunFolder() {
    static std::unique_ptr<QTemporaryDir> folder;
    if (!folder || !folder->isValid()) folder = std::make_unique<QTemporaryDir>();
    return folder->isValid() ? folder->path() : QString();
}
