#pragma once
// The floor the export is measured against: zlib alone compressing the same
// text with the host device's parameters, on one thread.

#include <QByteArray>

// Compresses text as one gzip stream (level 6, window 15, memory level 8,
// output in 64 KiB pieces) and drops the output; throws if zlib fails.
void deflateAlone(const QByteArray &text);
