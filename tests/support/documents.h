#pragma once
// The fixed first and last lines of every document, written out by hand.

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
