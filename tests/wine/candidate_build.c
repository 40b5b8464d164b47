/* An updater build that works at first and fails later, for the watched runs
 * of a candidate build: it answers its probe and does its runs through the
 * real build REAL (a path), counting its watched starts in the file COUNT,
 * but at the start numbered FAIL_AT it crashes (FAIL_CRASH) or hangs
 * (FAIL_HANG) instead. Signed and published like a good build. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Runs REAL with this program's arguments and inherited handles (the report
 * channel among them), and gives its exit status. */
static int run_real(void) {
  const char* arguments = GetCommandLineA();
  /* Past this program's own name, quoted or not. */
  if (*arguments == '"') {
    arguments = strchr(arguments + 1, '"');
    arguments = arguments ? arguments + 1 : "";
  } else {
    while (*arguments && *arguments != ' ') ++arguments;
  }
  char command[4096];
  snprintf(command, sizeof command, "\"%s\"%s", REAL, arguments);
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION started;
  if (!CreateProcessA(REAL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &started)) {
    return 127;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(started.hProcess, &status);
  return (int)status;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--probe") == 0) return run_real();
  int starts = 0;
  FILE* count = fopen(COUNT, "r");
  if (count) {
    if (fscanf(count, "%d", &starts) != 1) starts = 0;
    fclose(count);
  }
  ++starts;
  count = fopen(COUNT, "w");
  if (count) {
    fprintf(count, "%d\n", starts);
    fclose(count);
  }
  if (starts == FAIL_AT) {
#ifdef FAIL_CRASH
    volatile int* nowhere = 0;
    *nowhere = 1;
#endif
#ifdef FAIL_HANG
    Sleep(INFINITE);
#endif
  }
  return run_real();
}
