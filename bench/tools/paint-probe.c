/* paint-probe: starts a program and reports how long after exec its window first shows a
 * given colour. Used by the start-up benchmark for the console and for the baseline alike,
 * so both are judged by the same outside observer.
 *
 *   paint-probe WINDOW-NAME RRGGBB TIMEOUT-MS -- PROGRAM [ARGS...]
 *
 * Prints the milliseconds from exec to the first frame holding at least 64 pixels of that
 * colour (±8 per channel), then leaves the program running and prints its pid on a second
 * line, or exits 1 on time-out. The caller stops the program. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static Window find_named(Display *d, Window w, const char *name) {
  char *wname = NULL;
  if (XFetchName(d, w, &wname) && wname) {
    int match = strcmp(wname, name) == 0;
    XFree(wname);
    if (match) return w;
  }
  Window root, parent, *kids = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; i++) found = find_named(d, kids[i], name);
    if (kids) XFree(kids);
  }
  return found;
}

static int trapped;
static int ignore_errors(Display *d, XErrorEvent *e) { (void)d; (void)e; trapped = 1; return 0; }

int main(int argc, char **argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: paint-probe WINDOW-NAME RRGGBB TIMEOUT-MS -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const char *name = argv[1];
  unsigned long rgb = strtoul(argv[2], NULL, 16);
  int tr = (rgb >> 16) & 255, tg = (rgb >> 8) & 255, tb = rgb & 255;
  double timeout = atof(argv[3]);

  Display *d = XOpenDisplay(NULL);
  if (!d) { fprintf(stderr, "paint-probe: no display\n"); return 2; }
  XSetErrorHandler(ignore_errors);

  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  Window win = 0;
  while (now_ms() - start < timeout) {
    if (!win) win = find_named(d, DefaultRootWindow(d), name);
    if (win) {
      XWindowAttributes a;
      trapped = 0;
      if (XGetWindowAttributes(d, win, &a) && !trapped && a.map_state == IsViewable) {
        XImage *img = XGetImage(d, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (img) {
          int hits = 0;
          for (int y = 0; y < a.height && hits < 64; y += 2)
            for (int x = 0; x < a.width && hits < 64; x += 2) {
              unsigned long p = XGetPixel(img, x, y);
              int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
              if (abs(r - tr) <= 8 && abs(g - tg) <= 8 && abs(b - tb) <= 8) hits++;
            }
          XDestroyImage(img);
          if (hits >= 64) {
            printf("%.1f\n%d\n", now_ms() - start, (int)pid);
            fflush(stdout);
            return 0;
          }
        }
      }
    }
    usleep(2000);
  }
  fprintf(stderr, "paint-probe: no %06lx pixels in window \"%s\" within %.0f ms\n", rgb, name, timeout);
  printf("timeout\n%d\n", (int)pid);
  return 1;
}
