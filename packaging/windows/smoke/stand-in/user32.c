// A stand-in for the user32 calls of window.ps1, so that the script itself runs under
// PowerShell 7 on Linux. It holds one window of class OvrinConsoleWindow titled
// "Ovrin 运维控制台" and finds it as Windows does: a null title matches any title, any other
// text only that title (so "" matches only a window with an empty title).
//   OVRIN_USER32_STATE  "none" (no window), "iconic" (starts minimized), "stuck" (ShowWindow
//                       changes nothing); anything else: a normal window
//   OVRIN_USER32_LOG    each call is appended there, one line each
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

static const char16_t kClass[] = u"OvrinConsoleWindow";
static const char16_t kTitle[] = u"Ovrin \u8FD0\u7EF4\u63A7\u5236\u53F0";
static void* const kWindow = (void*)(uintptr_t)0x10010;

static int iconic = -1;

static const char* state(void) {
  const char* s = getenv("OVRIN_USER32_STATE");
  return s ? s : "";
}

static int isIconicNow(void) {
  if (iconic < 0) iconic = strcmp(state(), "iconic") == 0;
  return iconic;
}

__attribute__((format(printf, 1, 2))) static void note(const char* format, ...) {
  const char* path = getenv("OVRIN_USER32_LOG");
  FILE* log = path ? fopen(path, "a") : NULL;
  if (!log) return;
  va_list args;
  va_start(args, format);
  vfprintf(log, format, args);
  va_end(args);
  fputc('\n', log);
  fclose(log);
}

static int same(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

void* FindWindowW(const char16_t* windowClass, const char16_t* title) {
  const char* asked = !title ? "null" : !title[0] ? "empty" : same(title, kTitle) ? "the console's" : "another";
  note("FindWindowW class=%s title=%s", windowClass && same(windowClass, kClass) ? "OvrinConsoleWindow" : "other", asked);
  if (strcmp(state(), "none") == 0) return NULL;
  if (windowClass && !same(windowClass, kClass)) return NULL;
  if (title && !same(title, kTitle)) return NULL;
  return kWindow;
}

int ShowWindow(void* window, int command) {
  note("ShowWindow %d", command);
  if (window != kWindow) return 0;
  const int was = isIconicNow();
  if (strcmp(state(), "stuck") != 0) {
    if (command == 6) iconic = 1;  // SW_MINIMIZE
    if (command == 9) iconic = 0;  // SW_RESTORE
  }
  return !was;
}

int IsIconic(void* window) { return window == kWindow && isIconicNow(); }

int SetForegroundWindow(void* window) {
  note("SetForegroundWindow");
  return window == kWindow;
}

void keybd_event(uint8_t key, uint8_t scan, uint32_t flags, uintptr_t extra) {
  (void)scan;
  (void)extra;
  note("keybd_event 0x%02x %s", key, flags & 2 ? "up" : "down");
}
