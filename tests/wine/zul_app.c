/* A stand-in for ZUL.exe in the Wine tests. Started normally it notes its
 * release in started.txt and on standard output, then exits. Started with
 * "resident" it stays up like the real application: it keeps its own .exe
 * open without delete sharing (as Windows locks a running image), notes
 * "ready", and on a close request notes "closing", lingers for the given
 * milliseconds, then releases the file and exits. With "stubborn" it
 * ignores close requests. Built with LINGER_MS, a normal start runs on for
 * that long after it noted its start, as the real application does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#ifndef RELEASE
#define RELEASE "unnamed"
#endif

static DWORD linger_ms;
static BOOL stubborn;

static void note(const char* file, const char* text) {
  FILE* out = fopen(file, "ab");
  if (out) {
    fprintf(out, "%s\n", text);
    fclose(out);
  }
}

static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    note("events.txt", "closing");
    if (stubborn) return 0;
    Sleep(linger_ms);
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    note("started.txt", RELEASE);
    printf(" [" RELEASE " started]");
#ifdef LINGER_MS
    fflush(stdout);
    Sleep(LINGER_MS);
#endif
    return 7; /* the updater must ignore the application's status */
  }
  stubborn = strcmp(argv[1], "stubborn") == 0;
  linger_ms = argc > 2 ? (DWORD)atol(argv[2]) : 0;

  char image[MAX_PATH];
  GetModuleFileNameA(NULL, image, MAX_PATH);
  HANDLE lock = CreateFileA(image, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);

  WNDCLASSA kind = {0};
  kind.lpfnWndProc = on_message;
  kind.hInstance = GetModuleHandleA(NULL);
  kind.lpszClassName = "zul_test_app";
  RegisterClassA(&kind);
  /* taskkill without /F asks by posting WM_CLOSE to the top-level windows. */
  HWND window = CreateWindowA("zul_test_app", "ZUL", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL,
                              NULL, kind.hInstance, NULL);
  if (!window || lock == INVALID_HANDLE_VALUE) {
    note("events.txt", "broken");
    return 1;
  }
  note("events.txt", "ready");

  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) DispatchMessageA(&message);
  CloseHandle(lock);
  note("events.txt", "exited");
  return 0;
}
