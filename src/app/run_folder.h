// This run's private folder: files Lumelle hands to other programs or uploads (the key-point
// file, the photo being shared) are written here, never under a fixed name in the shared
// temporary folder. Made on first use with mode 0700, removed with everything in it at exit.
#pragma once

#include <QString>

// The folder's path; empty when it cannot be made.
QString PrivateRunFolder();
