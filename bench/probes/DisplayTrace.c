/*
 * kr572-bench-display-trace: preloaded into kr572-panel by bench/run. Every caption given to a QLabel (Timedis
 * among them) appends "<CLOCK_MONOTONIC ns> display <text>" to $KR572_BENCH_DISPLAY_TRACE, then the real
 * QLabel::setText runs. No Qt headers: the QString is read through its Qt 6 layout {d, ptr, size}.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

struct QtStringLayout {
    void* d;
    const unsigned short* ptr;
    long long size;
};

typedef void (*SetText)(void* self, const void* text);

static SetText realSetText;
static int traceFd = -2;

static void trace(const struct QtStringLayout* text)
{
    if (traceFd == -2) {
        const char* path = getenv("KR572_BENCH_DISPLAY_TRACE");
        traceFd = path != NULL && *path != '\0' ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    }
    if (traceFd < 0)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[256];
    int length = snprintf(line, sizeof line, "%lld display ", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    /* Captions are Latin-1; a longer one is cut, which the analysis never needs. */
    for (long long i = 0; i < text->size && length < (int)sizeof line - 1; ++i)
        line[length++] = text->ptr[i] < 256 && text->ptr[i] != '\n' ? (char)text->ptr[i] : '?';
    line[length++] = '\n';
    const ssize_t written = write(traceFd, line, (size_t)length);
    (void)written;
}

/* QLabel::setText(const QString&) */
void qlabelSetText(void* self, const void* text) __asm__("_ZN6QLabel7setTextERK7QString");
void qlabelSetText(void* self, const void* text)
{
    if (realSetText == NULL)
        realSetText = (SetText)dlsym(RTLD_NEXT, "_ZN6QLabel7setTextERK7QString");
    trace((const struct QtStringLayout*)text);
    realSetText(self, text);
}
