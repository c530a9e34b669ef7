/*
 * Sums thread CPU time, consumed bytes and calls over one measured stretch, opened by
 * resetDeflateMeter and closed by takeDeflateMeter. The meter and the flag are unguarded globals,
 * so the counted calls and both functions belong on one thread.
 */
#include "deflatemeter.h"

#include <zlib.h>

#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {
using DeflateFunction = int (*)(z_streamp, int);

DeflateMeter meter;
bool counting = false;

DeflateFunction zlibDeflate() {
    // RTLD_NEXT looks past this program's own deflate; a lookup that found the wrapper again would
    // recurse without end.
    static const DeflateFunction function =
        reinterpret_cast<DeflateFunction>(dlsym(RTLD_NEXT, "deflate"));
    if (!function) {
        std::fprintf(stderr, "quorbel-bench: zlib's deflate not found\n");
        std::abort();
    }
    return function;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
} // namespace

// The gzip device gives deflate a whole write at the first call for it, so the
// input at that call is the write's size.
extern "C" int deflate(z_streamp stream, int flush) {
    if (!counting)
        return zlibDeflate()(stream, flush);
    const uInt available = stream->avail_in;
    const double start = threadCpuSeconds();
    const int result = zlibDeflate()(stream, flush);
    meter.cpuSeconds += threadCpuSeconds() - start;
    // deflate lowers avail_in by what it took: 65536 before and 1536 after adds 64000 bytes.
    meter.inputBytes += std::int64_t(available) - std::int64_t(stream->avail_in);
    if (std::int64_t(available) > meter.largestInput)
        meter.largestInput = available;
    ++meter.calls;
    return result;
}

void resetDeflateMeter() {
    meter = DeflateMeter();
    counting = true;
}

DeflateMeter takeDeflateMeter() {
    counting = false;
    return meter;
}
