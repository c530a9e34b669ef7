#pragma once
// The fixed first and last lines of every document, written out by hand; and
// texts that name keys by their add-on names, with the format's names put in.

#include "format/documentformat.h"
#include "support/bytestring.h"

#include <QByteArray>

#include <cctype>
#include <string>

const char documentHeader[] = "{\n"
                              "    \"application\": \"export_highdef_to_blender\",\n"
                              "    \"version\": 0.8,\n"
                              "    \"figures\": [\n";

// The trailing dummy entry and the document's end.
const char documentFooter[] = "    {\n"
                              "        \"name\": \"dummy\",\n"
                              "        \"num verts\": 0\n"
                              "    }\n"
                              "    ]\n"
                              "}\n";

// A row's text with the format's key names put in: $ID is the name of the
// key whose add-on name is KEY_ID, @ID a step of a key path (quoted where the
// name has a blank), so that the rows follow a renamed key.
inline QByteArray withKeyNames(const QByteArray &text) {
    QByteArray named;
    for (int at = 0; at < text.size(); ++at) {
        const char mark = text.at(at);
        int end = at + 1;
        while (end < text.size() && (std::isupper(uchar(text.at(end))) || text.at(end) == '_'))
            ++end;
        const QByteArray id = text.mid(at + 1, end - at - 1);
        const documentformat::KeyRow *found = nullptr;
        for (const documentformat::KeyRow &key : documentformat::keys)
            if ((mark == '$' || mark == '@') && id == key.python)
                found = &key;
        if (!found) {
            named += mark;
            continue;
        }
        const QByteArray name(found->name);
        named += mark == '@' && name.contains(' ') ? '"' + name + '"' : name;
        at = end - 1;
    }
    return named;
}

inline std::string withKeyNames(const std::string &text) {
    return byteString(withKeyNames(QByteArray(text.c_str(), int(text.size()))));
}
