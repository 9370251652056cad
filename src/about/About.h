// The About box: icon, name and product version.
#pragma once

void ShowAboutBox();
