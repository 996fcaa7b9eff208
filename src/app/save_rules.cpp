/*
 * Checks the save fields in a fixed order and builds the file name to write, probing the folder
 * for free numbered names when asked.
 */
#include "app/save_rules.h"

#include <QDir>
#include <QFileInfo>

QString CheckSaveFields(const QString& name, const QString& folder) {
    if (name.isEmpty()) return "FilenameEmptyError";
    if (name.size() >= kSaveNameLengthLimit) return "FilenameLengthError";
    // A name like ".hidden" or "a:b" fails here, while "a.b" passes.
    if (name.contains(':') || name.contains('/') || name.startsWith('.')) return "FilenameError";
    if (folder.isEmpty()) return "FolderEmptyError";
    if (!QFileInfo(folder).isDir()) return "FolderError";
    return {};
}

namespace {
// The suffix after the last dot, lower case; empty when the name has no dot.
QString suffixOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}
}  // namespace

QString MakeSaveName(const QString& name, const QString& folder, PhotoFileFormat format, bool isUnique) {
    const bool tiff = format == PhotoFileFormat::Tiff;
    const QString suffix = suffixOf(name);
    const bool hasOwn = tiff ? (suffix == "tif" || suffix == "tiff") : (suffix == "jpg" || suffix == "jpeg");
    // With its own suffix the name keeps that suffix's case: "Photo.JPEG" gives ext "JPEG" and
    // base "Photo".
    const QString ext = hasOwn ? name.right(suffix.size()) : QString(tiff ? "tif" : "jpg");
    const QString base = hasOwn ? name.left(name.size() - suffix.size() - 1) : name;
    const QString fileName = hasOwn ? name : name + "." + ext;
    const QDir dir(folder);
    if (!isUnique || !QFileInfo::exists(dir.filePath(fileName))) return fileName;
    // The loop has no bound and ends only at the first n whose name is absent, for example
    // "Photo_1.jpg" when "Photo.jpg" exists.
    for (int n = 1;; ++n) {
        const QString candidate = QString("%1_%2.%3").arg(base).arg(n).arg(ext);
        if (!QFileInfo::exists(dir.filePath(candidate))) return candidate;
    }
}
