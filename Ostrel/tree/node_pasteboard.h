// A node on the clipboard or in a drag as plain data: it writes itself as plain text (its name)
// and reads a file URL or plain text back as a new node. The camera list's own drags do not use
// this (they carry only a token and the node id); it serves drags to and from other programs.
#pragma once

#include <optional>

#include "tree/camera_tree.h"

class QMimeData;

namespace ostrel::tree {

// Every node can be dragged.
inline bool isDraggable(const SimpleNodeData &) { return true; }

// The node's name as plain text. The caller owns the result.
QMimeData *writeNodeToPasteboard(const SimpleNodeData &node);

// A file URL: the node is named after the URL's last path component (else its path, else
// "Untitled") and is a folder when the URL names a folder. Plain text: the node takes the text
// as its name. Anything else gives no node (and one log line).
std::optional<SimpleNodeData> readNodeFromPasteboard(const QMimeData &data);

}  // namespace ostrel::tree
