/*
 * Holds five rows of three floats, copied in and out whole; by default the first three rows form
 * the identity and the last two are zero.
 */
#include "dzvalues.h"

DzMatrix3::DzMatrix3() : m_rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}} {}

DzMatrix3::DzMatrix3(const float (&rows)[5][3]) {
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            m_rows[r][c] = rows[r][c];
}

void DzMatrix3::value(float (&out)[5][3]) const {
    const HostCall call(Q_FUNC_INFO);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = m_rows[r][c];
}
