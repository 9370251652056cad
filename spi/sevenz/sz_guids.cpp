// The identifiers of 7-Zip's interfaces, defined once for the plug-in and
// the library (whose own DLL sources, left out, define them in 7-Zip).
// MyInitGuid.h first: it makes the declarations below definitions.
// clang-format off
#include "Common/MyInitGuid.h"
#include "spi/sevenz/sz_com.h"
#include "7zip/Common/CreateCoder.h"
#include "7zip/ICoder.h"
#include "7zip/IPassword.h"
// clang-format on

// The class of 7-Zip's handlers (ArchiveExports.cpp refers to it).
Z7_DEFINE_GUID(CLSID_CArchiveHandler, k_7zip_GUID_Data1, k_7zip_GUID_Data2,
               k_7zip_GUID_Data3_Common, 0x10, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00);
