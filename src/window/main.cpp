// The program's entry: one instance at a time, one main window.
#include <windows.h>

#include <exception>
#include <memory>

#include "vcl/Handles.h"
#include "window/Unit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();

  if (vcl::TKernelHandle(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Vandrel_arclume"))) return 0;
  vcl::TKernelHandle mutex(CreateMutexA(nullptr, FALSE, "Vandrel_arclume"));

  int exitCode = 0;
  {
    vcl::TApplication app;
    vcl::Application = &app;
    // The taskbar's text until an archive is opened.
    app.SetTitle("Arclume");
    {
      // A main window that cannot be built is told in a message box, not
      // left to end the process unexplained.
      std::unique_ptr<TForm1> form;
      try {
        form = std::make_unique<TForm1>();
      } catch (const std::exception &e) {
        app.HandleException(e);
      } catch (...) {
        app.HandleException(vcl::Exception("unknown error"));
      }
      if (form) {
        Form1 = form.get();
        app.Run(form.get());
        Form1 = nullptr;
      } else {
        exitCode = 1;
      }
    }
    vcl::Application = nullptr;
  }

  ReleaseMutex(mutex.get());
  return exitCode;
}
