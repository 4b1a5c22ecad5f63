'use strict';

// File paths as the host gives them: either separator may stand between
// their parts.

// A path's folder and file name, split at its last "/" or "\". The folder is
// "." for a bare file name, which is relative to the working folder.
function splitPath(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return { folder: cut < 0 ? '.' : path.slice(0, cut), name: path.slice(cut + 1) };
}
