/*
 * Defines ShowAboutBox with an empty body, so a call returns at once.
 */
#include "About.h"

void ShowAboutBox() {}
