/*
 * kr572-bench-xprobe: the X side of bench/run, with CLOCK_MONOTONIC times in nanoseconds.
 *   wait-map NAME TIMEOUT_MS        prints "ready", then "<ns> map <window> <width>x<height>" when a top-level
 *                                   window named NAME is mapped
 *   click NAME X Y TIMEOUT_MS       moves the pointer to X,Y of the mapped window NAME, prints "ready", and on a
 *                                   line on its input clicks there (button 1, through XTEST); prints
 *                                   "<ns at the click> <ns at the unmap> unmap" once the window is unmapped
 * Exit status 0 when seen, 1 on timeout, 2 on a usage or X error.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long monotonicNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int named(Display* display, Window window, const char* name)
{
    char* title = NULL;
    int same = 0;
    if (XFetchName(display, window, &title) && title != NULL) {
        same = strcmp(title, name) == 0;
        XFree(title);
    }
    return same;
}

/* Waits for the next event up to the deadline; 0 on timeout. */
static int nextEvent(Display* display, XEvent* event, long long deadline)
{
    while (!XPending(display)) {
        const long long left = deadline - monotonicNs();
        if (left <= 0)
            return 0;
        struct pollfd p = {ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, (int)(left / 1000000 + 1));
    }
    XNextEvent(display, event);
    return 1;
}

static int ignoreErrors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static int waitMap(Display* display, const char* name, long long deadline)
{
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    XEvent event;
    while (nextEvent(display, &event, deadline)) {
        if (event.type != MapNotify || event.xmap.event != root)
            continue;
        const long long at = monotonicNs();
        if (!named(display, event.xmap.window, name))
            continue;
        XWindowAttributes attributes;
        XGetWindowAttributes(display, event.xmap.window, &attributes);
        printf("%lld map 0x%lx %dx%d\n", at, event.xmap.window, attributes.width, attributes.height);
        return 0;
    }
    printf("timeout\n");
    return 1;
}

static Window findMapped(Display* display, const char* name)
{
    Window root, parent, *children = NULL, found = None;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            named(display, children[i], name))
            found = children[i];
    }
    if (children != NULL)
        XFree(children);
    return found;
}

static int click(Display* display, const char* name, int x, int y, long long deadline)
{
    const Window window = findMapped(display, name);
    if (window == None) {
        printf("no mapped window\n");
        return 2;
    }
    XSelectInput(display, window, StructureNotifyMask);
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    XSync(display, False);
    /* Let the pointer's arrival be handled first, as it would be under a real hand. */
    const struct timespec settle = {0, 30000000};
    nanosleep(&settle, NULL);
    printf("ready\n");
    fflush(stdout);
    char go[16];
    if (fgets(go, sizeof go, stdin) == NULL)
        return 2;
    const long long clicked = monotonicNs();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    XEvent event;
    while (nextEvent(display, &event, deadline)) {
        if (event.type == UnmapNotify && event.xunmap.window == window) {
            printf("%lld %lld unmap\n", clicked, monotonicNs());
            return 0;
        }
    }
    printf("timeout\n");
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: kr572-bench-xprobe wait-map NAME TIMEOUT_MS | click NAME X Y TIMEOUT_MS\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "kr572-bench-xprobe: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    if (strcmp(argv[1], "wait-map") == 0 && argc == 4)
        return waitMap(display, argv[2], monotonicNs() + atoll(argv[3]) * 1000000LL);
    if (strcmp(argv[1], "click") == 0 && argc == 6)
        return click(display, argv[2], atoi(argv[3]), atoi(argv[4]), monotonicNs() + atoll(argv[5]) * 1000000LL);
    fprintf(stderr, "kr572-bench-xprobe: bad arguments\n");
    return 2;
}
