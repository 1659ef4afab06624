// A .syx file: any bytes are either read as whole messages that rebuild the file exactly, or
// refused at an offset inside it with nothing kept.
#include <cstdint>
#include <cstdlib>

#include "app/SyxFile.h"

using namespace sonvedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TSyxReadResult r = ParseSyx(bytes);
    if (!r.Ok()) {
        if (!r.Messages.empty()) std::abort();
        if (r.ErrorOffset < -1 || r.ErrorOffset > qint64(size)) std::abort();
        return 0;
    }
    QByteArray rebuilt;
    for (const QByteArray& m : r.Messages) {
        if (m.size() < 2 || m.size() > MaxSyxMessageBytes) std::abort();
        if (uint8_t(m.front()) != 0xF0 || uint8_t(m.back()) != 0xF7) std::abort();
        rebuilt += m;
    }
    if (rebuilt != bytes) std::abort();
    return 0;
}
