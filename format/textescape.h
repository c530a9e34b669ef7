#pragma once
// How the document escapes text from the host. The command-line tools print
// names through it too, so a listing shows a name as the document holds it.

#include <QString>

// The host's text as the body of a JSON string: '"' and '\' escaped, control
// characters as \n, \r, \t, \b, \f or \u00xx, anything outside Latin-1 as
// \uxxxx (UTF-16 code units, so a surrogate pair gives two escapes).
QString escapeHostText(const QString &text);
