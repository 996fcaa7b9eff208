// The save sheet's rules, apart from its widgets: which names and folders it accepts, and the
// file name it writes.
#pragma once

#include "engine/photo_encoder.h"

#include <QString>

// The name field takes at most this many characters (the next one typed is refused).
inline constexpr int kMaxSaveNameLength = 23;
// A name of this length or more is refused (a name pasted past the field's limit).
inline constexpr int kSaveNameLengthLimit = 256;

// The text-table key of the first check that fails, in the order the sheet checks them, or an
// empty string when the name and folder are acceptable:
// "FilenameEmptyError", "FilenameLengthError", "FilenameError" (a colon or slash anywhere, or a
// leading dot), "FolderEmptyError", "FolderError" (not an existing folder).
QString CheckSaveFields(const QString& name, const QString& folder);

// The file name to write: `name` with ".jpg" or ".tif" appended unless its suffix after the last
// dot is already that format's ("jpg"/"jpeg", "tif"/"tiff", any case). With `isUnique` and a file
// of that name in `folder`, the first free "<base>_<n>.<ext>" for n = 1, 2, ...
QString MakeSaveName(const QString& name, const QString& folder, PhotoFileFormat format, bool isUnique);
