// kr572-probe-verdict <proc root>: the kernel probe's verdict on one line, "none" when there is none, for a test
// that puts the adjtimex shim in front of the real status call.
#include "sync/setter/KernelTimeServiceProbe.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <proc root>\n", argv[0]);
        return 2;
    }
    kr572::KernelTimeServiceProbe probe(argv[1]);
    const std::optional<std::string> rival = probe.rival();
    std::printf("%s\n", rival ? rival->c_str() : "none");
    return 0;
}
