// The files and folders helpers the tests share with the benchmark, which
// live in src/drive (the plug-ins' tests include them by this name).
#pragma once

#include "drive/Files.h"
