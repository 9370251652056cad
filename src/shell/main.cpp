// The program's entry: one instance at a time, one main window.
#include <windows.h>

#include "Unit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();

  HANDLE other = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Vandrel_arclume");
  if (other) {
    CloseHandle(other);
    return 0;
  }
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Vandrel_arclume");

  {
    vcl::TApplication app;
    vcl::Application = &app;
    // The taskbar's text until an archive is opened.
    app.SetTitle("Arclume");
    {
      TForm1 form;
      Form1 = &form;
      app.Run(&form);
      Form1 = nullptr;
    }
    vcl::Application = nullptr;
  }

  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}
