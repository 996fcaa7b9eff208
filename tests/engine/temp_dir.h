// Moved to the shared test folder.
#pragma once

#include "support/temp_dir.h"
