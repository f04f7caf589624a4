/* Watches a window from outside on an X display, for bench/xbench.py:
 *   xprobe WINDOW-ID
 * prints "bell T" for every bell the server sounds, and "ping MS T" for every answer of the
 * window to a _NET_WM_PING, sent one at a time, 10 ms after the last answer: the ping is
 * answered by the program's own thread, as a desktop asks to see whether it still responds.
 * T is CLOCK_MONOTONIC in seconds. Ends when stdin closes. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: xprobe WINDOW-ID\n");
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xprobe: no display\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const Window root = DefaultRootWindow(display);
    int opcode, event, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        fprintf(stderr, "xprobe: no XKB\n");
        return 1;
    }
    XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    /* The answer goes to the root window, to whoever listens for its substructure. */
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    XFlush(display);

    long serial = 0;
    double sent = 0, next = now();
    int waiting = 0;
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        if (!waiting && now() >= next) {
            XEvent message = {0};
            message.xclient.type = ClientMessage;
            message.xclient.window = window;
            message.xclient.message_type = protocols;
            message.xclient.format = 32;
            message.xclient.data.l[0] = (long)ping;
            message.xclient.data.l[1] = ++serial;
            message.xclient.data.l[2] = (long)window;
            XSendEvent(display, window, False, NoEventMask, &message);
            XFlush(display);
            sent = now();
            waiting = 1;
        }
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == event && ((XkbEvent *)&e)->any.xkb_type == XkbBellNotify) {
                printf("bell %.6f\n", now());
            } else if (e.type == ClientMessage && e.xclient.message_type == protocols &&
                       (Atom)e.xclient.data.l[0] == ping && e.xclient.data.l[1] == serial) {
                const double t = now();
                printf("ping %.3f %.6f\n", (t - sent) * 1000, t);
                waiting = 0;
                next = t + 0.010;
            }
        }
        struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, 2) > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
