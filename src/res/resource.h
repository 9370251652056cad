/* Identifiers of Arclume's resources, shared by the resource script and
   the program. */
#ifndef ARCLUME_RESOURCE_H
#define ARCLUME_RESOURCE_H

#define IDI_APP 1

/* Strips of 16x16 images, magenta (255,0,255) marking the transparent
   parts: load with ImageList_AddMasked(..., RGB(255, 0, 255)). */
#define IDB_IMAGELIST1 101  /* 9: classic tree nodes and commands */
#define IDB_IMAGELIST2 102  /* 11: the same, flat, plus delete and configure */
#define IDB_IMAGELIST3 103  /* 8: greyed looks of IDB_IMAGELIST2's 0..7 */
#define IDB_SPEEDGLYPHS 104 /* 3: add, delete, configure (16 colours) */

/* The main window's toolbar commands (the WM_COMMAND id of each button). */
#define ID_CLOSE 101
#define ID_OPEN 102
#define ID_SAVE 103
#define ID_ENV 104
#define ID_DIRUP 105
#define ID_ABOUT 106

/* CREATEPROCESS_MANIFEST_RESOURCE_ID, of type RT_MANIFEST (24) */
#define IDR_MANIFEST 1

#endif
