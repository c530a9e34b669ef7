#pragma once
// The checker's rules for each role a container plays in the document: what
// a member's key may be, which scalars it holds, which containers may start
// in it (and the role each one plays), and what it requires at its end. The
// checker follows the containers and asks the rules of the innermost one;
// each role's rules are found together in checkerroles.cpp.

#include "containerframe.h"

#include <rapidjson/rapidjson.h>

namespace documentchecking {

class CheckState;
struct Scalar;

struct RoleRules {
    // A member's key in an object of the role; frame.key is its key already.
    void (*key)(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length);
    // A scalar in the container, before it is counted.
    void (*scalar)(CheckState &state, Frame &frame, const Scalar &value);
    // A container that starts in it: child comes with isObject set and the
    // role Ignored, and is given the role it plays.
    void (*start)(CheckState &state, const Frame &frame, Frame &child);
    // The container's end; its frame is still the last.
    void (*finish)(CheckState &state, const Frame &done);
};

// The rules of every role, in Role's order; rulesOf is inline because the
// checker asks it for nearly every event of the parser.
extern const RoleRules *const rulesInRoleOrder;
inline const RoleRules &rulesOf(Role role) {
    return rulesInRoleOrder[int(role)];
}

} // namespace documentchecking
