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
#include <fcntl.h>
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

/* The window's title as UTF-8 (_NET_WM_NAME): GTK writes non-Latin-1 titles into WM_NAME
 * as compound text, so XFetchName would not match a Chinese title. */
static int has_title(Display *d, Window w, const char *name) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *value = NULL;
  int match = 0;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after, &value) == Success &&
      value) {
    match = type == utf8 && strlen(name) == n && memcmp(value, name, n) == 0;
    XFree(value);
  }
  if (!match) {
    char *wname = NULL;
    if (XFetchName(d, w, &wname) && wname) {
      match = strcmp(wname, name) == 0;
      XFree(wname);
    }
  }
  return match;
}

static Window find_named(Display *d, Window w, const char *name) {
  if (has_title(d, w, name)) return w;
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
    /* The program must not hold our output open: the caller reads it to the end. */
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
      close(devnull);
    }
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
