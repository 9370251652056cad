// The plug-in manager.
#include "Unit1.h"

std::string SystemDir;

void TForm1::EnvBtnClick(vcl::TWinControl *) {}
