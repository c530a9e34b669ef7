#pragma once
// Plain value records the host hands out: points, quaternions, matrices,
// rotation orders and UV pairs.

#include "hostfaults.h"

#include <QString>

struct DzVec3 {
    float m_x = 0;
    float m_y = 0;
    float m_z = 0;
};

struct DzQuat {
    double m_x = 0;
    double m_y = 0;
    double m_z = 0;
    double m_w = 1;
};

// A UV coordinate pair.
struct DzPnt2 {
    float m_u = 0;
    float m_v = 0;
};

// Five rows of three floats followed by the host's flags.
class DzMatrix3 {
public:
    DzMatrix3(); // rows 0-2 the identity, rows 3-4 zero
    explicit DzMatrix3(const float (&rows)[5][3]);

    void value(float (&out)[5][3]) const;
    int getFlags() const { return m_flags; }

private:
    float m_rows[5][3];
    int m_flags = 0;
};

class DzRotationOrder {
public:
    explicit DzRotationOrder(const QString &order = QString::fromLatin1("XYZ")) : m_order(order) {}
    QString toString() const {
        const HostCall call(Q_FUNC_INFO);
        return m_order;
    }

private:
    QString m_order;
};
