/*
 * Builds the JSON of a one-node scene by joining strings: the vertex and UV lists first, row by
 * row, then the quads that index into them, then the frame around all three. A face uses the same
 * four numbers for its vertices and its UVs, so both lists must keep the same order.
 */
#include "gridscene.h"

QByteArray gridSceneText(const GridScene &grid) {
    const int cells = grid.cells;
    QByteArray vertices;
    QByteArray uvs;
    for (int y = 0; y <= cells; ++y)
        for (int x = 0; x <= cells; ++x) {
            const QByteArray separator = x || y ? "," : "";
            const QByteArray u = QByteArray::number(double(x) / cells);
            const QByteArray v = QByteArray::number(double(y) / cells);
            vertices += separator + "[" + u + ",0," + v + "]";
            uvs += separator + "[" + u + "," + v + "]";
        }
    QByteArray faces;
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            // A row holds cells + 1 vertices. With cells 2, the quad at x 1, y 1 starts at 4 and
            // has the corners 4, 5, 8, 7, in order around its edge.
            const int a = y * (cells + 1) + x;
            const QByteArray corners =
                "[" + QByteArray::number(a) + "," + QByteArray::number(a + 1) + "," +
                QByteArray::number(a + cells + 2) + "," + QByteArray::number(a + cells + 1) + "]";
            faces += QByteArray(x || y ? "," : "") + "{\"vertices\":" + corners +
                     (grid.withUVs ? ",\"uvs\":" + corners : QByteArray()) + "}";
        }
    QByteArray text = "{\"nodes\":[{\"name\":\"" + grid.jsonName +
                      "\",\"object\":{\"resolution\":{\"lodlevel\":{\"value\":1},"
                      "\"SubDIALevel\":{\"value\":" +
                      QByteArray::number(grid.subdLevel) + "}},\"mesh\":{\"vertices\":[" +
                      vertices + "],";
    if (grid.withUVs)
        text += "\"uvSet\":\"Base\",\"uvs\":[" + uvs + "],";
    return text + "\"materialGroups\":[\"Grid\"],\"faces\":[" + faces + "]}}}]}\n";
}
