// 7-Zip's interfaces as this plug-in includes them: the library is built
// reading only and with one thread (tools/deps/7zip), and its headers must
// see the same settings.
#pragma once

#ifndef Z7_ST
#define Z7_ST
#endif
#ifndef Z7_EXTRACT_ONLY
#define Z7_EXTRACT_ONLY
#endif

#include <windows.h>

#include "7zip/Archive/IArchive.h"
#include "7zip/IPassword.h"
#include "Common/MyCom.h"
#include "Windows/PropVariant.h"
