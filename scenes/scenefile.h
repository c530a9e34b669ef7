#pragma once
// Scene files: the stand-in host opens a JSON description of a scene as a
// real host opens its scenes.
//
// The file gives the scene's file name, the application's documentation path
// and the nodes in scene order, with their objects, meshes (inline, or read
// from a Wavefront OBJ file relative to the scene file), bones and properties.
// An object without an "hdMesh" key gets its high resolution by subdivision of
// its base mesh. The format is in docs/scene-files.md.

#include "scenebuilder.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A scene file that can't be read or breaks the format. The message names the
// file, where the fault is (line and column, or the path of keys such as
// nodes[2].object.mesh.faces[7]) and what is wrong.
class SceneFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens the scene file at path: its nodes replace the scene's, and the scene's
// file name and the application's documentation path are set from it. A file
// that is refused throws SceneFileError and leaves the scene as it was.
// progress is told of each node subdivided while the scene is built.
void openSceneFile(const QString &path,
                   const SubdivisionProgress &progress = SubdivisionProgress());

// The same for scene text already read: messages name sourceName, and OBJ
// paths are relative to baseDir.
void openSceneText(const QByteArray &text, const QString &sourceName, const QString &baseDir,
                   const SubdivisionProgress &progress = SubdivisionProgress());

// The two steps of opening a scene file, for a caller that times them apart:
// the file read and checked whole into a description (a refused file throws
// SceneFileError, and the scene is not touched), then buildScene() with it.
SceneDescription readSceneFile(const QString &path);
SceneDescription readSceneText(const QByteArray &text, const QString &sourceName,
                               const QString &baseDir);
